/*
 * Turns an early stop into a message and exit status, both chosen by whether a signal was
 * recorded, and parses durations strictly.
 */
#include "runlimits.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tarnfold {

std::string RunStopped::message() const {
    std::ostringstream text;
    if (signal != 0) {
        text << "Interrupted after " << nodes << " nodes";
    } else {
        text << "Error: time limit of " << time_limit << " s reached after " << nodes << " nodes";
    }
    return text.str();
}

int RunStopped::exit_status() const {
    // SIGINT (2) gives 130, SIGTERM (15) 143.
    return signal != 0 ? 128 + signal : 1;
}

std::optional<double> parse_seconds(const std::string& text) {
    // strtod itself would skip leading white space.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // Rejects trailing text as in "2s", and "inf", "nan" or an overflowing "1e999", which strtod
    // accepts.
    if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds <= 0) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace tarnfold
