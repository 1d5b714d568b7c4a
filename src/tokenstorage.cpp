#include "tokenstorage.h"

#include <array>
#include <new>
#include <tuple>
#include <utility>

#include "slotpool.h"

namespace tarnfold {

// Under AddressSanitizer every room is allocated on its own, so that a use after release is
// still caught.
#if !defined(TARNFOLD_SLOTS_BYPASSED)
namespace {
constexpr std::size_t slot_step = 8;
constexpr std::size_t slot_sizes = TokenStorage::longest_slot / slot_step;

template <std::size_t... Index>
std::tuple<SlotPool<(Index + 1) * slot_step, slot_step>...> pools_of(std::index_sequence<Index...>);
using Pools = decltype(pools_of(std::make_index_sequence<slot_sizes>{}));

// Never destroyed, as markings held by objects with static storage may be released after any
// destructor of this file would have run; and not on the heap, whose every block a run that
// fails must have given back.
Pools& pools() {
    alignas(Pools) static unsigned char room[sizeof(Pools)];
    static Pools* const all = new (room) Pools();
    return *all;
}

template <std::size_t Index>
void* take_slot() {
    return std::get<Index>(pools()).take();
}

template <std::size_t Index>
void give_slot_back(void* room) noexcept {
    std::get<Index>(pools()).give_back_and_trim(room);
}

template <std::size_t... Index>
constexpr auto takers(std::index_sequence<Index...>) {
    return std::array<void* (*)(), sizeof...(Index)>{&take_slot<Index>...};
}

template <std::size_t... Index>
constexpr auto givers(std::index_sequence<Index...>) {
    return std::array<void (*)(void*) noexcept, sizeof...(Index)>{&give_slot_back<Index>...};
}

constexpr auto take_by_size = takers(std::make_index_sequence<slot_sizes>{});
constexpr auto give_by_size = givers(std::make_index_sequence<slot_sizes>{});

std::size_t size_index(std::size_t bytes) {
    return (bytes - 1) / slot_step;
}
}  // namespace
#endif

void* TokenStorage::take(std::size_t bytes) {
    if (bytes == 0) return nullptr;
#if !defined(TARNFOLD_SLOTS_BYPASSED)
    if (bytes <= longest_slot) return take_by_size[size_index(bytes)]();
#endif
    return ::operator new(bytes);
}

void TokenStorage::give_back(void* room, std::size_t bytes) noexcept {
    if (room == nullptr) return;
#if !defined(TARNFOLD_SLOTS_BYPASSED)
    if (bytes <= longest_slot) {
        give_by_size[size_index(bytes)](room);
        return;
    }
#endif
    ::operator delete(room, bytes);
}

}  // namespace tarnfold
