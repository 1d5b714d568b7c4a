#include "node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarnfold {

namespace {

std::vector<Node*> children_of(const Node* node) {
    return std::vector<Node*>(node->children.begin(), node->children.end());
}

// A tree built node by node, as the computer builds it, and released with delete_subtree.
class Tree {
  public:
    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        if (!nodes.empty()) delete_subtree(nodes.front());
    }

    // The first node added is the root.
    Node* add(Marking marking, Node* parent = nullptr) {
        Node* node = new Node(std::move(marking), parent);
        if (parent != nullptr) parent->append_p_child(node);
        nodes.push_back(node);
        return node;
    }
    Node* root() const { return nodes.front(); }

    // Marks `tip` and its ancestors as the path of the node being created.
    static void set_path(Node* tip, bool value) {
        for (Node* node = tip; node != nullptr; node = node->parent) node->on_path = value;
    }

    std::vector<bool> active_flags() const {
        std::vector<bool> flags;
        for (const Node* node : nodes) flags.push_back(node->active);
        return flags;
    }

    // Every node, in creation order.
    std::vector<Node*> nodes;
};

std::string text_of(const void* address) {
    std::ostringstream os;
    os << address;
    return os.str();
}

std::string text_of(const Node& node) {
    std::ostringstream os;
    os << node;
    return os.str();
}

TEST(NodeTest, ConstructorTakesMarkingAndParentAndStartsInactive) {
    Tree tree;
    Marking marking{1, omega};
    Node* root = tree.add(std::move(marking));
    EXPECT_TRUE(marking.tokens.empty());  // NOLINT(bugprone-use-after-move)
    Node* child = tree.add({2, 3}, root);
    for (const Node* node : {root, child}) {
        EXPECT_FALSE(node->active);
        EXPECT_FALSE(node->on_path);
    }
    EXPECT_TRUE(child->children.empty());
    EXPECT_EQ(root->marking, (Marking{1, omega}));
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(child->marking, (Marking{2, 3}));
    EXPECT_EQ(child->parent, root);
    EXPECT_EQ(children_of(root), std::vector<Node*>{child});
}

// The sum counts omega as its stored value, over markings shorter and longer than the blocks
// that are summed at once, including the largest counts in every place.
TEST(NodeTest, TokenSumAddsEveryEntryOfAnyLength) {
    std::mt19937 rng(9);
    for (std::size_t n : {0, 1, 15, 16, 17, 40, 1000}) {
        for (bool largest : {false, true}) {
            Marking m(n);
            for (token_t& t : m.tokens) {
                t = largest ? omega : static_cast<token_t>(rng() % 5 == 0 ? omega : rng() % 60);
            }
            long long expected = 0;
            for (token_t t : m.tokens) expected += t;
            EXPECT_EQ(sum_of_tokens(m), expected) << n << (largest ? " places at omega" : "");
        }
    }
}

TEST(NodeTest, ChildrenKeepCreationOrderInTheTextForm) {
    Tree tree;
    Node* root = tree.add({1, omega});
    const Node* first = tree.add({0}, root);
    const Node* second = tree.add({1}, root);
    const Node* third = tree.add({2}, root);
    root->activate();
    EXPECT_EQ(children_of(root), (std::vector<Node*>{tree.nodes[1], tree.nodes[2], tree.nodes[3]}));
    EXPECT_EQ(text_of(*root), text_of(root) + " 1 w (active, children: " + text_of(first) + " " +
                                  text_of(second) + " " + text_of(third) + ")");
    EXPECT_EQ(text_of(*first), text_of(first) + " 0 (inactive, children:)");
}

// Every subset of five children dropped, the dropped ones released as they go: the others
// keep their order, and the list takes new children and gives up its first one after.
TEST(NodeTest, ChildListRemovesAnySubsetAndKeepsTheRestInOrder) {
    for (unsigned dropped = 0; dropped < 32; ++dropped) {
        SCOPED_TRACE("dropped set " + std::to_string(dropped));
        Tree tree;
        Node* root = tree.add({0});
        std::vector<Node*> kept;
        for (token_t i = 0; i < 5; ++i) {
            Node* child = new Node(Marking{i}, root);
            root->append_p_child(child);
            if ((dropped & (1u << i)) == 0) kept.push_back(child);
        }
        EXPECT_EQ(root->children.size(), 5u);
        root->children.remove_if([&](Node* child) {
            if ((dropped & (1u << child->marking.tokens[0])) == 0) return false;
            delete child;
            return true;
        });
        EXPECT_EQ(children_of(root), kept);
        EXPECT_EQ(root->children.empty(), kept.empty());
        if (!kept.empty()) {
            EXPECT_EQ(root->children.back(), kept.back());
        }
        Node* late = new Node(Marking{9}, root);
        root->append_p_child(late);
        kept.push_back(late);
        EXPECT_EQ(children_of(root), kept);
        Node* first = root->children.front();
        root->children.pop_front();
        delete first;
        kept.erase(kept.begin());
        EXPECT_EQ(children_of(root), kept);
    }
}

