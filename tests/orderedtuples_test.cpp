#include "orderedtuples.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "marking.h"
#include "node.h"

namespace tarnfold {

namespace {

using OTNode = OrderedTuples::OrderedTuplesNode;

// ---------------------------------------------------------------------------------------------
// Trees for the tests.

// One tree node as a test describes it: its marking, its parent (an earlier index, -1 for a
// root) and its flags.
struct NodeSetup {
    Marking marking;
    int parent = -1;
    bool active = true;
    bool on_path = false;
};

// Builds real tree nodes from a list of NodeSetup and releases them at the end. Several roots
// are allowed, so that a test can set up independent nodes.
class Forest {
  public:
    explicit Forest(const std::vector<NodeSetup>& layout) {
        for (const NodeSetup& setup : layout) {
            Node* parent = setup.parent < 0 ? nullptr : nodes_[static_cast<size_t>(setup.parent)];
            Node* node = new Node(Marking(setup.marking), parent);
            if (parent != nullptr) {
                parent->append_p_child(node);
            } else {
                roots_.push_back(node);
            }
            node->active = setup.active;
            node->on_path = setup.on_path;
            nodes_.push_back(node);
        }
    }
    Forest(const Forest&) = delete;
    Forest& operator=(const Forest&) = delete;
    ~Forest() {
        for (Node* root : roots_) delete_subtree(root);
    }

    // Gives every node the flags of its setup again, through activate so that the bookkeeping
    // of deactivated subtrees stays right.
    void reset(const std::vector<NodeSetup>& layout) {
        for (size_t i = 0; i < layout.size(); ++i) {
            if (layout[i].active) {
                nodes_[i]->activate();
            } else {
                nodes_[i]->active = false;
            }
            nodes_[i]->on_path = layout[i].on_path;
        }
    }

    // Adds a new inactive node on the path below `parent`, as the computer does before
    // pruning; detach_last takes it away again.
    Node* attach(size_t parent, const Marking& m) {
        Node* node = new Node(Marking(m), nodes_[parent]);
        nodes_[parent]->append_p_child(node);
        node->on_path = true;
        nodes_.push_back(node);
        return node;
    }
    void detach_last() {
        Node* node = nodes_.back();
        node->parent->children.remove_if([node](const Node* child) { return child == node; });
        nodes_.pop_back();
        delete_subtree(node);
    }

    Node* operator[](size_t i) const { return nodes_[i]; }
    size_t size() const { return nodes_.size(); }
    const std::vector<Node*>& nodes() const { return nodes_; }

    std::vector<bool> active_flags() const {
        std::vector<bool> flags;
        for (const Node* node : nodes_) flags.push_back(node->active);
        return flags;
    }

  private:
    std::vector<Node*> nodes_;
    std::vector<Node*> roots_;
};

std::string text_of(const Marking& marking) {
    std::ostringstream os;
    os << '(' << marking << ')';
    return os.str();
}

std::string describe(const std::vector<NodeSetup>& layout) {
    std::ostringstream os;
    for (size_t i = 0; i < layout.size(); ++i) {
        os << "  node " << i << " parent " << layout[i].parent << ' ' << text_of(layout[i].marking)
           << (layout[i].active ? " active" : " inactive") << (layout[i].on_path ? " on_path" : "")
           << '\n';
    }
    return os.str();
}

// ---------------------------------------------------------------------------------------------
// Looking at the trie.

// The values of the children of `parent` from the largest to the smallest, after checking that
// the list is linked consistently both ways and that every child knows its parent.
std::vector<token_t> list_values(const OTNode* parent) {
    std::vector<token_t> values;
    if (parent->max_child == nullptr || parent->min_child == nullptr) {
        EXPECT_EQ(parent->max_child, parent->min_child) << "only one end of a list is set";
        return values;
    }
    EXPECT_EQ(parent->max_child->next_larger, nullptr);
    const OTNode* last = nullptr;
    for (const OTNode* x = parent->max_child; x != nullptr; x = x->next_smaller) {
        EXPECT_EQ(x->next_larger, last) << "next_larger does not mirror next_smaller";
        EXPECT_EQ(x->parent, parent);
        values.push_back(x->value);
        last = x;
    }
    EXPECT_EQ(last, parent->min_child) << "the list along next_smaller ends off min_child";
    return values;
}

std::vector<Node*> entries_of(const OTNode* x) {
    return std::vector<Node*>(x->nodes.begin(), x->nodes.end());
}

const OTNode* child_with(const OTNode* parent, token_t value) {
    for (const OTNode* x = parent->max_child; x != nullptr; x = x->next_smaller) {
        if (x->value == value) return x;
    }
    ADD_FAILURE() << "no child with value " << static_cast<int>(value);
    return nullptr;
}

// The trie written out, lists from the largest value down, tree nodes named by their position
// in `nodes`: "1[3[0{1}] 0[2{0 3}]] ...".
void dump_list(const OTNode* parent, const std::map<const Node*, size_t>& ids, std::ostream& os) {
    for (const OTNode* x = parent->max_child; x != nullptr; x = x->next_smaller) {
        if (x != parent->max_child) os << ' ';
        os << static_cast<int>(x->value);
        if (x->is_leaf()) {
            os << '{';
            for (size_t i = 0; i < x->nodes.size(); ++i) {
                os << (i == 0 ? "" : " ") << ids.at(x->nodes[i]);
            }
            os << '}';
        } else {
            os << '[';
            dump_list(x, ids, os);
            os << ']';
        }
    }
}

std::string dump(const OrderedTuples& index, const std::vector<Node*>& nodes) {
    std::map<const Node*, size_t> ids;
    for (size_t i = 0; i < nodes.size(); ++i) ids[nodes[i]] = i;
    std::ostringstream os;
    dump_list(&index.root, ids, os);
    return os.str();
}

long long sum_after(const Marking::Tokens& tokens, size_t level) {
    long long sum = 0;
    for (size_t i = level + 1; i < tokens.size(); ++i) sum += tokens[i];
    return sum;
}

// Checks every invariant of a trie that holds `indexed` (in insertion order, all of length
// `places`): sorted lists linked both ways, parent links, leaves exactly at the last level,
// each tree node once in the leaf of its marking, and the sum bounds of every trie node equal
// to the least and greatest sum after its level (and its run) over the markings below it.
class TrieChecker {
  public:
    // With `tails`, a leaf may sit above the last level and holds one marking; with
    // `loose_bounds`, entries may have gone since the bounds were set, which then only have to
    // hold, not to be met.
    TrieChecker(const OrderedTuples& index, const std::vector<Node*>& indexed, size_t places,
                bool tails = false, bool loose_bounds = false)
        : index_(index),
          indexed_(indexed),
          places_(places),
          tails_(tails),
          loose_bounds_(loose_bounds) {}

