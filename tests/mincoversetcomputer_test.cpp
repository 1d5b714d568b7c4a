#include "mincoversetcomputer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pnmlreader.h"

namespace tarnfold {

namespace {

namespace fs = std::filesystem;

// A net by numbers: the initial count of each place and, per transition, the weight of the arc
// from and to each place (0 means no arc).
struct NetLayout {
    struct Step {
        std::vector<int> pre;
        std::vector<int> post;
    };
    std::vector<int> initial;
    std::vector<Step> transitions;
};

PetriNet build_net(const NetLayout& layout) {
    PetriNet net;
    for (std::size_t i = 0; i < layout.initial.size(); ++i) {
        net.add_place(Place{"p" + std::to_string(i), static_cast<token_t>(layout.initial[i])});
    }
    for (std::size_t j = 0; j < layout.transitions.size(); ++j) {
        net.add_transition(Transition{"t" + std::to_string(j)});
    }
    for (std::size_t j = 0; j < layout.transitions.size(); ++j) {
        for (std::size_t i = 0; i < layout.initial.size(); ++i) {
            const std::string arc = std::to_string(i) + "_" + std::to_string(j);
            if (const int w = layout.transitions[j].pre[i]; w != 0) {
                net.add_arc_p_t(ArcPT{"in" + arc, &net.places[i], &net.transitions[j],
                                      static_cast<token_t>(w)});
            }
            if (const int w = layout.transitions[j].post[i]; w != 0) {
                net.add_arc_t_p(ArcTP{"out" + arc, &net.transitions[j], &net.places[i],
                                      static_cast<token_t>(w)});
            }
        }
    }
    return net;
}

std::string describe(const NetLayout& layout) {
    std::ostringstream os;
    os << "initial:";
    for (int v : layout.initial) os << ' ' << v;
    for (const NetLayout::Step& step : layout.transitions) {
        os << " | pre:";
        for (int v : step.pre) os << ' ' << v;
        os << " post:";
        for (int v : step.post) os << ' ' << v;
    }
    return os.str();
}

std::string text_of(const MarkingsCollection& collection) {
    std::ostringstream os;
    os << collection;
    return os.str();
}

struct Counters {
    std::int64_t nb_wait;
    std::int64_t nb_accelerated;
    std::int64_t nb_nodes;
    std::int64_t nb_min_cover_set;