TEST(NodeTest, ActivateSetsOnlyThisNode) {
    Tree tree;
    Node* root = tree.add({0});
    Node* child = tree.add({1}, root);
    tree.add({2}, child);
    child->activate();
    EXPECT_EQ(tree.active_flags(), (std::vector<bool>{false, true, false}));
}

TEST(NodeTest, DeactivateSubtreeClearsNodeAndDescendantsOnly) {
    Tree tree;
    Node* root = tree.add({0});
    Node* a = tree.add({1}, root);
    Node* a1 = tree.add({2}, a);
    tree.add({3}, a1);
    Node* b = tree.add({4}, root);
    for (Node* node : tree.nodes) node->activate();
    Tree::set_path(a1, true);  // on_path plays no part here
    a->deactivate_subtree();
    EXPECT_EQ(tree.active_flags(), (std::vector<bool>{true, false, false, false, true}));
    b->deactivate_subtree();
    EXPECT_EQ(tree.active_flags(), (std::vector<bool>{true, false, false, false, false}));
}

// A node made active again below a subtree that was deactivated earlier must be reached by the
// walks, even though everything around it stays inactive.
TEST(NodeTest, WalksReachNodeActivatedBelowDeactivatedSubtree) {
    for (const bool grow_after_deactivation : {false, true}) {
        SCOPED_TRACE(grow_after_deactivation ? "node created under the dead subtree"
                                             : "node existed before the deactivation");
        Tree tree;
        Node* root = tree.add({0, 0});
        Node* a = tree.add({1, 0}, root);
        Node* b = tree.add({2, 0}, a);
        Node* sibling = tree.add({0, 5}, root);
        Node* deep = nullptr;
        if (!grow_after_deactivation) deep = tree.add({2, 2}, b);
        for (Node* node : tree.nodes) node->activate();
        root->deactivate_subtree();
        if (grow_after_deactivation) deep = tree.add({2, 2}, b);

        deep->activate();
        // Root, a and b are inactive and on the path, so the walk passes them one by one and
        // must reach `deep` to deactivate it.
        Tree::set_path(b, true);
        root->prune({2, 2});
        EXPECT_FALSE(deep->active);
        Tree::set_path(b, false);

        deep->activate();
        root->deactivate_subtree();
        EXPECT_FALSE(deep->active);

        deep->activate();
        b->ot_prune_helper();
        EXPECT_FALSE(deep->active);

        deep->activate();
        sibling->activate();
        root->on_path = true;
        // The inactive `a`, off the path, is covered and deactivates its subtree; the root on
        // the path is passed over and the uncovered sibling stays.
        root->prune({1, 2});
        EXPECT_FALSE(deep->active);
        EXPECT_TRUE(sibling->active);
    }
}

// The subtree of the parent can be deactivated between the making of a node and its
// appending; activating the node afterwards must still make the walks reach it.
TEST(NodeTest, WalksReachNodeDeactivatedAroundBeforeItWasAppended) {
    Node* root = new Node(Marking{0}, nullptr);
    root->activate();
    Node* child = new Node(Marking{1}, root);
    root->deactivate_subtree();
    root->append_p_child(child);
    child->activate();
    root->prune(Marking{1});
    EXPECT_FALSE(child->active);
    delete_subtree(root);
}

struct PruneCase {
    const char* name;
    std::vector<bool> active;   // per node of the fixture tree, in creation order
    std::vector<bool> on_path;  // per node
    Marking m;
    std::vector<bool> expected;  // active flags after prune(m) on the root
};

