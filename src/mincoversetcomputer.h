#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "marking.h"
#include "markingscollection.h"
#include "node.h"
#include "orderedtuples.h"
#include "petrinet.h"

namespace tarnfold {

// The choices of the algorithm.
struct MonotonePruningParam {
    bool breadth_first = true;    // take work from the front of the work list; else the back
    bool ot_accelerate = false;   // acceleration by the index instead of the ancestor walk
    bool ot_is_dominated = true;  // domination test by the index instead of the tree walk
    bool ot_prune = true;         // pruning by the index instead of the tree walk
};

// Computes the minimal coverability set of a net with the monotone pruning algorithm.
class MinCoverSetComputer {
  public:
    Marking init_marking;
    std::vector<Marking> mapping_p_t;
    std::vector<Marking> mapping_diff;
    std::deque<std::pair<Node*, unsigned long>> wait;
    Node* current;
    Node* root;
    OrderedTuples ordered_tuples;

    int nb_wait;
    int nb_accelerated;
    int nb_nodes;
    int nb_min_cover_set;
    double computation_time;

    explicit MinCoverSetComputer(const PetriNet& net);
    MinCoverSetComputer(const MinCoverSetComputer&) = delete;
    MinCoverSetComputer& operator=(const MinCoverSetComputer&) = delete;
    ~MinCoverSetComputer();

    // Runs the algorithm, collects the active markings in pre-order and releases the tree.
    MarkingsCollection compute(const MonotonePruningParam& params);
    // The algorithm itself; leaves the tree, the counters and the time.
    void monotone_pruning(const MonotonePruningParam& params);
    // Appends the work entries of `current`, one per enabled transition.
    void update_wait();

    // Is m covered by the marking of an active node of the subtree of `node`?
    static bool is_dominated(const Marking& m, const Node* node);
    // Accelerates m against the active nodes from `node` up to the root, nearest first.
    static void accelerate(const Node* node, Marking& m);

    int count_active_nodes() const;
    // The active nodes in pre-order.
    std::vector<Node*> p_active_nodes() const;

  private:
    // The non-zero entries of mapping_p_t, transition after transition, as (place, count);
    // the entries of transition t are at [consumption_start_[t], consumption_start_[t + 1]).
    // Nets tend to have many transitions with few input places each, so the enabling test
    // reads these rather than whole markings.
    std::vector<std::pair<unsigned long, token_t>> consumption_;
    std::vector<std::size_t> consumption_start_;

    // The node whose root path carries the on_path marks, or null.
    Node* path_tip_ = nullptr;

    // Sets on_path exactly on `tip` and its ancestors (nothing for null), touching only the
    // nodes where the new path leaves the previously marked one.
    void mark_path(Node* tip);
    // mapping_p_t[transition] <= m, from the non-zero entries only.
    bool is_enabled(unsigned long transition, const Marking& m) const;
    // accelerate(node, m) for the computer's own tree, whose deactivated nodes stay inactive:
    // skips runs of inactive ancestors through Node::skip_up.
    static void accelerate_along_path(Node* node, Marking& m);
    static Node* nearest_active_ancestor(Node* node);
    // The node that covered the last dominated successor, or null.
    const Node* last_dominating_ = nullptr;
    // An active node covering m: the last one found if it still does, else the first one that
    // the index (by_index) or the tree walk finds; null if none.
    const Node* dominating_node(const Marking& m, bool by_index);
    static const Node* find_dominating_node(const Marking& m, const Node* node);

    // Entries inserted into the index since it was last swept, and those it kept then.
    std::size_t inserted_since_sweep_ = 0;
    std::size_t kept_at_last_sweep_ = 0;
    // Between two steps, a node whose whole subtree is inactive stays so for good: no later
    // node is created below it. Its index entries can then go, which keeps the searches
    // from walking them again and again.
    void drop_dead_index_entries_now_and_then();
    // Releases the tree and empties the index and the work list.
    void release_tree();
    // Takes the next work entry from the end that the traversal order uses.
    std::pair<Node*, unsigned long> take_entry(bool breadth_first);
};

}  // namespace tarnfold
