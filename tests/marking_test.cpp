/*
 * Exercises Marking as a sequence of token counts in which omega exceeds the finite counts,
 * absorbs additions and prints as w. The helper entries copies the counts into a vector, so that
 * most checks do not lean on Marking's own comparison or printing. Many tests walk a table of
 * cases under SCOPED_TRACE, which puts the case at hand into a failure message. The additions run
 * twice from equal starts, once with a whole delta and once with the pairs that changes_of draws
 * from it, and both must reach the same result. Expected values are small or written relative to
 * omega, so they do not fix the width of token_t. The tests share no state and can run in any
 * order.
 */
#include "marking.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnfold {

namespace {

std::vector<token_t> entries(const Marking& marking) {
    return {marking.tokens.begin(), marking.tokens.end()};
}

std::string text_of(const Marking& marking) {
    std::ostringstream os;
    os << marking;
    return os.str();
}

// True if `number` stands in `text` as a number of its own, not as part of a longer one.
bool names_number(const std::string& text, long long number) {
    // The character before the number may be neither a digit nor a minus sign, so 1 is not found
    // in "-1" or "21". A negative number brings its own minus into the pattern and is found in "at
    // -1".
    const std::regex pattern("(^|[^0-9-])" + std::to_string(number) + "($|[^0-9])");
    return std::regex_search(text, pattern);
}

TEST(MarkingTest, SizeAndValueConstructorFillsEveryEntry) {
    EXPECT_TRUE(Marking().tokens.empty());
    // Parentheses matter here: Marking(3, 7) is three entries of 7, while Marking{3, 7} would take
    // the initializer list and hold the two entries 3 and 7.
    EXPECT_EQ(entries(Marking(4)), std::vector<token_t>(4, 0));
    EXPECT_EQ(entries(Marking(3, 7)), std::vector<token_t>(3, 7));
}

TEST(MarkingTest, InitializerListKeepsOrder) {
    const Marking marking{3, omega, 0, -2};
    EXPECT_EQ(entries(marking), (std::vector<token_t>{3, omega, 0, -2}));
}

TEST(MarkingTest, CopyIsDeep) {
    Marking original{1, 2};
    Marking copy(original);
    // The write goes to the copy and the check reads the original, so storage shared between the
    // two would show.
    copy.tokens[0] = 9;
    EXPECT_EQ(entries(original), (std::vector<token_t>{1, 2}));

    Marking assigned;
    assigned = original;
    assigned.tokens[1] = 9;
    EXPECT_EQ(entries(original), (std::vector<token_t>{1, 2}));
}

// Lengths on both sides of the longest room that comes from slots, and none at all.
TEST(MarkingTest, CopiesBetweenLengthsTakeTheOthersEntries) {
    const std::vector<std::size_t> lengths{0, 3, 46, 64, 300, 4000};
    for (const std::size_t from : lengths) {
        // The pairs run in both directions and include equal lengths, so assignment has to grow,
        // shrink, keep and empty its target.
        for (const std::size_t to : lengths) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            Marking source(from);
            // The values 0 to 6 follow the position, so an entry taken from the wrong place
            // usually differs from the one expected.
            for (std::size_t i = 0; i < from; ++i) source.tokens[i] = static_cast<token_t>(i % 7);
            Marking target(to, 5);
            target = source;
            EXPECT_EQ(entries(target), entries(source));
            EXPECT_TRUE(target == source);
            // An empty source has no last entry, and from - 1 would wrap around. The 9 written
            // below lies outside the pattern of 0 to 6, so it is a real change that shared storage
            // would pass on to the source.
            if (from != 0) {
                target.tokens[from - 1] = 9;
                EXPECT_EQ(source.tokens[from - 1], static_cast<token_t>((from - 1) % 7));
            }
            const Marking copy(source);
            EXPECT_EQ(entries(copy), entries(source));
        }
    }
}

