#pragma once

#include <optional>
#include <string>
#include <vector>

#include "coverquery.h"
#include "marking.h"
#include "outputfile.h"
#include "petrinet.h"
#include "pnmlreader.h"
#include "runrequest.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

class RunMonitor;

// One run with this library's token width: reads the net, notes the initial markings read as
// omega, computes the minimal coverability set and writes the report.
class RunDriver {
  public:
    explicit RunDriver(RunRequest request);

    // The exit status: 0, or 1 when the result file or standard output cannot be written.
    // Failures of the reader and of the computation leave as standard exceptions; a token
    // overflow then names the place by its id.
    int run() const;

    // One line per place whose initial marking was read as omega, at most `shown`, then one
    // line with the number of the others.
    static std::vector<std::string> omega_notes(const std::vector<OmegaReading>& readings,
                                                std::size_t shown = 10);
    // The overflow's message with the place named by its id, and the wider widths to try.
    static std::string overflow_message(const TokenOverflow& overflow, const PetriNet& net);

  private:
    RunRequest request_;

    int compute_and_report(const PetriNet& net, const std::vector<CoverQuery>& queries,
                           RunMonitor& monitor, std::optional<OutputFile>& result_file,
                           std::optional<OutputFile>& json_file) const;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
