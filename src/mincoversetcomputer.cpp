#include "mincoversetcomputer.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "memorylimit.h"
#include "runmonitor.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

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
        node->children.push_onto(stack);
    }
}
}  // namespace

MinCoverSetComputer::MinCoverSetComputer(const PetriNet& net)
    : init_marking(net.initial_marking()),
      mapping_p_t(net.mapping_p_t()),
      mapping_diff(net.mapping_diff()),
      current(nullptr),
      root(nullptr),
      enabled_by_place_(mapping_p_t) {
    for (const Marking& effect : mapping_diff) {
        changes_.emplace_back();
        for (std::uint32_t p = 0; p < effect.tokens.size(); ++p) {
            if (effect.tokens[p] != 0) changes_.back().emplace_back(p, effect.tokens[p]);
        }
    }
}

MinCoverSetComputer::~MinCoverSetComputer() {
    release_tree();
}

MarkingsCollection MinCoverSetComputer::compute(const MonotonePruningParam& params) {
    std::vector<Marking> result;
    try {
        monotone_pruning(params);
        // Only the active markings are left to read. The index and the table go first, and
        // the markings move out of the nodes, which go next: on a large net the set would
        // otherwise be a copy beside all of them, at the largest size of the run.
        ordered_tuples.clear();
        active_markings_.clear();
        // The index's blocks are mostly in the middle of the heap, which the allocator keeps
        // unless told; the set is then built in memory that the index no longer holds.
        MemoryLimit::return_free_memory();
        result.reserve(static_cast<std::size_t>(nb_min_cover_set));
        walk_active_candidates(root, [&](Node* node) {
            if (node->active) result.push_back(std::move(node->marking));
            return true;
        });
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
    active_markings_.clear();
    for (const WorkEntry& entry : wait) release_if_orphaned(entry.node);
    adaptive_queue_.for_each_node(release_if_orphaned);
    died_.clear();
    dead_roots_.clear();
    if (root != nullptr) delete_subtree(root);
    root = nullptr;
    current = nullptr;
    path_tip_ = nullptr;
    last_dominating_ = nullptr;
    forget_nodes_seen();
    wait.clear();
    adaptive_queue_.clear();
    for (EnabledList& list : enabled_lists_) list = EnabledList{};
}

unsigned long MinCoverSetComputer::next_enabled(const Node* node, unsigned long first) {
    if (first >= mapping_p_t.size()) return mapping_p_t.size();
    // With few transitions the next ones are tried in turn, which costs less than a list.
    if (mapping_p_t.size() <= listed_from) {
        return enabled_by_place_.first_enabled(node->marking, static_cast<std::uint32_t>(first));
    }
    EnabledList& list = enabled_list(node);
    const std::vector<std::uint32_t>& enabled = list.transitions;
    // Mostly the transition after the one found last, which spares a binary search over a list
    // of hundreds at nearly every entry (with this and the count of an inactive node's
    // entries at once, wahl-kroening/buggy_spaghetti_2 takes 1.38 ms instead of 1.98).
    const bool after_last = list.found < enabled.size() && enabled[list.found] < first &&
                            (list.found + 1 == enabled.size() || enabled[list.found + 1] >= first);
    list.found =
        after_last ? list.found + 1
                   : static_cast<std::size_t>(
                         std::lower_bound(enabled.begin(), enabled.end(), first) - enabled.begin());
    return list.found == enabled.size() ? mapping_p_t.size() : enabled[list.found];
}

std::size_t MinCoverSetComputer::enabled_count_from(const Node* node, unsigned long first) {
    if (mapping_p_t.size() <= listed_from) {
        std::size_t count = 0;
        for (unsigned long t = next_enabled(node, first); t < mapping_p_t.size();
             t = next_enabled(node, t + 1)) {
            ++count;
        }
        return count;
    }
    const std::vector<std::uint32_t>& enabled = enabled_list(node).transitions;
    return static_cast<std::size_t>(enabled.end() -
                                    std::lower_bound(enabled.begin(), enabled.end(), first));
}

MinCoverSetComputer::EnabledList& MinCoverSetComputer::enabled_list(const Node* node) {
    ++enabled_list_uses_;
    EnabledList* oldest = &enabled_lists_.front();
    for (EnabledList& list : enabled_lists_) {
        if (list.node == node) {
            list.last_use = enabled_list_uses_;
            return list;
        }
        if (list.last_use < oldest->last_use) oldest = &list;
    }
    oldest->transitions.clear();
    enabled_by_place_.list(node->marking, oldest->transitions);
    oldest->node = node;
    oldest->last_use = enabled_list_uses_;
    oldest->found = SIZE_MAX;
    return *oldest;
}

void MinCoverSetComputer::forget_enabled_list(const Node* node) {
    for (EnabledList& list : enabled_lists_) {
        if (list.node != node) continue;
        // The storage stays for the next node's list.
        list.node = nullptr;
        list.last_use = 0;
    }
}

void MinCoverSetComputer::update_wait() {
    // The table changes only as nodes come and go, and each new node comes here.
    looks_ahead_ = may_look_ahead_ && !active_markings_.hashes_by_sum() &&
                   active_markings_.slot_count() != 0 &&
                   active_markings_.slot_count() >= look_ahead_from_slots;
    if (!looks_ahead_) lookahead_.ready = false;
    if (adaptive_) {
        const unsigned long first = next_enabled(current, 0);
        if (first == mapping_p_t.size()) {
            forget_enabled_list(current);
            return;
        }
        adaptive_queue_.push(current, first);
    } else {
        wait.push_back({current, unstarted, 0});
    }
    current->in_wait = true;
}

std::pair<Node*, std::uint32_t> MinCoverSetComputer::take_adaptive_entry() {
    const AdaptiveQueue::Pending chosen = adaptive_queue_.next();
    Node* node = chosen.node;
    current = node;
    if (!node->active) {
        // Its entries would each be taken and passed over in a row, as they use up no turn
        // and the queue would choose the node again until they are gone.
        nb_wait += enabled_count_from(node, chosen.transition);
        adaptive_queue_.finish(false);
        forget_enabled_list(node);
        node->in_wait = false;
        release_if_orphaned(node);
        return {nullptr, 0};
    }
    ++nb_wait;
    const unsigned long next = next_enabled(node, chosen.transition + 1);
    if (next < mapping_p_t.size()) {
        adaptive_queue_.advance(next);
    } else {
        adaptive_queue_.finish();
        forget_enabled_list(node);
        node->in_wait = false;
    }
    return {node, static_cast<std::uint32_t>(chosen.transition)};
}

void MinCoverSetComputer::collect_dead_roots() {
    for (Node* node : died_) {
        if (!node->subtree_inactive) continue;
        ++dead_nodes_;
        // Nodes below a dead node go with it; only the topmost of a dead subtree is kept.
        if (node->parent == nullptr || !node->parent->subtree_inactive) {
            dead_roots_.push_back(node);
        }
    }
    died_.clear();
}

void MinCoverSetComputer::release_dead_subtrees() {
    forget_nodes_seen();
    // The path marks and the remembered dominating node, when active, lie in the live tree.
    if (last_dominating_ != nullptr && !last_dominating_->active) last_dominating_ = nullptr;
    // Dead roots are detached parent by parent, so that a parent with many children is
    // scanned once per batch rather than once per dead child.
    std::vector<Node*> parents;
    for (Node* dead : dead_roots_) {
        // A root below another dead node is released with that node's subtree.
        // The root never stays dead: every step that deactivates anything activates a node
        // below it.
        Node* parent = dead->parent;
        if (parent != nullptr && !parent->subtree_inactive) parents.push_back(parent);
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (Node* parent : parents) {
        auto& children = parent->children;
        const auto released = [](Node* child) {
            if (!child->subtree_inactive) return false;
            release_dead_subtree(child);
            return true;
        };
        children.remove_if(released);
    }
    dead_roots_.clear();
    dead_nodes_ = 0;
}

void MinCoverSetComputer::release_dead_subtree(Node* top) {
    // A node that a work entry still refers to is only orphaned: the work list releases it.
    release_subtree(top, [](Node* node) {
        if (node->in_wait) {
            node->orphaned = true;
        } else {
            delete node;
        }
    });
}

bool MinCoverSetComputer::start_entry(WorkEntry& entry) {
    // Breadth-first only the front entry is ever started; depth-first every entry but a
    // newly appended one is, and their lists nest like the entries themselves.
    if (breadth_first_) enabled_.clear();
    entry.first = static_cast<std::uint32_t>(enabled_.size());
    enabled_by_place_.list(entry.node->marking, enabled_);
    entry.left = static_cast<std::uint32_t>(enabled_.size() - entry.first);
    return entry.left != 0;
}

void MinCoverSetComputer::remove_entry() {
    WorkEntry& entry = breadth_first_ ? wait.front() : wait.back();
    Node* node = entry.node;
    if (!breadth_first_ && entry.first != unstarted) enabled_.resize(entry.first);
    if (breadth_first_) {
        wait.pop_front();
    } else {
        wait.pop_back();
    }
    node->in_wait = false;
    release_if_orphaned(node);
}

void MinCoverSetComputer::release_if_orphaned(Node* node) {
    if (node->orphaned) delete node;
}

std::uint32_t MinCoverSetComputer::next_transition(const WorkEntry& entry) const {
    return breadth_first_ ? enabled_[enabled_.size() - entry.left]
                          : enabled_[entry.first + entry.left - 1];
}

std::pair<Node*, std::uint32_t> MinCoverSetComputer::take_entry() {
    WorkEntry& entry = breadth_first_ ? wait.front() : wait.back();
    if (entry.first == unstarted && !start_entry(entry)) {
        remove_entry();
        return {nullptr, 0};
    }
    ++nb_wait;
    current = entry.node;
    if (!entry.node->active) {
        // The node's entries would each be taken and skipped in a row.
        nb_wait += entry.left - 1;
        remove_entry();
        return {nullptr, 0};
    }
    Node* node = entry.node;
    const std::uint32_t transition = next_transition(entry);
    if (--entry.left == 0) remove_entry();
    return {node, transition};
}

void MinCoverSetComputer::make_successor_looking_ahead(const Node* node, std::uint32_t transition) {
    successor_transition_ = transition;
    if (lookahead_.ready && lookahead_.parent == node && lookahead_.transition == transition) {
        std::swap(successor_.tokens, lookahead_.successor.tokens);
        successor_hash_ = lookahead_.hash;
        successor_hashed_ = true;
    } else {
        successor_ = node->marking;
        successor_.add_omegaless_changes(changes_[transition]);
    }
    lookahead_.ready = false;
    look_ahead();
}

bool MinCoverSetComputer::upcoming_entry(const Node*& node, std::uint32_t& transition) {
    if (adaptive_) {
        if (adaptive_queue_.empty()) return false;
        const AdaptiveQueue::Pending next = adaptive_queue_.upcoming();
        node = next.node;
        transition = static_cast<std::uint32_t>(next.transition);
        return true;
    }
    // Breadth-first the next entry is the front one's next transition; depth-first it is so
    // only while no new node's entry comes after it.
    if (wait.empty()) return false;
    const WorkEntry& entry = breadth_first_ ? wait.front() : wait.back();
    if (entry.first == unstarted || entry.left == 0) return false;
    node = entry.node;
    transition = next_transition(entry);
    return true;
}

void MinCoverSetComputer::look_ahead() {
    const Node* parent = nullptr;
    std::uint32_t transition = 0;
    if (!upcoming_entry(parent, transition)) return;
    Marking& next = lookahead_.successor;
    next.tokens = parent->marking.tokens;
    // The entry's own turn reports an overflow.
    const Changes& changes = changes_[transition];
    if (next.add_omegaless_changes_in_range(changes) != changes.size()) return;
    lookahead_.parent = parent;
    lookahead_.transition = transition;
    lookahead_.hash = active_markings_.hash(next);
    lookahead_.ready = true;
    active_markings_.prefetch_home(lookahead_.hash);
}

void MinCoverSetComputer::mark_path(Node* tip) {
    Node* meet = tip;
    for (; meet != nullptr && !meet->on_path; meet = meet->parent) meet->on_path = true;
    // `meet` is where the new path joins the old one; below it the old path is left.
    for (Node* node = path_tip_; node != meet; node = node->parent) node->on_path = false;
    path_tip_ = tip;
}

void MinCoverSetComputer::make_successor_from_last(const Node* parent, std::uint32_t transition) {
    if (successor_parent_ == parent) {
        // Only where the last transition acted does successor_ differ from the parent.
        for (const auto& change : changes_[successor_transition_]) {
            successor_.tokens[change.first] = parent->marking.tokens[change.first];
        }
    } else {
        successor_ = parent->marking;
    }
    // Left unset should the changes overflow a count.
    successor_parent_ = nullptr;
    successor_transition_ = transition;
    successor_.add_omegaless_changes(changes_[transition]);
    successor_parent_ = parent;
}

token_sum_t MinCoverSetComputer::successor_token_sum() const {
    token_sum_t sum = current->token_sum;
    for (const auto& [place, change] : changes_[successor_transition_]) {
        if (current->marking.tokens[place] != omega) sum += change;
    }
    return sum;
}

namespace {
bool covered_at(const Marking& m, const Marking& cover,
                const std::vector<std::pair<std::uint32_t, token_t>>& places) {
    for (const auto& change : places) {
        if (m.tokens[change.first] > cover.tokens[change.first]) return false;
    }
    return true;
}
}  // namespace

bool MinCoverSetComputer::covered_after_changes(const Marking& m) const {
    const Marking& cover = last_dominating_->marking;
    return covered_at(m, cover, changes_[covered_transition_]) &&
           covered_at(m, cover, changes_[successor_transition_]);
}

void MinCoverSetComputer::monotone_pruning(const MonotonePruningParam& params) {
    const bool use_index = params.ot_accelerate || params.ot_is_dominated || params.ot_prune;
    const auto start = std::chrono::steady_clock::now();

    wait.clear();
    enabled_.clear();
    breadth_first_ = params.breadth_first;
    steps_ = 0;
    adaptive_queue_.clear();
    adaptive_ = params.adaptive;
    forget_nodes_seen();
    nb_wait = 0;
    nb_nodes = 0;
    nb_accelerated = 0;
    ordered_tuples.clear();
    active_markings_.clear();
    path_tip_ = nullptr;
    died_.clear();
    dead_roots_.clear();
    dead_nodes_ = 0;
    last_dominating_ = nullptr;
    follows_changes_ = init_marking.tokens.size() >= follows_changes_from;
    lookahead_.ready = false;
    successor_hashed_ = false;
    looks_ahead_ = false;
    // Only the search through the index reads the table.
    may_look_ahead_ = !follows_changes_ && params.ot_is_dominated;

    if (use_index) {
        ordered_tuples.track_activity();
        ordered_tuples.compress_tails();
    }
    // Index acceleration takes its candidates in the order of the levels, so it keeps place
    // order; domination and pruning answer the same in any order.
    relevel_ = use_index && !params.ot_accelerate;
    varies_.assign(init_marking.tokens.size(), 0);
    constant_places_ = varies_.size();
    varying_at_order_ = 0;
    first_indexed_ = init_marking;
    indexed_ = 0;
    next_relevel_ = first_relevel;
    root = new Node(Marking(init_marking), nullptr);
    nb_nodes = 1;
    if (use_index) index_node(root, nullptr);
    root->activate();
    if (use_index) count_active(root, true);
    current = root;
    update_wait();

    while (has_work()) {
        if (monitor != nullptr && (++steps_ & 4095) == 0) monitor->check(*this);
        const auto [node, transition] = adaptive_ ? take_adaptive_entry() : take_entry();
        if (node == nullptr) {
            lookahead_.ready = false;
            continue;
        }

        Marking& m = successor_;
        if (follows_changes_) {
            make_successor_from_last(node, transition);
            key_sum_taken_ = false;
            if (dominating_successor(m, params.ot_is_dominated) != nullptr) continue;
            // From here on m is changed and then taken by the new node.
            successor_parent_ = nullptr;
        } else if (!looks_ahead_) {
            // Most successors are covered and dropped: their storage then serves the next one.
            successor_ = node->marking;
            m.add_omegaless_changes(changes_[transition]);
            successor_transition_ = transition;
            if (dominating_node(m, params.ot_is_dominated) != nullptr) continue;
        } else {
            make_successor_looking_ahead(node, transition);
            const bool covered = dominating_node(m, params.ot_is_dominated) != nullptr;
            successor_hashed_ = false;
            if (covered) continue;
        }

        const token_sum_t successor_sum = successor_token_sum();
        token_sum_t sum = successor_sum;
        if (params.ot_accelerate) {
            mark_path(current);
            ordered_tuples.accelerate(m);
            sum = sum_of_tokens(m);
        } else {
            sum = accelerate_along_path(current, m, sum);
        }
        ++nb_accelerated;
        // Acceleration only turns counts into omega, so an unchanged sum means an unchanged
        // marking: the successor then differs from its parent only where the transition acts.
        const bool accelerated = sum != successor_sum;

        // Owned here until its parent holds it, so that a failed append does not leak it.
        auto owned = std::make_unique<Node>(std::move(successor_), current, sum);
        current->append_p_child(owned.get());
        Node* child = owned.release();
        child->probed = adaptive_ && adaptive_queue_.chosen_by_probe();
        ++nb_nodes;
        current = child;
        mark_path(child);

        if (params.ot_prune) {
            ordered_tuples.prune(child->marking, &died_);
        } else {
            root->prune(child->marking, &died_);
        }
        if (adaptive_) {
            for (const Node* deactivated : died_)
                adaptive_queue_.note_deactivation(child->probed, deactivated->probed);
        }
        if (use_index) index_node(child, accelerated ? nullptr : &changes_[transition]);
        // The on_path marks stay until the next step moves them, which costs only the part of
        // the path that changes.
        child->activate();
        if (use_index) {
            update_index_after_step(child,
                                    key_sum_taken_ && !accelerated ? &taken_key_sum_ : nullptr);
        }
        if (relevel_ && indexed_ >= next_relevel_) {
            next_relevel_ *= 2;
            relevel_index();
        }
        collect_dead_roots();
        if (dead_nodes_ >= release_batch) release_dead_subtrees();
        update_wait();
    }
    mark_path(nullptr);

    const auto elapsed = std::chrono::steady_clock::now() - start;
    computation_time =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
        1e9;
    nb_min_cover_set = count_active_nodes();
}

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

std::uint64_t MinCoverSetComputer::successor_key_sum() {
    const Node* parent = current;
    std::uint64_t sum;
    if (key_sums_[0].node == parent) {
        sum = key_sums_[0].sum;
    } else if (key_sums_[1].node == parent) {
        sum = key_sums_[1].sum;
    } else {
        sum = active_markings_.key_sum(parent->marking);
        key_sums_[older_key_sum_] = {parent, sum};
        older_key_sum_ ^= 1;
    }
    for (const auto& [place, change] : changes_[successor_transition_]) {
        // Omega stays omega (see Marking::add_omegaless_changes).
        if (parent->marking.tokens[place] == omega) continue;
        sum = active_markings_.key_sum_after(sum, place, change);
    }
    return sum;
}

const Node* MinCoverSetComputer::dominating_node(const Marking& m, bool by_index) {
    // Successors of one node, and of nodes near each other, tend to be covered by the same
    // node; trying the last one found first spares most searches. Either search would answer
    // "dominated" for it too.
    if (last_dominating_ != nullptr && last_dominating_->active && m <= last_dominating_->marking) {
        return last_dominating_;
    }
    return search_dominating_node(m, by_index);
}

const Node* MinCoverSetComputer::dominating_successor(const Marking& m, bool by_index) {
    if (last_dominating_ != nullptr && last_dominating_->active &&
        (covered_parent_ == current ? covered_after_changes(m) : m <= last_dominating_->marking)) {
        remember_covered();
        return last_dominating_;
    }
    const Node* found = search_dominating_node(m, by_index);
    if (found != nullptr) remember_covered();
    return found;
}

const Node* MinCoverSetComputer::search_dominating_node(const Marking& m, bool by_index) {
    // The index holds no markings of length 0 (a net without places), so the tree walk
    // answers for them. Most covered successors equal an active marking, which the table
    // finds at once.
    const bool indexed = by_index && !m.tokens.empty();
    const Node* found = nullptr;
    if (indexed) {
        if (active_markings_.hashes_by_sum()) {
            taken_key_sum_ = successor_key_sum();
            key_sum_taken_ = true;
            found = active_markings_.find(m, taken_key_sum_);
        } else if (successor_hashed_ && &m == &successor_) {
            found = active_markings_.find_by_hash(m, successor_hash_);
        } else {
            found = active_markings_.find(m);
        }
    }
    if (found == nullptr) {
        // The table holds every indexed active marking: none equals m.
        found = indexed ? ordered_tuples.dominating_node(m, true) : find_dominating_node(m, root);
    }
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

token_sum_t MinCoverSetComputer::accelerate_along_path(Node* node, Marking& m, token_sum_t sum) {
    // The same ancestors in the same order as accelerate(), passing over stretches without a
    // smaller sum by the jump links and runs of inactive nodes by the skip links.
    // Ancestors near each other differ in few places, so a place where the last one compared
    // held more than m mostly rules out the next one at once. (Markings without places have
    // equal sums, which stop the test before the place is read.)
    std::size_t exceeding = 0;
    Node* ancestor = node;
    while (ancestor != nullptr) {
        if (ancestor->jump_least_sum >= sum) {
            ancestor = ancestor->jump;
        } else if (!ancestor->active) {
            ancestor = nearest_active_ancestor(ancestor);
        } else {
            if (ancestor->token_sum < sum &&
                ancestor->marking.tokens[exceeding] <= m.tokens[exceeding] &&
                ancestor->marking.strictly_below(m, exceeding)) {
                m.accelerate_helper(ancestor->marking);
                sum = sum_of_tokens(m);
            }
            ancestor = ancestor->parent;
        }
    }
    return sum;
}

void MinCoverSetComputer::update_index_after_step(Node* child, const std::uint64_t* key_sum) {
    // Only now, with the new node active, is it known which of the deactivated nodes keep an
    // active descendant: the new node's ancestors do, and stay indexed for the pruning.
    for (Node* node : died_) {
        if (!node->active) count_active(node, false);
        if (node->subtree_inactive) ordered_tuples.erase(node);
    }
    count_active(child, true, key_sum);
}

void MinCoverSetComputer::index_node(Node* node, const Changes* from_parent) {
    ordered_tuples.insert(node);
    ++indexed_;
    // Once every place has varied, nothing is left to note; the count of constant places is
    // brought up to date when the order is looked at.
    if (constant_places_ == 0) return;
    if (from_parent == nullptr) {
        OrderedTuples::note_varying(node->marking, first_indexed_, varies_);
        return;
    }
    // The parent's differences from the first marking are noted already.
    for (const auto& change : *from_parent) {
        const std::uint32_t place = change.first;
        if (node->marking.tokens[place] != first_indexed_.tokens[place]) varies_[place] = 1;
    }
}

void MinCoverSetComputer::relevel_index() {
    constant_places_ = static_cast<std::size_t>(std::count(varies_.begin(), varies_.end(), 0));
    std::vector<std::uint32_t> order = OrderedTuples::varying_first(varies_);
    if (!order.empty()) {
        const std::size_t varying = varies_.size() - constant_places_;
        if (indexed_ >= late_relevel_from &&
            late_relevel_share * (varying - varying_at_order_) < varying_at_order_) {
            return;
        }
        varying_at_order_ = varying;
    }
    if (order.empty() && indexed_ >= first_value_relevel) {
        // A sample of the active markings tells the counts of values. Only an order under
        // which it takes a trie at least a quarter smaller is taken: on nets whose neighbouring
        // places go together, such as complementary ones, the counts alone pull them apart,
        // and on kanban-7 and grid-12 (a fifth smaller) the searches ran slower all the same.
        const std::vector<const Marking*> sample = ordered_tuples.active_sample(8192);
        order = OrderedTuples::fewest_values_first(sample);
        if (4 * OrderedTuples::trie_nodes(sample, order.data()) >
            3 * OrderedTuples::trie_nodes(sample, ordered_tuples.level_places())) {
            order.clear();
        }
        // The counts of values move little once the index is this large, while a rebuild
        // costs about a step per entry: this order is looked at every second doubling.
        next_relevel_ *= 2;
    }
    if (order.empty()) return;
    const std::uint32_t* now = ordered_tuples.level_places();
    const bool same = now == nullptr ? std::is_sorted(order.begin(), order.end())
                                     : std::equal(order.begin(), order.end(), now);
    if (!same) ordered_tuples.relevel(std::move(order));
}

void MinCoverSetComputer::count_active(Node* node, bool active, const std::uint64_t* key_sum) {
    if (node->counted_active == active || node->index_leaf == nullptr) return;
    ordered_tuples.set_counted_active(node, active);
    if (active) {
        if (key_sum != nullptr) {
            active_markings_.insert(node, *key_sum);
        } else {
            active_markings_.insert(node);
        }
    } else {
        active_markings_.erase(node);
    }
}

std::int64_t MinCoverSetComputer::count_active_nodes() const {
    std::int64_t count = 0;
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

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
