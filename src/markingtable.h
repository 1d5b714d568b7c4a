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
    // Removes the node if it is in the table.
    void erase(const Node* node);
    // The node whose marking equals m, or null.
    const Node* find(const Marking& m) const;
    std::size_t size() const { return size_; }
    // Removes every node and frees the slots.
    void clear();

    // Markings of this many places and more are hashed by a sum over the places that hold
    // tokens, so that the hash of a successor follows from its parent's and the places that
    // the transition changes (key_sum_after): hashing the whole marking would read thousands
    // of places at every step. Shorter ones are hashed eight bytes at a time, which costs
    // less for them.
    static constexpr std::size_t summed_from = 256;
    static bool hashed_by_sum(const Marking& m) { return m.tokens.size() >= summed_from; }
    std::uint64_t hash(const Marking& m) const {
        return hashed_by_sum(m) ? finish(key_sum(m)) : hash_words(m);
    }
    // For a marking hashed by sum: the sum, and that sum after `place` changes by `change`
    // tokens.
    std::uint64_t key_sum(const Marking& m) const;
    std::uint64_t key_sum_after(std::uint64_t sum, std::size_t place, long long change) const {
        return sum + key_of(place) * static_cast<std::uint64_t>(change);
    }
    // The node whose marking equals m, a marking hashed by sum whose key sum is `sum`, or
    // null.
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
    static const Node* node_of(Slot slot) {
        return reinterpret_cast<const Node*>(slot & address_bits);
    }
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
    // every run; keys_ holds those of the places of the markings held so far.
    static std::uint64_t place_key(std::size_t place);
    std::uint64_t key_of(std::size_t place) const {
        return place < keys_.size() ? keys_[place] : place_key(place);
    }
    std::vector<std::uint64_t> keys_;
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    unsigned stored_hash_bits_;

    std::size_t mask() const { return slots_.size() - 1; }
    void grow();
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
