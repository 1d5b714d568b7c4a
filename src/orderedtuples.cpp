#include "orderedtuples.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

using OTNode = OrderedTuples::OrderedTuplesNode;

namespace {
// The order of the levels: place i at level i, or the places that the index was given. The
// walks are compiled for each, so that place order costs nothing for the other's existence.
struct PlaceOrder {};
struct GivenOrder {
    const std::uint32_t* place;
};

std::size_t place_at(std::size_t level, PlaceOrder) {
    return level;
}
std::size_t place_at(std::size_t level, GivenOrder order) {
    return order.place[level];
}
std::size_t place_at(std::size_t level, const std::uint32_t* order) {
    return order == nullptr ? level : order[level];
}
// The level of place p of a marking of `length` places: a given order holds the level of each
// place after the place of each level.
std::size_t level_of(std::size_t p, std::size_t, PlaceOrder) {
    return p;
}
std::size_t level_of(std::size_t p, std::size_t length, GivenOrder order) {
    return order.place[length + p];
}
template <typename Order>
token_t token_at(const Marking& m, std::size_t level, Order order) {
    return m.tokens[place_at(level, order)];
}
const std::uint32_t* places_of(PlaceOrder) {
    return nullptr;
}
const std::uint32_t* places_of(GivenOrder order) {
    return order.place;
}

// Calls walk with the order of the levels that `order` names.
template <typename Walk>
auto in_order(const std::uint32_t* order, Walk walk) {
    return order == nullptr ? walk(PlaceOrder{}) : walk(GivenOrder{order});
}

// Without the marking's masks every mask is widened to "any place".
OrderedTuples::RestMasks all_places() {
    OrderedTuples::RestMasks masks;
    for (auto& mask : masks.at_least) mask = ~std::uint64_t{0};
    return masks;
}
}  // namespace

#ifdef TARNFOLD_SLOTS_BYPASSED
#include <sanitizer/asan_interface.h>
#endif

static_assert(std::is_standard_layout<OTNode>::value, "the compact size needs offsetof");

namespace {
// The jumps of a new full inner trie node in a slot with room for them.
void clear_jumps(OTNode& node) {
    node.jump = nullptr;
    node.jump_source = nullptr;
    node.jump_levels = 0;
}
}  // namespace

OTNode* OrderedTuples::TrieNodePool::create(token_t value, OrderedTuplesNode* parent,
                                            bool compact) {
    return make(value, parent, compact, compact ? bare_leaves_ : bare_inner_nodes_);
}

OTNode* OrderedTuples::TrieNodePool::make(token_t value, OrderedTuplesNode* parent, bool compact,
                                          bool bare) {
#ifdef TARNFOLD_SLOTS_BYPASSED
    // A whole trie node each, with the part that a smaller one lacks made unreadable.
    void* room = nullptr;
    if (spare_.rooms.empty()) {
        room = ::operator new(sizeof(OTNode));
    } else {
        room = spare_.rooms.back();
        spare_.rooms.pop_back();
    }
    auto* node = new (room) OrderedTuplesNode(value, parent, compact, bare);
    if (!compact) ++inner_one_by_one_;
    if (!compact && !bare && jump_room_) clear_jumps(*node);
    const std::size_t kept = slot_bytes(*node);
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(node) + kept, sizeof(OTNode) - kept);
    return node;
#else
    // The constructor of a smaller trie node leaves alone the bytes that its slot lacks.
    if (!compact) {
        if (bare) return new (bare_inner_.take()) OrderedTuplesNode(value, parent, false, true);
        if (!jump_room_) return new (full_.take()) OrderedTuplesNode(value, parent);
        auto* node = new (jumping_.take()) OrderedTuplesNode(value, parent);
        clear_jumps(*node);
        return node;
    }
    if (bare) return new (bare_.take()) OrderedTuplesNode(value, parent, true, true);
    return new (compact_.take()) OrderedTuplesNode(value, parent, true);
#endif
}

OTNode* OrderedTuples::TrieNodePool::copy_of(const OrderedTuplesNode& from,
                                             OrderedTuplesNode* parent) {
    OTNode* copy = make(from.value, parent, false, from.bare);
    copy->run = from.run;
    copy->active_below = from.active_below;
    std::copy(std::begin(from.run_values), std::end(from.run_values), copy->run_values);
    copy->min_rest = from.min_rest;
    copy->max_rest = from.max_rest;
    copy->any_masks = from.any_masks;
    copy->min_child = from.min_child;
    copy->max_child = from.max_child;
    if (!from.bare) copy->all_masks = from.all_masks;
    return copy;
}

void OrderedTuples::TrieNodePool::reserve_inner_like(const TrieNodePool& other) {
#ifdef TARNFOLD_SLOTS_BYPASSED
    spare_.rooms.reserve(spare_.rooms.size() + other.inner_live());
    for (std::size_t i = 0; i < other.inner_live(); ++i) {
        spare_.rooms.push_back(::operator new(sizeof(OTNode)));
    }
#else
    full_.reserve(other.full_.live());
    jumping_.reserve(other.jumping_.live());
    bare_inner_.reserve(other.bare_inner_.live());
#endif
}

OrderedTuples::TrieNodePool::SpareRoom::~SpareRoom() {
    for (void* room : rooms) ::operator delete(room);
}

void OrderedTuples::TrieNodePool::swap_inner_nodes(TrieNodePool& other) noexcept {
    full_.swap(other.full_);
    jumping_.swap(other.jumping_);
    bare_inner_.swap(other.bare_inner_);
    std::swap(inner_one_by_one_, other.inner_one_by_one_);
}

std::size_t OrderedTuples::TrieNodePool::slot_bytes(const OrderedTuplesNode& node) const {
    if (node.bare) return node.compact ? bare_bytes : bare_inner_bytes;
    if (node.compact) return compact_bytes;
    return jump_room_ ? sizeof(OrderedTuplesNode) : unjumped_bytes;
}

void OrderedTuples::TrieNodePool::destroy(OrderedTuplesNode* node) noexcept {
    if (!node->compact && !node->bare && jump_room_) node->forget_jumps();
#ifdef TARNFOLD_SLOTS_BYPASSED
    const std::size_t kept = slot_bytes(*node);
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<char*>(node) + kept, sizeof(OTNode) - kept);
    if (!node->compact) --inner_one_by_one_;
    node->~OrderedTuplesNode();
    ::operator delete(node);
#else
    const bool compact = node->compact;
    const bool bare = node->bare;
    node->~OrderedTuplesNode();
    if (bare && !compact) {
        bare_inner_.give_back(node);
    } else if (bare) {
        bare_.give_back(node);
    } else if (compact) {
        compact_.give_back(node);
    } else if (jump_room_) {
        jumping_.give_back(node);
    } else {
        full_.give_back(node);
    }
#endif
}

void OrderedTuples::TrieNodePool::clear() noexcept {
    full_.clear();
    jumping_.clear();
    compact_.clear();
    bare_.clear();
    bare_inner_.clear();
}

OrderedTuples::EntryList& OrderedTuples::EntryList::operator=(EntryList&& other) noexcept {
    if (this != &other) {
        clear();
        first_ = other.first_;
        other.first_ = nullptr;
    }
    return *this;
}

std::size_t OrderedTuples::EntryList::size() const {
    if (spilled()) return spill().size;
    return first_ == nullptr ? 0 : 1;
}

Node* const* OrderedTuples::EntryList::begin() const {
    return spilled() ? spill().entries() : &first_;
}

namespace {
// The room of a spill of `capacity` entries, its header counted as one.
constexpr std::size_t spill_bytes(std::size_t capacity) {
    return (capacity + 1) * sizeof(Node*);
}
#if !defined(TARNFOLD_SLOTS_BYPASSED)
// Spills of capacity 2, 4 and 8, up to EntryList::Room::most_pooled; larger ones come from the
// general allocator.
SlotPool<spill_bytes(2), alignof(Node*)> two_entries;
SlotPool<spill_bytes(4), alignof(Node*)> four_entries;
SlotPool<spill_bytes(8), alignof(Node*)> eight_entries;
// Larger spills, which the pools do not count.
std::size_t unpooled_spills = 0;
#endif
}  // namespace

OrderedTuples::EntryList::Spill* OrderedTuples::EntryList::Room::take(std::size_t capacity) {
    void* room = nullptr;
#if !defined(TARNFOLD_SLOTS_BYPASSED)
    static_assert(most_pooled == 8, "a pool for each size");
    if (capacity == 2) {
        room = two_entries.take();
    } else if (capacity == 4) {
        room = four_entries.take();
    } else if (capacity == most_pooled) {
        room = eight_entries.take();
    } else {
        room = ::operator new(spill_bytes(capacity));
        ++unpooled_spills;
    }
#else
    room = ::operator new(spill_bytes(capacity));
#endif
    return new (room) Spill{0, static_cast<std::uint32_t>(capacity)};
}

void OrderedTuples::EntryList::Room::give_back(Spill* all) noexcept {
    const std::size_t capacity = all->capacity;
#if !defined(TARNFOLD_SLOTS_BYPASSED)
    if (capacity == 2) return two_entries.give_back_and_trim(all);
    if (capacity == 4) return four_entries.give_back_and_trim(all);
    if (capacity == most_pooled) return eight_entries.give_back_and_trim(all);
    --unpooled_spills;
#endif
    ::operator delete(all, spill_bytes(capacity));
}

bool OrderedTuples::EntryList::none_spilled() {
#if !defined(TARNFOLD_SLOTS_BYPASSED)
    return two_entries.live() == 0 && four_entries.live() == 0 && eight_entries.live() == 0 &&
           unpooled_spills == 0;
#else
    return false;
#endif
}

OrderedTuples::EntryList::Spill* OrderedTuples::EntryList::make_spill(Node* first, Node* second) {
    Spill* all = Room::take(2);
    all->entries()[0] = first;
    all->entries()[1] = second;
    all->size = 2;
    return all;
}

OrderedTuples::EntryList::Spill* OrderedTuples::EntryList::with_room(Spill* all) {
    if (all->size < all->capacity) return all;
    // Taken before the old one goes, so that a failed allocation leaves the list as it was.
    Spill* larger = Room::take(2 * std::size_t{all->capacity});
    std::copy(all->entries(), all->entries() + all->size, larger->entries());
    larger->size = all->size;
    Room::give_back(all);
    return larger;
}

void OrderedTuples::EntryList::push_back(Node* node) {
    if (first_ == nullptr) {
        first_ = node;
    } else if (!spilled()) {
        set_spill(make_spill(first_, node));
    } else {
        Spill* all = with_room(&spill());
        all->entries()[all->size++] = node;
        set_spill(all);
    }
}

void OrderedTuples::EntryList::insert(std::size_t at, Node* node) {
    if (at == size()) {
        push_back(node);
        return;
    }
    if (!spilled()) {
        set_spill(make_spill(node, first_));
        return;
    }
    Spill* all = with_room(&spill());
    Node** const entries = all->entries();
    std::copy_backward(entries + at, entries + all->size, entries + all->size + 1);
    entries[at] = node;
    ++all->size;
    set_spill(all);
}

void OrderedTuples::EntryList::erase_last(const Node* node) {
    if (!spilled()) {
        if (first_ == node) first_ = nullptr;
        return;
    }
    Spill& all = spill();
    Node** const begin = all.entries();
    Node** const end = begin + all.size;
    const auto found =
        std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(begin), node);
    if (found.base() != begin) {
        std::copy(found.base(), end, found.base() - 1);
        --all.size;
    }
    collapse();
}