TEST(MarkingTest, MoveLeavesSourceEmpty) {
    Marking source{4, omega, 6};
    Marking target(std::move(source));
    EXPECT_EQ(entries(target), (std::vector<token_t>{4, omega, 6}));
    // Reading the source after the move is intended: an empty source is part of what Marking
    // promises here, hence the suppressed lint warning.
    EXPECT_TRUE(source.tokens.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(text_of(source), "");

    Marking assigned{1};
    assigned = std::move(target);
    EXPECT_EQ(entries(assigned), (std::vector<token_t>{4, omega, 6}));
    EXPECT_TRUE(target.tokens.empty());  // NOLINT(bugprone-use-after-move)
}

// One pair of operands with the results expected of ==, <= and <. The three are written out
// separately because they do not follow from one flag: incomparable markings are false for all of
// them, and equal ones are covered but not strictly.
struct ComparisonCase {
    const char* name;
    Marking left;
    Marking right;
    bool equal;
    bool covered;
    bool strictly_covered;
};

TEST(MarkingTest, ComparisonsFollowTheComponentwiseOrder) {
    // The closest finite count to omega, where a comparison that is off by one or treats omega as
    // just another case would go wrong.
    const token_t below_omega = omega - 1;
    const std::vector<ComparisonCase> cases = {
        {"both empty", Marking(), Marking(), true, true, false},
        {"omega against omega", {omega}, {omega}, true, true, false},
        {"finite below omega", {5}, {omega}, false, true, true},
        {"omega above finite", {omega}, {5}, false, false, false},
        {"largest finite below omega", {below_omega}, {omega}, false, true, true},
        {"incomparable", {1, 2}, {2, 1}, false, false, false},
        {"incomparable swapped", {2, 1}, {1, 2}, false, false, false},
        {"greater in the last entry only", {1, 2}, {1, 3}, false, true, true},
        {"equal", {1, 2}, {1, 2}, true, true, false},
        {"first entry decides against", {3, 0}, {2, 5}, false, false, false},
        {"last entry decides against", {0, 5}, {1, 2}, false, false, false},
        {"omega in the last entry", {0, 0, omega}, {0, 0, below_omega}, false, false, false},
        {"negative counts compare as signed", {-3}, {0}, false, true, true},
        {"negative below omega", {-1}, {omega}, false, true, true},
    };
    for (const ComparisonCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
        // The inequality is checked as the exact negation of equality, so the two operators cannot
        // drift apart.
        EXPECT_EQ(c.left != c.right, !c.equal);
        EXPECT_EQ(c.left <= c.right, c.covered);
        EXPECT_EQ(c.left < c.right, c.strictly_covered);
    }
}

// The place named is the first whose entry exceeds the other's, whether it lies in a whole
// block (after another block that exceeds nowhere), in the last partial one, or in a short
// marking; a marking strictly below leaves it alone.
TEST(MarkingTest, StrictlyBelowNamesTheFirstPlaceThatExceeds) {
    for (const std::size_t length : {std::size_t{5}, std::size_t{40}, std::size_t{77}}) {
        for (const std::size_t first : {std::size_t{0}, std::size_t{3}, length / 2, length - 1}) {
            SCOPED_TRACE(testing::Message() << length << " entries, exceeding from " << first);
            Marking left(length, 1);
            Marking right(length, 2);
            left.tokens[first] = omega;
            // A second place that exceeds, since 3 is above 2, catches a scan that reports the
            // last such place instead of the first. With 5 entries and first = 3, place 4 gets the
            // 3 and the answer must stay 3. When first is already the last place, the condition
            // keeps its omega from being overwritten.
            if (first + 1 < length) left.tokens[length - 1] = 3;
            // Starts at a value that is no valid place, so the check below passes only if the call
            // has written the place.
            std::size_t exceeding = length;
            EXPECT_FALSE(left.strictly_below(right, exceeding));
            EXPECT_EQ(exceeding, first);
            EXPECT_FALSE(left < right);
        }
        // No length here reaches 99, so a written place would be noticed. Equal markings matter
        // most: the result is false although no place exceeds, so a false result alone does not
        // mean that the place was set.
        std::size_t untouched = 99;
        EXPECT_TRUE(Marking(length, 1).strictly_below(Marking(length, 2), untouched));
        EXPECT_FALSE(Marking(length, 1).strictly_below(Marking(length, 1), untouched));
        EXPECT_EQ(untouched, 99u);
    }
}

// Long enough for whole 16-byte blocks at every count width, so that a comparison that walked
// the longer operand would read far past the shorter one.
TEST(MarkingTest, MarkingsOfDifferentLengthsAreUnequalAndIncomparable) {
    const Marking long_zero(40, 0);
    const Marking long_omega(40, omega);
    const std::vector<std::pair<Marking, Marking>> cases = {
        {long_zero, Marking{omega, omega, omega}},
        {long_zero, Marking{0, 0, 0}},
        {long_omega, Marking{0, 0, 0}},
        {long_zero, Marking()},
        {Marking(39, 0), long_zero},
        {Marking{1, 2}, Marking{1, 2, 3}},
    };
    for (const auto& [one, other] : cases) {
        // Both orders are tried, because a comparison that takes its length from one side may go
        // wrong in just one of them.
        for (const auto& [left, right] : {std::pair(one, other), std::pair(other, one)}) {
            SCOPED_TRACE(std::to_string(left.tokens.size()) + " entries against " +
                         std::to_string(right.tokens.size()));
            EXPECT_FALSE(left == right);
            EXPECT_TRUE(left != right);
            EXPECT_FALSE(left <= right);
            EXPECT_FALSE(left < right);
        }
    }
}

TEST(MarkingTest, PrintsValuesSeparatedBySingleSpaces) {
    // The largest finite count must come out as digits and not as w. Its expected text is
    // computed, so the case holds for any width of the counts.
    const std::vector<std::pair<Marking, std::string>> cases = {
        {Marking(), ""},
        {{7}, "7"},
        {{omega}, "w"},
        {{0, omega, 12}, "0 w 12"},
        {{-3, 65}, "-3 65"},  // numbers, not characters
        {{omega - 1}, std::to_string(omega - 1)},
    };
    for (const auto& [marking, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(text_of(marking), expected);
    }
}

// Entries are tested sixteen bytes at a time, four such blocks first together, and the rest one
// by one: whatever the length and wherever the nonzero entries lie (in a group of blocks, in a
// lone block, in the last partial one, at both ends), all are visited in order until visit says
// stop.
TEST(MarkingTest, ForEachNonzeroVisitsTheNonzeroEntriesInOrderUntilStopped) {
    // A fixed seed makes the same markings on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const std::size_t length :
         {std::size_t{29}, std::size_t{64}, std::size_t{200}, std::size_t{309}}) {
        // About half of the entries are nonzero at 2, while 70 leaves long empty stretches to be
        // skipped.
        for (const unsigned one_in : {2u, 9u, 70u}) {
            Marking m(length);
            std::vector<std::size_t> nonzero;
            for (std::size_t i = 0; i < length; ++i) {
                // The last entry is always nonzero. This tests the tail at each length and keeps
                // the list of expected places from being empty, so the loop over stop below runs
                // at least once.
                if (i + 1 == length || random() % one_in == 0) {
                    // Neither branch gives zero: the finite values run from 1 to 5, for example 1
                    // + 4 % 5 = 5 at place 4.
                    m.tokens[i] = i % 3 == 0 ? omega : static_cast<token_t>(1 + i % 5);
                    nonzero.push_back(i);
                }
            }
            SCOPED_TRACE(testing::Message() << length << " entries, one in " << one_in);
            std::vector<std::size_t> seen;
            EXPECT_TRUE(m.for_each_nonzero([&](std::size_t i) {
                seen.push_back(i);
                return true;
            }));
            EXPECT_EQ(seen, nonzero);
            // The stops are 1, 2, 3, 4, 6, 8, 11, 14 and so on: dense at the start, then wider
            // apart to keep long markings cheap.
            for (std::size_t stop = 1; stop <= nonzero.size(); stop += 1 + stop / 4) {
                seen.clear();
                // The visitor returns false on the call that brings seen up to stop entries. The
                // result must be false even when that call was for the last nonzero entry, so a
                // stop there still counts as a stop.
                EXPECT_FALSE(m.for_each_nonzero([&](std::size_t i) {
                    seen.push_back(i);
                    return seen.size() < stop;
                }));
                EXPECT_EQ(seen, std::vector<std::size_t>(nonzero.begin(), nonzero.begin() + stop));
            }
        }
    }
    // Without a nonzero entry the visitor is not called, so its false cannot turn the result.
    EXPECT_TRUE(Marking(300).for_each_nonzero([](std::size_t) { return false; }));
}

// Long markings are written in chunks and their empty places a word at a time: the text is
// the same as entry by entry, across chunks, words and the last partial word.
TEST(MarkingTest, LongMarkingsPrintLikeTheirEntriesOneByOne) {
    for (const std::size_t length : {std::size_t{8}, std::size_t{263}, std::size_t{1000}}) {
        Marking m(length);
        // The gaps vary from 1 to 13 places, starting 0, 1, 3, 7, 15, 18, so runs of zeros of
        // different lengths fall at changing offsets.
        for (std::size_t i = 0; i < length; i += 1 + i % 13) {
            m.tokens[i] = i % 5 == 0 ? omega : static_cast<token_t>(i % 120);
        }
        std::string expected;
        for (std::size_t i = 0; i < length; ++i) {
            if (i != 0) expected += ' ';
            expected += m.tokens[i] == omega ? std::string("w")
                                             : std::to_string(static_cast<int>(m.tokens[i]));
        }
        // Text that is already there must survive, as append_text adds to the end of the string.
        std::string text = "before ";
        m.append_text(text);
        EXPECT_EQ(text, "before " + expected) << length << " entries";
    }
}

TEST(MarkingTest, PrintValueWritesOneEntry) {
    const Marking marking{0, omega, 12};
    const std::vector<std::string> expected = {"0", "w", "12"};
    for (unsigned long i = 0; i < expected.size(); ++i) {
        std::ostringstream os;
        marking.print_value(i, os);
        EXPECT_EQ(os.str(), expected[i]) << "index " << i;
    }
}

TEST(MarkingTest, StreamOperatorReturnsTheStream) {
    std::ostringstream os;
    // The empty marking writes nothing, not even a space, so the two bars end up side by side.
    os << Marking{1, 2} << '|' << Marking{} << '|';
    EXPECT_EQ(os.str(), "1 2||");
}

// Also serves the accelerate_helper test, where delta is not added but is the marking compared
// with.
struct AdditionCase {
    const char* name;
    Marking start;
    Marking delta;
    Marking expected;
};

// The non-zero entries of a delta, as add_omegaless_changes takes them.
std::vector<std::pair<std::uint32_t, token_t>> changes_of(const Marking& delta) {
    // Pairs come in rising order of place, so the first change that overflows is also the lowest
    // such place. From {2, -5, 0} come (0, 2) and (1, -5).
    std::vector<std::pair<std::uint32_t, token_t>> changes;
    for (std::uint32_t p = 0; p < delta.tokens.size(); ++p) {
        if (delta.tokens[p] != 0) changes.emplace_back(p, delta.tokens[p]);
    }
    return changes;
}

// Both forms of the addition: the whole delta, and its non-zero entries only.
TEST(MarkingTest, AddOmegalessMarkingAddsFiniteEntriesAndKeepsOmega) {
    // Omega absorbs a delta only where it stands in the start. In a delta it is an ordinary large
    // number, and so is -omega.
    const std::vector<AdditionCase> cases = {
        {"omega stays, finite drops to zero", {omega, 3}, {5, -3}, {omega, 0}},
        {"omega plus a positive delta", {omega}, {omega}, {omega}},
        {"omega plus a negative delta", {omega}, {-omega}, {omega}},
        {"up to the largest finite count", {0}, {omega - 1}, {omega - 1}},
        {"down to zero", {1}, {-1}, {0}},
        {"entries are independent", {1, omega, 2}, {2, -5, 0}, {3, omega, 2}},
        {"empty", Marking(), Marking(), Marking()},
    };
    for (const AdditionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Marking marking = c.start;
        marking.add_omegaless_marking(c.delta);
        EXPECT_EQ(entries(marking), entries(c.expected));
        Marking sparse = c.start;
        sparse.add_omegaless_changes(changes_of(c.delta));
        EXPECT_EQ(entries(sparse), entries(c.expected));
    }
}

// A start and delta whose sum leaves the finite range at index. The field reached is that sum,
// held in a wider type because it may not fit a token_t.
struct OverflowCase {
    const char* name;
    Marking start;
    Marking delta;
    unsigned long index;
    long long reached;
};

TEST(MarkingTest, AddOmegalessMarkingThrowsWhenAFiniteCountLeavesItsRange) {
    // Widened first, so that big + 5 is computed without overflow. A sum of exactly omega is
    // refused too, since it could not be told from a real omega.
    const long long big = omega;
    const std::vector<OverflowCase> cases = {
        {"sum would read as omega", {omega - 1}, {1}, 0, big},
        {"sum beyond omega", {0, 5, 0}, {0, omega, 0}, 1, big + 5},
        {"sum below zero", {3, 0, 1}, {0, 0, -2}, 2, -1},
        {"omega elsewhere does not hide it", {omega, 0, 0, 0}, {omega, 0, 0, -1}, 3, -1},
    };
    for (const OverflowCase& c : cases) {
        for (const bool sparse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sparse ? ", non-zero entries" : ""));
            Marking marking = c.start;
            // The exception is caught by hand because its place, count and message are all
            // checked.
            try {
                if (sparse) {
                    marking.add_omegaless_changes(changes_of(c.delta));
                } else {
                    marking.add_omegaless_marking(c.delta);
                }
                ADD_FAILURE() << "no TokenOverflow";
            } catch (const TokenOverflow& error) {
                EXPECT_EQ(error.place, c.index);
                EXPECT_EQ(error.count, c.reached);
                const std::string message = error.what();
                EXPECT_TRUE(names_number(message, static_cast<long long>(c.index))) << message;
                EXPECT_TRUE(names_number(message, c.reached)) << message;
            }
        }
    }
}

