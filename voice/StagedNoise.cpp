// The staged renderer's noise pass (voice/StagedBuffer.h), built for AVX2:
// every lane's noise stage over the whole buffer into the interleaved frames.
//
// The headers shared with the rest of the engine come first and are built
// for any x86-64; the target below takes AVX2 for what follows only, so that
// no inline function built here can stand in, at link time, for the copy
// that the plain path runs.
#include "voice/SpanPlan.h"
#include "voice/StagedBuffer.h"
#include "voice/StagedRender.h"
#include "voice/Tables.h"
#include "voice/TargetPragmas.h"

#include <immintrin.h>

#include <cstdint>

LUMO_TARGET_AVX2_BEGIN

#include "voice/StagedCursors.h"

namespace {

// The noise of all lanes: the filters' input before oscillator 1 adds to it.
template <int L>
struct NoiseLanes {
    alignas(32) double Level[L];
    alignas(32) double LevelStep[L];
    alignas(16) int32_t Index[L]; // into the run-on noise table: masked only at the buffer's end

    void Start(int l, const SpanStart& s) {
        Level[l] = s.Src.Noise.Level;
        LevelStep[l] = s.Src.Noise.LevelStep;
        Index[l] = s.Src.Noise.Index;
    }
};

// The next four noise entries of four lanes, from index[l] + offset on: entries[k]
// holds sample k's. Each pair of samples is two halves of two lanes each,
// interleaved.
inline void NoiseEntries(const StagedRenderer& r, const int32_t* index, int32_t offset, __m256d entries[kLanes]) {
    const double* e0 = r.Noise + index[0] + offset;
    const double* e1 = r.Noise + index[1] + offset;
    const double* e2 = r.Noise + index[2] + offset;
    const double* e3 = r.Noise + index[3] + offset;
#pragma GCC unroll 2
    for (int k = 0; k < kLanes; k += 2) {
        const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(e0 + k)), _mm_loadu_pd(e2 + k), 1);
        const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(e1 + k)), _mm_loadu_pd(e3 + k), 1);
        entries[k] = _mm256_unpacklo_pd(a, b);
        entries[k + 1] = _mm256_unpackhi_pd(a, b);
    }
}

// The noise of K groups side by side, g0 .. g0 + K - 1, in frames of L
// floats, cut only where one of their own lanes starts a span.
template <int L, int K>
void NoiseGroups(const StagedRenderer& r, const SpanPlan* const* plans, int g0, BufferEnd* ends, float* frames,
                 int32_t samples) {
    constexpr int N = K * kLanes;
    const SpanPlan* const* own = plans + kLanes * g0;
    NoiseLanes<N> lanes;
    Cursors<N> at(own);
    for (int l = 0; l < N; ++l) lanes.Start(l, own[l]->Span[0]);
    int32_t pos = 0;
    for (;;) {
        const int32_t next = at.NextEnd();
        __m256d level[K], levelStep[K];
#pragma GCC unroll 2
        for (int h = 0; h < K; ++h) {
            level[h] = _mm256_load_pd(lanes.Level + kLanes * h);
            levelStep[h] = _mm256_load_pd(lanes.LevelStep + kLanes * h);
        }
        __m256d noise[kLanes];
        for (int32_t n = pos; n < next; n += kLanes) { // the last few read four entries all the same
            const int32_t run = next - n < kLanes ? next - n : kLanes;
#pragma GCC unroll 2
            for (int h = 0; h < K; ++h) {
                NoiseEntries(r, lanes.Index + kLanes * h, n - pos, noise);
                float* frame = frames + size_t(n) * L + kLanes * (g0 + h);
                if (run == kLanes) {
#pragma GCC unroll 4
                    for (int k = 0; k < kLanes; ++k, frame += L) {
                        _mm_store_ps(frame, _mm256_cvtpd_ps(_mm256_mul_pd(noise[k], level[h])));
                        level[h] = _mm256_add_pd(level[h], levelStep[h]);
                    }
                } else {
                    for (int k = 0; k < run; ++k, frame += L) {
                        _mm_store_ps(frame, _mm256_cvtpd_ps(_mm256_mul_pd(noise[k], level[h])));
                        level[h] = _mm256_add_pd(level[h], levelStep[h]);
                    }
                }
            }
        }
#pragma GCC unroll 2
        for (int h = 0; h < K; ++h) _mm256_store_pd(lanes.Level + kLanes * h, level[h]);
        // The indices move on once a stretch: no store in the loop for the next block's loads to wait for.
        for (int l = 0; l < N; ++l) lanes.Index[l] += next - pos;
        pos = next;
        if (pos >= samples) break;
        for (int l = 0; l < N; ++l)
            if (at.Advance(l, pos)) lanes.Start(l, at.Current(l));
    }
    // The level accumulators are stored as floats at the end of a span; only
    // the last span's ends outlive the buffer.
    for (int l = 0; l < N; ++l) {
        ends[kLanes * g0 + l].Src.Noise.Index = lanes.Index[l] & kNoiseMask;
        ends[kLanes * g0 + l].Src.Noise.Level = float(lanes.Level[l]);
    }
}

// The noise (overwrites) of the groups not skipped (skip[g]) over the whole
// buffer, cut wherever one of their lanes starts a span; its ends go to
// ends[l]. Within a span each lane's noise entries follow one another in the
// run-on table, four samples at a time. Two groups side by side: each lane's
// level is one chain of additions, which alone would keep the processor
// waiting; more would cut the runs at every span start of more voices (16
// staggered voices start a span every 8 samples or so). Oscillator 1 adds to
// the noise later, span by span, in the filters' stage.
template <int G>
void NoiseFrames(const StagedRenderer& r, const SpanPlan* const* plans, const bool* skip, BufferEnd* ends,
                 float* frames, int32_t samples) {
    constexpr int L = G * kLanes;
    int g = 0;
    for (; g + 1 < G; g += 2) {
        if (!skip[g] && !skip[g + 1])
            NoiseGroups<L, 2>(r, plans, g, ends, frames, samples);
        else if (!skip[g])
            NoiseGroups<L, 1>(r, plans, g, ends, frames, samples);
        else if (!skip[g + 1])
            NoiseGroups<L, 1>(r, plans, g + 1, ends, frames, samples);
    }
    if (g < G && !skip[g]) NoiseGroups<L, 1>(r, plans, g, ends, frames, samples);
}

} // namespace

void StagedNoisePass(const StagedBuffer& b) {
    StagedRenderer& r = *b.Renderer;
    switch (b.Groups) {
    case 1: NoiseFrames<1>(r, b.Plans, b.NoiseSkipped, r.Ends, r.Interleaved, b.Samples); break;
    case 2: NoiseFrames<2>(r, b.Plans, b.NoiseSkipped, r.Ends, r.Interleaved, b.Samples); break;
    case 3: NoiseFrames<3>(r, b.Plans, b.NoiseSkipped, r.Ends, r.Interleaved, b.Samples); break;
    default: NoiseFrames<4>(r, b.Plans, b.NoiseSkipped, r.Ends, r.Interleaved, b.Samples); break;
    }
}

LUMO_TARGET_AVX2_END
