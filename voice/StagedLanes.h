// The staged renderer's per-lane state that its kernels read and write:
// oscillator 1 and the filter memories of every lane, one array per field,
// so that a register's lanes load in one go. Lane l is voice l.
#pragma once

#include "patch/Voicing.h"
#include "voice/SpanPlan.h"

#include <cstdint>

// Oscillator 1 of all lanes, carried from span to span by the filters' stage.
template <int L>
struct OscillatorLanes {
    alignas(64) double Amp[L];
    alignas(64) double AmpStep[L];
    alignas(32) uint32_t Phase[L];
    alignas(32) uint32_t PhaseStep[L];
    // The wave each lane reads (StagedBandTable), which only the kernels
    // built for clean waves look at.
    alignas(32) uint32_t WaveOffset[L];
    alignas(32) uint32_t EntryShift[L];
    alignas(32) uint32_t FractionMask[L];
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

// A full voice's oscillators of all lanes where the filters' stage runs them
// (StagedBuffer::FusedSources): each span's levels, steps and waves, the
// phases carried on from span to span. A lane without full sources hears
// neither and keeps its noise, which leaves its frames as they are.
template <int L>
struct FullLanes {
    alignas(64) double Level[kOscillators][L];
    alignas(64) double LevelStep[kOscillators][L];
    alignas(64) double Pulse[kOscillators][L];       // 1: the pulse's second wave counts; 0: a saw
    alignas(32) uint32_t PulseMask[kOscillators][L]; // the same as all ones or zeros
    alignas(32) uint32_t Phase[kOscillators][L];
    alignas(32) uint32_t PhaseStep[kOscillators][L];
    alignas(32) uint32_t PulsePhase[kOscillators][L];
    alignas(32) uint32_t PulseStep[kOscillators][L];
    // The two steps side by side for registers of eight lanes that hold an
    // oscillator's phases and pulse phases together: lanes l .. l + 7's
    // phase steps from 2l on, their pulse steps after them.
    alignas(64) uint32_t Steps8[kOscillators][2 * ((L + 7) / 8 * 8)];
    alignas(32) uint32_t Steps4[kOscillators][2 * ((L + 3) / 4 * 4)];
    alignas(32) int32_t Heard[kOscillators][L]; // all ones where the oscillator sounds
    alignas(32) int32_t Noise[L];               // all ones where the noise sounds
    const int16_t* Cycle = nullptr;             // the classic cycle's entries (StagedRenderer::Cycle)
    // Whether some lane of the stretch at hand hears the oscillator; one
    // that none hears only moves its phases (its levels and steps are zeros).
    bool AnyHeard[kOscillators] = {true, true};

    // Lane l from `span` (null: no full sources); the phases too where
    // `restart` (the buffer's first span), else they run on.
    void Start(int l, const FullSpan* span, bool restart) {
        for (int o = 0; o < kOscillators; ++o) {
            const FullOscillator* osc = span ? &span->Osc[o] : nullptr;
            const int32_t wave = osc ? osc->Wave : kWaveOff;
            Heard[o][l] = wave == kWaveSaw || wave == kWavePulse ? -1 : 0;
            Pulse[o][l] = wave == kWavePulse ? 1 : 0;
            PulseMask[o][l] = wave == kWavePulse ? ~0u : 0;
            Level[o][l] = osc ? osc->Level : 0;
            LevelStep[o][l] = osc ? osc->LevelStep : 0;
            PhaseStep[o][l] = osc ? osc->PhaseStep : 0;
            PulseStep[o][l] = osc ? osc->PulseStep : 0;
            Steps8[o][l + l / 8 * 8] = PhaseStep[o][l];
            Steps8[o][l + l / 8 * 8 + 8] = PulseStep[o][l];
            Steps4[o][l + l / 4 * 4] = PhaseStep[o][l];
            Steps4[o][l + l / 4 * 4 + 4] = PulseStep[o][l];
            if (restart) {
                Phase[o][l] = osc ? osc->Phase : 0;
                PulsePhase[o][l] = osc ? osc->PulsePhase : 0;
            }
        }
        Noise[l] = !span || span->NoiseOn ? -1 : 0;
    }
    // What the buffer leaves of lane l's oscillators: levels, carried in
    // double within a span, rounded to float at its end.
    void End(int l, FullSpan& end) const {
        for (int o = 0; o < kOscillators; ++o) {
            end.Osc[o].Phase = Phase[o][l];
            end.Osc[o].PulsePhase = PulsePhase[o][l];
            end.Osc[o].Level = float(Level[o][l]);
        }
    }
};

// A lane's span start inside a fused stretch, which takes it on its way
// instead of ending there: from frame At (counted from the stretch's first,
// at least 1) on, oscillator 1's new level and steps and the filter's new
// coefficients; a full voice's its FullSpan, where the stretch runs its
// oscillators. Lane counts from the first of all lanes.
struct SpanEvent {
    int32_t At;
    int32_t Lane;
    double Level, LevelStep;
    uint32_t PhaseStep;
    int32_t Band; // Sources::Band
    double Gain, Feedback, Hold;
    const FullSpan* Full;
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
// events[0 .. eventCount-1] taken on the way; with `full`, the full
// voices' oscillators added first (every lane a full voice's where
// `fullOnly`, whose oscillator 1 adds -0 and is left out); with `clean`
// (and no `full`), each lane's oscillator 1 reads the wave its span chose
// (OscillatorLanes::WaveOffset), else the classic cycle. Audio thread,
// where StagedRenderWide; wave is StagedRenderer::Wave.
void FusedWide(const double (*wave)[2], float* frames, int32_t count, OscillatorLanes<16>& osc, FilterMemories<16>& f,
               const KnownOutputs<16>& known, bool resting, bool ringing, const SpanEvent* events, int eventCount,
               FullLanes<16>* full = nullptr, bool fullOnly = false, bool clean = false);
// The same with `full`, the classic cycle in registers (voice/
// FusedWideSources.cpp); with `plain` 1 too, every lane hears its noise and
// both oscillators throughout, 2 both on pulse. Audio thread, where
// StagedRenderer::WideCycle.
void FusedWideSources(const double (*wave)[2], float* frames, int32_t count, OscillatorLanes<16>& osc,
                      FilterMemories<16>& f, const KnownOutputs<16>& known, bool resting, bool ringing,
                      const SpanEvent* events, int eventCount, FullLanes<16>& full, bool fullOnly, int plain);
