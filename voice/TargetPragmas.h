// The pragmas that give a unit's functions from here on an instruction set
// beyond x86-64's, for GCC and clang alike: the staged renderer's units
// built for AVX2 and for AVX-512 (voice/StagedNoise.cpp, voice/
// StagedFilters.cpp, voice/StagedSources.cpp, voice/FusedWide.cpp; voice/
// FusedWideSources.cpp with AVX-512 BW too) and the tests of their lanes.
// Each BEGIN is closed by its END before the unit ends. The headers a unit
// shares with the rest of the engine go before BEGIN, so that their inline
// functions are built for any x86-64 there too.
#pragma once

#define LUMO_PRAGMA(...) _Pragma(#__VA_ARGS__)

#if defined(__clang__)
#define LUMO_TARGET_AVX2_BEGIN LUMO_PRAGMA(clang attribute push(__attribute__((target("avx2"))), apply_to = function))
#define LUMO_TARGET_AVX2_END LUMO_PRAGMA(clang attribute pop)
#define LUMO_TARGET_AVX512_BEGIN                                                                                       \
    LUMO_PRAGMA(clang attribute push(__attribute__((target("avx2,avx512f,avx512dq"))), apply_to = function))
#define LUMO_TARGET_AVX512_END LUMO_PRAGMA(clang attribute pop)
#define LUMO_TARGET_AVX512BW_BEGIN                                                                                     \
    LUMO_PRAGMA(clang attribute push(__attribute__((target("avx2,avx512f,avx512dq,avx512bw"))), apply_to = function))
#define LUMO_TARGET_AVX512BW_END LUMO_PRAGMA(clang attribute pop)
#else
#define LUMO_TARGET_AVX2_BEGIN LUMO_PRAGMA(GCC push_options) LUMO_PRAGMA(GCC target("avx2"))
#define LUMO_TARGET_AVX2_END LUMO_PRAGMA(GCC pop_options)
// GCC 12's AVX-512 conversions start from an undefined register, which its
// flow analysis then reports as maybe used uninitialized; every lane is set.
#define LUMO_TARGET_AVX512_BEGIN                                                                                       \
    LUMO_PRAGMA(GCC push_options)                                                                                      \
    LUMO_PRAGMA(GCC target("avx2,avx512f,avx512dq"))                                                                   \
    LUMO_PRAGMA(GCC diagnostic push)                                                                                   \
    LUMO_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")                                                        \
    LUMO_PRAGMA(GCC diagnostic ignored "-Wuninitialized")
#define LUMO_TARGET_AVX512_END LUMO_PRAGMA(GCC diagnostic pop) LUMO_PRAGMA(GCC pop_options)
#define LUMO_TARGET_AVX512BW_BEGIN                                                                                     \
    LUMO_PRAGMA(GCC push_options)                                                                                      \
    LUMO_PRAGMA(GCC target("avx2,avx512f,avx512dq,avx512bw"))                                                          \
    LUMO_PRAGMA(GCC diagnostic push)                                                                                   \
    LUMO_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")                                                        \
    LUMO_PRAGMA(GCC diagnostic ignored "-Wuninitialized")
#define LUMO_TARGET_AVX512BW_END LUMO_PRAGMA(GCC diagnostic pop) LUMO_PRAGMA(GCC pop_options)
#endif
