#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <type_traits>
#include <vector>

#include "marking.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// Wide enough for the sum of all entries of a marking of any realistic length.
using token_sum_t = std::conditional_t<sizeof(token_t) == 1, std::int32_t, std::int64_t>;

token_sum_t sum_of_tokens(const Marking& marking);

// A node of the pruned coverability tree. Nodes are made with new, one by one, and linked by
// plain pointers; the holder of the root releases the whole tree with delete_subtree.
class Node {
  public:
    // The children of a node in the order they were added. They are linked through their own
    // next_sibling into a ring that the list holds by its last child, so that a node pays two
    // pointers for its children and no heap block.
    class ChildList {
      public:
        class iterator {
          public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Node*;
            using difference_type = std::ptrdiff_t;
            using pointer = Node* const*;
            using reference = Node* const&;

            iterator() = default;
            iterator(Node* at, Node* last) : at_(at), last_(last) {}
            reference operator*() const { return at_; }
            iterator& operator++();
            iterator operator++(int) {
                iterator before = *this;
                ++*this;
                return before;
            }
            bool operator==(const iterator& other) const { return at_ == other.at_; }
            bool operator!=(const iterator& other) const { return at_ != other.at_; }

          private:
            Node* at_ = nullptr;
            Node* last_ = nullptr;
        };

        ChildList() = default;
        ChildList(const ChildList&) = delete;
        ChildList& operator=(const ChildList&) = delete;

        bool empty() const { return last_ == nullptr; }
        std::size_t size() const;
        Node* front() const;
        Node* back() const { return last_; }
        iterator begin() const { return iterator(empty() ? nullptr : front(), last_); }
        iterator end() const { return iterator(); }
        void push_back(Node* child);
        void pop_front();
        // Appends the children to a walk's stack last first, so that they are popped in
        // creation order.
        template <typename NodePointer>
        void push_onto(std::vector<NodePointer>& stack) const;
        // Removes the children for which drop(child) holds, keeping the others in order; drop
        // may release the child it is given.
        template <typename Drop>
        void remove_if(Drop drop);

      private:
        Node* last_ = nullptr;
    };

    Marking marking;
    Node* parent;
    ChildList children;
    // The next child of the parent, or for the last one the first (see ChildList).
    Node* next_sibling = nullptr;
    // The fields from here on are bookkeeping for faster walks, laid out so that they leave
    // no padding.
    // An ancestor such that every node strictly between this node and it is inactive (at
    // first the parent). The computer shortens these links as nodes go inactive, which is
    // sound because its nodes never become active again once deactivated.
    Node* skip_up;
    // Skew-binary jump links over the ancestors: `jump` is an ancestor (null for the root) and
    // `jump_least_sum` the least token_sum from this node up to, not including, `jump`. A
    // search for the nearest ancestor with a sum below some bound takes a jump whenever its
    // stretch has none, and so needs a number of steps logarithmic in the depth.
    Node* jump;
    // The trie leaf that holds the node's index entry, or null when it is not indexed. Opaque
    // here; the index reads and writes it.
    void* index_leaf = nullptr;
    // The sum of the entries of `marking`, omega counted as its stored value. A marking
    // strictly covered by another has the smaller sum, so comparing sums first spares most
    // entry-by-entry comparisons.
    token_sum_t token_sum;
    token_sum_t jump_least_sum;
    std::uint32_t depth;
    // The low bits of the marking's hash, noted by a MarkingTable that holds the node. They
    // share four bytes with the flags below, one bit each, so that the flags take no room of
    // their own (a node of 8-bit counts takes 80 bytes).
    static constexpr unsigned marking_hash_bits = 25;
    std::uint32_t marking_hash : marking_hash_bits;
    bool active : 1;
    bool on_path : 1;
    // True only if this node and all its descendants are inactive; when true on a node it is
    // true on all its descendants too. Set by deactivate_subtree, cleared by activate. Lets the
    // walks skip subtrees that hold no active node.
    bool subtree_inactive : 1;
    // True while the node is counted among the active entries of its index's summaries.
    bool counted_active : 1;
    // True while a work entry refers to the node, which must then outlive its subtree.
    bool in_wait : 1;
    // True once the node's dead subtree was released while a work entry still referred to
    // it: the work list then releases it when the entry goes.
    bool orphaned : 1;
    // True if the node was made on a probe's turn of the adaptive traversal (see
    // AdaptiveQueue).
    bool probed : 1;

    Node(Marking&& marking, Node* parent);
    // With the sum of the marking's counts already known, which spares reading it again.
    Node(Marking&& marking, Node* parent, token_sum_t token_sum);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() = default;

    // Nodes made with new come from blocks of equal slots: a tree holds millions of them, and
    // the general allocator would add a header to each. A block goes back to the general
    // allocator once no node is left in any.
    static void* operator new(std::size_t size);
    static void operator delete(void* node, std::size_t size) noexcept;

    void append_p_child(Node* child);
    // Sets `active`; the subtrees of the node's ancestors hold an active node again.
    void activate();
    // Clears `active` on this node and all its descendants. Each node whose subtree thereby
    // became inactive is appended to `died` when it is given.
    void deactivate_subtree(std::vector<Node*>* died = nullptr);
    // The pruning rule over this subtree for the marking m of a newly created node.
    void prune(const Marking& m, std::vector<Node*>* died = nullptr);
    // One pruning step for a node whose marking is known to be covered.
    void ot_prune_helper(std::vector<Node*>* died = nullptr);
};

// Hands the node and all its descendants to `release`, each after all of its descendants, and
// returns how many there were. It walks down to a leaf, hands it over and climbs to its
// parent, which has one child less, so it needs no memory of its own and also works when an
// allocation has just failed.
template <typename Release>
std::int64_t release_subtree(Node* top, Release release) {
    std::int64_t released = 0;
    Node* current = top;
    while (true) {
        if (!current->children.empty()) {
            Node* child = current->children.front();
            current->children.pop_front();
            current = child;
            continue;
        }
        Node* parent = current->parent;
        const bool released_top = current == top;
        release(current);
        ++released;
        if (released_top) return released;
        current = parent;
    }
}

inline Node::ChildList::iterator& Node::ChildList::iterator::operator++() {
    at_ = at_ == last_ ? nullptr : at_->next_sibling;
    return *this;
}

inline Node* Node::ChildList::front() const {
    return last_->next_sibling;
}

template <typename NodePointer>
void Node::ChildList::push_onto(std::vector<NodePointer>& stack) const {
    const std::size_t first = stack.size();
    stack.insert(stack.end(), begin(), end());
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
}

template <typename Drop>
void Node::ChildList::remove_if(Drop drop) {
    if (last_ == nullptr) return;
    // The kept children are linked anew in order; each is read before drop may release it.
    Node* const first = front();
    Node* const old_last = last_;
    Node* kept_first = nullptr;
    Node* kept_last = nullptr;
    for (Node* child = first;;) {
        const bool was_last = child == old_last;
        Node* const next = child->next_sibling;
        if (!drop(child)) {
            if (kept_last == nullptr) {
                kept_first = child;
            } else {
                kept_last->next_sibling = child;
            }
            kept_last = child;
        }
        if (was_last) break;
        child = next;
    }
    last_ = kept_last;
    if (kept_last != nullptr) kept_last->next_sibling = kept_first;
}

// Releases the node and all its descendants.
void delete_subtree(Node* node);

std::ostream& operator<<(std::ostream& os, const Node& node);

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
