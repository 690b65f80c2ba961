// The staged renderer's driver, built for any x86-64: whether this process
// renders staged, the tables' copies, and for each buffer the
// classification of its lanes and groups (voice/StagedBuffer.h) before the
// passes, which are built for AVX2, run over it.
#include "voice/StagedRender.h"

#include "voice/Bits.h"
#include "voice/CleanWaves.h"
#include "voice/FourPole.h"
#include "voice/SilentTail.h"
#include "voice/SoundState.h"
#include "voice/Sources.h"
#include "voice/StagedBuffer.h"
#include "voice/TargetPragmas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <immintrin.h>

static_assert(kPhaseFraction == 1.0 / (1 << kEntryShift), "the fraction a power of two, which scales exactly");

namespace {

// A lane without a voice renders one silent span, which stays at zero.
void SilentPlan(SpanPlan& plan, int32_t samples) {
    plan.Spans = 1;
    plan.Planned = samples;
    plan.CleanSpans = false;
    plan.CleanFull = false;
    plan.Span[0] = SpanStart{0, Sources{}, 0, 0};
}

// Whether every span of the buffer is silent.
bool SilentThroughout(const SpanPlan& plan) {
    for (int k = 0; k < plan.Spans; ++k)
        if (!Silent(plan.Span[k].Src)) return false;
    return true;
}

// Whether every span of the buffer is silent with one set of coefficients
// (those of the first), as ReplaysThroughout and RestsThroughout ask.
bool SilentWithOneFilter(const SpanPlan& plan) {
    const SpanStart& first = plan.Span[0];
    for (int k = 0; k < plan.Spans; ++k) {
        const SpanStart& span = plan.Span[k];
        if (!Silent(span.Src) || Bits(span.CutoffCoef) != Bits(first.CutoffCoef) ||
            Bits(span.Feedback) != Bits(first.Feedback))
            return false;
    }
    return true;
}

// A lane whose every span in this buffer is silent, with the same filter
// coefficients, and whose filter's record replays from where it stands: it
// rings round its recorded cycle throughout, whatever the signs of its input
// zeros, so its noise and oscillator need not run.
bool ReplaysThroughout(const SpanPlan& plan, const FilterState* filter, const SilentTail* tail) {
    if (!filter || !tail || !FilterSubnormal(filter->FilterOutputs)) return false;
    const SpanStart& first = plan.Span[0];
    if (!SilentWithOneFilter(plan)) return false;
    const double a = first.CutoffCoef;
    return CycleReplays(*tail, FilterGain(a), first.Feedback, 1 - a, filter->FilterInputs[0], filter->FilterOutputs);
}

// A lane whose every span is silent with one set of coefficients and whose
// filter's last check proved it at rest for its memories and these
// coefficients: it rests throughout, and of its input only the sign of each
// stretch's last sample is read (SilentInput).
bool RestsThroughout(const SpanPlan& plan, const FilterState* filter, const SilentTail* tail) {
    if (!filter || !tail || !tail->Rest.Known || !tail->Rest.AtRest || !SilentWithOneFilter(plan)) return false;
    const RestCheck& check = tail->Rest;
    const double a = plan.Span[0].CutoffCoef;
    const uint64_t key[7] = {Bits(filter->FilterOutputs[0]),
                             Bits(filter->FilterOutputs[1]),
                             Bits(filter->FilterOutputs[2]),
                             Bits(filter->FilterOutputs[3]),
                             Bits(FilterGain(a)),
                             Bits(plan.Span[0].Feedback),
                             Bits(1 - a)};
    const uint64_t in = Bits(filter->FilterInputs[0]);
    return std::memcmp(key, check.Key, sizeof key) == 0 &&
           (in == check.In1[0] || in == check.In1[1] || in == check.In1[2]);
}

// Whether lane l's filter may rest or ring from the buffer's first span
// on: its span silent, its filter proven at rest or sunk into the
// subnormals. The filters' pass then reads the input of every group through
// the whole chain, where noise left for it to work out (NoiseOnDemand) would
// be worked out sample by sample.
bool MayRestOrRing(const SpanPlan& plan, const FilterState* filter, const SilentTail* tail) {
    if (!filter || !tail || !Silent(plan.Span[0].Src)) return false;
    return (tail->Rest.Known && tail->Rest.AtRest) || FilterSubnormal(filter->FilterOutputs);
}

// What the noise loop would leave of a lane whose spans are all silent: the
// index moved on, and the level, zeros added to zeros.
void SilentNoiseEnd(const SpanPlan& plan, BufferEnd& end) {
    const SpanStart& last = plan.Span[plan.Spans - 1];
    end.Src.Noise = last.Src.Noise;
    SilentNoiseAfter(end.Src.Noise, plan.Planned - last.Start);
}

// The same of the noise and oscillator loops: the phase moved on too, and
// the amplitude like the level.
void SilentSourcesEnd(const SpanPlan& plan, BufferEnd& end) {
    const SpanStart& last = plan.Span[plan.Spans - 1];
    SilentNoiseEnd(plan, end);
    end.Src.Osc[0] = last.Src.Osc[0];
    SilentOscillatorAfter(end.Src.Osc[0], plan.Planned - last.Start);
}

// Whether no oscillator of a full voice's spans reads a clean copy, which
// the filters' pass does not (a plan without full sources reads none).
bool OnTheClassicCycle(const SpanPlan& plan) { return !plan.FullSources || !plan.CleanFull; }

// Whether the environment sets `name` to anything but nothing or 0.
bool Forced(const char* name) {
    const char* force = std::getenv(name);
    return force && *force && !(force[0] == '0' && force[1] == 0);
}

} // namespace

