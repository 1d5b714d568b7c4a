#include "markingtable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace tarnfold {

namespace {

// Nodes without a tree, one per marking, owned here.
std::vector<std::unique_ptr<Node>> nodes_for(const std::vector<Marking>& markings) {
    std::vector<std::unique_ptr<Node>> nodes;
    for (const Marking& m : markings) nodes.push_back(std::make_unique<Node>(Marking(m), nullptr));
    return nodes;
}

// Distinct markings of three places, few enough values that neighbouring home slots collide
// and long probe runs form.
std::vector<Marking> distinct_markings(std::size_t count) {
    std::vector<Marking> markings;
    for (int a = 0; markings.size() < count; ++a) {
        for (int b = 0; b < 40 && markings.size() < count; ++b) {
            markings.push_back(Marking{static_cast<token_t>(a % 100), static_cast<token_t>(b),
                                       static_cast<token_t>(a / 100)});
        }
    }
    return markings;
}

void check_against_a_map(MarkingTable table) {
    const std::vector<Marking> markings = distinct_markings(6000);
    const auto nodes = nodes_for(markings);
    std::map<std::size_t, const Node*> held;
    std::mt19937 random(7);
    for (int step = 0; step < 60000; ++step) {
        const std::size_t k = random() % markings.size();
        // More insertions than erasures at first, so that the table grows, then as many.
        const bool insert = random() % 100 < (step < 20000 ? 75u : 50u);
        if (insert && held.count(k) == 0) {
            table.insert(nodes[k].get());
            held[k] = nodes[k].get();
        } else if (!insert) {
            table.erase(nodes[k].get());
            held.erase(k);
        }
        ASSERT_EQ(table.size(), held.size());
        if (step % 97 != 0) continue;
        for (std::size_t i = 0; i < markings.size(); ++i) {
            const auto found = held.find(i);
            ASSERT_EQ(table.find(markings[i]), found == held.end() ? nullptr : found->second)
                << "marking " << i << " at step " << step;
        }
    }
}

TEST(MarkingTableTest, FindsEqualMarkingsOnlyAndForgetsErasedOnes) {
    const auto nodes = nodes_for({Marking{1, 2, 3}, Marking{1, 2, omega}, Marking{0, 0, 0}});
    MarkingTable table;
    EXPECT_EQ(table.find(Marking{1, 2, 3}), nullptr);
    for (const auto& node : nodes) table.insert(node.get());
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(Marking{1, 2, 3}), nodes[0].get());
    EXPECT_EQ(table.find(Marking{1, 2, omega}), nodes[1].get());
    EXPECT_EQ(table.find(Marking{1, 2, 4}), nullptr);
    EXPECT_EQ(table.find(Marking{1, 2}), nullptr) << "a shorter marking is another marking";
    table.erase(nodes[0].get());
    table.erase(nodes[0].get());
    EXPECT_EQ(table.size(), 2u) << "erasing a node twice removes it once";
    EXPECT_EQ(table.find(Marking{1, 2, 3}), nullptr);
    EXPECT_EQ(table.find(Marking{0, 0, 0}), nodes[2].get());
    table.clear();
    EXPECT_EQ(table.find(Marking{0, 0, 0}), nullptr);
    table.insert(nodes[0].get());
    EXPECT_EQ(table.find(Marking{1, 2, 3}), nodes[0].get()) << "a cleared table takes nodes again";
    EXPECT_EQ(table.size(), 1u);
}

// Two markings whose hashes agree in the bits that the slots keep and in the home slot of a
// table of 1024 slots: the table must still compare the markings themselves.
// Long markings are hashed in several lanes, and markings of hundreds of places by a sum over
// their places: a change of any one place, in any lane, in the words and bytes after the last
// whole round, or in a summed marking, changes the hash.
TEST(MarkingTableTest, EveryPlaceOfALongMarkingChangesItsHash) {
    const MarkingTable table;
    for (const std::size_t places : {std::size_t{64}, std::size_t{203}, std::size_t{300}}) {
        const Marking base(places, 1);
        std::set<std::uint64_t> hashes = {table.hash(base)};
        for (std::size_t p = 0; p < places; ++p) {
            Marking changed = base;
            changed.tokens[p] = 2;
            hashes.insert(table.hash(changed));
        }
        EXPECT_EQ(hashes.size(), places + 1) << places << " places";
    }
}

