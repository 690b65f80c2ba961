// The staged renderer's per-sample kernels, written once over a lane type V
// (voice/Lanes4.h, voice/Lanes8.h): oscillator 1, the four-pole filter and
// the soft limiter for a register of lanes, and the fused stretch that runs
// all three sample by sample for two registers side by side. Every lane
// does the voice-by-voice chain's arithmetic (voice/SampleChain.cpp) in its
// order, so the same bits. Internal to each unit that includes it, after
// the lane types its target takes.
#pragma once

#include "voice/FourPole.h"
#include "voice/SampleChain.h"
#include "voice/Sources.h"
#include "voice/StagedLanes.h"
#include "voice/StagedRender.h"

namespace {

// The wave each lane of a register reads under clean waves: its part of
// the table and how its phase splits there (OscillatorLanes::WaveOffset).
template <class V>
struct WaveLanes {
    typename V::I Offset, Shift, Mask;
};
template <class V, int L>
inline WaveLanes<V> WaveLanesAt(const OscillatorLanes<L>& osc, int at) {
    return WaveLanes<V>{V::LoadI(osc.WaveOffset + at), V::LoadI(osc.EntryShift + at), V::LoadI(osc.FractionMask + at)};
}

// Lane l of the oscillator reads the wave of Sources::Band `band`.
template <int L>
inline void SetWave(OscillatorLanes<L>& osc, int l, int32_t band) {
    const StagedBand b = StagedBandTable(band);
    osc.WaveOffset[l] = b.Offset;
    osc.EntryShift[l] = b.Shift;
    osc.FractionMask[l] = b.FractionMask;
}

// One sample of oscillator 1 for a register of lanes, added to their noise.
// wave[i] holds entry i of the cycle and the rise to the next, the rise
// scaled by the phase fraction's 2^-24 already (StagedRenderer::Prepare);
// with Clean, each lane reads the wave `waves` says, the classic cycle or a
// clean copy, whose rises are scaled by its own fraction's 2^-21.
template <class V, bool Clean = false>
inline typename V::F OscillatorSample(const double (*wave)[2], typename V::F noise, typename V::D& amp,
                                      typename V::D ampStep, typename V::I& phase, typename V::I phaseStep,
                                      const WaveLanes<V>* waves = nullptr) {
    typename V::D w, rise;
    typename V::I low;
    if (Clean) {
        V::EntriesOf(wave, phase, waves->Offset, waves->Shift, w, rise);
        low = V::AndI(phase, waves->Mask);
    } else {
        V::Entries(wave, phase, w, rise);
        low = V::AndI(phase, V::SetI(int32_t(kFractionMask)));
    }
    const typename V::D fraction = V::ToDouble(low);
    const typename V::D s = V::Add(w, V::Mul(rise, fraction));
    const typename V::F x = V::ToFloat(V::Add(V::Mul(s, amp), V::ToDouble(noise)));
    amp = V::Add(amp, ampStep);
    phase = V::AddI(phase, phaseStep);
    return x;
}

// Lanes from `at` on of a mask of all ones and zeros, as a register of floats.
template <class V>
inline typename V::F MaskAt(const int32_t* mask, int at) {
    return V::LoadF(reinterpret_cast<const float*>(mask + at));
}

// The classic cycle at a register of lanes' phases: entry and rise, times
// the phase's low bits.
template <class V>
__attribute__((always_inline)) inline typename V::D WaveSample(const double (*wave)[2], typename V::I phase) {
    typename V::D w, rise;
    V::Entries(wave, phase, w, rise);
    return V::Add(w, V::Mul(rise, V::ToDouble(V::AndI(phase, V::SetI(int32_t(kFractionMask))))));
}

// Where the full voices' oscillators read the classic cycle: its entries
// and rises in memory (StagedRenderer::Wave), a register of lanes at a time,
// each oscillator's two phases in registers of their own. A lane type may
// keep the cycle in registers instead (CycleOf), and the phases as it likes.
template <class V>
struct MemoryCycle {
    struct Phases {
        typename V::I Phase, Pulse;
    };
    const double (*Wave)[2];
    MemoryCycle(const double (*wave)[2], const int16_t*) : Wave(wave) {}