void OrderedTuples::EntryList::collapse() noexcept {
    Spill& all = spill();
    if (all.size > 1) return;
    Node* only = all.size == 0 ? nullptr : all.entries()[0];
    drop(all);
    first_ = only;
}

void OrderedTuples::EntryList::clear() noexcept {
    if (spilled()) drop(spill());
    first_ = nullptr;
}

OTNode::OrderedTuplesNode(token_t value_in, OrderedTuplesNode* parent_in, bool compact_in,
                          bool bare_in)
    : value(value_in),
      compact(compact_in),
      bare(bare_in),
      next_smaller(nullptr),
      next_larger(nullptr),
      parent(parent_in),
      min_rest(std::numeric_limits<token_sum_t>::max()),
      max_rest(std::numeric_limits<token_sum_t>::min()) {
    if (compact) {
        new (&nodes) EntryList();
    } else {
        std::fill(std::begin(run_values), std::end(run_values), token_t{0});
    }
    any_masks.at_least[0] = 0;
    if (!compact) {
        min_child = nullptr;
        max_child = nullptr;
    }
    if (bare) {
        if (!compact) all_marked() = all_places().at_least[0];
        return;
    }
    any_masks = RestMasks{};
    if (!compact) all_masks = all_places();
}

namespace {
// The sum and masks over the levels from `from` on, taken as those of all places less those
// of the levels before `from`: the pass over all places reads them in place order, which the
// compiler turns into wide compares, where a pass over the levels reads them one by one in the
// order of the levels.
template <typename Order>
OrderedTuples::Suffix suffix_from(const Marking& m, std::size_t from, Order order) {
    constexpr std::size_t mask_count = OrderedTuples::mask_count;
    const auto& mask_thresholds = OrderedTuples::mask_thresholds;
    // For each threshold and bit, how many of the places folded onto that bit hold it. Whole
    // blocks of 64 places add into byte counters, a loop of fixed length over bytes that the
    // compiler runs on vectors; they are carried into the wide counters before they can wrap.
    std::uint32_t holding[mask_count][64] = {};
    std::uint8_t block_holding[mask_count][64] = {};
    // The sum likewise, in lanes that hold 255 blocks of the largest count.
    using LaneSum = std::conditional_t<sizeof(token_t) == 1, std::int16_t, token_sum_t>;
    LaneSum block_sum[64] = {};
    const token_t* tokens = m.tokens.data();
    const std::size_t n = m.tokens.size();
    const std::size_t whole_blocks = n / 64;
    OrderedTuples::Suffix rest;
    const auto carry = [&]() {
        for (std::size_t k = 0; k < mask_count; ++k) {
            for (std::size_t i = 0; i < 64; ++i) {
                holding[k][i] += block_holding[k][i];
                block_holding[k][i] = 0;
            }
        }
        for (std::size_t i = 0; i < 64; ++i) {
            rest.sum += block_sum[i];
            block_sum[i] = 0;
        }
    };
    for (std::size_t block = 0; block < whole_blocks; ++block) {
        const token_t* first = tokens + 64 * block;
        for (std::size_t k = 0; k < mask_count; ++k) {
            for (std::size_t i = 0; i < 64; ++i) {
                block_holding[k][i] = static_cast<std::uint8_t>(block_holding[k][i] +
                                                                (first[i] >= mask_thresholds[k]));
            }
        }
        for (std::size_t i = 0; i < 64; ++i) {
            block_sum[i] = static_cast<LaneSum>(block_sum[i] + first[i]);
        }
        if (block % 255 == 254) carry();
    }
    carry();
    for (std::size_t p = 64 * whole_blocks; p < n; ++p) {
        for (std::size_t k = 0; k < mask_count; ++k) {
            holding[k][p % 64] += tokens[p] >= mask_thresholds[k] ? 1 : 0;
        }
        rest.sum += tokens[p];
    }
    for (std::size_t l = 0; l < from; ++l) {
        const std::size_t p = place_at(l, order);
        rest.sum -= tokens[p];
        for (std::size_t k = 0; k < mask_count; ++k) {
            if (tokens[p] >= mask_thresholds[k]) --holding[k][p % 64];
        }
    }
    for (std::size_t k = 0; k < mask_count; ++k) {
        for (std::size_t b = 0; b < 64; ++b) {
            if (holding[k][b] != 0) rest.masks.at_least[k] |= std::uint64_t{1} << b;
        }
    }
    return rest;
}

void add_place(OrderedTuples::Suffix& rest, std::size_t p, token_t v) {
    const std::uint64_t bit = std::uint64_t{1} << (p % 64);
    rest.sum += v;
    for (std::size_t k = 0; k < OrderedTuples::mask_count; ++k) {
        if (v >= OrderedTuples::mask_thresholds[k]) rest.masks.at_least[k] |= bit;
    }
}

// Markings of this many places and more are looked at for being sparse.
constexpr std::size_t sparse_from = 256;
// At most this many places holding tokens, and at most one in eight, make a marking sparse.
constexpr std::size_t most_sparse_places = 256;

// Sorts the marked levels that marked_levels noted, deepest first. They come in place order,
// and in place order and the order of the varying places first the levels rise with the
// places: reversed, they are in order or nearly so, and an insertion sort does little more
// than one pass. Where it moves many, the levels are in a scrambled order and std::sort
// takes over.
void sort_deepest_first(std::uint32_t* levels, std::size_t count) {
    std::reverse(levels, levels + count);
    std::size_t moves_left = 4 * count;
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t level = levels[i];
        std::size_t j = i;
        for (; j > 0 && levels[j - 1] < level && moves_left != 0; --j, --moves_left) {
            levels[j] = levels[j - 1];
        }
        levels[j] = level;
        if (moves_left == 0) {
            std::sort(levels, levels + count, std::greater<>());
            return;
        }
    }
}

// Notes the levels of the places of m that hold tokens in `levels` and returns how many there
// are, or returns SIZE_MAX as soon as they are too many for a sparse marking.
template <typename Order>
std::size_t marked_levels(const Marking& m, Order order, std::uint32_t* levels) {
    const std::size_t n = m.tokens.size();
    const std::size_t most = std::min(most_sparse_places, n / 8);
    std::size_t count = 0;
    const bool sparse = m.for_each_nonzero([&](std::size_t place) {
        if (count == most) return false;
        levels[count++] = static_cast<std::uint32_t>(level_of(place, n, order));
        return true;
    });
    return sparse ? count : SIZE_MAX;
}

// The entries of a sparse marking from its marked levels alone: between two of them, every
// entry is the same.
template <typename Order>
void fill_sparse(const Marking& m, OrderedTuples::SuffixMasks& out, std::size_t from,
                 std::size_t kept, std::uint32_t* levels, std::size_t count, Order order) {
    sort_deepest_first(levels, count);
    OrderedTuples::Suffix rest;
    // Entries are written from `entry` down to `stop`, both included; one past the end is
    // kept + 1 and the level before `from` is from - 1, hence the shifted bounds.
    std::size_t entry = kept + 1;
    for (std::size_t i = 0; i < count && entry > from; ++i) {
        const std::size_t stop = std::max<std::size_t>(levels[i] + 1, from);
        for (; entry > stop; --entry) out[entry - 1] = rest;
        const std::size_t p = place_at(levels[i], order);
        add_place(rest, p, m.tokens[p]);
    }
    for (; entry > from; --entry) out[entry - 1] = rest;
}

// The entries walked up from the last level, or at once from the levels past `kept` where
// those are most of the marking.
template <typename Order>
void fill_dense(const Marking& m, OrderedTuples::SuffixMasks& out, std::size_t from,
                std::size_t kept, Order order) {
    using Suffix = OrderedTuples::Suffix;
    const std::size_t n = m.tokens.size();
    const bool few_kept = n - kept > 2 * kept + 128;
    const std::size_t walked = few_kept ? kept : n;
    const Suffix first = few_kept ? suffix_from(m, kept, order) : Suffix{};
    if (walked <= kept) out[walked] = first;
    // In locals, one per mask: kept in a struct, the sum and the masks went through the stack
    // at every level, and a read of the whole struct waited on the store of the sum
    // (Function_Pointer3_3 ran 1.4 times slower).
    static_assert(OrderedTuples::mask_count == 3, "a local for each mask");
    std::uint64_t at_least_1 = first.masks.at_least[0];
    std::uint64_t at_least_2 = first.masks.at_least[1];
    std::uint64_t at_least_3 = first.masks.at_least[2];
    token_sum_t sum = first.sum;
    const auto& thresholds = OrderedTuples::mask_thresholds;
    for (std::size_t l = walked; l-- > from;) {
        const std::size_t p = place_at(l, order);
        const std::uint64_t bit = std::uint64_t{1} << (p % 64);
        const token_t v = m.tokens[p];
        sum += v;
        if (v >= thresholds[0]) at_least_1 |= bit;
        if (v >= thresholds[1]) at_least_2 |= bit;
        if (v >= thresholds[2]) at_least_3 |= bit;
        if (l > kept) continue;
        Suffix& entry = out[l];
        entry.masks.at_least[0] = at_least_1;
        entry.masks.at_least[1] = at_least_2;
        entry.masks.at_least[2] = at_least_3;
        entry.sum = sum;
    }
}

template <typename Order>
void fill_suffix_masks(const Marking& m, OrderedTuples::SuffixMasks& out, std::size_t from,
                       std::size_t levels, bool try_sparse, Order order) {
    const std::size_t n = m.tokens.size();
    const std::size_t kept = std::min(levels, n);
    from = std::min(from, kept);
    // Never shrunk: a query after an insertion would otherwise fill the whole length again.
    // Readers look at the entries from `from` to `kept` only.
    if (out.size() < kept + 1) out.resize(kept + 1);
    // Markings of thousands of places mostly hold tokens in a few dozen.
    if (try_sparse && n >= sparse_from) {
        std::uint32_t marked[most_sparse_places];
        const std::size_t count = marked_levels(m, order, marked);
        if (count != SIZE_MAX) {
            fill_sparse(m, out, from, kept, marked, count, order);
            return;
        }
    }
    fill_dense(m, out, from, kept, order);
}
}  // namespace

void OrderedTuples::suffix_masks(const Marking& m, SuffixMasks& out, std::size_t levels,
                                 const std::uint32_t* order, std::size_t from) {
    in_order(order, [&](auto levels_order) {
        fill_suffix_masks(m, out, from, levels, true, levels_order);
    });
}

namespace {
// The suffix masks of a query as the searches read them: entry l is rows[l], or, where the
// masks are kept by stretches, rows[stretch[l]].
struct MaskRows {
    const OrderedTuples::Suffix* rows = nullptr;
    const std::uint8_t* stretch = nullptr;

