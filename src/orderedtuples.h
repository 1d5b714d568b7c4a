#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "marking.h"
#include "node.h"
#include "slotpool.h"
#include "supportlists.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// A trie over the markings of tree nodes: level i stands for place i, the children of one trie
// node form a sorted list linked both ways, and the leaves hold the tree nodes whose marking
// spells the path to them.
class OrderedTuples {
  public:
    // The token counts that the masks tell apart: a place is set in mask k when it holds at
    // least mask_thresholds[k] tokens, omega counting as the largest. A mask of three tokens
    // rules out more trie nodes than one of omega on nets with larger counts (random/p62_t70:
    // 10 % fewer instructions), and changes nothing where counts are 0 or 1.
    static constexpr std::size_t mask_count = 3;
    // Markings of at most this many places are indexed in bare leaves, 56 bytes instead of 72.
    static constexpr std::size_t bare_leaf_places = 64;
    static constexpr token_t mask_thresholds[mask_count] = {1, 2, 3};
    // Places holding at least each threshold, folded onto 64 bits (place p on bit p mod 64).
    // Trivial, so that a compact trie node can leave the all_masks it lacks unconstructed:
    // write RestMasks{} for empty masks.
    struct RestMasks {
        std::uint64_t at_least[mask_count];
    };
    // The masks and the sum of a marking's places from each level on: entry l covers the
    // places of levels l and after, each on the bit of its place whatever its level.
    struct Suffix {
        RestMasks masks{};
        token_sum_t sum = 0;
    };
    using SuffixMasks = std::vector<Suffix>;
    // The entries from level `from` to `levels` (at most the marking's length); `out` is never
    // shrunk, and entries outside those are left as they were. `order` names the place of each
    // level and then the level of each place (as relevel keeps them); null stands for place i
    // at level i. A marking of many places that holds tokens in few is filled from those
    // alone.
    static void suffix_masks(const Marking& m, SuffixMasks& out, std::size_t levels = SIZE_MAX,
                             const std::uint32_t* order = nullptr, std::size_t from = 0);

    class TrieNodePool;

    // The tree nodes of one trie node. Most leaves hold one, which is kept in place; more go
    // to a room of their own (see Spill). Eight bytes either way, where a vector takes 24 and
    // a heap block for its first entry.
    class EntryList {
      public:
        EntryList() = default;
        EntryList(const EntryList&) = delete;
        EntryList& operator=(const EntryList&) = delete;
        EntryList(EntryList&& other) noexcept : first_(other.first_) { other.first_ = nullptr; }
        EntryList& operator=(EntryList&& other) noexcept;
        ~EntryList() { clear(); }

        bool empty() const { return first_ == nullptr; }
        std::size_t size() const;
        Node* const* begin() const;
        Node* const* end() const { return begin() + size(); }
        Node* front() const { return *begin(); }
        Node* back() const { return end()[-1]; }
        Node* operator[](std::size_t i) const { return begin()[i]; }
        void push_back(Node* node);
        // Puts the node before the entry at `at` (at the end for size()).
        void insert(std::size_t at, Node* node);
        // More than one entry.
        bool several() const { return spilled(); }
        // Entries that may hold different markings (see bucket_entries); only ever set with
        // several, and kept when entries go until one is left.
        bool mixed() const { return (reinterpret_cast<std::uintptr_t>(first_) & 2) != 0; }
        // On a list of several.
        void mark_mixed() {
            first_ = reinterpret_cast<Node*>(reinterpret_cast<std::uintptr_t>(first_) | 2);
        }
        // The entry of a list of one.
        Node* only() const { return first_; }
        // Removes the last occurrence of the node, if any.
        void erase_last(const Node* node);
        // Removes the nodes for which drop(node) holds, keeping the others in order.
        template <typename Drop>
        void remove_if(Drop drop);
        void clear() noexcept;

      private:
        // The only entry, or the spill of all of them with its lowest address bit set, and
        // the next one for mixed: tree nodes and spills are aligned, so that those bits are
        // never set in an address.
        Node* first_ = nullptr;