    template <int L>
    static Phases Load(const FullLanes<L>& s, int o, int at) {
        return {V::LoadI(s.Phase[o] + at), V::LoadI(s.PulsePhase[o] + at)};
    }
    template <int L>
    static void Store(FullLanes<L>& s, int o, int at, Phases p) {
        V::StoreI(s.Phase[o] + at, p.Phase);
        V::StoreI(s.PulsePhase[o] + at, p.Pulse);
    }
    template <int L>
    static Phases Advance(Phases p, const FullLanes<L>& s, int o, int at) {
        return {V::AddI(p.Phase, V::LoadI(s.PhaseStep[o] + at)), V::AddI(p.Pulse, V::LoadI(s.PulseStep[o] + at))};
    }
    // The wave at the phases less, where the lane's wave is a pulse (every
    // lane's with Pulses), the wave at the pulse phases.
    template <bool Pulses, int L>
    typename V::D Pulse(Phases p, const FullLanes<L>& s, int o, int at) const {
        typename V::D second = Sample(p.Pulse);
        if (!Pulses) second = V::Mul(V::Load(s.Pulse[o] + at), second);
        return V::Sub(Sample(p.Phase), second);
    }
    typename V::D Sample(typename V::I phase) const { return WaveSample<V>(Wave, phase); }
    // WaveSample at four lanes from the phases' entries and low bits, the
    // entries' byte offsets made in the integer registers, where the vector
    // units are the busier (PairedCycle4).
    typename V::D At(__m128i entry, __m128i fraction) const {
        const uint64_t low = uint64_t(_mm_cvtsi128_si64(entry)), high = uint64_t(_mm_extract_epi64(entry, 1));
        const double* e0 = Wave[uint32_t(low)];
        const double* e1 = Wave[low >> 32];
        const double* e2 = Wave[uint32_t(high)];
        const double* e3 = Wave[high >> 32];
        const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e0)), _mm_load_pd(e2), 1);
        const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(e1)), _mm_load_pd(e3), 1);
        const __m256d w = _mm256_unpacklo_pd(a, b), rise = _mm256_unpackhi_pd(a, b);
        return V::Add(w, V::Mul(rise, V::ToDouble(fraction)));
    }
};
template <class V>
struct CycleOf {
    using Type = MemoryCycle<V>;
};

// MemoryCycle for four lanes, an oscillator's phases and pulse phases in one
// register of eight: one addition moves both on, one shift and one mask give
// both their entries and low bits, and the fused stretch, which fills the
// register file, keeps more of its own there.
struct PairedCycle4 {
    using V = Lanes4;
    using Phases = __m256i;
    MemoryCycle<V> Memory;
    PairedCycle4(const double (*wave)[2], const int16_t* cycle) : Memory(wave, cycle) {}

    template <int L>
    static Phases Load(const FullLanes<L>& s, int o, int at) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(V::LoadI(s.Phase[o] + at)),
                                       V::LoadI(s.PulsePhase[o] + at), 1);
    }
    template <int L>
    static void Store(FullLanes<L>& s, int o, int at, Phases p) {
        V::StoreI(s.Phase[o] + at, _mm256_castsi256_si128(p));
        V::StoreI(s.PulsePhase[o] + at, _mm256_extracti128_si256(p, 1));
    }
    template <int L>
    static Phases Advance(Phases p, const FullLanes<L>& s, int o, int at) {
        return _mm256_add_epi32(p, _mm256_load_si256(reinterpret_cast<const __m256i*>(s.Steps4[o] + 2 * at)));
    }
    template <bool Pulses, int L>
    V::D Pulse(Phases p, const FullLanes<L>& s, int o, int at) const {
        const __m256i entry = _mm256_srli_epi32(p, kEntryShift);
        const __m256i low = _mm256_and_si256(p, _mm256_set1_epi32(int32_t(kFractionMask)));
        V::D second = Memory.At(_mm256_extracti128_si256(entry, 1), _mm256_extracti128_si256(low, 1));
        if (!Pulses) second = V::Mul(V::Load(s.Pulse[o] + at), second);
        return V::Sub(Memory.At(_mm256_castsi256_si128(entry), _mm256_castsi256_si128(low)), second);
    }
};
template <>
struct CycleOf<Lanes4> {
    using Type = PairedCycle4;
};