    bool operator==(const Counters& other) const {
        return std::tie(nb_wait, nb_accelerated, nb_nodes, nb_min_cover_set) ==
               std::tie(other.nb_wait, other.nb_accelerated, other.nb_nodes,
                        other.nb_min_cover_set);
    }
};

void PrintTo(const Counters& c, std::ostream* os) {
    *os << "{wait " << c.nb_wait << ", accelerated " << c.nb_accelerated << ", nodes " << c.nb_nodes
        << ", min. cover. set " << c.nb_min_cover_set << "}";
}

Counters counters_of(const MinCoverSetComputer& computer) {
    return {computer.nb_wait, computer.nb_accelerated, computer.nb_nodes,
            computer.nb_min_cover_set};
}

// One of the 16 ways to run the algorithm: the traversal order times the three index choices.
struct Variant {
    MonotonePruningParam params;
};

std::string variant_name(const Variant& v) {
    const MonotonePruningParam& p = v.params;
    const char* traversal = p.adaptive        ? "Adaptive"
                            : p.breadth_first ? "BreadthFirst"
                                              : "DepthFirst";
    return std::string(traversal) + (p.ot_accelerate ? "_AccIndex" : "_AccTree") +
           (p.ot_is_dominated ? "_DomIndex" : "_DomTree") +
           (p.ot_prune ? "_PruneIndex" : "_PruneTree");
}

void PrintTo(const Variant& v, std::ostream* os) {
    *os << variant_name(v);
}

std::vector<Variant> all_variants() {
    std::vector<Variant> variants;
    for (int bits = 0; bits < 16; ++bits) {
        MonotonePruningParam p;
        p.breadth_first = (bits & 8) == 0;
        p.ot_accelerate = (bits & 4) != 0;
        p.ot_is_dominated = (bits & 2) != 0;
        p.ot_prune = (bits & 1) != 0;
        variants.push_back({p});
    }
    return variants;
}

// Pre-order of the active nodes, written independently of the computer's walks.
void collect_active_pre_order(Node* node, std::vector<Node*>& out) {
    if (node->active) out.push_back(node);
    for (Node* child : node->children) collect_active_pre_order(child, out);
}

// ---------------------------------------------------------------------------------------------
// Worked examples: exact output order and counters in every variant.

struct Expected {
    std::string text;
    Counters counters;
};

struct WorkedExample {
    std::string name;
    NetLayout net;
    Expected breadth_first;
    Expected depth_first;
};

void PrintTo(const WorkedExample& e, std::ostream* os) {
    *os << e.name;
}

std::vector<WorkedExample> worked_examples() {
    return {
        // The successor (1, 1) of the root is accelerated to (1, w), and its pruning deactivates
        // the root and with it the whole tree before the new node is activated.
        {"AccelerationAndWholeTreePruning",
         {{1, 0}, {{{1, 0}, {1, 1}}, {{0, 1}, {0, 0}}}},
         {"1 w\n", {3, 1, 2, 1}},
         {"1 w\n", {3, 1, 2, 1}}},
        // Nothing covers anything; only the order in which the root's entries are taken differs.
        {"OutputOrder",
         {{1, 0, 0}, {{{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}}}},
         {"1 0 0\n0 1 0\n0 0 1\n", {2, 2, 3, 3}},
         {"1 0 0\n0 0 1\n0 1 0\n", {2, 2, 3, 3}}},
        // Depth-first, (1, 0, 2) deactivates the inactive, off-path node (1, 0, 0) and with it
        // its active child (w, 0, 0), which (1, 0, 2) does not cover.
        {"PruningBelowInactiveNodeOffThePath",
         {{0, 1, 0}, {{{1, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {1, 0, 2}}, {{0, 1, 0}, {1, 0, 0}}}},
         {"0 1 0\nw 0 2\n", {4, 2, 3, 2}},
         {"0 1 0\nw 0 2\n", {6, 4, 5, 2}}},
        // Two places holding 1 and 0, one transition moving a token from p1 back to p1 and adding
        // one to p2: one entry for the root, one for (1, w), whose successor is dominated.
        {"TypicalRun",
         {{1, 0}, {{{1, 0}, {1, 1}}}},
         {"1 w\n", {2, 1, 2, 1}},
         {"1 w\n", {2, 1, 2, 1}}},
        // One place, t0 adds a token, t1 puts back the one it takes. Breadth-first, (w) prunes
        // the root while the root's entry for t1 still waits; that entry is taken, counted and
        // skipped. Depth-first takes t1 first: its successor (1) equals the active root and is
        // dominated.
        {"EntryOfDeactivatedNodeStillCounts",
         {{1}, {{{1}, {2}}, {{1}, {1}}}},
         {"w\n", {4, 1, 2, 1}},
         {"w\n", {4, 1, 2, 1}}},
    };
}

class WorkedExampleTest : public testing::TestWithParam<std::tuple<WorkedExample, Variant>> {};

TEST_P(WorkedExampleTest, GivesItsSetInOrderWithItsCounters) {
    const auto& [example, variant] = GetParam();
    // The net is a temporary: the computer must work from its own copies.
    MinCoverSetComputer computer(build_net(example.net));
    const MarkingsCollection result = computer.compute(variant.params);
    const Expected& expected =
        variant.params.breadth_first ? example.breadth_first : example.depth_first;
    EXPECT_EQ(text_of(result), expected.text);
    EXPECT_EQ(counters_of(computer), expected.counters);
    EXPECT_EQ(computer.root, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, WorkedExampleTest,
    testing::Combine(testing::ValuesIn(worked_examples()), testing::ValuesIn(all_variants())),
    [](const testing::TestParamInfo<WorkedExampleTest::ParamType>& param_info) {
        return std::get<0>(param_info.param).name + "_" +
               variant_name(std::get<1>(param_info.param));
    });

// ---------------------------------------------------------------------------------------------
// Degenerate nets and the life cycle of the tree, in every variant.

class EveryVariantTest : public testing::TestWithParam<Variant> {};

TEST_P(EveryVariantTest, NetWithoutTransitionsGivesItsInitialMarkingAlone) {
    struct Case {
        NetLayout net;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{2, 0, omega}, {}}, "2 0 w\n"},
        {{{}, {}}, "\n"},  // no places either: the one empty marking
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.net));
        MinCoverSetComputer computer(build_net(c.net));
        EXPECT_EQ(text_of(computer.compute(GetParam().params)), c.text);
        EXPECT_EQ(counters_of(computer), (Counters{0, 0, 1, 1}));
    }
}

