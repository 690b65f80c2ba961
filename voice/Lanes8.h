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

    static D Load(const double* p) { return _mm512_load_pd(p); }
    static void Store(double* p, D v) { _mm512_store_pd(p, v); }
    static F LoadF(const float* p) { return _mm256_load_ps(p); }
    static void StoreF(float* p, F v) { _mm256_store_ps(p, v); }
    static I LoadI(const uint32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreI(uint32_t* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static D Set(double x) { return _mm512_set1_pd(x); }
    static I SetI(int32_t x) { return _mm256_set1_epi32(x); }
    static D Add(D a, D b) { return _mm512_add_pd(a, b); }
    static D Sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D Max(D a, D b) { return _mm512_max_pd(a, b); }
    static D Min(D a, D b) { return _mm512_min_pd(a, b); }
    static D Abs(D a) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a); }
    static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    static I AndI(I a, I b) { return _mm256_and_si256(a, b); }
    static D ToDouble(F v) { return _mm512_cvtps_pd(v); }
    static D ToDouble(I v) { return _mm512_cvtepi32_pd(v); }
    static F ToFloat(D v) { return _mm512_cvtpd_ps(v); }
    static F Blend(F a, F b, F mask) { return _mm256_blendv_ps(a, b, mask); }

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
