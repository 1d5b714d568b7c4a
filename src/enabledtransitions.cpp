#include "enabledtransitions.h"

#include <algorithm>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

EnabledTransitions::EnabledTransitions(const std::vector<Marking>& pre) {
    const std::size_t places = pre.empty() ? 0 : pre.front().tokens.size();
    input_count_.assign(pre.size(), 0);
    satisfied_.assign(pre.size(), 0);
    consumers_start_.assign(places + 1, 0);
    for (const Marking& weights : pre) {
        for (std::size_t p = 0; p < places; ++p) {
            if (weights.tokens[p] != 0) ++consumers_start_[p + 1];
        }
    }
    for (std::size_t p = 0; p < places; ++p) consumers_start_[p + 1] += consumers_start_[p];
    consumers_.resize(consumers_start_[places]);
    std::vector<std::size_t> fill(consumers_start_.begin(), consumers_start_.end() - 1);
    for (std::uint32_t t = 0; t < pre.size(); ++t) {
        for (std::size_t p = 0; p < places; ++p) {
            const token_t weight = pre[t].tokens[p];
            if (weight == 0) continue;
            consumers_[fill[p]++] = {t, weight};
            ++input_count_[t];
        }
        if (input_count_[t] == 0) always_enabled_.push_back(t);
    }
}

void EnabledTransitions::list(const Marking& m, std::vector<std::uint32_t>& out) {
    const std::size_t base = out.size();
    out.insert(out.end(), always_enabled_.begin(), always_enabled_.end());
    const std::size_t places = consumers_start_.size() - 1;
    for (std::size_t p = 0; p < places; ++p) {
        if (m.tokens[p] <= 0) continue;
        for (std::size_t i = consumers_start_[p]; i < consumers_start_[p + 1]; ++i) {
            const auto [t, weight] = consumers_[i];
            if (weight <= m.tokens[p] && ++satisfied_[t] == input_count_[t]) out.push_back(t);
        }
    }
    for (std::size_t p = 0; p < places; ++p) {
        if (m.tokens[p] <= 0) continue;
        for (std::size_t i = consumers_start_[p]; i < consumers_start_[p + 1]; ++i) {
            satisfied_[consumers_[i].first] = 0;
        }
    }
    std::sort(out.begin() + static_cast<long>(base), out.end());
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
