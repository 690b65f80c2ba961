// The plug-in's one machine class: sixteen voices, the shared patch and the
// value blocks the host writes, all inside the one allocation CreateMachine makes.
#pragma once

#include "patch/Parameter.h"
#include "patch/Voicing.h"
#include "interface/HostInterface.h"
#include "voice/StagedRender.h"
#include "voice/Voice.h"

#include <xmmintrin.h>

constexpr int kMaxTracks = 16;

class Machine : public MachineBase {
public:
    // The staged path takes buffers of up to `stagedCapacity` samples
    // (1..kStagedMaxBuffer; rounded up to whole rows); longer ones render
    // voice by voice, to the same bits.
    explicit Machine(int32_t stagedCapacity = kStagedMaxBuffer);
    ~Machine() override;

    void Initialize(int) override;
    void ApplyValues() override;
    bool Render(float* buffer, int count, int) override;
    void Slot5() override;
    void RunCommand(int index) override; // editor/MachineCommand.cpp, or editor/NoEditor.cpp
    void SetTrackCount(int count) override;

    // Whether the node pool set aside a node for every voice: a machine
    // without one would drop its notes. CreateMachine gives no such machine.
    bool EveryVoiceHasItsNode() const;

    // Every record's time values (the patch's seven, the voicing's two
    // detune records) derived again from their knobs at `rate`.
    void DeriveRecordsAt(int32_t rate);

    // The track count clamped to the voices there are.
    int ActiveTracks() const;
    // The reference path: each voice renders on its own, one after another.
    bool RenderVoiceByVoice(float* buffer, int count, int tracks);
    // The same result, all voices at once (AVX2); 1 <= count <= Renderer.Capacity, 2 <= tracks.
    bool RenderStaged(float* buffer, int count, int tracks);
    // RenderStaged's first part: the voices' control updates and plans.
    void PlanVoices(int count, int tracks, StagedVoice* parts);

    // Whether the voicing's sources are not the default (the full voice),
    // told to every voice (Full), with the laws of their control update
    // (FullLaws).
    // ApplyValues and Render do it first thing; a host that drives the
    // voices itself (the LV2 instance) calls it before it does. Host or
    // audio thread, wherever the voices run.
    bool RefreshVoicing();
    // Whether voices 0 .. tracks-1 hear only the default voice's sources,
    // osc 1 on the classic cycle or the clean copies, as their last updates
    // set them and as their next ones will: then the staged renderer takes
    // full voices' input as the default voice's, without its sources pass.
    // Audio thread.
    bool HearsOneSaw(int tracks) const;

    // Voice `voice`'s gain on its `count` samples, in place.
    void ApplyVoiceGain(int voice, float* samples, int count) const;
    // The staged Render's copy of voice `voice`'s samples into `dest`, with
    // its gain: audio thread, after the renderer ran.
    void CopyVoiceOut(int voice, float* dest) const;
    // Whether Render takes the staged path for `count` samples of `tracks`
    // voices; the thread that renders, before it renders.
    bool TakesStagedPath(int count, int tracks) const;
    // Audio thread, from a front end in place of Render: where Render would
    // take the staged path for `count` samples of the active voices, the
    // voices' rows rendered, not yet mixed (true); otherwise nothing done.
    bool RenderRows(int count);
    // Audio thread, after RenderRows or inside RenderStaged while
    // MixesItself: the rows' mix into `buffer`, without the host's scratch
    // buffer and DSP_Add, to the same bits: each stretch of kMixStretch
    // samples summed in registers, voice 0 times its gain, then each further
    // voice's samples times its gain added in voice order (a gain of 1
    // multiplies exactly, so every voice takes the product). After each
    // stretch, then(first sample, samples) while the next stretch's loads
    // can overlap whatever then does. Where the renderer KeepsFrames, each
    // group's samples are turned round from its frames on the way, the
    // same sums.
    template <class Then>
    void MixRows(float* buffer, int count, Then&& then) const;