// A register of lanes' full oscillators as a stretch carries them: the
// levels and phases; the steps, waves and masks stay in FullLanes.
template <class V, class Cycle>
struct FullRegisters {
    typename V::D Level[kOscillators];
    typename Cycle::Phases Phases[kOscillators];
};

template <class V, int L, class Cycle>
inline void LoadFull(const Cycle&, const FullLanes<L>& s, int at, FullRegisters<V, Cycle>& r) {
    for (int o = 0; o < kOscillators; ++o) {
        r.Level[o] = V::Load(s.Level[o] + at);
        r.Phases[o] = Cycle::Load(s, o, at);
    }
}

template <class V, int L, class Cycle>
inline void StoreFull(const Cycle&, FullLanes<L>& s, int at, const FullRegisters<V, Cycle>& r) {
    for (int o = 0; o < kOscillators; ++o) {
        V::Store(s.Level[o] + at, r.Level[o]);
        Cycle::Store(s, o, at, r.Phases[o]);
    }
}

// One frame of the full voice's sources for the register of lanes from
// `at`, in place: the noise kept where it sounds (+0 elsewhere), then osc 1
// and osc 2, each a saw wave(Phase) or a pulse wave(Phase) - wave(PulsePhase)
// times its level, added where it sounds (Voice::RenderSourcesFull). A saw
// is the pulse's arithmetic with the second wave times 0, whose zero leaves
// the first as it is (the wave is never -0).
// Masks: kMasked, each lane as its masks say; kPlain, every lane hears its
// noise and both oscillators, and no mask is looked at; kPulses, kPlain
// with both oscillators on pulse in every lane.
enum FullMasks { kMasked, kPlain, kPulses };
template <class V, int L, class Cycle, FullMasks Masks = kMasked>
__attribute__((always_inline)) inline void FullSourcesInPlace(const Cycle& cycle, const FullLanes<L>& s, int at,
                                                              float* frame, FullRegisters<V, Cycle>& r) {
    constexpr bool Plain = Masks != kMasked;
    typename V::F x = V::LoadF(frame);
    if (!Plain) x = V::AndF(x, MaskAt<V>(s.Noise, at));
#pragma GCC unroll 2
    for (int o = 0; o < kOscillators; ++o) {
        if (!Plain && !s.AnyHeard[o]) {
            r.Phases[o] = Cycle::Advance(r.Phases[o], s, o, at);
            continue;
        }
        const typename V::D w = cycle.template Pulse<Masks == kPulses>(r.Phases[o], s, o, at);
        const typename V::F sum = V::ToFloat(V::Add(V::Mul(w, r.Level[o]), V::ToDouble(x)));
        x = Plain ? sum : V::Blend(x, sum, MaskAt<V>(s.Heard[o], at));
        r.Level[o] = V::Add(r.Level[o], V::Load(s.LevelStep[o] + at));
        r.Phases[o] = Cycle::Advance(r.Phases[o], s, o, at);
    }
    V::StoreF(frame, x);
}

// One sample of the four-pole filter for a register of lanes: x in,
// float(out4) out, the memories moved on.
template <class V>
inline typename V::F FilterSample(typename V::D x, typename V::D gain, typename V::D fb, typename V::D hold,
                                  typename V::D& in1, typename V::D& out1, typename V::D& out2, typename V::D& out3,
                                  typename V::D& out4) {
    const typename V::D memory = V::Set(kInputMemory);
    const typename V::D u = V::Mul(gain, V::Sub(x, V::Mul(fb, out4)));
    const typename V::D y1 = V::Add(V::Add(V::Mul(memory, in1), u), V::Mul(hold, out1));
    const typename V::D y2 = V::Add(V::Add(V::Mul(memory, out1), y1), V::Mul(hold, out2));
    const typename V::D y3 = V::Add(V::Add(V::Mul(memory, out2), y2), V::Mul(hold, out3));
    const typename V::D y4 = V::Add(V::Add(V::Mul(memory, out3), y3), V::Mul(hold, out4));
    in1 = u;
    out1 = y1;
    out2 = y2;
    out3 = y3;
    out4 = y4;
    return V::ToFloat(y4);
}