        // A list of several entries: this header and then room for `capacity` entries, in one
        // block. A vector would take 24 bytes of its own besides its room, and its entries one
        // more load away.
        struct Spill {
            std::uint32_t size;
            std::uint32_t capacity;
            Node** entries() { return reinterpret_cast<Node**>(this + 1); }
            Node* const* entries() const { return reinterpret_cast<Node* const*>(this + 1); }
        };
        static_assert(sizeof(Spill) == sizeof(Node*) && alignof(Spill) <= alignof(Node*),
                      "the header takes the room of an entry");
        // The room of spills: up to most_pooled entries it comes from slots of its size. A
        // large index of buckets (see bucket_entries) holds millions of such lists, to which
        // the general allocator gave a header each, and giving them back one by one at the end
        // took about a twentieth of mcc-Referendum-PT-0015's run.
        struct Room {
            static constexpr std::size_t most_pooled = 8;
            // A spill of no entries yet, with room for `capacity`.
            static Spill* take(std::size_t capacity);
            static void give_back(Spill* all) noexcept;
        };
        // A spilled list of the two entries, in that order, and its release.
        static Spill* make_spill(Node* first, Node* second);
        // Room for one more entry, moved to a larger spill where it is full.
        static Spill* with_room(Spill* all);
        static void drop(Spill& all) noexcept { Room::give_back(&all); }

        bool spilled() const { return (reinterpret_cast<std::uintptr_t>(first_) & 1) != 0; }
        Spill& spill() const {
            return *reinterpret_cast<Spill*>(reinterpret_cast<std::uintptr_t>(first_) &
                                             ~std::uintptr_t{3});
        }
        // Points the list at `all`, keeping the mixed mark.
        void set_spill(Spill* all) {
            first_ = reinterpret_cast<Node*>(reinterpret_cast<std::uintptr_t>(all) |
                                             (reinterpret_cast<std::uintptr_t>(first_) & 2) | 1);
        }
        // Back in place once at most one entry is left.
        void collapse() noexcept;

      public:
        // Whether no list anywhere has room of its own, so that a trie node's entries need no
        // releasing; false where that is not counted (see TARNFOLD_SLOTS_BYPASSED).
        static bool none_spilled();
    };

    class OrderedTuplesNode {
      public:
        // The most values of a run (see run_values) that one trie node keeps.
        static constexpr std::size_t longest_run = 8 / sizeof(token_t);
        // A run may go on past longest_run with zeros, which take no room: in the varying
        // places of a net of many places most markings are empty, and the trie would
        // otherwise be mostly chains of only children that hold a run of zeros each.
        static constexpr std::size_t longest_zero_run = UINT8_MAX;

