#pragma once

#include <cstddef>
#include <vector>

#include "marking.h"
#include "node.h"

namespace tarnfold {

// A trie over the markings of tree nodes: level i stands for place i, the children of one trie
// node form a sorted list linked both ways, and the leaves hold the tree nodes whose marking
// spells the path to them.
class OrderedTuples {
  public:
    class OrderedTuplesNode {
      public:
        token_t value;
        OrderedTuplesNode* min_child;
        OrderedTuplesNode* max_child;
        OrderedTuplesNode* next_smaller;
        OrderedTuplesNode* next_larger;
        std::vector<Node*> nodes;
        // The trie node whose list holds this one; lets the searches climb back up a level
        // without recursion, so their depth does not grow with the number of places.
        OrderedTuplesNode* parent;
        // Least and greatest sum of the entries after this level over the markings below this
        // trie node. A covered marking has no larger sum than the marking it is covered by, so
        // the searches skip a trie node whose bounds cannot be met. drop_dead_entries leaves
        // them as they are: bounds over more markings than remain are still bounds.
        token_sum_t min_rest;
        token_sum_t max_rest;

        explicit OrderedTuplesNode(token_t value, OrderedTuplesNode* parent = nullptr);
        OrderedTuplesNode(const OrderedTuplesNode&) = delete;
        OrderedTuplesNode& operator=(const OrderedTuplesNode&) = delete;

        // Trie nodes come from a pool of equal slots: an index holds millions of them, and
        // the general allocator would add a header to each and spread them over the heap.
        // Released slots are reused by later trie nodes; the pool itself is never returned.
        // Not for use from several threads at once.
        static void* operator new(std::size_t size);
        static void operator delete(void* slot, std::size_t size) noexcept;

        bool is_leaf() const { return max_child == nullptr; }

        // On a trie node acting as the root of a trie.
        void insert(Node* node);
        // On a trie node of the list at `level` whose parent is `list_parent`.
        void insert(Node* node, unsigned long level, OrderedTuplesNode* list_parent);
        // On the largest trie node of a list at `level`.
        bool is_dominated(const Marking& m, unsigned long level) const;
        // The active tree node that is_dominated finds first, or null.
        const Node* dominating_node(const Marking& m, unsigned long level) const;
        // On the smallest trie node of a list at `level`.
        void prune(const Marking& m, unsigned long level) const;
        // On the smallest trie node of a list at `level`.
        void accelerate(Marking& m, unsigned long level) const;
    };

    OrderedTuplesNode root;

    OrderedTuples();
    OrderedTuples(const OrderedTuples&) = delete;
    OrderedTuples& operator=(const OrderedTuples&) = delete;
    ~OrderedTuples();

    void insert(Node* node);
    // Some indexed active node covers m.
    bool is_dominated(const Marking& m) const;
    // The indexed active node that covers m and that is_dominated finds first, or null.
    const Node* dominating_node(const Marking& m) const;
    // Accelerates m against the indexed nodes that are on the path, active and covered by m.
    void accelerate(Marking& m) const;
    // Hands every indexed node whose marking m covers to its ot_prune_helper.
    void prune(const Marking& m) const;
    // Releases the trie node, everything below it and every sibling after it along next_smaller.
    static void delete_nodes(OrderedTuplesNode* node);
    // Removes the entries of tree nodes whose whole subtree is inactive (Node::subtree_inactive)
    // and the trie nodes left without entries below them; returns the number of entries kept.
    // No query can tell such an entry from a missing one as long as the flag stays set, which
    // holds in the computer's tree, where those nodes never become active again.
    std::size_t drop_dead_entries();
    // Empties the whole index; tree nodes are not touched.
    void clear();
    bool empty() const { return root.max_child == nullptr; }
};

}  // namespace tarnfold
