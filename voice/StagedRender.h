// Renders up to sixteen voices together, four to a vector register, in
// stages over the whole host buffer: the noise of all voices, then span by
// span oscillator 1 and all the filters interleaved (each voice's filter is
// one long chain of dependent operations, so only several voices side by
// side keep the processor busy), then the limiter. Where every voice's
// filter is computed, pairs of groups of four take oscillator, filter and
// limiter sample by sample instead, the first and last in the filters'
// shadow (all sixteen voices eight to a register, two chains, where the
// processor has AVX-512); the limiter's pass then only turns their frames
// round. Groups
// whose every lane is silent (the first part of their tails, before the
// filters settle) run their filters alone, without noise or oscillator,
// wherever the input's zeros cannot show their signs. Filters
// in silent tails take the shortcuts of voice/SilentTail.h: at rest, their
// known output; ringing round a cycle, their record replayed four lanes at a
// time. Every lane does exactly the arithmetic of the voice-by-voice chain in
// voice/SampleChain.cpp, in the same order, and rounds to float only where
// that one does, so the output is the same to the bit. The passes:
// voice/StagedBuffer.h.
#pragma once

#include "voice/CleanWaves.h"
#include "voice/SpanPlan.h"
#include "voice/Tables.h"

#include <cstdint>

constexpr int kLanes = 4; // doubles per AVX2 register
// The staged wave table's entries: the classic cycle, then every clean copy.
constexpr int kStagedWaveEntries = kWaveCycle + kCleanBands * kCleanCycle;
static_assert(kStagedWaveEntries * 16 < (1 << 30), "byte offsets within the table fit a lane's int32");

// Where the wave a span's oscillator 1 reads starts in StagedRenderer::Wave,
// in bytes, and how its phase splits into entry and fraction there: the
// classic cycle (kClassicBand) by its top 8 bits, a clean copy by its top 11.
struct StagedBand {
    uint32_t Offset, Shift, FractionMask;
};
inline StagedBand StagedBandTable(int32_t band) {
    if (band == kClassicBand) return StagedBand{0, kEntryShift, kFractionMask};
    return StagedBand{uint32_t(16 * (kWaveCycle + band * kCleanCycle)), kCleanShift, kCleanFractionMask};
}
constexpr int kStagedVoices = 16;
constexpr int kStagedMixStretch = 16; // samples MixStretch sums at once: two registers of eight
static_assert(kStagedVoices % kLanes == 0, "whole groups");
static_assert(kStagedMaxBuffer % kLanes == 0, "the limiter turns blocks of 4 samples by 4 voices");

// Whether this process renders staged: the processor has AVX2 and the
// environment does not set LUMO_FORCE_SCALAR (to anything but 0). Host
// thread, when a machine is made.
bool StagedRenderSupported();

// Whether the staged path also takes eight lanes to a register where every
// voice's chain is computed: it renders staged and the processor has
// AVX-512 (F and DQ), and the environment does not set LUMO_FORCE_AVX2 (to
// anything but 0). Host thread, when a machine is initialised.
bool StagedRenderWide();

// The staged path's limiter over samples[0 .. count-1] in place, count a
// multiple of 4; AVX2 only. For tests, which hold it to LimiterStage's bits.
void StagedLimiter(float* samples, int32_t count);
// The same eight lanes at a time (count a multiple of 8), where StagedRenderWide.
void StagedLimiterWide(float* samples, int32_t count);

// One row of samples per voice, Stride floats apart.
struct VoiceRows {
    float* First = nullptr;
    size_t Stride = 0;
    float* operator[](int v) const { return First + size_t(v) * Stride; }
};

// Rows are a multiple of this many floats (whole cache lines, whole groups
// of eight lanes for the limiter), and one more such pad apart, so that
// voice v + 1's row does not fall into the cache sets of voice v's.
constexpr int32_t kStagedRowAlign = 16;
static_assert(kStagedMaxBuffer % kStagedRowAlign == 0 && kStagedRowAlign % (2 * kLanes) == 0, "whole groups");
static_assert(kStagedRowAlign % kStagedMixStretch == 0, "a capacity of whole rows is whole stretches");

// Part of the machine; used by its Render only. Its buffers are one block of
// its own, sized for the longest buffer its machine renders staged.
struct StagedRenderer {
    StagedRenderer();
    ~StagedRenderer();
    StagedRenderer(const StagedRenderer&) = delete;
    StagedRenderer& operator=(const StagedRenderer&) = delete;

