// Decodes a small net from the input bytes (up to five places and five transitions, weights
// 0 to 3, initial counts 0 to 4 or omega) and computes its minimal coverability set in several
// variants. The default variant and the one with the tree walks must make the same run (same
// overflow, or same set in the same order and same counters), and so must depth-first, and the
// adaptive order, with and without the index; index acceleration, depth-first and the adaptive
// order must give the same set. Every set must be an antichain, a covering set, and must cover
// the initial marking; when a plain Karp-Miller tree of the net stays small, its maximal labels
// must be that set too. The only failure allowed is the overflow of a finite count.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "markingscollection.h"
#include "mincoversetcomputer.h"
#include "petrinet.h"

namespace tarnfold {

namespace {
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz_net: %s\n", why.c_str());
    std::abort();
}

class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct SmallNet {
    std::vector<int> initial;           // omega as `big`
    std::vector<std::vector<int>> pre;  // [transition][place]
    std::vector<std::vector<int>> post;
};

constexpr int big = INT_MAX;  // omega in the reference computation

SmallNet decode(const uint8_t* data, size_t size) {
    Bytes bytes(data, size);
    SmallNet net;
    const int places = bytes.next() % 6;
    const int transitions = bytes.next() % 6;
    for (int p = 0; p < places; ++p) {
        const int v = bytes.next() % 6;
        net.initial.push_back(v == 5 ? big : v);
    }
    net.pre.assign(transitions, std::vector<int>(places, 0));
    net.post.assign(transitions, std::vector<int>(places, 0));
    for (int t = 0; t < transitions; ++t) {
        for (int p = 0; p < places; ++p) {
            const uint8_t b = bytes.next();
            net.pre[t][p] = b & 3;
            net.post[t][p] = (b >> 2) & 3;
        }
    }
    return net;
}

// The net as the reader would build it; arcs of weight 0 are left out except where the input
// asks for them, as a reader keeps inscriptions of 0.
PetriNet to_petri_net(const SmallNet& small) {
    PetriNet net;
    for (std::size_t p = 0; p < small.initial.size(); ++p) {
        net.add_place(Place{"p" + std::to_string(p), small.initial[p] == big
                                                         ? omega
                                                         : static_cast<token_t>(small.initial[p])});
    }
    for (std::size_t t = 0; t < small.pre.size(); ++t) {
        net.add_transition(Transition{"t" + std::to_string(t)});
    }
    for (std::size_t t = 0; t < small.pre.size(); ++t) {
        for (std::size_t p = 0; p < small.initial.size(); ++p) {
            const std::string suffix = std::to_string(t) + "_" + std::to_string(p);
            if (small.pre[t][p] > 0) {
                net.add_arc_p_t(ArcPT{"i" + suffix, &net.places[p], &net.transitions[t],
                                      static_cast<token_t>(small.pre[t][p])});
            }
            if (small.post[t][p] > 0) {
                net.add_arc_t_p(ArcTP{"o" + suffix, &net.transitions[t], &net.places[p],
                                      static_cast<token_t>(small.post[t][p])});
            }
        }
    }
    return net;
}

using Ints = std::vector<int>;

bool leq(const Ints& a, const Ints& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] > b[i]) return false;
    }
    return true;
}

// Plain Karp-Miller tree, independent of the code under test. Returns its maximal labels, or
// nothing when the tree outgrows the budget or a finite count leaves what the token type holds.
std::optional<std::vector<Ints>> karp_miller(const SmallNet& net) {
    struct KmNode {
        Ints marking;
        int parent;
    };
    std::vector<KmNode> tree{{net.initial, -1}};
    std::vector<int> todo{0};
    const std::size_t budget = 4000;
    while (!todo.empty()) {
        const int n = todo.back();
        todo.pop_back();
        // A label equal to an ancestor's is not expanded.
        bool repeated = false;
        for (int a = tree[n].parent; a >= 0 && !repeated; a = tree[a].parent) {
            repeated = tree[a].marking == tree[n].marking;
        }
        if (repeated) continue;
        for (std::size_t t = 0; t < net.pre.size(); ++t) {
            const Ints m = tree[n].marking;
            if (!leq(net.pre[t], m)) continue;
            Ints next = m;
            for (std::size_t p = 0; p < next.size(); ++p) {
                if (next[p] != big) next[p] += net.post[t][p] - net.pre[t][p];
            }
            Ints accelerated = next;
            for (int a = n; a >= 0; a = tree[a].parent) {
                const Ints& below = tree[a].marking;
                if (leq(below, next) && below != next) {
                    for (std::size_t p = 0; p < next.size(); ++p) {
                        if (below[p] < next[p]) accelerated[p] = big;
                    }
                }
            }
            for (int v : accelerated) {
                if (v != big && v >= omega) return std::nullopt;
            }
            if (tree.size() >= budget) return std::nullopt;
            tree.push_back({accelerated, n});
            todo.push_back(static_cast<int>(tree.size()) - 1);
        }
    }
    // Labels repeat a lot; the maximal ones are taken among the distinct labels.
    std::set<Ints> distinct;
    for (const KmNode& node : tree) distinct.insert(node.marking);
    std::vector<Ints> maximal;
    for (const Ints& m : distinct) {
        bool dominated = false;
        for (const Ints& other : distinct) {
            if (other != m && leq(m, other)) {
                dominated = true;
                break;
            }
        }
        if (!dominated) maximal.push_back(m);
    }
    return maximal;
}

