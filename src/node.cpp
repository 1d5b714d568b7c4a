#include "node.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "slotpool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The marking is only moved in the member initialisers, after its sum is taken.
Node::Node(Marking&& marking_in, Node* parent_in)
    : Node(std::move(marking_in), parent_in, sum_of_tokens(marking_in)) {}

Node::Node(Marking&& marking_in, Node* parent_in, token_sum_t token_sum_in)
    : marking(std::move(marking_in)),
      parent(parent_in),
      skip_up(parent_in),
      jump(parent_in),
      token_sum(token_sum_in),
      jump_least_sum(token_sum),
      depth(parent_in == nullptr ? 0 : parent_in->depth + 1),
      marking_hash(0),
      active(false),
      on_path(false),
      subtree_inactive(parent_in != nullptr && parent_in->subtree_inactive),
      counted_active(false),
      in_wait(false),
      orphaned(false),
      probed(false) {
    // Two equal stretches above the parent merge into one of twice the length plus one.
    if (parent_in == nullptr) return;
    const Node* up = parent_in->jump;
    if (up == nullptr || up->jump == nullptr) return;
    if (parent_in->depth - up->depth != up->depth - up->jump->depth) return;
    jump = up->jump;
    jump_least_sum = std::min({token_sum, parent_in->jump_least_sum, up->jump_least_sum});
}

namespace {
// The slots of all nodes. Under AddressSanitizer every node is allocated on its own, so that
// a use after release is still caught.
SlotPool<sizeof(Node), alignof(Node)> node_slots;
}  // namespace

void* Node::operator new([[maybe_unused]] std::size_t size) {
#ifdef TARNFOLD_SLOTS_BYPASSED
    return ::operator new(size);
#else
    return node_slots.take();
#endif
}

void Node::operator delete(void* node, [[maybe_unused]] std::size_t size) noexcept {
#ifdef TARNFOLD_SLOTS_BYPASSED
    ::operator delete(node, size);
#else
    node_slots.give_back_and_trim(node);
#endif
}

token_sum_t sum_of_tokens(const Marking& marking) {
#if defined(__SSE2__)
    // Eight-bit counts are never negative, so sixteen at a time add up as unsigned bytes.
    if constexpr (sizeof(token_t) == 1) {
        const std::size_t n = marking.tokens.size();
        const token_t* tokens = marking.tokens.data();
        __m128i sums = _mm_setzero_si128();
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tokens + i));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128()));
        }
        auto sum = static_cast<token_sum_t>(_mm_cvtsi128_si64(sums) +
                                            _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        for (; i < n; ++i) sum += tokens[i];
        return sum;
    }
#endif
    return std::accumulate(marking.tokens.begin(), marking.tokens.end(), token_sum_t{0});
}

std::size_t Node::ChildList::size() const {
    return static_cast<std::size_t>(std::distance(begin(), end()));
}

void Node::ChildList::push_back(Node* child) {
    child->next_sibling = last_ == nullptr ? child : last_->next_sibling;
    if (last_ != nullptr) last_->next_sibling = child;
    last_ = child;
}

void Node::ChildList::pop_front() {
    Node* first = front();
    if (first == last_) {
        last_ = nullptr;
    } else {
        last_->next_sibling = first->next_sibling;
    }
    first->next_sibling = nullptr;
}

void Node::append_p_child(Node* child) {
    children.push_back(child);
}

void Node::activate() {
    active = true;
    subtree_inactive = false;
    // Above the first ancestor whose flag is clear, every flag is clear already. The node's own
    // flag says nothing about its parent's: the parent's subtree may have been deactivated
    // after the node was made.
    for (Node* node = parent; node != nullptr && node->subtree_inactive; node = node->parent) {
        node->subtree_inactive = false;
    }
}

// The walks keep an explicit stack: a depth-first run can build paths far deeper than the call
// stack allows.
void Node::deactivate_subtree(std::vector<Node*>* died) {
    if (subtree_inactive) return;
    std::vector<Node*> stack{this};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (node->subtree_inactive) continue;
        node->active = false;
        node->subtree_inactive = true;
        if (died != nullptr) died->push_back(node);
        node->children.push_onto(stack);
    }
}

void Node::prune(const Marking& m, std::vector<Node*>* died) {
    std::vector<Node*> stack{this};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        // A subtree without active nodes has nothing left to deactivate.
        if (node->subtree_inactive) continue;
        if ((!node->on_path || node->active) && node->marking <= m) {
            node->deactivate_subtree(died);
        } else {
            node->children.push_onto(stack);
        }
    }
}

void Node::ot_prune_helper(std::vector<Node*>* died) {
    if (on_path && !active) return;
    deactivate_subtree(died);
}

void delete_subtree(Node* node) {
    release_subtree(node, [](Node* released) { delete released; });
}

std::ostream& operator<<(std::ostream& os, const Node& node) {
    os << static_cast<const void*>(&node) << ' ' << node.marking << " ("
       << (node.active ? "active" : "inactive") << ", children:";
    for (const Node* child : node.children) os << ' ' << static_cast<const void*>(child);
    return os << ')';
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