TEST_P(EveryVariantTest, NetWithoutPlacesEndsWithOneEmptyMarking) {
    // Every transition is enabled everywhere and every successor is the empty marking again.
    const NetLayout layout{{}, {{{}, {}}, {{}, {}}, {{}, {}}}};
    MinCoverSetComputer computer(build_net(layout));
    const MarkingsCollection result = computer.compute(GetParam().params);
    ASSERT_EQ(result.markings.size(), 1u);
    EXPECT_TRUE(result.markings[0].tokens.empty());
    EXPECT_EQ(computer.nb_min_cover_set, 1);
    if (!GetParam().params.ot_is_dominated) {
        // The tree walk finds the active root covering each of the three successors.
        EXPECT_EQ(counters_of(computer), (Counters{3, 0, 1, 1}));
    }
}

TEST_P(EveryVariantTest, CountBeyondTheTokenRangeThrowsAndLeavesNoTree) {
    // A fuel place q bounds p, so p is never accelerated and its count has to be held exactly.
    const int big = omega - 27;  // 100 in the 8-bit build: two firings exceed the range
    const std::vector<NetLayout> cases = {
        // p: 0, then big, then 2 * big, which no finite count can hold.
        {{0, 2}, {{{0, 1}, {big, 0}}}},
        // p: 1, then omega itself, which a finite count must never turn into.
        {{1, 1}, {{{0, 1}, {omega - 1, 0}}}},
    };
    for (const NetLayout& layout : cases) {
        SCOPED_TRACE(describe(layout));
        MinCoverSetComputer computer(build_net(layout));
        EXPECT_THROW(computer.compute(GetParam().params), std::overflow_error);
        EXPECT_EQ(computer.root, nullptr);
    }
}

