#include "marking.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

Marking::Tokens::Tokens(std::size_t size, token_t value) {
    allocate(size);
    std::fill(begin(), end(), value);
}

Marking::Tokens::Tokens(const token_t* first, const token_t* last) {
    allocate(static_cast<std::size_t>(last - first));
    if (size_ != 0) std::memcpy(entries_, first, size_ * sizeof(token_t));
}

Marking::Tokens& Marking::Tokens::operator=(const Tokens& other) {
    if (this == &other) return *this;
    // Equal lengths are the rule: a successor takes its parent's counts into its room.
    if (size_ != other.size_) {
        release();
        allocate(other.size_);
    }
    if (size_ != 0) std::memcpy(entries_, other.entries_, size_ * sizeof(token_t));
    return *this;
}

Marking::Tokens& Marking::Tokens::operator=(Tokens&& other) noexcept {
    if (this == &other) return *this;
    release();
    entries_ = other.entries_;
    size_ = other.size_;
    other.entries_ = nullptr;
    other.size_ = 0;
    return *this;
}

bool Marking::Tokens::operator==(const Tokens& other) const {
    return size_ == other.size_ &&
           (size_ == 0 || std::memcmp(entries_, other.entries_, size_ * sizeof(token_t)) == 0);
}

void Marking::Tokens::allocate(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    entries_ = static_cast<token_t*>(TokenStorage::take(size * sizeof(token_t)));
    size_ = static_cast<std::uint32_t>(size);
}

void Marking::Tokens::release() noexcept {
    TokenStorage::give_back(entries_, size_ * sizeof(token_t));
    entries_ = nullptr;
    size_ = 0;
}

Marking::Marking(unsigned long size, token_t value) : tokens(size, value) {}

Marking::Marking(std::initializer_list<token_t> values) : tokens(values) {}

Marking::Marking(Marking&& other) noexcept : tokens(std::move(other.tokens)) {}

Marking& Marking::operator=(Marking&& other) noexcept {
    tokens = std::move(other.tokens);
    return *this;
}

namespace {
// The comparisons look at 16 bytes at a time where the machine has SSE2 and the counts are
// one or two bytes wide, and stop at the first block that decides; the rest goes one by one.
#if defined(__SSE2__)
constexpr bool blocks_available = sizeof(token_t) == 1 || sizeof(token_t) == 2;
constexpr std::size_t block_length = 16 / sizeof(token_t);

__m128i load_block(const token_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One bit per byte, set where a > b (signed, as the counts are).
int greater_bits(__m128i a, __m128i b) {
    if constexpr (sizeof(token_t) == 1) {
        return _mm_movemask_epi8(_mm_cmpgt_epi8(a, b));
    } else {
        return _mm_movemask_epi8(_mm_cmpgt_epi16(a, b));
    }
}

int equal_bits(__m128i a, __m128i b) {
    if constexpr (sizeof(token_t) == 1) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b));
    } else {
        return _mm_movemask_epi8(_mm_cmpeq_epi16(a, b));
    }
}
#else
constexpr bool blocks_available = false;
constexpr std::size_t block_length = 1;
#endif

// The bits of a block in which every byte compared true.
constexpr int all_bytes = 0xFFFF;

// Counts of the leading whole blocks that the block loops handle.
std::size_t blocked_prefix(std::size_t n) {
    return blocks_available ? n - n % block_length : 0;
}

// True unless some block of `a` against `b` fails `block_fails` (16 bytes at a time) or some
// remaining entry fails `entry_fails`; stops at the first failure. The caller has made sure
// that both have the same length.
template <typename BlockFails, typename EntryFails>
bool none_fails(const Marking& a, const Marking& b, BlockFails block_fails,
                EntryFails entry_fails) {
    const std::size_t n = a.tokens.size();
    const token_t* x = a.tokens.data();
    const token_t* y = b.tokens.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i < blocked_prefix(n); i += block_length) {
        if (block_fails(load_block(x + i), load_block(y + i))) return false;
    }
#else
    (void)block_fails;
#endif
    for (; i < n; ++i) {
        if (entry_fails(x[i], y[i])) return false;
    }
    return true;
}
}  // namespace

// Markings of different lengths belong to different nets: they are neither equal nor
// comparable, and the loops below may then read only the common length.
bool Marking::operator==(const Marking& other) const {
    // Counts are equal exactly where their bytes are; the library compares long markings
    // wider than the blocks below.
    return tokens.size() == other.tokens.size() &&
           (tokens.empty() ||
            std::memcmp(tokens.data(), other.tokens.data(), tokens.size() * sizeof(token_t)) == 0);
}

bool Marking::operator!=(const Marking& other) const {
    return !(*this == other);
}

bool Marking::operator<=(const Marking& other) const {
    if (tokens.size() != other.tokens.size()) return false;
    return none_fails(
        *this, other, [](auto x, auto y) { return greater_bits(x, y) != 0; },
        [](token_t x, token_t y) { return x > y; });
}

