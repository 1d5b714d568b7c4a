#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnfold {

// What a long run may show and when it has to stop.
struct RunMonitorParam {
    bool show_progress = false;  // the status line on the status stream
    double time_limit = 0;       // seconds; 0: none
    // The status line appears once the run has lasted this long, and is redrawn this often.
    double progress_delay = 1.0;
    double progress_interval = 0.25;
};

// Why a run stopped before its end. Not derived from std::exception, so that no handler of
// ordinary failures takes it for one.
struct RunStopped {
    int signal = 0;          // SIGINT or SIGTERM for an interrupt; 0 for the time limit
    double time_limit = 0;   // seconds, for the time limit
    std::int64_t nodes = 0;  // tree nodes created until then

    // "Interrupted after N nodes", or "Error: time limit of S s reached after N nodes".
    std::string message() const;
    // 128 plus the signal's number for an interrupt, as a shell reports it; 1 for the limit.
    int exit_status() const;
};

// A positive, finite number of seconds written in full ("2", "0.5", "1e3"); none otherwise.
std::optional<double> parse_seconds(const std::string& text);

}  // namespace tarnfold
