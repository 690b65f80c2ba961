// Clean waves: band-limited copies of the wave cycle, so that high notes do
// not alias. Each copy keeps the cycle's harmonics up to a limit (a few
// limits per octave, from all 128 down to the fundamental alone) and is
// sampled at 2048 points, where linear interpolation leaves images far
// below hearing. A control update picks, for each oscillator, the copy with
// the most harmonics that all stay below half the rate at its phase step;
// notes below C-4 read the classic cycle itself, as they do without clean
// waves.
#pragma once

#include <cstdint>

constexpr int kCleanCycle = 2048;    // points of each copy
constexpr int32_t kClassicBand = -1; // a copy's number where there is none: the classic cycle
constexpr int kCleanShift = 21;      // phase >> 21: the copy's entry
constexpr uint32_t kCleanFractionMask = (1u << kCleanShift) - 1;
constexpr double kCleanFraction = 4.76837158203125e-07; // 2^-21: the low 21 phase bits as 0..1
constexpr int kCleanBandsPerOctave = 3;
constexpr int kCleanBands = 19; // harmonic limits 128, 101, 80, 64, ... 3, 2, 1
static_assert(kCleanCycle == 1 << (32 - kCleanShift), "the phase's top bits select the copy's entry");
static_assert(kCleanFraction * (1u << kCleanShift) == 1.0, "the fraction's scale");

// Each copy holds kCleanCycle + 1 points: the last repeats the first, so a
// read needs no wrap.
using CleanBand = float[kCleanCycle + 1];

// Called by LoadTables once the wave cycle is loaded, under its lock: makes
// the copies from WaveTable's first cycle.
void MakeCleanWaves();

// The harmonics copy k keeps, and the copy itself. Any thread, once the
// tables are loaded.
int CleanBandHarmonics(int band);
const float* CleanBandTable(int band);

// Which copy `band` is (its k for CleanBandTable), or kClassicBand for
// null. Audio thread, as a staged plan records a span.
int32_t CleanBandIndex(const float* band);

// The copy an oscillator reads at phase step `step` (the larger of its two
// phases' steps for a pulse), or null for the classic cycle: below
// `classicBelow` (the step of a C-4 at the machine's rate). Audio thread,
// at a control update.
const float* CleanBandFor(uint32_t step, uint32_t classicBelow);

// The step of C-4 (130.8127 Hz) at `rate`, as a note start computes it.
// Any thread; a control update's choice of copies asks it.
uint32_t CleanClassicBelow(int32_t rate);

// The copy's wave at a phase: entry i and the way on to entry i + 1, in double.
inline double CleanWaveAt(const float* band, uint32_t phase) {
    const uint32_t i = phase >> kCleanShift;
    const double frac = (phase & kCleanFractionMask) * kCleanFraction;
    return band[i] + (double(band[i + 1]) - band[i]) * frac;
}

struct Oscillator;
// The full voice's oscillator stages on a copy (Oscillator::Band), as
// SawStage and PulseStage are on the classic cycle. Audio thread.
void CleanSawStage(Oscillator& osc, float* samples, int32_t count);
void CleanPulseStage(Oscillator& osc, float* samples, int32_t count);
