#include "placebounds.h"

#include <algorithm>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

PlaceBounds::PlaceBounds(const MarkingsCollection& set, std::size_t place_count)
    : bounds(place_count, 0) {
    // Omega is the largest value of the token type, so the maximum keeps it. Every member has
    // the net's length.
    for (const Marking& member : set.markings) {
        for (std::size_t i = 0; i < place_count; ++i) {
            bounds.tokens[i] = std::max(bounds.tokens[i], member.tokens[i]);
        }
    }
}

bool PlaceBounds::is_bounded() const {
    return std::find(bounds.tokens.begin(), bounds.tokens.end(), omega) == bounds.tokens.end();
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