        token_t value;
        // The number of levels of the run: run_values, then zeros up to longest_zero_run.
        std::uint8_t run = 0;
        // Allocated without the fields from min_child on, which only a trie node with
        // children needs; such a trie node is a leaf for good. Leaves are most of a large
        // trie, and this makes them 40 % smaller. The any_masks of a leaf of one marking stand
        // for its all_masks too. A leaf whose entries are mixed (see bucket_entries) holds
        // markings that agree up to its level and come in the order of the trie, equal ones
        // in the order they came; its bounds and masks are over all of them, and the searches
        // compare each.
        bool compact = false;
        // A compact trie node that keeps only the first of its any_masks, the marked places,
        // in an index of short markings (see bare_leaf_places): where those let a marking
        // through, the searches compare its counts, which cost little more than the other
        // masks for a few dozen places. An inner trie node of such an index is bare too: it
        // keeps the masks of the marked places alone, its "all" one in the room of its second
        // "any" one (see all_marked), and lacks the fields from all_masks on. A large index
        // of short markings has about one inner trie node per marking, most of them where two
        // markings part.
        bool bare = false;
        // Non-zero exactly when some entry below this trie node has its tree node counted
        // active (see track_activity); lets the searches for active nodes pass over dead
        // parts. A leaf counts its own counted entries, an inner trie node its children with
        // a non-zero count: a change of activity then climbs only as far as it changes
        // whether a trie node has any, not up to the root through every level.
        std::uint32_t active_below = 0;
        OrderedTuplesNode* next_smaller;
        OrderedTuplesNode* next_larger;
        // The trie node whose list holds this one; lets the searches climb back up a level
        // without recursion, so their depth does not grow with the number of places.
        OrderedTuplesNode* parent;
        // Entries sit at leaves only, and only inner trie nodes have runs, so the two share
        // their room: `nodes` exists in a compact trie node, `run_values` in a full one. Read
        // the entries of a trie node that may be full through has_entries().
        union {
            EntryList nodes;
            // With tails, an inner trie node also stands for the `run` levels after its own,
            // whose values every marking below it shares: run_values[i] is the value at
            // level + 1 + i, and 0 from longest_run on (read them through run_value). Such
            // levels would otherwise be a chain of only children, which is most of a large
            // trie. The children then form the list of the level after the run, and the
            // bounds and masks below are about the places after the run.
            token_t run_values[longest_run];
        };
        // Least and greatest sum of the entries after this level over the markings below this
        // trie node. A covered marking has no larger sum than the marking it is covered by, so
        // the searches skip a trie node whose bounds cannot be met. drop_dead_entries leaves
        // them as they are: bounds over more markings than remain are still bounds.
        token_sum_t min_rest;
        token_sum_t max_rest;
        // Masks of the places after this level over the markings below: `any_masks` where
        // some marking holds at least a threshold, `all_masks` where every marking does. A
        // marking that covers the query has the query's places of each threshold among its
        // own, so among the "any" ones; one that the query covers has its places among the
        // query's, so the "all" ones are. Like the sum bounds they stay valid when entries go.
        RestMasks any_masks;
        // From here on absent in a compact trie node.
        OrderedTuplesNode* min_child;
        OrderedTuplesNode* max_child;
        // Absent in a bare trie node.
        RestMasks all_masks;
        // A shortcut of the pruning search down a chain of children of value 0, each the
        // smallest child of the one before, inner, full and with a run of zeros: `jump` is a
        // full inner trie node of value 0 further down the chain, whose list lies `jump_levels`
        // levels below this one's children, and `jump_source` the trie node whose jump this
        // one is. A query of zeros at all levels of the chain down to `jump` would go down
        // every one of its trie nodes, passing over their larger siblings; it goes to `jump`
        // at once, and so does an insertion that would leave those trie nodes as they are.
        // The pruning searches make the links as they go; both are cleared when either end
        // goes or this one's run parts, so that a jump always ends on such a chain. Absent in
        // a bare trie node, like all_masks, and in an index without room for them (see
        // TrieNodePool::make_jump_room).
        // A trie node whose chain had no such node is its own jump, until twice as many
        // markings as had come then (`jump_levels`), and 64 more, have come into the index and
        // the chain may have grown.
        mutable OrderedTuplesNode* jump;
        mutable OrderedTuplesNode* jump_source;
        mutable std::uint32_t jump_levels;
        // Clears the jumps from and to this trie node, a full inner one.
        void forget_jumps() const noexcept {
            forget_jump();
            if (jump_source != nullptr) jump_source->jump = nullptr;
            jump_source = nullptr;
        }
        // Clears the jump from this trie node.
        void forget_jump() const noexcept {
            if (jump != nullptr && jump != this) jump->jump_source = nullptr;
            jump = nullptr;
        }

        // The "all" mask of the marked places, of an inner trie node.
        std::uint64_t& all_marked() { return bare ? any_masks.at_least[1] : all_masks.at_least[0]; }
        std::uint64_t all_marked() const {
            return bare ? any_masks.at_least[1] : all_masks.at_least[0];
        }

        // A compact trie node is only ever constructed in a slot of TrieNodePool::compact_bytes,
        // a bare one in one of TrieNodePool::bare_bytes, a bare inner one in one of
        // TrieNodePool::bare_inner_bytes.
        explicit OrderedTuplesNode(token_t value, OrderedTuplesNode* parent = nullptr,
                                   bool compact = false, bool bare = false);
        OrderedTuplesNode(const OrderedTuplesNode&) = delete;
        OrderedTuplesNode& operator=(const OrderedTuplesNode&) = delete;
        ~OrderedTuplesNode() {
            if (compact) nodes.~EntryList();
        }

        // The value of the run at level + 1 + i, for i below `run`.
        token_t run_value(std::size_t i) const {
            return i < longest_run ? run_values[i] : token_t{0};
        }
        // Whether the trie node holds tree nodes; false for every full one.
        bool has_entries() const { return compact && !nodes.empty(); }
        // Every leaf of an index is compact; a trie node in a full slot lacks children only
        // on its way to getting them, or to being released.
        bool is_leaf() const { return compact || max_child == nullptr; }

