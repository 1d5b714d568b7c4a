#include "supportlists.h"

#include <algorithm>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

void SupportLists::start(std::size_t places) {
    clear();
    kept_ = true;
    lists_.resize(places);
}

void SupportLists::add(Node* node) {
    if (!kept_) return;
    marked_.clear();
    std::uint64_t mask = 0;
    node->marking.for_each_nonzero([&](std::size_t place) {
        marked_.push_back(static_cast<std::uint32_t>(place));
        mask |= place_bit(place);
        return true;
    });
    insert_active(node);
    for (const std::uint32_t place : marked_) {
        List& list = lists_[place];
        if (list.saturated) continue;
        list.entries.push_back({mask, node});
        ++list.live;
        ++entries_;
        ++live_entries_;
        if (list.live >= saturated_from) saturate(list);
    }
    // The first markings of a run say little of the later ones: some slack before giving up.
    if (live_entries_ * sparse_share > (active_count_ + 64) * lists_.size()) stop_keeping();
}

void SupportLists::remove(const Node* node) {
    if (!kept_) return;
    erase_active(node);
    node->marking.for_each_nonzero([&](std::size_t place) {
        List& list = lists_[place];
        if (list.saturated) return true;
        --list.live;
        --live_entries_;
        // Twice the live entries, and some, before a pass: each stale entry is read by a
        // constant number of passes.
        if (list.entries.size() > 2 * list.live + 32) purge(list);
        return true;
    });
}

void SupportLists::purge(List& list) {
    const std::size_t before = list.entries.size();
    list.entries.erase(std::remove_if(list.entries.begin(), list.entries.end(),
                                      [&](const Entry& entry) { return !is_active(entry.node); }),
                       list.entries.end());
    entries_ -= before - list.entries.size();
}

void SupportLists::saturate(List& list) {
    entries_ -= list.entries.size();
    live_entries_ -= list.live;
    list.entries = std::vector<Entry>();
    list.live = 0;
    list.saturated = true;
}

SupportLists::Answer SupportLists::covering(const Marking& m) const {
    if (!kept_ || m.tokens.size() != lists_.size()) return {false, nullptr};
    marked_.clear();
    std::uint64_t query = 0;
    const List* shortest = nullptr;
    m.for_each_nonzero([&](std::size_t place) {
        marked_.push_back(static_cast<std::uint32_t>(place));
        query |= place_bit(place);
        const List& list = lists_[place];
        if (!list.saturated &&
            (shortest == nullptr || list.entries.size() < shortest->entries.size())) {
            shortest = &list;
        }
        return true;
    });
    // Every active marking covers the empty one; the trie finds one at once. Where every
    // place is saturated, it searches too.
    if (shortest == nullptr || shortest->entries.size() > longest_scan) return {false, nullptr};
    for (const Entry& entry : shortest->entries) {
        if ((query & ~entry.mask) != 0) continue;
        const Node* candidate = entry.node;
        if (!is_active(candidate)) continue;
        const token_t* const tokens = candidate->marking.tokens.data();
        const bool covers = std::all_of(marked_.begin(), marked_.end(), [&](std::uint32_t place) {
            return tokens[place] >= m.tokens[place];
        });
        if (covers) return {true, candidate};
    }
    return {true, nullptr};
}

void SupportLists::clear() {
    lists_.clear();
    lists_.shrink_to_fit();
    active_.clear();
    active_.shrink_to_fit();
    active_count_ = 0;
    kept_ = false;
    gave_up_ = false;
    entries_ = 0;
    live_entries_ = 0;
}

void SupportLists::stop_keeping() {
    clear();
    gave_up_ = true;
}

std::size_t SupportLists::home_of(const Node* node) const {
    // Nodes are aligned: the low bits of an address say nothing.
    const auto address = reinterpret_cast<std::uintptr_t>(node) >> 4;
    return static_cast<std::size_t>((address * 0x9e3779b97f4a7c15ull) >> 20) & (active_.size() - 1);
}

bool SupportLists::is_active(const Node* node) const {
    if (active_.empty()) return false;
    for (std::size_t i = home_of(node); active_[i] != nullptr; i = (i + 1) & (active_.size() - 1)) {
        if (active_[i] == node) return true;
    }
    return false;
}

void SupportLists::insert_active(const Node* node) {
    // At most half full, so that the probes of a failing lookup stay short.
    if (2 * (active_count_ + 1) > active_.size()) grow_active();
    std::size_t i = home_of(node);
    while (active_[i] != nullptr) i = (i + 1) & (active_.size() - 1);
    active_[i] = node;
    ++active_count_;
}

void SupportLists::erase_active(const Node* node) {
    const std::size_t mask = active_.size() - 1;
    std::size_t i = home_of(node);
    while (active_[i] != node) {
        if (active_[i] == nullptr) return;
        i = (i + 1) & mask;
    }
    // Moves back every later node of the run that would no longer be reached past the gap.
    for (std::size_t j = (i + 1) & mask; active_[j] != nullptr; j = (j + 1) & mask) {
        const std::size_t home = home_of(active_[j]);
        if (((j - home) & mask) < ((j - i) & mask)) continue;
        active_[i] = active_[j];
        i = j;
    }
    active_[i] = nullptr;
    --active_count_;
}

void SupportLists::grow_active() {
    std::vector<const Node*> old(active_.empty() ? 1024 : 2 * active_.size(), nullptr);
    old.swap(active_);
    for (const Node* node : old) {
        if (node == nullptr) continue;
        std::size_t i = home_of(node);
        while (active_[i] != nullptr) i = (i + 1) & (active_.size() - 1);
        active_[i] = node;
    }
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
