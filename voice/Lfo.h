// One LFO of the full voice: a phase that moves once per control update, the
// value its shape gives there (-1..+1), and the sum that puts it on a
// record's output. The voice keeps one per record (patch/Voicing.h); all of
// it runs in the voice's note start and control update, on the thread that
// renders the voice.
#pragma once

#include "patch/Voicing.h"
#include "voice/Random.h"

#include <cstdint>

constexpr int kLfoKnobs = 128; // RATE and DEPTH knobs, 0..127
constexpr double kLfoMinHz = 0.05;
constexpr double kLfoRange = 400; // RATE 127 is 400 times RATE 0: 20 Hz
constexpr double kPhaseCycle = 4294967296.0; // one LFO cycle in its 32-bit phase

struct LfoState {
    uint32_t Phase = 0; // 0.32 fixed point over one cycle
    double Value = 0;   // the noise shape's value for the current cycle
};

// RATE knob v (clamped to 0..127) in Hz: 0.05 * 400^(v/127). From a table
// the first call fills; any thread.
double LfoRateHz(int knob);

// DEPTH knob v (clamped to 0..127) as the factor d = v / 127.
double LfoDepth(int knob);

// The phase step per control update for `hz`, given `perHz` = kPhaseCycle *
// kControlBlock / rate (the step of 1 Hz): hz * perHz truncated toward zero;
// 0 where that is not a step (a host rate of 0 or less).
uint32_t LfoStep(double hz, double perHz);

// The value at the state's phase x = Phase / 2^32, by shape: triangle 4x,
// 2 - 4x, 4x - 4 (0 rising at x = 0); sine sin(2 pi x); saw (rising) 2x, and
// 2x - 2 from the half; square +1, then -1 from the half; noise the value
// drawn for the cycle. A shape out of range gives 0.
double LfoValue(const LfoState& lfo, int32_t shape);

// A fresh value for a cycle from the voice's own generator: r in 0..32767 as
// (r - 16383.5) / 16383.5, -1..+1.
double LfoDraw(RandomGenerator& generator);

// A record's output o with the LFO's share: clamp(o + d * l, 0, 1), summed
// in double, rounded to float.
inline float WithLfo(float output, double depth, double value) {
    double u = double(output) + depth * value;
    if (u < 0) u = 0;
    if (u > 1) u = 1;
    return float(u);
}