        // On a trie node acting as the root of a trie.
        // Both insertions return the deepest level of the leaf that takes the entry and of
        // the leaves that it moves down.
        // Each takes the order of the levels last, as suffix_masks does.
        unsigned long insert(Node* node, TrieNodePool& pool, SuffixMasks* masks = nullptr,
                             SuffixMasks* tail_masks = nullptr,
                             const std::uint32_t* order = nullptr,
                             std::size_t mask_levels = SIZE_MAX, std::size_t bucket_entries = 1);
        // On a trie node of the list at `level` whose parent is `list_parent`; `masks` are the
        // node's marking's suffix masks when known (else computed here), filled up to `mask_levels`
        // (as suffix_masks does), and filled further when the insertion goes deeper. With
        // `tail_masks` (room for the masks of another marking) the trie keeps tails: see
        // compress_tails; its leaves then take up to `bucket_entries` markings (see
        // OrderedTuples::bucket_entries).
        unsigned long insert(Node* node, unsigned long level, OrderedTuplesNode* list_parent,
                             TrieNodePool& pool, SuffixMasks* masks = nullptr,
                             SuffixMasks* tail_masks = nullptr,
                             const std::uint32_t* order = nullptr,
                             std::size_t mask_levels = SIZE_MAX, std::size_t bucket_entries = 1);
        // On a leaf of one marking above the last level, which differs from m and agrees with it up
        // to `level`: a new inner trie node takes the leaf's place in its list, the levels
        // after it on which both agree become its run, as far as it holds them, and the leaf,
        // with its entries, moves down to be its only child after the run. Returns the new
        // trie node. `tail_levels` tells how far tail_masks are filled for this leaf's
        // marking (0: not at all), and grows as needed; they are filled from the leaf's new
        // level on, as a tail that splits again only moves further down.
        OrderedTuplesNode* split_tail(const Marking& m, unsigned long level, TrieNodePool& pool,
                                      SuffixMasks& tail_masks, std::size_t& tail_levels,
                                      const std::uint32_t* order = nullptr);
        // On a leaf at `level` whose entries hold different markings: a new inner trie
        // node takes the leaf's place in its list, the levels after it on which all its
        // markings agree become its run, as far as it holds them, and below the run the
        // entries part by their value into leaves of their own, the smallest value staying in
        // this one. Returns the new trie node. `scratch` takes the masks of each marking.
        OrderedTuplesNode* split_bucket(unsigned long level, TrieNodePool& pool,
                                        SuffixMasks& scratch, const std::uint32_t* order = nullptr);
        // On an inner trie node at `level` whose run differs from m's values at its run
        // levels: the run ends before the first level where they differ, and the rest of the
        // trie node, from that level on, becomes its only child. Only the first `compared`
        // levels of the run are read: m is known to agree with the others.
        void split_run(const Marking& m, unsigned long level, TrieNodePool& pool,
                       const std::uint32_t* order, std::size_t compared);
        // On the largest trie node of a list at `level`.
        bool is_dominated(const Marking& m, unsigned long level) const;
        // The active tree node that is_dominated finds first, or null. With `tracked`, trie
        // nodes without counted active entries below are passed over. `masks`, here and for
        // prune, are m's suffix masks filled to one level below the deepest trie node, or null
        // to have them computed for the call.
        const Node* dominating_node(const Marking& m, unsigned long level, bool tracked = false,
                                    const SuffixMasks* masks = nullptr,
                                    const std::uint32_t* order = nullptr) const;
        // On the smallest trie node of a list at `level`.
        void prune(const Marking& m, unsigned long level, std::vector<Node*>* died = nullptr,
                   const SuffixMasks* masks = nullptr, const std::uint32_t* order = nullptr) const;
        // On the smallest trie node of a list at `level`.
        void accelerate(Marking& m, unsigned long level, bool tracked = false,
                        const std::uint32_t* order = nullptr) const;
    };