    const OrderedTuples::Suffix& operator[](std::size_t level) const {
        return rows[stretch == nullptr ? level : stretch[level]];
    }
};

MaskRows rows_of(const OrderedTuples::SuffixMasks& masks) {
    return MaskRows{masks.data(), nullptr};
}

MaskRows query_rows(const OrderedTuples::SuffixMasks& masks,
                    const std::vector<std::uint8_t>& stretch, bool by_stretch) {
    return MaskRows{masks.data(), by_stretch ? stretch.data() : nullptr};
}

// The same two ways as types of their own, for the searches, which read the masks at every
// trie node they visit and so are compiled for each way.
struct RowsByLevel {
    const OrderedTuples::Suffix* rows;
    const OrderedTuples::Suffix& operator[](std::size_t level) const { return rows[level]; }
};
struct RowsByStretch {
    const OrderedTuples::Suffix* rows;
    const std::uint8_t* stretch;
    const OrderedTuples::Suffix& operator[](std::size_t level) const {
        return rows[stretch[level]];
    }
};

// Calls search with the rows of `masks` in the type of their way.
template <typename Search>
auto with_rows(MaskRows masks, Search search) {
    if (masks.stretch != nullptr) return search(RowsByStretch{masks.rows, masks.stretch});
    return search(RowsByLevel{masks.rows});
}

// The masks of a sparse marking by stretches, for every level: stretch k holds the levels
// below which exactly k marked ones lie, the deepest k, and rows[k] their masks.
template <typename Order>
void fill_stretches(const Marking& m, OrderedTuples::SuffixMasks& rows,
                    std::vector<std::uint8_t>& stretch, std::uint32_t* levels, std::size_t count,
                    Order order) {
    sort_deepest_first(levels, count);
    const std::size_t n = m.tokens.size();
    if (rows.size() < count + 1) rows.resize(count + 1);
    stretch.resize(n + 1);
    rows[0] = OrderedTuples::Suffix{};
    std::uint8_t* const first = stretch.data();
    std::size_t end = n + 1;
    for (std::size_t k = 0; k < count; ++k) {
        std::fill(first + levels[k] + 1, first + end, static_cast<std::uint8_t>(k));
        end = levels[k] + 1;
        rows[k + 1] = rows[k];
        const std::size_t p = place_at(levels[k], order);
        add_place(rows[k + 1], p, m.tokens[p]);
    }
    std::fill(first, first + end, static_cast<std::uint8_t>(count));
}

// Stretch numbers take a byte, so that a fill of a stretch's levels is a memset: by eight
// bytes at a time, state_factory_d1 took 1.15 times as long.
constexpr std::size_t most_stretches = UINT8_MAX;

// Fills a query's masks, by stretches where the marking has at most most_stretches marked
// places (true), else by levels up to `levels`.
template <typename Order>
bool fill_query_masks(const Marking& m, OrderedTuples::SuffixMasks& rows,
                      std::vector<std::uint8_t>& stretch, std::size_t levels, bool try_sparse,
                      Order order) {
    if (try_sparse && m.tokens.size() >= sparse_from) {
        std::uint32_t marked[most_sparse_places];
        const std::size_t count = marked_levels(m, order, marked);
        if (count <= most_stretches) {
            fill_stretches(m, rows, stretch, marked, count, order);
            return true;
        }
        // Rarely sparse with more places than stretches: looked at again, filled by levels.
        try_sparse = count != SIZE_MAX;
    }
    fill_suffix_masks(m, rows, 0, levels, try_sparse, order);
    return false;
}
}  // namespace
namespace {
// The mask tests and updates below are spelled out mask by mask: GCC kept loops over the
// three, which cost the searches more than the tests themselves.
static_assert(OrderedTuples::mask_count == 3, "the mask tests name each mask");

// Some marking below a trie node with these "any" masks could cover one with the query's.
bool may_cover(const OrderedTuples::RestMasks& any, const OrderedTuples::RestMasks& query) {
    const std::uint64_t missing = (query.at_least[0] & ~any.at_least[0]) |
                                  (query.at_least[1] & ~any.at_least[1]) |
                                  (query.at_least[2] & ~any.at_least[2]);
    return missing == 0;
}

// Some marking below a trie node with these "all" masks could be covered by one with the
// query's.
bool may_be_covered(const OrderedTuples::RestMasks& all, const OrderedTuples::RestMasks& query) {
    const std::uint64_t excess = (all.at_least[0] & ~query.at_least[0]) |
                                 (all.at_least[1] & ~query.at_least[1]) |
                                 (all.at_least[2] & ~query.at_least[2]);
    return excess == 0;
}

// The same tests on the marked places alone, all that a bare leaf keeps.
bool may_cover_places(const OrderedTuples::RestMasks& any, const OrderedTuples::RestMasks& query) {
    return (query.at_least[0] & ~any.at_least[0]) == 0;
}

bool may_be_covered_places(const OrderedTuples::RestMasks& all,
                           const OrderedTuples::RestMasks& query) {
    return (all.at_least[0] & ~query.at_least[0]) == 0;
}

// The tests of an inner trie node, which keeps the masks of the marked places alone when bare.
// Inlined by hand, as GCC kept them out of the searches' loops, where the calls cost more than
// the tests.
inline __attribute__((always_inline)) bool inner_may_cover(const OTNode& x,
                                                           const OrderedTuples::RestMasks& query) {
    return x.bare ? may_cover_places(x.any_masks, query) : may_cover(x.any_masks, query);
}

inline __attribute__((always_inline)) bool inner_may_be_covered(
    const OTNode& x, const OrderedTuples::RestMasks& query) {
    return x.bare ? (x.all_marked() & ~query.at_least[0]) == 0 : may_be_covered(x.all_masks, query);
}

// The "any" masks of a mixed leaf x, over all of its markings.
void widen_leaf_masks(OTNode& x, const OrderedTuples::RestMasks& rest) {
    x.any_masks.at_least[0] |= rest.at_least[0];
    if (x.bare) return;
    x.any_masks.at_least[1] |= rest.at_least[1];
    x.any_masks.at_least[2] |= rest.at_least[2];
}

// A leaf of one marking keeps its "any" masks alone.
void add_to_masks(OTNode& x, const OrderedTuples::RestMasks& rest) {
    if (x.compact) {
        if (x.bare) {
            x.any_masks.at_least[0] = rest.at_least[0];
        } else {
            x.any_masks = rest;
        }
        return;
    }
    if (x.bare) {
        x.any_masks.at_least[0] |= rest.at_least[0];
        x.all_marked() &= rest.at_least[0];
        return;
    }
    x.any_masks.at_least[0] |= rest.at_least[0];
    x.any_masks.at_least[1] |= rest.at_least[1];
    x.any_masks.at_least[2] |= rest.at_least[2];
    x.all_masks.at_least[0] &= rest.at_least[0];
    x.all_masks.at_least[1] &= rest.at_least[1];
    x.all_masks.at_least[2] &= rest.at_least[2];
}

// Sets both masks of the inner trie node x to those of one marking, as far as x keeps them.
void copy_masks(OTNode& x, const OrderedTuples::RestMasks& masks) {
    if (x.bare) {
        x.any_masks.at_least[0] = masks.at_least[0];
        x.all_marked() = masks.at_least[0];
    } else {
        x.any_masks = masks;
        x.all_masks = masks;
    }
}

// x and `from` may differ in bareness: a full trie node takes a bare one's masks of the
// marked places, and for the other thresholds masks that rule nothing out.
void copy_masks(OTNode& x, const OTNode& from) {
    if (x.bare) {
        x.any_masks.at_least[0] = from.any_masks.at_least[0];
        x.all_marked() = from.all_marked();
    } else if (from.bare) {
        x.any_masks = OrderedTuples::RestMasks{
            {from.any_masks.at_least[0], ~std::uint64_t{0}, ~std::uint64_t{0}}};
        x.all_masks = OrderedTuples::RestMasks{{from.all_marked(), 0, 0}};
    } else {
        x.any_masks = from.any_masks;
        x.all_masks = from.all_masks;
    }
}

// The sum of the query's entries after `level`, which the searches compare with the bounds
// of the trie nodes: the suffix masks carry it, so that neither a run nor a climb back up
// adds or subtracts the query's values level by level.
template <typename Rows>
token_sum_t sum_after(Rows masks, unsigned long level) {
    return masks[level + 1].sum;
}

// The run of x, a trie node at `level`, covers m's values there; or, for run_covered_by, m's
// values cover it. Past the kept values the run is zeros, which cover m exactly where m's
// entries there add up to 0, as the query's suffix sums tell at once.
template <typename Rows, typename Order>
bool run_covers(const OTNode& x, const Marking& m, unsigned long level, Rows masks, Order order) {
    for (std::size_t i = 0; i < x.run; ++i) {
        if (i == OTNode::longest_run) {
            return sum_after(masks, level + i) == sum_after(masks, level + x.run);
        }
        if (x.run_values[i] < token_at(m, level + 1 + i, order)) return false;
    }
    return true;
}
template <typename Order>
bool run_covered_by(const OTNode& x, const Marking& m, unsigned long level, Order order) {
    for (std::size_t i = 0; i < x.run && i < OTNode::longest_run; ++i) {
        if (x.run_values[i] > token_at(m, level + 1 + i, order)) return false;
    }
    return true;
}
}  // namespace

namespace {
// How many markings a leaf with tails takes: `entries` at `from_level` and below, one above.
struct Buckets {
    std::size_t entries = 1;
    std::size_t from_level = 0;

    std::size_t at(unsigned long level) const { return level >= from_level ? entries : 1; }
};

// Inserts into the trie whose root is `root`; see insert_below for the masks.
unsigned long insert_at_root(OTNode& root, Node* node, OrderedTuples::TrieNodePool& pool,
                             MaskRows rows, OrderedTuples::SuffixMasks* masks,
                             OrderedTuples::SuffixMasks* tail_masks, const std::uint32_t* order,
                             std::size_t mask_levels, Buckets buckets, std::size_t* chains_skipped);
}  // namespace

unsigned long OTNode::insert(Node* node, TrieNodePool& pool, SuffixMasks* masks,
                             SuffixMasks* tail_masks, const std::uint32_t* order,
                             std::size_t mask_levels, std::size_t bucket_entries) {
    return insert_at_root(*this, node, pool, MaskRows{}, masks, tail_masks, order, mask_levels,
                          Buckets{bucket_entries}, nullptr);
}

// The searches below walk the levels in a loop rather than by recursion, so that a net with
// very many places cannot exhaust the call stack. `list_parent` is the trie node whose children
// form the list being walked at `level`.

namespace {
// The first level from `from` on where a and b differ, or their length where they do not.
std::size_t parting_level(const Marking& a, const Marking& b, std::size_t from, PlaceOrder) {
    const std::size_t n = a.tokens.size();
    const auto* x = reinterpret_cast<const unsigned char*>(a.tokens.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.tokens.data());
    // Eight bytes at a time: the lowest differing byte of a word names the place.
    std::size_t byte = from * sizeof(token_t);
    const std::size_t bytes = n * sizeof(token_t);
    for (; byte + 8 <= bytes; byte += 8) {
        std::uint64_t u;
        std::uint64_t v;
        std::memcpy(&u, x + byte, sizeof u);
        std::memcpy(&v, y + byte, sizeof v);
        if (u != v) {
            static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest byte comes first");
            return (byte + static_cast<std::size_t>(__builtin_ctzll(u ^ v)) / 8) / sizeof(token_t);
        }
    }
    for (; byte < bytes; ++byte) {
        if (x[byte] != y[byte]) return byte / sizeof(token_t);
    }
    return n;
}
std::size_t parting_level(const Marking& a, const Marking& b, std::size_t from, GivenOrder order) {
    const std::size_t n = a.tokens.size();
    std::size_t l = from;
    while (l < n && token_at(a, l, order) == token_at(b, l, order)) ++l;
    return l;
}

// Where m goes among the entries of the leaf x at `level`, in the order of the trie: after
// the last entry whose marking is at most m's, and whether that one equals m.
struct EntryPlace {
    std::size_t at;
    bool equal;
};
template <typename Order>
EntryPlace entry_place(const OTNode& x, const Marking& m, unsigned long level, Order order) {
    std::size_t at = x.nodes.size();
    for (; at > 0; --at) {
        const Marking& other = x.nodes[at - 1]->marking;
        const std::size_t l = parting_level(m, other, level + 1, order);
        if (l == m.tokens.size()) return EntryPlace{at, true};
        if (token_at(m, l, order) > token_at(other, l, order)) break;
    }
    return EntryPlace{at, false};
}
}  // namespace

