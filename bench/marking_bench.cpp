// The marking operations that the engine runs in its innermost loops, on markings of 16, 64 and
// 512 places. The comparisons are measured on their slowest inputs: pairs for which no early
// exit is possible, so every entry is read.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "marking.h"

namespace tarnfold {

namespace {

constexpr token_t small_count = 3;

// Finite counts with some omega entries, as markings look after a few accelerations.
Marking typical_marking(long places) {
    Marking m(static_cast<unsigned long>(places));
    for (long i = 0; i < places; ++i) {
        m.tokens[i] = (i % 7 == 3) ? omega : static_cast<token_t>(small_count + i % 5);
    }
    return m;
}

void BM_Equal(benchmark::State& state) {
    const Marking a = typical_marking(state.range(0));
    const Marking b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}

void BM_NotEqual(benchmark::State& state) {
    const Marking a = typical_marking(state.range(0));
    const Marking b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a != b);
}

void BM_CoveredBy(benchmark::State& state) {
    const Marking a = typical_marking(state.range(0));
    const Marking b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a <= b);
}

// a < b only at the last place: the covering pass and the search for a difference both run to
// the end.
void BM_StrictlyCoveredBy(benchmark::State& state) {
    const Marking b = typical_marking(state.range(0));
    Marking a = b;
    a.tokens.back() = 0;
    for (auto _ : state) benchmark::DoNotOptimize(a < b);
}

// Random pairs with small counts, as the tree walks meet them: most comparisons stop after a
// few entries, so this shows what the early exit is worth against the full passes above.
void BM_CoveredBy_RandomPairs(benchmark::State& state) {
    const auto places = static_cast<unsigned long>(state.range(0));
    std::mt19937 rng(7);
    std::vector<Marking> pool;
    for (int i = 0; i < 257; ++i) {
        Marking m(places);
        for (token_t& t : m.tokens) t = static_cast<token_t>(rng() % 4);
        pool.push_back(std::move(m));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pool[next] <= pool[next + 1]);
        next = (next + 1) % (pool.size() - 1);
    }
}

// Adds an effect and then its opposite, so the counts stay where they are however many
// iterations run; two additions per iteration.
void BM_AddOmegalessMarking(benchmark::State& state) {
    const long places = state.range(0);
    Marking m = typical_marking(places);
    Marking delta(static_cast<unsigned long>(places));
    Marking opposite(static_cast<unsigned long>(places));
    for (long i = 0; i < places; ++i) {
        delta.tokens[i] = static_cast<token_t>(i % 3 - 1);
        opposite.tokens[i] = static_cast<token_t>(-delta.tokens[i]);
    }
    for (auto _ : state) {
        m.add_omegaless_marking(delta);
        m.add_omegaless_marking(opposite);
        benchmark::DoNotOptimize(m.tokens.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(2 * state.iterations());
}

}  // namespace

BENCHMARK(BM_Equal)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_NotEqual)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_CoveredBy)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_StrictlyCoveredBy)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_CoveredBy_RandomPairs)->Arg(16)->Arg(64)->Arg(512);
BENCHMARK(BM_AddOmegalessMarking)->Arg(16)->Arg(64)->Arg(512);

}  // namespace tarnfold