    // Trie nodes come from a pool of equal slots: an index holds millions of them, and the
    // general allocator would add a header to each and spread them over the heap. Released
    // slots are reused by later trie nodes, and the index's clear() returns the blocks. Under
    // AddressSanitizer each trie node is allocated on its own, so that a use after release is
    // still caught.
    class TrieNodePool {
      public:
        // The bytes of a compact trie node, up to the fields that only inner ones have, of a
        // bare compact one, up to the first of its any_masks, and of a bare inner one, up to
        // its all_masks.
        static constexpr std::size_t compact_bytes = offsetof(OrderedTuplesNode, min_child);
        static constexpr std::size_t bare_bytes =
            offsetof(OrderedTuplesNode, any_masks) + sizeof(std::uint64_t);
        static constexpr std::size_t bare_inner_bytes = offsetof(OrderedTuplesNode, all_masks);
        // The bytes of a full inner trie node without room for jumps.
        static constexpr std::size_t unjumped_bytes = offsetof(OrderedTuplesNode, jump);

        TrieNodePool() = default;
        TrieNodePool(const TrieNodePool&) = delete;
        TrieNodePool& operator=(const TrieNodePool&) = delete;

        OrderedTuplesNode* create(token_t value, OrderedTuplesNode* parent, bool compact = false);
        // An inner trie node of the same kind as `from` below `parent`, with its fields but
        // not its sibling links and jumps.
        OrderedTuplesNode* copy_of(const OrderedTuplesNode& from, OrderedTuplesNode* parent);
        void destroy(OrderedTuplesNode* node) noexcept;
        // The inner trie nodes taken and not destroyed.
        std::size_t inner_live() const {
            return full_.live() + jumping_.live() + bare_inner_.live() + inner_one_by_one_;
        }
        // Swaps the inner trie nodes of the two pools, leaving their leaves.
        void swap_inner_nodes(TrieNodePool& other) noexcept;
        // Makes room for as many inner trie nodes of each kind as `other` holds, so that
        // copying all of them allocates nothing more.
        void reserve_inner_like(const TrieNodePool& other);
        // Returns every block; no trie node of the pool may be left.
        void clear() noexcept;
        // Whether the trie nodes created from now on are bare, the leaves and the inner ones.
        void make_bare(bool leaves, bool inner) {
            bare_leaves_ = leaves;
            bare_inner_nodes_ = inner;
        }
        bool makes_bare_leaves() const { return bare_leaves_; }
        bool makes_bare_inner_nodes() const { return bare_inner_nodes_; }
        // Whether the full inner trie nodes have room for jumps; set while the pool holds no
        // inner trie node. Only the pruning searches of long sparse markings take jumps, and
        // elsewhere the room would make the trie larger for nothing (tally-20: 7.5 % more peak).
        void make_jump_room(bool room) { jump_room_ = room; }
        bool has_jump_room() const { return jump_room_; }

      private:
        // The bytes of the slot that the trie node came from.
        std::size_t slot_bytes(const OrderedTuplesNode& node) const;
        OrderedTuplesNode* make(token_t value, OrderedTuplesNode* parent, bool compact, bool bare);

        SlotPool<unjumped_bytes, alignof(OrderedTuplesNode)> full_;
        SlotPool<sizeof(OrderedTuplesNode), alignof(OrderedTuplesNode)> jumping_;
        SlotPool<compact_bytes, alignof(OrderedTuplesNode)> compact_;
        SlotPool<bare_bytes, alignof(OrderedTuplesNode)> bare_;
        SlotPool<bare_inner_bytes, alignof(OrderedTuplesNode)> bare_inner_;
        bool bare_leaves_ = false;
        bool bare_inner_nodes_ = false;
        bool jump_room_ = false;
        // Where the trie nodes are allocated one by one: the room reserved for inner ones,
        // and how many inner ones there are.
        struct SpareRoom {
            std::vector<void*> rooms;
            SpareRoom() = default;
            SpareRoom(const SpareRoom&) = delete;
            SpareRoom& operator=(const SpareRoom&) = delete;
            ~SpareRoom();
        };
        SpareRoom spare_;
        std::size_t inner_one_by_one_ = 0;
    };

