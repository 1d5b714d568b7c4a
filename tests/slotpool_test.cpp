#include "slotpool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace tarnfold {

namespace {

using Pool = SlotPool<24, 8>;

// Slots taken in their thousands, through several blocks, are distinct and aligned; given-back
// slots are handed out again before new ones, and the count of live slots follows.
TEST(SlotPoolTest, SlotsAreDistinctAlignedAndReusedFirst) {
    Pool pool;
    std::vector<void*> taken;
    for (int i = 0; i < 20000; ++i) taken.push_back(pool.take());
    EXPECT_EQ(pool.live(), 20000u);
    EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), taken.size());
    for (void* slot : taken) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 8, 0u);
    std::set<void*> released;
    for (std::size_t i = 0; i < taken.size(); i += 3) {
        pool.give_back(taken[i]);
        released.insert(taken[i]);
    }
    EXPECT_EQ(pool.live(), 20000u - released.size());
    std::set<void*> again;
    for (std::size_t i = 0; i < released.size(); ++i) again.insert(pool.take());
    EXPECT_EQ(again, released);
    EXPECT_EQ(pool.live(), 20000u);
}

TEST(SlotPoolTest, ClearStartsAfresh) {
    Pool pool;
    void* first = pool.take();
    pool.give_back(first);
    pool.clear();
    EXPECT_EQ(pool.live(), 0u);
    void* slot = pool.take();
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(pool.live(), 1u);
    pool.give_back(slot);
    pool.clear();
}

// While any slot is taken, a slot given back and trimmed is reused as any other; once the last
// goes, the pool starts afresh and hands out room again.
TEST(SlotPoolTest, TrimmingKeepsTheBlocksWhileSlotsAreTaken) {
    Pool pool;
    void* kept = pool.take();
    void* other = pool.take();
    pool.give_back_and_trim(other);
    EXPECT_EQ(pool.live(), 1u);
    EXPECT_EQ(pool.take(), other);
    pool.give_back_and_trim(other);
    pool.give_back_and_trim(kept);
    EXPECT_EQ(pool.live(), 0u);
    void* fresh = pool.take();
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(pool.live(), 1u);
    pool.give_back_and_trim(fresh);
}

// Reserved room comes in a row, past the largest block, and the next slot after it from a new
// block; swapping two pools swaps their slots and counts.
TEST(SlotPoolTest, ReservedSlotsComeInARowAndSwapMovesThem) {
    Pool pool;
    pool.take();
    pool.reserve(0);
    pool.reserve(30000);
    auto* first = static_cast<unsigned char*>(pool.take());
    for (std::size_t i = 1; i < 30000; ++i) {
        ASSERT_EQ(static_cast<unsigned char*>(pool.take()), first + 24 * i) << "slot " << i;
    }
    void* past = pool.take();
    EXPECT_TRUE(past < first || past >= first + 24 * 30000);
    EXPECT_EQ(pool.live(), 30002u);
    Pool other;
    other.swap(pool);
    EXPECT_EQ(pool.live(), 0u);
    EXPECT_EQ(other.live(), 30002u);
    other.give_back(past);
    EXPECT_EQ(other.take(), past);
    other.give_back(past);
    pool.give_back(pool.take());
    EXPECT_EQ(pool.live(), 0u);
}

}  // namespace

}  // namespace tarnfold