    testing::AssertionResult check() {
        if (index_.root.value != -1) fail("root value is not -1");
        if (!index_.root.nodes.empty()) fail("root holds tree nodes");
        if (index_.root.next_smaller != nullptr || index_.root.next_larger != nullptr) {
            fail("root has siblings");
        }
        if (indexed_.empty() != index_.empty()) fail("empty() disagrees with the contents");
        std::vector<token_t> prefix;
        check_list(&index_.root, 0, prefix);
        std::vector<Node*> expected = indexed_;
        std::stable_sort(expected.begin(), expected.end(), [](const Node* a, const Node* b) {
            return a->marking.tokens < b->marking.tokens;
        });
        if (seen_ != expected) fail("leaves do not hold the indexed nodes in insertion order");
        if (errors_.empty()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << errors_;
    }

  private:
    void fail(const std::string& what) { errors_ += what + "\n"; }

    // Returns the markings below `parent`, whose children form the list at `level`.
    std::vector<const Node*> check_list(const OTNode* parent, size_t level,
                                        std::vector<token_t>& prefix) {
        std::vector<const Node*> below;
        if ((parent->min_child == nullptr) != (parent->max_child == nullptr)) {
            fail("only one end of a list is set");
            return below;
        }
        if (parent->max_child == nullptr) return below;
        if (level >= places_) {
            fail("trie deeper than the markings");
            return below;
        }
        // Walked from the smallest value so that the leaves come out in lexicographic order.
        const OTNode* previous = nullptr;
        for (const OTNode* x = parent->min_child; x != nullptr; x = x->next_larger) {
            if (x->next_smaller != previous) fail("next_smaller does not mirror next_larger");
            if (previous != nullptr && !(previous->value < x->value)) {
                fail("values not strictly increasing along next_larger");
            }
            if (x->parent != parent) fail("wrong parent link");
            prefix.push_back(x->value);
            if (x->run != 0 && !tails_) fail("run without tails");
            if (x->run != 0 && x->is_leaf()) fail("leaf with a run");
            const size_t run = x->run;
            for (size_t i = 0; i < run; ++i) prefix.push_back(x->run_value(i));
            std::vector<const Node*> mine;
            if (x->is_leaf()) {
                if (!x->compact) fail("leaf in a full-size slot");
                if (level + 1 != places_ && !tails_) fail("leaf above the last level");
                if (x->nodes.empty()) fail("leaf without tree nodes");
                // A leaf above the last level may take up to bucket_entries markings.
                std::set<Marking::Tokens> held;
                for (Node* node : x->nodes) held.insert(node->marking.tokens);
                if (held.size() > 1 && !x->nodes.mixed())
                    fail("leaf of several markings not mixed");
                const size_t most =
                    std::max(index_.bucket_entries, index_.bucket_entries_with_counts);
                if (held.size() > (tails_ ? most : 1)) {
                    fail("leaf of too many markings");
                }
                for (Node* node : x->nodes) {
                    const auto& tokens = node->marking.tokens;
                    if (!std::equal(prefix.begin(), prefix.end(), tokens.begin())) {
                        fail("tree node in the wrong leaf");
                    }
                    if (node->index_leaf != x) fail("tree node does not know its leaf");
                    seen_.push_back(node);
                    mine.push_back(node);
                }
            } else {
                // An inner trie node has no room for entries: one put there would be missing
                // from the leaves, which the check of the indexed nodes catches.
                mine = check_list(x, level + 1 + run, prefix);
                if (!x->bare && index_.has_jump_room()) check_jumps(x);
            }
            prefix.resize(prefix.size() - 1 - run);
            long long least = 0;
            long long greatest = 0;
            for (size_t i = 0; i < mine.size(); ++i) {
                const long long sum = sum_after(mine[i]->marking.tokens, level + run);
                least = i == 0 ? sum : std::min(least, sum);
                greatest = i == 0 ? sum : std::max(greatest, sum);
            }
            const bool bounds_met = x->min_rest == least && x->max_rest == greatest;
            const bool bounds_hold = x->min_rest <= least && x->max_rest >= greatest;
            if (!mine.empty() && !(loose_bounds_ ? bounds_hold : bounds_met)) {
                fail("sum bounds do not match the markings below");
            }
            if (!x->is_leaf() && !mine.empty()) check_masks(*x, mine, level + run + 1);
            // A leaf counts its counted entries, an inner trie node its children that have any.
            long long counted = 0;
            for (const Node* node : mine) counted += node->counted_active ? 1 : 0;
            long long expected = 0;
            if (x->is_leaf()) {
                for (const Node* node : x->nodes) expected += node->counted_active ? 1 : 0;
            } else {
                for (const OTNode* c = x->min_child; c != nullptr; c = c->next_larger)
                    expected += c->active_below != 0 ? 1 : 0;
            }
            if (x->active_below != expected || (x->active_below != 0) != (counted != 0)) {
                fail("count of active entries is off");
            }
            below.insert(below.end(), mine.begin(), mine.end());
            previous = x;
        }
        if (previous != parent->max_child) fail("list along next_larger ends off max_child");
        return below;
    }

    // The masks of an inner trie node against those of the markings below it, of the places
    // from `after` on: its "any" ones hold all of theirs, its "all" ones only those that every
    // one holds. A bare one keeps those of the marked places alone.
    void check_masks(const OTNode& x, const std::vector<const Node*>& below, size_t after) {
        OrderedTuples::RestMasks any{};
        OrderedTuples::RestMasks all{};
        for (size_t k = 0; k < OrderedTuples::mask_count; ++k) all.at_least[k] = ~uint64_t{0};
        OrderedTuples::SuffixMasks suffix;
        for (const Node* node : below) {
            OrderedTuples::suffix_masks(node->marking, suffix);
            const OrderedTuples::RestMasks& own = suffix[after].masks;
            for (size_t k = 0; k < OrderedTuples::mask_count; ++k) {
                any.at_least[k] |= own.at_least[k];
                all.at_least[k] &= own.at_least[k];
            }
        }
        const size_t kept = x.bare ? 1 : OrderedTuples::mask_count;
        for (size_t k = 0; k < kept; ++k) {
            const uint64_t has_any = x.any_masks.at_least[k];
            const uint64_t has_all = x.bare ? x.all_marked() : x.all_masks.at_least[k];
            if ((any.at_least[k] & ~has_any) != 0 || (has_all & ~all.at_least[k]) != 0) {
                fail("masks do not hold the markings below");
            }
        }
    }

    // A link of a chain of zeros that jumps pass over.
    static bool zero_link(const OTNode* x) {
        if (x == nullptr || x->compact || x->bare || x->value != 0) return false;
        for (size_t i = 0; i < x->run; ++i) {
            if (x->run_value(i) != 0) return false;
        }
        return true;
    }

    // A jump ends further down the chain of zeros below its trie node, at its level, and both
    // ends know of it.
    void check_jumps(const OTNode* x) {
        if (x->jump_source != nullptr && x->jump_source->jump != x) {
            fail("jump end whose source jumps elsewhere");
        }
        if (x->jump == nullptr || x->jump == x) return;
        if (x->jump->jump_source != x) fail("jump to a trie node that does not know it");
        if (!zero_link(x->jump)) fail("jump to a trie node off the chain of zeros");
        size_t levels = 0;
        const OTNode* link = x->min_child;
        for (; link != x->jump; link = link->min_child) {
            if (!zero_link(link)) {
                fail("jump over a trie node off the chain of zeros");
                return;
            }
            levels += 1 + link->run;
        }
        if (levels != x->jump_levels || levels == 0) fail("jump to the wrong level");
    }

    const OrderedTuples& index_;
    const std::vector<Node*>& indexed_;
    size_t places_;
    bool tails_;
    bool loose_bounds_;
    std::vector<Node*> seen_;
    std::string errors_;
};

// ---------------------------------------------------------------------------------------------
// The worked example: P (1, 0, 2), Q (1, 3, 0), R (0, 0, omega), S (1, 0, 2).

TEST(OrderedTuplesTest, WorkedExampleBuildsListsAndAnswersQueries) {
    // Independent nodes, so that pruning one does not take the others along as its subtree.
    // P and Q are the ones on the path for the acceleration.
    const std::vector<NodeSetup> layout = {
        {{1, 0, 2}, -1, true, true},
        {{1, 3, 0}, -1, true, true},
        {{0, 0, omega}, -1, true, false},
        {{1, 0, 2}, -1, true, false},
    };
    Forest forest(layout);
    Node* const p = forest[0];
    Node* const q = forest[1];
    Node* const r = forest[2];
    Node* const s = forest[3];
    OrderedTuples index;
    for (Node* node : forest.nodes()) index.insert(node);
    EXPECT_TRUE(TrieChecker(index, forest.nodes(), 3).check());

    EXPECT_EQ(list_values(&index.root), (std::vector<token_t>{1, 0}));
    const OTNode* one = child_with(&index.root, 1);
    const OTNode* zero = child_with(&index.root, 0);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(index.root.max_child, one);
    EXPECT_EQ(index.root.min_child, zero);
    EXPECT_EQ(one->next_smaller, zero);
    EXPECT_EQ(zero->next_larger, one);
    EXPECT_EQ(one->next_larger, nullptr);
    EXPECT_EQ(zero->next_smaller, nullptr);

    EXPECT_EQ(list_values(one), (std::vector<token_t>{3, 0}));
    const OTNode* one_three = child_with(one, 3);
    const OTNode* one_zero = child_with(one, 0);
    ASSERT_NE(one_three, nullptr);
    ASSERT_NE(one_zero, nullptr);
    EXPECT_EQ(one->max_child, one_three);
    EXPECT_EQ(one->min_child, one_zero);

    EXPECT_EQ(list_values(one_three), (std::vector<token_t>{0}));
    EXPECT_TRUE(one_three->max_child->is_leaf());
    EXPECT_EQ(entries_of(one_three->max_child), (std::vector<Node*>{q}));

    EXPECT_EQ(list_values(one_zero), (std::vector<token_t>{2}));
    EXPECT_TRUE(one_zero->max_child->is_leaf());
    EXPECT_EQ(entries_of(one_zero->max_child), (std::vector<Node*>{p, s}));

    EXPECT_EQ(list_values(zero), (std::vector<token_t>{0}));
    const OTNode* zero_zero = zero->max_child;
    ASSERT_NE(zero_zero, nullptr);
    EXPECT_EQ(list_values(zero_zero), (std::vector<token_t>{omega}));
    EXPECT_TRUE(zero_zero->max_child->is_leaf());
    EXPECT_EQ(entries_of(zero_zero->max_child), (std::vector<Node*>{r}));
    EXPECT_EQ(dump(index, forest.nodes()),
              "1[3[0{1}] 0[2{0 3}]] 0[0[" + std::to_string(static_cast<int>(omega)) + "{2}]]");

    EXPECT_TRUE(index.is_dominated(Marking{1, 0, 1}));
    p->active = false;
    s->active = false;
    EXPECT_FALSE(index.is_dominated(Marking{1, 0, 1}));
    p->active = true;
    s->active = true;

    Marking m{1, 2, 5};
    index.accelerate(m);
    EXPECT_EQ(m, (Marking{1, omega, omega}));

    // Pruning last, since it changes the flags. Nothing is on the path here.
    for (Node* node : forest.nodes()) node->on_path = false;
    index.prune(Marking{1, 3, 2});
    EXPECT_FALSE(p->active);
    EXPECT_FALSE(q->active);
    EXPECT_FALSE(s->active);
    EXPECT_TRUE(r->active);
}

// ---------------------------------------------------------------------------------------------
// Edge cases.

TEST(OrderedTuplesTest, EmptyIndexAnswersFalseAndChangesNothing) {
    OrderedTuples index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.root.value, -1);
    EXPECT_FALSE(index.is_dominated(Marking{0, 0}));
    Marking m{3, omega};
    index.accelerate(m);
    EXPECT_EQ(m, (Marking{3, omega}));
    index.prune(Marking{omega, omega});

    // A null pointer and a marking of length 0 are not taken.
    Forest forest({{Marking(), -1, true, true}});
    index.insert(nullptr);
    index.insert(forest[0]);
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.is_dominated(Marking()));
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.root.value, -1);
}

TEST(OrderedTuplesTest, OnePlaceKeepsLeavesAtLevelZero) {
    const std::vector<NodeSetup> layout = {
        {{3}, -1, true, true},
        {{1}, 0, false, true},
        {{omega}, 0, true, false},
        {{3}, 1, true, false},
    };
    Forest forest(layout);
    OrderedTuples index;
    for (Node* node : forest.nodes()) index.insert(node);
    EXPECT_TRUE(TrieChecker(index, forest.nodes(), 1).check());
    EXPECT_EQ(list_values(&index.root), (std::vector<token_t>{omega, 3, 1}));
    for (const OTNode* x = index.root.max_child; x != nullptr; x = x->next_smaller) {
        EXPECT_TRUE(x->is_leaf());
    }
    // Equal markings share one leaf, in insertion order.
    EXPECT_EQ(entries_of(child_with(&index.root, 3)), (std::vector<Node*>{forest[0], forest[3]}));

    EXPECT_TRUE(index.is_dominated(Marking{3}));
    EXPECT_TRUE(index.is_dominated(Marking{omega}));
    forest[2]->active = false;
    EXPECT_FALSE(index.is_dominated(Marking{4}));
    EXPECT_TRUE(index.is_dominated(Marking{2}));

    // (1) is on the path but inactive, so the next leaf (3) is the one applied, and it raises
    // nothing in (3); had (1) been used, the entry would have become omega.
    Marking m{3};
    index.accelerate(m);
    EXPECT_EQ(m, (Marking{3}));
    forest[1]->active = true;
    index.accelerate(m);
    EXPECT_EQ(m, (Marking{omega}));

    // (1) is active again and on the path, so (2) deactivates it and its subtree, node 3.
    index.prune(Marking{2});
    EXPECT_EQ(forest.active_flags(), (std::vector<bool>{true, false, false, false}));
}

// is_dominated and prune on small hand-made tries. `after_prune` gives the active flags once
// prune has run with the query.
struct QueryCase {
    const char* name;
    std::vector<NodeSetup> nodes;
    Marking query;
    bool dominated;
    std::vector<bool> after_prune;
};

class OrderedTuplesQueryTest : public testing::TestWithParam<QueryCase> {};

TEST_P(OrderedTuplesQueryTest, DominationAndPruning) {
    const QueryCase& c = GetParam();
    Forest forest(c.nodes);
    OrderedTuples index;
    for (Node* node : forest.nodes()) index.insert(node);
    EXPECT_EQ(index.is_dominated(c.query), c.dominated);
    index.prune(c.query);
    EXPECT_EQ(forest.active_flags(), c.after_prune);
}

