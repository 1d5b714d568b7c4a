/*
 * Runs real computations under a RunMonitor and checks how a time limit or a signal ends them,
 * what the status line shows, and which texts parse as seconds. Most tests go through stopped_run,
 * which attaches the monitor to a computer, catches the RunStopped it throws and hands back both
 * the exception and the node count. The pending signal and the signal handlers belong to the
 * process, so the tests keep one monitor alive at a time.
 */
#include "runmonitor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mincoversetcomputer.h"
#include "pnmlreader.h"

namespace tarnfold {

namespace {

// A net whose computation runs for minutes, so that any stop comes from the monitor.
PetriNet slow_net() {
    PnmlReader reader;
    return reader.read(std::string(TARNFOLD_TEST_DATA) + "/../nets/random/p46_t61.pnml",
                       pnml_omega_limit);
}

// Runs the slow net under `monitor` until the monitor stops it.
RunStopped stopped_run(RunMonitor& monitor, std::int64_t& nodes_created,
                       const MonotonePruningParam& params = {}) {
    const PetriNet net = slow_net();
    MinCoverSetComputer computer(net);
    computer.monitor = &monitor;
    try {
        computer.compute(params);
    } catch (const RunStopped& stop) {
        // The computer is declared outside the try block, so it survives the throw and its node
        // count can still be compared with the one in the exception.
        nodes_created = computer.nb_nodes;
        EXPECT_EQ(computer.root, nullptr) << "the tree is released";
        return stop;
    }
    // Reached only when compute returns by itself. A fatal ASSERT cannot be used in a function
    // that returns a value, so the failure is recorded and an empty stop returned.
    ADD_FAILURE() << "the run was not stopped";
    return {};
}

// A null new action makes sigaction report the current handler without replacing it.
sighandler_t handler_of(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

TEST(RunMonitor, TimeLimitStopsTheComputation) {
    RunMonitorParam param;
    param.time_limit = 0.2;
    std::ostringstream status;
    RunMonitor monitor(param, status);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t nodes = 0;
    const RunStopped stop = stopped_run(monitor, nodes);
    // Only a lower bound is checked: the stop comes at one of the computer's checks, which may
    // fall later than the limit.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.2);
    EXPECT_EQ(stop.signal, 0);
    EXPECT_EQ(stop.nodes, nodes);
    EXPECT_GT(nodes, 1);
    EXPECT_EQ(stop.message(),
              "Error: time limit of 0.2 s reached after " + std::to_string(nodes) + " nodes");
    EXPECT_EQ(stop.exit_status(), 1);
    EXPECT_EQ(status.str(), "") << "no status line unless asked for";
}

TEST(RunMonitor, SignalsRaiseTheFlagThatStopsTheRun) {
    const sighandler_t before = handler_of(SIGTERM);
    // The expected exit statuses are 128 plus the signal number: SIGINT is 2, giving 130, and
    // SIGTERM is 15, giving 143.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        std::ostringstream stream;
        RunMonitor monitor(RunMonitorParam{}, stream);
        // In the second round this also shows that a new monitor starts with no signal pending,
        // although the first round left SIGINT raised.
        EXPECT_EQ(RunMonitor::interrupt_signal(), 0);
        EXPECT_NO_THROW(monitor.stop_if_interrupted(5));
        std::raise(signal);  // caught: the test goes on
        EXPECT_EQ(RunMonitor::interrupt_signal(), signal);
        try {
            monitor.stop_if_interrupted(7);
            ADD_FAILURE() << "not stopped";
        } catch (const RunStopped& stop) {
            EXPECT_EQ(stop.message(), "Interrupted after 7 nodes");
            EXPECT_EQ(stop.exit_status(), status);
        }
        // The computer sees the flag at its next check.
        std::int64_t nodes = 0;
        // The same monitor is used again: throwing does not reset the flag, so the run ends on the
        // signal raised above.
        const RunStopped stop = stopped_run(monitor, nodes);
        EXPECT_EQ(stop.signal, signal);
        EXPECT_EQ(stop.message(), "Interrupted after " + std::to_string(nodes) + " nodes");
    }
    EXPECT_EQ(handler_of(SIGTERM), before) << "the former handling is back";
}

// Progress drawn at every check of a run stopped after 0.3 s.
RunMonitorParam progress_at_every_check() {
    // With no delay and no interval, even a short run draws many lines, which the tests need to
    // see one drawn over another.
    RunMonitorParam param;
    param.show_progress = true;
    param.progress_delay = 0;
    param.progress_interval = 0;
    param.time_limit = 0.3;
    return param;
}

TEST(RunMonitor, StatusLineIsDrawnOverItselfAndCleared) {
    const RunMonitorParam param = progress_at_every_check();
    std::ostringstream status;
    {
        RunMonitor monitor(param, status);
        std::int64_t nodes = 0;
        stopped_run(monitor, nodes);
        // The trailing spaces allow for padding, which wipes the rest of a longer line drawn
        // before.
        const std::string line = R"(\r[0-9]+\.[0-9] s \| nodes [0-9]+ \| active [0-9]+ \| )"
                                 R"(work list [0-9]+ \| memory [0-9]+ MiB *)";
        // Matched while the monitor still lives, because its destructor adds the blanking text,
        // which this pattern would reject.
        EXPECT_TRUE(std::regex_match(status.str(), std::regex("(" + line + ")+"))) << status.str();
    }
    // Destroyed: the line is blanked out and the cursor back at its start.
    const std::string text = status.str();
    // The text ends in a carriage return, so the search starts one character before it and finds
    // the one that opens the blanked line. In a text of 9 characters ending in return, three
    // spaces, return, it starts at 7 and finds 4.
    const std::size_t last = text.rfind('\r', text.size() - 2);
    EXPECT_TRUE(std::regex_match(text.substr(last), std::regex("\r +\r"))) << text.substr(last);
}

TEST(RunMonitor, StatusLineShowsTheWorkListOfEachTraversal) {
    MonotonePruningParam depth_first;
    depth_first.breadth_first = false;
    MonotonePruningParam adaptive;
    adaptive.adaptive = true;
    for (const MonotonePruningParam& params : {MonotonePruningParam{}, depth_first, adaptive}) {
        SCOPED_TRACE(params.adaptive        ? "adaptive"
                     : params.breadth_first ? "breadth-first"
                                            : "depth-first");
        const RunMonitorParam param = progress_at_every_check();
        std::ostringstream status;
        {
            RunMonitor monitor(param, status);
            std::int64_t nodes = 0;
            stopped_run(monitor, nodes, params);
        }
        // The slow net keeps thousands of nodes waiting in every order.
        const std::string text = status.str();
        const std::regex work(R"(work list ([0-9]+))");
        std::size_t most = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), work);
             it != std::sregex_iterator(); ++it) {
            // The largest value counts, as single draws may show an empty work list; a traversal
            // whose waiting nodes were not reported would stay at 0 throughout.
            most = std::max<std::size_t>(most, std::stoul((*it)[1]));
        }
        EXPECT_GT(most, 0u) << text.substr(0, 400);
    }
}

TEST(RunMonitor, StatusLineText) {
    // The 5 bytes beyond 3 MiB do not show, and 12.345 s is cut to one decimal.
    EXPECT_EQ(RunMonitor::status_line(12.345, 100, 50, 7, 3LL * 1024 * 1024 + 5),
              "12.3 s | nodes 100 | active 50 | work list 7 | memory 3 MiB");
    EXPECT_GT(RunMonitor::resident_bytes(), 0);
}

TEST(RunMonitor, ParseSeconds) {
    for (const auto& [text, seconds] :
         std::vector<std::pair<std::string, double>>{{"2", 2}, {"0.5", 0.5}, {"1e3", 1000}}) {
        EXPECT_EQ(parse_seconds(text), std::optional<double>(seconds)) << text;
    }
    // The whole text must be one positive, finite number: leading or trailing characters, even
    // spaces, are refused, and so is 1e999, which exceeds the range of a double.
    for (const std::string& text : std::vector<std::string>{"", "0", "-1", "abc", "1s", " 2", "2 ",
                                                            "nan", "inf", "1e999", "0x"}) {
        EXPECT_EQ(parse_seconds(text), std::nullopt) << text;
    }
}

}  // namespace

}  // namespace tarnfold
