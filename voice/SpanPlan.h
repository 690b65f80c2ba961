// One voice's spans for one host buffer, written down before any sample is
// rendered: where each span starts and the sound-path state it starts from.
// The staged renderer works from these plans, all voices at once.
#pragma once

#include "patch/Parameter.h"

#include <cstdint>

constexpr int kStagedMaxBuffer = 4096; // longer host buffers take the voice-by-voice path
constexpr int kStagedMinWork = 32;     // voice-samples below which a buffer goes voice by voice too
// A span ends at every control update (one per block) and at the end of the buffer.
constexpr int kMaxSpans = kStagedMaxBuffer / kControlBlock + 2;
static_assert(kStagedMaxBuffer % kControlBlock == 0, "whole blocks");

// What a span's first sample reads from its voice: as the control update
// just before it set them (Phase and the filter memories carry on), or, for
// the buffer's first span, as the last buffer left them.
struct SpanStart {
    int32_t Start;       // first sample within the host buffer
    int32_t NoiseIndex;
    float NoiseLevel;
    float NoiseStep;
    uint32_t Phase;
    uint32_t PhaseStep;
    float Amplitude;
    float AmplitudeStep;
    double CutoffCoef;
    double Feedback;
};

struct SpanPlan {
    int32_t Spans = 0;
    int32_t Planned = 0; // samples covered so far
    SpanStart Span[kMaxSpans];

    // End (one past the last sample) of span k.
    int32_t End(int k) const { return k + 1 < Spans ? Span[k + 1].Start : Planned; }
};
