#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <vector>

namespace tarnfold {

// The token type is a build-time choice (CMake option TARNFOLD_TOKEN_TYPE); its largest value
// stands for omega everywhere. Sources compiled without it would silently disagree with the
// library about the layout of every marking.
#ifndef TARNFOLD_TOKEN_TYPE
#error "TARNFOLD_TOKEN_TYPE must name the token type: int8_t, int16_t or int32_t"
#endif

using token_t = TARNFOLD_TOKEN_TYPE;
constexpr token_t omega = std::numeric_limits<token_t>::max();

// An omega-marking: one token count per place, in the net's place order.
class Marking {
  public:
    std::vector<token_t> tokens;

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

    // Adds a transition's effect; omega entries stay omega. Throws std::overflow_error when a
    // finite count would leave 0..omega-1.
    void add_omegaless_marking(const Marking& delta);
    // Entries strictly above those of `smaller` become omega.
    void accelerate_helper(const Marking& smaller);

    void print_value(unsigned long index, std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, const Marking& marking);

}  // namespace tarnfold
