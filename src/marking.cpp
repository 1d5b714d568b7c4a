#include "marking.h"

#include <stdexcept>
#include <string>

Marking::Marking(unsigned long size, token_t value) : tokens(size, value) {}

Marking::Marking(std::initializer_list<token_t> values) : tokens(values) {}

Marking::Marking(Marking&& other) noexcept : tokens(std::move(other.tokens)) {
    other.tokens.clear();
}

Marking& Marking::operator=(Marking&& other) noexcept {
    tokens = std::move(other.tokens);
    other.tokens.clear();
    return *this;
}

bool Marking::operator==(const Marking& other) const {
    const std::size_t n = tokens.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (tokens[i] != other.tokens[i]) return false;
    }
    return true;
}

bool Marking::operator!=(const Marking& other) const {
    return !(*this == other);
}

bool Marking::operator<=(const Marking& other) const {
    const std::size_t n = tokens.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (tokens[i] > other.tokens[i]) return false;
    }
    return true;
}

bool Marking::operator<(const Marking& other) const {
    if (!(*this <= other)) return false;
    return *this != other;
}

namespace {
[[noreturn]] void throw_overflow(std::size_t index, long long value) {
    throw std::overflow_error("token count overflow: place " + std::to_string(index) +
                              " would hold " + std::to_string(value) +
                              " tokens, beyond the largest finite count " +
                              std::to_string(static_cast<long long>(omega) - 1) +
                              "; rebuild with a wider token type (-DTARNFOLD_TOKEN_TYPE=int16_t)");
}
}  // namespace

void Marking::add_omegaless_marking(const Marking& delta) {
    const std::size_t n = tokens.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (tokens[i] == omega) continue;
        // Summing in a wider type lets a count that would read as omega, or wrap, be caught.
        const long long sum =
            static_cast<long long>(tokens[i]) + static_cast<long long>(delta.tokens[i]);
        if (sum < 0 || sum >= omega) throw_overflow(i, sum);
        tokens[i] = static_cast<token_t>(sum);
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

std::ostream& operator<<(std::ostream& os, const Marking& marking) {
    const std::size_t n = marking.tokens.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) os << ' ';
        marking.print_value(i, os);
    }
    return os;
}