// The form that does not throw makes every change that stays in range, and stops at the first
// that would not: the place that the throwing form names keeps its count.
TEST(MarkingTest, AddOmegalessChangesInRangeStopsAtTheFirstOverflow) {
    const std::vector<std::pair<const char*, std::vector<std::pair<std::uint32_t, token_t>>>>
        cases = {{"all in range", {{0, 2}, {2, -1}}},
                 {"the second leaves it", {{0, 2}, {1, -1}, {2, -1}}}};
    // Starts from {1, 0, 1}: place 1 cannot lose a token.
    const std::vector<std::size_t> made = {2, 1};
    // In the second case place 0 goes from 1 to 3, place 1 would fall to -1 and is refused, and
    // place 2 keeps its 1 because the later change is not tried.
    const std::vector<Marking> after = {{3, 0, 0}, {3, 0, 1}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        Marking marking{1, 0, 1};
        // The result counts the changes made, so after a stop it is also the index of the refused
        // change.
        EXPECT_EQ(marking.add_omegaless_changes_in_range(cases[i].second), made[i]);
        EXPECT_EQ(entries(marking), entries(after[i]));
    }
    Marking at_omega{omega, omega - 1};
    // The change on omega counts as made although the entry stays the same. The next would lift
    // omega - 1 to omega and is refused, which gives 1.
    EXPECT_EQ(at_omega.add_omegaless_changes_in_range({{0, 5}, {1, 1}}), 1u);
    EXPECT_EQ(entries(at_omega), entries(Marking{omega, omega - 1}));
}

TEST(MarkingTest, AccelerateHelperTurnsGrownEntriesIntoOmega) {
    // A place turns to omega where the marking is strictly greater than the other: 2 against 1
    // does, 3 against 3 does not, and an omega already there stays.
    const std::vector<AdditionCase> cases = {
        {"grown entries only", {2, 3, omega}, {1, 3, 0}, {omega, 3, omega}},
        {"equal markings unchanged", {4, 5}, {4, 5}, {4, 5}},
        {"larger entries of the other are ignored", {1, 5}, {2, 5}, {1, 5}},
        {"grown from a negative count", {0}, {-1}, {omega}},
        {"empty", Marking(), Marking(), Marking()},
    };
    for (const AdditionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Marking marking = c.start;
        marking.accelerate_helper(c.delta);
        EXPECT_EQ(entries(marking), entries(c.expected));
    }
}

}  // namespace

}  // namespace tarnfold
