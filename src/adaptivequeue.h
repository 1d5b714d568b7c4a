#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "node.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The work list of the adaptive traversal: the nodes that still have work entries, each with
// the next transition to try, and the choice of the node whose entry is taken next.
//
// Two searches share the tree and take turns, one entry each, the level search first. The
// level search takes the shallowest node (breadth-first by depth) over all nodes: it keeps
// the robustness of breadth-first, which no net leads astray for long. The probe takes the
// node with the most omegas, then the most places holding finite tokens, then the shallowest:
// it runs ahead to markings that accelerate and cover much, as depth-first does on many nets,
// but it does not chase token counts along a path, which overflows them. The probe follows
// the nodes it created itself, and adopts a node of the level search only when that has more
// omegas than every node it holds (or when it holds none): otherwise the level search's wide
// frontier would draw it back to breadth-first. Ties go to the node pushed first, so the
// order is the same on every run. The order of the turns matters much on some nets, for
// better or worse; which search starts was chosen by measurement over the test nets.
class AdaptiveQueue {
  public:
    struct Pending {
        Node* node;
        unsigned long transition;
    };

    bool empty() const { return pending_ == 0; }
    // The nodes that still have work.
    std::size_t size() const { return pending_; }
    void clear();
    // Adds the work of `node`, from its first enabled transition `transition` on.
    void push(Node* node, unsigned long transition);
    // Chooses the node whose entry comes next and returns it with that entry's transition.
    // Not on an empty queue.
    Pending next();
    // The node chosen by next() has work left, from `transition` on.
    void advance(unsigned long transition);
    // The node chosen by next() has no work left.
    void finish();
    // Calls visit with every node that still has work.
    template <typename Visit>
    void for_each_node(Visit visit) const {
        for (const Pending& slot : slots_) {
            if (slot.node != nullptr) visit(slot.node);
        }
    }

  private:
    struct Rank {
        int omegas;
        int marked_places;
        std::uint32_t depth;
        std::size_t slot;
    };
    // Whether a comes after b in the probe's order, or in the level search's.
    static bool probe_after(const Rank& a, const Rank& b);
    static bool level_after(const Rank& a, const Rank& b);

    // One per pushed node, in push order; the node is null once its work is done.
    std::vector<Pending> slots_;
    std::vector<Rank> level_heap_;
    std::vector<Rank> probe_heap_;
    std::size_t pending_ = 0;
    std::size_t chosen_ = 0;
    bool level_turn_ = true;
    bool chosen_by_level_ = false;

    // Drops the finished nodes off the top; false if the heap is then empty.
    template <typename After>
    bool settle(std::vector<Rank>& heap, After after);
    void take_turn();
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
