#include "markingtable.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

namespace {
constexpr std::uint64_t fold_factor = 0xff51afd7ed558ccdull;

std::uint64_t fold(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * fold_factor;
    return (h << 29) | (h >> 35);
}

std::uint64_t word_at(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
}  // namespace

std::uint64_t MarkingTable::hash_words(const Marking& m) {
    // Eight bytes at a time, each folded in by a multiply and a rotation.
    const auto* bytes = reinterpret_cast<const unsigned char*>(m.tokens.data());
    const std::size_t length = m.tokens.size() * sizeof(token_t);
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
    std::size_t i = 0;
    // Long markings in four lanes, folded into one at the end: a single chain waits on each
    // multiply, and markings of thousands of places are hashed at every step.
    if (length >= 64) {
        std::uint64_t lane_1 = h;
        std::uint64_t lane_2 = h ^ 1;
        std::uint64_t lane_3 = h ^ 2;
        std::uint64_t lane_4 = h ^ 3;
        for (; i + 32 <= length; i += 32) {
            lane_1 = fold(lane_1, word_at(bytes + i));
            lane_2 = fold(lane_2, word_at(bytes + i + 8));
            lane_3 = fold(lane_3, word_at(bytes + i + 16));
            lane_4 = fold(lane_4, word_at(bytes + i + 24));
        }
        h = fold(fold(fold(lane_1, lane_2), lane_3), lane_4);
    }
    for (; i + 8 <= length; i += 8) h = fold(h, word_at(bytes + i));
    std::uint64_t tail = 0;
    if (i < length) std::memcpy(&tail, bytes + i, length - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 31);
}

std::uint64_t MarkingTable::place_key(std::size_t place) {
    // splitmix64 of the place number.
    std::uint64_t z = place * 0x9e3779b97f4a7c15ull + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return (z ^ (z >> 31)) | 1;
}

std::uint64_t MarkingTable::key_sum(const Marking& m) const {
    std::uint64_t sum = 0;
    const token_t* const tokens = m.tokens.data();
    // Two loops rather than key_of's test at every marked place, which cost firewall_d1 0.7 %
    // more instructions.
    if (m.tokens.size() <= keys_.size()) {
        const std::uint64_t* const keys = keys_.data();
        m.for_each_nonzero([&](std::size_t place) {
            sum += keys[place] * tokens[place];
            return true;
        });
    } else {
        m.for_each_nonzero([&](std::size_t place) {
            sum += place_key(place) * tokens[place];
            return true;
        });
    }
    return sum;
}

std::size_t MarkingTable::home_of(const Node* node) const {
    if (mask() >> stored_hash_bits_ == 0) return node->marking_hash & mask();
    return hash(node->marking) & mask();
}

void MarkingTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t count = old.empty() ? 1024 : 2 * old.size();
    // Asked for before the slots are first written, which is when the pages are made.
    slots_.reserve(count);
    advise_huge_pages(count);
    slots_.assign(count, Slot{0});
    for (const Slot slot : old) {
        if (slot == 0) continue;
        std::size_t i = home_of(slot);
        while (slots_[i] != 0) i = (i + 1) & mask();
        slots_[i] = slot;
    }
}

