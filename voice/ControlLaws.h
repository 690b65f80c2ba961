// The laws a voice's note start and control update turn envelope outputs
// into chain settings by, shared by the default voice (voice/Voice.cpp) and
// the full voice (voice/FullVoice.cpp), which must compute the same numbers.
#pragma once

#include "patch/Parameter.h"

#include <cmath>
#include <cstdint>

constexpr double kPhaseOne = 16777216.0;            // one table entry in 8.24 fixed point
constexpr double kCutoffRange = 1.0799999999999998; // 1.16 - 0.08
constexpr double kCutoffFloor = 0.08;
constexpr double kMaxFeedback = 3.3;
constexpr double kPulseSteps = 253; // widths 0..1 map to offsets of 1..254 entries
static_assert((1 << 24) % kControlBlock == 0, "a pulse offset's drift per sample is whole");

// Low 32 bits of a double truncated toward zero; 0 for what no integer holds
// (a host rate of 0 gives an infinite step).
inline uint32_t TruncToU32(double x) {
    if (!(std::fabs(x) < 9.2e18)) return 0;
    return uint32_t(uint64_t(int64_t(x)));
}

// The width envelope's drift of the pulse phase against the phase over one
// block, from the offsets before and after (each a whole multiple of 2^24,
// so each divides by the block exactly, and so does their difference: in
// integers it is the double arithmetic's very number). Wraps modulo 2^32.
inline uint32_t PulseStepFor(uint32_t phaseStep, uint32_t offsetBefore, uint32_t offsetAfter) {
    const int64_t drift = int64_t(offsetAfter / kControlBlock) - int64_t(offsetBefore / kControlBlock);
    return uint32_t(uint64_t(phaseStep) + uint64_t(drift));
}

inline double CutoffCoefFor(double c) { return c * c * c * kCutoffRange + kCutoffFloor; }
inline double FeedbackFor(double q) { return q * kMaxFeedback; }