// The soft limiter for a register of samples, given as doubles. The scalar
// one's two branches mirror each other to the bit (2 + x is 2 - |x| for
// negative x, and rounding to nearest is the same for a product and its
// negation), so (2 - |x|) * x serves both signs. Clamping first to [-1, 1]
// gives what the scalar one's flat parts do: the curve is exactly 1 at 1.
// Max(x, -1) gives -1 for a NaN, as the scalar one's failed comparisons do.
template <class V>
inline typename V::F LimitDoubles(typename V::D samples) {
    const typename V::D two = V::Set(2);
    typename V::D x = V::Mul(samples, V::Set(kLimiterIn));
    x = V::Min(V::Max(x, V::Set(-1)), V::Set(1));
    x = V::Mul(V::Sub(two, V::Abs(x)), x);
    x = V::Mul(V::Sub(two, V::Abs(x)), x);
    return V::ToFloat(V::Mul(x, V::Set(kVoicePeak)));
}

template <class V>
inline typename V::F Limit(typename V::F samples) {
    return LimitDoubles<V>(V::ToDouble(samples));
}

// Oscillator 1 of the lanes from `at` on added to the frame at `frame`, its
// amplitude and phase in registers; with Ring, the ringing lanes' frames
// (their outputs already) kept as they are; with Clean, each lane's wave
// as its span chose.
template <class V, int L, bool Ring = false, bool Clean = false>
inline void OscillatorInPlace(const double (*wave)[2], const OscillatorLanes<L>& osc, int at, float* frame,
                              typename V::D& amp, typename V::I& phase, typename V::F ringMask = {}) {
    const typename V::D ampStep = V::Load(osc.AmpStep + at);
    const typename V::I phaseStep = V::LoadI(osc.PhaseStep + at);
    const typename V::F in = V::LoadF(frame);
    WaveLanes<V> waves{};
    if (Clean) waves = WaveLanesAt<V>(osc, at);
    typename V::F x = OscillatorSample<V, Clean>(wave, in, amp, ampStep, phase, phaseStep, &waves);
    if (Ring) x = V::Blend(x, in, ringMask);
    V::StoreF(frame, x);
}

// The span starts among events[e ..] at frame `at`, as the oscillator of
// the chains from lane `first` takes them: the level (in amp) and the steps,
// and with Clean the wave. Each start is set in the one chain that holds
// its lane; the steps are put in whole registers, whose next loads then
// take them straight from the store.
template <class V, int L, int kChains, bool Clean = false>
inline void OscillatorStarts(const SpanEvent* events, int count, int& e, int32_t at, int first, OscillatorLanes<L>& osc,
                             typename V::D (&amp)[kChains]) {
    for (; e < count && events[e].At == at; ++e) {
        const SpanEvent& s = events[e];
        if (Clean) SetWave(osc, s.Lane, s.Band);
        const int chain = (s.Lane - first) / V::kWidth, from = first + V::kWidth * chain, lane = s.Lane - from;
#pragma GCC unroll 2
        for (int h = 0; h < kChains; ++h)
            if (h == chain) amp[h] = V::SetLane(amp[h], lane, s.Level);
        V::Store(osc.AmpStep + from, V::SetLane(V::Load(osc.AmpStep + from), lane, s.LevelStep));
        V::StoreI(osc.PhaseStep + from, V::SetLaneI(V::LoadI(osc.PhaseStep + from), lane, s.PhaseStep));
    }
}

// The same starts as the full voices' oscillators take them: their spans
// (a lane without full sources has nothing to take).
template <class V, int L, int kChains, class Cycle>
inline void FullStarts(const SpanEvent* events, int count, int& e, int32_t at, int first, FullLanes<L>& full,
                       FullRegisters<V, Cycle> (&regs)[kChains]) {
    for (; e < count && events[e].At == at; ++e) {
        const SpanEvent& s = events[e];
        if (!s.Full) continue;
        full.Start(s.Lane, s.Full, false);
        const int h = (s.Lane - first) / V::kWidth, lane = s.Lane - first - V::kWidth * h;
        for (int o = 0; o < kOscillators; ++o)
            regs[h].Level[o] = V::SetLane(regs[h].Level[o], lane, full.Level[o][s.Lane]);
    }
}

