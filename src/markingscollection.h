#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "marking.h"
#include "petrinet.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// A set of omega-markings, kept in the order in which it was handed over or read.
class MarkingsCollection {
  public:
    std::vector<Marking> markings;

    MarkingsCollection() = default;
    explicit MarkingsCollection(std::vector<Marking>&& markings);

    // The XML result file's text.
    void write(std::ostream& os) const;
    // Creates or replaces the file with the XML text, as OutputFile does; false if the file
    // could not be written completely, in which case a previous file stays as it was.
    bool write(const std::string& filename) const;
    // Replaces the content with the markings of a result file. Throws std::runtime_error when
    // the file cannot be loaded or has no minCovSet element.
    void read(const std::string& filename);

    // No marking is covered by a marking at another position.
    bool is_antichain() const;
    // Every successor of every member by every transition enabled at it is covered by a member.
    bool is_covering_set(const PetriNet& net) const;

    // Multiset equality: the same markings the same number of times, in any order.
    bool operator==(const MarkingsCollection& other) const;
    bool operator!=(const MarkingsCollection& other) const;
};

std::ostream& operator<<(std::ostream& os, const MarkingsCollection& collection);

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
