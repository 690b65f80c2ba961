#include "voice/SampleChain.h"

#include "voice/CleanWaves.h"
#include "voice/OscillatorLoops.h"
#include "voice/SilentTail.h"
#include "voice/Tables.h"
#include "voice/SoundState.h"

#include <cmath>

#include <emmintrin.h>

void NoiseStage(NoiseState& noise, float* samples, int32_t count) {
    int32_t index = noise.NoiseIndex;
    double level = noise.NoiseLevel;
    double step = noise.NoiseStep;
    for (int32_t n = 0; n < count; ++n) {
        samples[n] = NoiseSample(index, level);
        index = NoiseIndexAfter(index, 1);
        level = level + step;
    }
    noise.NoiseLevel = float(level);
    noise.NoiseIndex = index;
}

// The default voice keeps the pulse phase where the note start put it.
void OscillatorStage(Oscillator& osc, float* samples, int32_t count) {
    SawLoop(osc, samples, count, [](uint32_t phase) { return WaveAt(phase); });
}

namespace {
// The filter's eight memories to locals and back.
inline void LoadPoles(const FilterState& filter, double in[kFilterPoles], double out[kFilterPoles]) {
#pragma GCC unroll 4
    for (int k = 0; k < kFilterPoles; ++k) {
        in[k] = filter.FilterInputs[k];
        out[k] = filter.FilterOutputs[k];
    }
}
inline void StorePoles(FilterState& filter, const double in[kFilterPoles], const double out[kFilterPoles]) {
#pragma GCC unroll 4
    for (int k = 0; k < kFilterPoles; ++k) {
        filter.FilterInputs[k] = in[k];
        filter.FilterOutputs[k] = out[k];
    }
}
} // namespace

void MovePhases(Oscillator& osc, int32_t count) {
    osc.Phase = PhaseAfter(osc.Phase, osc.PhaseStep, count);
    osc.PulsePhase = PhaseAfter(osc.PulsePhase, osc.PulseStep, count);
}

void SawStage(Oscillator& osc, float* samples, int32_t count) {
    OscillatorStage(osc, samples, count);
    osc.PulsePhase = PhaseAfter(osc.PulsePhase, osc.PulseStep, count);
}

void PulseStage(Oscillator& osc, float* samples, int32_t count) {
    PulseLoop(osc, samples, count, [](uint32_t phase) { return WaveAt(phase); });
}

void ZeroStage(float* samples, int32_t count) {
    for (int32_t n = 0; n < count; ++n) samples[n] = 0.0f;
}

void FilterStage(FilterState& filter, SilentTail& tail, float* samples, int32_t count) {
    const double a = filter.CutoffCoef;
    const double fb = filter.Feedback;
    const double hold = 1 - a;
    if (tail.Skip && SilentTailSpan(filter, tail, samples, count, a, fb, hold)) return;
    const double gain = FilterGain(a);
    double in[kFilterPoles], out[kFilterPoles];
    LoadPoles(filter, in, out);
    for (int32_t n = 0; n < count; ++n)
        samples[n] = float(FourPoleStep(FilterInput(samples[n], gain, fb, out[3]), hold, in, out));
    StorePoles(filter, in, out);
}

namespace {

// 3276 * sign(x) * (1 - (1 - |x|)^4) for |x| <= 1, flat beyond. A NaN fails
// every comparison below and so comes out as -3276.
inline float Limit(float sample) {
    double x = sample * kLimiterIn;
    if (!(x >= 0)) {
        if (!(x >= -1)) {
            x = -1;
        } else {
            x = (2 + x) * x;
            x = (2 + x) * x;
        }
    } else if (x > 1) {
        x = 1;
    } else {
        // Each pass maps x to 1 - (1 - x)^2, so two give the fourth power: sample 1638 is x = 0.5,
        // then 0.75, then 0.9375, and comes out near 3071.
        x = (2 - x) * x;
        x = (2 - x) * x;
    }
    return float(x * kVoicePeak);
}

// The same curve without branches, for the fused span, where the sign of a
// quiet signal is as good as random and every mispredicted branch would wait
// out the pipeline: clamped to [-1, 1] first (max gives -1 for a NaN, its
// second operand, as the comparisons above do), then (2 - |x|) * x twice,
// which is the branches' arithmetic for either sign to the bit.
inline float LimitFlat(float sample) {
    const __m128d sign = _mm_set_sd(-0.0), two = _mm_set_sd(2);
    __m128d x = _mm_mul_sd(_mm_set_sd(double(sample)), _mm_set_sd(kLimiterIn));
    // The max has to come first: min would turn a NaN into 1 and flip the result to +3276.
    x = _mm_min_sd(_mm_max_sd(x, _mm_set_sd(-1)), _mm_set_sd(1));
    x = _mm_mul_sd(_mm_sub_sd(two, _mm_andnot_pd(sign, x)), x);
    x = _mm_mul_sd(_mm_sub_sd(two, _mm_andnot_pd(sign, x)), x);
    return float(_mm_cvtsd_f64(x) * kVoicePeak);
}

} // namespace

float LimitSampleFlat(float sample) { return LimitFlat(sample); }

// Keeps no state, so the way a block is cut into spans does not affect it.
void LimiterStage(float* samples, int32_t count) {
    for (int32_t n = 0; n < count; ++n) samples[n] = Limit(samples[n]);
}

namespace {
// FusedSpan's loop over the wave it reads: wave(phase) as a double.
template <typename Wave>
inline void FusedSpanOver(NoiseState& noise, Oscillator& osc, FilterState& filter, SilentTail& tail, float* samples,
                          int32_t count, Wave wave) {
    int32_t index = noise.NoiseIndex;
    double level = noise.NoiseLevel;
    const double levelStep = noise.NoiseStep;
    uint32_t phase = osc.Phase;
    const uint32_t phaseStep = osc.PhaseStep;
    double amp = osc.Amplitude;
    const double ampStep = osc.AmplitudeStep;
    const double fb = filter.Feedback;
    const double hold = 1 - filter.CutoffCoef;
    const double gain = FilterGain(filter.CutoffCoef);
    double in[kFilterPoles], out[kFilterPoles];
    LoadPoles(filter, in, out);
    for (int32_t n = 0; n < count; ++n) {
        const float sample = NoiseSample(index, level);
        index = NoiseIndexAfter(index, 1);
        level = level + levelStep;
        const float x = float(wave(phase) * amp + sample); // WithOscillator's sum
        amp = amp + ampStep;
        phase = phase + phaseStep;
        samples[n] = LimitFlat(float(FourPoleStep(FilterInput(x, gain, fb, out[3]), hold, in, out)));
    }
    noise.NoiseLevel = float(level);
    noise.NoiseIndex = index;
    osc.Amplitude = float(amp);
    osc.Phase = phase;
    StorePoles(filter, in, out);
    if (tail.Skip) { // as SilentTailSpan leaves them when it hands a span back
        tail.Rest.Known = false;
        tail.LeaveCycle();
    }
}
} // namespace

void FusedSpan(NoiseState& noise, Oscillator& osc, FilterState& filter, SilentTail& tail, float* samples,
               int32_t count) {
    FusedSpanOver(noise, osc, filter, tail, samples, count, [](uint32_t phase) { return WaveAt(phase); });
}

void FusedCleanSpan(NoiseState& noise, Oscillator& osc, FilterState& filter, SilentTail& tail, float* samples,
                    int32_t count) {
    const float* band = osc.Band;
    FusedSpanOver(noise, osc, filter, tail, samples, count,
                  [band](uint32_t phase) { return CleanWaveAt(band, phase); });
}