    int TrackCount; // as the host set it; used clamped to 0..16
    // The cycles the voices' silent tails ring round, recorded once for all
    // of them (voice/SilentTail.h); built before the voices, which let go
    // of their records as they go.
    TailRecords TailCycles;
    Voice Voices[kMaxTracks];
    ::Patch Patch;
    // What the seven records leave fixed: the waves, osc 2's octave, the
    // noise, the detune records and the LFOs, and the playing options. Its
    // defaults are the machine's sound without it, to the bit.
    ::Voicing Voicing;
    GlobalValues GlobalBlock;
    TrackValues TrackBlocks[kMaxTracks];
    // Each voice's samples are multiplied by its gain before the mix, in
    // either path; 1 (every voice, from construction) leaves them exact.
    // Every note start sets it from the note's velocity by the voicing's
    // VelocityLevel (voice/Velocity.h): 1 while that is 0.
    float VoiceGain[kMaxTracks];
    // Whether the staged path adds the voices up itself (the same sums)
    // rather than through the host's scratch buffer and DSP_Add: for a front
    // end whose services are its own, where nobody looks at either. The
    // owner sets it before rendering. Off from construction: a host sees its
    // scratch buffer and DSP_Add used as before.
    bool MixesItself = false;
    // Whether Render may take the staged path; set from StagedRenderSupported
    // at construction, cleared by tests to compare with the reference.
    bool Staged;
    // The rate the records' time values are derived at: 0 until Initialize
    // gives the host's (until then they follow the process-wide SampleRate).
    int32_t RecordRate = 0;
    StagedRenderer Renderer; // the staged path's: all voices at once

private:
    static constexpr int kMixStretch = 16; // samples MixRows sums in registers at once
    static constexpr int kMixWidth = 4;    // floats to an SSE register
    static_assert(kMixStretch == 4 * kMixWidth, "four registers, each loop of MixRows unrolled");
    // RenderStaged's first part: plans, renderer, each voice taking back
    // what its buffer left; the rows wait in the renderer for the mix.
    void RenderStagedRows(int count, int tracks);
    // MixRows where the renderer kept its frames.
    template <class Then>
    void MixFrames(float* buffer, int count, Then&& then) const;
    int RowTracks = 0; // the voices whose rows the renderer holds
};

template <class Then>
void Machine::MixRows(float* buffer, int count, Then&& then) const {
    if (Renderer.KeepsFrames) {
        MixFrames(buffer, count, then);
        return;
    }
    const int tracks = RowTracks;
    int n = 0;
    for (; n + kMixStretch <= count; n += kMixStretch) {
        __m128 sum[kMixStretch / kMixWidth];
        const float* first = Renderer.VoiceOut[0] + n;
        const __m128 gain0 = _mm_set1_ps(VoiceGain[0]);
#pragma GCC unroll 4
        for (int k = 0; k < kMixStretch / kMixWidth; ++k)
            sum[k] = _mm_mul_ps(_mm_loadu_ps(first + kMixWidth * k), gain0);
        for (int i = 1; i < tracks; ++i) {
            const float* row = Renderer.VoiceOut[i] + n;
            const __m128 gain = _mm_set1_ps(VoiceGain[i]);
#pragma GCC unroll 4
            for (int k = 0; k < kMixStretch / kMixWidth; ++k)
                sum[k] = _mm_add_ps(sum[k], _mm_mul_ps(_mm_loadu_ps(row + kMixWidth * k), gain));
        }
#pragma GCC unroll 4
        for (int k = 0; k < kMixStretch / kMixWidth; ++k) _mm_storeu_ps(buffer + n + kMixWidth * k, sum[k]);
        then(buffer + n, kMixStretch);
    }
    if (n == count) return;
    for (int m = n; m < count; ++m) {
        float sum = Renderer.VoiceOut[0][m] * VoiceGain[0];
        for (int i = 1; i < tracks; ++i) sum += Renderer.VoiceOut[i][m] * VoiceGain[i];
        buffer[m] = sum;
    }
    then(buffer + n, count - n);
}

template <class Then>
void Machine::MixFrames(float* buffer, int count, Then&& then) const {
    static_assert(kMixStretch == kStagedMixStretch, "the renderer sums the stretches");
    const int tracks = RowTracks;
    int n = 0;
    for (; n + kMixStretch <= count; n += kMixStretch) {
        Renderer.MixStretch(n, tracks, VoiceGain, buffer + n);
        then(buffer + n, kMixStretch);
    }
    if (n == count) return;
    alignas(32) float last[kMixStretch];
    Renderer.MixStretch(n, tracks, VoiceGain, last);
    for (int m = 0; m < count - n; ++m) buffer[n + m] = last[m];
    then(buffer + n, count - n);
}
static_assert(kMaxTracks == kStagedVoices, "one lane per voice");