namespace {
// Whether x is a link of a chain that a jump passes over (see OrderedTuplesNode::jump).
bool is_zero_link(const OTNode* x) {
    if (x == nullptr || x->compact || x->bare || x->value != 0) return false;
    std::uint64_t values;
    static_assert(sizeof values == sizeof x->run_values, "the run's values fill a word");
    std::memcpy(&values, x->run_values, sizeof values);
    // Past its run a trie node may keep the values of a longer run that it had.
    const std::size_t run_bytes =
        std::min<std::size_t>(x->run, OTNode::longest_run) * sizeof(token_t);
    if (run_bytes < sizeof values) values &= (std::uint64_t{1} << (8 * run_bytes)) - 1;
    return values == 0;
}

// The most links that a jump passes.
constexpr std::size_t longest_jump = 16;

// The farthest link within longest_jump of x's chain that no other jump ends at; where none,
// x itself. `made` counts the markings that have come into the index.
void make_jump(const OTNode& x, std::size_t made) {
    const OTNode* link = x.min_child;
    std::uint32_t levels = 0;
    for (std::size_t step = 0; step < longest_jump && is_zero_link(link); ++step) {
        if (step != 0 && link->jump_source == nullptr) {
            x.jump = const_cast<OTNode*>(link);
            x.jump_levels = levels;
        }
        levels += 1 + link->run;
        link = link->min_child;
    }
    if (x.jump != nullptr) {
        x.jump->jump_source = const_cast<OTNode*>(&x);
    } else {
        x.jump = const_cast<OTNode*>(&x);
        x.jump_levels = static_cast<std::uint32_t>(std::min<std::size_t>(made, UINT32_MAX));
    }
}

// The jump of x, a full inner trie node in a trie with room for jumps, made first where x has
// none or where it is its own and the chain may have grown since.
const OTNode* jump_of(const OTNode& x, std::size_t made) {
    if (x.jump == &x && std::size_t{2} * x.jump_levels + 64 <= made) x.jump = nullptr;
    if (x.jump == nullptr) make_jump(x, made);
    return x.jump;
}

// Whether the bounds and masks of x, a full inner trie node, already allow for a marking
// whose places after x's run are `after`: its sum within the bounds, its places within the
// "any" masks and the "all" masks within its places, the searches' own tests.
bool allows_for(const OTNode& x, const OrderedTuples::Suffix& after) {
    return after.sum >= x.min_rest && after.sum <= x.max_rest &&
           may_cover(x.any_masks, after.masks) && may_be_covered(x.all_masks, after.masks);
}

// The insertion of a marking m at the children of `list_parent`, a full inner trie node, at
// `level`: moves both to the list of list_parent's jump, where the pruning searches made one,
// m holds zeros down to it and the deepest link passed already allows for m; returns whether
// it did. The markings below a link are among those below the link before, with zeros in
// between, so the bounds and masks of each link allow for all that the next one does: the
// links passed would be left as they are.
template <typename MasksAt>
bool skip_zero_chain(OTNode*& list_parent, unsigned long& level, MasksAt& masks_at) {
    const OTNode* target = list_parent->jump;
    if (target == nullptr || target == list_parent) return false;
    const unsigned long landing = level + list_parent->jump_levels;
    if (masks_at(level).sum != masks_at(landing).sum) return false;
    if (!allows_for(*target->parent, masks_at(landing))) return false;
    list_parent = target->parent;
    level = landing;
    return true;
}

// The masks of m are read through `rows`, filled up to `mask_levels`, or when `rows` names none
// from `masks`; deeper ones are filled into `masks` by levels.
template <typename Order>
unsigned long insert_below(OTNode* self, Node* node, unsigned long level, OTNode* list_parent,
                           OrderedTuples::TrieNodePool& pool, MaskRows rows,
                           OrderedTuples::SuffixMasks* masks,
                           OrderedTuples::SuffixMasks* tail_masks, Order order,
                           std::size_t mask_levels, Buckets buckets, std::size_t* chains_skipped) {
    const Marking& m = node->marking;
    const std::size_t levels = m.tokens.size();
    // Every leaf is compact, and so needs the masks of its marking.
    OrderedTuples::SuffixMasks own_masks;
    if (masks == nullptr) {
        masks = &own_masks;
        mask_levels = 0;
    }
    if (rows.rows == nullptr) rows = rows_of(*masks);
    // The masks at a level, filled the whole way once the insertion goes past them.
    const auto masks_at = [&](std::size_t at) -> const OrderedTuples::Suffix& {
        if (at > mask_levels) {
            OrderedTuples::suffix_masks(m, *masks, SIZE_MAX, places_of(order));
            rows = rows_of(*masks);
            mask_levels = SIZE_MAX;
        }
        return rows[at];
    };
    // How many levels of the run of y, a trie node at `at`, split_run must compare with m: all
    // of them, or only its stored values where m holds no tokens at the levels of its zeros,
    // as the sums of m's entries from the first of those levels and past the last tell at
    // once. The later sum is taken first, as it may fill the masks the whole way.
    const auto compared_levels = [&](const OTNode& y, std::size_t at) -> std::size_t {
        if (y.run <= OTNode::longest_run) return y.run;
        const token_sum_t past = masks_at(at + y.run + 1).sum;
        const bool zeros_agree = masks_at(at + 1 + OTNode::longest_run).sum == past;
        return zeros_agree ? OTNode::longest_run : y.run;
    };
    // A new trie node at a level is a leaf for good when it takes the entry there: with tails,
    // or at the last level.
    const auto compact_at = [&](unsigned long at) {
        return tail_masks != nullptr || at + 1 == levels;
    };
    // A tail that splits moves down as long as it agrees with m; its masks are the same all
    // the way.
    std::size_t tail_levels = 0;
    // Where the entry goes among the leaf's: at the end unless the leaf holds others; and
    // whether its marking differs from theirs.
    std::size_t entry_at = SIZE_MAX;
    bool mixing = false;
    // The deepest level of a leaf that a split moved down, which may lie below the entry's.
    unsigned long deepest = 0;
    OTNode* x = self;
    while (true) {
        const token_t v = token_at(m, level, order);
        if (x->value == v) {
            if (x->run != 0) {
                x->split_run(m, level, pool, places_of(order), compared_levels(*x, level));
            } else if (tail_masks != nullptr && x->has_entries() && level + 1 < levels &&
                       !x->nodes.mixed() && buckets.at(level) <= 1) {
                // A full leaf of one marking: m joins it or parts it.
                if (!(x->nodes.front()->marking == m)) {
                    x = x->split_tail(m, level, pool, *tail_masks, tail_levels, places_of(order));
                }
            } else if (tail_masks != nullptr && x->has_entries() && level + 1 < levels) {
                const EntryPlace place = entry_place(*x, m, level, order);
                if (place.equal || x->nodes.size() < buckets.at(level)) {
                    entry_at = place.at;
                    mixing = !place.equal;
                } else if (x->nodes.mixed() &&
                           parting_level(x->nodes.front()->marking, x->nodes.back()->marking,
                                         level + 1, order) != levels) {
                    x = x->split_bucket(level, pool, *tail_masks, places_of(order));
                    deepest = std::max(deepest, level + 1 + x->run);
                    // The scratch masks now hold another marking's.
                    tail_levels = 0;
                    x->split_run(m, level, pool, places_of(order), compared_levels(*x, level));
                } else {
                    x = x->split_tail(m, level, pool, *tail_masks, tail_levels, places_of(order));
                }
            }
            // m agrees with the run: the bounds are about the places after it.
            const unsigned long run_end = level + x->run;
            const OrderedTuples::Suffix& after = masks_at(run_end + 1);
            x->min_rest = std::min(x->min_rest, after.sum);
            x->max_rest = std::max(x->max_rest, after.sum);
            const bool last_level = run_end + 1 == levels;
            if (last_level || (tail_masks != nullptr && x->is_leaf())) {
                if (mixing || x->nodes.mixed()) {
                    widen_leaf_masks(*x, after.masks);
                } else {
                    add_to_masks(*x, after.masks);
                }
                if (entry_at == SIZE_MAX) {
                    x->nodes.push_back(node);
                } else {
                    x->nodes.insert(entry_at, node);
                }
                if (mixing) x->nodes.mark_mixed();
                node->index_leaf = x;
                return std::max(level, deepest);
            }
            add_to_masks(*x, after.masks);
            // Without tails only x is a leaf; the trie node below it is one if it is last.
            if (x->is_leaf()) {
                x->max_child = x->min_child =
                    pool.create(token_at(m, level + 1, order), x, compact_at(level + 1));
            }
            list_parent = x;
            level = run_end + 1;
            if (chains_skipped != nullptr && !x->bare &&
                skip_zero_chain(list_parent, level, masks_at)) {
                ++*chains_skipped;
                x = list_parent;
            }
            // Most counts of a large marking are 0, which belongs at the smallest child: start
            // there when the count is at most the smallest child's value.
            x = x->min_child->value >= token_at(m, level, order) ? x->min_child : x->max_child;
        } else if (x->value < v) {
            // Every larger sibling was passed already: v belongs between x and the next larger.
            auto* y = pool.create(v, list_parent, compact_at(level));
            y->next_larger = x->next_larger;
            if (x->next_larger != nullptr) {
                x->next_larger->next_smaller = y;
            } else {
                list_parent->max_child = y;
            }
            x->next_larger = y;
            y->next_smaller = x;
            x = y;
        } else {
            if (x->next_smaller == nullptr) {
                auto* z = pool.create(v, list_parent, compact_at(level));
                x->next_smaller = z;
                z->next_larger = x;
                list_parent->min_child = z;
            }
            x = x->next_smaller;
        }
    }
}
}  // namespace

unsigned long OTNode::insert(Node* node, unsigned long level, OrderedTuplesNode* list_parent,
                             TrieNodePool& pool, SuffixMasks* masks, SuffixMasks* tail_masks,
                             const std::uint32_t* order, std::size_t mask_levels,
                             std::size_t bucket_entries) {
    return in_order(order, [&](auto levels) {
        return insert_below(this, node, level, list_parent, pool, MaskRows{}, masks, tail_masks,
                            levels, mask_levels, Buckets{bucket_entries}, nullptr);
    });
}

namespace {
unsigned long insert_at_root(OTNode& root, Node* node, OrderedTuples::TrieNodePool& pool,
                             MaskRows rows, OrderedTuples::SuffixMasks* masks,
                             OrderedTuples::SuffixMasks* tail_masks, const std::uint32_t* order,
                             std::size_t mask_levels, Buckets buckets,
                             std::size_t* chains_skipped) {
    if (root.max_child == nullptr) {
        const bool leaf = tail_masks != nullptr || node->marking.tokens.size() == 1;
        root.max_child = root.min_child =
            pool.create(token_at(node->marking, 0, order), &root, leaf);
    }
    return in_order(order, [&](auto levels) {
        return insert_below(root.max_child, node, 0, &root, pool, rows, masks, tail_masks, levels,
                            mask_levels, buckets, chains_skipped);
    });
}
}  // namespace