const token_t w = omega;

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderedTuplesQueryTest,
    testing::Values(
        QueryCase{"IndexedOmegaCoversAnyValue", {{{w}}}, Marking{w - 1}, true, {true}},
        QueryCase{"QueryOmegaNeedsIndexedOmega", {{{w - 1}}}, Marking{w}, false, {false}},
        QueryCase{"OmegaCoversOmega", {{{w, 0}}}, Marking{w, 0}, true, {false}},
        QueryCase{"OmegaInEitherPlace", {{{w, 0}}, {{3, w}}}, Marking{4, 1}, false, {true, true}},
        QueryCase{"OmegaInTheLastPlace", {{{w, 0}}, {{3, w}}}, Marking{3, w}, true, {true, false}},
        QueryCase{"EqualMarkingCovers", {{{2, 2}}}, Marking{2, 2}, true, {false}},
        QueryCase{"InactiveLargestLeafThenActiveSmallerLeaf",
                  {{{1, 5}, -1, false}, {{1, 3}}, {{1, 1}}},
                  Marking{1, 2},
                  true,
                  {false, true, false}},
        QueryCase{"InactiveNodesDoNotCover",
                  {{{1, 5}, -1, false}, {{2, 2}, -1, false}, {{0, 9}}},
                  Marking{1, 2},
                  false,
                  {false, false, true}},
        QueryCase{"SmallerFirstValueSkipsTheList",
                  {{{0, 9}}, {{2, 1}}},
                  Marking{1, 2},
                  false,
                  {true, true}},
        // An inactive node off the path is still handed over and takes its subtree along.
        QueryCase{"InactiveOffPathNodeDeactivatesItsSubtree",
                  {{{1, 1}, -1, false}, {{5, 5}, 0, true}},
                  Marking{2, 2},
                  true,
                  {false, false}},
        // An inactive node on the path is handed over too, but protects its subtree.
        QueryCase{"InactiveOnPathNodeKeepsItsSubtree",
                  {{{1, 1}, -1, false, true}, {{5, 5}, 0, true}},
                  Marking{2, 2},
                  true,
                  {false, true}},
        QueryCase{"ActiveOnPathNodeIsDeactivated",
                  {{{1, 1}, -1, true, true}, {{5, 5}, 0, true}},
                  Marking{2, 2},
                  true,
                  {false, false}},
        // A large first entry with a small rest and the other way round: each passes one
        // bound and fails the other.
        QueryCase{"LargeSumsElsewhereDoNotCover",
                  {{{9, 0, 0}}, {{0, 9, 9}}, {{2, 2, 1}}},
                  Marking{2, 2, 2},
                  false,
                  {true, true, false}},
        // Below the trie node of 5, a child of value v leaves room for at most 6 - v tokens
        // after it (4 - v in the third case): the search starts at the largest child that
        // leaves the query's tokens room, which may be the smallest or one between.
        QueryCase{"OnlyTheSmallestChildLeavesRoomForTheRest",
                  {{{5, 1, 0, 0}}, {{5, 0, 3, 3}}},
                  Marking{5, 0, 3, 3},
                  true,
                  {true, false}},
        QueryCase{"NoChildLeavesRoomForTheRest",
                  {{{5, 2, 0, 0}}, {{5, 1, 1, 1}}},
                  Marking{5, 0, 2, 1},
                  false,
                  {true, true}},
        QueryCase{"AChildBetweenLeavesRoomForTheRest",
                  {{{5, 3, 0, 0}}, {{5, 1, 3, 0}}, {{5, 0, 1, 1}}},
                  Marking{5, 1, 2, 0},
                  true,
                  {true, true, true}}),
    [](const testing::TestParamInfo<QueryCase>& param_info) {
        return std::string(param_info.param.name);
    });

void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

struct AccelerateCase {
    const char* name;
    std::vector<NodeSetup> nodes;
    Marking m;
    Marking expected;
};

void PrintTo(const AccelerateCase& c, std::ostream* os) {
    *os << c.name;
}

class OrderedTuplesAccelerateTest : public testing::TestWithParam<AccelerateCase> {};

TEST_P(OrderedTuplesAccelerateTest, Accelerates) {
    const AccelerateCase& c = GetParam();
    Forest forest(c.nodes);
    OrderedTuples index;
    for (Node* node : forest.nodes()) index.insert(node);
    Marking m = c.m;
    index.accelerate(m);
    EXPECT_EQ(m, c.expected) << text_of(m);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderedTuplesAccelerateTest,
    testing::Values(
        // Both leaves cover and hold active nodes on the path: the smaller one is applied.
        AccelerateCase{"TwoLeavesSmallerApplied",
                       {{{1, 0}, -1, true, true}, {{1, 1}, 0, true, true}},
                       Marking{1, 1},
                       Marking{1, w}},
        // The smaller leaf is inactive, so the larger one is applied and raises nothing.
        AccelerateCase{"TwoLeavesSmallerInactive",
                       {{{1, 0}, -1, false, true}, {{1, 1}, 0, true, true}},
                       Marking{1, 1},
                       Marking{1, 1}},
        AccelerateCase{"OffPathNodeIgnored",
                       {{{1, 0}, -1, true, true}, {{0, 0}, 0, true, false}},
                       Marking{1, 1},
                       Marking{1, w}},
        AccelerateCase{
            "UncoveredNodeIgnored", {{{2, 0}, -1, true, true}}, Marking{1, 1}, Marking{1, 1}},
        AccelerateCase{
            "OmegaCoveredByOmega", {{{w, 0}, -1, true, true}}, Marking{w, 1}, Marking{w, w}},
        AccelerateCase{
            "OmegaNotCoveredByFinite", {{{w, 0}, -1, true, true}}, Marking{5, 1}, Marking{5, 1}},
        // The first leaf turns place 1 into omega, which lets the larger value 5 at level 1
        // pass, and that leaf then turns place 2 into omega.
        AccelerateCase{"AccelerationLetsLargerValuesPass",
                       {{{0, 0, 3}, -1, true, true}, {{0, 5, 1}, 0, true, true}},
                       Marking{0, 2, 3},
                       Marking{0, w, w}}),
    [](const testing::TestParamInfo<AccelerateCase>& param_info) {
        return std::string(param_info.param.name);
    });

TEST(OrderedTuplesTest, InsertingAtEitherEndMovesMinAndMaxChild) {
    Forest forest({{{2, 2}}, {{4, 1}}, {{0, 3}}, {{3, 0}}, {{2, 0}}, {{2, 5}}});
    OrderedTuples index;
    index.insert(forest[0]);
    index.insert(forest[1]);
    EXPECT_EQ(index.root.max_child->value, 4);
    EXPECT_EQ(index.root.min_child->value, 2);
    index.insert(forest[2]);
    EXPECT_EQ(index.root.max_child->value, 4);
    EXPECT_EQ(index.root.min_child->value, 0);
    index.insert(forest[3]);  // in the middle
    EXPECT_EQ(list_values(&index.root), (std::vector<token_t>{4, 3, 2, 0}));
    index.insert(forest[4]);
    index.insert(forest[5]);
    const OTNode* two = child_with(&index.root, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(list_values(two), (std::vector<token_t>{5, 2, 0}));
    EXPECT_EQ(two->max_child->value, 5);
    EXPECT_EQ(two->min_child->value, 0);
    EXPECT_TRUE(TrieChecker(index, forest.nodes(), 2).check());
}

// One entry in place, more in a room of their own: the list keeps insertion order through
// both, and erase_last takes the last of equal entries.
TEST(OrderedTuplesTest, EntryListKeepsOrderInPlaceAndSpilled) {
    Node a(Marking{0}, nullptr), b(Marking{1}, nullptr), c(Marking{2}, nullptr);
    using Entries = std::vector<Node*>;
    const auto contents = [](const OrderedTuples::EntryList& list) {
        EXPECT_EQ(list.empty(), list.size() == 0);
        return Entries(list.begin(), list.end());
    };
    OrderedTuples::EntryList list;
    EXPECT_EQ(contents(list), Entries{});
    list.push_back(&a);
    EXPECT_EQ(contents(list), Entries{&a});
    EXPECT_EQ(list.front(), &a);
    for (Node* node : {&b, &a, &c}) list.push_back(node);
    EXPECT_EQ(contents(list), (Entries{&a, &b, &a, &c}));
    EXPECT_EQ(list[3], &c);
    list.erase_last(&a);
    EXPECT_EQ(contents(list), (Entries{&a, &b, &c}));
    list.erase_last(&c);
    list.erase_last(&c);  // not there any more: nothing changes
    EXPECT_EQ(contents(list), (Entries{&a, &b}));
    list.remove_if([&](const Node* node) { return node == &a; });
    EXPECT_EQ(contents(list), Entries{&b});
    OrderedTuples::EntryList moved = std::move(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(contents(moved), Entries{&b});
    moved.push_back(&c);
    moved.remove_if([](const Node*) { return true; });
    EXPECT_TRUE(moved.empty());
    moved.push_back(&a);
    moved.push_back(&b);
    list = std::move(moved);  // the spilled entries move, and the source is left empty
    EXPECT_EQ(contents(list), (Entries{&a, &b}));
    EXPECT_TRUE(moved.empty());
    // Put before a given entry, at the end for the size, in place and spilled.
    OrderedTuples::EntryList placed;
    placed.insert(0, &b);
    placed.insert(0, &a);
    placed.insert(2, &c);
    placed.insert(1, &c);
    EXPECT_EQ(contents(placed), (Entries{&a, &c, &b, &c}));
}

// A list of several markings that may differ keeps that mark while its entries move to larger
// rooms, and drops it once one entry is left.
TEST(OrderedTuplesTest, EntryListKeepsItsMixedMarkAsItsRoomGrows) {
    std::vector<std::unique_ptr<Node>> nodes;
    for (token_t i = 0; i < 20; ++i) nodes.push_back(std::make_unique<Node>(Marking{i}, nullptr));
    OrderedTuples::EntryList list;
    list.push_back(nodes[0].get());
    list.push_back(nodes[1].get());
    list.mark_mixed();
    std::vector<Node*> expected{nodes[0].get(), nodes[1].get()};
    for (std::size_t i = 2; i < nodes.size(); ++i) {
        // Alternately at the end and at the front, the two ways a list grows.
        const std::size_t at = i % 2 == 0 ? list.size() : 0;
        list.insert(at, nodes[i].get());
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), nodes[i].get());
        EXPECT_TRUE(list.mixed()) << i + 1 << " entries";
        EXPECT_EQ(std::vector<Node*>(list.begin(), list.end()), expected);
    }
    list.remove_if([&](const Node* node) { return node != nodes[5].get(); });
    EXPECT_FALSE(list.mixed());
    EXPECT_FALSE(list.several());
    EXPECT_EQ(list.only(), nodes[5].get());
}

// Lists of up to a few dozen entries side by side, as the leaves of a large index hold them:
// their room comes from slots of two, four and eight entries and from the heap beyond, and is
// given back and taken again as they grow and shrink. Each keeps the entries of a plain
// vector put through the same changes.
TEST(OrderedTuplesTest, EntryListsGrowAndShrinkThroughEveryRoomSize) {
    std::vector<std::unique_ptr<Node>> nodes;
    for (token_t i = 0; i < 24; ++i) nodes.push_back(std::make_unique<Node>(Marking{i}, nullptr));
    constexpr std::size_t lists = 16;
    std::vector<OrderedTuples::EntryList> index(lists);
    std::vector<std::vector<Node*>> model(lists);
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const std::size_t l = random() % lists;
        Node* node = nodes[random() % nodes.size()].get();
        std::vector<Node*>& entries = model[l];
        const unsigned change = random() % 8;
        if (change < 4 && entries.size() < 40) {
            const std::size_t at = random() % (entries.size() + 1);
            index[l].insert(at, node);
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), node);
        } else if (change < 7) {
            index[l].erase_last(node);
            const auto found = std::find(entries.rbegin(), entries.rend(), node);
            if (found != entries.rend()) entries.erase(std::next(found).base());
        } else {
            index[l].remove_if([&](const Node* entry) { return entry == node; });
            entries.erase(std::remove(entries.begin(), entries.end(), node), entries.end());
        }
        ASSERT_EQ(std::vector<Node*>(index[l].begin(), index[l].end()), entries) << "step " << step;
    }
    for (std::size_t l = 0; l < lists; ++l) {
        EXPECT_EQ(std::vector<Node*>(index[l].begin(), index[l].end()), model[l]);
        index[l].clear();
        EXPECT_TRUE(index[l].empty());
    }
}

