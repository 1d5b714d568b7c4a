#include "adaptivequeue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tarnfold {
namespace {

const token_t w = omega;

// Nodes at chosen depths, each on a chain of filler ancestors of its own.
class Nodes {
  public:
    Node* at_depth(unsigned depth, std::vector<token_t> tokens) {
        Node* parent = nullptr;
        for (unsigned d = 0; d < depth; ++d) parent = keep(Marking(tokens.size()), parent);
        Marking marking(tokens.size());
        std::copy(tokens.begin(), tokens.end(), marking.tokens.begin());
        return keep(std::move(marking), parent);
    }

  private:
    std::vector<std::unique_ptr<Node>> owned_;
    Node* keep(Marking marking, Node* parent) {
        owned_.push_back(std::make_unique<Node>(std::move(marking), parent));
        return owned_.back().get();
    }
};

TEST(AdaptiveQueue, EmptyUntilPushedAndAfterClearOrLastFinish) {
    Nodes nodes;
    AdaptiveQueue queue;
    EXPECT_TRUE(queue.empty());
    Node* node = nodes.at_depth(0, {1, 0, 0, 0});
    queue.push(node, 2);
    EXPECT_FALSE(queue.empty());
    queue.clear();
    EXPECT_TRUE(queue.empty());
    queue.push(node, 2);
    EXPECT_EQ(queue.next().node, node);
    queue.finish();
    EXPECT_TRUE(queue.empty());
}

TEST(AdaptiveQueue, AdvanceKeepsTheNodeWithItsNextTransition) {
    Nodes nodes;
    AdaptiveQueue queue;
    Node* node = nodes.at_depth(0, {1, 0, 0, 0});
    queue.push(node, 1);
    const AdaptiveQueue::Pending first = queue.next();
    EXPECT_EQ(first.node, node);
    EXPECT_EQ(first.transition, 1u);
    queue.advance(4);
    const AdaptiveQueue::Pending second = queue.next();
    EXPECT_EQ(second.node, node);
    EXPECT_EQ(second.transition, 4u);
}

TEST(AdaptiveQueue, ProbeTakesMostOmegasThenMostMarkedPlacesThenShallowestThenFirstPushed) {
    // The first turn is the level search's, which keeps its node; the second is the probe's.
    // Each case pushes two nodes in both orders.
    struct Case {
        unsigned better_depth;
        std::vector<token_t> better;
        unsigned worse_depth;
        std::vector<token_t> worse;
    };
    // Markings of 200 places, marked in the given places only: the counts of a long marking
    // are gathered from the blocks that hold tokens.
    const auto long_marking = [](std::vector<std::pair<std::size_t, token_t>> marked) {
        std::vector<token_t> tokens(200, 0);
        for (const auto& [place, count] : marked) tokens[place] = count;
        return tokens;
    };
    const std::vector<Case> cases = {
        {3, {w, 0, 0, 0}, 0, {1, 1, 1, 1}},  // one omega beats four marked places
        {3, {w, w, 0, 0}, 1, {w, 0, 5, 5}},
        {2, {1, 1, 0, 0}, 1, {9, 0, 0, 0}},  // places count, not tokens
        {1, {w, 1, 0, 0}, 2, {1, w, 0, 0}},  // then the shallower
        {2, long_marking({{150, w}, {199, w}}), 1, long_marking({{0, w}, {63, 1}, {64, 1}})},
        {2, long_marking({{70, 1}, {130, 1}, {199, 1}}), 1, long_marking({{5, 9}, {190, 9}})},
    };
    for (const Case& c : cases) {
        for (const bool better_first : {true, false}) {
            Nodes nodes;
            AdaptiveQueue queue;
            Node* better = nodes.at_depth(c.better_depth, c.better);
            Node* worse = nodes.at_depth(c.worse_depth, c.worse);
            queue.push(better_first ? better : worse, 0);
            queue.push(better_first ? worse : better, 0);
            queue.next();
            queue.advance(1);
            EXPECT_EQ(queue.next().node, better) << c.better_depth << " " << better_first;
        }
    }
    // A tie goes to the node pushed first.
    Nodes nodes;
    AdaptiveQueue queue;
    Node* first = nodes.at_depth(1, {0, 2, 0, 0});
    Node* second = nodes.at_depth(1, {0, 0, 3, 0});
    queue.push(first, 0);
    queue.push(second, 0);
    EXPECT_EQ(queue.next().node, first);
    queue.advance(1);
    EXPECT_EQ(queue.next().node, first);
}

// Takes entries until the queue is empty, each node having `entries[node]` of them, on
// transitions 0, 1, ...; those of the nodes in `idle` do no work. Returns the nodes in the
// order taken.
std::vector<Node*> take_all(AdaptiveQueue& queue, const std::map<Node*, unsigned long>& entries,
                            const std::set<Node*>& idle = {}) {
    std::vector<Node*> taken;
    while (!queue.empty()) {
        const AdaptiveQueue::Pending chosen = queue.next();
        taken.push_back(chosen.node);
        const bool worked = idle.count(chosen.node) == 0;
        if (chosen.transition + 1 < entries.at(chosen.node)) {
            queue.advance(chosen.transition + 1, worked);
        } else {
            queue.finish(worked);
        }
    }
    return taken;
}

// Makes nodes of the given depths and markings and pushes them in that order, each from
// transition 0.
std::vector<Node*> push_all(AdaptiveQueue& queue, Nodes& nodes,
                            const std::vector<std::pair<unsigned, std::vector<token_t>>>& made) {
    std::vector<Node*> pushed;
    for (const auto& [depth, tokens] : made) {
        pushed.push_back(nodes.at_depth(depth, tokens));
        queue.push(pushed.back(), 0);
    }
    return pushed;
}

TEST(AdaptiveQueue, ProbeTakesFourTurnsForEachOfTheShallowestNode) {
    static_assert(AdaptiveQueue::probe_turns == 4, "the expected order gives the probe four");
    Nodes nodes;
    AdaptiveQueue queue;
    const std::vector<Node*> pushed =
        push_all(queue, nodes, {{3, {w, 0, 0, 0}}, {1, {0, 1, 0, 0}}, {1, {1, 0, 0, 0}}});
    Node* const d = pushed[0];
    Node* const deep = d;
    Node* const shallow_first = pushed[1];
    Node* const shallow_second = pushed[2];
    // Once the probe has run dry, the level search takes its turns too.
    const std::vector<Node*> expected = {
        shallow_first, d, d, d, d, shallow_first, d, d, d, d, shallow_second, d, d, shallow_second};
    EXPECT_EQ(take_all(queue, {{deep, 10}, {shallow_first, 2}, {shallow_second, 2}}), expected);
}

// upcoming() foresees next() at every turn, and asking it leaves the order as it was: two
// queues of the same nodes, one asked before every turn, take the same entries, through
// probe and level turns, a dead node's entries and nodes finished on both searches' fronts.
TEST(AdaptiveQueue, UpcomingForeseesNextAndChangesNoChoice) {
    Nodes nodes;
    const std::vector<std::pair<unsigned, std::vector<token_t>>> made = {
        {3, {w, 0, 0, 0}}, {1, {0, 1, 0, 0}}, {2, {1, 0, 0, 0}}, {2, {w, w, 0, 0}}};
    AdaptiveQueue asked;
    AdaptiveQueue plain;
    const std::vector<Node*> pushed = push_all(asked, nodes, made);
    for (Node* node : pushed) plain.push(node, 0);
    const std::map<Node*, unsigned long> entries = {
        {pushed[0], 6}, {pushed[1], 3}, {pushed[2], 4}, {pushed[3], 5}};
    const Node* const dead = pushed[1];
    std::size_t turns = 0;
    while (!plain.empty()) {
        ASSERT_FALSE(asked.empty());
        const AdaptiveQueue::Pending foreseen = asked.upcoming();
        const AdaptiveQueue::Pending foreseen_again = asked.upcoming();
        const AdaptiveQueue::Pending chosen = asked.next();
        const AdaptiveQueue::Pending expected = plain.next();
        ASSERT_EQ(chosen.node, expected.node) << "turn " << turns;
        ASSERT_EQ(chosen.transition, expected.transition) << "turn " << turns;
        EXPECT_EQ(foreseen.node, chosen.node) << "turn " << turns;
        EXPECT_EQ(foreseen.transition, chosen.transition) << "turn " << turns;
        EXPECT_EQ(foreseen_again.node, chosen.node) << "turn " << turns;
        const bool worked = chosen.node != dead;
        for (AdaptiveQueue* queue : {&asked, &plain}) {
            if (chosen.transition + 1 < entries.at(chosen.node)) {
                queue->advance(chosen.transition + 1, worked);
            } else {
                queue->finish(worked);
            }
        }
        ++turns;
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(turns, 18u);
}

TEST(AdaptiveQueue, EntriesThatDoNoWorkLeaveTheTurnToTheirSearch) {
    Nodes nodes;
    AdaptiveQueue queue;
    const std::vector<Node*> pushed =
        push_all(queue, nodes, {{3, {w, 0, 0, 0}}, {1, {0, 1, 0, 0}}, {2, {1, 0, 0, 0}}});
    Node* const d = pushed[0];
    Node* const deep = d;
    Node* const dead = pushed[1];
    Node* const shallow = pushed[2];
    // The dead node's three entries take no turn of the level search, which then takes the
    // next shallowest.
    const std::vector<Node*> expected = {dead, dead, dead, shallow, d, d, d, d, shallow, d};
    const std::set<Node*> idle = {dead};
    EXPECT_EQ(take_all(queue, {{deep, 5}, {dead, 3}, {shallow, 2}}, idle), expected);
    // A dead entry of the probe's node leaves the probe all its four turns.
    AdaptiveQueue probe_first;
    const std::vector<Node*> two =
        push_all(probe_first, nodes, {{3, {w, 0, 0, 0}}, {1, {1, 0, 0, 0}}});
    Node* const probed = two[0];
    Node* const level = two[1];
    ASSERT_EQ(probe_first.next().node, level);
    probe_first.advance(1);
    ASSERT_EQ(probe_first.next().node, probed);
    probe_first.advance(1, false);
    std::vector<Node*> taken;
    for (int turn = 0; turn < 5; ++turn) {
        const AdaptiveQueue::Pending chosen = probe_first.next();
        taken.push_back(chosen.node);
        probe_first.advance(chosen.transition + 1);
    }
    EXPECT_EQ(taken, (std::vector<Node*>{probed, probed, probed, probed, level}));
}

TEST(AdaptiveQueue, ProbeAdoptsALevelTurnsNodeOnlyWithMoreOmegasThanItHolds) {
    Nodes nodes;
    AdaptiveQueue queue;
    Node* top = nodes.at_depth(0, {1, 0, 0, 0});
    Node* probed = nodes.at_depth(2, {1, 1, 1, 0});
    queue.push(top, 0);
    queue.push(probed, 0);
    EXPECT_EQ(queue.next().node, top);
    queue.advance(1);
    // Pushed after a level turn, more marked places but no more omegas stay out of the probe,
    Node* wide = nodes.at_depth(1, {1, 1, 1, 1});
    queue.push(wide, 0);
    for (unsigned long turn = 1; turn <= AdaptiveQueue::probe_turns; ++turn) {
        EXPECT_EQ(queue.next().node, probed) << turn;
        queue.advance(turn);
    }
    EXPECT_EQ(queue.next().node, top);
    queue.finish();
    // ... while one more omega goes in.
    Node* accelerated = nodes.at_depth(3, {w, 0, 0, 0});
    queue.push(accelerated, 0);
    EXPECT_EQ(queue.next().node, accelerated);
    queue.finish();
    EXPECT_EQ(queue.next().node, probed);
    queue.finish();
    // The level search takes the probe's turns once it holds nothing, and so reaches the node
    // the probe left out.
    EXPECT_EQ(queue.next().node, wide);
    queue.finish();
    EXPECT_TRUE(queue.empty());
}

TEST(AdaptiveQueue, ProbeDropsTheMarkedPlacesOnceTheLevelSearchDeactivatesManyMoreOfItsNodes) {
    // With one node of the level search deactivated by the probe's, more than 68 of the
    // probe's deactivated by the level search's; those within one search count for neither.
    for (const int strays : {68, 69}) {
        Nodes nodes;
        AdaptiveQueue queue;
        Node* root = nodes.at_depth(0, {0, 0, 0, 0});
        Node* wide = nodes.at_depth(2, {1, 1, 1, 0});
        Node* shallow = nodes.at_depth(1, {1, 0, 0, 0});
        queue.push(root, 0);
        queue.push(wide, 0);
        queue.push(shallow, 0);
        queue.note_deactivation(true, false);
        for (int k = 0; k < 10; ++k) {
            queue.note_deactivation(true, true);
            queue.note_deactivation(false, false);
        }
        for (int k = 0; k < strays; ++k) queue.note_deactivation(false, true);
        const bool strayed = strays == 69;
        EXPECT_EQ(queue.probe_by_depth(), strayed) << strays;
        EXPECT_EQ(queue.next().node, root);
        queue.finish();
        EXPECT_EQ(queue.next().node, strayed ? shallow : wide) << strays;
        queue.clear();
        EXPECT_FALSE(queue.probe_by_depth());
    }
}

TEST(AdaptiveQueue, ProbeTakesOneTurnOnceItMakesManyNodesWithoutGettingOn) {
    static_assert(AdaptiveQueue::stall_factor * AdaptiveQueue::stall_floor == 128,
                  "the probe stalls after 128 nodes made since the root");
    Nodes nodes;
    AdaptiveQueue queue;
    queue.push(nodes.at_depth(0, {0, 0, 0, 0}), 0);
    // Every probe's turn makes one node, with `tokens` or else without omegas; returns the
    // lengths of the probe's next `runs` runs of turns, each ended by a turn of the level
    // search.
    auto probe_runs = [&](std::size_t runs, std::vector<token_t> tokens = {1, 0, 0, 0}) {
        std::vector<unsigned> lengths;
        bool in_run = false;
        for (;;) {
            const AdaptiveQueue::Pending chosen = queue.next();
            const bool by_probe = queue.chosen_by_probe();
            if (by_probe) {
                if (!in_run) lengths.push_back(0);
                ++lengths.back();
                queue.push(nodes.at_depth(2, tokens), 0);
                tokens = {1, 0, 0, 0};
            }
            queue.advance(chosen.transition + 1);
            if (!by_probe && in_run && lengths.size() == runs) return lengths;
            in_run = by_probe;
        }
    };
    std::vector<unsigned> expected(32, 4);
    expected.insert(expected.end(), 3, 1);
    EXPECT_EQ(probe_runs(35), expected);
    EXPECT_TRUE(queue.probe_stalled());
    // A node with more omegas than the probe made before gets it on again, ...
    EXPECT_EQ(probe_runs(2, {w, 0, 0, 0}), (std::vector<unsigned>{4, 4}));
    EXPECT_FALSE(queue.probe_stalled());
    // ... and a node of the level search's deactivated by one of the probe's.
    probe_runs(400);
    ASSERT_TRUE(queue.probe_stalled());
    queue.note_deactivation(true, true);
    queue.note_deactivation(false, true);
    EXPECT_TRUE(queue.probe_stalled());
    queue.note_deactivation(true, false);
    EXPECT_FALSE(queue.probe_stalled());
    EXPECT_EQ(probe_runs(2), (std::vector<unsigned>{4, 4}));
    queue.clear();
    EXPECT_FALSE(queue.probe_stalled());
}

// A stalled probe's share shrinks as it goes on making nodes without getting on: the level
// search takes one turn to each of its turns until it has made twice the nodes at which it
// stalled, then two, four and so on (random/p88_t98: 1,729 nodes instead of 2,613).
TEST(AdaptiveQueue, LevelSearchTakesMoreTurnsTheLongerTheProbeStalls) {
    static_assert(AdaptiveQueue::stall_factor * AdaptiveQueue::stall_floor == 128,
                  "the probe stalls after 128 nodes made since the root");
    Nodes nodes;
    AdaptiveQueue queue;
    queue.push(nodes.at_depth(0, {0, 0, 0, 0}), 0);
    // The lengths of the level search's runs of turns once the probe stalled, by length.
    std::map<std::size_t, std::size_t> runs;
    std::size_t level_run = 0;
    std::size_t probe_made = 0;
    while (probe_made < 1024) {
        const AdaptiveQueue::Pending chosen = queue.next();
        if (queue.chosen_by_probe()) {
            if (level_run != 0 && queue.probe_stalled()) ++runs[level_run];
            level_run = 0;
            queue.push(nodes.at_depth(2, {1, 0, 0, 0}), 0);
            ++probe_made;
        } else {
            ++level_run;
        }
        queue.advance(chosen.transition + 1);
    }
    EXPECT_EQ(runs, (std::map<std::size_t, std::size_t>{{1, 128}, {2, 256}, {4, 511}}));
    EXPECT_TRUE(queue.probe_stalled());
}

TEST(AdaptiveQueue, LevelSearchTakesTheProbesTurnWhenTheProbeHoldsNothing) {
    Nodes nodes;
    AdaptiveQueue queue;
    Node* root = nodes.at_depth(0, {1, 0, 0, 0});
    queue.push(root, 0);
    EXPECT_EQ(queue.next().node, root);
    queue.advance(1);
    // Pushed after a level turn with no more omegas than the root: the level search's alone.
    Node* x = nodes.at_depth(1, {0, 1, 0, 0});
    Node* y = nodes.at_depth(1, {0, 0, 1, 0});
    queue.push(x, 0);
    queue.push(y, 0);
    std::vector<Node*> taken;
    while (!queue.empty()) {
        const AdaptiveQueue::Pending chosen = queue.next();
        taken.push_back(chosen.node);
        if (chosen.node == x && chosen.transition == 0) {
            queue.advance(1);
        } else {
            queue.finish();
        }
    }
    EXPECT_EQ(taken, (std::vector<Node*>{root, x, x, y}));
}

}  // namespace
}  // namespace tarnfold
