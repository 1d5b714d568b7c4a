#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "coverquery.h"
#include "markingscollection.h"
#include "mincoversetcomputer.h"
#include "petrinet.h"
#include "placebounds.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The whole answer of a run as one JSON document. Keys keep the order in which they are added,
// so that the document reads in the order of the text report.
class JsonReport {
  public:
    nlohmann::ordered_json document;

    // The parts of every run: version, input file, token width, algorithm choices, place ids,
    // the set (omega as "w"), the counters and the computation time.
    JsonReport(const std::string& version, const std::string& input_filename, const PetriNet& net,
               const MonotonePruningParam& params, const MinCoverSetComputer& computer,
               const MarkingsCollection& set);

    void add_checks(bool antichain, bool covering_set);
    // "bounds", one entry per place in place order, and "bounded".
    void add_bounds(const PlaceBounds& bounds);
    // Appends one answer to "cover", in the order of the calls.
    void add_cover(const CoverQuery& query, bool coverable);

    // The document, indented, with a line end and a flush.
    void write(std::ostream& os) const;
    // Creates or truncates the file and writes the document; false if the file could not be
    // created or written completely.
    bool write(const std::string& filename) const;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
