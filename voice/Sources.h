// What a span's samples read before the filter: the noise and the two
// oscillators, as one record, and their per-sample arithmetic spelled once
// for every scalar place that needs it (the plain stages, the fused span,
// the staged renderer's silent-tail bookkeeping and the rest checks). A
// voice hands its sources to the staged renderer in this record at every
// span start (SpanStart) and takes them back at the buffer's end (BufferEnd).
// A source that comes to be heard joins the record here, its arithmetic
// beside the others below, and its level in Silent.
#pragma once

#include "voice/Bits.h"
#include "voice/CleanWaves.h"
#include "voice/Tables.h"

#include <cstdint>

constexpr int kOscillators = 2;

// The phase format: the top 8 bits select the cycle's entry, the low 24 the
// way on to the next one.
constexpr double kPhaseFraction = 5.960464477539063e-08; // 2^-24: the low 24 phase bits as 0..1
constexpr uint32_t kFractionMask = 0xFFFFFF;
constexpr int kEntryShift = 24;
constexpr int kCycleMask = kWaveCycle - 1;

struct NoiseSource {
    int32_t Index = 0; // read position in the noise table, 0..8191
    float Level = 0;
    float LevelStep = 0; // added to Level after every sample
};

struct OscillatorSource {
    uint32_t Phase = 0; // 8.24 fixed point over the 256-entry cycle
    uint32_t PhaseStep = 0;
    float Level = 0;     // the amplitude
    float LevelStep = 0; // added to Level after every sample
};

struct Sources {
    NoiseSource Noise;
    OscillatorSource Osc[kOscillators]; // oscillator 1 is heard; oscillator 2 is kept up to date only
    // Clean waves in a staged buffer's span record: the copy oscillator 1
    // reads (voice/CleanWaves.h), kClassicBand for the classic cycle; the
    // signs of a silent span's zeros come from it (SilentInput). A voice's
    // own records (Voice::SpanSources) leave it classic.
    int32_t Band = kClassicBand;
    // A full voice's span in a staged buffer: the sources pass adds its
    // oscillators to the noise (SpanPlan::FullSources), and the record's
    // oscillator 1 adds -0 to that (GivenSources). Never silent.
    bool Given = false;
};

// Whether the sources give the filter zeros (+0 or -0) throughout a span:
// every heard level and its step are zeros. A NaN is not a zero.
inline bool Silent(const Sources& s) {
    return !s.Given &&
           ((Bits(s.Noise.Level) | Bits(s.Noise.LevelStep) | Bits(s.Osc[0].Level) | Bits(s.Osc[0].LevelStep)) &
            0x7FFFFFFFu) == 0;
}

// A span's sources for the staged renderer where the sources pass gives the
// full voice's input over the noise: the voice's noise, for the noise pass
// to render, and oscillator 1 standing at the cycle's trough (entry 150,
// -13759) at amplitude 0, so that each sample it adds is -0, which leaves
// every input as it is, +0 and -0 alike.
constexpr uint32_t kTroughPhase = 150u << kEntryShift;
inline Sources GivenSources(const Sources& s) {
    Sources given;
    given.Noise = s.Noise;
    given.Osc[0].Phase = kTroughPhase;
    given.Osc[1] = s.Osc[1];
    given.Given = true;
    return given;
}

// The wave at a phase: entry i and the way on to entry i + 1 (255 on to 0),
// the entries' difference in integers, the rest in double.
inline double WaveAt(uint32_t phase) {
    const int i = int(phase >> kEntryShift);
    const double frac = (phase & kFractionMask) * kPhaseFraction;
    return WaveTable[i] + (WaveTable[(i + 1) & kCycleMask] - WaveTable[i]) * frac;
}

// A phase moved on by n steps, modulo 2^32 as n single steps wrap.
inline uint32_t PhaseAfter(uint32_t phase, uint32_t step, int32_t n) { return phase + uint32_t(n) * step; }

// A noise position moved on by n samples.
inline int32_t NoiseIndexAfter(int32_t index, int32_t n) { return (index + n) & kNoiseMask; }

// The noise stage's sample: the table entry times the level.
inline float NoiseSample(int32_t index, double level) { return float(NoiseTable[index] * level); }

// The sum in chain order: the oscillator added to what the noise stage
// wrote, the product not rounded before the addition.
inline float WithOscillator(float noise, uint32_t phase, double level) { return float(WaveAt(phase) * level + noise); }

// A silent source's level after k samples, as the stages carry it in double:
// zeros added to zeros, so -0 only while level and step both are.
inline double SilentLevel(float level, float step, int32_t k) {
    return k == 0 ? double(level) : double(level) + double(step);
}

// The filter's input at sample k of a silent span whose sources stood at `s`
// at its start: a zero, of the sign the stages' arithmetic gives it.
inline float SilentNoise(const NoiseSource& noise, int32_t k) {
    return NoiseSample(NoiseIndexAfter(noise.Index, k), SilentLevel(noise.Level, noise.LevelStep, k));
}
inline float SilentInput(const Sources& s, int32_t k) {
    const OscillatorSource& osc = s.Osc[0];
    const float noise = SilentNoise(s.Noise, k);
    const uint32_t phase = PhaseAfter(osc.Phase, osc.PhaseStep, k);
    const double level = SilentLevel(osc.Level, osc.LevelStep, k);
    if (s.Band != kClassicBand) return float(CleanWaveAt(CleanBandTable(s.Band), phase) * level + noise);
    return WithOscillator(noise, phase, level);
}

// The heard sources of a silent span after n >= 1 samples: positions moved
// on, levels as the stages leave them.
inline void SilentNoiseAfter(NoiseSource& noise, int32_t n) {
    noise.Index = NoiseIndexAfter(noise.Index, n);
    noise.Level = float(SilentLevel(noise.Level, noise.LevelStep, n));
}
inline void SilentOscillatorAfter(OscillatorSource& osc, int32_t n) {
    osc.Phase = PhaseAfter(osc.Phase, osc.PhaseStep, n);
    osc.Level = float(SilentLevel(osc.Level, osc.LevelStep, n));
}
