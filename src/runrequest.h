#pragma once

#include <string>

namespace tarnfold {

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
};

// Everything one run is asked to do. It holds no token counts, so the command line fills it
// once whatever the width of the counts.
struct RunRequest {
    std::string input_filename;
    std::string output_filename;
    DisplayParam display;
    AlgorithmChoices algorithm;
    // The width of the token counts: 8, 16 or 32 bits.
    int token_bits = 8;
};

// Runs the request with token counts of `Bits` bits (8, 16 or 32) and returns the exit status;
// the library of each width defines its own (rundriver.cpp).
template <int Bits>
int run_with_token_width(const RunRequest& request);

}  // namespace tarnfold
