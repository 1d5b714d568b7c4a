#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tokenstorage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The library is compiled once per token width (see CMakeLists.txt): each build names its count
// type and a namespace of its own, inline in tarnfold, so that the widths live side by side in
// one program while code built against one width says tarnfold::Marking. Sources compiled
// without them would silently disagree with the library about the layout of every marking.
#ifndef TARNFOLD_TOKEN_TYPE
#error "TARNFOLD_TOKEN_TYPE must name the token type: int8_t, int16_t or int32_t"
#endif
#ifndef TARNFOLD_WIDTH_NAMESPACE
#error "TARNFOLD_WIDTH_NAMESPACE must name the namespace of the token width: w8, w16 or w32"
#endif

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// The largest value of the count type stands for omega everywhere.
using token_t = TARNFOLD_TOKEN_TYPE;
constexpr token_t omega = std::numeric_limits<token_t>::max();

// A finite count that would leave 0..omega-1: the place by its index in the marking and the
// count it would hold. Whoever knows the net can name the place.
class TokenOverflow : public std::overflow_error {
  public:
    TokenOverflow(std::size_t place_index, long long would_hold);

    std::size_t place;
    long long count;
};

// An omega-marking: one token count per place, in the net's place order.
class Marking {
  public:
    // The counts: a fixed-length array, sixteen bytes besides its entries, which come from
    // TokenStorage. A tree node holds one, and a vector would add a capacity to each and its
    // entries would cost a heap block of their own.
    class Tokens {
      public:
        using value_type = token_t;
        using size_type = std::size_t;
        using iterator = token_t*;
        using const_iterator = const token_t*;

        Tokens() = default;
        Tokens(std::size_t size, token_t value);
        Tokens(std::initializer_list<token_t> values) : Tokens(values.begin(), values.end()) {}
        Tokens(const token_t* first, const token_t* last);
        Tokens(const Tokens& other) : Tokens(other.begin(), other.end()) {}
        Tokens(Tokens&& other) noexcept : entries_(other.entries_), size_(other.size_) {
            other.entries_ = nullptr;
            other.size_ = 0;
        }
        Tokens& operator=(const Tokens& other);
        Tokens& operator=(Tokens&& other) noexcept;
        ~Tokens() { release(); }

        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        token_t* data() { return entries_; }
        const token_t* data() const { return entries_; }
        token_t* begin() { return entries_; }
        token_t* end() { return entries_ + size_; }
        const token_t* begin() const { return entries_; }
        const token_t* end() const { return entries_ + size_; }
        token_t& operator[](std::size_t i) { return entries_[i]; }
        token_t operator[](std::size_t i) const { return entries_[i]; }
        token_t back() const { return entries_[size_ - 1]; }
        void clear() noexcept { release(); }
        bool operator==(const Tokens& other) const;
        bool operator!=(const Tokens& other) const { return !(*this == other); }
        // Lexicographic, as for a vector of the counts.
        bool operator<(const Tokens& other) const {
            return std::lexicographical_compare(begin(), end(), other.begin(), other.end());
        }

      private:
        token_t* entries_ = nullptr;
        std::uint32_t size_ = 0;

        // Room for `size` entries, which this then holds; no entries before.
        void allocate(std::size_t size);
        void release() noexcept;
    };

    Tokens tokens;

    explicit Marking(unsigned long size = 0, token_t value = 0);
    Marking(std::initializer_list<token_t> values);
    Marking(const Marking& other) = default;
    Marking(Marking&& other) noexcept;
    Marking& operator=(const Marking& other) = default;
    Marking& operator=(Marking&& other) noexcept;
    ~Marking() = default;

    // Markings of different lengths are unequal and incomparable: ==, <= and < give false.
    bool operator==(const Marking& other) const;
    bool operator!=(const Marking& other) const;
    // Covered by: every entry at most the other's.
    bool operator<=(const Marking& other) const;
    // Covered by and different.
    bool operator<(const Marking& other) const;
    // The same; where an entry exceeds the other's, names the first such place in `exceeding`
    // (and leaves it alone otherwise).
    bool strictly_below(const Marking& other, std::size_t& exceeding) const;