    OrderedTuplesNode root;
    // In an index of short markings, inner trie nodes are bare once this many markings have
    // come with no count of 2 or more, and from the first such count on no longer: the masks
    // of two and three tokens rule out much in markings that hold them, and nothing in markings
    // of 0 and 1 tokens, where most of a large index is inner trie nodes. Tests set it lower.
    std::size_t bare_inner_after = 4096;
    // The inner trie nodes are moved into fresh slots, in the order of the searches, whenever
    // their number reaches this and twice their number at the last move. Tests set it lower.
    std::size_t relayout_from = std::size_t{1} << 16;
    // ... and only if the domination searches since then went down this many inner trie nodes
    // each on average. Those of tally-20 went down 13 to 17 (none since they pass over the trie
    // nodes on the query's own values) and gained nothing from a move; those of random/p60_t54
    // go down 37 to 65, of soter/firewall_d2 105 to 187. With 0 it always moves.
    std::size_t relayout_descents = 32;
    // With tails, a leaf takes markings that differ from its own after its level until it
    // holds this many entries, and only then parts into trie nodes below it. In a large index
    // of markings of 0 and 1 tokens (while inner trie nodes are bare) almost every trie node
    // is a leaf of one marking or an inner one where two part, and a search compares the few
    // markings of such a leaf about as fast as it passes those trie nodes. With 1 every leaf
    // holds a single marking. Tests set it lower.
    std::size_t bucket_entries = 8;
    // The same in an index of other markings, but only in a leaf that at most
    // bucket_tail_with_counts places follow. Higher up, the masks of the trie nodes that part
    // markings of larger counts rule out more than the search of such a leaf can, which reads
    // every tree node: leaves of 8 markings at every level made random/p60_t54 1.46 times
    // slower, of 4 1.23 times. Near the last level the trie below a leaf would be chains of a
    // few levels, a leaf and an inner trie node for each marking (tally-20: 168 bytes a
    // marking), which rule out little that comparing the short tails does not: leaves of 8
    // markings there take tally-20, kanban-7 and grid-16 in 0.58, 0.75 and 0.77 of the memory.
    // Tests set both lower and higher.
    std::size_t bucket_entries_with_counts = 8;
    std::size_t bucket_tail_with_counts = 8;
    // The lists of the active markings by marked place (see SupportLists) start, in an index
    // that tracks activity, once its domination searches go down into support_from_descents
    // inner trie nodes on average over support_window searches: soter/firewall_d2 goes down
    // 123 over the run, pipe_d2, firewall_d1 and reslockbeh_d1 9 to 17, where the lists cost
    // more to keep than they save. While they are kept, one search in support_sample goes to
    // the trie as well, and they go once the average over support_window / support_sample of
    // those falls below half the bound (pipe_d2's searches go down 65 trie nodes early on) or
    // once fewer searches were answered by the lists than went to the trie.
    std::size_t support_window = 4096;
    std::size_t support_from_descents = 64;
    std::size_t support_sample = 16;

    OrderedTuples();
    OrderedTuples(const OrderedTuples&) = delete;
    OrderedTuples& operator=(const OrderedTuples&) = delete;
    ~OrderedTuples();

    void insert(Node* node);
    // Some indexed active node covers m.
    bool is_dominated(const Marking& m) const;
    // The indexed active node that covers m and that is_dominated finds first, or null. With
    // `no_equal_active` the caller vouches that no indexed active node's marking equals m
    // (the answer is then the same, found sooner).
    const Node* dominating_node(const Marking& m, bool no_equal_active = false) const;
    // Accelerates m against the indexed nodes that are on the path, active and covered by m.
    void accelerate(Marking& m) const;
    // Hands every indexed node whose marking m covers to its ot_prune_helper, which appends
    // the nodes whose subtree died to `died` when it is given.
    void prune(const Marking& m, std::vector<Node*>* died = nullptr) const;

