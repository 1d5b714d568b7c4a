#pragma once

#include <string>
#include <vector>

#include "mincoversetcomputer.h"
#include "runmonitor.h"

// What a run shows and does besides computing.
struct DisplayParam {
    bool display_result = true;
    bool display_time = false;
    bool display_stats = false;
    bool sanity_check = false;
};

// The questions a run answers about the set besides printing it, and where the JSON document
// goes.
struct AnswerParam {
    bool bounds = false;
    std::vector<std::string> cover;  // the coverability queries as written, in order
    std::string json_filename;       // empty: no document; "-": standard output
};

// Parses the command line and runs at most one computation; returns the exit status.
int parse_args_and_compute(int argc, char** argv);

// Reads the net, computes its minimal coverability set and writes the report; returns the exit
// status (1 when the result file or the JSON file could not be written). Throws
// std::invalid_argument for a coverability query that does not fit the net, before computing,
// RunStopped when `run` or a signal ends the computation early, and std::runtime_error for a
// result file that is the input or cannot be written, before anything is computed.
int process_pnml_file(const std::string& input_filename, const std::string& output_filename,
                      const DisplayParam& display, const MonotonePruningParam& params,
                      const AnswerParam& answers = {}, const RunMonitorParam& run = {});