// root (0,0) -- a (1,0) -- a1 (2,0) -- n (2,1)
//            |          `- a2 (1,1)
//            `- b (0,1) -- b1 (0,3)
TEST(NodeTest, PruneDeactivatesCoveredSubtreesExceptInactiveNodesOnThePath) {
    const std::vector<PruneCase> cases = {
        {"root covered and active: whole tree",
         {1, 1, 1, 0, 1, 1, 1},
         {1, 1, 1, 1, 0, 0, 0},
         {2, 1},
         {0, 0, 0, 0, 0, 0, 0}},
        {"nothing covered",
         {1, 1, 1, 0, 1, 1, 1},
         {0, 0, 0, 0, 0, 0, 0},
         {-1, -1},
         {1, 1, 1, 0, 1, 1, 1}},
        {"inactive nodes on the path are passed over, their children examined",
         {0, 0, 1, 0, 1, 1, 1},
         {1, 1, 1, 1, 0, 0, 0},
         {1, 1},
         {0, 0, 1, 0, 0, 0, 0}},
        {"active ancestor on the path takes the new node with it",
         {0, 1, 1, 0, 1, 1, 1},
         {1, 1, 1, 1, 0, 0, 0},
         {1, 0},
         {0, 0, 0, 0, 0, 1, 1}},
        {"active node on the path below inactive ones",
         {0, 0, 1, 0, 1, 1, 1},
         {1, 1, 1, 1, 0, 0, 0},
         {2, 0},
         {0, 0, 0, 0, 1, 1, 1}},
        {"inactive node off the path takes uncovered active descendants",
         {0, 0, 1, 0, 1, 0, 1},
         {1, 0, 0, 0, 0, 0, 0},
         {0, 1},
         {0, 0, 1, 0, 1, 0, 0}},
    };
    for (const PruneCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        Node* root = tree.add({0, 0});
        Node* a = tree.add({1, 0}, root);
        Node* a1 = tree.add({2, 0}, a);
        tree.add({2, 1}, a1);
        tree.add({1, 1}, a);
        Node* b = tree.add({0, 1}, root);
        tree.add({0, 3}, b);
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            if (c.active[i]) tree.nodes[i]->activate();
            tree.nodes[i]->on_path = c.on_path[i];
        }
        root->prune(c.m);
        EXPECT_EQ(tree.active_flags(), c.expected);
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            EXPECT_EQ(tree.nodes[i]->on_path, c.on_path[i]) << "node " << i;
        }
    }
}

TEST(NodeTest, OtPruneHelperSparesOnlyInactiveNodesOnThePath) {
    struct Case {
        bool active;
        bool on_path;
        bool descendant_stays_active;
    };
    const std::vector<Case> cases = {
        {false, true, true},
        {false, false, false},
        {true, true, false},
        {true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("active ") + (c.active ? "1" : "0") + ", on_path " +
                     (c.on_path ? "1" : "0"));
        Tree tree;
        Node* root = tree.add({0});
        Node* node = tree.add({1}, root);
        Node* child = tree.add({2}, node);
        Node* grandchild = tree.add({3}, child);
        root->activate();
        child->activate();
        grandchild->activate();
        if (c.active) node->activate();
        node->on_path = c.on_path;
        node->ot_prune_helper();
        EXPECT_TRUE(root->active);
        EXPECT_EQ(node->active, c.active && c.descendant_stays_active);
        EXPECT_EQ(child->active, c.descendant_stays_active);
        EXPECT_EQ(grandchild->active, c.descendant_stays_active);
    }
}

// The pruning rule in closed form: x is deactivated exactly when some y on the path from the
// root to x, x included, is covered by m and is active or off the path. Random trees are grown
// and pruned in rounds, with activations and deactivations in between, so that the walks meet
// every mix of live and dead subtrees.
TEST(NodeTest, PruneMatchesTheRuleOnRandomTrees) {
    std::mt19937 random(20261222);
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (int trial = 0; trial < 200; ++trial) {
        Tree tree;
        tree.add({static_cast<token_t>(pick(2)), static_cast<token_t>(pick(2))})->activate();
        for (int round = 0; round < 12; ++round) {
            for (int step = 0; step < 4; ++step) {
                const int kind = pick(4);
                Node* node = tree.nodes[pick(static_cast<int>(tree.nodes.size()))];
                if (kind == 0) {
                    node->deactivate_subtree();
                } else if (kind == 1) {
                    node->activate();
                } else {
                    Node* child = tree.add(
                        {static_cast<token_t>(pick(4)), static_cast<token_t>(pick(4))}, node);
                    if (kind == 2) child->activate();
                }
            }
            Node* tip = tree.nodes[pick(static_cast<int>(tree.nodes.size()))];
            Tree::set_path(tip, true);
            const Marking m{static_cast<token_t>(pick(4)), static_cast<token_t>(pick(4))};

            std::vector<bool> expected = tree.active_flags();
            for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
                for (const Node* y = tree.nodes[i]; y != nullptr; y = y->parent) {
                    if ((y->active || !y->on_path) && y->marking <= m) expected[i] = false;
                }
            }
            tree.root()->prune(m);
            ASSERT_EQ(tree.active_flags(), expected) << "trial " << trial << " round " << round;
            Tree::set_path(tip, false);
        }
    }
}