// Clearing or releveling an index whose lists have no room of their own gives its blocks back
// whole, without reading the trie nodes: that must hold exactly while no list anywhere has
// room of its own, which the lists count.
TEST(OrderedTuplesTest, ListsWithRoomOfTheirOwnAreCountedUntilReleased) {
#if defined(TARNFOLD_SLOTS_BYPASSED)
    GTEST_SKIP() << "each room is allocated on its own and not counted";
#endif
    Forest forest({{{1, 0, 2}}, {{1, 0, 2}}, {{0, 3, 1}}});
    ASSERT_TRUE(OrderedTuples::EntryList::none_spilled());
    OrderedTuples index;
    index.insert(forest[0]);
    index.insert(forest[2]);
    EXPECT_TRUE(OrderedTuples::EntryList::none_spilled());
    index.insert(forest[1]);  // beside the equal marking of forest[0]
    EXPECT_FALSE(OrderedTuples::EntryList::none_spilled());
    index.relevel({2, 0, 1});
    EXPECT_FALSE(OrderedTuples::EntryList::none_spilled());
    EXPECT_TRUE(index.is_dominated(Marking{1, 0, 1}));
    index.erase(forest[1]);
    EXPECT_TRUE(OrderedTuples::EntryList::none_spilled());
    index.relevel({1, 2, 0});
    EXPECT_TRUE(index.is_dominated(Marking{0, 2, 1}));
    EXPECT_FALSE(index.is_dominated(Marking{1, 1, 0}));
    index.insert(forest[1]);
    index.clear();
    EXPECT_TRUE(OrderedTuples::EntryList::none_spilled());
    EXPECT_TRUE(index.empty());
}

// An index of markings of 0 and 1 tokens: a leaf takes markings that part after its level,
// in the order of the trie and equal ones in the order they came, until it holds
// bucket_entries; the next one that differs from all of them parts it where its markings
// part, below a run of the levels they share.
TEST(OrderedTuplesTest, LeavesOfZeroOneMarkingsHoldSeveralUntilFull) {
    Forest forest({{{0, 1, 1, 0}},
                   {{0, 1, 0, 0}},
                   {{0, 1, 1, 1}},
                   {{0, 1, 0, 0}},
                   {{0, 0, 1, 1}},
                   {{0, 1, 1, 0}}});
    OrderedTuples index;
    index.track_activity();
    index.compress_tails();
    index.bare_inner_after = 0;
    index.bucket_entries = 4;
    for (int i = 0; i < 4; ++i) index.insert(forest[i]);
    const OTNode* leaf = index.root.max_child;
    ASSERT_TRUE(leaf->is_leaf());
    EXPECT_TRUE(leaf->nodes.mixed());
    EXPECT_EQ(std::vector<Node*>(leaf->nodes.begin(), leaf->nodes.end()),
              (std::vector<Node*>{forest[1], forest[3], forest[0], forest[2]}));
    EXPECT_TRUE(TrieChecker(index, {forest[0], forest[1], forest[2], forest[3]}, 4, true).check());
    // 0 0 1 1 parts the leaf: below a run of place 1, the markings part at place 2, and
    // 0 0 1 1 parts that run.
    index.insert(forest[4]);
    index.insert(forest[5]);
    EXPECT_EQ(dump(index, forest.nodes()), "0[1[1{0 5 2} 0{1 3}] 0{4}]");
    EXPECT_TRUE(TrieChecker(index, forest.nodes(), 4, true).check());
    for (Node* node : forest.nodes()) index.set_counted_active(node, true);
    EXPECT_TRUE(index.is_dominated(Marking{0, 1, 1, 0}));
    EXPECT_TRUE(index.is_dominated(Marking{0, 0, 1, 0}));
    EXPECT_FALSE(index.is_dominated(Marking{0, 1, 1, 2}));
    EXPECT_FALSE(index.is_dominated(Marking{1, 0, 0, 0}));
    // 0 1 1 0 covers 0 1 0 0 and itself, in both leaves below the run.
    index.prune(Marking{0, 1, 1, 0});
    EXPECT_EQ(forest.active_flags(), (std::vector<bool>{false, false, true, false, true, false}));
}

// The levels of the leaves that hold several markings, from the largest values down.
void mixed_leaf_levels(const OTNode* parent, size_t level, std::vector<size_t>& levels) {
    for (const OTNode* x = parent->max_child; x != nullptr; x = x->next_smaller) {
        if (x->is_leaf() && x->nodes.mixed()) levels.push_back(level);
        if (!x->is_leaf()) mixed_leaf_levels(x, level + 1 + x->run, levels);
    }
}

// In an index of markings with counts a leaf takes other markings only where at most
// bucket_tail_with_counts places follow its level. With two, 2 0 0 0 1 0 and 2 0 0 0 1 1 share a
// leaf at level 4, and every other leaf holds one marking; with any number, the first four share
// the first leaf, which the fifth parts at level 1 into leaves of 2 0 and of 2 1.
TEST(OrderedTuplesTest, LeavesOfMarkingsWithCountsHoldSeveralOnlyWhereFewPlacesFollow) {
    struct Case {
        size_t tail;
        std::vector<size_t> mixed_levels;
    };
    for (const Case& c : {Case{2, {4}}, Case{SIZE_MAX, {1, 1}}}) {
        SCOPED_TRACE(c.tail);
        Forest forest({{{2, 0, 0, 0, 1, 0}},
                       {{2, 0, 0, 0, 0, 1}},
                       {{2, 0, 0, 0, 1, 1}},
                       {{2, 1, 0, 0, 0, 0}},
                       {{2, 1, 0, 0, 3, 0}}});
        OrderedTuples index;
        index.track_activity();
        index.compress_tails();
        index.bucket_entries_with_counts = 4;
        index.bucket_tail_with_counts = c.tail;
        for (Node* node : forest.nodes()) index.insert(node);
        std::vector<size_t> levels;
        mixed_leaf_levels(&index.root, 0, levels);
        EXPECT_EQ(levels, c.mixed_levels);
        EXPECT_TRUE(TrieChecker(index, forest.nodes(), 6, true).check());
        for (Node* node : forest.nodes()) index.set_counted_active(node, true);
        EXPECT_TRUE(index.is_dominated(Marking{2, 1, 0, 0, 2, 0}));
        EXPECT_FALSE(index.is_dominated(Marking{2, 1, 0, 0, 0, 1}));
        // 2 1 0 0 1 0 covers 2 0 0 0 1 0 and 2 1 0 0 0 0 alone, wherever they lie.
        index.prune(Marking{2, 1, 0, 0, 1, 0});
        EXPECT_EQ(forest.active_flags(), (std::vector<bool>{false, true, true, false, true}));
    }
}

TEST(OrderedTuplesTest, ClearThenReinsertGivesTheSameStructure) {
    std::mt19937 rng(7);
    std::vector<NodeSetup> layout;
    for (int i = 0; i < 60; ++i) {
        Marking m(4);
        for (token_t& t : m.tokens) {
            const int v = static_cast<int>(rng() % 6);
            t = v == 5 ? omega : static_cast<token_t>(v);
        }
        layout.push_back({m});
    }
    Forest forest(layout);
    OrderedTuples index;
    for (Node* node : forest.nodes()) index.insert(node);
    const std::string first = dump(index, forest.nodes());
    EXPECT_TRUE(TrieChecker(index, forest.nodes(), 4).check());

    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.root.min_child, nullptr);
    EXPECT_EQ(index.root.value, -1);
    EXPECT_FALSE(index.is_dominated(Marking(4)));
    index.clear();
    EXPECT_TRUE(index.empty());

    for (Node* node : forest.nodes()) index.insert(node);
    EXPECT_EQ(dump(index, forest.nodes()), first);
    EXPECT_TRUE(TrieChecker(index, forest.nodes(), 4).check());

    OrderedTuples fresh;
    for (Node* node : forest.nodes()) fresh.insert(node);
    EXPECT_EQ(dump(fresh, forest.nodes()), first);
}

// ---------------------------------------------------------------------------------------------
// Randomized comparison with brute force.

// The acceleration rule written out over a plain sorted list of the indexed nodes: at each
// level the distinct values are visited in increasing order and the list is left at the first
// value above the entry of m as accelerated so far; in a list of leaves only the smallest leaf
// holding a node that is on the path and active is applied.
void reference_accelerate_level(std::vector<const Node*>::const_iterator first,
                                std::vector<const Node*>::const_iterator last, size_t level,
                                Marking& m) {
    const bool leaves = level + 1 == m.tokens.size();
    auto it = first;
    while (it != last) {
        const token_t v = (*it)->marking.tokens[level];
        if (v > m.tokens[level]) return;
        const auto group_end = std::find_if(
            it, last, [&](const Node* node) { return node->marking.tokens[level] != v; });
        if (leaves) {
            const auto hit = std::find_if(
                it, group_end, [](const Node* node) { return node->on_path && node->active; });
            if (hit != group_end) {
                m.accelerate_helper((*hit)->marking);
                return;
            }
        } else {
            reference_accelerate_level(it, group_end, level + 1, m);
        }
        it = group_end;
    }
}

// The indexed nodes in lexicographic order of their markings, equal ones in insertion order.
std::vector<const Node*> sorted_by_marking(const std::vector<Node*>& indexed) {
    std::vector<const Node*> sorted(indexed.begin(), indexed.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) {
        return a->marking.tokens < b->marking.tokens;
    });
    return sorted;
}

bool reference_is_dominated(const std::vector<Node*>& indexed, const Marking& m) {
    return std::any_of(indexed.begin(), indexed.end(),
                       [&](const Node* node) { return node->active && m <= node->marking; });
}

bool reference_equals_active(const std::vector<Node*>& indexed, const Marking& m) {
    return std::any_of(indexed.begin(), indexed.end(),
                       [&](const Node* node) { return node->active && m == node->marking; });
}

// Draws the markings of one random case. The narrow kind uses the values 0..4 and omega; the
// wide kind scales each half of a marking by its own factor, so that sums of equal-looking
// prefixes differ a lot and the sum bounds of the trie come into play; the sparse kind has
// long markings that are mostly 0, so that markings agree over long stretches, as they do in
// nets with many places; the long kind has hundreds of places, few of them marked, as the
// markings of such nets have, which the index reads through their marked places alone.
// binary: markings of 0 and 1 tokens, now and then a 2, in an index of short markings, whose
// inner trie nodes keep only the masks of the marked places until a 2 comes.
enum class Spread { narrow, wide, sparse, long_sparse, binary };

