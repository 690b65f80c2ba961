// The per-sample sound path of a voice, in the order a span runs it: noise
// (overwrites), wave-table oscillator (adds), four-pole resonant low-pass
// filter and soft limiter (both in place). Each stage copies its piece of the
// voice (voice/SoundState.h) to locals, runs one loop over the span and stores
// the piece back. Audio thread, from Voice::RenderSpan, with count >= 1.
#pragma once

#include "interface/HostInterface.h"
#include "voice/FourPole.h"
#include "voice/Sources.h"

#include <cstdint>

struct FilterState;
struct NoiseState;
struct Oscillator;
struct SilentTail;

void NoiseStage(NoiseState& noise, float* samples, int32_t count);
void OscillatorStage(Oscillator& osc, float* samples, int32_t count);
// The full voice's oscillator stages, from Voice::RenderSpanFull: each moves
// the pulse phase by its step every sample, as the phase moves. The saw adds
// wave(Phase), the pulse wave(Phase) - wave(PulsePhase), both times the
// amplitude; an oscillator that is off adds nothing, and only its phases move.
void SawStage(Oscillator& osc, float* samples, int32_t count);
void PulseStage(Oscillator& osc, float* samples, int32_t count);
void MovePhases(Oscillator& osc, int32_t count);
// The full voice's chain input without noise: +0 in every sample.
void ZeroStage(float* samples, int32_t count);
// With tail.Skip, filters at rest or ringing in a silent tail take the
// shortcuts of voice/SilentTail.h; the samples are the same.
void FilterStage(FilterState& filter, SilentTail& tail, float* samples, int32_t count);
void LimiterStage(float* samples, int32_t count);
// The fused span's limiter for one sample, the same curve without branches.
// For tests, which hold it to LimiterStage's bits.
float LimitSampleFlat(float sample);

// The four stages fused into one loop over the span, each sample through
// noise, oscillator, filter and limiter before the next: one voice's filter
// is a chain of dependent operations, and the other stages' work fits in its
// shadow. The same arithmetic in the same order as the four stages, so the
// same bits. The filter is always computed, and the tail's records are left
// as the filter stage leaves them after a span it computed; the caller sends
// silent spans, whose filters may be at rest, through the stages. Audio
// thread, from Voice::RenderSpanFused, with count >= 1.
void FusedSpan(NoiseState& noise, Oscillator& osc, FilterState& filter, SilentTail& tail, float* samples,
               int32_t count);
// The same with the oscillator on its clean copy (Oscillator::Band, not
// null): a full voice whose chain hears osc 1's saw alone, from
// Voice::RenderSpanFused.
void FusedCleanSpan(NoiseState& noise, Oscillator& osc, FilterState& filter, SilentTail& tail, float* samples,
                    int32_t count);

// The limiter's scale, shared with the staged renderer, which must compute
// the very same numbers (the sources' and the filter's: voice/Sources.h,
// voice/FourPole.h).
constexpr double kLimiterIn = 0.00030525030525030525; // 1 / 3276
static_assert(kLimiterIn == 1.0 / kVoicePeak, "the limiter's knee at one voice's peak");
