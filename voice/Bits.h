// The bits of a float or double: silent tails are compared and keyed on them,
// since a comparison with a subnormal operand costs as much as the arithmetic
// it is to save, and +0 and -0 must tell apart.
#pragma once

#include <cstdint>
#include <cstring>

inline uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