class MarkingSource {
  public:
    MarkingSource(unsigned seed, Spread spread)
        : rng_(seed),
          wide_(spread == Spread::wide),
          sparse_(spread == Spread::sparse),
          long_(spread == Spread::long_sparse),
          binary_(spread == Spread::binary) {}

    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    size_t places() {
        if (long_) return 256 + below(150);
        if (binary_) return 8 + below(40);
        if (sparse_) return 6 + below(20);
        return wide_ ? 2 + below(7) : 1 + below(6);
    }

    Marking fresh(size_t places) {
        Marking m(places);
        if (binary_) {
            for (token_t& t : m.tokens) t = static_cast<token_t>(below(400) == 0 ? 2 : below(2));
            return m;
        }
        if (long_) {
            for (token_t& t : m.tokens) {
                const unsigned v = below(100);
                t = v < 96 ? 0 : v == 99 ? omega : static_cast<token_t>(v - 95);
            }
            return m;
        }
        if (sparse_) {
            for (token_t& t : m.tokens) {
                const unsigned v = below(20);
                t = v < 17 ? 0 : v == 19 ? omega : static_cast<token_t>(v - 16);
            }
            return m;
        }
        const int scales[] = {1, 1, 3, 10, 30};
        const int low = wide_ ? scales[below(5)] : 1;
        const int high = wide_ ? scales[below(5)] : 1;
        for (size_t i = 0; i < places; ++i) {
            const int scale = i < places / 2 ? low : high;
            const unsigned v = below(wide_ ? 12 : 6);
            m.tokens[i] = v >= (wide_ ? 11u : 5u) ? omega : static_cast<token_t>((v % 5) * scale);
        }
        return m;
    }

    // A marking near `base`: each entry goes down, up or stays, so that queries often cover
    // or are covered by indexed markings.
    Marking near(const Marking& base) {
        Marking m = base;
        if (binary_) {
            for (token_t& t : m.tokens) {
                if (below(4) == 0) t = t == 0 ? 1 : 0;
            }
            return m;
        }
        for (token_t& t : m.tokens) {
            // Only a few places of a long marking change.
            if (sparse_ && below(6) != 0) continue;
            if (long_ && below(150) != 0) continue;
            const int step = wide_ ? 1 + static_cast<int>(below(20)) : 1;
            switch (below(3)) {
                case 0:
                    if (t == omega) {
                        t = static_cast<token_t>(below(5));
                    } else if (t > 0) {
                        t = static_cast<token_t>(std::max(0, t - step));
                    }
                    break;
                case 1:
                    if (t != omega) {
                        t = below(4) == 0 ? omega : static_cast<token_t>(std::min(t + step, 120));
                    }
                    break;
                default:
                    break;
            }
        }
        return m;
    }

    Marking query(const std::vector<NodeSetup>& layout, size_t places) {
        if (below(3) == 0) return fresh(places);
        return near(layout[below(static_cast<unsigned>(layout.size()))].marking);
    }

    // A random tree with random active flags; `path_end` and its ancestors are on the path.
    std::vector<NodeSetup> tree(size_t places, size_t* path_end) {
        const size_t count = below(3) == 0 ? 1 + below(12) : 1 + below(300);
        std::vector<NodeSetup> layout;
        for (size_t i = 0; i < count; ++i) {
            NodeSetup setup;
            // Markings are sometimes copied so that leaves hold several tree nodes.
            setup.marking = i > 0 && below(8) == 0 ? layout[below(static_cast<unsigned>(i))].marking
                                                   : fresh(places);
            setup.parent = i == 0 ? -1 : static_cast<int>(below(static_cast<unsigned>(i)));
            setup.active = below(3) != 0;
            layout.push_back(setup);
        }
        *path_end = below(static_cast<unsigned>(count));
        for (int i = static_cast<int>(*path_end); i >= 0;
             i = layout[static_cast<size_t>(i)].parent) {
            layout[static_cast<size_t>(i)].on_path = true;
        }
        return layout;
    }

  private:
    std::mt19937 rng_;
    bool wide_;
    bool sparse_;
    bool long_;
    bool binary_;
};

// Trie nodes that the value test lets through and the sum bounds alone rule out, counted on
// the trie itself so that a run can show it exercised the bounds.
long long dominated_sum_cuts(const OTNode* parent, const Marking& m, size_t level, long long rest) {
    long long cuts = 0;
    for (const OTNode* x = parent->max_child; x != nullptr && x->value >= m.tokens[level];
         x = x->next_smaller) {
        if (x->max_rest < rest) {
            ++cuts;
        } else if (!x->is_leaf()) {
            cuts += dominated_sum_cuts(x, m, level + 1, rest - m.tokens[level + 1]);
        }
    }
    return cuts;
}

long long pruned_sum_cuts(const OTNode* parent, const Marking& m, size_t level, long long rest) {
    long long cuts = 0;
    for (const OTNode* x = parent->min_child; x != nullptr && x->value <= m.tokens[level];
         x = x->next_larger) {
        if (x->min_rest > rest) {
            ++cuts;
        } else if (!x->is_leaf()) {
            cuts += pruned_sum_cuts(x, m, level + 1, rest - m.tokens[level + 1]);
        }
    }
    return cuts;
}

// One kind of query over many random cases: how often each answer came up, and the smallest
// tree on which the index disagreed with the brute force.
struct QueryTally {
    long long first_outcome = 0;
    long long second_outcome = 0;
    long long disagreements = 0;
    size_t smallest_size = 0;
    std::string smallest;

    void disagree(size_t size, const std::string& text) {
        if (disagreements++ == 0 || size < smallest_size) {
            smallest_size = size;
            smallest = text;
        }
    }
};

struct DifferentialTally {
    QueryTally dominated;    // dominated / not dominated
    QueryTally accelerated;  // changed / unchanged
    QueryTally pruned;       // some node deactivated / none
    long long sum_cuts = 0;  // trie nodes ruled out by the sum bounds alone
    // The same queries after dead subtrees left the index, and the entries that left.
    QueryTally swept;
    long long dropped = 0;
    // Levels held in runs, trie nodes whose run fills its kept values, and trie nodes whose
    // run goes on past them with zeros, after the insertions.
    long long run_levels = 0;
    long long full_runs = 0;
    long long zero_runs = 0;
    // Inner trie nodes that keep the masks of the marked places alone, and the others.
    long long bare_inner_nodes = 0;
    long long full_inner_nodes = 0;
    // Leaves that took markings differing from theirs.
    long long mixed_leaves = 0;
    // Moves of the whole trie into fresh slots.
    long long relayouts = 0;
    // Jumps of the pruning searches down chains of zeros.
    long long jumps = 0;
    // Domination searches that the lists by marked place answered.
    long long listed = 0;
};

void count_runs(const OTNode* parent, DifferentialTally& tally) {
    for (const OTNode* x = parent->max_child; x != nullptr; x = x->next_smaller) {
        tally.run_levels += x->run;
        if (x->run >= OTNode::longest_run) ++tally.full_runs;
        if (x->run > OTNode::longest_run) ++tally.zero_runs;
        if (!x->is_leaf()) ++(x->bare ? tally.bare_inner_nodes : tally.full_inner_nodes);
        if (x->is_leaf() && x->nodes.several() &&
            !(x->nodes.front()->marking == x->nodes.back()->marking)) {
            ++tally.mixed_leaves;
        }
        if (!x->is_leaf()) count_runs(x, tally);
    }
}

// How the computer runs its index: counts of active entries kept up to date, and tails.
void count_flags(OrderedTuples& index, const Forest& forest) {
    for (Node* node : forest.nodes()) index.set_counted_active(node, node->active);
}

constexpr int kTrees = 1000;
constexpr int kQueriesPerTree = 4;

// Deactivates a few subtrees for good, takes their entries out of the index (by a sweep or one
// by one), checks the trie, and asks every kind of query again against brute force.
// With `releveled`, the index has its levels in another order than the places: the trie's
// layout and the order of the accelerations are then its own, so only the answers of the
// domination test and of the pruning are compared.
void sweep_and_ask_again(MarkingSource& source, const std::vector<NodeSetup>& layout,
                         size_t path_end, Forest& forest, OrderedTuples& index, bool as_computer,
                         DifferentialTally& tally, bool releveled) {
    forest.reset(layout);
    for (int d = 0; d < 2; ++d) {
        forest[source.below(static_cast<unsigned>(forest.size()))]->deactivate_subtree();
    }
    if (as_computer) count_flags(index, forest);
    std::vector<Node*> kept;
    std::vector<NodeSetup> now = layout;
    for (size_t i = 0; i < forest.size(); ++i) {
        now[i].active = forest[i]->active;
        if (!forest[i]->subtree_inactive) kept.push_back(forest[i]);
    }
    tally.dropped += static_cast<long long>(forest.size() - kept.size());
    if (source.below(2) == 0) {
        EXPECT_EQ(index.drop_dead_entries(), kept.size());
    } else {
        for (Node* node : forest.nodes()) {
            if (node->subtree_inactive) index.erase(node);
        }
    }
    const size_t places = layout.front().marking.tokens.size();
    const testing::AssertionResult trie_ok =
        releveled ? testing::AssertionSuccess()
                  : TrieChecker(index, kept, places, as_computer, true).check();
    if (!trie_ok) {
        tally.swept.disagree(now.size(),
                             "trie broken after the sweep\n" + describe(now) + trie_ok.message());
        return;
    }
    const std::vector<const Node*> sorted = sorted_by_marking(forest.nodes());
    Forest walked(now);
    for (int k = 0; k < kQueriesPerTree; ++k) {
        const Marking m = source.query(layout, places);
        if (index.is_dominated(m) != reference_is_dominated(forest.nodes(), m)) {
            tally.swept.disagree(now.size(),
                                 "is_dominated " + text_of(m) + " on\n" + describe(now));
        }
        Marking expected = m;
        reference_accelerate_level(sorted.cbegin(), sorted.cend(), 0, expected);
        Marking got = m;
        index.accelerate(got);
        if (!releveled && got != expected) {
            tally.swept.disagree(now.size(), "accelerate " + text_of(m) + " on\n" + describe(now));
        }
        forest.reset(now);
        walked.reset(now);
        walked.attach(path_end, m);
        forest.attach(path_end, m);
        walked[0]->prune(m);
        index.prune(m);
        if (walked.active_flags() != forest.active_flags()) {
            tally.swept.disagree(now.size(), "prune " + text_of(m) + " on\n" + describe(now));
        }
        walked.detach_last();
        forest.detach_last();
        forest.reset(now);
        if (as_computer) count_flags(index, forest);
    }
}

