#pragma once

#include <string>
#include <vector>

#include "runlimits.h"

namespace tarnfold {

// The program's version, for --version and the JSON document.
inline constexpr char version[] = "1.0.3";

// What a run shows and does besides computing.
struct DisplayParam {
    bool display_result = true;
    bool display_time = false;
    bool display_stats = false;
    bool sanity_check = false;
};

// The choices of the algorithm as the command line gives them; the driver of each token width
// hands them on to its computer.
struct AlgorithmChoices {
    bool breadth_first = true;
    bool ot_accelerate = false;
    bool ot_is_dominated = true;
    bool ot_prune = true;
    bool adaptive = false;
};

// The questions a run answers about the set besides printing it, and where the JSON document
// goes.
struct AnswerParam {
    bool bounds = false;
    std::vector<std::string> cover;  // the coverability queries as written, in order
    std::string json_filename;       // empty: no document; "-": standard output
};

// Everything one run is asked to do. It holds no token counts, so the command line fills it
// once whatever the width of the counts.
struct RunRequest {
    std::string input_filename;
    std::string output_filename;
    DisplayParam display;
    AlgorithmChoices algorithm;
    AnswerParam answers;
    RunMonitorParam monitor;
    // The width of the token counts: 8, 16 or 32 bits.
    int token_bits = 8;
};

// Runs the request with token counts of `Bits` bits (8, 16 or 32) and returns the exit status;
// the library of each width defines its own (rundriver.cpp).
template <int Bits>
int run_with_token_width(const RunRequest& request);

}  // namespace tarnfold
