// The staged renderer's sources pass (voice/StagedBuffer.h), built for AVX2:
// the full voice's oscillators, four lanes to a register, added to the
// noise the noise pass wrote (or to +0 where a voice's noise is off), each
// lane in the full voice's order and arithmetic (Voice::RenderSourcesFull):
// osc 1, then osc 2, each a saw wave(Phase) or a pulse wave(Phase) -
// wave(PulsePhase) times its level, or nothing where it is off; the wave
// the classic cycle, or under clean waves the copy the span's update chose. A saw is the
// pulse's arithmetic with the second wave times 0, whose zero leaves the
// first wave as it is (the wave is never -0); an oscillator that is off
// leaves the sum as it was. The filters' pass then adds the spans' standing
// oscillator 1, a -0, and filters.
//
// The headers shared with the rest of the engine come first and are built
// for any x86-64; the target below takes AVX2 for what follows only
// (voice/TargetPragmas.h).
#include "patch/Voicing.h"
#include "voice/CleanWaves.h"
#include "voice/SpanPlan.h"
#include "voice/StagedBuffer.h"
#include "voice/StagedRender.h"
#include "voice/Sources.h"
#include "voice/Tables.h"
#include "voice/TargetPragmas.h"

#include <immintrin.h>

#include <cstdint>

LUMO_TARGET_AVX2_BEGIN

#include "voice/Lanes4.h"
#include "voice/StagedCursors.h"

namespace {

using V = Lanes4;

// One group's oscillators, one array per field, as the registers load them.
struct SourceLanes {
    alignas(32) double Level[kOscillators][kLanes];
    alignas(32) double LevelStep[kOscillators][kLanes];
    alignas(32) double Pulse[kOscillators][kLanes]; // 1: the pulse's second wave counts; 0: a saw
    alignas(16) uint32_t Phase[kOscillators][kLanes];
    alignas(16) uint32_t PhaseStep[kOscillators][kLanes];
    alignas(16) uint32_t PulsePhase[kOscillators][kLanes];
    alignas(16) uint32_t PulseStep[kOscillators][kLanes];
    alignas(16) uint32_t Heard[kOscillators][kLanes]; // all ones where the oscillator sounds
    alignas(16) uint32_t Noise[kLanes];               // all ones where the noise sounds
    // Clean waves: where the copy each lane reads starts among the copies
    // (a lane on the classic cycle reads the first, to no effect), and all
    // ones where the copy is the lane's wave.
    alignas(16) int32_t Band[kOscillators][kLanes];
    alignas(32) int64_t Clean[kOscillators][kLanes];

