#include "mincoversetcomputer.h"

#include <algorithm>
#include <chrono>

namespace tarnfold {

MinCoverSetComputer::MinCoverSetComputer(const PetriNet& net)
    : init_marking(net.initial_marking()),
      mapping_p_t(net.mapping_p_t()),
      mapping_diff(net.mapping_diff()),
      current(nullptr),
      root(nullptr) {
    consumption_start_.push_back(0);
    for (const Marking& pre : mapping_p_t) {
        for (unsigned long p = 0; p < pre.tokens.size(); ++p) {
            if (pre.tokens[p] != 0) consumption_.emplace_back(p, pre.tokens[p]);
        }
        consumption_start_.push_back(consumption_.size());
    }
}

bool MinCoverSetComputer::is_enabled(unsigned long transition, const Marking& m) const {
    const auto first = consumption_.begin() + static_cast<long>(consumption_start_[transition]);
    const auto last = consumption_.begin() + static_cast<long>(consumption_start_[transition + 1]);
    return std::all_of(first, last,
                       [&m](const auto& entry) { return entry.second <= m.tokens[entry.first]; });
}

MinCoverSetComputer::~MinCoverSetComputer() {
    release_tree();
}

MarkingsCollection MinCoverSetComputer::compute(const MonotonePruningParam& params) {
    std::vector<Marking> result;
    try {
        monotone_pruning(params);
        for (const Node* node : p_active_nodes()) result.push_back(node->marking);
    } catch (...) {
        // An overflow or an exhausted allocation must not leave the tree behind.
        release_tree();
        throw;
    }
    release_tree();
    return MarkingsCollection(std::move(result));
}

void MinCoverSetComputer::release_tree() {
    ordered_tuples.clear();
    if (root != nullptr) delete_subtree(root);
    root = nullptr;
    current = nullptr;
    path_tip_ = nullptr;
    last_dominating_ = nullptr;
    wait.clear();
}

void MinCoverSetComputer::update_wait() {
    for (unsigned long t = 0; t < mapping_p_t.size(); ++t) {
        if (is_enabled(t, current->marking)) wait.emplace_back(current, t);
    }
}

std::pair<Node*, unsigned long> MinCoverSetComputer::take_entry(bool breadth_first) {
    std::pair<Node*, unsigned long> entry;
    if (breadth_first) {
        entry = wait.front();
        wait.pop_front();
    } else {
        entry = wait.back();
        wait.pop_back();
    }
    return entry;
}

void MinCoverSetComputer::mark_path(Node* tip) {
    Node* meet = tip;
    for (; meet != nullptr && !meet->on_path; meet = meet->parent) meet->on_path = true;
    // `meet` is where the new path joins the old one; below it the old path is left.
    for (Node* node = path_tip_; node != meet; node = node->parent) node->on_path = false;
    path_tip_ = tip;
}

void MinCoverSetComputer::monotone_pruning(const MonotonePruningParam& params) {
    const bool use_index = params.ot_accelerate || params.ot_is_dominated || params.ot_prune;
    const auto start = std::chrono::steady_clock::now();

    wait.clear();
    nb_wait = 0;
    nb_nodes = 0;
    nb_accelerated = 0;
    ordered_tuples.clear();
    path_tip_ = nullptr;
    inserted_since_sweep_ = 0;
    kept_at_last_sweep_ = 0;
    last_dominating_ = nullptr;

    root = new Node(Marking(init_marking), nullptr);
    nb_nodes = 1;
    if (use_index) ordered_tuples.insert(root);
    root->activate();
    current = root;
    update_wait();

    while (!wait.empty()) {
        ++nb_wait;
        const auto [node, transition] = take_entry(params.breadth_first);
        current = node;
        if (!node->active) continue;

        Marking m(node->marking);
        m.add_omegaless_marking(mapping_diff[transition]);

        if (dominating_node(m, params.ot_is_dominated) != nullptr) continue;

        if (params.ot_accelerate) {
            mark_path(current);
            ordered_tuples.accelerate(m);
        } else {
            accelerate_along_path(current, m);
        }
        ++nb_accelerated;

        Node* child = new Node(std::move(m), current);
        ++nb_nodes;
        current->append_p_child(child);
        current = child;
        mark_path(child);

        if (params.ot_prune) {
            ordered_tuples.prune(child->marking);
        } else {
            root->prune(child->marking);
        }
        if (use_index) ordered_tuples.insert(child);
        // The on_path marks stay until the next step moves them, which costs only the part of
        // the path that changes.
        child->activate();
        if (use_index) drop_dead_index_entries_now_and_then();
        update_wait();
    }
    mark_path(nullptr);

    const auto elapsed = std::chrono::steady_clock::now() - start;
    computation_time =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
        1e9;
    nb_min_cover_set = count_active_nodes();
}

namespace {
// Pre-order walk over the nodes that may be active, skipping subtrees known to hold none.
template <typename NodePointer, typename Visit>
void walk_active_candidates(NodePointer root, Visit visit) {
    if (root == nullptr) return;
    std::vector<NodePointer> stack{root};
    while (!stack.empty()) {
        NodePointer node = stack.back();
        stack.pop_back();
        if (node->subtree_inactive) continue;
        if (!visit(node)) return;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            stack.push_back(*it);
        }
    }
}
}  // namespace

