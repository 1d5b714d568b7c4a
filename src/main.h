#pragma once

#include <string>

#include "mincoversetcomputer.h"

namespace tarnfold {

// What a run shows and does besides computing.
struct DisplayParam {
    bool display_result = true;
    bool display_time = false;
    bool display_stats = false;
    bool sanity_check = false;
};

// Parses the command line and runs at most one computation; returns the exit status.
int parse_args_and_compute(int argc, char** argv);

// Reads the net, computes its minimal coverability set and writes the report; returns the exit
// status (1 when the result file could not be written).
int process_pnml_file(const std::string& input_filename, const std::string& output_filename,
                      const DisplayParam& display, const MonotonePruningParam& params);

}  // namespace tarnfold
