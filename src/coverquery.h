#pragma once

#include <string>

#include "marking.h"
#include "markingscollection.h"
#include "petrinet.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// A coverability question given as text: "ID=N" pairs separated by commas, N a finite count or
// w for omega. Places not named need no token.
class CoverQuery {
  public:
    std::string text;  // as written, for the answer line
    Marking need;      // one entry per place of the net

    // Throws std::invalid_argument, with a message that names the query, for a malformed pair,
    // an id that no place or several places carry, an id named twice, or a count that the
    // token type cannot hold.
    CoverQuery(const std::string& text, const PetriNet& net);

    // Some member of the set covers the needed marking.
    bool is_coverable_in(const MarkingsCollection& set) const;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
