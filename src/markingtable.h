#pragma once

#include <cstdint>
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
    // Adds the node; its marking must not be in the table yet.
    void insert(const Node* node);
    // Removes the node if it is in the table.
    void erase(const Node* node);
    // The node whose marking equals m, or null.
    const Node* find(const Marking& m) const;
    std::size_t size() const { return size_; }
    void clear();

    static std::uint64_t hash(const Marking& m);

  private:
    struct Slot {
        const Node* node = nullptr;
        std::uint64_t hash = 0;
    };
    std::vector<Slot> slots_;
    std::size_t size_ = 0;

    std::size_t mask() const { return slots_.size() - 1; }
    void grow();
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