// Runs kTrees random trees with kQueriesPerTree queries of each kind against brute force.
// Disagreements are counted and the smallest tree of each kind is kept for the report.
// With `relevel`, the index then takes its levels in a random order of the places. With
// `moved`, the index moves its inner trie nodes into fresh slots from two on. With `listed`,
// the index keeps lists of the active markings by marked place from the first insertion on.
DifferentialTally run_differential(unsigned seed, Spread spread, bool as_computer = false,
                                   bool relevel = false, bool moved = false, bool listed = false) {
    MarkingSource source(seed, spread);
    DifferentialTally tally;
    for (int t = 0; t < kTrees; ++t) {
        const size_t places = source.places();
        size_t path_end = 0;
        const std::vector<NodeSetup> layout = source.tree(places, &path_end);
        Forest forest(layout);
        OrderedTuples index;
        if (as_computer) {
            index.track_activity();
            index.compress_tails();
            // Leaves of up to three markings, which part into trie nodes below them while the
            // tree is inserted; with one, every leaf holds one marking.
            index.bucket_entries = index.bucket_entries_with_counts = 1 + source.below(3);
            // Leaves of markings with counts may take others at every level, or only near the
            // last.
            index.bucket_tail_with_counts = source.below(2) == 0 ? SIZE_MAX : source.below(4);
        }
        // The first few inner trie nodes full, the next bare until a 2 comes.
        if (spread == Spread::binary) index.bare_inner_after = source.below(8);
        if (moved) {
            index.relayout_from = 2;
            index.relayout_descents = 0;
        }
        if (listed) {
            index.support_window = 0;
            index.support_from_descents = 0;
        }
        // Counted as they come, as the computer does, so that later insertions move counted
        // entries about.
        for (Node* node : forest.nodes()) {
            index.insert(node);
            if (as_computer) index.set_counted_active(node, node->active);
        }
        const testing::AssertionResult trie_ok =
            TrieChecker(index, forest.nodes(), places, as_computer).check();
        if (!trie_ok) {
            ADD_FAILURE() << "trie broken after inserting\n"
                          << describe(layout) << trie_ok.message();
            return tally;
        }
        count_runs(&index.root, tally);
        if (relevel) {
            std::vector<std::uint32_t> order(places);
            std::iota(order.begin(), order.end(), 0u);
            for (size_t i = places; i > 1; --i) {
                std::swap(order[i - 1], order[source.below(static_cast<unsigned>(i))]);
            }
            index.relevel(order);
        }
        tally.relayouts += static_cast<long long>(index.relayouts());

        for (int k = 0; k < kQueriesPerTree; ++k) {
            const Marking m = source.query(layout, places);
            const bool expected = reference_is_dominated(forest.nodes(), m);
            if (index.is_dominated(m) != expected) {
                tally.dominated.disagree(layout.size(),
                                         "is_dominated " + text_of(m) +
                                             (expected ? " should be true" : " should be false") +
                                             " on\n" + describe(layout));
            }
            ++(expected ? tally.dominated.first_outcome : tally.dominated.second_outcome);
            // Told that no active marking equals m, the search must find the same node.
            if (!reference_equals_active(forest.nodes(), m) &&
                index.dominating_node(m, true) != index.dominating_node(m)) {
                tally.dominated.disagree(
                    layout.size(),
                    "dominating_node without equal " + text_of(m) + " on\n" + describe(layout));
            }
            tally.sum_cuts += dominated_sum_cuts(&index.root, m, 0, sum_after(m.tokens, 0));
        }

        const std::vector<const Node*> sorted = sorted_by_marking(forest.nodes());
        for (int k = 0; k < kQueriesPerTree; ++k) {
            const Marking start = source.query(layout, places);
            Marking expected = start;
            reference_accelerate_level(sorted.cbegin(), sorted.cend(), 0, expected);
            Marking got = start;
            index.accelerate(got);
            if (!relevel && got != expected) {
                tally.accelerated.disagree(layout.size(), "accelerate " + text_of(start) +
                                                              " gave " + text_of(got) +
                                                              " instead of " + text_of(expected) +
                                                              " on\n" + describe(layout));
            }
            ++(expected != start ? tally.accelerated.first_outcome
                                 : tally.accelerated.second_outcome);
        }

        // Pruning for a new node below the end of the path, on two copies of the tree: one
        // walked by Node::prune, the other served by the index of every node but the new one.
        Forest walked(layout);
        for (int k = 0; k < kQueriesPerTree; ++k) {
            const Marking m = source.query(layout, places);
            forest.reset(layout);
            walked.reset(layout);
            walked.attach(path_end, m);
            forest.attach(path_end, m);
            walked[0]->prune(m);
            index.prune(m);
            const std::vector<bool> expected = walked.active_flags();
            const std::vector<bool> got = forest.active_flags();
            walked.detach_last();
            forest.detach_last();
            if (got != expected) {
                std::vector<NodeSetup> with_new = layout;
                with_new.push_back({m, static_cast<int>(path_end), false, true});
                std::ostringstream os;
                for (size_t i = 0; i < expected.size(); ++i) {
                    if (expected[i] != got[i]) {
                        os << " node " << i << (expected[i] ? " active" : " inactive");
                    }
                }
                tally.pruned.disagree(with_new.size(), "prune " + text_of(m) + " should leave" +
                                                           os.str() + " on\n" + describe(with_new));
            }
            // The new node starts inactive, so a change means one more inactive node at least.
            const bool changed = std::count(expected.begin(), expected.end(), false) >
                                 std::count_if(layout.begin(), layout.end(),
                                               [](const NodeSetup& s) { return !s.active; }) +
                                     1;
            ++(changed ? tally.pruned.first_outcome : tally.pruned.second_outcome);
            tally.sum_cuts += pruned_sum_cuts(&index.root, m, 0, sum_after(m.tokens, 0));
        }
        sweep_and_ask_again(source, layout, path_end, forest, index, as_computer, tally, relevel);
        tally.jumps += static_cast<long long>(index.jumps());
        tally.listed += static_cast<long long>(index.listed_searches());
    }
    return tally;
}

void expect_agreement(const char* query, const QueryTally& tally, long long rare_outcome) {
    EXPECT_EQ(tally.disagreements, 0)
        << query << " disagreed " << tally.disagreements << " times; smallest case:\n"
        << tally.smallest;
    // Each answer must come up often, or the comparison proves little.
    const long long cases = static_cast<long long>(kTrees) * kQueriesPerTree;
    EXPECT_EQ(tally.first_outcome + tally.second_outcome, cases) << query;
    EXPECT_GT(tally.first_outcome, rare_outcome) << query;
    EXPECT_GT(tally.second_outcome, rare_outcome) << query;
}

void expect_all_agree(const DifferentialTally& tally) {
    const long long cases = static_cast<long long>(kTrees) * kQueriesPerTree;
    expect_agreement("is_dominated", tally.dominated, cases / 10);
    expect_agreement("accelerate", tally.accelerated, cases / 20);
    expect_agreement("prune", tally.pruned, cases / 10);
    EXPECT_EQ(tally.swept.disagreements, 0)
        << "after the sweep, " << tally.swept.disagreements << " disagreements; smallest case:\n"
        << tally.swept.smallest;
    // The sweeps must have had something to drop, many times over.
    EXPECT_GT(tally.dropped, kTrees);
}

// For markings where accelerations are rare: the masks serve domination and pruning, whose
// answers must both come up often, and accelerations need only agree.
void expect_search_agreement(const DifferentialTally& tally) {
    const long long cases = static_cast<long long>(kTrees) * kQueriesPerTree;
    expect_agreement("is_dominated", tally.dominated, cases / 10);
    expect_agreement("prune", tally.pruned, cases / 10);
    EXPECT_EQ(tally.accelerated.disagreements, 0) << tally.accelerated.smallest;
    EXPECT_EQ(tally.swept.disagreements, 0) << tally.swept.smallest;
}

TEST(OrderedTuplesTest, RandomTreesAgreeWithBruteForce) {
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_all_agree(run_differential(seed, Spread::narrow));
    }
}