    // The machine's constructor, host thread: room for buffers of up to
    // `samples` (1..kStagedMaxBuffer), rounded up to whole rows, in Capacity.
    // Without memory Capacity stays 0 and the machine renders voice by voice.
    void Reserve(int32_t samples);
    int32_t Capacity = 0; // the longest buffer Render takes

    // The host buffer's samples, all lanes interleaved: frame n holds 4 *
    // groups floats, lane v for voice v (noise, oscillator and filter work here).
    float* Interleaved = nullptr;
    // The limiter's output, voice after voice, ready to be copied out.
    VoiceRows VoiceOut;
    // Whether the limiter pass leaves the voices' samples in Interleaved,
    // limited in place, for a mix that reads them there, rather than turning
    // them out into VoiceOut: the machine sets it before Render where it adds
    // its voices up itself. Off from construction.
    bool KeepsFrames = false;
    // After Render: the groups of four voices whose samples are in VoiceOut
    // (all of them where not KeepsFrames; else those the filters' pass wrote
    // there itself); the others' are in Interleaved.
    bool GroupInRows[kStagedVoices / kLanes] = {};
    SpanPlan Plans[kStagedVoices]; // the voices' plans, with room for their spans
    // What the sources pass leaves of each full voice's oscillators (SpanPlan::FullSources).
    FullSpan FullEnds[kStagedVoices];
    BufferEnd Ends[kStagedVoices]; // what the last Render left of each voice
    // Frames the filters' stage limited on its way (1) or left to the limiter (0).
    uint8_t* Limited = nullptr;
    // A silent subnormal filter is recorded now and then only (voice/
    // StagedTails.h, FilterLanes::RecordNow): spans until the next try, per lane.
    uint8_t RecordWait[kStagedVoices] = {};
    uint16_t RecordSamples[kStagedVoices] = {}; // samples recorded in the current try
    // The noise table as doubles, and run on past its end (the same values
    // again) so that no read within a span needs the mask: four lanes' next
    // four entries are eight plain loads, turned round. Process-wide, made
    // once by the first Prepare; read only.
    const double* Noise = nullptr;
    // Entry i of the cycle and the rise to entry (i + 1) % 256, times the
    // phase fraction's 2^-24: one load reads both ends of the interpolation.
    // After the cycle's 256 entries, each clean copy's 2048 the same way,
    // the rise times 2^-21 (StagedBandTable). Process-wide like Noise.
    const double (*Wave)[2] = nullptr;
    // The cycle's 256 entries as they are, for the eight-lane stretch that
    // keeps them in registers. Process-wide like Noise.
    const int16_t* Cycle = nullptr;
    bool Ready = false;
    bool Wide = false; // StagedRenderWide, as Prepare found it
    // Wide, and the processor has AVX-512 BW: the fused stretch runs the
    // full voices' oscillators on the classic cycle (FusedWideSources).
    bool WideCycle = false;

    // Machine's Initialize, host thread, after LoadTables: copies the tables
    // if they are loaded (until then the machine renders voice by voice).
    void Prepare();
    // Machine's Render, audio thread: renders voices[0 .. voiceCount-1]
    // (each from Voice::PlanSpans) over `samples` samples into VoiceOut,
    // updates their rest checks and leaves what each buffer ends with in
    // Ends, for Voice::FinishBuffer. Nothing else of the voices is written.
    // 1 <= voiceCount <= 16, 1 <= samples <= Capacity.
    void Render(const StagedVoice* voices, int voiceCount, int32_t samples);
    // Machine's Render, after Render: voice v's samples, right before they are mixed.
    void CopyVoice(int v, float* dest) const;
    // The same, each sample times `gain` (the voice's velocity gain), for a
    // gain other than 1: one pass where the copy and then its scaling took
    // two, each sample the same product. Built for AVX2, which the staged
    // path has wherever it runs.
    void CopyVoiceScaled(int v, float* dest, float gain) const;
    // Machine's mix, audio thread, after a Render that KeepsFrames: the
    // kStagedMixStretch samples from n of voices 0 .. tracks-1 into out,
    // voice 0's times gains[0], then each further voice's times its gain
    // added in voice order: a sum of rows, taken from the frames where they
    // are. The frames and rows hold whole stretches past any buffer, so a
    // last stretch is summed whole. AVX2, like the rest of the staged path.
    void MixStretch(int32_t n, int tracks, const float* gains, float* out) const;

private:
    SpanPlan Idle; // the plan of a lane without a voice: one silent span
    SpanStart IdleSpan[1];
    FullSpan IdleFull[1];
    void* Storage = nullptr; // the buffers above, from Reserve
    int Stride = kLanes;     // floats per frame of the last Render
    int32_t Samples = 0;
};