bool StagedRenderSupported() {
    if (Forced("LUMO_FORCE_SCALAR")) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool StagedRenderWide() {
    if (Forced("LUMO_FORCE_AVX2") || !StagedRenderSupported()) return false;
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

namespace {
// The tables as the staged path reads them, for every machine of the process.
struct StagedTables {
    alignas(64) double Noise[kNoiseTableSize + kStagedMaxBuffer + kLanes];
    alignas(64) double Wave[kStagedWaveEntries][2];
    alignas(64) int16_t Cycle[kWaveCycle];
};

// Made on the first call, which comes after LoadTables (the tables never
// change once loaded), and never again: a static built once even when
// machines are prepared on several threads at once.
const StagedTables& SharedStagedTables() {
    static const StagedTables* tables = [] {
        static StagedTables made;
        for (int i = 0; i < kNoiseTableSize + kStagedMaxBuffer + kLanes; ++i)
            made.Noise[i] = NoiseTable[i & kNoiseMask];
        for (int i = 0; i < kWaveCycle; ++i) {
            // The difference in integers, as the scalar chain takes it, exact in
            // double; scaled by 2^-24 here, which is exact too and makes the same
            // product with the phase's low bits as the scalar chain's with frac.
            made.Wave[i][0] = WaveTable[i];
            made.Wave[i][1] = (WaveTable[(i + 1) % kWaveCycle] - WaveTable[i]) * kPhaseFraction;
            made.Cycle[i] = WaveTable[i];
        }
        for (int k = 0; k < kCleanBands; ++k) {
            // CleanWaveAt's difference, in double; times 2^-21, exact, it
            // makes the same product with the phase's low 21 bits as the
            // difference with their fraction.
            const float* band = CleanBandTable(k);
            double(*copy)[2] = made.Wave + kWaveCycle + k * kCleanCycle;
            for (int i = 0; i < kCleanCycle; ++i) {
                copy[i][0] = band[i];
                copy[i][1] = (double(band[i + 1]) - band[i]) * kCleanFraction;
            }
        }
        return &made;
    }();
    return *tables;
}
} // namespace

StagedRenderer::StagedRenderer() {
    Idle.MaxSpans = 1;
    Idle.Span = IdleSpan;
    Idle.Full = IdleFull;
}

StagedRenderer::~StagedRenderer() { ::operator delete(Storage, std::align_val_t(64)); }

// One block: the interleaved frames, then the rows, the limited
// marks and the plans' spans, each on whole cache lines (the spans of all
// plans together: a plan's few are read one after another).
void StagedRenderer::Reserve(int32_t samples) {
    constexpr size_t kLine = 64;
    auto lines = [](size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; };
    const int32_t wanted = std::min(std::max(samples, 1), kStagedMaxBuffer);
    const int32_t capacity = (wanted + kStagedRowAlign - 1) / kStagedRowAlign * kStagedRowAlign;
    const size_t stride = size_t(capacity + kStagedRowAlign);
    const int spans = SpansWithin(capacity);
    const size_t interleaved = lines(sizeof(float) * size_t(capacity) * kStagedVoices);
    const size_t rows = lines(sizeof(float) * stride * kStagedVoices);
    const size_t limited = lines(size_t(capacity) + kLanes);
    const size_t starts = sizeof(SpanStart) * size_t(spans);
    const size_t fulls = sizeof(FullSpan) * size_t(spans);
    const size_t bytes = interleaved + rows + limited + lines(kStagedVoices * starts) + kStagedVoices * fulls;
    ::operator delete(Storage, std::align_val_t(64));
    Storage = ::operator new(bytes, std::align_val_t(64), std::nothrow);
    Capacity = Storage ? capacity : 0;
    if (!Storage) return;
    std::memset(Storage, 0, bytes);
    unsigned char* at = static_cast<unsigned char*>(Storage);
    auto take = [&](size_t size) {
        unsigned char* piece = at;
        at += size;
        return piece;
    };
    Interleaved = reinterpret_cast<float*>(take(interleaved));
    VoiceOut = VoiceRows{reinterpret_cast<float*>(take(rows)), stride};
    Limited = take(limited);
    for (SpanPlan& plan : Plans) {
        plan.MaxSpans = spans;
        plan.Span = reinterpret_cast<SpanStart*>(take(starts));
    }
    take(lines(kStagedVoices * starts) - kStagedVoices * starts);
    for (SpanPlan& plan : Plans) plan.Full = reinterpret_cast<FullSpan*>(take(fulls));
}

void StagedRenderer::Prepare() {
    if (!TablesLoaded) return;
    Wide = StagedRenderWide();
    WideCycle = Wide && __builtin_cpu_supports("avx512bw");
    const StagedTables& tables = SharedStagedTables();
    Noise = tables.Noise;
    Wave = tables.Wave;
    Cycle = tables.Cycle;
    Ready = true;
}

void StagedRenderer::Render(const StagedVoice* voices, int voiceCount, int32_t samples) {
    StagedBuffer b;
    b.Renderer = this;
    b.Groups = (voiceCount + kLanes - 1) / kLanes;
    b.Samples = samples;
    const int lanes = b.Groups * kLanes;
    if (voiceCount < lanes) SilentPlan(Idle, samples);
    // Lanes whose filters replay a ringing cycle or rest throughout the
    // buffer do not read their input.
    bool inputUnread[kStagedVoices];
    bool restOrRing = false;
    for (int l = 0; l < lanes; ++l) {
        const bool voice = l < voiceCount;
        const SpanPlan& plan = voice ? *voices[l].Plan : Idle;
        b.Plans[l] = &plan;
        Ends[l].Src = plan.Span[plan.Spans - 1].Src; // the steps and what no sample moves
        b.Filters[l] = voice ? voices[l].Filter : nullptr;
        b.Tails[l] = voice && voices[l].Tail->Skip ? voices[l].Tail : nullptr;
        b.ReplaysThroughout[l] = false;
        inputUnread[l] = false;
        // Each of the three asks for a silent first span first: a sounding
        // lane, most of them, is not looked at further.
        if (!b.Tails[l] || !Silent(plan.Span[0].Src)) continue;
        b.ReplaysThroughout[l] = ReplaysThroughout(plan, b.Filters[l], b.Tails[l]);
        inputUnread[l] = b.ReplaysThroughout[l] || RestsThroughout(plan, b.Filters[l], b.Tails[l]);
        restOrRing = restOrRing || MayRestOrRing(plan, b.Filters[l], b.Tails[l]);
    }
    Stride = lanes;
    Samples = samples;
    bool anyNoise = false;
    for (int g = 0; g < b.Groups; ++g) {
        const int first = kLanes * g;
        b.SourcesSkipped[g] =
            inputUnread[first] && inputUnread[first + 1] && inputUnread[first + 2] && inputUnread[first + 3];
        b.NoiseOnDemand[g] = !b.SourcesSkipped[g] && !restOrRing;
        for (int l = first; l < first + kLanes && b.NoiseOnDemand[g]; ++l)
            b.NoiseOnDemand[g] = SilentThroughout(*b.Plans[l]);
        b.NoiseSkipped[g] = b.SourcesSkipped[g] || b.NoiseOnDemand[g];
        b.WroteVoiceOut[g] = false;
        anyNoise = anyNoise || !b.NoiseSkipped[g];
        for (int l = first; l < first + kLanes; ++l) {
            if (b.SourcesSkipped[g]) SilentSourcesEnd(*b.Plans[l], Ends[l]);
            if (b.NoiseOnDemand[g]) SilentNoiseEnd(*b.Plans[l], Ends[l]);
        }
    }
    if (anyNoise) StagedNoisePass(b);
    bool fullSources = false;
    for (int l = 0; l < lanes; ++l) fullSources = fullSources || b.Plans[l]->FullSources;
    b.FusedSources = fullSources;
    for (int l = 0; l < lanes && fullSources; ++l) b.FusedSources = b.FusedSources && OnTheClassicCycle(*b.Plans[l]);
    if (fullSources && !b.FusedSources) StagedSourcesPass(b);
    StagedFilterPass(b);
    StagedLimiterPass(b);
}

void StagedRenderer::CopyVoice(int v, float* dest) const {
    std::memcpy(dest, VoiceOut[v], sizeof(float) * size_t(Samples));
}

LUMO_TARGET_AVX2_BEGIN
void StagedRenderer::CopyVoiceScaled(int v, float* dest, float gain) const {
    constexpr int kFloats = 8;         // per AVX register
    constexpr int kStep = 4 * kFloats; // four registers a step, as a copy moves them
    static_assert(sizeof(__m256) == kFloats * sizeof(float), "eight floats a register");
    const float* src = VoiceOut[v];
    const int32_t samples = Samples; // read once: dest may be any memory
    const __m256 g = _mm256_set1_ps(gain);
    auto scale = [&](int32_t n) { _mm256_storeu_ps(dest + n, _mm256_mul_ps(_mm256_loadu_ps(src + n), g)); };
    int32_t n = 0;
    for (; n + kStep <= samples; n += kStep) {
        scale(n);
        scale(n + kFloats);
        scale(n + 2 * kFloats);
        scale(n + 3 * kFloats);
    }
    for (; n + kFloats <= samples; n += kFloats) scale(n);
    for (; n < samples; ++n) dest[n] = src[n] * gain;
}

namespace {
// Frames n .. n + 3 and n + 4 .. n + 7 of one group (four lanes each, frames
// `stride` floats apart), turned round: v0 .. v3 are its lanes' eight samples.
inline void TurnEight(const float* frame, size_t stride, __m256& v0, __m256& v1, __m256& v2, __m256& v3) {
    const __m256 r0 = _mm256_set_m128(_mm_load_ps(frame + kLanes * stride), _mm_load_ps(frame));
    const __m256 r1 = _mm256_set_m128(_mm_load_ps(frame + (kLanes + 1) * stride), _mm_load_ps(frame + stride));
    const __m256 r2 = _mm256_set_m128(_mm_load_ps(frame + (kLanes + 2) * stride), _mm_load_ps(frame + 2 * stride));
    const __m256 r3 = _mm256_set_m128(_mm_load_ps(frame + (kLanes + 3) * stride), _mm_load_ps(frame + 3 * stride));
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    v0 = _mm256_shuffle_ps(t0, t2, 0x44);
    v1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    v2 = _mm256_shuffle_ps(t1, t3, 0x44);
    v3 = _mm256_shuffle_ps(t1, t3, 0xEE);
}
} // namespace

void StagedRenderer::MixStretch(int32_t n, int tracks, const float* gains, float* out) const {
    constexpr int kFloats = 8; // per AVX register
    static_assert(2 * kFloats == kStagedMixStretch && kFloats == 2 * kLanes, "two blocks of a group a register");
    const size_t stride = size_t(Stride);
    __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps(); // group 0 sets them: tracks >= 1
    for (int g = 0; kLanes * g < tracks; ++g) {
        const int first = kLanes * g, voices = tracks - first;
        __m256 a0, a1, a2, a3, b0, b1, b2, b3; // samples n .. n + 7 and n + 8 .. n + 15
        if (GroupInRows[g]) {
            a0 = _mm256_loadu_ps(VoiceOut[first] + n), b0 = _mm256_loadu_ps(VoiceOut[first] + n + kFloats);
            a1 = _mm256_loadu_ps(VoiceOut[first + 1] + n), b1 = _mm256_loadu_ps(VoiceOut[first + 1] + n + kFloats);
            a2 = _mm256_loadu_ps(VoiceOut[first + 2] + n), b2 = _mm256_loadu_ps(VoiceOut[first + 2] + n + kFloats);
            a3 = _mm256_loadu_ps(VoiceOut[first + 3] + n), b3 = _mm256_loadu_ps(VoiceOut[first + 3] + n + kFloats);
        } else {
            const float* frame = Interleaved + size_t(n) * stride + first;
            TurnEight(frame, stride, a0, a1, a2, a3);
            TurnEight(frame + kFloats * stride, stride, b0, b1, b2, b3);
        }
        const __m256 g0 = _mm256_set1_ps(gains[first]);
        lo = g == 0 ? _mm256_mul_ps(a0, g0) : _mm256_add_ps(lo, _mm256_mul_ps(a0, g0));
        hi = g == 0 ? _mm256_mul_ps(b0, g0) : _mm256_add_ps(hi, _mm256_mul_ps(b0, g0));
        if (voices < 2) break;
        const __m256 g1 = _mm256_set1_ps(gains[first + 1]);
        lo = _mm256_add_ps(lo, _mm256_mul_ps(a1, g1));
        hi = _mm256_add_ps(hi, _mm256_mul_ps(b1, g1));
        if (voices < 3) break;
        const __m256 g2 = _mm256_set1_ps(gains[first + 2]);
        lo = _mm256_add_ps(lo, _mm256_mul_ps(a2, g2));
        hi = _mm256_add_ps(hi, _mm256_mul_ps(b2, g2));
        if (voices < 4) break;
        const __m256 g3 = _mm256_set1_ps(gains[first + 3]);
        lo = _mm256_add_ps(lo, _mm256_mul_ps(a3, g3));
        hi = _mm256_add_ps(hi, _mm256_mul_ps(b3, g3));
    }
    _mm256_storeu_ps(out, lo);
    _mm256_storeu_ps(out + kFloats, hi);
}
LUMO_TARGET_AVX2_END
