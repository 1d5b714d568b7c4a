#pragma once

#include <cstddef>

#include "marking.h"
#include "markingscollection.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The bound of every place over a minimal coverability set: the largest count that a member
// gives it, omega when some member does.
class PlaceBounds {
  public:
    Marking bounds;  // one entry per place

    PlaceBounds(const MarkingsCollection& set, std::size_t place_count);

    // No place has omega as its bound.
    bool is_bounded() const;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
