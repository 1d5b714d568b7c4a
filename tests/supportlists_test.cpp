#include "supportlists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace tarnfold {

namespace {

constexpr std::size_t kPlaces = 300;

// A marking of kPlaces places that marks the given ones with `count` tokens each.
Marking marking_of(const std::vector<std::size_t>& marked, token_t count = 1) {
    Marking m(kPlaces);
    for (std::size_t place : marked) m.tokens[place] = count;
    return m;
}

std::unique_ptr<Node> node_of(Marking m) {
    return std::make_unique<Node>(std::move(m), nullptr);
}

// Few places, few of them marked, counts 1 to 3 or omega: many markings cover others.
Marking random_sparse(std::mt19937& rng) {
    Marking m(kPlaces);
    const int marked = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < marked; ++i) {
        const std::size_t place = rng() % 24 * 11;
        const auto value = static_cast<unsigned>(rng() % 5);
        m.tokens[place] = value == 4 ? omega : static_cast<token_t>(1 + value % 3);
    }
    return m;
}

}  // namespace

// Nodes come and go, and are released and made again at the addresses of released ones, while
// their entries still name them: every answer is the one a scan of the active nodes gives.
TEST(SupportListsTest, AnswersLikeAScanOfTheActiveNodesWhileNodesComeAndGo) {
    std::mt19937 rng(20261224);
    SupportLists lists;
    lists.start(kPlaces);
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<bool> active;
    int covered = 0;
    int uncovered = 0;
    for (int step = 0; step < 20000; ++step) {
        const auto action = static_cast<unsigned>(rng() % 8);
        if (action < 3 || nodes.empty()) {
            nodes.push_back(node_of(random_sparse(rng)));
            lists.add(nodes.back().get());
            active.push_back(true);
        } else if (action < 5) {
            const std::size_t i = rng() % nodes.size();
            if (active[i]) lists.remove(nodes[i].get());
            active[i] = false;
        } else if (action == 5) {
            // Released, inactive, mostly making room for the next node at its address.
            const std::size_t i = rng() % nodes.size();
            if (active[i]) lists.remove(nodes[i].get());
            nodes.erase(nodes.begin() + static_cast<long>(i));
            active.erase(active.begin() + static_cast<long>(i));
        } else {
            const Marking query = random_sparse(rng);
            const SupportLists::Answer answer = lists.covering(query);
            ASSERT_TRUE(answer.decided);
            bool expected = false;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                expected = expected || (active[i] && query <= nodes[i]->marking);
            }
            ASSERT_EQ(answer.covering != nullptr, expected) << step;
            if (answer.covering != nullptr) {
                const auto held = std::find_if(nodes.begin(), nodes.end(), [&](const auto& node) {
                    return node.get() == answer.covering;
                });
                ASSERT_NE(held, nodes.end());
                EXPECT_TRUE(active[static_cast<std::size_t>(held - nodes.begin())]);
                EXPECT_TRUE(query <= answer.covering->marking);
            }
            ++(expected ? covered : uncovered);
        }
    }
    EXPECT_GT(covered, 200);
    EXPECT_GT(uncovered, 200);
    // Stale entries went in passes, and the lists hold about the live ones.
    std::size_t live_entries = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!active[i]) continue;
        nodes[i]->marking.for_each_nonzero([&](std::size_t) {
            ++live_entries;
            return true;
        });
    }
    EXPECT_LE(lists.entries(), 2 * live_entries + 33 * 24);
}

// Where every place that the query marks is on a list longer than a search reads, or it marks
// none, the trie is left to answer.
TEST(SupportListsTest, LeavesQueriesWithoutAShortListToTheTrie) {
    SupportLists lists;
    lists.start(kPlaces);
    std::vector<std::unique_ptr<Node>> nodes;
    for (std::size_t i = 0; i <= SupportLists::longest_scan; ++i) {
        nodes.push_back(node_of(marking_of({0, 1 + i % 7})));
        lists.add(nodes.back().get());
    }
    nodes.push_back(node_of(marking_of({0, 100})));
    lists.add(nodes.back().get());
    EXPECT_FALSE(lists.covering(marking_of({0})).decided);
    EXPECT_FALSE(lists.covering(Marking(kPlaces)).decided);
    const SupportLists::Answer rare = lists.covering(marking_of({0, 100}));
    EXPECT_TRUE(rare.decided);
    EXPECT_EQ(rare.covering, nodes.back().get());
    const SupportLists::Answer more = lists.covering(marking_of({0, 100}, 2));
    EXPECT_TRUE(more.decided);
    EXPECT_EQ(more.covering, nullptr);
}

// The list of a place that many active markings mark is never read, and goes for good; the
// other places of those markings keep theirs.
TEST(SupportListsTest, DropsTheListOfAPlaceThatManyMarkingsMark) {
    SupportLists lists;
    lists.start(kPlaces);
    std::vector<std::unique_ptr<Node>> nodes;
    for (std::size_t i = 0; i < SupportLists::saturated_from; ++i) {
        nodes.push_back(node_of(marking_of({0, 1 + i % 200})));
        lists.add(nodes.back().get());
    }
    EXPECT_EQ(lists.entries(), SupportLists::saturated_from);
    const SupportLists::Answer answer = lists.covering(marking_of({0, 5}));
    EXPECT_TRUE(answer.decided);
    ASSERT_NE(answer.covering, nullptr);
    EXPECT_EQ(answer.covering->marking, marking_of({0, 5}));
    EXPECT_FALSE(lists.covering(marking_of({0})).decided);
    // Later markings of the place add nothing to its list, and leaving takes nothing from it.
    nodes.push_back(node_of(marking_of({0, 250})));
    lists.add(nodes.back().get());
    EXPECT_EQ(lists.entries(), SupportLists::saturated_from + 1);
    lists.remove(nodes.front().get());
    EXPECT_TRUE(lists.covering(marking_of({0, 250})).decided);
}

// Markings that mark many places would make the lists larger than the markings: they stop,
// free their room and do not start again until cleared.
TEST(SupportListsTest, StopsForGoodOnDenseMarkings) {
    SupportLists lists;
    lists.start(kPlaces);
    std::vector<std::size_t> half(kPlaces / 2);
    for (std::size_t i = 0; i < half.size(); ++i) half[i] = 2 * i;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < 100 && lists.kept(); ++i) {
        nodes.push_back(node_of(marking_of(half)));
        lists.add(nodes.back().get());
    }
    EXPECT_FALSE(lists.kept());
    EXPECT_TRUE(lists.gave_up());
    EXPECT_EQ(lists.entries(), 0u);
    EXPECT_FALSE(lists.covering(marking_of({0})).decided);
    lists.clear();
    EXPECT_FALSE(lists.gave_up());
}

}  // namespace tarnfold
