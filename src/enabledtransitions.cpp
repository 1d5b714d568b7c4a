#include "enabledtransitions.h"

#include <algorithm>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

EnabledTransitions::EnabledTransitions(const std::vector<Marking>& pre) {
    const std::size_t places = pre.empty() ? 0 : pre.front().tokens.size();
    std::vector<std::size_t> consumers(places, 0);
    inputs_start_.assign(1, 0);
    for (const Marking& weights : pre) {
        for (std::uint32_t p = 0; p < places; ++p) {
            if (weights.tokens[p] == 0) continue;
            inputs_.emplace_back(p, weights.tokens[p]);
            ++consumers[p];
        }
        inputs_start_.push_back(inputs_.size());
    }
    std::vector<std::uint32_t> watched(pre.size(), 0);
    watchers_start_.assign(places + 1, 0);
    for (std::uint32_t t = 0; t < pre.size(); ++t) {
        const auto first = inputs_.begin() + static_cast<long>(inputs_start_[t]);
        const auto last = inputs_.begin() + static_cast<long>(inputs_start_[t + 1]);
        if (first == last) {
            always_enabled_.push_back(t);
            continue;
        }
        watched[t] = std::min_element(first, last, [&](const auto& a, const auto& b) {
                         return consumers[a.first] < consumers[b.first];
                     })->first;
        ++watchers_start_[watched[t] + 1];
    }
    for (std::size_t p = 0; p < places; ++p) watchers_start_[p + 1] += watchers_start_[p];
    watchers_.resize(watchers_start_[places]);
    std::vector<std::size_t> fill(watchers_start_.begin(), watchers_start_.end() - 1);
    for (std::uint32_t t = 0; t < pre.size(); ++t) {
        if (inputs_start_[t] != inputs_start_[t + 1]) watchers_[fill[watched[t]]++] = t;
    }
}

// Placed at the start of a cache line: this is the busiest loop of many nets, and where another
// change moved it 16 bytes past one, wahl-kroening/Function_Pointer3_3 took 1.07 times as long
// with the same instructions.
__attribute__((aligned(64))) bool EnabledTransitions::enables(const Marking& m,
                                                              std::uint32_t t) const {
    const auto first = inputs_.begin() + static_cast<long>(inputs_start_[t]);
    const auto last = inputs_.begin() + static_cast<long>(inputs_start_[t + 1]);
    return std::all_of(first, last,
                       [&](const auto& arc) { return arc.second <= m.tokens[arc.first]; });
}

namespace {
// Calls visit(p) for each of the first `places` places of m that holds tokens. A short marking
// is read entry by entry, where most places are marked; a long one skips its empty ones eight
// bytes at a time.
template <typename Visit>
void for_each_marked_place(const Marking& m, std::size_t places, Visit visit) {
    constexpr std::size_t long_marking = 64;
    if (places < long_marking || m.tokens.size() != places) {
        for (std::size_t p = 0; p < places; ++p) {
            if (m.tokens[p] > 0) visit(p);
        }
        return;
    }
    // Counts of markings are never negative.
    m.for_each_nonzero([&](std::size_t p) {
        visit(p);
        return true;
    });
}
}  // namespace

void EnabledTransitions::list(const Marking& m, std::vector<std::uint32_t>& out) const {
    const std::size_t base = out.size();
    out.insert(out.end(), always_enabled_.begin(), always_enabled_.end());
    const std::size_t places = watchers_start_.size() - 1;
    const auto add_watchers = [&](std::size_t p) {
        for (std::size_t i = watchers_start_[p]; i < watchers_start_[p + 1]; ++i) {
            if (enables(m, watchers_[i])) out.push_back(watchers_[i]);
        }
    };
    for_each_marked_place(m, places, add_watchers);
    std::sort(out.begin() + static_cast<long>(base), out.end());
}

std::uint32_t EnabledTransitions::first_enabled(const Marking& m, std::uint32_t from) const {
    const auto count = static_cast<std::uint32_t>(inputs_start_.size() - 1);
    // The next few transitions are tried in turn: that is quickest where most are enabled or
    // the net has few, and a pass over the places costs more than it saves.
    constexpr std::uint32_t tried_in_turn = 64;
    const std::uint32_t end = from >= count ? count : std::min(count, from + tried_in_turn);
    for (std::uint32_t t = from; t < end; ++t) {
        if (enables(m, t)) return t;
    }
    if (end == count) return count;
    from = end;
    // Each list of watchers is in ascending order: the first enabled one from `from` on in
    // each list of a marked place, and the first always enabled one, compete.
    std::uint32_t best = count;
    const auto always = std::lower_bound(always_enabled_.begin(), always_enabled_.end(), from);
    if (always != always_enabled_.end()) best = *always;
    const std::size_t places = watchers_start_.size() - 1;
    for_each_marked_place(m, places, [&](std::size_t p) {
        const auto last = watchers_.begin() + static_cast<long>(watchers_start_[p + 1]);
        auto it =
            std::lower_bound(watchers_.begin() + static_cast<long>(watchers_start_[p]), last, from);
        for (; it != last && *it < best; ++it) {
            if (enables(m, *it)) {
                best = *it;
                break;
            }
        }
    });
    return best;
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
