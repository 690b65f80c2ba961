// The staged renderer's per-lane state that its kernels read and write:
// oscillator 1 and the filter memories of every lane, one array per field,
// so that a register's lanes load in one go. Lane l is voice l.
#pragma once

#include <cstdint>

// Oscillator 1 of all lanes, carried from span to span by the filters' stage.
template <int L>
struct OscillatorLanes {
    alignas(64) double Amp[L];
    alignas(64) double AmpStep[L];
    alignas(32) uint32_t Phase[L];
    alignas(32) uint32_t PhaseStep[L];
};

// The four-pole filter of all lanes: its coefficients as the chain
// multiplies them and its memories. A pole's input memory is always the
// previous pole's output (both are set from the same value on every sample,
// and both start at zero), so only the first pole's is kept.
template <int L>
struct FilterMemories {
    alignas(64) double Gain[L]; // a^4 / 1.3^4, as the chain's product a * a * a * a * gain
    alignas(64) double Feedback[L];
    alignas(64) double Hold[L]; // 1 - a
    alignas(64) double In1[L];
    alignas(64) double Out1[L];
    alignas(64) double Out2[L];
    alignas(64) double Out3[L];
    alignas(64) double Out4[L];
};

// A lane's span start inside a fused stretch, which takes it on its way
// instead of ending there: from frame At (counted from the stretch's first,
// at least 1) on, oscillator 1's new level and steps and the filter's new
// coefficients. Lane counts from the first of all lanes.
struct SpanEvent {
    int32_t At;
    int32_t Lane;
    double Level, LevelStep;
    uint32_t PhaseStep;
    double Gain, Feedback, Hold;
};
constexpr int kMaxSpanEvents = 64; // per fused stretch; more end it

// The lanes whose filters are not computed but known, for the fused
// stretch to blend in: a lane at rest gives its known output (its
// registers hold zeros meanwhile, which stay zeros), a ringing one what its
// frames hold already (its record, replayed or recorded there first).
template <int L>
struct KnownOutputs {
    alignas(64) float RestingOutput[L]; // a lane at rest: its output
    alignas(64) int32_t RestingMask[L]; // all ones for a lane at rest
    alignas(64) int32_t RingingMask[L]; // all ones for a ringing lane, whose frames hold its output already
};

// The sixteen lanes' oscillator, filters and limiter over count frames of
// 16 floats from `frames` (which hold their noise), eight lanes to an
// AVX-512 register (voice/FusedWide.cpp); with `resting` or `ringing`,
// some lanes' outputs blended in from `known`; the lanes' span starts
// events[0 .. eventCount-1] taken on the way. Audio thread, where
// StagedRenderWide; wave is StagedRenderer::Wave.
void FusedWide(const double (*wave)[2], float* frames, int32_t count, OscillatorLanes<16>& osc, FilterMemories<16>& f,
               const KnownOutputs<16>& known, bool resting, bool ringing, const SpanEvent* events, int eventCount);