    // Lane l from span k of its plan; a lane without full sources (no
    // voice) keeps its frames as they are.
    void Start(int l, const SpanPlan& plan, int k, bool restart) {
        if (!plan.FullSources) {
            for (int o = 0; o < kOscillators; ++o) {
                Heard[o][l] = 0;
                Level[o][l] = LevelStep[o][l] = Pulse[o][l] = 0;
                Phase[o][l] = PhaseStep[o][l] = PulsePhase[o][l] = PulseStep[o][l] = 0;
                Band[o][l] = 0;
                Clean[o][l] = 0;
            }
            Noise[l] = ~0u;
            return;
        }
        const FullSpan& span = plan.Full[k];
        for (int o = 0; o < kOscillators; ++o) {
            const FullOscillator& osc = span.Osc[o];
            Heard[o][l] = osc.Wave == kWaveSaw || osc.Wave == kWavePulse ? ~0u : 0;
            Pulse[o][l] = osc.Wave == kWavePulse ? 1 : 0;
            Level[o][l] = osc.Level;
            LevelStep[o][l] = osc.LevelStep;
            PhaseStep[o][l] = osc.PhaseStep;
            PulseStep[o][l] = osc.PulseStep;
            Band[o][l] = osc.Band ? int32_t(osc.Band - CleanBandTable(0)) : 0;
            Clean[o][l] = osc.Band ? -1 : 0;
            if (restart) { // the phases run on from span to span, as the voice's do
                Phase[o][l] = osc.Phase;
                PulsePhase[o][l] = osc.PulsePhase;
            }
        }
        Noise[l] = span.NoiseOn ? ~0u : 0;
    }
};

// The wave at four lanes' phases: entry and rise, times the phase's low bits.
inline V::D WaveAt(const double (*wave)[2], V::I phase) {
    V::D w, rise;
    V::Entries(wave, phase, w, rise);
    return V::Add(w, V::Mul(rise, V::ToDouble(V::AndI(phase, V::SetI(int32_t(kFractionMask))))));
}

// The copies' wave at four lanes' phases, each lane in its own copy (band:
// where it starts among the copies): entry i and the way on to entry i + 1,
// in double (CleanWaveAt).
inline V::D CleanWavesAt(const float* copies, V::I band, V::I phase) {
    const V::I at = V::AddI(band, _mm_srli_epi32(phase, kCleanShift));
    const V::D w0 = V::ToDouble(_mm_i32gather_ps(copies, at, 4));
    const V::D w1 = V::ToDouble(_mm_i32gather_ps(copies, V::AddI(at, V::SetI(1)), 4));
    const V::D fraction =
        V::Mul(V::ToDouble(V::AndI(phase, V::SetI(int32_t(kCleanFractionMask)))), V::Set(kCleanFraction));
    return V::Add(w0, V::Mul(V::Sub(w1, w0), fraction));
}

// One oscillator of four lanes over frames pos..next-1 (frame at the
// first), added in place; its level and phases carried in `lanes`. Pulse:
// some lane's second wave counts (else every lane is a saw, or off, and the
// second wave is not looked at). Waves: kClassic every lane on the classic
// cycle, kCopies every heard lane on a copy, kBoth some of each (each lane
// takes its own). The noise mask is applied on the way in when `noise` is
// given (the first oscillator's run).
enum Waves { kClassic, kCopies, kBoth };
template <bool Pulse, Waves W>
inline void OscillatorRun(const double (*wave)[2], SourceLanes& lanes, int o, float* frame, int stride, int32_t count,
                          const uint32_t* noise) {
    V::D level = V::Load(lanes.Level[o]);
    const V::D levelStep = V::Load(lanes.LevelStep[o]), pulse = V::Load(lanes.Pulse[o]);
    V::I phase = V::LoadI(lanes.Phase[o]), pulsePhase = V::LoadI(lanes.PulsePhase[o]);
    const V::I phaseStep = V::LoadI(lanes.PhaseStep[o]), pulseStep = V::LoadI(lanes.PulseStep[o]);
    const __m128 heard = _mm_castsi128_ps(V::LoadI(lanes.Heard[o]));
    const __m128 keep = noise ? _mm_castsi128_ps(V::LoadI(noise)) : _mm_castsi128_ps(V::SetI(-1));
    const V::D clean = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.Clean[o])));
    const V::I band = V::LoadI(reinterpret_cast<const uint32_t*>(lanes.Band[o]));
    const float* copies = CleanBandTable(0);
    auto waveAt = [&](V::I at) {
        if (W == kClassic) return WaveAt(wave, at);
        if (W == kCopies) return CleanWavesAt(copies, band, at);
        return _mm256_blendv_pd(WaveAt(wave, at), CleanWavesAt(copies, band, at), clean);
    };
    // Every lane heard and no lane's noise off (the usual case): the mask
    // and the blend would leave every bit as it is, so they are left out.
    const bool plain = _mm_movemask_ps(heard) == 0xF && _mm_movemask_ps(keep) == 0xF;
    if (plain) {
        for (int32_t n = 0; n < count; ++n, frame += stride) {
            const V::F x = V::LoadF(frame);
            V::D s = waveAt(phase);
            if (Pulse) s = V::Sub(s, V::Mul(pulse, waveAt(pulsePhase)));
            V::StoreF(frame, V::ToFloat(V::Add(V::Mul(s, level), V::ToDouble(x))));
            level = V::Add(level, levelStep);
            phase = V::AddI(phase, phaseStep);
            pulsePhase = V::AddI(pulsePhase, pulseStep);
        }
    } else {
        for (int32_t n = 0; n < count; ++n, frame += stride) {
            const V::F x = _mm_and_ps(V::LoadF(frame), keep); // +0 where the noise is off
            V::D s = waveAt(phase);
            if (Pulse) s = V::Sub(s, V::Mul(pulse, waveAt(pulsePhase)));
            const V::F sum = V::ToFloat(V::Add(V::Mul(s, level), V::ToDouble(x)));
            V::StoreF(frame, V::Blend(x, sum, heard));
            level = V::Add(level, levelStep);
            phase = V::AddI(phase, phaseStep);
            pulsePhase = V::AddI(pulsePhase, pulseStep);
        }
    }
    V::Store(lanes.Level[o], level);
    V::StoreI(lanes.Phase[o], phase);
    V::StoreI(lanes.PulsePhase[o], pulsePhase);
}

