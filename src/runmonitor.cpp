#include "runmonitor.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mincoversetcomputer.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

namespace {
// The signal that came, set by the handler and read by the run; a handler may do nothing more.
volatile std::sig_atomic_t received_signal = 0;

// Static: the library is compiled once per token width, and a C name would otherwise clash.
extern "C" {
static void note_signal(int signal) {
    received_signal = signal;
}
}

void install_handler(int signal, struct sigaction& old) {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // A second signal of the same kind ends the process at once, for a run that does not get
    // round to looking at the flag. Reads and writes that the signal meets go on rather than
    // fail, so that it is reported as an interrupt and not as an unreadable net.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(signal, &action, &old);
}
}  // namespace

RunMonitor::RunMonitor(const RunMonitorParam& param, std::ostream& status)
    : param_(param),
      status_(status),
      start_(std::chrono::steady_clock::now()),
      next_draw_(param.progress_delay) {
    received_signal = 0;
    install_handler(SIGINT, old_interrupt_);
    install_handler(SIGTERM, old_terminate_);
    handlers_installed_ = true;
}

RunMonitor::~RunMonitor() {
    finish();
}

int RunMonitor::interrupt_signal() {
    return received_signal;
}

double RunMonitor::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RunMonitor::check(const MinCoverSetComputer& computer) {
    stop_if_interrupted(computer.nb_nodes);
    const double now = elapsed();
    if (param_.time_limit > 0 && now >= param_.time_limit) {
        throw RunStopped{0, param_.time_limit, computer.nb_nodes};
    }
    if (param_.show_progress && now >= next_draw_) {
        if (now >= next_count_) count_active(computer, now);
        draw(status_line(now, computer.nb_nodes, active_, computer.work_list_size(),
                         resident_bytes()));
        next_draw_ = now + param_.progress_interval;
    }
}

void RunMonitor::count_active(const MinCoverSetComputer& computer, double now) {
    // Counting may walk the whole tree; it is repeated only after 200 times as long as it
    // took, so that it never costs the run more than half a percent.
    active_ = computer.active_count();
    next_count_ = now + 200 * (elapsed() - now);
}

void RunMonitor::stop_if_interrupted(std::int64_t nodes) const {
    const int signal = received_signal;
    if (signal != 0) throw RunStopped{signal, 0, nodes};
}

void RunMonitor::finish() {
    clear_status();
    restore_handlers();
}

void RunMonitor::restore_handlers() {
    if (!handlers_installed_) return;
    // A handler that SA_RESETHAND already reset is set back to the former handling too.
    sigaction(SIGINT, &old_interrupt_, nullptr);
    sigaction(SIGTERM, &old_terminate_, nullptr);
    handlers_installed_ = false;
}

void RunMonitor::draw(const std::string& line) {
    // Padding over the rest of the previous line works on any terminal and keeps control
    // sequences out of a pipe.
    std::string text = "\r" + line;
    if (line.size() < drawn_width_) text.append(drawn_width_ - line.size(), ' ');
    if (line.size() > drawn_width_) drawn_width_ = line.size();
    status_ << text << std::flush;
}

void RunMonitor::clear_status() {
    if (drawn_width_ == 0) return;
    status_ << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
    drawn_width_ = 0;
}

std::string RunMonitor::status_line(double seconds, std::int64_t nodes, std::int64_t active,
                                    std::size_t work, long long resident_bytes) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%.1f s | nodes %lld | active %lld | work list %zu | memory %lld MiB", seconds,
                  static_cast<long long>(nodes), static_cast<long long>(active), work,
                  resident_bytes / (1024 * 1024));
    return text;
}

long long RunMonitor::resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
