// The three queries of the OrderedTuples index on an index of 10^4 and 10^5 random markings of
// 20 places with small counts (0 to 3, as in most benchmark nets). The tree nodes are allocated
// for the index only; they form no tree (no parent, no children), which the queries never look
// at.
//
// Queries come from fixed pools, cycled through, so that one timing does not hinge on one
// lucky marking. The index and its nodes are built once per size and shared by all benchmarks;
// a benchmark that changes node flags restores them before it returns.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "marking.h"
#include "node.h"
#include "orderedtuples.h"

namespace tarnfold {

namespace {

constexpr unsigned long places = 20;
constexpr int largest_count = 3;
constexpr std::size_t pool_size = 256;
constexpr std::size_t path_length = 32;

struct Index {
    std::vector<std::unique_ptr<Node>> nodes;
    OrderedTuples trie;
};

Marking random_marking(std::mt19937& rng, int largest) {
    std::uniform_int_distribution<int> count(0, largest);
    Marking m(places);
    for (token_t& t : m.tokens) t = static_cast<token_t>(count(rng));
    return m;
}

Index& index_of_size(long size) {
    static std::map<long, std::unique_ptr<Index>> cache;
    std::unique_ptr<Index>& index = cache[size];
    if (!index) {
        index = std::make_unique<Index>();
        std::mt19937 rng(static_cast<unsigned>(size));
        for (long i = 0; i < size; ++i) {
            index->nodes.push_back(
                std::make_unique<Node>(random_marking(rng, largest_count), nullptr));
            index->nodes.back()->activate();
            index->trie.insert(index->nodes.back().get());
        }
    }
    return *index;
}

std::vector<Node*> nodes_covered_by(const Index& index, const Marking& m) {
    std::vector<Node*> covered;
    for (const auto& node : index.nodes) {
        if (node->marking <= m) covered.push_back(node.get());
    }
    return covered;
}

// Each indexed marking with entries lowered at random: dominated by at least that node.
std::vector<Marking> dominated_queries(const Index& index, std::mt19937& rng) {
    std::vector<Marking> queries;
    for (std::size_t i = 0; i < pool_size; ++i) {
        Marking m = index.nodes[rng() % index.nodes.size()]->marking;
        for (token_t& t : m.tokens) t = static_cast<token_t>(rng() % (t + 1));
        queries.push_back(std::move(m));
    }
    return queries;
}

// One place asks for more than any indexed marking has, late enough in the place order that the
// search explores the covering prefixes before it fails.
std::vector<Marking> undominated_queries(std::mt19937& rng) {
    std::vector<Marking> queries;
    for (std::size_t i = 0; i < pool_size; ++i) {
        Marking m = random_marking(rng, largest_count);
        m.tokens[places / 2 + rng() % (places / 2)] = largest_count + 1;
        queries.push_back(std::move(m));
    }
    return queries;
}

void BM_IsDominated_Hit(benchmark::State& state) {
    const Index& index = index_of_size(state.range(0));
    std::mt19937 rng(1);
    const std::vector<Marking> queries = dominated_queries(index, rng);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.trie.is_dominated(queries[next]));
        next = (next + 1) % queries.size();
    }
}

void BM_IsDominated_Miss(benchmark::State& state) {
    const Index& index = index_of_size(state.range(0));
    std::mt19937 rng(2);
    const std::vector<Marking> queries = undominated_queries(rng);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.trie.is_dominated(queries[next]));
        next = (next + 1) % queries.size();
    }
}

// Pruning deactivates what it finds, and an index is free to skip parts of the trie that hold
// no active node, so repeating a query on the same flags would measure an ever cheaper search.
// Two cases keep every iteration equal to the first:
// - CoversNothing: queries that no indexed marking is covered by (checked by brute force), so
//   nothing is deactivated; this is the common case of a run, in which most new nodes prune
//   nothing, and measures the search alone.
// - Covering: queries that cover some nodes; the nodes each query deactivates are found by
//   brute force beforehand and activated again after each call. Reactivation is a flag write
//   per covered node (these nodes have no parent), small beside the search, and is timed with it.
void BM_Prune_CoversNothing(benchmark::State& state) {
    const Index& index = index_of_size(state.range(0));
    std::mt19937 rng(3);
    std::vector<Marking> queries;
    while (queries.size() < pool_size) {
        Marking m = random_marking(rng, largest_count - 1);
        if (nodes_covered_by(index, m).empty()) queries.push_back(std::move(m));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        index.trie.prune(queries[next]);
        next = (next + 1) % queries.size();
    }
}

void BM_Prune_Covering(benchmark::State& state) {
    const Index& index = index_of_size(state.range(0));
    std::mt19937 rng(4);
    std::vector<Marking> queries;
    std::vector<std::vector<Node*>> covered;
    for (std::size_t i = 0; i < pool_size; ++i) {
        Marking m = index.nodes[rng() % index.nodes.size()]->marking;
        for (token_t& t : m.tokens) t = static_cast<token_t>(std::min(t + 1, largest_count));
        covered.push_back(nodes_covered_by(index, m));
        queries.push_back(std::move(m));
    }
    std::size_t next = 0;
    std::size_t deactivated = 0;
    for (auto _ : state) {
        index.trie.prune(queries[next]);
        for (Node* node : covered[next]) node->activate();
        deactivated += covered[next].size();
        next = (next + 1) % queries.size();
    }
    state.counters["covered/query"] = benchmark::Counter(static_cast<double>(deactivated) /
                                                         static_cast<double>(state.iterations()));
}

// A run accelerates against the active nodes on the path to the new node's parent; here a
// random set of indexed nodes plays that path. Each query covers one of them, so most calls
// turn some places into omega, which in turn lets more of the trie pass the bound.
void BM_Accelerate(benchmark::State& state) {
    Index& index = index_of_size(state.range(0));
    std::mt19937 rng(5);
    std::vector<Node*> path;
    for (std::size_t i = 0; i < path_length; ++i) {
        path.push_back(index.nodes[rng() % index.nodes.size()].get());
        path.back()->on_path = true;
    }
    std::vector<Marking> queries;
    for (std::size_t i = 0; i < pool_size; ++i) {
        Marking m = path[rng() % path.size()]->marking;
        for (token_t& t : m.tokens) t = static_cast<token_t>(t + rng() % 2);
        queries.push_back(std::move(m));
    }
    Marking m(places);
    std::size_t next = 0;
    for (auto _ : state) {
        m.tokens = queries[next].tokens;  // same length: a copy without allocation
        index.trie.accelerate(m);
        benchmark::DoNotOptimize(m.tokens.data());
        next = (next + 1) % queries.size();
    }
    for (Node* node : path) node->on_path = false;
}

}  // namespace

BENCHMARK(BM_IsDominated_Hit)->Arg(10000)->Arg(100000);
BENCHMARK(BM_IsDominated_Miss)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Prune_CoversNothing)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Prune_Covering)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Accelerate)->Arg(10000)->Arg(100000);

}  // namespace tarnfold
