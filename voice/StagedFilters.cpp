// The staged renderer's filters' and limiter's passes (voice/StagedBuffer.h),
// built for AVX2: span by span, oscillator 1 and the filters of every lane,
// in the ways its classification allows, then the limiter.
//
// The headers shared with the rest of the engine come first and are built
// for any x86-64; the target below takes AVX2 for what follows only, so that
// no inline function built here can stand in, at link time, for the copy
// that the plain path runs. No FMA: every product is rounded before its
// sum, as in the scalar chain.
#include "voice/Bits.h"
#include "voice/FourPole.h"
#include "voice/SampleChain.h"
#include "voice/SilentTail.h"
#include "voice/SoundState.h"
#include "voice/Sources.h"
#include "voice/SpanPlan.h"
#include "voice/StagedBuffer.h"
#include "voice/StagedLanes.h"
#include "voice/StagedRender.h"
#include "voice/TargetPragmas.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

LUMO_TARGET_AVX2_BEGIN

#include "voice/Lanes4.h"
#include "voice/StagedCursors.h"
#include "voice/StagedKernels.h"
#include "voice/StagedTails.h"

namespace {

// What span s sets anew of lane l's oscillator; the phase carries on from
// the span before.
template <int L>
void StartOscillator(OscillatorLanes<L>& osc, int l, const SpanStart& s) {
    osc.Amp[l] = s.Src.Osc[0].Level;
    osc.AmpStep[l] = s.Src.Osc[0].LevelStep;
    osc.PhaseStep[l] = s.Src.Osc[0].PhaseStep;
    SetWave(osc, l, s.Src.Band);
}

// Oscillator 1 of group g over frames pos..next-1, added in place; with
// Clean, each lane's wave as its span chose.
template <int L, bool Clean>
void OscillatorFrames(const StagedRenderer& r, OscillatorLanes<L>& osc, int g, float* frames, int32_t pos,
                      int32_t next) {
    __m256d amp = _mm256_load_pd(osc.Amp + kLanes * g);
    const __m256d ampStep = _mm256_load_pd(osc.AmpStep + kLanes * g);
    __m128i phase = _mm_load_si128(reinterpret_cast<const __m128i*>(osc.Phase + kLanes * g));
    const __m128i phaseStep = _mm_load_si128(reinterpret_cast<const __m128i*>(osc.PhaseStep + kLanes * g));
    const WaveLanes<Lanes4> waves = WaveLanesAt<Lanes4>(osc, kLanes * g);
    float* frame = frames + size_t(pos) * L + kLanes * g;
    for (int32_t n = pos; n < next; ++n, frame += L)
        _mm_store_ps(
            frame, OscillatorSample<Lanes4, Clean>(r.Wave, _mm_load_ps(frame), amp, ampStep, phase, phaseStep, &waves));
    _mm256_store_pd(osc.Amp + kLanes * g, amp);
    _mm_store_si128(reinterpret_cast<__m128i*>(osc.Phase + kLanes * g), phase);
}

// The filters of count frames of all lanes, in place: float in, float(out4)
// out, or for a lane at rest its known output, or for a ringing lane (Ring)
// what its frames hold already.
template <int G, bool Rest, bool Ring>
inline void FilterFrames(float* frame, int32_t count, const __m256d* gain, const __m256d* fb, const __m256d* hold,
                         __m256d* in1, __m256d* out1, __m256d* out2, __m256d* out3, __m256d* out4,
                         const __m128* restOuts, const __m128* restMasks, const __m128* ringMasks) {
    constexpr int stride = G * kLanes;
    for (int32_t n = 0; n < count; ++n, frame += stride) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const __m128 in = _mm_load_ps(frame + kLanes * g);
            __m128 y = FilterSample<Lanes4>(_mm256_cvtps_pd(in), gain[g], fb[g], hold[g], in1[g], out1[g], out2[g],
                                            out3[g], out4[g]);
            if (Rest) y = _mm_blendv_ps(y, restOuts[g], restMasks[g]);
            if (Ring) y = _mm_blendv_ps(y, in, ringMasks[g]);
            _mm_store_ps(frame + kLanes * g, y);
        }
    }
}

// Oscillator 1 (added to the noise the frames hold, for the groups with
// sources) and the filters of all lanes over the interleaved frames in
// place, span by span; the oscillator's ends and the filters' go to the
// renderer's Ends. Its phases share what the buffer's classification and
// the lanes' state say; Run takes them in order. Clean: some lane's span
// reads a clean copy, so every oscillator reads the wave its span chose.
template <int G, bool Clean>
struct FilterPass {
    static constexpr int L = G * kLanes;
    static constexpr int stride = L; // floats per frame
    StagedBuffer& b;
    StagedRenderer& r;
    float* const frames;
    const int32_t samples;
    OscillatorLanes<L> osc; // oscillator 1 of the groups with sources, span by span as the filters go
    FullLanes<L> full;      // the full voices' oscillators, where the buffer's FusedSources
    FilterLanes<L> f;
    Cursors<L> at;
    alignas(32) double noVoice[L]; // not zero for a lane without a voice (SilentGroups)
    bool allSources = true;        // no group's sources skipped
    const bool fused;              // StagedBuffer::FusedSources
    bool allFull[G] = {};          // every lane of the group a full voice's (FusedSources)
    // Every lane resting or replaying throughout (every group's sources
    // skipped): no span start changes anything, so the whole buffer at once.
    bool quiet = true;

    explicit FilterPass(StagedBuffer& buffer)
        : b(buffer), r(*buffer.Renderer), frames(r.Interleaved), samples(buffer.Samples), at(buffer.Plans),
          fused(buffer.FusedSources) {}

