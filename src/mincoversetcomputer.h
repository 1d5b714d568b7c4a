#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "adaptivequeue.h"
#include "enabledtransitions.h"
#include "marking.h"
#include "markingscollection.h"
#include "markingtable.h"
#include "node.h"
#include "orderedtuples.h"
#include "petrinet.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

class RunMonitor;

// The choices of the algorithm.
struct MonotonePruningParam {
    bool breadth_first = true;    // take work from the front of the work list; else the back
    bool ot_accelerate = false;   // acceleration by the index instead of the ancestor walk
    bool ot_is_dominated = true;  // domination test by the index instead of the tree walk
    bool ot_prune = true;         // pruning by the index instead of the tree walk
    bool adaptive = false;  // take work in the order of AdaptiveQueue; overrides breadth_first
};

// Computes the minimal coverability set of a net with the monotone pruning algorithm.
class MinCoverSetComputer {
  public:
    Marking init_marking;
    std::vector<Marking> mapping_p_t;
    std::vector<Marking> mapping_diff;
    // The work entries of one node: its enabled transitions, taken one by one in ascending
    // order breadth-first and descending depth-first. A node's entries always sit together in
    // the work list and are taken in a row, so one record stands for all of them; the list
    // of its enabled transitions is made when the first of them is taken.
    struct WorkEntry {
        Node* node;
        // Where the node's enabled transitions start in the list of started entries, or
        // `unstarted`.
        std::uint32_t first;
        // Entries of the node not yet taken, once started.
        std::uint32_t left;
    };
    static constexpr std::uint32_t unstarted = UINT32_MAX;
    std::deque<WorkEntry> wait;
    Node* current;
    Node* root;
    OrderedTuples ordered_tuples;

    std::int64_t nb_wait;
    std::int64_t nb_accelerated;
    std::int64_t nb_nodes;
    std::int64_t nb_min_cover_set;
    double computation_time;
    // When set, consulted every 4096 turns of the main loop; it may stop the run by throwing.
    RunMonitor* monitor = nullptr;
    // Nodes of dead subtrees gathered before they are released together. Releasing costs a
    // scan of each dead root's parent's children, which a batch shares; tests set it to 1 to
    // release at every step.
    std::int64_t release_batch = 4096;
    // The slots of the table of active markings from which a run of short markings looks
    // ahead (see Lookahead): a table of 2 MB or more no longer stays in the cache; tests set
    // it to 0 to look ahead at every step.
    std::size_t look_ahead_from_slots = std::size_t{1} << 18;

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

    std::int64_t count_active_nodes() const;
    // The number of active nodes at any moment of a run.
    std::int64_t active_count() const { return count_active_nodes(); }
    // The nodes with work entries left, in whichever work list the traversal keeps.
    std::size_t work_list_size() const { return adaptive_ ? adaptive_queue_.size() : wait.size(); }
    // The adaptive traversal's work list, until the tree is released.
    const AdaptiveQueue& adaptive_queue() const { return adaptive_queue_; }
    // The active nodes in pre-order.
    std::vector<Node*> p_active_nodes() const;

  private:
    // Turns of the main loop in the current run; the monitor is asked every few thousand.
    std::uint64_t steps_ = 0;
    // The successor being looked at.
    Marking successor_;
    // On nets of short markings whose table of active markings is too large for the cache,
    // the successor of the next work entry is made and hashed one turn early, and its home
    // slot in the table starts loading meanwhile: kanban-7 spent a fifth of its run waiting
    // for that slot. Good for the next entry taken only, whichever it is: a new node may
    // come before the entry foreseen.
    struct Lookahead {
        Marking successor;
        const Node* parent = nullptr;
        std::uint32_t transition = 0;
        std::uint64_t hash = 0;
        bool ready = false;
    };
    Lookahead lookahead_;
    bool may_look_ahead_ = false;
    bool looks_ahead_ = false;
    void look_ahead();
    // The entry that comes next unless the step makes a node; false if none is known.
    bool upcoming_entry(const Node*& node, std::uint32_t& transition);
    // Makes successor_ the successor of `node` by `transition`, from the lookahead when it
    // made that one, and looks ahead at the next entry.
    void make_successor_looking_ahead(const Node* node, std::uint32_t transition);
    // The table's hash of successor_, while its search runs, when the lookahead gave it.
    std::uint64_t successor_hash_ = 0;
    bool successor_hashed_ = false;
    // On nets of this many places or more, a successor, and whether it is covered by the last
    // covering node, are worked out from the last successor of the same parent and the places
    // that the two transitions change, rather than by reading all places. Below it the whole
    // marking costs as little.
    static constexpr std::size_t follows_changes_from = 64;
    bool follows_changes_ = false;
    // The parent whose marking successor_ holds changed by successor_transition_, or null.
    const Node* successor_parent_ = nullptr;
    // Makes successor_ the successor of `parent` by `transition`, from the last successor
    // when it has the same parent.
    void make_successor_from_last(const Node* parent, std::uint32_t transition);
    // The sum of the counts of the successor of `current` by successor_transition_.
    token_sum_t successor_token_sum() const;
    // The non-zero entries of mapping_diff, transition by transition, as (place, change).
    using Changes = std::vector<std::pair<std::uint32_t, token_t>>;
    std::vector<Changes> changes_;
    // The enabled transitions of a node's marking, listed when its first entry is taken.
    EnabledTransitions enabled_by_place_;
    // The enabled transitions of the started work entries: breadth-first, those of the front
    // entry; depth-first, a stack of lists, one per started entry from the front.
    std::vector<std::uint32_t> enabled_;
    bool breadth_first_ = true;

