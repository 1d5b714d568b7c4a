#include "enabledtransitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tarnfold {
namespace {

const token_t w = omega;

std::vector<std::uint32_t> enabled_at(EnabledTransitions& enabled, const Marking& m) {
    std::vector<std::uint32_t> out;
    enabled.list(m, out);
    return out;
}

TEST(EnabledTransitions, ListsTheTransitionsWhoseInputsTheMarkingHoldsInAscendingOrder) {
    // t0 takes 2 from p0; t1 takes nothing; t2 takes 1 from p0 and 1 from p1; t3 takes 3 from p2.
    const std::vector<Marking> pre = {{2, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 0, 3}};
    EnabledTransitions enabled(pre);
    struct Case {
        Marking m;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, {1}},       {{1, 0, 0}, {1}},    {{1, 1, 0}, {1, 2}},
        {{2, 1, 2}, {0, 1, 2}}, {{0, 5, 3}, {1, 3}}, {{w, w, w}, {0, 1, 2, 3}},
    };
    // One object serves every case: its counters must be back at zero after each list.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.m.tokens));
        EXPECT_EQ(enabled_at(enabled, c.m), c.expected);
    }
    std::vector<std::uint32_t> out = {7};
    enabled.list({1, 1, 0}, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{7, 1, 2})) << "appends after what is there";
}

// Both the list and the first enabled transition from any transition on.
TEST(EnabledTransitions, AgreesWithTheComparisonOfEachTransitionOnRandomNets) {
    std::mt19937 random(5);
    const token_t values[] = {0, 1, 2, 3, w};
    for (int trial = 0; trial < 300; ++trial) {
        // Every tenth net has more transitions than first_enabled tries in turn, mostly
        // disabled at markings with few marked places.
        const bool many = trial % 10 == 0;
        const std::size_t places = many ? 4 + random() % 8 : 1 + random() % 5;
        const std::size_t transitions = many ? 71 + random() % 100 : random() % 6;
        std::vector<Marking> pre(transitions, Marking(places));
        for (Marking& weights : pre) {
            for (token_t& weight : weights.tokens) weight = static_cast<token_t>(random() % 3);
        }
        // One late transition without input places: only a search past the first ones finds
        // it first.
        if (many) pre[70 + random() % (transitions - 70)] = Marking(places);
        EnabledTransitions enabled(pre);
        for (int k = 0; k < 10; ++k) {
            Marking m(places);
            for (token_t& token : m.tokens) {
                token = many && random() % 3 != 0 ? 0 : values[random() % 5];
            }
            std::vector<std::uint32_t> expected;
            for (std::uint32_t t = 0; t < pre.size(); ++t) {
                if (pre[t] <= m) expected.push_back(t);
            }
            ASSERT_EQ(enabled_at(enabled, m), expected) << testing::PrintToString(m.tokens);
            // From each transition on, the first enabled one; past the last, the count.
            for (std::uint32_t from = 0; from <= pre.size() + 1; ++from) {
                const auto next = std::lower_bound(expected.begin(), expected.end(), from);
                const auto first =
                    next == expected.end() ? static_cast<std::uint32_t>(pre.size()) : *next;
                ASSERT_EQ(enabled.first_enabled(m, from), first)
                    << "from " << from << " at " << testing::PrintToString(m.tokens);
            }
        }
    }
}

}  // namespace
}  // namespace tarnfold
