#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "node.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The work list of the adaptive traversal: the nodes that still have work entries, each with
// the next transition to try, and the choice of the node whose entry is taken next.
//
// Two searches share the tree and take turns, the level search first with one entry, then the
// probe with probe_turns. The level search takes the shallowest node (breadth-first by depth)
// over all nodes: it keeps the robustness of breadth-first, which no net leads astray for
// long. The probe takes the node with the most omegas, then the most places holding finite
// tokens, then the shallowest: it runs ahead to markings that accelerate and cover much, as
// depth-first does on many nets, but it does not chase token counts along a path, which
// overflows them. The probe follows the nodes it created itself, and adopts a node of the
// level search only when that has more omegas than every node it holds (or when it holds
// none): otherwise the level search's wide frontier would draw it back to breadth-first. Ties
// go to the node pushed first, so the order is the same on every run.
//
// On some nets the probe strays: the level search then comes upon markings that cover whole
// subtrees that the probe built, seldom the other way round. Once it has deactivated many
// more of the probe's nodes than the probe of its own (see note_deactivation), the probe
// drops the marked places from its order for good and takes the shallowest of the nodes with
// the most omegas (soter/pipe_d2: 94,083 nodes instead of 185,598,
// mist-PN/extendedread-write-smallconsts 14,345 instead of 35,401).
//
// The probe takes its turns only while it gets on: while one of its nodes has more omegas
// than every one it made before or deactivates a node of the level search. Once it has made
// stall_factor times as many nodes as there were when it last got on (and stall_factor times
// stall_floor at least) without getting on, it takes one turn to the level search's one until
// it gets on again: a probe that no longer accelerates builds nodes that the level search
// will cover (random/p88_t98: 2,613 nodes instead of 6,417, soter/pipe_d2 45,212 instead of
// 94,083, soter/sieve_d2 3,064,415 instead of 3,473,669). Each time it has made as many nodes
// again without getting on, the level search's turns to each of its own double: random/p88_t98
// has no omega in its first 1,973 nodes, where the probe chased marked places for half of
// them (1,729 nodes instead of 2,613, soter/firewall_d1 33,251 instead of 37,196, pipe_d2
// 38,587 instead of 45,212; sieve_d2 3,228,095 instead of 3,064,415 in the same time).
//
// The order of the turns matters much on some nets, for better or worse; which search
// starts, and the probe's share, were chosen by measurement over the test nets. Only an entry
// that does work uses up a turn: the entries left to a node that a pruning deactivated are
// passed over, and would otherwise take the turns of the search that holds the node, mostly
// the level search's.
class AdaptiveQueue {
  public:
    // The probe's turns after each of the level search's. With one, firewall_d2 took 2.4 times
    // as long as breadth-first and sieve_d2 did not finish in 40 s where breadth-first takes
    // 34; with more than four the probe runs away on some nets (pipe_d2 builds 1.9 times as
    // many nodes with six, 3.0 times with ten).
    static constexpr unsigned probe_turns = 4;
    // See the class comment. With a factor of 3 pipe_d2 took 110,019 nodes, with 4 sieve_d2
    // did not finish in 40 s on a loaded machine.
    static constexpr std::size_t stall_factor = 2;
    static constexpr std::size_t stall_floor = 64;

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
    // What next() would choose now, choosing nothing; not on an empty queue. It drops
    // finished nodes from the searches' fronts as next() does, which changes no choice.
    Pending upcoming();
    // The node chosen by next() has work left, from `transition` on. `worked`: the entry did
    // work (its node was active), which uses up the turn.
    void advance(unsigned long transition, bool worked = true);
    // The node chosen by next() has no work left.
    void finish(bool worked = true);
    // Whether the node chosen by the last next() was the probe's choice.
    bool chosen_by_probe() const { return !chosen_by_level_; }
    // A new node deactivated another; `by_probe` and `of_probe` tell whether each was made on a
    // probe's turn.
    void note_deactivation(bool by_probe, bool of_probe);
    // Whether the probe has dropped the marked places from its order.
    bool probe_by_depth() const { return probe_after_.by_depth; }
    // Whether the probe takes one turn only, having made many nodes without getting on.
    bool probe_stalled() const {
        return probe_made_since_ > stall_factor * std::max(made_when_got_on_, stall_floor);
    }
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
    // Whether a comes after b in the probe's order.
    struct ProbeAfter {
        // The marked places do not count.
        bool by_depth = false;
        bool operator()(const Rank& a, const Rank& b) const;
    };
    // The probe strays once the level search has deactivated more than stray_factor times as
    // many of its nodes as it of the level search's, and stray_margin more.
    static constexpr std::size_t stray_margin = 64;
    static constexpr std::size_t stray_factor = 4;

    // One per pushed node, in push order; the node is null once its work is done.
    std::vector<Pending> slots_;
    // The level search's nodes by depth, each level's slots in push order from `next` on, the
    // finished ones dropped as they come to the front: the level search takes the first of
    // the shallowest level without a heap. Levels before `shallowest_` are empty for good.
    struct Level {
        std::vector<std::size_t> slots;
        std::size_t next = 0;
    };
    std::vector<Level> levels_;
    std::size_t shallowest_ = 0;
    std::vector<Rank> probe_heap_;
    std::size_t pending_ = 0;
    std::size_t chosen_ = 0;
    bool level_turn_ = true;
    // The probe's turns since the level search's last one, and the other way round.
    unsigned probe_turns_taken_ = 0;
    std::size_t level_turns_taken_ = 0;
    // The level search's turns to each of a stalled probe's: doubled for every doubling of the
    // nodes that the probe made without getting on, up to most_level_turns.
    static constexpr std::size_t most_level_turns = 1024;
    std::size_t level_turns_per_probe_turn() const;
    // The slot of the node whose entry comes next, and whether the level search chose it.
    std::size_t choose(bool& by_level);
    bool chosen_by_level_ = false;
    ProbeAfter probe_after_;
    // The probe's nodes deactivated by nodes of the level search, and the other way round.
    std::size_t strays_ = 0;
    std::size_t gains_ = 0;
    // The most omegas of a node the probe made, -1 before its first; the nodes it made since it
    // last got on, and the nodes pushed by then.
    int probe_most_omegas_ = -1;
    std::size_t probe_made_since_ = 0;
    std::size_t made_when_got_on_ = 0;

    // Drops the finished nodes off the front of the shallowest level, and the emptied levels;
    // false if no node is left.
    bool settle_levels();
    // Drops the finished nodes off the top; false if the heap is then empty.
    template <typename After>
    bool settle(std::vector<Rank>& heap, After after);
    void take_turn();
    void probe_got_on();
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