    // The node whose root path carries the on_path marks, or null.
    Node* path_tip_ = nullptr;

    // Sets on_path exactly on `tip` and its ancestors (nothing for null), touching only the
    // nodes where the new path leaves the previously marked one.
    void mark_path(Node* tip);
    // accelerate(node, m) for the computer's own tree, whose deactivated nodes stay inactive:
    // skips runs of inactive ancestors through Node::skip_up.
    // Takes the sum of m's counts and returns it after.
    static token_sum_t accelerate_along_path(Node* node, Marking& m, token_sum_t sum);
    static Node* nearest_active_ancestor(Node* node);
    // The node that covered the last dominated successor, or null.
    const Node* last_dominating_ = nullptr;
    // A successor known to be covered by last_dominating_: that of `covered_parent_` (null if
    // none) by `covered_transition_`. Another successor of the same parent differs from it only
    // in the places that either transition changes.
    const Node* covered_parent_ = nullptr;
    std::uint32_t covered_transition_ = 0;
    // Whether m, another successor of covered_parent_, is covered by last_dominating_.
    bool covered_after_changes(const Marking& m) const;
    void remember_covered() {
        covered_parent_ = current;
        covered_transition_ = successor_transition_;
    }
    // An active node covering m: the last one found if it still does, else the first one that
    // the index (by_index) or the tree walk finds; null if none. m is the successor of
    // `current` by `successor_transition_`, a member rather than an argument: two more
    // arguments made every call save two more registers, which nets that never read them
    // paid for.
    const Node* dominating_node(const Marking& m, bool by_index);
    // The same for nets that follow changes, remembering which successor the node found
    // covers.
    const Node* dominating_successor(const Marking& m, bool by_index);
    // The search of either when the last node found does not cover m.
    const Node* search_dominating_node(const Marking& m, bool by_index);
    std::uint32_t successor_transition_ = 0;
    // The key sum (see MarkingTable) of that successor, from the key sum of `current`. The key
    // sums of the last two nodes whose entries were taken are kept: the adaptive traversal's
    // two searches take turns. Their tree nodes stay alive until the next release of dead
    // subtrees, which forgets them.
    std::uint64_t successor_key_sum();
    // The key sum of the successor being looked at, once its search took it (key_sum_taken_),
    // so that the table need not read the new node's marking again. Only nets that follow
    // changes reset the flag for each successor, and only their tables hash by sum.
    std::uint64_t taken_key_sum_ = 0;
    bool key_sum_taken_ = false;
    static_assert(follows_changes_from <= MarkingTable::summed_from,
                  "a table that hashes by sum takes markings that follow changes");
    struct KeySum {
        const Node* node = nullptr;
        std::uint64_t sum = 0;
    };
    std::array<KeySum, 2> key_sums_{};
    std::size_t older_key_sum_ = 0;
    // Drops what is remembered about tree nodes by their address, before any is released.
    void forget_nodes_seen() {
        key_sums_ = {};
        successor_parent_ = nullptr;
        covered_parent_ = nullptr;
    }
    static const Node* find_dominating_node(const Marking& m, const Node* node);

