#include "voice/FilterRest.h"

#include "voice/SampleChain.h"

#include <cstring>

namespace {

constexpr uint64_t kExponentBits = 0x7FF0000000000000ull; // all zero for subnormals and zeros

uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

} // namespace

double FilterRest::In1After(bool negativeZero) const {
    double d;
    std::memcpy(&d, &In1[negativeZero ? 2 : 1], sizeof d);
    return d;
}

bool FilterAtRest(bool inputZero, double in1, const double out[4], double gain, double fb, double hold,
                  FilterRest& park) {
    park.Known = park.Known && park.Parked; // what follows either keeps the rest or ends it
    if (!inputZero) {
        park.Known = false;
        return false;
    }
    // Only subnormals (and zeros) come to rest; normal numbers compute at
    // full speed anyway. Tested on the bits: a floating-point comparison
    // with a subnormal operand costs as much as the arithmetic this is to save.
    for (int k = 0; k < 4; ++k) {
        if ((Bits(out[k]) & kExponentBits) != 0) {
            park.Known = false;
            return false;
        }
    }
    const uint64_t key[7] = {Bits(out[0]), Bits(out[1]), Bits(out[2]), Bits(out[3]),
                             Bits(gain),   Bits(fb),     Bits(hold)};
    const uint64_t in = Bits(in1);
    if (park.Known && std::memcmp(key, park.Key, sizeof key) == 0 &&
        (in == park.In1[0] || in == park.In1[1] || in == park.In1[2]))
        return park.Parked;
    // The chain's own expressions, operand for operand: u = gain * (x - fb * out4).
    const double p = fb * out[3];
    const double u[2] = {gain * (0.0 - p), gain * (-0.0 - p)};
    const double ins[3] = {in1, u[0], u[1]};
    bool still = true;
    // Stops at the first difference: a filter still ringing costs little here.
    for (int i = 0; i < 3 && still; ++i) {
        for (int j = 0; j < 2 && still; ++j) {
            const double y1 = (kInputMemory * ins[i] + u[j]) + hold * out[0];
            if (Bits(y1) != key[0]) still = false;
            const double y2 = still ? (kInputMemory * out[0] + y1) + hold * out[1] : 0;
            if (still && Bits(y2) != key[1]) still = false;
            const double y3 = still ? (kInputMemory * out[1] + y2) + hold * out[2] : 0;
            if (still && Bits(y3) != key[2]) still = false;
            const double y4 = still ? (kInputMemory * out[2] + y3) + hold * out[3] : 0;
            if (still && Bits(y4) != key[3]) still = false;
        }
    }
    park.Known = true;
    park.Parked = still;
    park.Output = float(out[3]);
    std::memcpy(park.Key, key, sizeof key);
    park.In1[0] = in;
    park.In1[1] = Bits(u[0]);
    park.In1[2] = Bits(u[1]);
    return still;
}