// The same starts as the filters take them: the coefficients.
template <class V, int L, int kChains>
inline void FilterStarts(const SpanEvent* events, int count, int& e, int32_t at, int first, FilterMemories<L>& f) {
    for (; e < count && events[e].At == at; ++e) {
        const SpanEvent& s = events[e];
        const int from = first + V::kWidth * ((s.Lane - first) / V::kWidth), lane = s.Lane - from;
        V::Store(f.Gain + from, V::SetLane(V::Load(f.Gain + from), lane, s.Gain));
        V::Store(f.Feedback + from, V::SetLane(V::Load(f.Feedback + from), lane, s.Feedback));
        V::Store(f.Hold + from, V::SetLane(V::Load(f.Hold + from), lane, s.Hold));
    }
}

template <class V>
inline void LimitInPlace(float* at) {
    V::StoreF(at, Limit<V>(V::LoadF(at)));
}

// Oscillator 1, filters and limiter of the two registers of lanes from
// `first` on, over count frames of L floats from `frames` (which hold their
// noise), every lane computed. Each register's filter is one long chain of
// dependent operations; the oscillator and the limiter of the two fill its
// shadow, where passes of their own would read the frames again. Two
// registers, not more: their state fills the register file. The frames pass
// the stages in place, the oscillator two samples ahead of the filters and
// the limiter two behind: what each sample asks of the oscillator and the
// limiter is ready to run the moment it comes in, and does not crowd out the
// filters' chains while it waits (one sample apart measured slower, side by
// side slower still). Rest and Ring: some lanes rest or ring
// (KnownOutputs), their outputs blended in; the filters compute them on
// their registers' zeros meanwhile, which cost nothing extra. The lanes'
// span starts events[0 .. eventCount-1] (in frame order) are taken on the
// way, by the oscillator two samples ahead of the filters.
//
// Sources: kClassic, oscillator 1 of the spans' sources over the noise;
// kFull, the full voices' oscillators (full) first, then oscillator 1 (-0 for
// a full voice, which leaves their sum as it is); kFullOnly, every lane a
// full voice's, whose oscillator 1 is left out (its level and steps stay
// zeros, its phase where it stands). Clean (with kClassic only): each
// lane's oscillator 1 reads the wave its span chose (OscillatorLanes::
// WaveOffset), else the classic cycle.
// kFullPlain, kFullOnly where every lane hears its noise and both
// oscillators throughout; kFullPulses, kFullPlain with both on pulse.
enum FusedSources { kClassic, kFull, kFullOnly, kFullPlain, kFullPulses };
constexpr FullMasks MasksOf(FusedSources s) { return s == kFullPulses ? kPulses : s == kFullPlain ? kPlain : kMasked; }
template <class V, int L, bool Rest = false, bool Ring = false, FusedSources Sources = kClassic, bool Clean = false>
inline void FusedStretch(const double (*wave)[2], int first, float* frames, int32_t count, OscillatorLanes<L>& osc,
                         FilterMemories<L>& f, const KnownOutputs<L>* known = nullptr,
                         const SpanEvent* events = nullptr, int eventCount = 0, FullLanes<L>* full = nullptr) {
    using D = typename V::D;
    using F = typename V::F;
    constexpr int W = V::kWidth, kChains = 2, kAhead = 2;
    D amp[kChains], in1[kChains], out1[kChains], out2[kChains], out3[kChains], out4[kChains];
    typename V::I phase[kChains];
    using Cycle = typename CycleOf<V>::Type;
    const Cycle cycle(wave, Sources != kClassic ? full->Cycle : nullptr);
    FullRegisters<V, Cycle> sources[kChains];
    F restOut[kChains] = {}, restMask[kChains] = {}, ringMask[kChains] = {};
#pragma GCC unroll 2
    for (int h = 0; h < kChains; ++h) {
        const int at = first + W * h;
        if (Rest) {
            restOut[h] = V::LoadF(known->RestingOutput + at);
            restMask[h] = MaskAt<V>(known->RestingMask, at);
        }
        if (Ring) ringMask[h] = MaskAt<V>(known->RingingMask, at);
        amp[h] = V::Load(osc.Amp + at);
        phase[h] = V::LoadI(osc.Phase + at);
        if constexpr (Sources != kClassic) LoadFull<V, L>(cycle, *full, at, sources[h]);
        in1[h] = V::Load(f.In1 + at);
        out1[h] = V::Load(f.Out1 + at);
        out2[h] = V::Load(f.Out2 + at);
        out3[h] = V::Load(f.Out3 + at);
        out4[h] = V::Load(f.Out4 + at);
    }
    int oscEvent = 0, filterEvent = 0, fullEvent = 0; // the next start each takes
    float* frame = frames + first;
    for (int32_t k = 0; k < count && k < kAhead; ++k) {
        if constexpr (Sources != kClassic)
            FullStarts<V, L, kChains>(events, eventCount, fullEvent, k, first, *full, sources);
        OscillatorStarts<V, L, kChains, Clean>(events, eventCount, oscEvent, k, first, osc, amp);
#pragma GCC unroll 2
        for (int h = 0; h < kChains; ++h) {
            if constexpr (Sources != kClassic)
                FullSourcesInPlace<V, L, Cycle, MasksOf(Sources)>(cycle, *full, first + W * h, frame + k * L + W * h,
                                                                  sources[h]);
            if constexpr (Sources == kClassic || Sources == kFull)
                OscillatorInPlace<V, L, Ring, Clean>(wave, osc, first + W * h, frame + k * L + W * h, amp[h], phase[h],
                                                     ringMask[h]);
        }
    }
    for (int32_t n = 0; n < count;) {
        // The starts due at this frame, for the oscillator two ahead and for
        // the filters; then the frames up to the next one, without a look.
        if constexpr (Sources != kClassic)
            FullStarts<V, L, kChains>(events, eventCount, fullEvent, n + kAhead, first, *full, sources);
        OscillatorStarts<V, L, kChains, Clean>(events, eventCount, oscEvent, n + kAhead, first, osc, amp);
        FilterStarts<V, L, kChains>(events, eventCount, filterEvent, n, first, f);
        int32_t until = count;
        if (oscEvent < eventCount && events[oscEvent].At - kAhead < until) until = events[oscEvent].At - kAhead;
        if (filterEvent < eventCount && events[filterEvent].At < until) until = events[filterEvent].At;
        for (; n < until; ++n, frame += L) {
            if (n + kAhead < count) {
#pragma GCC unroll 2
                for (int h = 0; h < kChains; ++h) {
                    if constexpr (Sources != kClassic)
                        FullSourcesInPlace<V, L, Cycle, MasksOf(Sources)>(cycle, *full, first + W * h,
                                                                          frame + kAhead * L + W * h, sources[h]);
                    if constexpr (Sources == kClassic || Sources == kFull)
                        OscillatorInPlace<V, L, Ring, Clean>(wave, osc, first + W * h, frame + kAhead * L + W * h,
                                                             amp[h], phase[h], ringMask[h]);
                }
            }
            if (n >= kAhead) {
#pragma GCC unroll 2
                for (int h = 0; h < kChains; ++h) LimitInPlace<V>(frame - kAhead * L + W * h);
            }
#pragma GCC unroll 2
            for (int h = 0; h < kChains; ++h) {
                const int at = first + W * h;
                const D gain = V::Load(f.Gain + at), fb = V::Load(f.Feedback + at);
                const D hold = V::Load(f.Hold + at);
                const F x = V::LoadF(frame + W * h);
                F y = FilterSample<V>(V::ToDouble(x), gain, fb, hold, in1[h], out1[h], out2[h], out3[h], out4[h]);
                if (Rest) y = V::Blend(y, restOut[h], restMask[h]);
                if (Ring) y = V::Blend(y, x, ringMask[h]);
                V::StoreF(frame + W * h, y);
            }
        }
    }
    for (int32_t k = count < kAhead ? count : kAhead; k > 0; --k) {
#pragma GCC unroll 2
        for (int h = 0; h < kChains; ++h) LimitInPlace<V>(frame - k * L + W * h);
    }
#pragma GCC unroll 2
    for (int h = 0; h < kChains; ++h) {
        const int at = first + W * h;
        V::Store(osc.Amp + at, amp[h]);
        V::StoreI(osc.Phase + at, phase[h]);
        if constexpr (Sources != kClassic) StoreFull<V, L>(cycle, *full, at, sources[h]);
        V::Store(f.In1 + at, in1[h]);
        V::Store(f.Out1 + at, out1[h]);
        V::Store(f.Out2 + at, out2[h]);
        V::Store(f.Out3 + at, out3[h]);
        V::Store(f.Out4 + at, out4[h]);
    }
}

} // namespace
