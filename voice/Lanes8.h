// Lanes4 (voice/Lanes4.h) over eight lanes: one AVX-512 register of
// doubles. Only for translation units whose target takes AVX-512 F and DQ.
#pragma once

#include "voice/Lanes4.h"

namespace {

struct Lanes8 {
    static constexpr int kWidth = 8;
    using D = __m512d;
    using F = __m256;
    using I = __m256i;

    LUMO_LANE_OPERATIONS(_mm512, _mm256, _mm256, si256)

    // v with lane `lane` set to x.
    static D SetLane(D v, int lane, double x) {
        const __mmask8 mask =
            _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(lane), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
        return _mm512_mask_blend_pd(mask, v, _mm512_set1_pd(x));
    }
    static I SetLaneI(I v, int lane, uint32_t x) {
        const __m256i mask = _mm256_cmpeq_epi32(_mm256_set1_epi32(lane), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        return _mm256_blendv_epi8(v, _mm256_set1_epi32(int32_t(x)), mask);
    }

    // Lanes4's entries for each half, joined.
    static void Entries(const double (*table)[2], I phase, D& w, D& rise) {
        __m256d w0, rise0, w1, rise1;
        Lanes4::Entries(table, _mm256_castsi256_si128(phase), w0, rise0);
        Lanes4::Entries(table, _mm256_extracti128_si256(phase, 1), w1, rise1);
        w = _mm512_insertf64x4(_mm512_castpd256_pd512(w0), w1, 1);
        rise = _mm512_insertf64x4(_mm512_castpd256_pd512(rise0), rise1, 1);
    }
    // Lanes4's EntriesOf over eight lanes: their byte offsets at once, then each half's entries.
    static void EntriesOf(const double (*table)[2], I phase, I offset, I shift, D& w, D& rise) {
        const I at = _mm256_add_epi32(offset, _mm256_slli_epi32(_mm256_srlv_epi32(phase, shift), 4));
        __m256d w0, rise0, w1, rise1;
        Lanes4::EntriesAt(table, _mm256_castsi256_si128(at), w0, rise0);
        Lanes4::EntriesAt(table, _mm256_extracti128_si256(at, 1), w1, rise1);
        w = _mm512_insertf64x4(_mm512_castpd256_pd512(w0), w1, 1);
        rise = _mm512_insertf64x4(_mm512_castpd256_pd512(rise0), rise1, 1);
    }
};

} // namespace
