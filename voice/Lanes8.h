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

    // Lanes4's entries for each half, joined.
    static void Entries(const double (*table)[2], I phase, D& w, D& rise) {
        __m256d w0, rise0, w1, rise1;
        Lanes4::Entries(table, _mm256_castsi256_si128(phase), w0, rise0);
        Lanes4::Entries(table, _mm256_extracti128_si256(phase, 1), w1, rise1);
        w = _mm512_insertf64x4(_mm512_castpd256_pd512(w0), w1, 1);
        rise = _mm512_insertf64x4(_mm512_castpd256_pd512(rise0), rise1, 1);
    }
};

} // namespace