// A table of long markings of few marked places turns to key sums after its first
// markings, and keeps finding those it holds; a successor's key sum, taken from its parent's
// and the changes, then finds the node of that marking, through changes that take tokens as
// well as add them.
TEST(MarkingTableTest, TurnsToKeySumsForLongSparseMarkingsAndFollowsChanges) {
    const std::size_t places = 500;
    std::vector<Marking> sample;
    for (std::size_t i = 0; i < MarkingTable::sampled_markings; ++i) {
        Marking m(places);
        m.tokens[i] = 1;
        m.tokens[places - 1] = 3;
        sample.push_back(m);
    }
    Marking parent(places);
    parent.tokens[3] = 2;
    parent.tokens[260] = 1;
    Marking successor = parent;
    successor.tokens[3] = 0;
    successor.tokens[places - 1] = 5;
    const auto sample_nodes = nodes_for(sample);
    const auto nodes = nodes_for({parent, successor});
    MarkingTable table;
    table.insert(nodes[0].get());
    // The parent and all but two of the sample: one short of the markings sampled.
    for (std::size_t i = 0; i + 2 < sample.size(); ++i) table.insert(sample_nodes[i].get());
    EXPECT_FALSE(table.hashes_by_sum());
    table.insert(sample_nodes[sample.size() - 2].get());
    ASSERT_TRUE(table.hashes_by_sum());
    table.insert(sample_nodes.back().get());
    EXPECT_EQ(table.find(parent), nodes[0].get());
    EXPECT_EQ(table.find(sample[7]), sample_nodes[7].get());
    EXPECT_EQ(table.find(sample.back()), sample_nodes.back().get());
    std::uint64_t sum = table.key_sum(parent);
    sum = table.key_sum_after(sum, 3, -2);
    sum = table.key_sum_after(sum, places - 1, 5);
    EXPECT_EQ(sum, table.key_sum(successor));
    EXPECT_EQ(table.find(successor, sum), nullptr);
    // Placed by the sum it is given, where a search by its marking finds it too.
    table.insert(nodes[1].get(), sum);
    EXPECT_EQ(table.find(successor, sum), nodes[1].get());
    table.erase(nodes[0].get());
    EXPECT_EQ(table.find(parent, table.key_sum(parent)), nullptr);
    EXPECT_EQ(table.find(successor), nodes[1].get());
}

// Long markings with most places marked are hashed by words, also after sparse ones turned
// the table to sums; it finds every marking it holds through both turns.
TEST(MarkingTableTest, DenseLongMarkingsTurnTheTableBackToWords) {
    std::vector<Marking> markings;
    for (std::size_t i = 0; i < 2 * MarkingTable::sampled_markings + 10; ++i) {
        const bool dense = i >= MarkingTable::sampled_markings;
        Marking m(600, dense ? 1 : 0);
        m.tokens[i] = 2;
        markings.push_back(m);
    }
    const auto nodes = nodes_for(markings);
    MarkingTable table;
    for (std::size_t i = 0; i < markings.size(); ++i) {
        // Half of them, among them the two that turn the table, come with their key sum,
        // which a table hashing by words passes over.
        if (i % 2 == 1) {
            table.insert(nodes[i].get(), table.key_sum(markings[i]));
        } else {
            table.insert(nodes[i].get());
        }
        if (i + 1 == MarkingTable::sampled_markings) {
            EXPECT_TRUE(table.hashes_by_sum());
        }
    }
    EXPECT_FALSE(table.hashes_by_sum());
    for (std::size_t i = 0; i < markings.size(); ++i) {
        EXPECT_EQ(table.find(markings[i]), nodes[i].get()) << i;
    }
}

TEST(MarkingTableTest, MarkingsWithTheSameTagAndHomeStayApart) {
    // Random markings of nine places: the hash mixes their bytes in several rounds, which
    // spreads them over the bits that the search compares whatever the width of the counts.
    std::mt19937 random(11);
    std::set<std::vector<token_t>> seen;
    std::vector<Marking> markings;
    while (markings.size() < 200000) {
        Marking m(9);
        for (token_t& count : m.tokens) count = static_cast<token_t>(random() % 100);
        if (seen.emplace(m.tokens.begin(), m.tokens.end()).second) markings.push_back(m);
    }
    std::map<std::uint64_t, std::size_t> first_with;
    std::size_t a = 0;
    std::size_t b = 0;
    for (std::size_t i = 0; i < markings.size() && b == 0; ++i) {
        const std::uint64_t h = MarkingTable().hash(markings[i]);
        const auto [it, fresh] = first_with.emplace(((h >> 48) << 10) | (h & 1023), i);
        if (!fresh) {
            a = it->second;
            b = i;
        }
    }
    ASSERT_NE(b, 0u) << "no two markings share tag and home";
    const auto nodes = nodes_for({markings[a], markings[b]});
    MarkingTable table;
    table.insert(nodes[0].get());
    EXPECT_EQ(table.find(markings[b]), nullptr);
    table.insert(nodes[1].get());
    EXPECT_EQ(table.find(markings[a]), nodes[0].get());
    EXPECT_EQ(table.find(markings[b]), nodes[1].get());
    table.erase(nodes[0].get());
    EXPECT_EQ(table.find(markings[b]), nodes[1].get()) << "lost when the entry before it went";
}

// Random insertions and erasures through several growths, against a map: an erasure that
// moves the later entries of a probe run back wrongly loses or hides one of them. Run with the
// hash bits that nodes keep; with eleven, so that the table outgrows them while it grows from
// 2048 to 4096 slots, as one grows past 2^25 slots; and with four, too few for any table, so
// that every home slot comes from the markings.
TEST(MarkingTableTest, RandomInsertionsAndErasuresAgreeWithAMap) {
    for (const unsigned stored_bits : {Node::marking_hash_bits, 11u, 4u}) {
        SCOPED_TRACE(stored_bits);
        check_against_a_map(MarkingTable(stored_bits));
    }
}

}  // namespace

}  // namespace tarnfold
