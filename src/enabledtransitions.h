#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "marking.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// Lists the transitions that a marking enables, from the arcs by input place: a transition is
// enabled once each of its input places is seen to hold enough. A marking with few marked
// places thus costs time for those places only, not for every transition of the net.
class EnabledTransitions {
  public:
    // `pre` holds, per transition, the tokens it takes from each place.
    explicit EnabledTransitions(const std::vector<Marking>& pre);

    // The enabled transitions of m, in ascending order, appended to `out`. Not const: it
    // counts in a scratch vector of its own.
    void list(const Marking& m, std::vector<std::uint32_t>& out);

  private:
    // For place p, the transitions that consume from it with their weights, at
    // [consumers_start_[p], consumers_start_[p + 1]).
    std::vector<std::pair<std::uint32_t, token_t>> consumers_;
    std::vector<std::size_t> consumers_start_;
    // The transitions without input places, always enabled.
    std::vector<std::uint32_t> always_enabled_;
    // Per transition, its number of input places, and a counter of those satisfied.
    std::vector<std::uint32_t> input_count_;
    std::vector<std::uint32_t> satisfied_;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
