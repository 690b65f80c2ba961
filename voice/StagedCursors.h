// Which span each lane of a staged buffer is in and where it ends, as the
// staged passes walk the buffer. Built for AVX2, included by the staged
// passes after their target; internal to each unit that includes it.
#pragma once

#include "voice/SpanPlan.h"

#include <immintrin.h>

#include <cstdint>

namespace {

// Which span each lane is in and where it ends.
template <int L>
struct Cursors {
    const SpanPlan* const* Plans;
    int Span[L];
    alignas(32) int32_t End[L];

    explicit Cursors(const SpanPlan* const* plans) : Plans(plans) {
        for (int l = 0; l < L; ++l) {
            Span[l] = 0;
            End[l] = plans[l]->End(0);
        }
    }
    int32_t NextEnd() const {
        int32_t next = End[0];
        for (int l = 1; l < L; ++l) next = End[l] < next ? End[l] : next;
        return next;
    }
    // Moves lane l on to its next span if its span ends at pos; true then.
    bool Advance(int l, int32_t pos) {
        if (End[l] != pos) return false;
        ++Span[l];
        End[l] = Plans[l]->End(Span[l]);
        return true;
    }
    // Lanes first .. first + Count - 1 whose spans end at pos, as bits from
    // first's on: eight compares at a time, no branch per lane (16 staggered
    // voices end a span every 8 samples or so, at no pattern a predictor learns).
    template <int Count>
    uint32_t EndingAt(int first, int32_t pos) const {
        static_assert(Count % 8 == 0 && Count <= 32, "whole registers of lanes, bits of one word");
        const __m256i p = _mm256_set1_epi32(pos);
        uint32_t bits = 0;
#pragma GCC unroll 4
        for (int k = 0; k < Count; k += 8) {
            const __m256i end = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(End + first + k));
            bits |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(end, p)))) << k;
        }
        return bits;
    }
    // The first span end of lanes first .. first + Count - 1, at most stop.
    template <int Count>
    int32_t FirstEnd(int first, int32_t stop) const {
        static_assert(Count % 8 == 0, "whole registers of lanes");
        __m256i m = _mm256_set1_epi32(stop);
#pragma GCC unroll 4
        for (int k = 0; k < Count; k += 8)
            m = _mm256_min_epi32(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(End + first + k)));
        __m128i h = _mm_min_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        h = _mm_min_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
        h = _mm_min_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(h);
    }
    const SpanStart& Current(int l) const { return Plans[l]->Span[Span[l]]; }
};

} // namespace