namespace {
// A new inner trie node of x's value in x's place in its list; x is then in no list.
OTNode* take_place_of(OTNode& x, OrderedTuples::TrieNodePool& pool) {
    auto* inner = pool.create(x.value, x.parent);
    inner->next_smaller = x.next_smaller;
    inner->next_larger = x.next_larger;
    if (x.next_smaller != nullptr) {
        x.next_smaller->next_larger = inner;
    } else {
        x.parent->min_child = inner;
    }
    if (x.next_larger != nullptr) {
        x.next_larger->next_smaller = inner;
    } else {
        x.parent->max_child = inner;
    }
    x.next_smaller = nullptr;
    x.next_larger = nullptr;
    x.parent = inner;
    return inner;
}

// Gives the new inner trie node at `level` the values of m after it as its run, before the
// level `end`, while shared(l, value) holds and as far as a run holds them; returns the level
// after the run.
template <typename Shared>
unsigned long take_run(OTNode& inner, const Marking& m, unsigned long level, std::size_t end,
                       const std::uint32_t* order, Shared shared_at) {
    while (inner.run < OTNode::longest_zero_run && level + 1 + inner.run < end) {
        const token_t shared = token_at(m, level + 1 + inner.run, order);
        if (!shared_at(level + 1 + inner.run, shared)) break;
        if (inner.run < OTNode::longest_run) {
            inner.run_values[inner.run] = shared;
        } else if (shared != 0) {
            break;
        }
        ++inner.run;
    }
    return level + 1 + inner.run;
}
}  // namespace

OTNode* OTNode::split_tail(const Marking& m, unsigned long level, TrieNodePool& pool,
                           SuffixMasks& tail_masks, std::size_t& tail_levels,
                           const std::uint32_t* order) {
    const Marking& tail = nodes.front()->marking;
    // The markings differ after `level`, so the leaf's new level is never past the last one.
    const std::size_t levels = tail.tokens.size();
    auto* inner = take_place_of(*this, pool);
    inner->active_below = active_below != 0 ? 1 : 0;
    const unsigned long leaf_level =
        take_run(*inner, tail, level, levels - 1, order,
                 [&](std::size_t l, token_t shared) { return shared == token_at(m, l, order); });
    if (tail_levels < leaf_level + 1) {
        // As deep as the tail can move on down while m splits it: to the level where they part.
        std::size_t parting = leaf_level;
        while (parting + 1 < levels &&
               token_at(tail, parting, order) == token_at(m, parting, order)) {
            ++parting;
        }
        tail_levels = std::min(levels, parting + 1);
        suffix_masks(tail, tail_masks, tail_levels, order, leaf_level);
    }
    // The leaf keeps its entries, whose index_leaf stays right; they hold one marking.
    value = token_at(tail, leaf_level, order);
    min_rest = max_rest = tail_masks[leaf_level + 1].sum;
    if (bare) {
        any_masks.at_least[0] = tail_masks[leaf_level + 1].masks.at_least[0];
    } else {
        any_masks = tail_masks[leaf_level + 1].masks;
    }
    inner->min_child = inner->max_child = this;
    // About the places after `level`, over the tail alone.
    inner->min_rest = inner->max_rest = tail_masks[leaf_level].sum;
    copy_masks(*inner, tail_masks[leaf_level].masks);
    return inner;
}

OTNode* OTNode::split_bucket(unsigned long level, TrieNodePool& pool, SuffixMasks& scratch,
                             const std::uint32_t* order) {
    // Sorted as the trie is, the entries all agree up to where the first and the last part.
    const Marking& first = nodes.front()->marking;
    const std::size_t parting = in_order(order, [&](auto levels) {
        return parting_level(first, nodes.back()->marking, level + 1, levels);
    });
    // Taken before the trie changes, so that a failed allocation leaves it as it was; one in
    // the partition below leaves every trie node in the trie, and no entry in two leaves.
    std::vector<Node*> entries(nodes.begin(), nodes.end());
    auto* inner = take_place_of(*this, pool);
    // Below parting when the run ends early: the entries then all stay in this leaf.
    const unsigned long leaf_level =
        take_run(*inner, first, level, parting, order, [](std::size_t, token_t) { return true; });
    nodes.clear();
    OTNode* leaf = nullptr;
    for (Node* node : entries) {
        const Marking& m = node->marking;
        const token_t v = token_at(m, leaf_level, order);
        if (leaf == nullptr || leaf->value != v) {
            OTNode* next = leaf == nullptr ? this : pool.create(v, inner, true);
            if (leaf == nullptr) {
                // This leaf starts over, as a new one would.
                value = v;
                active_below = 0;
                min_rest = std::numeric_limits<token_sum_t>::max();
                max_rest = std::numeric_limits<token_sum_t>::min();
                any_masks.at_least[0] = 0;
                if (!bare) any_masks = RestMasks{};
                inner->min_child = next;
            } else {
                leaf->next_larger = next;
                next->next_smaller = leaf;
            }
            inner->max_child = next;
            leaf = next;
        }
        suffix_masks(m, scratch, leaf_level + 1, order, leaf_level);
        leaf->min_rest = std::min(leaf->min_rest, scratch[leaf_level + 1].sum);
        leaf->max_rest = std::max(leaf->max_rest, scratch[leaf_level + 1].sum);
        // Masks that start empty take in every marking.
        widen_leaf_masks(*leaf, scratch[leaf_level + 1].masks);
        // About the places after `level` and the run.
        inner->min_rest = std::min(inner->min_rest, scratch[leaf_level].sum);
        inner->max_rest = std::max(inner->max_rest, scratch[leaf_level].sum);
        add_to_masks(*inner, scratch[leaf_level].masks);
        const bool differs = !leaf->nodes.empty() && !(leaf->nodes.back()->marking == m);
        leaf->nodes.push_back(node);
        if (differs) leaf->nodes.mark_mixed();
        node->index_leaf = leaf;
        if (node->counted_active) ++leaf->active_below;
    }
    for (const OTNode* child = inner->min_child; child != nullptr; child = child->next_larger) {
        if (child->active_below != 0) ++inner->active_below;
    }
    return inner;
}

void OTNode::split_run(const Marking& m, unsigned long level, TrieNodePool& pool,
                       const std::uint32_t* order, std::size_t compared) {
    std::size_t kept = 0;
    while (kept < compared && run_value(kept) == token_at(m, level + 1 + kept, order)) ++kept;
    if (kept == compared) return;
    // The run's rest becomes the first trie node below: a chain from here may now start with
    // a value other than 0.
    if (!bare && pool.has_jump_room()) forget_jump();
    auto* rest = pool.create(run_value(kept), this);
    rest->run = static_cast<std::uint8_t>(run - kept - 1);
    for (std::size_t i = 0; i < std::min<std::size_t>(rest->run, longest_run); ++i) {
        rest->run_values[i] = run_value(kept + 1 + i);
    }
    rest->min_child = min_child;
    rest->max_child = max_child;
    for (OrderedTuplesNode* child = max_child; child != nullptr; child = child->next_smaller) {
        child->parent = rest;
    }
    rest->active_below = active_below;
    rest->min_rest = min_rest;
    rest->max_rest = max_rest;
    copy_masks(*rest, *this);
    run = static_cast<std::uint8_t>(kept);
    min_child = max_child = rest;
    active_below = rest->active_below != 0 ? 1 : 0;
    // The bounds now also take in the levels from the new child's on, which every marking
    // below shares.
    token_sum_t shared = 0;
    // Past the kept values the run is zeros, which add nothing.
    const std::size_t valued = std::min<std::size_t>(rest->run, longest_run);
    for (std::size_t i = 0; i <= valued; ++i) {
        const unsigned long shared_level = level + 1 + kept + i;
        const token_t v = i == 0 ? rest->value : rest->run_values[i - 1];
        shared += v;
        const std::uint64_t bit = std::uint64_t{1} << (place_at(shared_level, order) % 64);
        if (bare) {
            if (v != 0) {
                any_masks.at_least[0] |= bit;
                all_marked() |= bit;
            }
            continue;
        }
        for (std::size_t k = 0; k < mask_count; ++k) {
            if (v < mask_thresholds[k]) continue;
            any_masks.at_least[k] |= bit;
            all_masks.at_least[k] |= bit;
        }
    }
    min_rest += shared;
    max_rest += shared;
}
namespace {
const Node* first_active_on_path(const OrderedTuples::EntryList& nodes) {
    for (const Node* node : nodes) {
        if (node->on_path && node->active) return node;
    }
    return nullptr;
}
}  // namespace

bool OTNode::is_dominated(const Marking& m, unsigned long level) const {
    return dominating_node(m, level) != nullptr;
}

namespace {
// For an entry's marking `tail` at a leaf at `level` reached by the covering search: it
// covers m. The search reaches the leaf only along values that cover m's up to that level,
// so in place order the places after it decide; in another order the whole markings are
// compared, which is fastest place by place. At the last level this always holds.
bool tail_covers(const Marking& tail, const Marking& m, unsigned long level, PlaceOrder) {
    for (std::size_t p = level + 1; p < m.tokens.size(); ++p) {
        if (tail.tokens[p] < m.tokens[p]) return false;
    }
    return true;
}
bool tail_covers(const Marking& tail, const Marking& m, unsigned long, GivenOrder) {
    return m <= tail;
}

// For an entry's marking `tail` at a leaf at `level` reached by the covered search: m covers
// it.
bool tail_covered_by(const Marking& tail, const Marking& m, unsigned long level, PlaceOrder) {
    for (std::size_t p = level + 1; p < m.tokens.size(); ++p) {
        if (tail.tokens[p] > m.tokens[p]) return false;
    }
    return true;
}
bool tail_covered_by(const Marking& tail, const Marking& m, unsigned long, GivenOrder) {
    return tail <= m;
}

// The walks below go through the entries of a leaf x of several entries at `level`; they are
// kept out of the searches' loops, which mostly meet leaves of one entry.

// The active entry that covers m: in a mixed leaf looked for from the largest marking down,
// as the trie orders its leaves; in a leaf of one marking, the first active.
template <typename Order>
__attribute__((noinline)) const Node* several_covering_entry(const OTNode& x, const Marking& m,
                                                             unsigned long level, Order order) {
    if (!x.nodes.mixed()) {
        if (!tail_covers(x.nodes.front()->marking, m, level, order)) return nullptr;
        for (const Node* node : x.nodes) {
            if (node->active) return node;
        }
        return nullptr;
    }
    for (std::size_t i = x.nodes.size(); i-- > 0;) {
        const Node* node = x.nodes[i];
        if (node->active && tail_covers(node->marking, m, level, order)) return node;
    }
    return nullptr;
}
template <typename Order>
__attribute__((noinline)) void prune_mixed(const OTNode& x, const Marking& m, unsigned long level,
                                           std::vector<Node*>* died, Order order) {
    for (Node* node : x.nodes) {
        if (tail_covered_by(node->marking, m, level, order)) node->ot_prune_helper(died);
    }
}
// In the order of the trie, each with m as accelerated so far; an equal marking after the
// first accelerates nothing more.
template <typename Order>
__attribute__((noinline)) void accelerate_mixed(const OTNode& x, Marking& m, unsigned long level,
                                                Order order) {
    for (const Node* node : x.nodes) {
        if (node->on_path && node->active && tail_covered_by(node->marking, m, level, order))
            m.accelerate_helper(node->marking);
    }
}

// The active entry of the leaf x at `level` that covers m; in a leaf of one marking, the
// first active.
template <typename Order>
const Node* covering_entry(const OTNode& x, const Marking& m, unsigned long level, Order order) {
    if (x.nodes.several()) return several_covering_entry(x, m, level, order);
    const Node* only = x.nodes.only();
    return only->active && tail_covers(only->marking, m, level, order) ? only : nullptr;
}
}  // namespace

