// Allocation failures injected into a whole computation: the n-th allocation of a run fails,
// for every n until a run succeeds, and after each failed run every byte allocated since its
// start must have been released. This binary replaces the global allocation functions, so it
// is kept apart from the other tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "markingscollection.h"
#include "mincoversetcomputer.h"
#include "petrinet.h"
#include "pnmlreader.h"

namespace {

// Allocations still held, and the countdown to the one that fails (0: none fails).
std::size_t live_allocations = 0;
std::size_t failing_in = 0;

void* allocate(std::size_t size) {
    if (failing_in != 0 && --failing_in == 0) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    ++live_allocations;
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    --live_allocations;
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}

namespace tarnfold {
namespace {

const std::string nets_dir = std::string(TARNFOLD_TEST_DATA) + "/../nets/";

struct Variant {
    const char* name;
    MonotonePruningParam params;
};

MonotonePruningParam variant(bool breadth_first, bool adaptive, bool index) {
    MonotonePruningParam params;
    params.breadth_first = breadth_first;
    params.adaptive = adaptive;
    params.ot_accelerate = index;
    params.ot_is_dominated = index;
    params.ot_prune = index;
    return params;
}

// The n-th allocation of the computation fails, for n = 1, 2, ... until one run succeeds.
// Returns the number of runs that failed; each must have released all it allocated.
std::size_t fail_every_allocation(const PetriNet& net, const MonotonePruningParam& params,
                                  std::size_t expected_set) {
    for (std::size_t n = 1;; ++n) {
        const std::size_t before = live_allocations;
        bool failed = false;
        std::size_t set_size = 0;
        failing_in = n;
        try {
            MinCoverSetComputer computer(net);
            set_size = computer.compute(params).markings.size();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        failing_in = 0;
        EXPECT_EQ(live_allocations, before) << "allocation " << n << " failed";
        if (live_allocations != before) return n;
        if (!failed) {
            EXPECT_EQ(set_size, expected_set);
            return n - 1;
        }
    }
}

// pncsacover: 383 nodes, 80 in the set, with acceleration, pruning and dead subtrees.
TEST(AllocationFailure, NoRunLeaksWhereverAnAllocationFails) {
    PnmlReader reader;
    const PetriNet net = reader.read(nets_dir + "mist-PN/pncsacover.pnml", omega);
    const Variant variants[] = {
        {"breadth-first, index", variant(true, false, true)},
        {"breadth-first, tree walks", variant(true, false, false)},
        {"depth-first, index", variant(false, false, true)},
        {"adaptive, index", variant(true, true, true)},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // Every allocation point of a run is reached: there are hundreds of them, fewer than
        // the run's markings, whose entries come from blocks of slots.
        EXPECT_GT(fail_every_allocation(net, v.params, 80), 400u);
    }
}

}  // namespace
}  // namespace tarnfold
