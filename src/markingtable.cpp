#include "markingtable.h"

#include <cstring>
#include <utility>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

std::uint64_t MarkingTable::hash(const Marking& m) {
    // Eight bytes at a time, each folded in by a multiply and a rotation.
    const auto* bytes = reinterpret_cast<const unsigned char*>(m.tokens.data());
    const std::size_t length = m.tokens.size() * sizeof(token_t);
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h = (h << 29) | (h >> 35);
    }
    std::uint64_t tail = 0;
    if (i < length) std::memcpy(&tail, bytes + i, length - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 31);
}

void MarkingTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
    for (const Slot& slot : old) {
        if (slot.node == nullptr) continue;
        std::size_t i = slot.hash & mask();
        while (slots_[i].node != nullptr) i = (i + 1) & mask();
        slots_[i] = slot;
    }
}

void MarkingTable::insert(const Node* node) {
    // At most seven tenths full, so that probe runs stay short.
    if (10 * (size_ + 1) > 7 * slots_.size()) grow();
    const std::uint64_t h = hash(node->marking);
    std::size_t i = h & mask();
    while (slots_[i].node != nullptr) i = (i + 1) & mask();
    slots_[i] = {node, h};
    ++size_;
}

void MarkingTable::erase(const Node* node) {
    if (slots_.empty()) return;
    std::size_t i = hash(node->marking) & mask();
    while (slots_[i].node != node) {
        if (slots_[i].node == nullptr) return;
        i = (i + 1) & mask();
    }
    // Moves back every later entry of the run that would no longer be reached past the gap.
    for (std::size_t j = (i + 1) & mask(); slots_[j].node != nullptr; j = (j + 1) & mask()) {
        const std::size_t home = slots_[j].hash & mask();
        const bool reachable_past_gap = ((j - home) & mask()) < ((j - i) & mask());
        if (reachable_past_gap) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = Slot{};
    --size_;
}

const Node* MarkingTable::find(const Marking& m) const {
    if (size_ == 0) return nullptr;
    const std::uint64_t h = hash(m);
    for (std::size_t i = h & mask(); slots_[i].node != nullptr; i = (i + 1) & mask()) {
        if (slots_[i].hash == h && slots_[i].node->marking == m) return slots_[i].node;
    }
    return nullptr;
}

void MarkingTable::clear() {
    slots_.clear();
    size_ = 0;
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