namespace {

// The largest child of x whose value is at most `most`, or null. A marking below a child of
// value v has at most x->max_rest - v tokens after the child's level, so where that is less
// than the query's tokens there, no marking below the child covers the query: in a net whose
// markings keep their number of tokens, only the child of the query's own value can, and it
// is most often the smallest one, 0.
const OTNode* largest_child_within(const OTNode& x, token_sum_t most) {
    const OTNode* child = x.max_child;
    if (child->value <= most) return child;
    child = x.min_child;
    if (child->value > most) return nullptr;
    while (child->next_larger->value <= most) child = child->next_larger;
    return child;
}

// Whether the run of x, a trie node at `level` whose run covers m's values there, holds m's
// values: past the kept values, covering zeros are equal ones.
template <typename Order>
bool run_equals(const OTNode& x, const Marking& m, unsigned long level, Order order) {
    for (std::size_t i = 0; i < x.run && i < OTNode::longest_run; ++i) {
        if (x.run_values[i] != token_at(m, level + 1 + i, order)) return false;
    }
    return true;
}

// With MayBeBare false the index has no bare inner trie node, which spares the searches a test
// at every inner trie node. With `no_equal`, the caller knows that no active entry equals m:
// below a trie node on m's own values whose markings hold at most m's tokens after it, a
// covering marking would equal m, so the search passes over it. In a net whose markings keep
// their number of tokens, that ends most failing searches near the root.
template <bool MayBeBare = true, typename Rows, typename Order>
const Node* find_dominating(const OTNode* self, const Marking& m, unsigned long level, bool tracked,
                            bool no_equal, Rows masks, Order order, std::size_t& descents) {
    const unsigned long start_level = level;
    std::size_t went_down = 0;
    // The levels before this one on the path to x hold m's values.
    unsigned long equal_to = no_equal ? level : 0;
    const OTNode* list_parent = self->parent;
    const OTNode* x = self;
    while (true) {
        if (x != nullptr && x->value >= token_at(m, level, order)) {
            // A leaf, the most common case, has no run and its own masks.
            if (x->compact) {
                if (x->max_rest >= sum_after(masks, level) && (!tracked || x->active_below != 0) &&
                    (x->bare ? may_cover_places(x->any_masks, masks[level + 1].masks)
                             : may_cover(x->any_masks, masks[level + 1].masks))) {
                    const Node* found = covering_entry(*x, m, level, order);
                    if (found != nullptr) {
                        descents += went_down;
                        return found;
                    }
                }
                x = x->next_smaller;
                continue;
            }
            const unsigned long run_end = level + x->run;
            if (x->max_rest < sum_after(masks, run_end) || (tracked && x->active_below == 0) ||
                !(MayBeBare ? inner_may_cover(*x, masks[run_end + 1].masks)
                            : may_cover(x->any_masks, masks[run_end + 1].masks)) ||
                !run_covers(*x, m, level, masks, order)) {
                x = x->next_smaller;
                continue;
            }
            const bool on_m = equal_to == level && no_equal &&
                              x->value == token_at(m, level, order) &&
                              run_equals(*x, m, level, order);
            if (on_m && x->max_rest == sum_after(masks, run_end)) {
                x = x->next_smaller;
                continue;
            }
            ++went_down;
            if (on_m) equal_to = run_end + 1;
            list_parent = x;
            level = run_end + 1;
            x = largest_child_within(*x, x->max_rest - sum_after(masks, level));
            continue;
        }
        // The rest of this list is too small: go on with the next smaller sibling one level up.
        if (level == start_level) {
            descents += went_down;
            return nullptr;
        }
        x = list_parent;
        list_parent = x->parent;
        level -= 1 + x->run;
        equal_to = std::min(equal_to, level);
        x = x->next_smaller;
    }
}
}  // namespace

namespace {
// The masks that a search reads: the caller's, or else the whole marking's.
const OrderedTuples::SuffixMasks& masks_or_own(const OrderedTuples::SuffixMasks* masks,
                                               const Marking& m, const std::uint32_t* order,
                                               OrderedTuples::SuffixMasks& own) {
    if (masks != nullptr) return *masks;
    OrderedTuples::suffix_masks(m, own, SIZE_MAX, order);
    return own;
}
}  // namespace

const Node* OTNode::dominating_node(const Marking& m, unsigned long level, bool tracked,
                                    const SuffixMasks* masks, const std::uint32_t* order) const {
    SuffixMasks own;
    const RowsByLevel read{masks_or_own(masks, m, order, own).data()};
    std::size_t descents = 0;
    return in_order(order, [&](auto levels) {
        return find_dominating(this, m, level, tracked, false, read, levels, descents);
    });
}

namespace {
// The jumps that one pruning search took, to climb back up past them.
class ZeroJumps {
  public:
    explicit ZeroJumps(std::size_t made) : made_(made) {}

    // The level of the list of x's jump, where the search at x (at `level`, its children at
    // `children`) goes down when m holds zeros down to that list; else 0. Makes the jump
    // first where x has none.
    template <typename Rows>
    unsigned long go_down(const OTNode& x, unsigned long level, unsigned long children,
                          Rows masks) {
        if (taken_ == most_taken || jump_of(x, made_) == &x) return 0;
        const unsigned long landing = children + x.jump_levels;
        if (masks[children].sum != masks[landing].sum) return 0;
        from_[taken_] = {&x, level, landing};
        ++taken_;
        ++total_;
        return landing;
    }
    // The jumps taken so far.
    std::size_t total() const { return total_; }
    // The search leaves the list at `level`: whether it came there by a jump.
    bool landed_at(unsigned long level) const {
        return taken_ != 0 && from_[taken_ - 1].landing == level;
    }
    // The trie node of the last jump, and its level.
    const OTNode* back_up(unsigned long& level) {
        --taken_;
        level = from_[taken_].level;
        return from_[taken_].source;
    }

  private:
    // The most jumps on a search's path.
    static constexpr std::size_t most_taken = 64;
    struct Taken {
        const OTNode* source;
        unsigned long level;
        unsigned long landing;
    };
    std::size_t made_;
    Taken from_[most_taken];
    std::size_t taken_ = 0;
    std::size_t total_ = 0;
};
}  // namespace

namespace {
template <bool MayBeBare = true, typename Rows, typename Order>
// With `jumps` (null where the trie nodes lack room for them) the search takes and makes jumps.
void prune_covered(const OTNode* self, const Marking& m, unsigned long level,
                   std::vector<Node*>* died, Rows masks, Order order, ZeroJumps* jumps = nullptr) {
    const unsigned long start_level = level;
    const OTNode* list_parent = self->parent;
    const OTNode* x = self;
    // Chains of zeros are long only in a trie of long sparse markings, whose queries keep
    // their masks by stretches; elsewhere the search does not look for jumps (random/p61_t52:
    // 8.6 % more instructions with them).
    constexpr bool jumping = std::is_same<Rows, RowsByStretch>::value;
    while (true) {
        if (x != nullptr && x->value <= token_at(m, level, order)) {
            if (x->compact) {
                // The "any" masks of a mixed leaf say nothing about each of its markings.
                if (x->min_rest <= sum_after(masks, level) && x->nodes.mixed()) {
                    prune_mixed(*x, m, level, died, order);
                } else if (x->min_rest <= sum_after(masks, level) &&
                           (x->bare ? may_be_covered_places(x->any_masks, masks[level + 1].masks)
                                    : may_be_covered(x->any_masks, masks[level + 1].masks)) &&
                           tail_covered_by(x->nodes.front()->marking, m, level, order)) {
                    for (Node* node : x->nodes) node->ot_prune_helper(died);
                }
                x = x->next_larger;
                continue;
            }
            const unsigned long run_end = level + x->run;
            if (x->min_rest > sum_after(masks, run_end) ||
                !(MayBeBare ? inner_may_be_covered(*x, masks[run_end + 1].masks)
                            : may_be_covered(x->all_masks, masks[run_end + 1].masks)) ||
                !run_covered_by(*x, m, level, order)) {
                x = x->next_larger;
            } else if (const unsigned long landing =
                           jumping && jumps != nullptr && !x->bare
                               ? jumps->go_down(*x, level, run_end + 1, masks)
                               : 0) {
                x = x->jump;
                list_parent = x->parent;
                level = landing;
            } else {
                list_parent = x;
                x = x->min_child;
                level = run_end + 1;
            }
            continue;
        }
        // The rest of this list is too large.
        if (jumping && jumps != nullptr && jumps->landed_at(level)) {
            x = jumps->back_up(level);
            list_parent = x->parent;
            x = x->value == token_at(m, level, order) ? nullptr : x->next_larger;
            continue;
        }
        if (level == start_level) return;
        x = list_parent;
        list_parent = x->parent;
        level -= 1 + x->run;
        // The larger siblings of a trie node of m's value are larger than m's: in a trie of
        // sparse markings the search mostly climbs back from children of value 0 at m's zeros,
        // and their siblings are not read (soter/pipe_d2 1.09 times faster).
        x = x->value == token_at(m, level, order) ? nullptr : x->next_larger;
    }
}
}  // namespace

void OTNode::prune(const Marking& m, unsigned long level, std::vector<Node*>* died,
                   const SuffixMasks* masks, const std::uint32_t* order) const {
    SuffixMasks own;
    const RowsByLevel read{masks_or_own(masks, m, order, own).data()};
    in_order(order, [&](auto levels) { prune_covered(this, m, level, died, read, levels); });
}

namespace {
template <typename Order>
void accelerate_against(const OTNode* self, Marking& m, unsigned long level, bool tracked,
                        Order order) {
    const unsigned long start_level = level;
    const OTNode* list_parent = self->parent;
    const OTNode* x = self;
    while (true) {
        // The bound is read from m as accelerated so far.
        if (x != nullptr && x->value <= token_at(m, level, order)) {
            if ((tracked && x->active_below == 0) || !run_covered_by(*x, m, level, order)) {
                x = x->next_larger;
                continue;
            }
            if (!x->is_leaf()) {
                list_parent = x;
                level += 1 + x->run;
                x = x->min_child;
                continue;
            }
            const bool tail = level + 1 < m.tokens.size();
            if (x->nodes.mixed()) {
                accelerate_mixed(*x, m, level, order);
                x = x->next_larger;
                continue;
            }
            const Node* ancestor = nullptr;
            if (tail_covered_by(x->nodes.front()->marking, m, level, order))
                ancestor = first_active_on_path(x->nodes);
            if (ancestor == nullptr) {
                x = x->next_larger;
                continue;
            }
            m.accelerate_helper(ancestor->marking);
            // A tail stands for a chain that ends in a list of one leaf, after which the search
            // goes on beside the tail. In a list of last-level leaves the smallest such leaf
            // turns into omega every place that a larger leaf of the same list could, so the
            // rest of the list is skipped.
            if (tail) {
                x = x->next_larger;
                continue;
            }
        }
        if (level == start_level) return;
        x = list_parent;
        list_parent = x->parent;
        level -= 1 + x->run;
        x = x->next_larger;
    }
}
}  // namespace

void OTNode::accelerate(Marking& m, unsigned long level, bool tracked,
                        const std::uint32_t* order) const {
    in_order(order, [&](auto levels) { accelerate_against(this, m, level, tracked, levels); });
}

OrderedTuples::OrderedTuples() : root(-1) {}

OrderedTuples::~OrderedTuples() {
    clear();
}