    // Activity tracking, for an owner that reports every change of `active` on its indexed
    // nodes through set_counted_active: the searches for active nodes then pass over trie
    // nodes without active entries below, which they otherwise read entry by entry. Off by
    // default, where every query reads the flags as they are. Turned off again by clear().
    void track_activity() { tracked_ = true; }
    // Tails, from now on until clear(): a trie node below which one marking only is indexed
    // holds that marking's entries itself, as a leaf above the last level, instead of a chain
    // of one trie node per remaining place; a chain grows only where a second marking parts
    // from it, and the levels on which the markings below a trie node all agree go into that
    // trie node's run (see run_values) rather than into only children. The queries compare
    // the rest of such a leaf's marking and the runs place by place, with the answers they
    // give without tails. Most of a large index is such chains, so this saves most of its trie
    // nodes and of the steps of its searches.
    void compress_tails() { tails_ = true; }
    bool tracks_activity() const { return tracked_; }
    // Counts the node's entry as active or not; nothing if it is counted so already.
    void set_counted_active(Node* node, bool active);
    // Removes the entry of an indexed tree node (the last one inserted for it), and the trie
    // nodes left without entries below them.
    void erase(Node* node);
    // Releases the trie node, everything below it and every sibling after it along next_smaller.
    void delete_nodes(OrderedTuplesNode* node);
    // Removes the entries of tree nodes whose whole subtree is inactive (Node::subtree_inactive)
    // and the trie nodes left without entries below them; returns the number of entries kept.
    // No query can tell such an entry from a missing one as long as the flag stays set, which
    // holds in the computer's tree, where those nodes never become active again.
    std::size_t drop_dead_entries();
    // Rebuilds the trie with place place_of_level[i] at level i, the entries and their counts
    // as they were; until clear(), later insertions and queries follow that order. Domination
    // and pruning give the same answers in any order; a trie whose first levels hold the
    // places in which the markings differ is shallower, and its searches, insertions and count
    // walks shorter. The first entry found and the order of the accelerations follow the
    // levels, so a caller that depends on those keeps place order.
    void relevel(std::vector<std::uint32_t> place_of_level);
    // The order that puts the places with a non-zero entry in `varies` first, both groups in
    // place order; empty when fewer than half of the places are zero there. A query that
    // differs from the indexed markings in a constant place fails at that place's level in
    // place order, but only at a tail once the place comes last: that pays only where the
    // constant places make up most of the depth of the trie.
    static std::vector<std::uint32_t> varying_first(const std::vector<char>& varies);
    // How many times the inner trie nodes were moved into fresh slots (see relayout_from).
    std::size_t relayouts() const { return relayouts_; }
    // How many times the pruning searches went down a jump (see OrderedTuplesNode::jump),
    // and whether the full inner trie nodes have room for jumps.
    std::size_t jumps() const { return jumps_; }
    bool has_jump_room() const { return pool_.has_jump_room(); }
    // How many times the insertions went down a jump past links that they left as they were.
    std::size_t chains_skipped() const { return chains_skipped_; }
    // How many domination searches the lists by marked place answered.
    std::size_t listed_searches() const { return listed_searches_; }
    // Whether the lists by marked place are kept now.
    bool lists_kept() const { return support_.kept(); }
    // The markings of at most about `most` active leaves, spread evenly over the trie.
    std::vector<const Marking*> active_sample(std::size_t most) const;
    // The order that puts the places with the fewest distinct values among the markings first,
    // and last the places with a single value, ties in place order. Where most places vary, a
    // trie whose upper levels take few values has narrow lists near the root, where a failing
    // search is cut by the values and the bounds below instead of going down most of the lists.
    static std::vector<std::uint32_t> fewest_values_first(
        const std::vector<const Marking*>& markings);
    // The number of trie nodes, without runs or tails, that the markings would take with
    // place_of_level[i] at level i (null: place order).
    static std::size_t trie_nodes(std::vector<const Marking*> markings,
                                  const std::uint32_t* place_of_level);
    // Sets varies[p] for every place p in which m differs from `first` (of the same length).
    static void note_varying(const Marking& m, const Marking& first, std::vector<char>& varies);
    // The place of each level and then the level of each place, or null for place order.
    const std::uint32_t* level_places() const { return order_.empty() ? nullptr : order_.data(); }
    // Empties the whole index; tree nodes are not touched.
    void clear();
    bool empty() const { return root.max_child == nullptr; }

  private:
    // Releases every trie node below the root, which is left without children.
    void release_trie();
    // Calls visit with every trie node that holds entries, in the order of the leaves.
    template <typename Visit>
    void for_each_leaf(Visit visit) const;
    // Calls visit with the range of entries of each marking, in the order of the trie.
    template <typename Visit>
    void for_each_marking(Visit visit) const;

