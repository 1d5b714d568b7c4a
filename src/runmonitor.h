#pragma once

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "runlimits.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

class MinCoverSetComputer;

// Watches a run from its construction to its destruction: catches SIGINT and SIGTERM (their
// handler only raises a flag), enforces the time limit and draws the status line. The
// computer calls check() every few thousand work entries, which keeps the clock readings rare.
class RunMonitor {
  public:
    RunMonitor(const RunMonitorParam& param, std::ostream& status);
    RunMonitor(const RunMonitor&) = delete;
    RunMonitor& operator=(const RunMonitor&) = delete;
    // Clears the status line and gives the two signals their former handling back.
    ~RunMonitor();

    // Throws RunStopped on an interrupt or when the time limit is reached; otherwise redraws
    // the status line when it is due.
    void check(const MinCoverSetComputer& computer);
    // Throws RunStopped if an interrupt came, reporting `nodes`.
    void stop_if_interrupted(std::int64_t nodes) const;
    // Clears the status line and restores the handling of the two signals: from here on an
    // interrupt ends the process at once. An interrupt that came before is still reported by
    // stop_if_interrupted.
    void finish();
    // Takes the status line off the screen until the next check draws it again.
    void clear_status();

    // The signal that came since the monitor was constructed, or 0.
    static int interrupt_signal();

    // The status line: elapsed time, nodes, active nodes, work list, resident memory.
    static std::string status_line(double seconds, std::int64_t nodes, std::int64_t active,
                                   std::size_t work, long long resident_bytes);
    // Resident memory of this process, from /proc/self/statm; 0 if unknown.
    static long long resident_bytes();

  private:
    RunMonitorParam param_;
    std::ostream& status_;
    std::chrono::steady_clock::time_point start_;
    double next_draw_;
    std::size_t drawn_width_ = 0;
    // The last count of active nodes, and when it is due again.
    std::int64_t active_ = 0;
    double next_count_ = 0;
    bool handlers_installed_ = false;
    struct sigaction old_interrupt_ {};
    struct sigaction old_terminate_ {};

    double elapsed() const;
    void count_active(const MinCoverSetComputer& computer, double now);
    void draw(const std::string& line);
    void restore_handlers();
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
