// The staged renderer's fused stretch of all sixteen lanes, eight to an
// AVX-512 register, with the full voices' oscillators (voice/
// StagedKernels.h over Lanes8), for processors with AVX-512 BW: the classic
// cycle's 256 entries, 16 bits each, stand in eight registers, and each
// register of lanes looks up both its phases and the entries after them in
// a few permutes, where loads would take one entry at a time. Called only
// where StagedRenderer::WideCycle.
//
// The headers this unit shares with the rest of the engine come first and
// are compiled for any x86-64; the target below takes AVX-512 with BW for
// what follows only, so that no inline function built here can stand in,
// at link time, for a copy that another path runs.
#include "voice/FourPole.h"
#include "voice/SampleChain.h"
#include "voice/Sources.h"
#include "voice/StagedLanes.h"
#include "voice/StagedRender.h"
#include "voice/TargetPragmas.h"

#include <immintrin.h>

#include <cstdint>

LUMO_TARGET_AVX512BW_BEGIN

#include "voice/Lanes8.h"
#include "voice/StagedKernels.h"

namespace {

// Lanes8 whose full oscillators read the cycle from registers.
struct Lanes8Cycle : Lanes8 {};

constexpr int kCycleWords = 32; // 16-bit entries to a register
constexpr int kCycleRegisters = kWaveCycle / kCycleWords;
static_assert(kCycleRegisters == 8 && kEntryShift == 24, "an entry's index: the phase's top 8 bits");
static_assert(kStagedVoices == 2 * Lanes8::kWidth, "two registers of eight: all the lanes");

// The classic cycle in registers: entries 32k .. 32k + 31 in register k.
// A permute of two registers picks among 64 entries by an index's low 6
// bits; its bits 6 and 7 choose among the four pairs.
struct RegisterCycle {
    __m512i Entries[kCycleRegisters];
    RegisterCycle(const double (*)[2], const int16_t* cycle) {
        for (int k = 0; k < kCycleRegisters; ++k) Entries[k] = _mm512_loadu_si512(cycle + kCycleWords * k);
    }

