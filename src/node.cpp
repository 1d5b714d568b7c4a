#include "node.h"

#include <utility>

Node::Node(Marking&& marking_in, Node* parent_in)
    : marking(std::move(marking_in)),
      parent(parent_in),
      active(false),
      on_path(false),
      subtree_inactive(parent_in != nullptr && parent_in->subtree_inactive) {}

void Node::append_p_child(Node* child) {
    children.push_back(child);
}

void Node::activate() {
    active = true;
    // Above the first ancestor whose flag is clear, every flag is clear already.
    for (Node* node = this; node != nullptr && node->subtree_inactive; node = node->parent) {
        node->subtree_inactive = false;
    }
}

namespace {
// Pushes the children so that they are popped in creation order.
void push_children(const Node* node, std::vector<Node*>& stack) {
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
}
}  // namespace

// The walks keep an explicit stack: a depth-first run can build paths far deeper than the call
// stack allows.
void Node::deactivate_subtree() {
    if (subtree_inactive) return;
    std::vector<Node*> stack{this};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (node->subtree_inactive) continue;
        node->active = false;
        node->subtree_inactive = true;
        push_children(node, stack);
    }
}

void Node::prune(const Marking& m) {
    std::vector<Node*> stack{this};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        // A subtree without active nodes has nothing left to deactivate.
        if (node->subtree_inactive) continue;
        if ((!node->on_path || node->active) && node->marking <= m) {
            node->deactivate_subtree();
        } else {
            push_children(node, stack);
        }
    }
}

void Node::ot_prune_helper() {
    if (on_path && !active) return;
    deactivate_subtree();
}

void delete_subtree(Node* node) {
    // Children are released before their parent: collect in pre-order, release in reverse.
    std::vector<Node*> order;
    std::vector<Node*> stack{node};
    while (!stack.empty()) {
        Node* current = stack.back();
        stack.pop_back();
        order.push_back(current);
        push_children(current, stack);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) delete *it;
}

std::ostream& operator<<(std::ostream& os, const Node& node) {
    os << static_cast<const void*>(&node) << ' ' << node.marking << " ("
       << (node.active ? "active" : "inactive") << ", children:";
    for (const Node* child : node.children) os << ' ' << static_cast<const void*>(child);
    return os << ')';
}
