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
    int32_t End[L];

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
    const SpanStart& Current(int l) const { return Plans[l]->Span[Span[l]]; }
};

// The span ends of Count lanes of Cursors in registers, eight to one, for
// a walk through their span starts that asks at every one which lanes end
// there and where the next end is: compares, no branch per lane (16
// staggered voices end a span every 8 samples or so, at no pattern a
// predictor learns), and no load of ends just stored one by one (which
// could not be forwarded to a register's load).
template <int Count>
struct LaneEnds {
    static_assert(Count % 8 == 0 && Count <= 32, "whole registers of lanes, bits of one word");
    static constexpr int kRegisters = Count / 8;
    __m256i End[kRegisters];

    // Lanes first .. first + Count - 1 of at, as they stand.
    template <int L>
    void Load(const Cursors<L>& at, int first) {
        for (int h = 0; h < kRegisters; ++h)
            End[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.End + first + 8 * h));
    }
    // Lane k's end (k counted from first) set to end.
    void Set(int k, int32_t end) {
        const __m256i lane = _mm256_set1_epi32(k), value = _mm256_set1_epi32(end);
        for (int h = 0; h < kRegisters; ++h) {
            const __m256i index = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(8 * h));
            End[h] = _mm256_blendv_epi8(End[h], value, _mm256_cmpeq_epi32(index, lane));
        }
    }
    // The lanes whose spans end at pos, as bits from first's on.
    uint32_t At(int32_t pos) const {
        const __m256i p = _mm256_set1_epi32(pos);
        uint32_t bits = 0;
        for (int h = 0; h < kRegisters; ++h)
            bits |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(End[h], p)))) << (8 * h);
        return bits;
    }
    // The first end, at most stop.
    int32_t First(int32_t stop) const {
        __m256i m = _mm256_set1_epi32(stop);
        for (int h = 0; h < kRegisters; ++h) m = _mm256_min_epi32(m, End[h]);
        __m128i v = _mm_min_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    }
};

} // namespace
