#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "marking.h"
#include "node.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The tree nodes of a set, found by their marking: an open-addressing hash table with linear
// probing. Most successors that an active node covers are equal to its marking, and this
// finds those without a search through the index.
class MarkingTable {
  public:
    // `stored_hash_bits`: how many bits of the hash that a node keeps the table reads, at most
    // Node::marking_hash_bits; fewer let a test reach tables that hash markings again.
    explicit MarkingTable(unsigned stored_hash_bits = Node::marking_hash_bits)
        : stored_hash_bits_(std::min(stored_hash_bits, Node::marking_hash_bits)) {}

    // Adds the node; its marking must not be in the table yet, nor change while it is in.
    // Notes the low bits of the marking's hash in the node (Node::marking_hash).
    void insert(Node* node);
    // The same for a node whose marking's key sum is known to be `sum`: while the table
    // hashes by sum, the marking is then not read.
    void insert(Node* node, std::uint64_t sum);
    // Removes the node if it is in the table.
    void erase(const Node* node);
    // The node whose marking equals m, or null.
    const Node* find(const Marking& m) const;
    std::size_t size() const { return size_; }
    std::size_t slot_count() const { return slots_.size(); }
    // Starts loading the home slot of a marking of this hash; not on a table without slots.
    // Unconditional: GCC 12 drops a prefetch under a test.
    void prefetch_home(std::uint64_t hash) const {
        __builtin_prefetch(slots_.data() + (hash & mask()));
    }
    // find(m) for a marking whose hash(m) is known.
    const Node* find_by_hash(const Marking& m, std::uint64_t hash) const;
    // Removes every node and frees the slots.
    void clear();

    // The table hashes markings eight bytes at a time, or by a sum over the places that hold
    // tokens, each count times a key of the place, while the markings it takes have
    // summed_from places or more and at most one in eight of them marked: the hash of a
    // successor then follows from its parent's and the places that the transition changes
    // (key_sum_after), where hashing the whole marking would read thousands of places at every
    // step. Short or dense markings cost less by words. The choice is made again after 256,
    // 512, 1024... markings taken, from the last sampled_markings of them, as the markings of
    // a run may fill up with tokens and omegas.
    static constexpr std::size_t summed_from = 256;
    static constexpr std::size_t sampled_markings = 256;
    bool hashes_by_sum() const { return by_sum_; }
    std::uint64_t hash(const Marking& m) const {
        return by_sum_ ? finish(key_sum(m)) : hash_words(m);
    }
    // The sum that the hash by sum finishes, and that sum after `place` changes by `change`
    // tokens.
    std::uint64_t key_sum(const Marking& m) const;
    std::uint64_t key_sum_after(std::uint64_t sum, std::size_t place, long long change) const {
        return sum + key_of(place) * static_cast<std::uint64_t>(change);
    }
    // While the table hashes by sum: the node whose marking equals m, whose key sum is `sum`,
    // or null.
    const Node* find(const Marking& m, std::uint64_t sum) const;

  private:
    // A node's address, with the top 16 bits of its marking's hash in the bits above 48 that
    // user-space addresses leave free: they tell most other markings apart without reading the
    // node, in half the room of a slot that holds the whole hash. The home slot follows the
    // low bits of the hash, which the node keeps as far as they go; a table of more slots than
    // those bits tell apart hashes the marking again. 0 is an empty slot.
    using Slot = std::uintptr_t;
    static constexpr unsigned tag_shift = 48;
    static constexpr Slot address_bits = (Slot{1} << tag_shift) - 1;
    static Node* node_of(Slot slot) { return reinterpret_cast<Node*>(slot & address_bits); }
    static Slot tag_of(std::uint64_t hash) { return static_cast<Slot>(hash >> tag_shift); }
    std::size_t home_of(const Node* node) const;
    std::size_t home_of(Slot slot) const { return home_of(node_of(slot)); }
    static std::uint64_t hash_words(const Marking& m);
    const Node* find_hashed(const Marking& m, std::uint64_t hash) const;
    // The sum alone leaves the low bits of markings whose counts are all even alike; a mix
    // that loses nothing spreads them over the slots.
    static std::uint64_t finish(std::uint64_t sum) {
        sum ^= sum >> 32;
        sum *= 0xd6e8feb86659fd93ull;
        return sum ^ (sum >> 32);
    }
    // Each place's key, a fixed pseudo-random odd number, so that the hash is the same on
    // every run; keys_ holds those of the places of the markings taken while hashing by sum.
    static std::uint64_t place_key(std::size_t place);
    std::uint64_t key_of(std::size_t place) const {
        return place < keys_.size() ? keys_[place] : place_key(place);
    }
    std::vector<std::uint64_t> keys_;
    bool by_sum_ = false;
    std::size_t inserted_ = 0;
    std::size_t next_choice_ = sampled_markings;
    std::size_t sampled_places_ = 0;
    std::size_t sampled_marked_ = 0;
    // Counts the marked places of a marking taken before the next choice, and makes the
    // choice after the last one, hashing the table again if it changes.
    void sample(const Marking& m);
    void add_keys(std::size_t places);
    void add(Node* node, const std::uint64_t* sum);
    // Puts the node in its slot by the current hash, or by `hash` when given, which the node
    // notes.
    void place(Node* node) { place(node, hash(node->marking)); }
    void place(Node* node, std::uint64_t hash);
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    unsigned stored_hash_bits_;

    std::size_t mask() const { return slots_.size() - 1; }
    void grow();
    // Asks for large pages for the first `count` slots' room.
    void advise_huge_pages(std::size_t count);
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