TEST(NodeTest, DeleteSubtreeReleasesASingleNodeAndLeavesTheRest) {
    Node* lone = new Node({1, 2}, nullptr);
    delete_subtree(lone);

    Tree tree;
    Node* root = tree.add({0});
    Node* a = tree.add({1}, root);
    tree.add({2}, a);
    tree.add({3}, a);
    Node* b = tree.add({4}, root);
    root->children.pop_front();
    delete_subtree(a);
    tree.nodes = {root, b};
    // The rest of the tree is untouched and still walked (the sanitizer build checks the
    // released memory).
    root->activate();
    b->activate();
    root->prune({3});
    EXPECT_FALSE(root->active);
    EXPECT_FALSE(b->active);
}

// A depth-first run can build a single path of millions of nodes; no walk may use the call
// stack for its depth.
TEST(NodeTest, WalksAndReleaseHandleAPathMillionsDeep) {
    constexpr std::size_t depth = 2000000;
    Node* root = new Node({2}, nullptr);
    root->activate();
    Node* tip = root;
    for (std::size_t i = 1; i < depth; ++i) {
        Node* child = new Node(Marking{static_cast<token_t>(i + 1 == depth ? 1 : 2)}, tip);
        tip->append_p_child(child);
        child->activate();
        tip = child;
    }
    auto count_active = [tip] {
        std::size_t count = 0;
        for (const Node* node = tip; node != nullptr; node = node->parent) count += node->active;
        return count;
    };

    root->prune({1});  // covers the tip only, at the very bottom
    EXPECT_FALSE(tip->active);
    EXPECT_EQ(count_active(), depth - 1);

    root->deactivate_subtree();
    EXPECT_EQ(count_active(), 0u);

    tip->activate();
    tip->parent->activate();
    root->prune({2});  // the inactive root, off the path, is covered
    EXPECT_EQ(count_active(), 0u);

    tip->activate();
    Tree::set_path(tip, true);
    root->prune({2});  // inactive path down to the active tip
    EXPECT_FALSE(tip->active);

    delete_subtree(root);
}

}  // namespace

namespace {
// The nearest node from `node` upwards (itself included) whose token sum is below `bound`,
// found through the jump links, and the number of links followed.
std::pair<const Node*, int> nearest_below_by_jumps(const Node* node, token_sum_t bound) {
    int steps = 0;
    while (node != nullptr && node->token_sum >= bound) {
        node = node->jump_least_sum >= bound ? node->jump : node->parent;
        ++steps;
    }
    return {node, steps};
}
}  // namespace

// Each jump link spans a stretch whose least sum it records, and a search for a smaller sum
// along them finds the nearest such ancestor in a number of steps logarithmic in the depth.
TEST(NodeTest, JumpLinksFindTheNearestAncestorWithASmallerSum) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 20);
    std::vector<Node*> path{new Node(Marking{static_cast<token_t>(value(random))}, nullptr)};
    for (int i = 1; i < 100000; ++i) {
        path.push_back(new Node(Marking{static_cast<token_t>(value(random))}, path.back()));
        path.back()->parent->append_p_child(path.back());
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Node* node = path[i];
        ASSERT_EQ(node->depth, i);
        token_sum_t least = node->token_sum;
        for (const Node* up = node; up != node->jump; up = up->parent) {
            ASSERT_NE(up, nullptr) << "jump of node " << i << " is not an ancestor";
            least = std::min(least, up->token_sum);
        }
        ASSERT_EQ(node->jump_least_sum, least) << "node " << i;
    }
    for (int query = 0; query < 2000; ++query) {
        const Node* start =
            path[std::uniform_int_distribution<std::size_t>(0, path.size() - 1)(random)];
        const token_sum_t bound = value(random);
        const Node* expected = start;
        while (expected != nullptr && expected->token_sum >= bound) expected = expected->parent;
        const auto [found, steps] = nearest_below_by_jumps(start, bound);
        ASSERT_EQ(found, expected);
        EXPECT_LE(steps, 4 * 17 + 4) << "depth " << start->depth << ", bound " << bound;
    }
    delete_subtree(path.front());
}

}  // namespace tarnfold