bool MinCoverSetComputer::is_dominated(const Marking& m, const Node* node) {
    return find_dominating_node(m, node) != nullptr;
}

const Node* MinCoverSetComputer::find_dominating_node(const Marking& m, const Node* node) {
    const Node* found = nullptr;
    walk_active_candidates(node, [&](const Node* candidate) {
        if (candidate->active && m <= candidate->marking) found = candidate;
        return found == nullptr;
    });
    return found;
}

const Node* MinCoverSetComputer::dominating_node(const Marking& m, bool by_index) {
    // Successors of one node, and of nodes near each other, tend to be covered by the same
    // node; trying the last one found first spares most searches. Either search would answer
    // "dominated" for it too.
    if (last_dominating_ != nullptr && last_dominating_->active && m <= last_dominating_->marking) {
        return last_dominating_;
    }
    // The index holds no markings of length 0 (a net without places), so the tree walk
    // answers for them.
    const Node* found = by_index && !m.tokens.empty() ? ordered_tuples.dominating_node(m)
                                                      : find_dominating_node(m, root);
    if (found != nullptr) last_dominating_ = found;
    return found;
}

void MinCoverSetComputer::accelerate(const Node* node, Marking& m) {
    // Only an ancestor with a smaller sum can be strictly covered by m.
    token_sum_t sum = sum_of_tokens(m);
    for (const Node* ancestor = node; ancestor != nullptr; ancestor = ancestor->parent) {
        if (ancestor->active && ancestor->token_sum < sum && ancestor->marking < m) {
            m.accelerate_helper(ancestor->marking);
            sum = sum_of_tokens(m);
        }
    }
}

Node* MinCoverSetComputer::nearest_active_ancestor(Node* node) {
    Node* found = node->skip_up;
    while (found != nullptr && !found->active) found = found->skip_up;
    // Every node passed is inactive for good, so the links on the way may all point past them.
    for (Node* link = node; link != found;) {
        Node* next = link->skip_up;
        link->skip_up = found;
        link = next;
    }
    return found;
}

void MinCoverSetComputer::accelerate_along_path(Node* node, Marking& m) {
    // The same ancestors in the same order as accelerate(), passing over stretches without a
    // smaller sum by the jump links and runs of inactive nodes by the skip links.
    token_sum_t sum = sum_of_tokens(m);
    Node* ancestor = node;
    while (ancestor != nullptr) {
        if (ancestor->jump_least_sum >= sum) {
            ancestor = ancestor->jump;
        } else if (!ancestor->active) {
            ancestor = nearest_active_ancestor(ancestor);
        } else {
            if (ancestor->token_sum < sum && ancestor->marking < m) {
                m.accelerate_helper(ancestor->marking);
                sum = sum_of_tokens(m);
            }
            ancestor = ancestor->parent;
        }
    }
}

void MinCoverSetComputer::drop_dead_index_entries_now_and_then() {
    // As often as the index has grown by what it held after the last sweep (and at least a few
    // thousand entries), so that sweeping costs about as much as inserting.
    constexpr std::size_t least_growth = 4096;
    ++inserted_since_sweep_;
    if (inserted_since_sweep_ < std::max(least_growth, kept_at_last_sweep_)) return;
    kept_at_last_sweep_ = ordered_tuples.drop_dead_entries();
    inserted_since_sweep_ = 0;
}

int MinCoverSetComputer::count_active_nodes() const {
    int count = 0;
    walk_active_candidates(root, [&](const Node* node) {
        if (node->active) ++count;
        return true;
    });
    return count;
}

std::vector<Node*> MinCoverSetComputer::p_active_nodes() const {
    std::vector<Node*> active_nodes;
    walk_active_candidates(root, [&](Node* node) {
        if (node->active) active_nodes.push_back(node);
        return true;
    });
    return active_nodes;
}

}  // namespace tarnfold
