// What a voice and the staged renderer hand each other for one host buffer.
// The voice runs its control updates first and writes down its spans
// (Voice::PlanSpans); the renderer renders all voices' spans at once and
// hands back the state each voice's buffer leaves (Voice::FinishBuffer).
// The plan holds what the control updates set, and the phases; everything
// else the samples move on (noise position, levels, filter memories) the
// renderer carries from span to span, as a voice's own spans carry it.
#pragma once

#include "patch/Parameter.h"
#include "voice/Sources.h"

#include <cstdint>

struct FilterState;
struct SilentTail;

constexpr int kStagedMaxBuffer = 4096; // longer host buffers take the voice-by-voice path
constexpr int kStagedMinWork = 32;     // voice-samples below which a buffer goes voice by voice too
// A span ends at every control update (one per block) and at the end of the buffer.
constexpr int SpansWithin(int32_t samples) { return samples / kControlBlock + 2; }
constexpr int kMaxSpans = SpansWithin(kStagedMaxBuffer);
static_assert(kStagedMaxBuffer % kControlBlock == 0, "whole blocks");

// What a span's first sample reads from its voice: its sources (the
// phases moved on by the spans before, the rest as the control update just
// before it set them; for the buffer's first span: as the last buffer left
// them) and the filter's coefficients.
struct SpanStart {
    int32_t Start; // first sample within the host buffer
    Sources Src;
    double CutoffCoef;
    double Feedback;
};

// A full voice's oscillators and noise switch at a span's start, for the
// staged renderer's sources pass (SpanPlan::FullSources); at the buffer's
// end, what the samples moved (phases, levels).
struct FullOscillator {
    uint32_t Phase, PhaseStep, PulsePhase, PulseStep;
    float Level, LevelStep;
    int32_t Wave;      // OscWave
    const float* Band; // clean waves: the copy it reads (voice/CleanWaves.h); null the classic cycle
};
struct FullSpan {
    FullOscillator Osc[kOscillators];
    bool NoiseOn;
};

struct SpanPlan {
    int32_t Spans = 0;
    int32_t Planned = 0; // samples covered so far
    // A full voice's plan: the renderer's sources pass adds its oscillators
    // to the noise (or to zeros), by Full[k] for span k; the spans carry
    // GivenSources with the voice's noise. Otherwise the renderer computes
    // the input from the spans' sources.
    bool FullSources = false;
    // Whether some span's oscillator 1 reads a clean copy (Span[k].Src.Band),
    // and in a full voice's plan whether some oscillator of Full[k] does:
    // kept as the spans are written, so the renderer need not look through
    // them for it.
    bool CleanSpans = false;
    bool CleanFull = false;
    // Room for MaxSpans spans (SpansWithin the renderer's capacity), which
    // the renderer owns.
    int32_t MaxSpans = 0;
    FullSpan* Full = nullptr;
    SpanStart* Span = nullptr;

    // End (one past the last sample) of span k.
    int32_t End(int k) const { return k + 1 < Spans ? Span[k + 1].Start : Planned; }
};

// One voice's part in a staged buffer.
struct StagedVoice {
    const SpanPlan* Plan;
    const FilterState* Filter; // its memories at the buffer's start (the plan has the coefficients)
    SilentTail* Tail;          // its rest check, read and kept up to date
};

// What the buffer leaves of one voice: every part of its sound state that
// the samples move, and the sources whole.
struct BufferEnd {
    Sources Src;
    double FilterIn1; // the first pole's input memory; the others equal the outputs before them
    double FilterOut[4];
};
