#pragma once

#include <cstddef>

namespace tarnfold {

// Room for the entries of markings. A run holds millions of markings of one length, mostly a
// few dozen bytes each: the general allocator would add a header to each and round it up to
// sixteen bytes, and the markings would be spread over the heap. Short ones come from slots
// of their size rounded up to eight bytes instead, which are reused once given back; the
// blocks of a size go back to the general allocator once none of its slots is in use. Longer
// ones come from the general allocator. The slots are shared by the whole program and not
// locked: markings are made and released on one thread.
class TokenStorage {
  public:
    // The longest room that comes from slots.
    static constexpr std::size_t longest_slot = 256;

    // Uninitialised room for `bytes` bytes, aligned for any token count; null for 0 bytes.
    static void* take(std::size_t bytes);
    // Gives back room that take(bytes) returned, with the same `bytes`.
    static void give_back(void* room, std::size_t bytes) noexcept;
};

}  // namespace tarnfold
