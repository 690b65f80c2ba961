// What the staged renderer's passes share over one host buffer: the lanes'
// plans and voices, how StagedRenderer::Render classified each lane and
// group before the passes run, and the renderer's storage. Render, built
// for any x86-64, fills it; the passes, built for AVX2 (voice/
// StagedNoise.cpp, voice/StagedFilters.cpp), run over it in this order.
#pragma once

#include "voice/StagedRender.h"

#include <cstdint>

constexpr int kStagedGroups = kStagedVoices / kLanes;

struct StagedBuffer {
    StagedRenderer* Renderer;
    int Groups;      // groups of four lanes, 1..4; lane l is voice l, or silent where no voice is
    int32_t Samples; // 1..kStagedMaxBuffer
    const SpanPlan* Plans[kStagedVoices];
    const FilterState* Filters[kStagedVoices]; // null for a lane without a voice: its memories start at zero
    SilentTail* Tails[kStagedVoices];          // null, too, for a voice whose tail takes no shortcuts
    // Silent with one set of coefficients over the whole buffer, and its
    // filter's record replays from where it stands: it rings round its
    // recorded cycle throughout, whatever its input.
    bool ReplaysThroughout[kStagedVoices];
    // Every lane of the group replays or rests throughout, so reads nothing
    // of its input (but for the sign of a resting one's last samples, which
    // it works out): the group's noise and oscillator are not run.
    bool SourcesSkipped[kStagedGroups];
    // The group runs its sources but every span of its lanes is silent: its
    // noise, zeros, is not written by the noise pass; its filters mostly
    // take +0 instead (SilentGroups), and what needs the true zeros works
    // them out (FillSilentNoise).
    bool NoiseOnDemand[kStagedGroups];
    bool NoiseSkipped[kStagedGroups]; // SourcesSkipped or NoiseOnDemand
    // The filters' pass wrote the group's VoiceOut itself (known outputs,
    // or records replayed straight into it); the limiter pass leaves it.
    bool WroteVoiceOut[kStagedGroups];
    // Full voices on the classic cycle: the filters' pass runs their
    // oscillators, in the shadow of its filters' chains, and the sources
    // pass is left out.
    bool FusedSources;
};

// The noise (overwrites) of the groups not NoiseSkipped into the
// interleaved frames, and its ends into the renderer's Ends.
void StagedNoisePass(const StagedBuffer& b);
// The full voices' oscillators of the lanes whose plans ask for it
// (SpanPlan::FullSources) added to their noise in the frames (or to zeros
// where the noise is off), in the full voice's order; their ends into the
// renderer's FullEnds (voice/StagedSources.cpp). Only where some oscillator
// reads a clean copy: otherwise the filters' pass runs them (FusedSources).
void StagedSourcesPass(const StagedBuffer& b);
// Oscillator 1 (added to the noise, for the groups with sources; where
// FusedSources, after the full voices' oscillators) and the filters of
// every lane, span by span, in the interleaved frames or
// straight into VoiceOut; their ends into Ends, and the rest checks kept.
void StagedFilterPass(StagedBuffer& b);
// The limiter over the frames the filters' pass left unlimited, each
// voice's samples turned out into its VoiceOut.
void StagedLimiterPass(const StagedBuffer& b);
