// The operations the lane types (voice/Lanes4.h, voice/Lanes8.h) share,
// spelled once for both: a lane type names its register of doubles D, of
// the floats they round to F and of 32-bit integers I, and passes the
// prefixes of their intrinsics (DP for D's _pd ones, FP for F's _ps ones, IP
// for I's, IS the integer register's width suffix). Each operation is the
// scalar one lane by lane, rounded the same way (no fused multiply-adds);
// Max and Min return their second operand where either is a NaN, or where
// both are zeros, as the scalar a > b ? a : b and a < b ? a : b do.
#pragma once

#define LUMO_LANE_OPERATIONS(DP, FP, IP, IS)                                                                           \
    static D Load(const double* p) { return DP##_load_pd(p); }                                                         \
    static void Store(double* p, D v) { DP##_store_pd(p, v); }                                                         \
    static F LoadF(const float* p) { return FP##_load_ps(p); }                                                         \
    static void StoreF(float* p, F v) { FP##_store_ps(p, v); }                                                         \
    static I LoadI(const uint32_t* p) { return IP##_load_##IS(reinterpret_cast<const I*>(p)); }                        \
    static void StoreI(uint32_t* p, I v) { IP##_store_##IS(reinterpret_cast<I*>(p), v); }                              \
    static D Set(double x) { return DP##_set1_pd(x); }                                                                 \
    static I SetI(int32_t x) { return IP##_set1_epi32(x); }                                                            \
    static D Add(D a, D b) { return DP##_add_pd(a, b); }                                                               \
    static D Sub(D a, D b) { return DP##_sub_pd(a, b); }                                                               \
    static D Mul(D a, D b) { return DP##_mul_pd(a, b); }                                                               \
    static D Max(D a, D b) { return DP##_max_pd(a, b); }                                                               \
    static D Min(D a, D b) { return DP##_min_pd(a, b); }                                                               \
    static D Abs(D a) { return DP##_andnot_pd(DP##_set1_pd(-0.0), a); }                                                \
    static I AddI(I a, I b) { return IP##_add_epi32(a, b); }                                                           \
    static I AndI(I a, I b) { return IP##_and_##IS(a, b); }                                                            \
    static F AndF(F a, F b) { return FP##_and_ps(a, b); }                                                              \
    static D ToDouble(F v) { return DP##_cvtps_pd(v); }                                                                \
    static D ToDouble(I v) { return DP##_cvtepi32_pd(v); }                                                             \
    static F ToFloat(D v) { return DP##_cvtpd_ps(v); }                                                                 \
    /* mask's lanes all ones take b, all zeros a */                                                                    \
    static F Blend(F a, F b, F mask) { return FP##_blendv_ps(a, b, mask); }