    bool SourcesSkipped(int l) const { return b.SourcesSkipped[l / kLanes]; }
    // Lane l's full span where it is now, for its oscillators; null for a
    // lane without full sources.
    const FullSpan* FullOf(int l) const { return b.Plans[l]->FullSources ? &b.Plans[l]->Full[at.Span[l]] : nullptr; }

    void Run() {
        std::memset(r.Limited, 0, size_t(samples));
        ClassifyLanes();
        ReplayThroughout();
        if (quiet) QuietBuffer();
        // Pairs of groups, all with sources, can take the fused stretches.
        const bool pairs = G % 2 == 0 && allSources && !quiet;
        // The frames before pos are done.
        for (int32_t pos = 0; !quiet;) {
            const int32_t next = at.NextEnd();
            bool anyResting = false, anyRinging = false, noneComputed = true;
            for (int l = 0; l < L; ++l) {
                noneComputed = noneComputed && f.Mode[l] != LaneMode::Computed;
                anyResting = anyResting || f.Mode[l] == LaneMode::Resting;
                anyRinging = anyRinging || f.Mode[l] == LaneMode::Ringing;
            }
            // Every lane computed, in pairs of groups with sources: the
            // oscillator, filters and limiter sample by sample.
            if (pairs && !anyResting && !anyRinging) {
                bool silent[G];
                for (int g = 0; g < G; ++g) silent[g] = GroupSilent(g);
                const int32_t stop = FusedStretches(pos, next, silent);
                if (stop > 0) {
                    pos = stop;
                    if (pos >= samples) break;
                    StartSpansAt(pos);
                    continue;
                }
                SilentStretch(pos, next, silent);
            } else if (pairs) {
                KnownStretches(pos);
                break;
            } else {
                MixedStretch(pos, next, anyResting, anyRinging, noneComputed);
            }
            pos = next;
            if (pos >= samples) break;
            StartSpansAt(pos);
        }
        Ends();
    }

    // Each lane's oscillator and filter as the buffer's first span starts
    // them, and its filter's way through it; a group whose sources are
    // skipped reads zeros for its input (unless the whole buffer is quiet,
    // whose frames are written whole or not read at all).
    void ClassifyLanes() {
        for (int l = 0; l < L; ++l) {
            const SpanStart& first = b.Plans[l]->Span[0];
            StartOscillator(osc, l, first);
            osc.Phase[l] = first.Src.Osc[0].Phase;
            allSources = allSources && !SourcesSkipped(l);
            noVoice[l] = b.Filters[l] ? 0 : 1;
        }
        full.Cycle = r.Cycle;
        for (int g = 0; g < G && fused; ++g) {
            allFull[g] = true;
            for (int l = kLanes * g; l < kLanes * (g + 1); ++l) {
                full.Start(l, FullOf(l), true);
                allFull[g] = allFull[g] && b.Plans[l]->FullSources;
            }
        }
        f.Wait = r.RecordWait;
        f.Recorded = r.RecordSamples;
        for (int l = 0; l < L; ++l) {
            const FilterState* v = b.Filters[l];
            f.In1[l] = v ? v->FilterInputs[0] : 0;
            f.Out1[l] = v ? v->FilterOutputs[0] : 0;
            f.Out2[l] = v ? v->FilterOutputs[1] : 0;
            f.Out3[l] = v ? v->FilterOutputs[2] : 0;
            f.Out4[l] = v ? v->FilterOutputs[3] : 0;
            f.Mode[l] = LaneMode::Computed;
            f.Replaying[l] = false;
            f.ReplaysThroughout[l] = b.ReplaysThroughout[l]; // Classify needs not ask again
            f.RestingOutput[l] = 0;
            f.RestingMask[l] = 0;
            f.RingingMask[l] = 0;
            f.Start(l, b.Plans[l]->Span[0]);
            if (b.Tails[l]) f.Classify(l, b.Plans[l]->Span[0], b.Plans[l]->End(0), *b.Tails[l]);
            f.ReplaysThroughout[l] = b.ReplaysThroughout[l] && f.Mode[l] == LaneMode::Ringing && f.Replaying[l];
            quiet = quiet && SourcesSkipped(l) && (f.Mode[l] == LaneMode::Resting || f.ReplaysThroughout[l]);
        }
        for (int g = 0; g < G && !quiet; ++g) {
            if (!b.SourcesSkipped[g]) continue;
            float* frame = frames + kLanes * g;
            for (const float* end = frame + size_t(samples) * stride; frame < end; frame += stride)
                _mm_store_ps(frame, _mm_setzero_ps());
        }
    }

    // The lanes that replay throughout, in the groups whose sources are
    // skipped: four such lanes go straight to per-voice storage, which is
    // where the frames would be turned round to; fewer into the frames. In
    // a group with sources they replay span by span, after the oscillator
    // has added to the frames.
    void ReplayThroughout() {
        for (int g = 0; g < G; ++g) {
            alignas(16) int32_t mask[kLanes];
            bool any = false, all = true;
            for (int k = 0; k < kLanes; ++k) {
                mask[k] = f.ReplaysThroughout[kLanes * g + k] ? -1 : 0;
                any = any || mask[k];
                all = all && mask[k];
            }
            b.WroteVoiceOut[g] = all && b.SourcesSkipped[g];
            if (b.WroteVoiceOut[g]) {
                for (int l = kLanes * g; l < kLanes * (g + 1); ++l) f.ReplayInto(l, r.VoiceOut[l], samples);
            } else if (any && b.SourcesSkipped[g]) {
                f.Replay(g, mask, frames, 0, samples);
            }
        }
    }