// Finds read one slot at random in tables of hundreds of megabytes, where nearly every find
// also missed the address translation of its page; in pages of 2 MB the translations fit
// (mcc-Referendum-PT-0015: 0.97 of the time). The advice covers the whole 2 MB pages
// inside the slots, and is only advice: the kernel may not follow it.
void MarkingTable::advise_huge_pages(std::size_t count) {
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const auto first = reinterpret_cast<std::uintptr_t>(slots_.data());
    const std::uintptr_t last = first + count * sizeof(Slot);
    const std::uintptr_t from = (first + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = last & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void MarkingTable::insert(Node* node) {
    add(node, nullptr);
}

void MarkingTable::insert(Node* node, std::uint64_t sum) {
    add(node, &sum);
}

void MarkingTable::add(Node* node, const std::uint64_t* sum) {
    const auto address = reinterpret_cast<Slot>(node);
    if ((address & ~address_bits) != 0) {
        throw std::runtime_error("tree node outside the 48-bit address space");
    }
    if (++inserted_ + sampled_markings > next_choice_) sample(node->marking);
    // At most seven tenths full, so that probe runs stay short.
    if (10 * (size_ + 1) > 7 * slots_.size()) grow();
    if (by_sum_) add_keys(node->marking.tokens.size());
    // The sample may have just changed how the table hashes.
    place(node, by_sum_ && sum != nullptr ? finish(*sum) : hash(node->marking));
    ++size_;
}

void MarkingTable::place(Node* node, std::uint64_t h) {
    // Only the bits that this table reads, so that a table built to read fewer than a node
    // keeps (as in the tests) finds wrong homes if it ever reads them past their width. The
    // second mask changes nothing but shows the compiler that the value fits the field.
    const std::uint32_t read_bits = static_cast<std::uint32_t>(h) & ((1u << stored_hash_bits_) - 1);
    node->marking_hash = read_bits & ((1u << Node::marking_hash_bits) - 1);
    std::size_t i = h & mask();
    while (slots_[i] != 0) i = (i + 1) & mask();
    slots_[i] = reinterpret_cast<Slot>(node) | (tag_of(h) << tag_shift);
}

void MarkingTable::sample(const Marking& m) {
    if (m.tokens.size() >= summed_from) {
        sampled_places_ += m.tokens.size();
        m.for_each_nonzero([&](std::size_t) {
            ++sampled_marked_;
            return true;
        });
    }
    if (inserted_ != next_choice_) return;
    // Short markings add no places, which leaves the sample empty.
    const bool by_sum = sampled_places_ != 0 && 8 * sampled_marked_ <= sampled_places_;
    next_choice_ *= 2;
    sampled_places_ = 0;
    sampled_marked_ = 0;
    if (by_sum == by_sum_) return;
    // What may fail to allocate comes first, so that a failure leaves the table as it was.
    if (by_sum) add_keys(m.tokens.size());
    std::vector<Slot> old(slots_.size(), Slot{0});
    old.swap(slots_);
    by_sum_ = by_sum;
    for (const Slot slot : old) {
        if (slot != 0) place(node_of(slot));
    }
}

void MarkingTable::add_keys(std::size_t places) {
    while (keys_.size() < places) keys_.push_back(place_key(keys_.size()));
}

void MarkingTable::erase(const Node* node) {
    if (slots_.empty()) return;
    // A node that is not in the table is not found from any slot, whatever its marking_hash.
    std::size_t i = home_of(node);
    while (node_of(slots_[i]) != node) {
        if (slots_[i] == 0) return;
        i = (i + 1) & mask();
    }
    // Moves back every later entry of the run that would no longer be reached past the gap.
    for (std::size_t j = (i + 1) & mask(); slots_[j] != 0; j = (j + 1) & mask()) {
        const std::size_t home = home_of(slots_[j]);
        const bool reachable_past_gap = ((j - home) & mask()) < ((j - i) & mask());
        if (reachable_past_gap) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = 0;
    --size_;
}

// Inlined into both finds: a call of its own cost the many finds of small nets more than
// the probe itself.
inline const Node* MarkingTable::find_hashed(const Marking& m, std::uint64_t h) const {
    const Slot tag = tag_of(h);
    for (std::size_t i = h & mask(); slots_[i] != 0; i = (i + 1) & mask()) {
        const Slot slot = slots_[i];
        if ((slot >> tag_shift) == tag && node_of(slot)->marking == m) return node_of(slot);
    }
    return nullptr;
}

const Node* MarkingTable::find(const Marking& m) const {
    return size_ == 0 ? nullptr : find_hashed(m, hash(m));
}

const Node* MarkingTable::find_by_hash(const Marking& m, std::uint64_t hash) const {
    return size_ == 0 ? nullptr : find_hashed(m, hash);
}

const Node* MarkingTable::find(const Marking& m, std::uint64_t sum) const {
    return size_ == 0 ? nullptr : find_hashed(m, finish(sum));
}

void MarkingTable::clear() {
    keys_.clear();
    by_sum_ = false;
    inserted_ = 0;
    next_choice_ = sampled_markings;
    sampled_places_ = 0;
    sampled_marked_ = 0;
    // The slots go back too: a table of millions of nodes is hundreds of megabytes.
    std::vector<Slot>().swap(slots_);
    size_ = 0;
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
