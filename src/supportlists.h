#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "marking.h"
#include "node.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The active markings of an index listed by the places they mark, for the domination search
// on long markings that mark few places. A marking that covers the query marks every place
// that the query marks, so it is on the list of each of them: the shortest of those lists
// holds every candidate, and on such nets it is mostly a few hundred long where the trie
// search goes down over a hundred inner trie nodes to fail (soter/firewall_d2: 370 entries,
// about 1,500 cycles, against 5,500). Each entry keeps the marking's places folded onto 64
// bits, which rules out nearly every other marking without reading it. Keeping the lists
// costs about as much as a search of the trie where that is quick, so the index starts them
// only once its searches turn out slow.
//
// Entries go lazily: a node that stops being active is dropped from the set of active nodes
// at once and from its lists once they hold as many such entries as live ones. A stale entry
// is only ever followed to its node after the set vouches that a node at that address is
// active, so that nodes may be released while entries still name them; should a new active
// node take the address, it is compared by its own marking, and covers the query or not as
// any candidate.
class SupportLists {
  public:
    // The lists are kept for markings of at least this many places...
    static constexpr std::size_t places_from = 256;
    // ...while the active markings mark at most one place in `sparse_share` on average (with
    // some slack for the first ones): denser markings would make the lists larger than the
    // markings themselves, and the trie serves them well.
    static constexpr std::size_t sparse_share = 32;
    // The longest list that a search reads; where every place the query marks has a longer
    // one, the trie answers (soter/sieve_d2 has queries of both kinds).
    static constexpr std::size_t longest_scan = 2048;
    // A list that once held saturated_from live entries is dropped for good: a search never
    // reads a list that long, and the lists of the places that most markings mark would take
    // most of the entries and most of the time to keep.
    static constexpr std::size_t saturated_from = 4 * longest_scan;

    // Whether the lists are kept, from start() until clear() or until the markings turn out
    // dense.
    bool kept() const { return kept_; }
    // Whether the markings turned out dense since the last clear(), after which the lists are
    // not started again.
    bool gave_up() const { return gave_up_; }
    // Starts empty lists for markings of `places` places (at least places_from).
    void start(std::size_t places);
    // The node is counted active.
    void add(Node* node);
    // The node, added before, is no longer counted active.
    void remove(const Node* node);

    struct Answer {
        // False where the lists leave the question to the trie.
        bool decided;
        // An active node whose marking covers the query, if any.
        const Node* covering;
    };
    Answer covering(const Marking& m) const;

    // Drops every entry and stops the lists.
    void clear();
    // Entries held, stale ones included.
    std::size_t entries() const { return entries_; }

  private:
    static std::uint64_t place_bit(std::size_t place) { return std::uint64_t{1} << (place % 64); }
    // One list per place, each entry a marking's folded places and its node side by side: an
    // insertion then writes one cache line a list.
    struct Entry {
        std::uint64_t mask;
        Node* node;
    };
    struct List {
        std::vector<Entry> entries;
        std::size_t live = 0;
        bool saturated = false;
    };
    std::vector<List> lists_;
    bool kept_ = false;
    bool gave_up_ = false;
    std::size_t entries_ = 0;
    std::size_t live_entries_ = 0;
    // Drops the entries whose node is not in the active set.
    void purge(List& list);
    void saturate(List& list);
    void stop_keeping();

    // The active nodes by address: open addressing with linear probing; null is an empty slot.
    std::vector<const Node*> active_;
    std::size_t active_count_ = 0;
    std::size_t home_of(const Node* node) const;
    bool is_active(const Node* node) const;
    void insert_active(const Node* node);
    void erase_active(const Node* node);
    void grow_active();

    // The places that the query or the added marking marks, kept between calls for their room.
    mutable std::vector<std::uint32_t> marked_;
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