    // A quiet buffer: the resting lanes' known outputs over every frame (a
    // group of four limited as the limiter would limit each block of them,
    // straight into per-voice storage), and their last inputs' memories.
    void QuietBuffer() {
        for (int g = 0; g < G; ++g) {
            bool resting = false, allResting = true;
            for (int k = 0; k < kLanes; ++k) {
                resting = resting || f.Mode[kLanes * g + k] == LaneMode::Resting;
                allResting = allResting && f.Mode[kLanes * g + k] == LaneMode::Resting;
            }
            if (!resting) continue; // the replay wrote them all
            if (allResting) {
                RestingGroupOut(g);
                continue;
            }
            const __m128 restOut = _mm_load_ps(f.RestingOutput + kLanes * g);
            const __m128 ringMask =
                _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(f.RingingMask + kLanes * g)));
            float* frame = frames + kLanes * g;
            for (const float* end = frame + size_t(samples) * stride; frame < end; frame += stride)
                _mm_store_ps(frame, _mm_blendv_ps(restOut, _mm_load_ps(frame), ringMask));
        }
        for (int l = 0; l < L; ++l) {
            if (f.Mode[l] == LaneMode::Resting) f.RestEnd(l, b.Plans[l]->Span[b.Plans[l]->Spans - 1], samples);
        }
    }

    // Four resting lanes' known outputs, limited, into their VoiceOut.
    void RestingGroupOut(int g) {
        __m128 y = _mm_load_ps(f.RestingOutput + kLanes * g);
        const __m128 any = _mm_and_ps(y, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
        if (!_mm_testz_si128(_mm_castps_si128(any), _mm_castps_si128(any))) y = Limit<Lanes4>(y);
        alignas(16) float out[kLanes];
        _mm_store_ps(out, y);
        const int32_t count = samples; // a local: the vector stores may alias any member
        for (int k = 0; k < kLanes; ++k) {
            float* to = r.VoiceOut[kLanes * g + k];
            const __m256 v = _mm256_set1_ps(out[k]);
            int32_t n = 0;
            for (; n + 8 <= count; n += 8) _mm256_storeu_ps(to + n, v);
            for (; n < count; ++n) to[n] = out[k];
        }
        b.WroteVoiceOut[g] = true;
    }

    // Lane l's next span from `start` on: the one before carried on, the new
    // one's settings taken (a lane at rest keeps its last input's sign; one
    // that replays throughout its coefficients).
    void StartSpan(int l, int32_t start) {
        const SpanStart& ended = at.Current(l);
        if (f.Mode[l] == LaneMode::Resting) f.RestEnd(l, ended, start);
        at.Advance(l, start);
        StartOscillator(osc, l, at.Current(l));
        if (fused) full.Start(l, FullOf(l), false);
        if (f.ReplaysThroughout[l]) return; // the same coefficients, silent: still replaying
        f.Start(l, at.Current(l));
        if (b.Tails[l]) f.Classify(l, at.Current(l), at.End[l] - start, *b.Tails[l]);
    }
    void StartSpansAt(int32_t start) {
        for (int l = 0; l < L; ++l)
            if (at.End[l] == start) StartSpan(l, start);
    }

    // Whether group g's lanes are all in silent spans (the first part of
    // their tails): then they need their filters only.
    bool GroupSilent(int g) const {
        for (int l = kLanes * g; l < kLanes * (g + 1); ++l)
            if (!Silent(at.Current(l).Src)) return false;
        return true;
    }

    // No pair silent, every group's noise run: each pair runs on from pos
    // through its own lanes' span starts (a computed lane going into a loud
    // span stays computed, with nothing to blend in) up to the first start of
    // any lane into a silent span, which it returns; 0 leaves the stretch to
    // SilentStretch. The pairs' frames and lanes are their own, so one pair's
    // cuts need not cut the other's: 16 staggered voices start a span every
    // 8 samples or so, each pair's 8 every 16.
    int32_t FusedStretches(int32_t pos, int32_t next, const bool* silent) {
        for (int g = 0; g < G; g += 2)
            if (b.NoiseOnDemand[g] || b.NoiseOnDemand[g + 1] || (silent[g] && silent[g + 1])) return 0;
        int32_t stop = samples; // at least next: no span starts before it
        for (int l = 0; l < L && stop > next; ++l) {
            const SpanPlan& plan = *b.Plans[l];
            for (int k = at.Span[l] + 1; k < plan.Spans && plan.Span[k].Start < stop; ++k)
                if (Silent(plan.Span[k].Src)) stop = plan.Span[k].Start;
        }
        bool wide = false;
        if constexpr (L == kStagedVoices) {
            // All sixteen lanes eight to a register, where the processor has
            // AVX-512: cut at every lane's span start.
            wide = r.Wide;
            if (wide)
                RunOn<L>(0, pos, stop, [&](int32_t q, int32_t end, const SpanEvent* events, int n) {
                    Wide(frames + size_t(q) * stride, end - q, false, false, events, n);
                });
        }
        for (int g = 0; g < G && !wide; g += 2)
            RunOn<2 * kLanes>(kLanes * g, pos, stop, [&](int32_t q, int32_t end, const SpanEvent* events, int n) {
                float* from = frames + size_t(q) * stride;
                if (!fused)
                    FusedStretch<Lanes4, L, false, false, kClassic, Clean>(r.Wave, kLanes * g, from, end - q, osc, f,
                                                                           nullptr, events, n);
                else
                    PairFull(kLanes * g, from, end - q, events, n);
            });
        std::memset(r.Limited + pos, 1, size_t(stop - pos));
        return stop;
    }

    // Some lane resting or ringing, every group with sources: each pair runs
    // on from pos to the buffer's end through its own lanes' span starts,
    // whatever they start, the resting and ringing lanes' outputs blended in.
    void KnownStretches(int32_t pos) {
        bool wide = false;
        if constexpr (L == kStagedVoices) {
            wide = r.Wide;
            if (wide)
                RunOn<L>(0, pos, samples, [&](int32_t q, int32_t end, const SpanEvent* events, int n) {
                    bool resting = false, ringing = false;
                    for (int g = 0; g < G; ++g) KnownInputs(g, q, end, resting, ringing);
                    Wide(frames + size_t(q) * stride, end - q, resting, ringing, events, n);
                });
        }
        for (int g = 0; g < G && !wide; g += 2)
            RunOn<2 * kLanes>(kLanes * g, pos, samples, [&](int32_t q, int32_t end, const SpanEvent* events, int n) {
                bool resting = false, ringing = false;
                KnownInputs(g, q, end, resting, ringing);
                KnownInputs(g + 1, q, end, resting, ringing);
                float* from = frames + size_t(q) * stride;
                const int first = kLanes * g, count = end - q;
                if (fused)
                    KnownFull(first, from, count, events, n, resting, ringing);
                else if (ringing)
                    FusedStretch<Lanes4, L, true, true, kClassic, Clean>(r.Wave, first, from, count, osc, f, &f, events,
                                                                         n);
                else if (resting)
                    FusedStretch<Lanes4, L, true, false, kClassic, Clean>(r.Wave, first, from, count, osc, f, &f,
                                                                          events, n);
                else
                    FusedStretch<Lanes4, L, false, false, kClassic, Clean>(r.Wave, first, from, count, osc, f, nullptr,
                                                                           events, n);
            });
        std::memset(r.Limited + pos, 1, size_t(samples - pos));
    }

    // All sixteen lanes' fused stretch over count frames from `from`, with
    // the full voices' oscillators where FusedSources.
    void Wide(float* from, int32_t count, bool resting, bool ringing, const SpanEvent* events, int n) {
        if (fused) Hearing(0, L, events, n);
        if (fused && r.WideCycle)
            FusedWideSources(r.Wave, from, count, osc, f, f, resting, ringing, events, n, full, AllFull(0, G),
                             AllPlain(0, L, events, n));
        else
            FusedWide(r.Wave, from, count, osc, f, f, resting, ringing, events, n, fused ? &full : nullptr,
                      AllFull(0, G), Clean);
    }

    // KnownStretches' pair from lane `first` where FusedSources: the full
    // voices' oscillators first (a resting or ringing lane is none's).
    void KnownFull(int first, float* from, int32_t count, const SpanEvent* events, int n, bool resting, bool ringing) {
        Hearing(first, 2 * kLanes, events, n);
        if (ringing)
            FusedStretch<Lanes4, L, true, true, kFull>(r.Wave, first, from, count, osc, f, &f, events, n, &full);
        else if (resting)
            FusedStretch<Lanes4, L, true, false, kFull>(r.Wave, first, from, count, osc, f, &f, events, n, &full);
        else
            PairFull(first, from, count, events, n);
    }

    // A pair of groups from lane `first`, every lane computed, where
    // FusedSources.
    void PairFull(int first, float* from, int32_t count, const SpanEvent* events, int n) {
        Hearing(first, 2 * kLanes, events, n);
        if (!AllFull(first / kLanes, 2))
            FusedStretch<Lanes4, L, false, false, kFull>(r.Wave, first, from, count, osc, f, nullptr, events, n, &full);
        else if (const int plain = AllPlain(first, 2 * kLanes, events, n); plain == 2)
            FusedStretch<Lanes4, L, false, false, kFullPulses>(r.Wave, first, from, count, osc, f, nullptr, events, n,
                                                               &full);
        else if (plain)
            FusedStretch<Lanes4, L, false, false, kFullPlain>(r.Wave, first, from, count, osc, f, nullptr, events, n,
                                                              &full);
        else
            FusedStretch<Lanes4, L, false, false, kFullOnly>(r.Wave, first, from, count, osc, f, nullptr, events, n,
                                                             &full);
    }

    // Which oscillators some lane of first .. first + count - 1 hears, now
    // or from a start among events[0 .. n-1] on (FullLanes::AnyHeard).
    void Hearing(int first, int count, const SpanEvent* events, int n) {
        for (int o = 0; o < kOscillators; ++o) {
            bool any = false;
            for (int l = first; l < first + count; ++l) any = any || full.Heard[o][l];
            for (int e = 0; e < n && !any; ++e) any = events[e].Full && events[e].Full->Osc[o].Wave != kWaveOff;
            full.AnyHeard[o] = any;
        }
    }

    // Whether lanes first .. first + count - 1 hear their noise and both
    // oscillators now and at every start among events[0 .. n-1]: 0 not,
    // 2 both oscillators on pulse throughout, else 1.
    int AllPlain(int first, int count, const SpanEvent* events, int n) const {
        bool plain = true, pulses = true;
        for (int l = first; l < first + count; ++l) {
            plain = plain && full.Noise[l] && full.Heard[0][l] && full.Heard[1][l];
            pulses = pulses && full.PulseMask[0][l] && full.PulseMask[1][l];
        }
        for (int e = 0; e < n && plain; ++e) {
            const FullSpan* span = events[e].Full;
            plain = span && span->NoiseOn && span->Osc[0].Wave != kWaveOff && span->Osc[1].Wave != kWaveOff;
            pulses = pulses && plain && span->Osc[0].Wave == kWavePulse && span->Osc[1].Wave == kWavePulse;
        }
        return !plain ? 0 : pulses ? 2 : 1;
    }

    // Whether groups g .. g + count - 1 are all full voices' (FusedSources).
    bool AllFull(int g, int count) const {
        bool all = fused;
        for (int h = g; h < g + count; ++h) all = all && allFull[h];
        return all;
    }

    // Where FusedSources: the full voices' oscillators of every group over
    // frames pos..next-1 (within one span of every lane), added in place,
    // before a stretch that does not fuse them.
    void FullFrames(int32_t pos, int32_t next) {
        if (!fused) return;
        using Cycle = CycleOf<Lanes4>::Type;
        const Cycle cycle(r.Wave, nullptr);
        Hearing(0, L, nullptr, 0);
        for (int g = 0; g < G; ++g) {
            FullRegisters<Lanes4, Cycle> regs;
            LoadFull<Lanes4, L>(cycle, full, kLanes * g, regs);
            float* frame = frames + size_t(pos) * stride + kLanes * g;
            for (int32_t n = pos; n < next; ++n, frame += stride)
                FullSourcesInPlace<Lanes4, L>(cycle, full, kLanes * g, frame, regs);
            StoreFull<Lanes4, L>(cycle, full, kLanes * g, regs);
        }
    }

    // What group g's frames q..end-1 must hold before its fused stretch:
    // the noise, where the noise pass left it out; a ringing lane's outputs,
    // its record replayed or (its input worked out, being silent) recorded.
    // Says whether any lane rests or rings.
    void KnownInputs(int g, int32_t q, int32_t end, bool& resting, bool& ringing) {
        for (int l = kLanes * g; b.NoiseOnDemand[g] && l < kLanes * (g + 1); ++l) {
            if (f.Mode[l] == LaneMode::Computed) {
                SilentNoiseSpans(l, q, end);
            } else if (f.Mode[l] == LaneMode::Resting) { // its registers' zeros stay zeros
                for (int32_t n = q; n < end; ++n) frames[size_t(n) * stride + l] = 0;
            }
        }
        alignas(16) int32_t replaying[kLanes];
        bool anyReplaying = false;
        for (int k = 0; k < kLanes; ++k) {
            const int l = kLanes * g + k;
            resting = resting || f.Mode[l] == LaneMode::Resting;
            ringing = ringing || f.Mode[l] == LaneMode::Ringing;
            replaying[k] = f.Mode[l] == LaneMode::Ringing && f.Replaying[l] ? -1 : 0;
            anyReplaying = anyReplaying || replaying[k];
        }
        if (anyReplaying) f.Replay(g, replaying, frames, q, end);
        for (int l = kLanes * g; l < kLanes * (g + 1); ++l) {
            if (f.Mode[l] != LaneMode::Ringing || replaying[l - kLanes * g]) continue; // recording, then
            const SpanStart& span = at.Current(l);
            float* column = frames + size_t(q) * stride + l;
            if (f.ComputeRinging(l, span, q, end, column, stride)) continue;
            for (int32_t n = q; n < end; ++n) column[size_t(n - q) * stride] = SilentInput(span.Src, n - span.Start);
            f.RecordRinging(l, column, stride, end - q, r.VoiceOut[l]);
        }
    }

    // The noise stage's frames q..end-1 of computed lane l in a group whose
    // noise pass was left out: span by span, back from the one its cursor
    // is in (the stretch may have taken some of its starts).
    void SilentNoiseSpans(int l, int32_t q, int32_t end) {
        const SpanPlan& plan = *b.Plans[l];
        int32_t to = end;
        for (int k = at.Span[l]; to > q; --k) {
            const SpanStart& span = plan.Span[k];
            const int32_t from = span.Start > q ? span.Start : q;
            for (int32_t n = from; n < to; ++n)
                frames[size_t(n) * stride + l] = SilentNoise(span.Src.Noise, n - span.Start);
            to = from;
        }
    }

    // The lanes first .. first + Count - 1 some filter memory of which
    // stands far above the subnormals (2^-900 or more) while none is among
    // them, as bits from first's on, four lanes to a compare: at a silent
    // span's start their tails' checks would find them neither at rest nor
    // ringing nor partly subnormal, and they go on computed. Should one sink
    // faster than that, the checks come at a later start instead, which
    // changes no bit (they only ever take shortcuts to the same bits).
    template <int Count>
    uint32_t FarFromRest(int first) const {
        static_assert(Count % kLanes == 0, "whole groups");
        const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
        const __m256d far = _mm256_set1_pd(0x1p-900), normal = _mm256_set1_pd(0x1p-1022);
        const __m256d zero = _mm256_setzero_pd();
        uint32_t bits = 0;
        for (int k = 0; k < Count; k += kLanes) {
            const double* outs[4] = {f.Out1 + first + k, f.Out2 + first + k, f.Out3 + first + k, f.Out4 + first + k};
            __m256d anyFar = zero, anySubnormal = zero;
            for (const double* out : outs) {
                const __m256d v = _mm256_load_pd(out), size = _mm256_and_pd(v, magnitude);
                anyFar = _mm256_or_pd(anyFar, _mm256_cmp_pd(size, far, _CMP_GE_OQ));
                anySubnormal = _mm256_or_pd(anySubnormal, _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_NEQ_OQ),
                                                                        _mm256_cmp_pd(size, normal, _CMP_LT_OQ)));
            }
            bits |= uint32_t(_mm256_movemask_pd(_mm256_andnot_pd(anySubnormal, anyFar))) << k;
        }
        return bits;
    }

    // Whether lane l's next span changes nothing of its way but its levels,
    // steps and coefficients: a computed lane going into a loud span or
    // (FarFromRest) a silent one, or a lane at rest into a silent one with
    // the coefficients of its check (Classify would leave each as it is).
    bool SimpleStart(int l, bool farFromRest) const {
        const SpanPlan& plan = *b.Plans[l];
        const int k = at.Span[l] + 1;
        if (k >= plan.Spans) return false;
        const SpanStart& s = plan.Span[k];
        if (f.Mode[l] == LaneMode::Computed) return !Silent(s.Src) || farFromRest;
        if (f.Mode[l] != LaneMode::Resting || !Silent(s.Src)) return false;
        const RestCheck& check = b.Tails[l]->Rest;
        const double a = s.CutoffCoef;
        return check.Known && check.AtRest && Bits(FilterGain(a)) == check.Key[4] && Bits(s.Feedback) == check.Key[5] &&
               Bits(1 - a) == check.Key[6];
    }

    // The span starts at `end` of the lanes `ending` names (bits from lane
    // first's on) as events of the stretch from q, appended to events[0 ..
    // n-1], if every one is a SimpleStart and there is room; their lanes move
    // on to the new spans (a computed one's tail checks ended, as StartSpan
    // does; a resting one's memory from its last input is taken where its
    // rest ends, as the last input then is). False takes none.
    bool TakeStarts(int first, uint32_t ending, uint32_t far, int32_t q, int32_t end, SpanEvent* events, int& n) {
        for (uint32_t bits = ending; bits; bits &= bits - 1) {
            const int k = __builtin_ctz(bits);
            if (!SimpleStart(first + k, (far >> k) & 1)) return false;
        }
        if (n + __builtin_popcount(ending) > kMaxSpanEvents) return false;
        for (uint32_t bits = ending; bits; bits &= bits - 1) {
            const int l = first + __builtin_ctz(bits);
            at.Advance(l, end);
            if (f.Mode[l] == LaneMode::Computed && b.Tails[l]) {
                f.Replaying[l] = false;
                b.Tails[l]->Rest.Known = false;
                b.Tails[l]->LeaveCycle();
            }
            const SpanStart& s = at.Current(l);
            const OscillatorSource& o = s.Src.Osc[0];
            events[n++] = SpanEvent{end - q,
                                    l,
                                    o.Level,
                                    o.LevelStep,
                                    o.PhaseStep,
                                    s.Src.Band,
                                    FilterGain(s.CutoffCoef),
                                    s.Feedback,
                                    1 - s.CutoffCoef,
                                    fused ? FullOf(l) : nullptr};
        }
        return true;
    }

    // Lanes first .. first + Count - 1 from pos to stop through fuse(q, end,
    // events, n) for frames q..end-1, cut at their own span starts but for
    // those the stretch takes on its way (TakeStarts).
    template <int Count, class Fuse>
    void RunOn(int first, int32_t pos, int32_t stop, Fuse fuse) {
        SpanEvent events[kMaxSpanEvents];
        LaneEnds<Count> ends;
        for (int32_t q = pos; q < stop;) {
            ends.Load(at, first);
            int32_t end = ends.First(stop);
            uint32_t ending = ends.At(end);
            const uint32_t far = FarFromRest<Count>(first); // the memories stand still until fuse
            int n = 0;
            while (end < stop && TakeStarts(first, ending, far, q, end, events, n)) {
                for (uint32_t bits = ending; bits; bits &= bits - 1) {
                    const int k = __builtin_ctz(bits);
                    ends.Set(k, at.End[first + k]);
                }
                end = ends.First(stop);
                ending = ends.At(end);
            }
            fuse(q, end, events, n);
            q = end;
            if (q >= stop) break;
            for (uint32_t bits = ending; bits; bits &= bits - 1) StartSpan(first + __builtin_ctz(bits), q);
        }
    }

    // Every lane computed from pos up to next, some pair of groups silent or a group
    // whose noise is on demand: the silent groups' filters alone, all four
    // together where they all are, else by pairs (SilentGroups); the others,
    // and any whose filters alone cannot tell the input's sign, through the
    // whole chain.
    void SilentStretch(int32_t pos, int32_t next, const bool* silent) {
        FullFrames(pos, next);
        bool allSilent = true;
        for (int g = 0; g < G; ++g) allSilent = allSilent && silent[g];
        float* frame = frames + size_t(pos) * stride;
        const int32_t count = next - pos;
        const bool allTogether = G == 4 && allSilent; // SilentGroups over all four first
        double lastProduct[L];
        bool filtersAlone[G] = {};
        const bool allAlone = allTogether && SilentGroups<L, G>(0, frame, count, osc, f, noVoice, lastProduct);
        for (int g = 0; g < G; ++g) filtersAlone[g] = allAlone;
        for (int g = 0; g < G && !allAlone; g += 2) {
            if (silent[g] && silent[g + 1] && !allTogether &&
                SilentGroups<L, 2>(g, frame, count, osc, f, noVoice, lastProduct)) {
                filtersAlone[g] = filtersAlone[g + 1] = true;
                continue;
            }
            // A zero product in a silent stretch, or a group whose noise was
            // not run: its noise (again), then the whole chain.
            for (int h = g; h < g + 2; ++h)
                if ((silent[g] && silent[g + 1]) || b.NoiseOnDemand[h])
                    for (int l = kLanes * h; l < kLanes * (h + 1); ++l) FillSilentNoise(at, frames, l, pos, next);
            FusedStretch<Lanes4, L, false, false, kClassic, Clean>(r.Wave, kLanes * g, frame, count, osc, f);
        }
        // The last input's sign, where it reached the first pole's memory.
        for (int l = 0; l < L; ++l) {
            if (!filtersAlone[l / kLanes] || lastProduct[l] != 0 || !b.Filters[l]) continue;
            const SpanStart& span = at.Current(l);
            const float x = SilentInput(span.Src, next - 1 - span.Start);
            f.In1[l] = f.Gain[l] * (double(x) - lastProduct[l]);
        }
        std::memset(r.Limited + pos, 1, size_t(next - pos));
    }

    // Some lane resting or ringing from pos up to next, or a group whose sources are
    // skipped: each stage over the whole stretch, the oscillator of the
    // groups with sources first, then the ringing lanes' records, then the
    // computed filters with the known outputs blended in; the limiter comes
    // after, in its own pass.
    void MixedStretch(int32_t pos, int32_t next, bool anyResting, bool anyRinging, bool noneComputed) {
        FullFrames(pos, next);
        for (int g = 0; g < G; ++g) {
            for (int l = kLanes * g; b.NoiseOnDemand[g] && l < kLanes * (g + 1); ++l)
                FillSilentNoise(at, frames, l, pos, next);
            if (!b.SourcesSkipped[g]) OscillatorFrames<L, Clean>(r, osc, g, frames, pos, next);
        }
        if (anyRinging) RingingLanes(pos, next);
        MixedFilters(pos, next, anyResting, anyRinging, noneComputed);
    }

    // Ringing lanes from pos up to next: the replaying ones four to a group; the
    // others (recording still) one by one, which may start them replaying.
    void RingingLanes(int32_t pos, int32_t next) {
        for (int g = 0; g < G; ++g) {
            alignas(16) int32_t replaying[kLanes];
            bool any = false;
            for (int k = 0; k < kLanes; ++k) {
                const int l = kLanes * g + k;
                replaying[k] =
                    f.Mode[l] == LaneMode::Ringing && f.Replaying[l] && !(f.ReplaysThroughout[l] && b.SourcesSkipped[g])
                        ? -1
                        : 0;
                any = any || replaying[k];
            }
            if (any) f.Replay(g, replaying, frames, pos, next);
            for (int k = 0; k < kLanes; ++k) {
                const int l = kLanes * g + k;
                if (f.Mode[l] == LaneMode::Ringing && !f.Replaying[l])
                    f.RecordRinging(l, frames + size_t(pos) * stride + l, stride, next - pos, r.VoiceOut[l]);
            }
        }
    }

    // The filters of the mixed stretch: computed in the registers, the
    // resting lanes' outputs and the ringing lanes' frames blended in; where
    // no lane is computed, only those (a group of four ringing ones left alone).
    void MixedFilters(int32_t pos, int32_t next, bool anyResting, bool anyRinging, bool noneComputed) {
        __m128 restOuts[G], restMasks[G], ringMasks[G];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            restOuts[g] = _mm_load_ps(f.RestingOutput + kLanes * g);
            restMasks[g] = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(f.RestingMask) + g));
            ringMasks[g] = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(f.RingingMask) + g));
        }
        float* frame = frames + size_t(pos) * stride;
        if (noneComputed) {
            bool ringingGroup[G];
            for (int g = 0; g < G; ++g) {
                ringingGroup[g] = true;
                for (int k = 0; k < kLanes; ++k) ringingGroup[g] = ringingGroup[g] && f.RingingMask[kLanes * g + k];
            }
            for (int32_t n = pos; n < next; ++n, frame += stride) {
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) {
                    if (ringingGroup[g]) continue;
                    __m128 y = restOuts[g];
                    if (anyRinging) y = _mm_blendv_ps(y, _mm_load_ps(frame + kLanes * g), ringMasks[g]);
                    _mm_store_ps(frame + kLanes * g, y);
                }
            }
            return;
        }
        __m256d gain[G], fb[G], hold[G], in1[G], out1[G], out2[G], out3[G], out4[G];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            gain[g] = _mm256_load_pd(f.Gain + kLanes * g);
            fb[g] = _mm256_load_pd(f.Feedback + kLanes * g);
            hold[g] = _mm256_load_pd(f.Hold + kLanes * g);
            in1[g] = _mm256_load_pd(f.In1 + kLanes * g);
            out1[g] = _mm256_load_pd(f.Out1 + kLanes * g);
            out2[g] = _mm256_load_pd(f.Out2 + kLanes * g);
            out3[g] = _mm256_load_pd(f.Out3 + kLanes * g);
            out4[g] = _mm256_load_pd(f.Out4 + kLanes * g);
        }
        const int32_t count = next - pos;
        if (anyRinging)
            FilterFrames<G, true, true>(frame, count, gain, fb, hold, in1, out1, out2, out3, out4, restOuts, restMasks,
                                        ringMasks);
        else if (anyResting)
            FilterFrames<G, true, false>(frame, count, gain, fb, hold, in1, out1, out2, out3, out4, restOuts, restMasks,
                                         ringMasks);
        else // every lane computed: nothing to blend in
            FilterFrames<G, false, false>(frame, count, gain, fb, hold, in1, out1, out2, out3, out4, restOuts,
                                          restMasks, ringMasks);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            _mm256_store_pd(f.In1 + kLanes * g, in1[g]);
            _mm256_store_pd(f.Out1 + kLanes * g, out1[g]);
            _mm256_store_pd(f.Out2 + kLanes * g, out2[g]);
            _mm256_store_pd(f.Out3 + kLanes * g, out3[g]);
            _mm256_store_pd(f.Out4 + kLanes * g, out4[g]);
        }
    }

    // What the buffer leaves of each lane: its memories back from wherever
    // its mode kept them, its oscillator where it ran.
    void Ends() {
        BufferEnd* ends = r.Ends;
        for (int l = 0; l < L; ++l) {
            if (!quiet && f.Mode[l] == LaneMode::Resting) f.RestEnd(l, at.Current(l), samples);
            f.Unpark(l);
            if (!SourcesSkipped(l)) {
                ends[l].Src.Osc[0].Phase = osc.Phase[l];
                ends[l].Src.Osc[0].Level = float(osc.Amp[l]);
            }
            if (fused && b.Plans[l]->FullSources) full.End(l, r.FullEnds[l]);
            ends[l].FilterIn1 = f.In1[l];
            ends[l].FilterOut[0] = f.Out1[l];
            ends[l].FilterOut[1] = f.Out2[l];
            ends[l].FilterOut[2] = f.Out3[l];
            ends[l].FilterOut[3] = f.Out4[l];
        }
    }
};