TEST_P(EveryVariantTest, ComputeReturnsActiveNodesInPreOrderAndReleasesTree) {
    // In the first net an active node ends up below an inactive one, so the walks have to pass
    // through inactive nodes; the second is bounded and ends with twelve markings.
    const std::vector<NetLayout> cases = {
        {{0, 1, 0}, {{{1, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {1, 0, 2}}, {{0, 1, 0}, {1, 0, 0}}}},
        {{2, 2, 1},
         {{{1, 1, 0}, {1, 0, 1}},
          {{2, 1, 2}, {0, 0, 1}},
          {{1, 0, 0}, {0, 0, 1}},
          {{1, 1, 0}, {2, 0, 2}}}},
    };
    for (const NetLayout& layout : cases) {
        SCOPED_TRACE(describe(layout));
        MinCoverSetComputer computer(build_net(layout));

        computer.monotone_pruning(GetParam().params);
        ASSERT_NE(computer.root, nullptr);
        std::vector<Node*> expected_nodes;
        collect_active_pre_order(computer.root, expected_nodes);
        EXPECT_EQ(computer.p_active_nodes(), expected_nodes);
        EXPECT_EQ(computer.count_active_nodes(), static_cast<int>(expected_nodes.size()));
        EXPECT_EQ(computer.nb_min_cover_set, static_cast<int>(expected_nodes.size()));
        std::vector<Marking> expected_markings;
        for (const Node* node : expected_nodes) expected_markings.push_back(node->marking);
        delete_subtree(computer.root);
        computer.root = nullptr;

        // A second run on the same computer builds the same tree from scratch.
        const MarkingsCollection result = computer.compute(GetParam().params);
        EXPECT_EQ(result.markings, expected_markings);
        EXPECT_EQ(computer.root, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, EveryVariantTest, testing::ValuesIn(all_variants()),
                         [](const testing::TestParamInfo<Variant>& param_info) {
                             return variant_name(param_info.param);
                         });

// ---------------------------------------------------------------------------------------------
// The static tree walks on small hand-built trees.

// A path of nodes with the given markings, root first; every node active unless listed.
struct Path {
    std::vector<Node*> nodes;
    explicit Path(const std::vector<Marking>& markings, const std::vector<std::size_t>& inactive) {
        Node* parent = nullptr;
        for (const Marking& m : markings) {
            Node* node = new Node(Marking(m), parent);
            if (parent != nullptr) parent->append_p_child(node);
            node->active = true;
            nodes.push_back(node);
            parent = node;
        }
        for (std::size_t i : inactive) nodes[i]->active = false;
    }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path() { delete_subtree(nodes.front()); }
};

TEST(MinCoverSetComputerWalkTest, IsDominatedLooksThroughInactiveNodesAtActiveOnes) {
    // (5, 5) is inactive and covers everything below; only the active (1, 3) may answer.
    const Path path({{5, 5}, {1, 3}}, {0});
    Node* root = path.nodes[0];
    EXPECT_FALSE(MinCoverSetComputer::is_dominated(Marking{4, 4}, root));
    EXPECT_FALSE(MinCoverSetComputer::is_dominated(Marking{2, 0}, root));
    EXPECT_TRUE(MinCoverSetComputer::is_dominated(Marking{1, 3}, root));  // equal covers
    EXPECT_TRUE(MinCoverSetComputer::is_dominated(Marking{0, 2}, root));
    // A later sibling is tried when the first child's subtree does not cover.
    Node* sibling = new Node(Marking{omega, 0}, root);
    root->append_p_child(sibling);
    sibling->active = true;
    EXPECT_TRUE(MinCoverSetComputer::is_dominated(Marking{100, 0}, root));
    EXPECT_FALSE(MinCoverSetComputer::is_dominated(Marking{100, 1}, root));
}

TEST(MinCoverSetComputerWalkTest, AccelerateUsesActiveAncestorsNearestFirstOnTheGrowingMarking) {
    // Root (5, 0, 2) is not below (1, 1, 2) at first, but is once the leaf (0, 1, 2) has turned
    // place 0 into omega; it then turns place 1 into omega. The inactive (0, 0, 0) in between
    // would turn place 2 into omega as well.
    const Path path({{5, 0, 2}, {0, 0, 0}, {0, 1, 2}}, {1});
    Marking m{1, 1, 2};
    MinCoverSetComputer::accelerate(path.nodes[2], m);
    EXPECT_EQ(m, (Marking{omega, omega, 2}));

    // Walking up from the middle node, only the root is an active ancestor.
    Marking from_middle{6, 1, 2};
    MinCoverSetComputer::accelerate(path.nodes[1], from_middle);
    EXPECT_EQ(from_middle, (Marking{omega, omega, 2}));

    Marking untouched{1, 1, 2};
    MinCoverSetComputer::accelerate(nullptr, untouched);
    EXPECT_EQ(untouched, (Marking{1, 1, 2}));
}

// ---------------------------------------------------------------------------------------------
// Random small nets: the set is unique, so every variant must find the same one.

// Places and transitions 2..4, initial counts 0..2, arc weights 0..2. The weights lean towards
// 0: dense random nets nearly all end in one marking that is omega everywhere.
NetLayout random_net(std::mt19937& rng) {
    std::uniform_int_distribution<int> size(2, 4);
    std::uniform_int_distribution<int> count(0, 2);
    std::discrete_distribution<int> weight({3, 2, 1});
    NetLayout layout;
    layout.initial.resize(size(rng));
    for (int& v : layout.initial) v = count(rng);
    layout.transitions.resize(size(rng));
    for (NetLayout::Step& step : layout.transitions) {
        for (std::size_t i = 0; i < layout.initial.size(); ++i) {
            step.pre.push_back(weight(rng));
            step.post.push_back(weight(rng));
        }
    }
    return layout;
}

TEST(MinCoverSetComputerRandomTest, AllVariantsAgreeOnRandomSmallNets) {
    std::mt19937 rng(20261222);
    const std::vector<Variant> variants = all_variants();
    const int nets = 1000;
    int overflowed = 0;
    for (int n = 0; n < nets; ++n) {
        const NetLayout layout = random_net(rng);
        SCOPED_TRACE(describe(layout));
        const PetriNet net = build_net(layout);
        std::vector<MarkingsCollection> results;
        try {
            for (const Variant& variant : variants) {
                MinCoverSetComputer computer(net);
                results.push_back(computer.compute(variant.params));
                ASSERT_EQ(computer.nb_min_cover_set,
                          static_cast<int>(results.back().markings.size()));
                ASSERT_EQ(computer.nb_accelerated, computer.nb_nodes - 1);
            }
        } catch (const std::overflow_error&) {
            // A bounded place outgrew the token range in some tree; such a net has no result.
            ++overflowed;
            continue;
        }
        const Marking initial = net.initial_marking();
        for (std::size_t v = 0; v < variants.size(); ++v) {
            SCOPED_TRACE(variant_name(variants[v]));
            EXPECT_TRUE(results[v].is_antichain()) << results[v];
            EXPECT_TRUE(results[v].is_covering_set(net)) << results[v];
            bool initial_covered = false;
            for (const Marking& m : results[v].markings) initial_covered |= initial <= m;
            EXPECT_TRUE(initial_covered) << results[v];
        }
        const MarkingsCollection& reference = results.front();
        for (std::size_t v = 1; v < variants.size(); ++v) {
            EXPECT_EQ(results[v], reference)
                << variant_name(variants[v]) << " gives\n"
                << results[v] << "while " << variant_name(variants[0]) << " gives\n"
                << reference;
        }
    }
    // Counts stay tiny in such nets; an overflow in more than a few would point at a fault.
    EXPECT_LE(overflowed, nets / 20);
    RecordProperty("overflowed_nets", overflowed);
}

// The net with each place moved to `spread` times its index among unmarked places that no
// arc touches; the tree is the same, but its markings are long and sparse.
NetLayout spread_out(const NetLayout& layout, std::size_t spread) {
    const auto spread_row = [&](const std::vector<int>& row) {
        std::vector<int> long_row(row.size() * spread, 0);
        for (std::size_t i = 0; i < row.size(); ++i) long_row[i * spread] = row[i];
        return long_row;
    };
    NetLayout long_layout{spread_row(layout.initial), {}};
    for (const NetLayout::Step& step : layout.transitions) {
        long_layout.transitions.push_back({spread_row(step.pre), spread_row(step.post)});
    }
    return long_layout;
}

// Nets of many places work out successors and their covering from the places that
// transitions change; they must find the same set, in the same order, with the same counters.
TEST(MinCoverSetComputerRandomTest, LongSparseMarkingsGiveTheSameRunAsShortOnes) {
    std::mt19937 rng(20261223);
    const std::size_t spread = 70;
    for (int n = 0; n < 200; ++n) {
        const NetLayout layout = random_net(rng);
        SCOPED_TRACE(describe(layout));
        const PetriNet net = build_net(layout);
        const PetriNet long_net = build_net(spread_out(layout, spread));
        for (const Variant& variant : all_variants()) {
            SCOPED_TRACE(variant_name(variant));
            MinCoverSetComputer computer(net);
            MinCoverSetComputer long_computer(long_net);
            MarkingsCollection short_set;
            try {
                short_set = computer.compute(variant.params);
            } catch (const std::overflow_error&) {
                EXPECT_THROW(long_computer.compute(variant.params), std::overflow_error);
                continue;
            }
            const MarkingsCollection long_set = long_computer.compute(variant.params);
            EXPECT_EQ(counters_of(long_computer), counters_of(computer));
            ASSERT_EQ(long_set.markings.size(), short_set.markings.size());
            for (std::size_t k = 0; k < short_set.markings.size(); ++k) {
                Marking gathered(layout.initial.size());
                for (std::size_t i = 0; i < layout.initial.size(); ++i) {
                    gathered.tokens[i] = long_set.markings[k].tokens[i * spread];
                }
                EXPECT_EQ(gathered, short_set.markings[k]) << k;
            }
        }
    }
}

bool holds_dead_subtree(const Node* root) {
    std::vector<const Node*> stack{root};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (node->subtree_inactive) return true;
        stack.insert(stack.end(), node->children.begin(), node->children.end());
    }
    return false;
}

// Every variant of the index options, and the adaptive traversal.
std::vector<Variant> variants_and_adaptive() {
    std::vector<Variant> variants = all_variants();
    MonotonePruningParam adaptive;
    adaptive.adaptive = true;
    variants.push_back({adaptive});
    return variants;
}

// The markings of the computer's active nodes in pre-order, the set as a run gives it.
std::vector<Marking> active_markings(const MinCoverSetComputer& computer) {
    std::vector<Marking> markings;
    for (const Node* node : computer.p_active_nodes()) markings.push_back(node->marking);
    return markings;
}

// Dead subtrees go as soon as possible without changing anything a run shows: the same set in
// the same order and the same counters as a run that keeps every node. Breadth-first, many of
// the released nodes still have work entries, which must outlive them safely.
TEST(MinCoverSetComputerRandomTest, ReleasingDeadSubtreesAtEveryStepChangesNothing) {
    std::mt19937 rng(20261223);
    const std::vector<Variant> variants = variants_and_adaptive();
    int released_somewhere = 0;
    for (int n = 0; n < 300; ++n) {
        const NetLayout layout = random_net(rng);
        SCOPED_TRACE(describe(layout));
        const PetriNet net = build_net(layout);
        for (const Variant& variant : variants) {
            SCOPED_TRACE(variant_name(variant));
            MinCoverSetComputer keeping(net);
            keeping.release_batch = INT64_MAX;
            MinCoverSetComputer releasing(net);
            releasing.release_batch = 1;
            try {
                keeping.monotone_pruning(variant.params);
                releasing.monotone_pruning(variant.params);
            } catch (const std::overflow_error&) {
                continue;
            }
            EXPECT_EQ(active_markings(releasing), active_markings(keeping));
            EXPECT_EQ(counters_of(releasing), counters_of(keeping));
            // Every node left in the tree has an active node in its subtree.
            EXPECT_FALSE(holds_dead_subtree(releasing.root));
            if (holds_dead_subtree(keeping.root)) ++released_somewhere;
        }
    }
    // Pruning leaves dead subtrees in a good part of these runs.
    EXPECT_GT(released_somewhere, 300);
}

// A run that makes each next successor one turn early, as runs on large tables do, gives the
// same set in the same order and the same counters, and stops at the same overflow. Dead
// subtrees go at every step, so that the node of a successor made early may be released
// before its turn.
TEST(MinCoverSetComputerRandomTest, LookingAheadAtEveryStepChangesNothing) {
    std::mt19937 rng(20270104);
    const std::vector<Variant> variants = variants_and_adaptive();
    // Breadth-first the second node's successor by t1 is made early and overflows: p would
    // hold 2 * big, bounded by the fuel in q. The self-loop t0 comes first at every node.
    const int big = omega - 27;
    std::vector<NetLayout> layouts = {
        {{0, 2, 1}, {{{0, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {big, 0, 0}}}}};
    for (int n = 0; n < 300; ++n) layouts.push_back(random_net(rng));
    int overflowed = 0;
    for (const NetLayout& layout : layouts) {
        SCOPED_TRACE(describe(layout));
        const PetriNet net = build_net(layout);
        for (const Variant& variant : variants) {
            SCOPED_TRACE(variant_name(variant));
            MinCoverSetComputer plain(net);
            plain.look_ahead_from_slots = SIZE_MAX;
            MinCoverSetComputer looking(net);
            looking.look_ahead_from_slots = 0;
            looking.release_batch = 1;
            bool plain_overflowed = false;
            try {
                plain.monotone_pruning(variant.params);
            } catch (const std::overflow_error&) {
                plain_overflowed = true;
                ++overflowed;
            }
            if (plain_overflowed) {
                EXPECT_THROW(looking.monotone_pruning(variant.params), std::overflow_error);
                continue;
            }
            looking.monotone_pruning(variant.params);
            EXPECT_EQ(active_markings(looking), active_markings(plain));
            EXPECT_EQ(counters_of(looking), counters_of(plain));
        }
    }
    // The first net overflows in every variant.
    EXPECT_GE(overflowed, static_cast<int>(variants.size()));
}

// Every node of the tree has one work entry per transition enabled at its marking, and each
// is counted once, whether it is taken or passed over with an inactive node. The nets with
// many transitions take the paths that keep lists of the enabled ones.
TEST(MinCoverSetComputerRandomTest, EveryOrderCountsOneWorkEntryPerNodeAndEnabledTransition) {
    std::mt19937 rng(20261224);
    std::vector<MonotonePruningParam> orders(3);
    orders[1].breadth_first = false;
    orders[2].adaptive = true;
    int passed_over = 0;
    for (int n = 0; n < 200; ++n) {
        NetLayout layout = random_net(rng);
        if (n % 4 == 0) {
            // Over 128 transitions: copies of the net's own, each taking one token less.
            const std::vector<NetLayout::Step> steps = layout.transitions;
            while (layout.transitions.size() <= 130) {
                for (NetLayout::Step step : steps) {
                    for (int& w : step.post) w = std::max(0, w - 1);
                    layout.transitions.push_back(step);
                }
            }
        }
        SCOPED_TRACE(describe(layout));
        const PetriNet net = build_net(layout);
        for (const MonotonePruningParam& order : orders) {
            MinCoverSetComputer computer(net);
            computer.release_batch = INT64_MAX;
            try {
                computer.monotone_pruning(order);
            } catch (const std::overflow_error&) {
                continue;
            }
            long long entries = 0;
            std::vector<const Node*> stack{computer.root};
            while (!stack.empty()) {
                const Node* node = stack.back();
                stack.pop_back();
                stack.insert(stack.end(), node->children.begin(), node->children.end());
                for (const NetLayout::Step& step : layout.transitions) {
                    bool enabled = true;
                    for (std::size_t i = 0; i < step.pre.size(); ++i) {
                        const token_t held = node->marking.tokens[i];
                        enabled = enabled && (held == omega || held >= step.pre[i]);
                    }
                    entries += enabled;
                }
                passed_over += !node->active;
            }
            EXPECT_EQ(computer.nb_wait, entries) << order.breadth_first << order.adaptive;
        }
    }
    // Pruning leaves inactive nodes in most trees.
    EXPECT_GT(passed_over, 200);
}

// The adaptive traversal's probe strays where breadth-first comes upon markings that cover
// what the probe built, and keeps its order where it runs ahead.
TEST(MinCoverSetComputerAdaptiveTest, ProbeDropsTheMarkedPlacesOnlyWhereItStrays) {
    const fs::path nets = fs::path(TARNFOLD_TEST_DATA) / ".." / "nets";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"random/p80_t94.pnml", true},
        {"random/p62_t70.pnml", false},
    };
    MonotonePruningParam adaptive;
    adaptive.adaptive = true;
    for (const auto& [file, strays] : cases) {
        PnmlReader reader;
        const PetriNet net = reader.read((nets / file).string(), pnml_omega_limit);
        MinCoverSetComputer computer(net);
        computer.monotone_pruning(adaptive);
        EXPECT_EQ(computer.adaptive_queue().probe_by_depth(), strays) << file;
    }
}

// ---------------------------------------------------------------------------------------------
// Deep trees: nothing may recurse once per tree level.

TEST(MinCoverSetComputerDeepTreeTest, StaticWalksHandleAPathOfMillionsOfNodes) {
    const int depth = 2'000'000;
    const int stride = 250'000;
    MinCoverSetComputer computer{PetriNet()};
    std::vector<Node*> expected_active;
    Node* node = new Node(Marking{0}, nullptr);
    computer.root = node;
    for (int d = 1; d < depth; ++d) {
        Node* child = new Node(Marking{d + 1 == depth ? token_t{1} : token_t{0}}, node);
        node->append_p_child(child);
        if (d % stride == 0) {
            child->active = true;
            expected_active.push_back(child);
        }
        node = child;
    }
    Node* const leaf = node;
    leaf->active = true;
    expected_active.push_back(leaf);

    // Only the leaf covers (1), so both answers need the walk to reach the bottom.
    EXPECT_TRUE(MinCoverSetComputer::is_dominated(Marking{1}, computer.root));
    EXPECT_FALSE(MinCoverSetComputer::is_dominated(Marking{2}, computer.root));
    EXPECT_TRUE(MinCoverSetComputer::is_dominated(Marking{1}, expected_active.front()));
    EXPECT_EQ(computer.count_active_nodes(), static_cast<int>(expected_active.size()));
    EXPECT_EQ(computer.p_active_nodes(), expected_active);

    delete_subtree(computer.root);
    computer.root = nullptr;
}

// An odometer of `digits` digits counting 0..`base`. Every digit has a complement place that
// holds base minus the digit, so two different reachable markings are never comparable: nothing
// is dominated by or prunes a different marking, no marking is accelerated, and the set is
// exactly the reachable set. Depth-first with the carries at the higher transition indices, the
// tree dives along the whole count. The most significant digit comes first, so that markings
// created one after the other share long prefixes in the index.
std::size_t digit_place(int digit, int digits) {
    return 2 * static_cast<std::size_t>(digits - 1 - digit);
}

NetLayout odometer(int digits, int base) {
    const std::size_t places = 2 * digits;
    NetLayout layout;
    layout.initial.assign(places, 0);
    for (int d = 0; d < digits; ++d) layout.initial[digit_place(d, digits) + 1] = base;
    NetLayout::Step increment{std::vector<int>(places, 0), std::vector<int>(places, 0)};
    increment.pre[digit_place(0, digits) + 1] = 1;
    increment.post[digit_place(0, digits)] = 1;
    layout.transitions.push_back(increment);
    for (int d = 0; d + 1 < digits; ++d) {
        const std::size_t low = digit_place(d, digits);
        const std::size_t high = digit_place(d + 1, digits);
        NetLayout::Step carry{std::vector<int>(places, 0), std::vector<int>(places, 0)};
        carry.pre[low] = base;
        carry.post[low + 1] = base;
        carry.pre[high + 1] = 1;
        carry.post[high] = 1;
        layout.transitions.push_back(carry);
    }
    return layout;
}

// Index of a marking of the odometer among all digit combinations, or -1 if the complements do
// not match.
long long odometer_code(const Marking& m, int digits, int base) {
    long long code = 0;
    for (int d = digits - 1; d >= 0; --d) {
        const std::size_t place = digit_place(d, digits);
        const int value = m.tokens[place];
        if (value < 0 || value > base || value + m.tokens[place + 1] != base) return -1;
        code = code * (base + 1) + value;
    }
    return code;
}

int tree_height(const Node* root) {
    int height = 0;
    std::vector<std::pair<const Node*, int>> stack{{root, 1}};
    while (!stack.empty()) {
        const auto [node, level] = stack.back();
        stack.pop_back();
        height = std::max(height, level);
        for (const Node* child : node->children) stack.emplace_back(child, level + 1);
    }
    return height;
}

TEST(MinCoverSetComputerDeepTreeTest, DepthFirstRunOnCounterNetBuildsALongPath) {
    const int digits = 4;
    const int base = 25;
    const PetriNet net = build_net(odometer(digits, base));

    // The reachable markings by a plain search over the firing rule.
    long long combinations = 1;
    for (int d = 0; d < digits; ++d) combinations *= base + 1;
    std::vector<bool> reachable(combinations, false);
    long long reachable_count = 0;
    {
        const std::vector<Marking> pre = net.mapping_p_t();
        const std::vector<Marking> effect = net.mapping_diff();
        std::deque<Marking> queue{net.initial_marking()};
        reachable[odometer_code(queue.front(), digits, base)] = true;
        while (!queue.empty()) {
            const Marking m = std::move(queue.front());
            queue.pop_front();
            ++reachable_count;
            for (std::size_t t = 0; t < pre.size(); ++t) {
                if (!(pre[t] <= m)) continue;
                Marking next(m);
                next.add_omegaless_marking(effect[t]);
                const long long code = odometer_code(next, digits, base);
                ASSERT_GE(code, 0) << "the complement invariant broke";
                if (!reachable[code]) {
                    reachable[code] = true;
                    queue.push_back(std::move(next));
                }
            }
        }
    }

    MonotonePruningParam params;
    params.breadth_first = false;
    params.ot_accelerate = true;
    params.ot_is_dominated = true;
    params.ot_prune = true;
    MinCoverSetComputer computer(net);
    computer.monotone_pruning(params);
    const int height = tree_height(computer.root);
    // Deeper than any call stack could follow one frame per level.
    EXPECT_GT(height, 400'000);
    delete_subtree(computer.root);
    computer.root = nullptr;

    const MarkingsCollection result = computer.compute(params);
    EXPECT_EQ(computer.root, nullptr);
    EXPECT_EQ(computer.nb_nodes, reachable_count);
    ASSERT_EQ(static_cast<long long>(result.markings.size()), reachable_count);
    std::vector<bool> seen(combinations, false);
    for (const Marking& m : result.markings) {
        const long long code = odometer_code(m, digits, base);
        ASSERT_GE(code, 0);
        ASSERT_TRUE(reachable[code]);
        ASSERT_FALSE(seen[code]) << "a marking appears twice";
        seen[code] = true;
    }
    RecordProperty("tree_height", height);
}

}  // namespace

}  // namespace tarnfold
