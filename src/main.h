#pragma once

#include "runrequest.h"

namespace tarnfold {

// Parses the command line and runs at most one computation; returns the exit status.
int parse_args_and_compute(int argc, char** argv);

// Runs the request with the token width it names (RunRequest::token_bits); returns the exit
// status.
int run_request(const RunRequest& request);

}  // namespace tarnfold
