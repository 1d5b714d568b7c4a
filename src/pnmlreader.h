#pragma once

#include <string>
#include <vector>

#include "marking.h"
#include "petrinet.h"

namespace tinyxml2 {
class XMLElement;
}

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// Initial markings at or above this value are read as omega; it follows the token type.
constexpr long long pnml_omega_limit = omega;

// A place whose initial marking, a finite number in the file, was read as omega.
struct OmegaReading {
    std::string place_id;
    long long count;
};

// Reads the first page of the first net of a PNML file: places with their initial markings,
// transitions, and arcs with their weights.
class PnmlReader {
  public:
    const tinyxml2::XMLElement* page = nullptr;
    // The places of the last read, in place order, whose initial marking was at or above the
    // limit but not omega itself (omega is the usual way to write an unbounded count).
    std::vector<OmegaReading> read_as_omega;

    // Reads the file `filename`, or standard input for "-", gzip-compressed or not. Throws
    // std::runtime_error with the two lines "Error: The file <name> is not a valid PNML file"
    // and "Reason: <why>" when the input cannot be read, is not XML or lacks the pnml, net or
    // page element, and other standard exceptions for malformed or unsupported content.
    PetriNet read(const std::string& filename, long long limit);
    void read_places(long long limit, PetriNet& net);
    void read_transitions(PetriNet& net) const;
    void read_arcs(PetriNet& net) const;

  private:
    std::string filename_;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
