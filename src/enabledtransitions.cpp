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

void EnabledTransitions::list(const Marking& m, std::vector<std::uint32_t>& out) const {
    const std::size_t base = out.size();
    out.insert(out.end(), always_enabled_.begin(), always_enabled_.end());
    const std::size_t places = watchers_start_.size() - 1;
    for (std::size_t p = 0; p < places; ++p) {
        if (m.tokens[p] <= 0) continue;
        for (std::size_t i = watchers_start_[p]; i < watchers_start_[p + 1]; ++i) {
            const std::uint32_t t = watchers_[i];
            const auto first = inputs_.begin() + static_cast<long>(inputs_start_[t]);
            const auto last = inputs_.begin() + static_cast<long>(inputs_start_[t + 1]);
            const bool enabled = std::all_of(
                first, last, [&](const auto& arc) { return arc.second <= m.tokens[arc.first]; });
            if (enabled) out.push_back(t);
        }
    }
    std::sort(out.begin() + static_cast<long>(base), out.end());
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
