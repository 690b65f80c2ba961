// The lane type the staged renderer's four-lane kernels are written over:
// one AVX2 register of four doubles (D), the four floats they round to (F)
// and four 32-bit integers (I), with the few operations the kernels use
// (voice/LaneOps.h) and the wave table's entries at each lane's phase.
// Lanes8 (voice/Lanes8.h) is the same over eight lanes.
//
// Only for translation units whose target takes AVX2 (voice/
// TargetPragmas.h, after the headers they share with the rest of the
// engine): everything here is internal to the unit that includes it, so
// that no copy built for one processor can stand in for another's at link
// time.
#pragma once

#include "voice/LaneOps.h"

#include <immintrin.h>

#include <cstdint>

namespace {

struct Lanes4 {
    static constexpr int kWidth = 4;
    using D = __m256d;
    using F = __m128;
    using I = __m128i;

    LUMO_LANE_OPERATIONS(_mm256, _mm, _mm, si128)

    // v with lane `lane` set to x.
    static D SetLane(D v, int lane, double x) {
        const __m256i mask = _mm256_cmpeq_epi64(_mm256_set1_epi64x(lane), _mm256_setr_epi64x(0, 1, 2, 3));
        return _mm256_blendv_pd(v, _mm256_set1_pd(x), _mm256_castsi256_pd(mask));
    }
    static I SetLaneI(I v, int lane, uint32_t x) {
        const __m128i mask = _mm_cmpeq_epi32(_mm_set1_epi32(lane), _mm_setr_epi32(0, 1, 2, 3));
        return _mm_blendv_epi8(v, _mm_set1_epi32(int32_t(x)), mask);
    }

    // Entry i of the cycle and its rise (table[i][0], table[i][1]) for each
    // lane's phase, i its top 8 bits. Four plain loads and four shuffles:
    // cheaper here than a gather. The entries' byte offsets come out of the
    // vector register ready to add.
    static void Entries(const double (*table)[2], I phase, D& w, D& rise) {
        EntriesAt(table, _mm_slli_epi32(_mm_srli_epi32(phase, 24), 4), w, rise);
    }
    // The same where each lane reads its own part of the table, from byte
    // `offset` on, its entry the phase's top bits down from bit `shift`.
    static void EntriesOf(const double (*table)[2], I phase, I offset, I shift, D& w, D& rise) {
        EntriesAt(table, _mm_add_epi32(offset, _mm_slli_epi32(_mm_srlv_epi32(phase, shift), 4)), w, rise);
    }
    // The entries at each lane's byte offset.
    static void EntriesAt(const double (*table)[2], I offset, D& w, D& rise) {
        static_assert(sizeof(table[0]) == 16, "an entry and its rise: 16 bytes");
        const uint64_t low = uint64_t(_mm_cvtsi128_si64(offset)), high = uint64_t(_mm_extract_epi64(offset, 1));
        const char* base = reinterpret_cast<const char*>(table);
        const double* e0 = reinterpret_cast<const double*>(base + uint32_t(low));
        const double* e1 = reinterpret_cast<const double*>(base + (low >> 32));
        const double* e2 = reinterpret_cast<const double*>(base + uint32_t(high));
        const double* e3 = reinterpret_cast<const double*>(base + (high >> 32));
        const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e0)), _mm_load_pd(e2), 1);
        const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e1)), _mm_load_pd(e3), 1);
        w = _mm256_unpacklo_pd(a, b);
        rise = _mm256_unpackhi_pd(a, b);
    }
};

} // namespace
