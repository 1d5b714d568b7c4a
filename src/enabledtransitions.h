#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "marking.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// Lists the transitions that a marking enables, from the arcs by input place: each transition
// watches one of its input places and is looked at only when the marking holds tokens there. A
// marking with few marked places thus costs time for the transitions watching those places
// only, not for every transition of the net nor for every arc from a marked place.
class EnabledTransitions {
  public:
    // `pre` holds, per transition, the tokens it takes from each place.
    explicit EnabledTransitions(const std::vector<Marking>& pre);

    // The enabled transitions of m, in ascending order, appended to `out`.
    void list(const Marking& m, std::vector<std::uint32_t>& out) const;
    // The first transition from `from` on that m enables, or the number of transitions if none.
    std::uint32_t first_enabled(const Marking& m, std::uint32_t from) const;

  private:
    bool enables(const Marking& m, std::uint32_t t) const;

    // Per transition, the places it takes from with their weights, at
    // [inputs_start_[t], inputs_start_[t + 1]).
    std::vector<std::pair<std::uint32_t, token_t>> inputs_;
    std::vector<std::size_t> inputs_start_;
    // For place p, the transitions watching it, at [watchers_start_[p], watchers_start_[p + 1]).
    // A transition watches the input place from which the fewest transitions take: a place
    // that many transitions share, such as a lock or a counter, is marked in most markings.
    std::vector<std::uint32_t> watchers_;
    std::vector<std::size_t> watchers_start_;
    // The transitions without input places, always enabled.
    std::vector<std::uint32_t> always_enabled_;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