// Group g's oscillators over the whole buffer, cut where one of its lanes
// starts a span: stretch by stretch, osc 1 over the stretch, then osc 2
// (each sample's sum in that order, as the voice adds them). An oscillator
// no lane hears only moves its phases on.
void SourcesGroup(const StagedBuffer& b, int g) {
    StagedRenderer& r = *b.Renderer;
    const int stride = kLanes * b.Groups;
    const SpanPlan* const* plans = b.Plans + kLanes * g;
    SourceLanes lanes;
    Cursors<kLanes> at(plans);
    for (int l = 0; l < kLanes; ++l) lanes.Start(l, *plans[l], 0, true);
    int32_t pos = 0;
    for (;;) {
        const int32_t next = at.NextEnd();
        float* frame = r.Interleaved + size_t(pos) * stride + kLanes * g;
        bool noiseMasked = false;
        for (int o = 0; o < kOscillators; ++o) {
            bool heard = false, pulse = false, clean = false, classic = false;
            for (int l = 0; l < kLanes; ++l) {
                heard = heard || lanes.Heard[o][l];
                pulse = pulse || (lanes.Heard[o][l] && lanes.Pulse[o][l] != 0);
                clean = clean || (lanes.Heard[o][l] && lanes.Clean[o][l] != 0);
                classic = classic || (lanes.Heard[o][l] && lanes.Clean[o][l] == 0);
            }
            const Waves waves = !clean ? kClassic : classic ? kBoth : kCopies;
            const uint32_t* noise = noiseMasked ? nullptr : lanes.Noise;
            if (!heard && noiseMasked) {
                for (int l = 0; l < kLanes; ++l) {
                    lanes.Phase[o][l] = PhaseAfter(lanes.Phase[o][l], lanes.PhaseStep[o][l], next - pos);
                    lanes.PulsePhase[o][l] = PhaseAfter(lanes.PulsePhase[o][l], lanes.PulseStep[o][l], next - pos);
                }
                continue;
            }
            const int32_t n = next - pos;
            switch (waves) {
            case kClassic:
                pulse ? OscillatorRun<true, kClassic>(r.Wave, lanes, o, frame, stride, n, noise)
                      : OscillatorRun<false, kClassic>(r.Wave, lanes, o, frame, stride, n, noise);
                break;
            case kCopies:
                pulse ? OscillatorRun<true, kCopies>(r.Wave, lanes, o, frame, stride, n, noise)
                      : OscillatorRun<false, kCopies>(r.Wave, lanes, o, frame, stride, n, noise);
                break;
            case kBoth:
                pulse ? OscillatorRun<true, kBoth>(r.Wave, lanes, o, frame, stride, n, noise)
                      : OscillatorRun<false, kBoth>(r.Wave, lanes, o, frame, stride, n, noise);
                break;
            }
            noiseMasked = true;
        }
        if (!noiseMasked) { // neither oscillator heard: the noise mask alone
            for (int32_t n = pos; n < next; ++n)
                V::StoreF(frame + size_t(n - pos) * stride, _mm_and_ps(V::LoadF(frame + size_t(n - pos) * stride),
                                                                       _mm_castsi128_ps(V::LoadI(lanes.Noise))));
        }
        pos = next;
        if (pos >= b.Samples) break;
        for (int l = 0; l < kLanes; ++l)
            if (at.Advance(l, pos)) lanes.Start(l, *plans[l], at.Span[l], false);
    }
    // Levels are carried in double within a span and rounded to float at
    // its end; only the last span's ends outlive the buffer.
    for (int l = 0; l < kLanes; ++l) {
        FullSpan& end = r.FullEnds[kLanes * g + l];
        for (int o = 0; o < kOscillators; ++o) {
            end.Osc[o].Phase = lanes.Phase[o][l];
            end.Osc[o].PulsePhase = lanes.PulsePhase[o][l];
            end.Osc[o].Level = float(lanes.Level[o][l]);
        }
    }
}

} // namespace

void StagedSourcesPass(const StagedBuffer& b) {
    for (int g = 0; g < b.Groups; ++g) {
        bool any = false;
        for (int l = kLanes * g; l < kLanes * (g + 1); ++l) any = any || b.Plans[l]->FullSources;
        if (any) SourcesGroup(b, g);
    }
}

LUMO_TARGET_AVX2_END
