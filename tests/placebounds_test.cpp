#include "placebounds.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnfold {

namespace {

TEST(PlaceBoundsTest, BoundIsTheLargestCountOfEachPlaceOverTheSet) {
    const MarkingsCollection set(std::vector<Marking>{{3, 0, 1}, {1, 5, 0}, {2, 4, 2}});
    const PlaceBounds bounds(set, 3);
    EXPECT_EQ(bounds.bounds, Marking({3, 5, 2}));
    EXPECT_TRUE(bounds.is_bounded());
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
    const PlaceBounds no_members(MarkingsCollection(), 2);
    EXPECT_EQ(no_members.bounds, Marking({0, 0}));
    EXPECT_TRUE(no_members.is_bounded());
}

}  // namespace

}  // namespace tarnfold
