// The random hosts' dice: a small xorshift generator, the same draws on
// every platform and standard library. Each suite gives its own salt, so
// that equal seeds in two suites still draw differently.
//
//   support::Dice d(seed, 7);
//   const int buffer = d.Range(1, 512);
#pragma once

#include <cstdint>

namespace support {

struct Dice {
    uint64_t s;
    Dice(uint32_t seed, uint64_t salt) : s(seed * 0x9E3779B97F4A7C15ull + salt) {}
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    // lo..hi, both included.
    int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }
    bool Chance(int percent) { return Range(1, 100) <= percent; }
};

} // namespace support