    // Adds a transition's effect; omega entries stay omega. Throws TokenOverflow when a
    // finite count would leave 0..omega-1.
    void add_omegaless_marking(const Marking& delta);
    // The same for an effect given by its non-zero entries only, as (place, change) in
    // ascending place order: a transition of a net with thousands of places touches a few.
    void add_omegaless_changes(const std::vector<std::pair<std::uint32_t, token_t>>& changes);
    // The same without throwing: the number of changes made, all of them unless one would take
    // a finite count out of 0..omega-1, which is left undone with those after it. Its own loop,
    // inline: one loop for both forms cost every step 0.6 % more instructions (kanban-4), a call
    // the early successor 2 % (kanban-7).
    std::size_t add_omegaless_changes_in_range(
        const std::vector<std::pair<std::uint32_t, token_t>>& changes) noexcept {
        for (auto change = changes.begin(); change != changes.end(); ++change) {
            token_t& count = tokens[change->first];
            if (count == omega) continue;
            const long long sum = static_cast<long long>(count) + change->second;
            if (sum < 0 || sum >= omega) return static_cast<std::size_t>(change - changes.begin());
            count = static_cast<token_t>(sum);
        }
        return changes.size();
    }
    // Entries strictly above those of `smaller` become omega.
    void accelerate_helper(const Marking& smaller);

    // Calls visit(i) for every entry i that is not 0, in ascending order, as long as visit
    // returns true; returns false if it stopped. Many bytes are tested at once, as most
    // places of a large net are empty in most markings.
    template <typename Visit>
    bool for_each_nonzero(Visit visit) const;

    void print_value(unsigned long index, std::ostream& os) const;
    // Appends the entries as operator<< writes them: counts in decimal, omega as w, one space
    // between two. Formatting into a string spares the stream's per-number locale work, which
    // dominates the writing of a set of millions of markings.
    void append_text(std::string& out) const;
};

std::ostream& operator<<(std::ostream& os, const Marking& marking);

template <typename Visit>
bool Marking::for_each_nonzero(Visit visit) const {
    const token_t* const entries = tokens.data();
    const std::size_t n = tokens.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: one compare gives a bit for each non-zero byte, and the lowest
    // of them names the next entry to visit, whose bits are then cleared. Four blocks are
    // first tested together, as most of them are zero in most markings of a large net.
    constexpr std::size_t per_block = 16 / sizeof(token_t);
    constexpr unsigned entry_bits = (1u << sizeof(token_t)) - 1;
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + at));
    };
    const auto visit_block = [&](std::size_t at, __m128i block) {
        auto nonzero =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))) ^ 0xFFFFu;
        while (nonzero != 0) {
            const auto entry = static_cast<unsigned>(__builtin_ctz(nonzero)) / sizeof(token_t);
            if (!visit(at + entry)) return false;
            nonzero &= ~(entry_bits << (entry * sizeof(token_t)));
        }
        return true;
    };
    for (; i + 4 * per_block <= n; i += 4 * per_block) {
        const __m128i a = load(i);
        const __m128i b = load(i + per_block);
        const __m128i c = load(i + 2 * per_block);
        const __m128i d = load(i + 3 * per_block);
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) continue;
        if (!visit_block(i, a) || !visit_block(i + per_block, b) ||
            !visit_block(i + 2 * per_block, c) || !visit_block(i + 3 * per_block, d)) {
            return false;
        }
    }
    for (; i + per_block <= n; i += per_block) {
        if (!visit_block(i, load(i))) return false;
    }
#else
    constexpr std::size_t per_word = sizeof(std::uint64_t) / sizeof(token_t);
    for (; i + per_word <= n; i += per_word) {
        std::uint64_t word;
        std::memcpy(&word, entries + i, sizeof word);
        if (word == 0) continue;
        for (std::size_t j = i; j < i + per_word; ++j) {
            if (entries[j] != 0 && !visit(j)) return false;
        }
    }
#endif
    for (; i < n; ++i) {
        if (entries[i] != 0 && !visit(i)) return false;
    }
    return true;
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
