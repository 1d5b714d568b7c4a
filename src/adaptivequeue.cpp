/*
 * Keeps the pending nodes of a search and picks the next one by alternating between two orders:
 * level by level from the shallowest, and a probe that takes the node with the most omegas. Each
 * node has one slot, named by index in its level and, if adopted, in the probe's heap. Finishing a
 * node only empties its slot; the index left in the other order is dropped once it reaches the
 * front. The caller takes a node with next(), pushes its successors, then calls advance() or
 * finish(), which act on the slot chosen last.
 */
#include "adaptivequeue.h"

#include <algorithm>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The standard heaps keep the greatest element in front, so true means a is taken later. Ties on
// omegas and marked places go to the shallower node, then to the older slot.
bool AdaptiveQueue::ProbeAfter::operator()(const Rank& a, const Rank& b) const {
    if (a.omegas != b.omegas) return a.omegas < b.omegas;
    if (!by_depth && a.marked_places != b.marked_places) return a.marked_places < b.marked_places;
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.slot > b.slot;
}

void AdaptiveQueue::clear() {
    slots_.clear();
    levels_.clear();
    shallowest_ = 0;
    probe_heap_.clear();
    pending_ = 0;
    chosen_ = 0;
    level_turn_ = true;
    probe_turns_taken_ = 0;
    level_turns_taken_ = 0;
    // Nodes pushed before the first next() therefore count as the probe's and enter its heap.
    chosen_by_level_ = false;
    probe_after_ = ProbeAfter{};
    strays_ = 0;
    gains_ = 0;
    probe_most_omegas_ = -1;
    probe_made_since_ = 0;
    made_when_got_on_ = 0;
}

void AdaptiveQueue::push(Node* node, unsigned long transition) {
    // The slot number is the index that the push_back below will fill.
    Rank rank{0, 0, node->depth, slots_.size()};
    // Only the marked places count, and most places of a large net are empty.
    const Marking& marking = node->marking;
    marking.for_each_nonzero([&](std::size_t place) {
        ++(marking.tokens[place] == omega ? rank.omegas : rank.marked_places);
        return true;
    });
    slots_.push_back({node, transition});
    ++pending_;
    if (!chosen_by_level_) {
        ++probe_made_since_;
        if (rank.omegas > probe_most_omegas_) {
            probe_most_omegas_ = rank.omegas;
            probe_got_on();
        }
    }
    // Below a pending node, so never above the shallowest level; kept safe all the same.
    if (node->depth >= levels_.size()) levels_.resize(node->depth + 1);
    levels_[node->depth].slots.push_back(rank.slot);
    shallowest_ = std::min<std::size_t>(shallowest_, node->depth);
    // A node made in a level turn joins the heap only if the probe has nothing left or the node
    // has more omegas than its best.
    const bool adopt = !chosen_by_level_ || !settle(probe_heap_, probe_after_) ||
                       rank.omegas > probe_heap_.front().omegas;
    if (!adopt) return;
    probe_heap_.push_back(rank);
    std::push_heap(probe_heap_.begin(), probe_heap_.end(), probe_after_);
}

template <typename After>
bool AdaptiveQueue::settle(std::vector<Rank>& heap, After after) {
    while (!heap.empty() && slots_[heap.front().slot].node == nullptr) {
        std::pop_heap(heap.begin(), heap.end(), after);
        heap.pop_back();
    }
    return !heap.empty();
}

bool AdaptiveQueue::settle_levels() {
    for (; shallowest_ < levels_.size(); ++shallowest_) {
        Level& level = levels_[shallowest_];
        while (level.next < level.slots.size() && slots_[level.slots[level.next]].node == nullptr) {
            ++level.next;
        }
        if (level.next < level.slots.size()) return true;
        // Its storage goes: a new node lies below a pending one, so never at a level passed.
        level = Level{};
    }
    return false;
}

// Needs a pending node: the result of settle_levels() is not checked before the level is read.
std::size_t AdaptiveQueue::choose(bool& by_level) {
    // Every pending node is in the levels; the probe's heap may run dry.
    by_level = level_turn_ || !settle(probe_heap_, probe_after_);
    if (!by_level) return probe_heap_.front().slot;
    settle_levels();
    const Level& level = levels_[shallowest_];
    return level.slots[level.next];
}

AdaptiveQueue::Pending AdaptiveQueue::next() {
    chosen_ = choose(chosen_by_level_);
    return slots_[chosen_];
}

// Leaves chosen_ and chosen_by_level_ alone, so later pushes are still credited to the node in
// hand.
AdaptiveQueue::Pending AdaptiveQueue::upcoming() {
    bool by_level = false;
    return slots_[choose(by_level)];
}

void AdaptiveQueue::advance(unsigned long transition, bool worked) {
    slots_[chosen_].transition = transition;
    if (worked) take_turn();
}

void AdaptiveQueue::finish(bool worked) {
    slots_[chosen_].node = nullptr;
    --pending_;
    if (worked) take_turn();
}

void AdaptiveQueue::note_deactivation(bool by_probe, bool of_probe) {
    if (by_probe == of_probe) return;
    ++(by_probe ? gains_ : strays_);
    if (by_probe) probe_got_on();
    if (probe_after_.by_depth || strays_ <= stray_factor * gains_ + stray_margin) return;
    probe_after_.by_depth = true;
    // The heap was built under the old order, so it must be rebuilt before the next pop or push.
    std::make_heap(probe_heap_.begin(), probe_heap_.end(), probe_after_);
}

void AdaptiveQueue::take_turn() {
    // A probe's turn taken by the level search, when the probe holds nothing, counts as the
    // probe's.
    if (level_turn_) {
        if (++level_turns_taken_ < level_turns_per_probe_turn()) return;
        level_turn_ = false;
        level_turns_taken_ = 0;
        // Using >= below ends the probe's turns at once if it stalls partway through them.
        probe_turns_taken_ = 0;
    } else if (++probe_turns_taken_ >= (probe_stalled() ? 1 : probe_turns)) {
        level_turn_ = true;
    }
}

std::size_t AdaptiveQueue::level_turns_per_probe_turn() const {
    if (!probe_stalled()) return 1;
    const std::size_t stall = stall_factor * std::max(made_when_got_on_, stall_floor);
    std::size_t turns = 1;
    // Doubles at 2, 4, 8 stalls and so on: with 5 stalls' worth of nodes made since, the result is
    // 4, if the cap allows.
    for (std::size_t made = 2 * stall; probe_made_since_ > made && turns < most_level_turns;
         made *= 2) {
        turns *= 2;
    }
    return turns;
}

void AdaptiveQueue::probe_got_on() {
    probe_made_since_ = 0;
    made_when_got_on_ = slots_.size();
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