void OrderedTuples::insert(Node* node) {
    // The lists are looked at as new markings come; a rebuild of the trie sets them aside.
    const std::size_t window = support_.kept() ? support_window / support_sample : support_window;
    if (!rebuilding_ && node != nullptr && searches_ - gate_searches_at_ >= window) {
        consider_support_lists(node->marking.tokens.size());
    }
    ++insertions_;
    if (node == nullptr || node->marking.tokens.empty()) return;
    const Marking& m = node->marking;
    if (empty()) {
        const bool bare = m.tokens.size() <= bare_leaf_places;
        make_bare(bare, bare && !twos_seen_ && plain_inserts_ >= bare_inner_after);
        // The markings of one index all have the same length.
        if (pool_.inner_live() == 0) pool_.make_jump_room(m.tokens.size() >= sparse_from);
    }
    if (pool_.makes_bare_leaves()) note_bareness(m);
    // As deep as the trie goes; the insertion fills them further if it goes deeper.
    const std::size_t filled = fill_masks(node->marking, depth_ + 1);
    Buckets buckets{bucket_entries};
    if (!pool_.makes_bare_inner_nodes()) {
        const std::size_t tail = bucket_tail_with_counts;
        const std::size_t levels = m.tokens.size();
        buckets = Buckets{bucket_entries_with_counts, tail < levels - 1 ? levels - 1 - tail : 0};
    }
    // By stretches the masks cover every level, so that the insertion never refills them.
    const unsigned long leaf_level =
        insert_at_root(root, node, pool_, query_rows(masks_, stretch_of_level_, masks_by_stretch_),
                       &masks_, tails_ ? &tail_masks_ : nullptr, level_places(), filled, buckets,
                       pool_.has_jump_room() ? &chains_skipped_ : nullptr);
    // Whether or not the insertion filled them further, they are filled that far.
    masks_levels_ = std::max(masks_levels_, filled);
    depth_ = std::max<std::size_t>(depth_, leaf_level);
    // Markings of 0 and 1 tokens make bare inner trie nodes, whose masks of the marked places
    // cut a search early: moving those gave no measurable time (hypercube-20) and only raised
    // the peak. Where the searches since the last doubling went down few trie nodes, those they
    // read stay in the cache wherever they lie, and a move would only raise the peak.
    if (!pool_.makes_bare_inner_nodes() &&
        pool_.inner_live() >= std::max<std::size_t>(relayout_from, 2 * laid_out_)) {
        if (descents_ >= relayout_descents * std::max<std::size_t>(searches_, 1)) {
            relayout();
        } else {
            laid_out_ = pool_.inner_live();
        }
        searches_ = 0;
        descents_ = 0;
        gate_searches_at_ = 0;
        gate_descents_at_ = 0;
    }
}

void OrderedTuples::copy_children(OrderedTuplesNode& parent, TrieNodePool& fresh) {
    OrderedTuplesNode* larger = nullptr;
    for (OrderedTuplesNode* x = parent.max_child; x != nullptr;) {
        OrderedTuplesNode* next = x->next_smaller;
        OrderedTuplesNode* copy = x->compact ? x : fresh.copy_of(*x, &parent);
        if (copy == x) x->parent = &parent;
        copy->next_larger = larger;
        if (larger == nullptr) {
            parent.max_child = copy;
        } else {
            larger->next_smaller = copy;
        }
        if (copy != x) pool_.destroy(x);
        larger = copy;
        x = next;
    }
    if (larger != nullptr) larger->next_smaller = nullptr;
    parent.min_child = larger;
}

void OrderedTuples::relayout() {
    laid_out_ = pool_.inner_live();
    TrieNodePool fresh;
    fresh.make_jump_room(pool_.has_jump_room());
    // The move allocates nothing once the room is there; without it the trie stays as it is.
    try {
        fresh.reserve_inner_like(pool_);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Down the new trie in the order of the pruning search, smallest child first: the
    // children of each trie node reached are still the old ones, which are copied then. In
    // a trie of sparse markings that search spends most of its steps going from a trie node
    // to its child of value 0 along many levels, one list after the other, and those lists
    // then lie one after the other in memory (soter/state_factory_d1 1.16 times faster,
    // soter/sieve_d2 1.06). The domination searches, which start at the largest child, ran
    // as fast as with the lists in their order (random/p60_t54, soter/firewall_d2).
    copy_children(root, fresh);
    OrderedTuplesNode* x = root.min_child;
    while (x != nullptr) {
        if (!x->is_leaf()) {
            copy_children(*x, fresh);
            x = x->min_child;
            continue;
        }
        while (x != nullptr && x->next_larger == nullptr) {
            x = x->parent == &root ? nullptr : x->parent;
        }
        if (x != nullptr) x = x->next_larger;
    }
    pool_.swap_inner_nodes(fresh);
    ++relayouts_;
}

void OrderedTuples::note_bareness(const Marking& m) {
    if (twos_seen_) return;
    if (std::any_of(m.tokens.begin(), m.tokens.end(), [](token_t v) { return v >= 2; })) {
        twos_seen_ = true;
        make_bare(true, false);
    } else if (++plain_inserts_ == bare_inner_after) {
        make_bare(true, true);
    }
}

void OrderedTuples::make_bare(bool leaves, bool inner) {
    pool_.make_bare(leaves, inner);
    // The searches test for bare inner trie nodes from the first on.
    if (inner) made_bare_inner_ = true;
}

std::vector<std::uint32_t> OrderedTuples::varying_first(const std::vector<char>& varies) {
    const auto constant = static_cast<std::size_t>(std::count(varies.begin(), varies.end(), 0));
    if (2 * constant < varies.size()) return {};
    std::vector<std::uint32_t> order;
    for (std::uint32_t p = 0; p < varies.size(); ++p) {
        if (varies[p] != 0) order.push_back(p);
    }
    for (std::uint32_t p = 0; p < varies.size(); ++p) {
        if (varies[p] == 0) order.push_back(p);
    }
    return order;
}

void OrderedTuples::note_varying(const Marking& m, const Marking& first,
                                 std::vector<char>& varies) {
    // Markings mostly equal the first one in long runs of places, which are passed over many
    // bytes at a time.
    const auto* tokens = reinterpret_cast<const unsigned char*>(m.tokens.data());
    const auto* reference = reinterpret_cast<const unsigned char*>(first.tokens.data());
    const std::size_t bytes = m.tokens.size() * sizeof(token_t);
    const auto note_bytes = [&](std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b) {
            if (tokens[b] != reference[b]) varies[b / sizeof(token_t)] = 1;
        }
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes per compare, four blocks tested together; in a block that differs, the
    // bits of the differing bytes name the places.
    const auto equal_bytes = [&](std::size_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tokens + at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(reference + at)));
    };
    for (; i + 64 <= bytes; i += 64) {
        const __m128i equal[4] = {equal_bytes(i), equal_bytes(i + 16), equal_bytes(i + 32),
                                  equal_bytes(i + 48)};
        const __m128i all =
            _mm_and_si128(_mm_and_si128(equal[0], equal[1]), _mm_and_si128(equal[2], equal[3]));
        if (_mm_movemask_epi8(all) == 0xFFFF) continue;
        for (std::size_t block = 0; block < 4; ++block) {
            auto differing = static_cast<unsigned>(_mm_movemask_epi8(equal[block])) ^ 0xFFFFu;
            for (; differing != 0; differing &= differing - 1) {
                const std::size_t b =
                    i + 16 * block + static_cast<unsigned>(__builtin_ctz(differing));
                varies[b / sizeof(token_t)] = 1;
            }
        }
    }
#endif
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::uint64_t reference_word;
        std::memcpy(&word, tokens + i, sizeof word);
        std::memcpy(&reference_word, reference + i, sizeof reference_word);
        if (word != reference_word) note_bytes(i, i + 8);
    }
    note_bytes(i, bytes);
}

template <typename Visit>
void OrderedTuples::for_each_leaf(Visit visit) const {
    std::vector<const OrderedTuplesNode*> stack;
    if (root.max_child != nullptr) stack.push_back(root.max_child);
    while (!stack.empty()) {
        const OrderedTuplesNode* x = stack.back();
        stack.pop_back();
        if (x->next_smaller != nullptr) stack.push_back(x->next_smaller);
        if (x->has_entries()) visit(*x);
        if (!x->is_leaf()) stack.push_back(x->max_child);
    }
}

template <typename Visit>
void OrderedTuples::for_each_marking(Visit visit) const {
    for_each_leaf([&](const OrderedTuplesNode& x) {
        Node* const* const end = x.nodes.end();
        if (!x.nodes.mixed()) {
            visit(x.nodes.begin(), end);
            return;
        }
        for (Node* const* first = x.nodes.begin(); first != end;) {
            Node* const* last = first + 1;
            while (last != end && (*last)->marking == (*first)->marking) ++last;
            visit(first, last);
            first = last;
        }
    });
}

std::vector<std::uint32_t> OrderedTuples::fewest_values_first(
    const std::vector<const Marking*>& markings) {
    // One bit per value, the large counts sharing the last finite one: only which places take
    // few values matters here.
    std::vector<std::uint64_t> seen(markings.empty() ? 0 : markings.front()->tokens.size(), 0);
    for (const Marking* m : markings) {
        for (std::size_t p = 0; p < m->tokens.size(); ++p) {
            const token_t v = m->tokens[p];
            const unsigned bit = v == omega ? 63 : static_cast<unsigned>(std::min<token_t>(v, 62));
            seen[p] |= std::uint64_t{1} << bit;
        }
    }
    // A place with a single value goes last, as a constant place does in varying_first.
    const auto rank = [&](std::uint32_t p) {
        const int values = __builtin_popcountll(seen[p]);
        return values <= 1 ? 65 : values;
    };
    std::vector<std::uint32_t> order(seen.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rank(a) < rank(b); });
    return order;
}

std::vector<const Marking*> OrderedTuples::active_sample(std::size_t most) const {
    // The markings come in the order of the trie, so every k-th one spreads over all of it. With
    // activity tracked the root counts the active entries, which are at least as many as the
    // markings with one.
    const auto has_active = [](Node* const* first, Node* const* last) {
        return std::any_of(first, last, [](const Node* n) { return n->active; });
    };
    std::size_t active = 0;
    if (tracked_) {
        active = counted_entries_;
    } else {
        for_each_marking(
            [&](Node* const* first, Node* const* last) { active += has_active(first, last); });
    }
    const std::size_t stride =
        std::max<std::size_t>(1, (active + most - 1) / std::max<std::size_t>(most, 1));
    std::vector<const Marking*> sample;
    std::size_t seen = 0;
    for_each_marking([&](Node* const* first, Node* const* last) {
        if (!has_active(first, last)) return;
        if (seen++ % stride == 0 && sample.size() < most) sample.push_back(&(*first)->marking);
    });
    return sample;
}

std::size_t OrderedTuples::trie_nodes(std::vector<const Marking*> markings,
                                      const std::uint32_t* place_of_level) {
    if (markings.empty()) return 0;
    const std::size_t levels = markings.front()->tokens.size();
    const auto place = [&](std::size_t l) { return place_at(l, place_of_level); };
    // The length of the common prefix of two markings in the order of the levels.
    const auto shared = [&](const Marking* a, const Marking* b) {
        std::size_t l = 0;
        while (l < levels && a->tokens[place(l)] == b->tokens[place(l)]) ++l;
        return l;
    };
    std::sort(markings.begin(), markings.end(), [&](const Marking* a, const Marking* b) {
        const std::size_t l = shared(a, b);
        return l < levels && a->tokens[place(l)] < b->tokens[place(l)];
    });
    // Sorted, each marking adds the levels below its common prefix with the one before.
    std::size_t nodes = levels;
    for (std::size_t i = 1; i < markings.size(); ++i) {
        nodes += levels - shared(markings[i - 1], markings[i]);
    }
    return nodes;
}