    // For each of 16 phases (32 bits each), entry i in the low half and
    // entry i + 1 (255 on to 0) in the high half.
    __m512i Pairs(__m512i phase) const {
        // The phase's top byte in both halves, the upper one plus 1: 256
        // for entry 255, whose bit 8 neither the permutes nor the tests read.
        const __m512i top = _mm512_set4_epi32(0x800F800F, 0x800B800B, 0x80078007, 0x80038003);
        const __m512i index = _mm512_add_epi32(_mm512_shuffle_epi8(phase, top), _mm512_set1_epi32(1 << 16));
        const __mmask32 second = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x40));
        const __mmask32 upper = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x80));
        const __m512i e0 = _mm512_permutex2var_epi16(Entries[0], index, Entries[1]);
        const __m512i e1 = _mm512_permutex2var_epi16(Entries[2], index, Entries[3]);
        const __m512i e2 = _mm512_permutex2var_epi16(Entries[4], index, Entries[5]);
        const __m512i e3 = _mm512_permutex2var_epi16(Entries[6], index, Entries[7]);
        return _mm512_mask_blend_epi16(upper, _mm512_mask_blend_epi16(second, e0, e1),
                                       _mm512_mask_blend_epi16(second, e2, e3));
    }

    // An oscillator's phases, eight lanes' and their pulse phases.
    using Phases = __m512i;
    template <int L>
    static Phases Load(const FullLanes<L>& s, int o, int at) {
        return Join(s.Phase[o] + at, s.PulsePhase[o] + at);
    }
    template <int L>
    static void Store(FullLanes<L>& s, int o, int at, Phases p) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.Phase[o] + at), _mm512_castsi512_si256(p));
        _mm256_store_si256(reinterpret_cast<__m256i*>(s.PulsePhase[o] + at), _mm512_extracti64x4_epi64(p, 1));
    }
    template <int L>
    static Phases Advance(Phases p, const FullLanes<L>& s, int o, int at) {
        return _mm512_add_epi32(p, _mm512_load_si512(s.Steps8[o] + 2 * at));
    }
    static __m512i Join(const uint32_t* low, const uint32_t* high) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_load_si256(reinterpret_cast<const __m256i*>(low))),
                                  _mm256_load_si256(reinterpret_cast<const __m256i*>(high)), 1);
    }

    // The wave at the phases less, where the lane's wave is a pulse, the
    // wave at the pulse phases: each wave entry i plus the rise to entry
    // i + 1 times the phase's low 24 bits f, over 2^24, in integers as
    // (entry * 2^12 + rise * (f >> 12)) * 2^12 + rise * (f & 0xFFF), both
    // parts within 32 bits, their differences too, and turned to double
    // exactly: the same doubles as WaveSample's arithmetic, every step of
    // which is exact.
    template <bool Pulses, int L>
    __m512d Pulse(Phases phase, const FullLanes<L>& s, int o, int at) const {
        const __m512i pairs = Pairs(phase);
        const __m512i entry = _mm512_madd_epi16(pairs, _mm512_set1_epi32(1 << 12));            // entry * 2^12
        const __m512i rise = _mm512_madd_epi16(pairs, _mm512_set1_epi32(int32_t(0x0001FFFF))); // next - entry
        const __m512i low = _mm512_set1_epi32(0xFFF);
        const __m512i high =
            _mm512_add_epi32(entry, _mm512_mullo_epi32(rise, _mm512_and_si512(_mm512_srli_epi32(phase, 12), low)));
        const __m512i rest = _mm512_mullo_epi32(rise, _mm512_and_si512(phase, low));
        const __m256i highA = _mm512_castsi512_si256(high), highB = _mm512_extracti64x4_epi64(high, 1);
        const __m256i restA = _mm512_castsi512_si256(rest), restB = _mm512_extracti64x4_epi64(rest, 1);
        __m256i h = highA, r = restA;
        if (Pulses) {
            h = _mm256_sub_epi32(h, highB);
            r = _mm256_sub_epi32(r, restB);
        } else {
            const __m256i pulseMask = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.PulseMask[o] + at));
            h = _mm256_sub_epi32(h, _mm256_and_si256(highB, pulseMask));
            r = _mm256_sub_epi32(r, _mm256_and_si256(restB, pulseMask));
        }
        return _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(h), _mm512_set1_pd(0x1p-12)),
                             _mm512_mul_pd(_mm512_cvtepi32_pd(r), _mm512_set1_pd(kPhaseFraction)));
    }
};

template <>
struct CycleOf<Lanes8Cycle> {
    using Type = RegisterCycle;
};

template <FusedSources S>
void Stretch(const double (*wave)[2], float* frames, int32_t count, OscillatorLanes<kStagedVoices>& osc,
             FilterMemories<kStagedVoices>& f, const KnownOutputs<kStagedVoices>& known, bool resting, bool ringing,
             const SpanEvent* events, int eventCount, FullLanes<kStagedVoices>& full) {
    constexpr int L = kStagedVoices;
    using V = Lanes8Cycle;
    if (ringing)
        FusedStretch<V, L, true, true, S>(wave, 0, frames, count, osc, f, &known, events, eventCount, &full);
    else if (resting)
        FusedStretch<V, L, true, false, S>(wave, 0, frames, count, osc, f, &known, events, eventCount, &full);
    else
        FusedStretch<V, L, false, false, S>(wave, 0, frames, count, osc, f, nullptr, events, eventCount, &full);
}

} // namespace

__attribute__((noinline)) void FusedWideSources(const double (*wave)[2], float* frames, int32_t count,
                                                OscillatorLanes<kStagedVoices>& osc, FilterMemories<kStagedVoices>& f,
                                                const KnownOutputs<kStagedVoices>& known, bool resting, bool ringing,
                                                const SpanEvent* events, int eventCount, FullLanes<kStagedVoices>& full,
                                                bool fullOnly, int plain) {
    if (fullOnly && plain == 2)
        Stretch<kFullPulses>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
    else if (fullOnly && plain)
        Stretch<kFullPlain>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
    else if (fullOnly)
        Stretch<kFullOnly>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
    else
        Stretch<kFull>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
}

LUMO_TARGET_AVX512BW_END