// Whether limited[0 .. samples-1] are all set: the filters' stage limited
// every frame on its way (the fused stretches of a buffer where every voice
// sounds).
bool AllLimited(const uint8_t* limited, int32_t samples) {
    constexpr uint64_t kAll = 0x0101010101010101u;
    int32_t n = 0;
    for (; n + 8 <= samples; n += 8) {
        uint64_t eight;
        std::memcpy(&eight, limited + n, sizeof eight);
        if (eight != kAll) return false;
    }
    for (; n < samples; ++n)
        if (!limited[n]) return false;
    return true;
}

// The limiter over every frame, written out voice after voice: each block of
// 4 samples by 4 voices is turned round on the way; with `inPlace`, left in
// the frames instead, for a mix that reads them there. The frames up to the
// next multiple of 4 are zeroed first, so the last block reads defined
// values. Frames the filters' stage limited already (limited[n] set) are
// only turned round (in place, not touched).
// A group whose sources were skipped (its filters resting or replaying
// among the subnormals) mostly holds zeros, which the limiter gives back as they are
// (+0 and -0 alike): a block of them is only turned round.
void Limiter(float* frames, int stride, int32_t samples, const VoiceRows& out, const bool* sourcesSkipped,
             const bool* wroteVoiceOut, uint8_t* limited, bool inPlace) {
    if (inPlace && AllLimited(limited, samples)) return; // the frames are as the mix reads them
    const int32_t blocks = (samples + kLanes - 1) / kLanes;
    for (int32_t n = samples; n < blocks * kLanes; ++n) {
        for (int l = 0; l < stride; ++l) frames[size_t(n) * stride + l] = 0;
        limited[n] = 0;
    }
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int g = 0; g < stride / kLanes; ++g) {
        for (int32_t b = 0; b < blocks && !wroteVoiceOut[g]; ++b) {
            float* at = frames + size_t(b) * kLanes * stride + kLanes * g;
            uint32_t done; // limited[] of the block's four samples
            std::memcpy(&done, limited + size_t(b) * kLanes, sizeof done);
            if (inPlace && done == 0x01010101) continue;
            __m128 r0 = _mm_load_ps(at);
            __m128 r1 = _mm_load_ps(at + stride);
            __m128 r2 = _mm_load_ps(at + 2 * stride);
            __m128 r3 = _mm_load_ps(at + 3 * stride);
            const __m128 any = _mm_and_ps(_mm_or_ps(_mm_or_ps(r0, r1), _mm_or_ps(r2, r3)), magnitude);
            const bool limits = done != 0x01010101 &&
                                (!sourcesSkipped[g] || !_mm_testz_si128(_mm_castps_si128(any), _mm_castps_si128(any)));
            if (limits) {
                const uint8_t* d = limited + size_t(b) * kLanes;
                if (!d[0]) r0 = Limit<Lanes4>(r0);
                if (!d[1]) r1 = Limit<Lanes4>(r1);
                if (!d[2]) r2 = Limit<Lanes4>(r2);
                if (!d[3]) r3 = Limit<Lanes4>(r3);
            }
            if (inPlace) {
                if (!limits) continue;
                _mm_store_ps(at, r0);
                _mm_store_ps(at + stride, r1);
                _mm_store_ps(at + 2 * stride, r2);
                _mm_store_ps(at + 3 * stride, r3);
                continue;
            }
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const size_t n = size_t(b) * kLanes;
            _mm_store_ps(out[kLanes * g] + n, r0);
            _mm_store_ps(out[kLanes * g + 1] + n, r1);
            _mm_store_ps(out[kLanes * g + 2] + n, r2);
            _mm_store_ps(out[kLanes * g + 3] + n, r3);
        }
    }
}

} // namespace

