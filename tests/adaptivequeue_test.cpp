#include "adaptivequeue.h"

#include <gtest/gtest.h>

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

TEST(AdaptiveQueue, TurnsAlternateBetweenProbeAndShallowestNode) {
    Nodes nodes;
    AdaptiveQueue queue;
    Node* deep = nodes.at_depth(3, {w, 0, 0, 0});
    Node* shallow_second = nodes.at_depth(1, {1, 0, 0, 0});
    Node* shallow_first = nodes.at_depth(1, {0, 1, 0, 0});
    queue.push(deep, 0);
    queue.push(shallow_first, 0);
    queue.push(shallow_second, 0);
    const std::vector<Node*> expected = {shallow_first, deep,           shallow_first,
                                         deep,          shallow_second, shallow_second};
    std::vector<Node*> taken;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const AdaptiveQueue::Pending chosen = queue.next();
        taken.push_back(chosen.node);
        // Each node has two entries.
        if (chosen.transition == 0) {
            queue.advance(1);
        } else {
            queue.finish();
        }
    }
    EXPECT_EQ(taken, expected);
    EXPECT_TRUE(queue.empty());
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
    EXPECT_EQ(queue.next().node, probed);
    queue.advance(1);
    EXPECT_EQ(queue.next().node, top);
    queue.advance(2);
    // Pushed after a level turn, more marked places but no more omegas stay out of the probe,
    Node* wide = nodes.at_depth(1, {1, 1, 1, 1});
    queue.push(wide, 0);
    EXPECT_EQ(queue.next().node, probed);
    queue.advance(2);
    EXPECT_EQ(queue.next().node, top);
    queue.finish();
    // ... while one more omega goes in.
    Node* accelerated = nodes.at_depth(3, {w, 0, 0, 0});
    queue.push(accelerated, 0);
    EXPECT_EQ(queue.next().node, accelerated);
    queue.finish();
    // The level turns still reach the node the probe left out.
    EXPECT_EQ(queue.next().node, wide);
    queue.finish();
    EXPECT_EQ(queue.next().node, probed);
    queue.finish();
    EXPECT_TRUE(queue.empty());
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