void OrderedTuples::relevel(std::vector<std::uint32_t> place_of_level) {
    // Every entry is taken out with its count, in the order of the leaves, and put back in
    // that order, so that equal markings keep their order within a leaf.
    std::vector<Node*> entries;
    for_each_leaf([&](const OrderedTuplesNode& x) {
        entries.insert(entries.end(), x.nodes.begin(), x.nodes.end());
    });
    std::vector<bool> counted;
    for (Node* node : entries) counted.push_back(node->counted_active);
    release_trie();
    root.active_below = 0;
    counted_entries_ = 0;
    depth_ = 0;
    order_ = std::move(place_of_level);
    // Followed by the level of each place, which the sparse masks look up.
    const std::size_t places = order_.size();
    order_.resize(2 * places);
    for (std::size_t l = 0; l < places; ++l)
        order_[places + order_[l]] = static_cast<std::uint32_t>(l);
    masks_levels_ = 0;
    // The lists go by places, not levels: they stay aside as they are.
    SupportLists lists = std::move(support_);
    support_.clear();
    rebuilding_ = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i]->counted_active = false;
        entries[i]->index_leaf = nullptr;
        insert(entries[i]);
        if (counted[i]) set_counted_active(entries[i], true);
    }
    rebuilding_ = false;
    support_ = std::move(lists);
}

std::size_t OrderedTuples::fill_masks(const Marking& m, std::size_t levels) const {
    const std::size_t wanted = std::min(levels, m.tokens.size());
    if (masks_levels_ != 0 && masks_levels_ >= wanted && m == masks_marking_) return masks_levels_;
    // The markings of a net are mostly all sparse or all dense: after a dense one, the next
    // few are filled without looking, which would read much of them for nothing.
    const bool sparse = in_order(level_places(), [&](auto order) {
        return fill_query_masks(m, masks_, stretch_of_level_, wanted, dense_skips_ == 0, order);
    });
    if (dense_skips_ != 0) {
        --dense_skips_;
    } else if (!sparse) {
        dense_skips_ = 63;
    }
    masks_by_stretch_ = sparse;
    masks_marking_ = m;
    // By stretches, every level is filled.
    masks_levels_ = sparse ? m.tokens.size() : wanted;
    return masks_levels_;
}

bool OrderedTuples::is_dominated(const Marking& m) const {
    return dominating_node(m) != nullptr;
}

const Node* OrderedTuples::dominating_node(const Marking& m, bool no_equal_active) const {
    if (root.max_child == nullptr) return nullptr;
    // One search in support_sample goes to the trie all the same, which tells whether the
    // lists still pay.
    if (support_.kept() && ++list_turns_ % support_sample != 0) {
        const SupportLists::Answer answer = support_.covering(m);
        if (answer.decided) {
            ++listed_searches_;
            return answer.covering;
        }
    }
    ++searches_;
    // The searches read the masks from level 1 to one below the deepest trie node.
    fill_masks(m, depth_ + 1);
    return with_rows(query_rows(masks_, stretch_of_level_, masks_by_stretch_), [&](auto rows) {
        return in_order(level_places(), [&](auto levels) {
            if (made_bare_inner_)
                return find_dominating(root.max_child, m, 0, tracked_, no_equal_active, rows,
                                       levels, descents_);
            return find_dominating<false>(root.max_child, m, 0, tracked_, no_equal_active, rows,
                                          levels, descents_);
        });
    });
}

void OrderedTuples::consider_support_lists(std::size_t places) {
    // Kept lists go only once the searches have grown much quicker, so that an average about
    // the bound does not make and drop them by turns.
    const std::size_t bound = support_.kept() ? support_from_descents / 2 : support_from_descents;
    const std::size_t searched = searches_ - gate_searches_at_;
    const bool slow = descents_ - gate_descents_at_ >= bound * searched;
    // Kept lists that answered fewer searches than went to the trie save little: the queries
    // mark only places whose lists are too long to read.
    const bool answering = listed_searches_ - gate_listed_at_ >= searched;
    gate_searches_at_ = searches_;
    gate_descents_at_ = descents_;
    gate_listed_at_ = listed_searches_;
    if (support_.kept()) {
        if (slow && answering) return;
        support_.clear();
        // A start reads every entry of the trie: each drop doubles the looks that pass before
        // the next, so that lists made and dropped by turns cost a few starts only, and lists
        // that twice answered too few searches are not made again (soter/sieve_d2 and
        // concdb_d2 made them 10 times even so, a tenth of sieve_d2's time).
        support_windows_skipped_ = std::size_t{1} << std::min<std::size_t>(support_drops_, 30);
        ++support_drops_;
        if (!answering) ++unanswered_drops_;
        return;
    }
    if (support_windows_skipped_ != 0) {
        --support_windows_skipped_;
        return;
    }
    if (!slow || !tracked_ || support_.gave_up() || unanswered_drops_ >= 2 ||
        places < SupportLists::places_from) {
        return;
    }
    support_.start(places);
    for_each_leaf([&](const OrderedTuplesNode& x) {
        for (Node* node : x.nodes) {
            if (node->counted_active) support_.add(node);
        }
    });
}

void OrderedTuples::accelerate(Marking& m) const {
    if (root.min_child != nullptr) root.min_child->accelerate(m, 0, tracked_, level_places());
}

void OrderedTuples::prune(const Marking& m, std::vector<Node*>* died) const {
    if (root.min_child == nullptr) return;
    fill_masks(m, depth_ + 1);
    with_rows(query_rows(masks_, stretch_of_level_, masks_by_stretch_), [&](auto rows) {
        in_order(level_places(), [&](auto levels) {
            ZeroJumps jumps(insertions_);
            ZeroJumps* const taken = pool_.has_jump_room() ? &jumps : nullptr;
            if (made_bare_inner_) {
                prune_covered(root.min_child, m, 0, died, rows, levels, taken);
            } else {
                prune_covered<false>(root.min_child, m, 0, died, rows, levels, taken);
            }
            jumps_ += jumps.total();
        });
    });
}

void OrderedTuples::set_counted_active(Node* node, bool active) {
    if (node->counted_active == active || node->index_leaf == nullptr) return;
    if (support_.kept()) {
        if (active) {
            support_.add(node);
        } else {
            support_.remove(node);
        }
    }
    node->counted_active = active;
    counted_entries_ = active ? counted_entries_ + 1 : counted_entries_ - 1;
    for (auto* x = static_cast<OrderedTuplesNode*>(node->index_leaf); x != nullptr; x = x->parent) {
        x->active_below = active ? x->active_below + 1 : x->active_below - 1;
        // The parent counts x only by whether x has any.
        if (x->active_below != (active ? 1u : 0u)) return;
    }
}

void OrderedTuples::delete_nodes(OrderedTuplesNode* node) {
    // The trie is a binary tree of (max_child, next_smaller) links. Rotating the first link
    // into the second releases it without any memory of its own, so that it also works when
    // an allocation has just failed.
    while (node != nullptr) {
        OrderedTuplesNode* child = node->is_leaf() ? nullptr : node->max_child;
        if (child == nullptr) {
            OrderedTuplesNode* next = node->next_smaller;
            pool_.destroy(node);
            node = next;
        } else {
            node->max_child = child->next_smaller;
            child->next_smaller = node;
            node = child;
        }
    }
}

void OrderedTuples::release_trie() {
    if (root.max_child == nullptr) return;
    // Where no trie node holds room of its own, the blocks go whole: releasing the trie nodes
    // one by one read each of them once more, out of every cache (3.6 % of kanban-7's run).
    if (EntryList::none_spilled()) {
        pool_.clear();
    } else {
        delete_nodes(root.max_child);
    }
    root.min_child = nullptr;
    root.max_child = nullptr;
}

void OrderedTuples::clear() {
    release_trie();
    pool_.clear();
    support_.clear();
    rebuilding_ = false;
    gate_searches_at_ = 0;
    gate_descents_at_ = 0;
    gate_listed_at_ = listed_searches_;
    support_drops_ = 0;
    unanswered_drops_ = 0;
    support_windows_skipped_ = 0;
    root.min_child = nullptr;
    root.max_child = nullptr;
    root.active_below = 0;
    counted_entries_ = 0;
    twos_seen_ = false;
    plain_inserts_ = 0;
    made_bare_inner_ = false;
    depth_ = 0;
    tracked_ = false;
    tails_ = false;
    order_.clear();
    masks_levels_ = 0;
    laid_out_ = 0;
    insertions_ = 0;
    searches_ = 0;
    descents_ = 0;
}

namespace {
// The first trie node to finish below x in a walk that finishes children before parents:
// the end of the max_child chain.
OTNode* first_to_finish(OTNode* x) {
    while (!x->is_leaf()) x = x->max_child;
    return x;
}

void unlink_and_release(OTNode* x, OrderedTuples::TrieNodePool& pool) {
    OTNode* parent = x->parent;
    if (x->next_larger != nullptr) {
        x->next_larger->next_smaller = x->next_smaller;
    } else {
        parent->max_child = x->next_smaller;
    }
    if (x->next_smaller != nullptr) {
        x->next_smaller->next_larger = x->next_larger;
    } else {
        parent->min_child = x->next_larger;
    }
    pool.destroy(x);
}

// Releases x and then each ancestor left without children, up to the index's root.
void release_empty_branch(OTNode* x, const OTNode* index_root, OrderedTuples::TrieNodePool& pool) {
    while (x != index_root && x->is_leaf() && !x->has_entries()) {
        OTNode* parent = x->parent;
        unlink_and_release(x, pool);
        x = parent;
    }
}
}  // namespace

void OrderedTuples::erase(Node* node) {
    auto* leaf = static_cast<OrderedTuplesNode*>(node->index_leaf);
    if (leaf == nullptr) return;
    set_counted_active(node, false);
    const bool mixed = leaf->nodes.mixed();
    leaf->nodes.erase_last(node);
    node->index_leaf = nullptr;
    if (mixed) fit_masks_to_entry(*leaf);
    release_empty_branch(leaf, &root, pool_);
}

void OrderedTuples::fit_masks_to_entry(OrderedTuplesNode& leaf) {
    if (leaf.nodes.size() != 1) return;
    std::size_t level = 0;
    for (const OTNode* x = leaf.parent; x != &root; x = x->parent) level += 1 + x->run;
    suffix_masks(leaf.nodes.front()->marking, tail_masks_, level + 1, level_places(), level + 1);
    const Suffix& rest = tail_masks_[level + 1];
    leaf.min_rest = leaf.max_rest = rest.sum;
    leaf.any_masks.at_least[0] = rest.masks.at_least[0];
    if (!leaf.bare) leaf.any_masks = rest.masks;
}

std::size_t OrderedTuples::drop_dead_entries() {
    if (root.max_child == nullptr) return 0;
    std::size_t kept = 0;
    OTNode* x = first_to_finish(root.max_child);
    while (true) {
        // Where the walk goes after x, found before x may be released.
        OTNode* parent = x->parent;
        OTNode* next = x->next_smaller != nullptr ? first_to_finish(x->next_smaller) : parent;
        if (x->compact) {
            for (Node* node : x->nodes) {
                if (!node->subtree_inactive) continue;
                set_counted_active(node, false);
                node->index_leaf = nullptr;
            }
            const bool mixed = x->nodes.mixed();
            x->nodes.remove_if([](const Node* node) { return node->subtree_inactive; });
            if (mixed) fit_masks_to_entry(*x);
            kept += x->nodes.size();
        }
        // A leaf without entries, or a trie node whose children are all gone.
        if (x->is_leaf() && !x->has_entries()) unlink_and_release(x, pool_);
        if (next == &root) return kept;
        x = next;
    }
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
