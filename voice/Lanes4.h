// The lane type the staged renderer's four-lane kernels are written over:
// one AVX2 register of four doubles (D), the four floats they round to (F)
// and four 32-bit integers (I), with the few operations the kernels use.
// Each operation is the scalar one lane by lane, rounded the same way (no
// fused multiply-adds); Max and Min return their second operand where
// either is a NaN, or where both are zeros, as the scalar a > b ? a : b and
// a < b ? a : b do. Lanes8 (voice/Lanes8.h) is the same over eight lanes.
//
// Only for translation units whose target takes AVX2 (voice/
// TargetPragmas.h, after the headers they share with the rest of the
// engine): everything here is internal to the unit that includes it, so
// that no copy built for one processor can stand in for another's at link
// time.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct Lanes4 {
    static constexpr int kWidth = 4;
    using D = __m256d;
    using F = __m128;
    using I = __m128i;

    static D Load(const double* p) { return _mm256_load_pd(p); }
    static void Store(double* p, D v) { _mm256_store_pd(p, v); }
    static F LoadF(const float* p) { return _mm_load_ps(p); }
    static void StoreF(float* p, F v) { _mm_store_ps(p, v); }
    static I LoadI(const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreI(uint32_t* p, I v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static D Set(double x) { return _mm256_set1_pd(x); }
    static I SetI(int32_t x) { return _mm_set1_epi32(x); }
    static D Add(D a, D b) { return _mm256_add_pd(a, b); }
    static D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D Max(D a, D b) { return _mm256_max_pd(a, b); }
    static D Min(D a, D b) { return _mm256_min_pd(a, b); }
    static D Abs(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static I AddI(I a, I b) { return _mm_add_epi32(a, b); }
    static I AndI(I a, I b) { return _mm_and_si128(a, b); }
    static D ToDouble(F v) { return _mm256_cvtps_pd(v); }
    static D ToDouble(I v) { return _mm256_cvtepi32_pd(v); }
    static F ToFloat(D v) { return _mm256_cvtpd_ps(v); }
    // mask's lanes all ones take b, all zeros a.
    static F Blend(F a, F b, F mask) { return _mm_blendv_ps(a, b, mask); }

    // Entry i of the cycle and its rise (table[i][0], table[i][1]) for each
    // lane's phase, i its top 8 bits. Four plain loads and four shuffles:
    // cheaper here than a gather. The entries' byte offsets come out of the
    // vector register ready to add.
    static void Entries(const double (*table)[2], I phase, D& w, D& rise) {
        static_assert(sizeof(table[0]) == 16, "an entry and its rise: 16 bytes");
        const __m128i offset = _mm_slli_epi32(_mm_srli_epi32(phase, 24), 4);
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
