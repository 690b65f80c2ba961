// The detune records' law: output o (0..1) sets an oscillator's pitch to
// (o - 0.5) * 2 semitones from the note. The factor comes from two tables
// made once when the library loads, so a control update multiplies instead
// of raising 2 to a power: o in steps of 1/65536 (q = trunc(o * 65536)),
// 2^((q/65536 - 0.5) * 2/12) as Coarse[q >> 8] * Fine[q & 255], Coarse[i] =
// 2^((256 i/65536 - 0.5) * 2/12) and Fine[j] = 2^((j/65536) * 2/12). o = 0.5
// is a factor of exactly 1.
#pragma once

#include "voice/ControlLaws.h"

#include <cstdint>

constexpr int kDetuneSteps = 65536; // steps of the output over 0..1
constexpr int kDetuneFineBits = 8;
constexpr int kDetuneFine = 1 << kDetuneFineBits;
constexpr int kDetuneCoarse = kDetuneSteps / kDetuneFine + 1; // q = 65536 (o = 1) too
constexpr double kDetuneSemitones = 2;                        // output 0..1 spans -1..+1 semitone
constexpr double kNoDetune = 0.5;                             // the output that leaves the note's pitch
static_assert(kDetuneSteps % kDetuneFine == 0, "whole coarse steps");

struct DetuneLaw {
    double Coarse[kDetuneCoarse];
    double Fine[kDetuneFine];
    DetuneLaw();
};
extern const DetuneLaw kDetuneLaw;

// The pitch factor of a detune output o, 0..1 (held there).
inline double DetuneFactor(float o) {
    const double x = o < 0 ? 0.0 : o > 1 ? 1.0 : double(o);
    const int q = int(x * kDetuneSteps);
    return kDetuneLaw.Coarse[q >> kDetuneFineBits] * kDetuneLaw.Fine[q & (kDetuneFine - 1)];
}

// The note's step (times osc 2's octave) at the pitch a detune output o
// sets: a control update's phase step. o = 0.5 is the step itself.
inline uint32_t DetunedStep(double step, float o) {
    if (o == float(kNoDetune)) return TruncToU32(step);
    return TruncToU32(step * DetuneFactor(o));
}
