/*
 * Checks TokenStorage by filling each room with its own byte pattern and verifying it before the
 * room is given back, so rooms that overlap show up as damaged bytes.
 */
#include "tokenstorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tarnfold {
namespace {

struct Room {
    unsigned char* bytes;
    std::size_t size;
    unsigned char pattern;
};

bool holds_pattern(const Room& room) {
    for (std::size_t i = 0; i < room.size; ++i) {
        // The pattern counts up modulo 256: with pattern 250, byte 10 must hold 4. The cast brings
        // the wider sum back to a byte.
        if (room.bytes[i] != static_cast<unsigned char>(room.pattern + i)) return false;
    }
    return true;
}

// Rooms of every size on both sides of the longest slot, taken and given back in a random
// order: each must keep all its bytes to itself, whichever were reused after it.
TEST(TokenStorageTest, RoomsOfEverySizeKeepTheirBytesApart) {
    std::mt19937 random(5);
    std::vector<Room> live;
    unsigned char next_pattern = 0;
    for (int round = 0; round < 4000; ++round) {
        // About one round in three gives a room back, so the live set keeps growing while freed
        // rooms are reused.
        if (!live.empty() && random() % 3 == 0) {
            const std::size_t at = random() % live.size();
            ASSERT_TRUE(holds_pattern(live[at])) << "a room of " << live[at].size << " bytes";
            TokenStorage::give_back(live[at].bytes, live[at].size);
            // Order does not matter, so the last room fills the gap.
            live[at] = live.back();
            live.pop_back();
            continue;
        }
        // Sizes run from 1 to longest_slot + 64; size 0 is tested apart at the end.
        const std::size_t size = 1 + random() % (TokenStorage::longest_slot + 64);
        auto* bytes = static_cast<unsigned char*>(TokenStorage::take(size));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::int32_t), 0u);
        const Room room{bytes, size, next_pattern++};
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<unsigned char>(room.pattern + i);
        }
        live.push_back(room);
    }
    for (const Room& room : live) {
        EXPECT_TRUE(holds_pattern(room)) << "a room of " << room.size << " bytes";
        TokenStorage::give_back(room.bytes, room.size);
    }
    EXPECT_EQ(TokenStorage::take(0), nullptr);
    TokenStorage::give_back(nullptr, 0);
}

}  // namespace
}  // namespace tarnfold