MarkingsCollection to_collection(const std::vector<Ints>& markings) {
    std::vector<Marking> converted;
    for (const Ints& m : markings) {
        Marking marking(m.size(), 0);
        for (std::size_t p = 0; p < m.size(); ++p) {
            marking.tokens[p] = m[p] == big ? omega : static_cast<token_t>(m[p]);
        }
        converted.push_back(marking);
    }
    return MarkingsCollection(std::move(converted));
}

struct Run {
    bool overflow = false;
    MarkingsCollection result;
    std::int64_t nb_wait = 0, nb_accelerated = 0, nb_nodes = 0, nb_min_cover_set = 0;
};

enum class Order { breadth_first, depth_first, adaptive };

Run run(const PetriNet& net, Order order, bool ot_accelerate, bool ot_is_dominated, bool ot_prune,
        const char* name) {
    MonotonePruningParam params;
    params.breadth_first = order != Order::depth_first;
    params.adaptive = order == Order::adaptive;
    params.ot_accelerate = ot_accelerate;
    params.ot_is_dominated = ot_is_dominated;
    params.ot_prune = ot_prune;
    MinCoverSetComputer computer(net);
    // The runs with the index release dead subtrees at every step and those with the tree
    // walks keep them all (these nets never gather a batch), so comparing the two also
    // checks that releasing changes nothing and reads no released node.
    if (ot_is_dominated) computer.release_batch = 1;
    // Those with the index also make every successor one step early, which the tree walks
    // never do, so that the comparison checks the early successors as well.
    if (ot_is_dominated) computer.look_ahead_from_slots = 0;
    Run r;
    try {
        r.result = computer.compute(params);
    } catch (const std::overflow_error&) {
        r.overflow = true;
        return r;
    }
    r.nb_wait = computer.nb_wait;
    r.nb_accelerated = computer.nb_accelerated;
    r.nb_nodes = computer.nb_nodes;
    r.nb_min_cover_set = computer.nb_min_cover_set;
    const std::string variant = std::string(" (") + name + ")";
    if (!r.result.is_antichain()) fail("result is not an antichain" + variant);
    if (!r.result.is_covering_set(net)) fail("result is not a covering set" + variant);
    const Marking initial = net.initial_marking();
    bool initial_covered = false;
    for (const Marking& m : r.result.markings) initial_covered = initial_covered || initial <= m;
    if (!initial_covered) fail("result does not cover the initial marking" + variant);
    if (r.nb_min_cover_set != static_cast<int>(r.result.markings.size())) {
        fail("nb_min_cover_set differs from the size of the result" + variant);
    }
    if (r.nb_accelerated != r.nb_nodes - 1) fail("nb_accelerated is not nb_nodes - 1" + variant);
    return r;
}

void same_set(const Run& a, const Run& b, const char* what) {
    if (a.overflow || b.overflow) return;
    if (a.result != b.result) fail(std::string("different sets: ") + what);
}

// Two variants that differ only in how the domination test and the pruning find their nodes
// make the same run: the same overflow, or the same set in the same order and the same counters.
void same_run(const Run& a, const Run& b, const char* what) {
    if (a.overflow != b.overflow) fail(std::string("only one overflows: ") + what);
    if (a.overflow) return;
    if (a.result.markings.size() != b.result.markings.size()) {
        fail(std::string("different sizes: ") + what);
    }
    for (std::size_t i = 0; i < a.result.markings.size(); ++i) {
        if (a.result.markings[i] != b.result.markings[i]) {
            fail(std::string("different sets or orders: ") + what);
        }
    }
    if (a.nb_wait != b.nb_wait || a.nb_nodes != b.nb_nodes) {
        fail(std::string("different counters: ") + what);
    }
}
}  // namespace

// C linkage gives the entry point its plain name, inside the namespace as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SmallNet small = decode(data, size);
    const PetriNet net = to_petri_net(small);

    const Run fast = run(net, Order::breadth_first, false, true, true, "default");
    const Run walk = run(net, Order::breadth_first, false, false, false, "tree walks");
    const Run acc = run(net, Order::breadth_first, true, true, true, "index acceleration");
    const Run dfs_walk =
        run(net, Order::depth_first, false, false, false, "depth-first, tree walks");
    const Run adaptive = run(net, Order::adaptive, false, true, true, "adaptive");
    const Run adaptive_walk =
        run(net, Order::adaptive, false, false, false, "adaptive, tree walks");
    same_run(fast, walk, "default and tree walks");
    same_set(fast, acc, "default and index acceleration");
    same_set(fast, dfs_walk, "default and depth-first");
    same_set(fast, adaptive, "default and adaptive");
    same_run(adaptive, adaptive_walk, "adaptive with the index and with the tree walks");
    // Depth-first runs can build tens of thousands of nodes on these nets, where the index is
    // much slower than the tree walks; it is compared only on the smaller trees.
    if (!dfs_walk.overflow && dfs_walk.nb_nodes <= 3000) {
        const Run dfs = run(net, Order::depth_first, false, true, true, "depth-first");
        same_run(dfs, dfs_walk, "depth-first with the index and with the tree walks");
    }

    if (const auto reference = karp_miller(small)) {
        const MarkingsCollection expected = to_collection(*reference);
        for (const Run* r : {&fast, &acc, &dfs_walk, &adaptive}) {
            if (!r->overflow && r->result != expected) fail("set differs from Karp-Miller");
        }
    }
    return 0;
}

}  // namespace tarnfold