    TrieNodePool pool_;
    // Insertions since clear(), which tell the pruning search when to look for a jump again,
    // the jumps taken and the chains that insertions skipped.
    std::size_t insertions_ = 0;
    mutable std::size_t jumps_ = 0;
    std::size_t chains_skipped_ = 0;
    bool tracked_ = false;
    // The entries counted active, for the sample's spread.
    std::size_t counted_entries_ = 0;
    bool twos_seen_ = false;
    std::size_t plain_inserts_ = 0;
    // Whether a bare inner trie node was made since clear().
    bool made_bare_inner_ = false;
    void note_bareness(const Marking& m);
    // The inner trie nodes live at the last doubling, moved or not, and the number of moves.
    std::size_t laid_out_ = 0;
    std::size_t relayouts_ = 0;
    // The domination searches since the last doubling and the inner trie nodes they went
    // down into: the move's gate reads them, and the lists' (see support_window).
    mutable std::size_t searches_ = 0;
    mutable std::size_t descents_ = 0;
    // The entries counted active by the places they mark, which answer the domination
    // searches of long sparse markings that a short list decides.
    SupportLists support_;
    // searches_ and descents_ when the lists were last considered, or when the move's gate
    // set them back.
    std::size_t gate_searches_at_ = 0;
    std::size_t gate_descents_at_ = 0;
    // The searches that the lists answered, and those that came while they were kept.
    mutable std::size_t listed_searches_ = 0;
    mutable std::size_t list_turns_ = 0;
    // listed_searches_ at the last look, the lists dropped since clear() and those of them
    // that answered too few searches, and the looks left to pass over before the lists may
    // start again.
    std::size_t gate_listed_at_ = 0;
    std::size_t support_drops_ = 0;
    std::size_t unanswered_drops_ = 0;
    std::size_t support_windows_skipped_ = 0;
    // Starts or drops the lists by the searches since they were last considered.
    void consider_support_lists(std::size_t places);
    // While relevel() inserts the entries again.
    bool rebuilding_ = false;
    // Moves every inner trie node into fresh slots, those of each list of siblings in a row
    // and the lists in the order the pruning search goes down to them. A search passes many
    // inner trie nodes for each leaf it reaches, and leaves stay where they are, with their
    // entries.
    void relayout();
    // Relinks the children of `parent`, the inner ones copied into `fresh` and released here.
    void copy_children(OrderedTuplesNode& parent, TrieNodePool& fresh);
    // A mixed leaf left with one entry takes the masks and bounds of that entry's marking:
    // prune reads the "any" masks of a leaf of one marking as its "all" ones.
    void fit_masks_to_entry(OrderedTuplesNode& leaf);
    void make_bare(bool leaves, bool inner);
    bool tails_ = false;
    // The deepest level of a leaf so far: no trie node lies deeper.
    std::size_t depth_ = 0;
    // The place of each level and then the level of each place, or empty for place order.
    std::vector<std::uint32_t> order_;
    // Room for the suffix masks of a query or of a marking being inserted, and of a tail.
    // For a sparse marking of at most 255 marked places, masks_ holds one entry per stretch
    // of levels between two marked ones and stretch_of_level_ names each level's (see
    // fill_masks); else it holds an entry per level and stretch_of_level_ is not read.
    mutable SuffixMasks masks_;
    mutable std::vector<std::uint8_t> stretch_of_level_;
    mutable bool masks_by_stretch_ = false;
    SuffixMasks tail_masks_;
    // The marking whose masks masks_ holds and how far they are filled: a new node's marking
    // is mostly looked up, pruned with and inserted as it is, one call after the other.
    mutable Marking masks_marking_;
    mutable std::size_t masks_levels_ = 0;
    // How many more markings fill_masks fills without looking for a sparse one.
    mutable unsigned dense_skips_ = 0;
    // Fills masks_ for m up to `levels` unless they are so already; returns how far they are.
    // A sparse marking is filled by stretches, for all its levels: a search reads a few of
    // the levels that a marking of thousands of places has, and writing an entry for each
    // cost more than the searches.
    std::size_t fill_masks(const Marking& m, std::size_t levels) const;
};

template <typename Drop>
void OrderedTuples::EntryList::remove_if(Drop drop) {
    if (!spilled()) {
        if (first_ != nullptr && drop(first_)) first_ = nullptr;
        return;
    }
    Spill& all = spill();
    Node** const begin = all.entries();
    all.size = static_cast<std::uint32_t>(std::remove_if(begin, begin + all.size, drop) - begin);
    collapse();
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