    // The nodes whose subtree went inactive in the current step.
    std::vector<Node*> died_;
    // Topmost nodes of subtrees that are inactive for good, and the nodes in them, waiting
    // to be released together.
    std::vector<Node*> dead_roots_;
    std::int64_t dead_nodes_ = 0;
    // After a step: the nodes that died in it and stay dead join the dead subtrees.
    void collect_dead_roots();
    // Releases the dead subtrees, detached from their live parents.
    void release_dead_subtrees();
    // Releases a node of a released subtree once no work entry refers to it any more.
    static void release_if_orphaned(Node* node);
    // Releases the dead subtree of `top`.
    static void release_dead_subtree(Node* top);
    // Between two steps, a node whose whole subtree is inactive stays so for good: no later
    // node is created below it. Its index entry then goes, so that the searches do not walk
    // it again and again, and the index's counts of active entries follow the step.
    // `key_sum`, when given, is the key sum of the child's marking.
    void update_index_after_step(Node* child, const std::uint64_t* key_sum);
    // Whether the index may order its levels itself, and what that order follows: the places
    // whose count differs between two indexed markings so far, the first indexed marking, and
    // the number of insertions at which the order is next looked at (doubling each time).
    bool relevel_ = false;
    std::vector<char> varies_;
    std::size_t constant_places_ = 0;
    Marking first_indexed_;
    std::int64_t indexed_ = 0;
    std::int64_t next_relevel_ = 0;
    static constexpr std::int64_t first_relevel = 4096;
    // The number of varying places in the present order of the varying places first. From
    // late_relevel_from insertions on, that order is taken anew only once at least one in
    // late_relevel_share more places vary: a rebuild of a large index costs about a second
    // (soter/sieve_d2 rebuilt three times for 30 more varying places of 355, 3 s of its 33),
    // while a few varying places among the constant ones at the end lengthen only the
    // searches that get that far. With one in 8, soter/firewall_d2 kept 43 more of 379 there,
    // and `-a` took 1.25 times as long.
    std::size_t varying_at_order_ = 0;
    static constexpr std::int64_t late_relevel_from = 65536;
    static constexpr std::size_t late_relevel_share = 16;
    // Where most places vary, the order by the number of values pays only on large indexes: on
    // the test nets below this size it costs up to a third more instructions, above it the
    // nets with many varying places ran two to three times faster.
    static constexpr std::int64_t first_value_relevel = 65536;
    // Inserts the node into the index and notes the places in which its marking differs from
    // the first one. `from_parent`, when given, holds the only places in which it differs from
    // its parent's, whose differences are noted already.
    void index_node(Node* node, const Changes* from_parent);
    // Puts the places that vary first in the index's levels, both groups in place order, when
    // at least half of the places are constant so far; otherwise, from first_value_relevel
    // insertions on and then at every fourfold size, the places with the fewest values among
    // the active markings first. Only an order that differs from the present one rebuilds the
    // index.
    void relevel_index();
    // The indexed active nodes by marking.
    MarkingTable active_markings_;
    // Counts an indexed node as active or not, in the index and in the table.
    void count_active(Node* node, bool active, const std::uint64_t* key_sum = nullptr);
    // Releases the tree and empties the index and the work list.
    void release_tree();
    // Takes the next work entry in the order of the traversal: the node and transition, or a
    // null node when the entry stood for an inactive node (counted already).
    std::pair<Node*, std::uint32_t> take_entry();
    // Starts the node's entry: lists its enabled transitions; false when it has none.
    bool start_entry(WorkEntry& entry);
    // The transition of the started entry's next turn.
    std::uint32_t next_transition(const WorkEntry& entry) const;
    void remove_entry();
    // The work list of the adaptive traversal, which then leaves `wait` empty.
    AdaptiveQueue adaptive_queue_;
    bool adaptive_ = false;
    bool has_work() const { return adaptive_ ? !adaptive_queue_.empty() : !wait.empty(); }
    std::pair<Node*, std::uint32_t> take_adaptive_entry();
    // The first transition from `first` on that is enabled at `node`, or the number of
    // transitions if none.
    unsigned long next_enabled(const Node* node, unsigned long first);
    // The enabled transitions of the last few nodes that the adaptive traversal took work from:
    // it takes most entries in turn from the same two nodes, one per search, and listing a
    // node's transitions once costs less than finding each next one afresh. A node's list goes
    // when the node has no work left, before the node may be released and its address reused.
    struct EnabledList {
        const Node* node = nullptr;
        std::vector<std::uint32_t> transitions;
        std::uint64_t last_use = 0;
        // The index of the transition that next_enabled found last, SIZE_MAX before the first.
        std::size_t found = SIZE_MAX;
    };
    std::array<EnabledList, 4> enabled_lists_;
    // The number of transitions above which the lists are kept.
    static constexpr std::size_t listed_from = 128;
    std::uint64_t enabled_list_uses_ = 0;
    EnabledList& enabled_list(const Node* node);
    // The number of transitions from `first` on that are enabled at `node`.
    std::size_t enabled_count_from(const Node* node, unsigned long first);
    void forget_enabled_list(const Node* node);
};

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