// As the computer runs the index: counts of active entries, and tails and runs in place of
// chains.
TEST(OrderedTuplesTest, RandomTreesAgreeWithBruteForceWithTailsAndActivityCounts) {
    for (unsigned seed : {21u, 22u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_all_agree(run_differential(seed, Spread::narrow, true));
        expect_all_agree(run_differential(seed + 10, Spread::wide, true));
        const DifferentialTally sparse = run_differential(seed + 20, Spread::sparse, true);
        expect_all_agree(sparse);
        // Long stretches of agreement must have filled runs, and more than one per chain.
        EXPECT_GT(sparse.run_levels, 10LL * kTrees);
        EXPECT_GT(sparse.full_runs, kTrees / 4);
        EXPECT_GT(sparse.mixed_leaves, kTrees);
    }
}

// The inner trie nodes moved into fresh slots, again and again as the trie grows, with their
// masks, bounds, runs and counts of active entries below, answer as they did where they were
// built.
TEST(OrderedTuplesTest, RandomTreesAgreeWithBruteForceWhenTheTrieIsMoved) {
    const DifferentialTally narrow = run_differential(61, Spread::narrow, true, false, true);
    expect_all_agree(narrow);
    EXPECT_GT(narrow.relayouts, 2LL * kTrees);
    const DifferentialTally sparse = run_differential(62, Spread::long_sparse, true, true, true);
    expect_search_agreement(sparse);
    EXPECT_GT(sparse.relayouts, 2LL * kTrees);
    const DifferentialTally binary = run_differential(63, Spread::binary, true, false, true);
    expect_search_agreement(binary);
    EXPECT_GT(binary.bare_inner_nodes, kTrees);
    EXPECT_GT(binary.relayouts, 2LL * kTrees);
}

// The trie is moved at a doubling only if the domination searches since the last one went
// down far enough on average; without searches there is nothing to gain.
TEST(OrderedTuplesTest, TheTrieMovesOnlyWhereTheSearchesWentDown) {
    struct Case {
        bool searched;
        std::size_t descents;
        bool moves;
    };
    for (const Case c : {Case{false, 1, false}, Case{true, 1, true}, Case{true, 1000, false},
                         Case{false, 0, true}}) {
        std::vector<NodeSetup> layout;
        for (token_t i = 0; i < 4; ++i) {
            for (token_t j = 0; j < 4; ++j) layout.push_back({{i, j, 3}});
        }
        Forest forest(layout);
        OrderedTuples index;
        index.relayout_from = 2;
        index.relayout_descents = c.descents;
        for (Node* node : forest.nodes()) {
            index.insert(node);
            // Every marking covers this one, and the first leaf found is below an inner
            // trie node.
            if (c.searched) {
                EXPECT_TRUE(index.is_dominated(Marking{0, 0, 1}));
            }
        }
        EXPECT_EQ(index.relayouts() > 0, c.moves)
            << "searched " << c.searched << ", descents " << c.descents;
        EXPECT_TRUE(TrieChecker(index, forest.nodes(), 3).check());
    }
}

// Markings of hundreds of places, few of them marked: the index keeps the masks of such a
// query by stretches between its marked places, in place order and in any other.
TEST(OrderedTuplesTest, RandomTreesOfLongSparseMarkingsAgreeWithBruteForce) {
    for (const bool relevel : {false, true}) {
        SCOPED_TRACE(relevel ? "levels in a random order" : "place order");
        const DifferentialTally tally = run_differential(41, Spread::long_sparse, true, relevel);
        // Accelerations of markings this long are rare.
        expect_search_agreement(tally);
        // Stretches of empty places longer than the kept values must have made zero runs.
        EXPECT_GT(tally.zero_runs, kTrees);
        // And chains of zeros that the pruning searches jumped down.
        EXPECT_GT(tally.jumps, kTrees);
    }
}

// The same with the lists of the active markings by marked place, which answer the domination
// searches whose shortest list is short, and leave the levels' order to the trie.
TEST(OrderedTuplesTest, ListsByMarkedPlaceAnswerAsTheTrieOnLongSparseMarkings) {
    for (const bool relevel : {false, true}) {
        SCOPED_TRACE(relevel ? "levels in a random order" : "place order");
        const DifferentialTally tally =
            run_differential(42, Spread::long_sparse, true, relevel, false, true);
        expect_search_agreement(tally);
        const long long searches = static_cast<long long>(kTrees) * kQueriesPerTree;
        EXPECT_GT(tally.listed, searches / 2);
    }
}

// 1,500 long sparse markings of 320 places for the nodes of a forest, and queries about them.
struct LongSparseMarkings {
    static constexpr size_t places = 320;
    MarkingSource source;
    std::vector<NodeSetup> layout;

    explicit LongSparseMarkings(unsigned seed) : source(seed, Spread::long_sparse) {
        for (int i = 0; i < 1500; ++i) layout.push_back({source.fresh(places)});
    }
    Marking query() { return source.query(layout, places); }
    // Prunes with m once every node of the forest is active again, and counts the indexed
    // nodes whose activity then disagrees with whether m covers them.
    long long wrong_prunes(const OrderedTuples& index, const std::vector<Node*>& indexed,
                           const Marking& m, Forest& forest) const {
        forest.reset(layout);
        index.prune(m);
        long long wrong = 0;
        for (const Node* node : indexed) {
            if (node->active == (node->marking <= m)) ++wrong;
        }
        return wrong;
    }
};

// The lists go when the trie's searches turn quick or when they answer fewer searches than go
// to the trie, and a start reads the whole trie: each drop doubles the looks that pass before
// they may start again, and lists that twice answered too few are not started again. Lists
// that answer most searches over slow trie searches stay.
TEST(OrderedTuplesTest, DroppedListsComeBackLessAndLessOften) {
    constexpr size_t places = 320;
    std::mt19937 random(43);
    // Markings of two marked places each: every list is short.
    auto sparse = [&](int marked) {
        Marking m(places, 0);
        for (int k = 0; k < marked; ++k)
            m.tokens[random() % places] = static_cast<token_t>(1 + random() % 3);
        return m;
    };
    std::vector<NodeSetup> layout;
    for (int i = 0; i < 1500; ++i) layout.push_back({sparse(2)});
    enum class Queries { answered, empty, answered_over_quick_searches };
    for (const Queries queries :
         {Queries::answered, Queries::empty, Queries::answered_over_quick_searches}) {
        SCOPED_TRACE(static_cast<int>(queries));
        Forest forest(layout);
        OrderedTuples index;
        index.track_activity();
        index.support_window = 8;
        index.support_from_descents = 0;
        index.support_sample = 4;
        int starts = 0;
        int drops = 0;
        bool kept = false;
        for (size_t i = 0; i < forest.size(); ++i) {
            // Where they are quick, the trie's searches keep the lists only while none are kept.
            if (queries == Queries::answered_over_quick_searches)
                index.support_from_descents = kept ? 1000 : 0;
            index.insert(forest[i]);
            index.set_counted_active(forest[i], true);
            if (index.lists_kept() != kept) {
                ++(kept ? drops : starts);
                kept = !kept;
            }
            for (int q = 0; q < 8; ++q)
                index.dominating_node(sparse(queries == Queries::empty ? 0 : 1));
        }
        // A look at every insertion.
        switch (queries) {
            case Queries::answered:
                EXPECT_EQ(starts, 1);
                EXPECT_EQ(drops, 0);
                EXPECT_GT(index.listed_searches(), forest.size() * 4);
                break;
            case Queries::empty:
                EXPECT_EQ(starts, 2);
                EXPECT_EQ(drops, 2);
                EXPECT_EQ(index.listed_searches(), 0u);
                break;
            case Queries::answered_over_quick_searches:
                // Without the doubling, a start at every second look.
                EXPECT_GE(drops, 5);
                EXPECT_LE(starts, 12);
                break;
        }
    }
}

// The pruning searches make their jumps down chains of zeros as they go, and the trie keeps
// changing under them: insertions part the runs of their trie nodes, erasures release the
// trie nodes at either end, and moves put them all elsewhere. Each search must still hand over
// exactly the markings that the query covers, and every jump end on its chain.
TEST(OrderedTuplesTest, PruningJumpsKeepToTheTrieAsMarkingsComeAndGo) {
    LongSparseMarkings markings(71);
    Forest forest(markings.layout);
    OrderedTuples index;
    index.compress_tails();
    index.relayout_from = 64;
    index.relayout_descents = 0;
    std::vector<Node*> indexed;
    long long wrong = 0;
    for (size_t i = 0; i < forest.size(); ++i) {
        index.insert(forest[i]);
        indexed.push_back(forest[i]);
        if (i % 4 == 3) {
            const size_t gone = markings.source.below(static_cast<unsigned>(indexed.size()));
            index.erase(indexed[gone]);
            indexed.erase(indexed.begin() + static_cast<std::ptrdiff_t>(gone));
        }
        wrong += markings.wrong_prunes(index, indexed, markings.query(), forest);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(index.jumps(), 1000u);
    EXPECT_GT(index.relayouts(), 2u);
    // Erased entries leave the bounds above them as they were.
    EXPECT_TRUE(TrieChecker(index, indexed, markings.places, true, true).check());
}

// Insertions after pruning searches go down the jumps that those made past links that already
// allow for the new marking, and leave every trie node's bounds exactly those of the markings
// below it and its masks holding theirs; the searches still agree with brute force.
TEST(OrderedTuplesTest, InsertionsSkipChainsOfZerosThatAlreadyAllowForThem) {
    LongSparseMarkings markings(73);
    Forest forest(markings.layout);
    OrderedTuples index;
    index.compress_tails();
    std::vector<Node*> indexed;
    long long wrong = 0;
    for (size_t i = 0; i < forest.size(); ++i) {
        index.insert(forest[i]);
        indexed.push_back(forest[i]);
        const Marking m = markings.query();
        const bool covered = std::any_of(indexed.begin(), indexed.end(), [&](const Node* node) {
            return node->active && m <= node->marking;
        });
        if ((index.dominating_node(m) != nullptr) != covered) ++wrong;
        wrong += markings.wrong_prunes(index, indexed, m, forest);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(index.chains_skipped(), 1000u);
    EXPECT_TRUE(TrieChecker(index, indexed, markings.places, true).check());
}

// Markings of 0 and 1 tokens in an index of short markings: its inner trie nodes keep the
// masks of the marked places alone, until a marking with 2 tokens in a place makes those after
// it keep all masks, so that both kinds meet in one trie.
TEST(OrderedTuplesTest, RandomTreesOfZeroOneMarkingsAgreeWithBruteForce) {
    const DifferentialTally tally = run_differential(51, Spread::binary, true);
    // Acceleration needs a marking strictly above another, which is rare among these.
    expect_search_agreement(tally);
    EXPECT_GT(tally.bare_inner_nodes, kTrees);
    EXPECT_GT(tally.full_inner_nodes, kTrees);
}

// Markings of thousands of places marked in 255, 256 and 257 places: the first has its masks
// kept by stretches, the second is sparse with more marked places than stretches, the third is
// filled as a dense one. A copy of the first with its last marked place moved to the last place
// makes the trie as deep as that place without filling any masks so deep, so that the queries
// after it fill theirs further than any marking before them. Each marking
// is covered by an indexed one, a larger one is not, and pruning with the second deactivates
// it alone, in place order and in reversed order.
TEST(OrderedTuplesTest, MarkingsAroundTheMostStretchesAreFoundAndPruned) {
    constexpr size_t places = 2100;  // a multiple of 7: the three sets of places are disjoint
    const auto marked_in = [](size_t marked) {
        Marking m(places);
        for (size_t i = 0; i < marked; ++i) {
            m.tokens[(7 * i + marked) % places] = static_cast<token_t>(1 + i % 3);
        }
        return m;
    };
    Marking deeper = marked_in(255);
    deeper.tokens[7 * 254 + 255] = 0;
    deeper.tokens[places - 1] = 1;
    // The two of 255 marked places first: inserting them fills no masks by levels.
    const std::vector<NodeSetup> layout = {
        {marked_in(255)}, {deeper}, {marked_in(256)}, {marked_in(257)}};
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed order" : "place order");
        Forest forest(layout);
        OrderedTuples index;
        index.track_activity();
        index.compress_tails();
        if (reversed) {
            std::vector<std::uint32_t> order(places);
            std::iota(order.rbegin(), order.rend(), 0u);
            index.relevel(order);
        }
        for (Node* node : forest.nodes()) index.insert(node);
        count_flags(index, forest);
        for (size_t i = 0; i < layout.size(); ++i) {
            const Node* found = index.dominating_node(layout[i].marking);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_TRUE(layout[i].marking <= found->marking) << i;
            // Its first marked place raised to omega: covered by nothing indexed.
            Marking larger = layout[i].marking;
            for (token_t& count : larger.tokens) {
                if (count != 0) {
                    count = omega;
                    break;
                }
            }
            EXPECT_EQ(index.dominating_node(larger), nullptr) << i;
        }
        index.prune(layout[2].marking);
        EXPECT_EQ(forest.active_flags(), (std::vector<bool>{true, true, false, true}));
    }
}

// Entry l of the suffix masks: the sum of the places of levels l and after, and each of them
// on the bit of its place for every threshold it reaches. Long markings with few levels asked
// for take the places after those levels at once; more than 255 blocks of 64 places wrap the
// byte counters of that path unless they are carried in time.
TEST(OrderedTuplesTest, SuffixMasksMatchTheirDefinitionForAnyLengthAndOrder) {
    std::mt19937 rng(5);
    // Mostly empty places, where a bit is set by one place only; mixed ones; and every place
    // at omega over 256 and 300 blocks, where byte counters wrap to 0 and sums leave 16 bits.
    // Markings of many places that hold tokens in few or none are filled from those alone.
    enum class Fill { none, sparse, mixed, omega_everywhere };
    const std::pair<size_t, Fill> cases[] = {
        {1, Fill::mixed},
        {7, Fill::mixed},
        {64, Fill::mixed},
        {130, Fill::mixed},
        {300, Fill::none},
        {700, Fill::sparse},
        {3000, Fill::sparse},
        {700, Fill::mixed},
        {16384, Fill::omega_everywhere},
        {19200, Fill::omega_everywhere},
    };
    for (const auto& [n, fill] : cases) {
        for (size_t levels : {size_t{0}, size_t{1}, size_t{3}, n / 2, n, n + 5}) {
            // Place order, a random one, and place order with every 97th place moved to the
            // end, as the constant places of a net go: the marked levels of a sparse marking
            // come nearly sorted there, and scrambled in a random order.
            for (const std::string arrangement : {"place order", "shuffled", "some last"}) {
                const bool reordered = arrangement != "place order";
                Marking m(n);
                for (token_t& t : m.tokens) {
                    const auto v = static_cast<unsigned>(rng() % (fill == Fill::sparse ? 400 : 8));
                    t = v == 7 ? omega : v >= 4 && v < 7 ? static_cast<token_t>(rng() % 100) : 0;
                    if (fill == Fill::omega_everywhere) t = omega;
                    if (fill == Fill::none) t = 0;
                }
                std::vector<std::uint32_t> order(n);
                std::iota(order.begin(), order.end(), 0u);
                if (arrangement == "shuffled") {
                    std::shuffle(order.begin(), order.end(), rng);
                } else if (reordered) {
                    std::stable_partition(order.begin(), order.end(),
                                          [](std::uint32_t p) { return p % 97 != 5; });
                }
                // The level of each place follows the place of each level.
                order.resize(2 * n);
                for (size_t l = 0; l < n; ++l) order[n + order[l]] = static_cast<std::uint32_t>(l);
                // Places of the first levels alone on their bits: the fast path must leave them
                // out of the later entries.
                if (fill == Fill::sparse) {
                    m.tokens[order[0]] = 1;
                    m.tokens[order[1]] = 5;
                    m.tokens[order[2]] = omega;
                }
                const size_t kept = std::min(levels, n);
                // Entries before `from` are left as they were.
                for (size_t from : {size_t{0}, kept / 2}) {
                    OrderedTuples::Suffix untouched;
                    untouched.sum = -1;
                    OrderedTuples::SuffixMasks out(kept + 1, untouched);
                    OrderedTuples::suffix_masks(m, out, levels, reordered ? order.data() : nullptr,
                                                from);
                    ASSERT_GE(out.size(), kept + 1);
                    long long sum = 0;
                    OrderedTuples::RestMasks masks{};
                    for (size_t l = n + 1; l-- > 0;) {
                        if (l < n) {
                            const std::uint32_t p = order[l];
                            sum += m.tokens[p];
                            for (size_t k = 0; k < OrderedTuples::mask_count; ++k) {
                                if (m.tokens[p] >= OrderedTuples::mask_thresholds[k]) {
                                    masks.at_least[k] |= std::uint64_t{1} << (p % 64);
                                }
                            }
                        }
                        if (l > kept) continue;
                        const std::string where = "length " + std::to_string(n) + ", levels " +
                                                  std::to_string(levels) + ", from " +
                                                  std::to_string(from) + ", entry " +
                                                  std::to_string(l) + ", " + arrangement;
                        ASSERT_EQ(out[l].sum, l < from ? -1 : sum) << where;
                        if (l < from) continue;
                        for (size_t k = 0; k < OrderedTuples::mask_count; ++k) {
                            ASSERT_EQ(out[l].masks.at_least[k], masks.at_least[k]) << where;
                        }
                    }
                }
            }
        }
    }
}

TEST(OrderedTuplesTest, NoteVaryingMarksThePlacesThatDifferFromTheFirstMarking) {
    // Eleven places: one run of eight compared at once, then three one by one.
    const Marking first = {0, 1, 2, 0, 0, 0, 0, 0, 3, 0, omega};
    std::vector<char> varies(11, 0);
    OrderedTuples::note_varying(first, first, varies);
    EXPECT_EQ(varies, std::vector<char>(11, 0));
    OrderedTuples::note_varying({0, 1, 2, 0, 0, 0, 5, 0, 3, 0, omega}, first, varies);
    OrderedTuples::note_varying({0, 1, 2, 0, 0, 0, 0, 0, 3, 1, 4}, first, varies);
    EXPECT_EQ(varies, (std::vector<char>{0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1}));
}

// Long markings are compared many bytes at a time, in groups of blocks, then words and the
// rest: every differing place is noted wherever it lies, and no other.
TEST(OrderedTuplesTest, NoteVaryingFindsEveryDifferenceOfLongMarkings) {
    std::mt19937 random(11);
    for (const std::size_t length : {std::size_t{64}, std::size_t{150}, std::size_t{203}}) {
        Marking first(length);
        for (token_t& count : first.tokens) count = static_cast<token_t>(random() % 3);
        std::vector<char> varies(length, 0);
        std::vector<char> expected(length, 0);
        for (int round = 0; round < 3; ++round) {
            Marking m = first;
            for (std::size_t p = 0; p < length; ++p) {
                if (random() % 17 != 0) continue;
                m.tokens[p] = m.tokens[p] == omega ? 0 : omega;
                expected[p] = 1;
            }
            OrderedTuples::note_varying(m, first, varies);
        }
        SCOPED_TRACE(length);
        EXPECT_EQ(varies, expected);
    }
}

TEST(OrderedTuplesTest, VaryingFirstOrdersOnlyWhereMostPlacesAreConstant) {
    using Order = std::vector<std::uint32_t>;
    const std::vector<std::pair<std::vector<char>, Order>> cases = {
        {{0, 1, 0, 0, 1, 0}, {1, 4, 0, 2, 3, 5}},  // two of six vary
        {{1, 0, 0, 0}, {0, 1, 2, 3}},              // already in that order
        {{0, 1, 0, 1}, {1, 3, 0, 2}},              // half are constant
        {{1, 1, 0, 1}, {}},                        // most vary: place order stays
        {{}, {}},
    };
    for (const auto& [varies, expected] : cases) {
        EXPECT_EQ(OrderedTuples::varying_first(varies), expected)
            << testing::PrintToString(std::vector<int>(varies.begin(), varies.end()));
    }
}

TEST(OrderedTuplesTest, FewestValuesFirstCountsTheValuesOfTheActiveIndexedMarkings) {
    // Place 0 takes three values, place 1 one, place 2 two, place 3 three (one of them omega)
    // and place 4 one, as values from 62 on count as one; the inactive node's values (7 in
    // places 1 and 4) stay out of the sample. The places with one value go last. The tails
    // keep most markings in leaves above the last level, which the sample reads as well.
    Forest forest({{{0, 5, 1, 0, 70}},
                   {{1, 5, 0, 1, 62}, 0},
                   {{2, 5, 0, omega, 70}, 0},
                   {{2, 5, 1, 0, 62}, 2},
                   {{9, 7, 9, 9, 7}, 0, false}});
    for (bool tails : {false, true}) {
        OrderedTuples index;
        if (tails) index.compress_tails();
        for (Node* node : forest.nodes()) index.insert(node);
        const std::vector<const Marking*> sample = index.active_sample(100);
        EXPECT_EQ(sample.size(), 4u);
        EXPECT_EQ(OrderedTuples::fewest_values_first(sample),
                  (std::vector<std::uint32_t>{2, 0, 3, 1, 4}))
            << (tails ? "tails" : "no tails");
        // Every second active leaf, in the order of the trie.
        EXPECT_EQ(index.active_sample(2).size(), 2u);
    }
    EXPECT_TRUE(OrderedTuples().active_sample(10).empty());
    EXPECT_TRUE(OrderedTuples::fewest_values_first({}).empty());
}

TEST(OrderedTuplesTest, TrieNodesCountsThePrefixesInTheOrderOfTheLevels) {
    // Complementary pairs side by side share their second level; apart, they do not.
    const Marking a{0, 1, 0, 1}, b{1, 0, 0, 1}, c{0, 1, 1, 0}, d{1, 0, 1, 0};
    const std::vector<const Marking*> markings{&a, &b, &c, &d};
    EXPECT_EQ(OrderedTuples::trie_nodes(markings, nullptr), 2u + 2u + 4u + 4u);
    const std::vector<std::uint32_t> apart{0, 2, 1, 3};
    EXPECT_EQ(OrderedTuples::trie_nodes(markings, apart.data()), 2u + 4u + 4u + 4u);
    // Equal markings take one path.
    EXPECT_EQ(OrderedTuples::trie_nodes({&a, &a}, nullptr), 4u);
    EXPECT_EQ(OrderedTuples::trie_nodes({}, nullptr), 0u);
}

// The same, with the levels of the trie in a random order of the places: the domination test
// and the pruning must answer as in place order, also after the sweeps.
TEST(OrderedTuplesTest, RandomTreesAgreeWithBruteForceInAnyLevelOrder) {
    for (unsigned seed : {31u, 32u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_all_agree(run_differential(seed, Spread::narrow, true, true));
        expect_all_agree(run_differential(seed + 10, Spread::wide, true, true));
        expect_all_agree(run_differential(seed + 20, Spread::sparse, true, true));
    }
}

TEST(OrderedTuplesTest, RandomTreesWithWidelyVaryingSumsAgreeWithBruteForce) {
    for (unsigned seed : {11u, 12u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const DifferentialTally tally = run_differential(seed, Spread::wide);
        expect_all_agree(tally);
        // The point of this variant: the sum bounds decide often, not just the values.
        EXPECT_GT(tally.sum_cuts, 5LL * kTrees * kQueriesPerTree);
    }
}

// ---------------------------------------------------------------------------------------------
// Very long markings: every operation must run without deep recursion.

// Runs `body` on a thread with a 1 MiB stack: a walk that takes even one small frame per place
// overflows it for 100,000 places, whatever the build's frame sizes.
void run_on_small_stack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

void exercise_hundred_thousand_places() {
    constexpr size_t n = 100000;
    // x = (1, 0, ..., 0, 2, 0), y = (0, ..., 0, 1), z = (0, ..., 0). x passes the value and
    // sum tests down to place n - 2, so a query for y first walks x's whole branch and climbs
    // back; y and z share all but the last level.
    Marking x(n);
    x.tokens[0] = 1;
    x.tokens[n - 2] = 2;
    Marking y(n);
    y.tokens[n - 1] = 1;
    Marking z(n);
    Forest forest({{x, -1, true, true}, {y, -1, true, false}, {z, -1, true, true}});
    OrderedTuples index;
    for (int round = 0; round < 2; ++round) {
        for (Node* node : forest.nodes()) index.insert(node);
        EXPECT_FALSE(index.empty());

        EXPECT_TRUE(index.is_dominated(y));
        forest[1]->active = false;
        EXPECT_FALSE(index.is_dominated(y));
        forest[1]->active = true;

        // z at the smallest leaf of the (0, ..., 0) branch is applied first; then x passes
        // the bound at place 0 and changes nothing more.
        Marking m(n);
        m.tokens[0] = 1;
        m.tokens[n - 2] = 3;
        m.tokens[n - 1] = 1;
        index.accelerate(m);
        Marking expected(n);
        expected.tokens[0] = omega;
        expected.tokens[n - 2] = omega;
        expected.tokens[n - 1] = omega;
        EXPECT_TRUE(m == expected);

        // Covers x and z but not y: the walk goes down the zero branch, leaves its leaf list
        // at y, climbs to place 0 and descends into x's branch.
        Marking cover = x;
        index.prune(cover);
        EXPECT_EQ(forest.active_flags(), (std::vector<bool>{false, true, false}));
        for (Node* node : forest.nodes()) node->activate();

        index.clear();
        EXPECT_TRUE(index.empty());
        EXPECT_FALSE(index.is_dominated(z));
    }
    // Left filled for the destructor.
    for (Node* node : forest.nodes()) index.insert(node);
}

TEST(OrderedTuplesTest, HundredThousandPlacesDoNotExhaustTheStack) {
    run_on_small_stack(exercise_hundred_thousand_places);
}

}  // namespace

}  // namespace tarnfold
