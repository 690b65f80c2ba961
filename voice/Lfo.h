// One LFO of the full voice: a phase that moves once per control update, the
// value its shape gives there (-1..+1), and the sum that puts it on a
// record's output. The voice keeps one per record (patch/Voicing.h); all of
// it runs in the voice's note start and control update, on the thread that
// renders the voice: inline, with the laws' costly parts (the rate's power,
// the sine) in tables made once when the library loads.
#pragma once

#include "patch/Voicing.h"
#include "voice/Random.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

constexpr int kLfoKnobs = 128; // RATE and DEPTH knobs, 0..127
constexpr double kLfoMinHz = 0.05;
constexpr double kLfoRange = 400;            // RATE 127 is 400 times RATE 0: 20 Hz
constexpr double kPhaseCycle = 4294967296.0; // one LFO cycle in its 32-bit phase
constexpr int kSineShift = 20;               // the sine takes the phase's top 12 bits
constexpr int kSineSteps = 1 << (32 - kSineShift);
static_assert(kSineSteps == 4096, "the sine in 4096 steps a cycle");

constexpr int32_t kNoShape = -1; // a kept value or step: none kept
constexpr int32_t kNoKnob = -1;

// The doubles first: nine of these in every voice, with no padding.
struct LfoState {
    double Value = 0; // the noise shape's value for the current cycle
    // The value at Phase by NextShape, as the last update left it; kNoShape:
    // none kept.
    double Next = 0;
    uint32_t Phase = 0; // 0.32 fixed point over one cycle
    int32_t NextShape = kNoShape;
    // The phase step per update for the RATE knob StepKnob, at the note's
    // rate; kNoKnob: none kept.
    int32_t StepKnob = kNoKnob;
    uint32_t Step = 0;
};
static_assert(sizeof(LfoState) == 32, "two doubles, four 32-bit words");

// RATE v in Hz, 0.05 * 400^(v/127); DEPTH v as d = v / 127; the sine's
// steps, sin(2 pi k / 4096).
struct LfoLaws {
    double Hz[kLfoKnobs];
    double Depth[kLfoKnobs];
    double Sine[kSineSteps];
    LfoLaws();
};
extern const LfoLaws kLfoLaws;

inline int LfoKnob(int32_t knob) { return std::min(std::max(int(knob), 0), kLfoKnobs - 1); }

// RATE knob v (held to 0..127) in Hz.
inline double LfoRateHz(int32_t knob) { return kLfoLaws.Hz[LfoKnob(knob)]; }

// DEPTH knob v (held to 0..127) as the factor d.
inline double LfoDepth(int32_t knob) { return kLfoLaws.Depth[LfoKnob(knob)]; }

// The phase step per control update for `hz`, given `perHz` = kPhaseCycle *
// kControlBlock / rate (the step of 1 Hz; 0 for a host rate of 0 or less):
// hz * perHz truncated toward zero; 0 where that is a cycle or more.
inline double LfoPerHzAt(int32_t rate) { return rate > 0 ? kPhaseCycle * kControlBlock / rate : 0; }
inline uint32_t LfoStep(double hz, double perHz) {
    const int64_t step = int64_t(hz * perHz);
    return step < int64_t(kPhaseCycle) ? uint32_t(step) : 0;
}

// The value at the state's phase x = Phase / 2^32, by shape: triangle 4x,
// 2 - 4x, 4x - 4 (0 rising at x = 0); sine sin(2 pi k / 4096) for the
// phase's top 12 bits k; saw (rising) 2x, and 2x - 2 from the half; square
// +1, then -1 from the half; noise the value drawn for the cycle. A shape
// out of range gives 0.
inline double LfoValue(const LfoState& lfo, int32_t shape) {
    constexpr uint32_t kHalf = 0x80000000u, kQuarter = 0x40000000u, kThreeQuarters = 0xC0000000u;
    const double x = lfo.Phase / kPhaseCycle;
    switch (shape) {
    case kLfoTriangle:
        if (lfo.Phase < kQuarter) return 4 * x;
        if (lfo.Phase < kThreeQuarters) return 2 - 4 * x;
        return 4 * x - 4;
    case kLfoSine: return kLfoLaws.Sine[lfo.Phase >> kSineShift];
    case kLfoSaw: return lfo.Phase < kHalf ? 2 * x : 2 * x - 2;
    case kLfoSquare: return lfo.Phase < kHalf ? 1 : -1;
    case kLfoNoise: return lfo.Value;
    default: return 0;
    }
}

// A fresh value for a cycle from the voice's own generator: r in 0..32767 as
// (r - 16383.5) / 16383.5, -1..+1.
inline double LfoDraw(RandomGenerator& generator) {
    constexpr double kCentre = 16383.5; // the middle of 0..32767
    static_assert(kRandomMax == 2 * 16383 + 1, "draws centre on 16383.5");
    return (generator.Next() - kCentre) / kCentre;
}

// A record's output o with the LFO's share: clamp(o + d * l, 0, 1), summed
// in double, rounded to float.
// max_sd(0, u) is 0 > u ? 0 : u and min_sd(1, m) is 1 < m ? 1 : m, as
// std::max(u, 0.0) and std::min(m, 1.0) are (u is never a NaN): without
// the branches the compiler gives those.
inline float WithLfo(float output, double depth, double value) {
    const __m128d u = _mm_set_sd(double(output) + depth * value);
    return float(_mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(1.0), _mm_max_sd(_mm_setzero_pd(), u))));
}