namespace {
template <bool Clean>
void FilterPassOf(StagedBuffer& b) {
    switch (b.Groups) {
    case 1: FilterPass<1, Clean>(b).Run(); break;
    case 2: FilterPass<2, Clean>(b).Run(); break;
    case 3: FilterPass<3, Clean>(b).Run(); break;
    default: FilterPass<4, Clean>(b).Run(); break;
    }
}

// Whether some lane's span reads a clean copy.
bool AnyCleanSpan(const StagedBuffer& b) {
    for (int l = 0; l < kLanes * b.Groups; ++l)
        if (b.Plans[l]->CleanSpans) return true;
    return false;
}
} // namespace

void StagedFilterPass(StagedBuffer& b) {
    if (AnyCleanSpan(b))
        FilterPassOf<true>(b);
    else
        FilterPassOf<false>(b);
}

void StagedLimiterPass(const StagedBuffer& b) {
    StagedRenderer& r = *b.Renderer;
    Limiter(r.Interleaved, kLanes * b.Groups, b.Samples, r.VoiceOut, b.SourcesSkipped, b.WroteVoiceOut, r.Limited,
            r.KeepsFrames);
    for (int g = 0; g < kStagedGroups; ++g) r.GroupInRows[g] = g < b.Groups && (b.WroteVoiceOut[g] || !r.KeepsFrames);
}

void StagedLimiter(float* samples, int32_t count) {
    for (int32_t n = 0; n + kLanes <= count; n += kLanes)
        _mm_storeu_ps(samples + n, Limit<Lanes4>(_mm_loadu_ps(samples + n)));
}

LUMO_TARGET_AVX2_END
