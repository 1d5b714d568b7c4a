#include "placebounds.h"

#include <algorithm>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

namespace {
// Raises each of `most` to the count at its place in `tokens`. Blocks of a fixed length, with
// no aliasing between the two, let the compiler use wide compares; a set of millions of
// markings of thousands of places is read here. Counts are never negative, so one-byte counts
// are compared as unsigned bytes, for which the processor has a maximum of its own.
template <typename Lane>
void raise_lanes(Lane* __restrict most, const Lane* __restrict tokens, std::size_t length) {
    constexpr std::size_t block = 64;
    std::size_t i = 0;
    for (; i + block <= length; i += block) {
        for (std::size_t j = i; j < i + block; ++j) most[j] = std::max(most[j], tokens[j]);
    }
    for (; i < length; ++i) most[i] = std::max(most[i], tokens[i]);
}

void raise_to(token_t* most, const token_t* tokens, std::size_t length) {
    if constexpr (sizeof(token_t) == 1) {
        raise_lanes(reinterpret_cast<unsigned char*>(most),
                    reinterpret_cast<const unsigned char*>(tokens), length);
    } else {
        raise_lanes(most, tokens, length);
    }
}
}  // namespace

PlaceBounds::PlaceBounds(const MarkingsCollection& set, std::size_t place_count)
    : bounds(place_count, 0) {
    // Omega is the largest value of the token type, so the maximum keeps it. Every member has
    // the net's length.
    for (const Marking& member : set.markings) {
        raise_to(bounds.tokens.data(), member.tokens.data(), place_count);
    }
}

bool PlaceBounds::is_bounded() const {
    return std::find(bounds.tokens.begin(), bounds.tokens.end(), omega) == bounds.tokens.end();
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
