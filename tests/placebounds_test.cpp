/*
 * Checks that PlaceBounds takes the largest count of each place over a set of markings and that a
 * single omega makes the net unbounded, with the number of places passed in because an empty set
 * cannot supply it.
 */
#include "placebounds.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarnfold {

namespace {

TEST(PlaceBoundsTest, BoundIsTheLargestCountOfEachPlaceOverTheSet) {
    const MarkingsCollection set(std::vector<Marking>{{3, 0, 1}, {1, 5, 0}, {2, 4, 2}});
    const PlaceBounds bounds(set, 3);
    EXPECT_EQ(bounds.bounds, Marking({3, 5, 2}));
    EXPECT_TRUE(bounds.is_bounded());
}

// Places are taken in blocks of 64 and then one by one: every place of a long marking counts,
// in the last partial block too.
TEST(PlaceBoundsTest, EveryPlaceOfLongMarkingsIsBounded) {
    // 137 places: two whole blocks and a partial one of nine.
    const std::size_t places = 64 * 2 + 9;
    std::vector<Marking> members(3, Marking(places));
    Marking expected(places);
    for (std::size_t p = 0; p < places; ++p) {
        const std::size_t owner = p % 3;
        // Counts run from 1 to 100, so they stay below omega even with 8-bit tokens.
        const auto count = static_cast<token_t>(p % 100 + 1);
        members[owner].tokens[p] = count;
        // The next member comes one short and the third holds 0. The owner changes with each
        // place, so no single member gives the whole answer.
        members[(owner + 1) % 3].tokens[p] = static_cast<token_t>(count - 1);
        expected.tokens[p] = count;
    }
    const PlaceBounds bounds(MarkingsCollection(std::move(members)), places);
    EXPECT_EQ(bounds.bounds, expected);
}

TEST(PlaceBoundsTest, OmegaInAnyMemberMakesThePlaceAndTheNetUnbounded) {
    const MarkingsCollection set(std::vector<Marking>{{omega, 1, 0}, {0, 2, 0}, {1, 0, omega}});
    const PlaceBounds bounds(set, 3);
    EXPECT_EQ(bounds.bounds, Marking({omega, 2, omega}));
    EXPECT_FALSE(bounds.is_bounded());
    EXPECT_FALSE(PlaceBounds(MarkingsCollection(std::vector<Marking>{{0, omega}}), 2).is_bounded());
}

TEST(PlaceBoundsTest, NetWithoutPlacesOrSetWithoutMembersIsBounded) {
    const PlaceBounds no_places(MarkingsCollection(std::vector<Marking>{Marking()}), 0);
    EXPECT_TRUE(no_places.bounds.tokens.empty());
    EXPECT_TRUE(no_places.is_bounded());
    // Without members the bounds still get two entries, both 0.
    const PlaceBounds no_members(MarkingsCollection(), 2);
    EXPECT_EQ(no_members.bounds, Marking({0, 0}));
    EXPECT_TRUE(no_members.is_bounded());
}

}  // namespace

}  // namespace tarnfold