bool Marking::operator<(const Marking& other) const {
    std::size_t exceeding = 0;
    return strictly_below(other, exceeding);
}

bool Marking::strictly_below(const Marking& other, std::size_t& exceeding) const {
    if (tokens.size() != other.tokens.size()) return false;
    // One pass: fails at the first entry above the other's, and notes whether any differs.
    const std::size_t n = tokens.size();
    const token_t* a = tokens.data();
    const token_t* b = other.tokens.data();
    bool differs = false;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i < blocked_prefix(n); i += block_length) {
        const __m128i x = load_block(a + i);
        const __m128i y = load_block(b + i);
        if (const int greater = greater_bits(x, y); greater != 0) {
            exceeding =
                i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(greater))) /
                        sizeof(token_t);
            return false;
        }
        differs = differs || equal_bits(x, y) != all_bytes;
    }
#endif
    for (; i < n; ++i) {
        if (a[i] > b[i]) {
            exceeding = i;
            return false;
        }
        differs = differs || a[i] != b[i];
    }
    return differs;
}

TokenOverflow::TokenOverflow(std::size_t place_index, long long would_hold)
    : std::overflow_error("token count overflow: place " + std::to_string(place_index) +
                          " would hold " + std::to_string(would_hold) +
                          " tokens, beyond the largest finite count " +
                          std::to_string(static_cast<long long>(omega) - 1)),
      place(place_index),
      count(would_hold) {}

void Marking::add_omegaless_marking(const Marking& delta) {
    const std::size_t n = tokens.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (tokens[i] == omega) continue;
        // Summing in a wider type lets a count that would read as omega, or wrap, be caught.
        const long long sum =
            static_cast<long long>(tokens[i]) + static_cast<long long>(delta.tokens[i]);
        if (sum < 0 || sum >= omega) throw TokenOverflow(i, sum);
        tokens[i] = static_cast<token_t>(sum);
    }
}

void Marking::add_omegaless_changes(const std::vector<std::pair<std::uint32_t, token_t>>& changes) {
    for (const auto& [place, change] : changes) {
        if (tokens[place] == omega) continue;
        const long long sum = static_cast<long long>(tokens[place]) + change;
        if (sum < 0 || sum >= omega) throw TokenOverflow(place, sum);
        tokens[place] = static_cast<token_t>(sum);
    }
}

void Marking::accelerate_helper(const Marking& smaller) {
    const std::size_t n = tokens.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (smaller.tokens[i] < tokens[i]) tokens[i] = omega;
    }
}

void Marking::print_value(unsigned long index, std::ostream& os) const {
    if (tokens[index] == omega) {
        os << 'w';
    } else {
        os << static_cast<int>(tokens[index]);
    }
}

namespace {
// Writes one entry at `at` and returns the end of what it wrote.
char* write_entry(char* at, char* end, token_t count) {
    if (count == omega) {
        *at = 'w';
        return at + 1;
    }
    if (count >= 0 && count < 10) {
        *at = static_cast<char>('0' + count);
        return at + 1;
    }
    return std::to_chars(at, end, static_cast<int>(count)).ptr;
}
}  // namespace

void Marking::append_text(std::string& out) const {
    // Each entry with a space after it, all but the last, through a buffer on the stack a
    // chunk of entries at a time: a set can be millions of markings of thousands of places,
    // and appending entry by entry cost more than the formatting. A word of empty places, the
    // most common case in large nets, is written at once.
    constexpr std::size_t per_word = sizeof(std::uint64_t) / sizeof(token_t);
    constexpr std::size_t chunk = 32 * per_word;
    // Digits, a sign (changes of a transition are markings too) and a space.
    constexpr std::size_t widest = std::numeric_limits<token_t>::digits10 + 3;
    static constexpr char empty_word[] = "0 0 0 0 0 0 0 0 ";
    static_assert(sizeof empty_word > 2 * per_word, "a space after each empty place");
    char buffer[chunk * widest];
    const std::size_t n = tokens.size();
    for (std::size_t first = 0; first < n; first += chunk) {
        const std::size_t last = std::min(n, first + chunk);
        char* at = buffer;
        char* const end = buffer + sizeof buffer;
        std::size_t i = first;
        for (; i + per_word <= last; i += per_word) {
            std::uint64_t word;
            std::memcpy(&word, tokens.data() + i, sizeof word);
            if (word == 0) {
                std::memcpy(at, empty_word, 2 * per_word);
                at += 2 * per_word;
                continue;
            }
            for (std::size_t j = i; j < i + per_word; ++j) {
                at = write_entry(at, end, tokens[j]);
                *at++ = ' ';
            }
        }
        for (; i < last; ++i) {
            at = write_entry(at, end, tokens[i]);
            *at++ = ' ';
        }
        if (last == n) --at;
        out.append(buffer, at);
    }
}

std::ostream& operator<<(std::ostream& os, const Marking& marking) {
    std::string text;
    marking.append_text(text);
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
