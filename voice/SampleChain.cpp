/*
 * Turns a voice's noise, wave-table and filter state into samples by two routes that must agree to
 * the bit: separate stages handing a float buffer along, and one loop that carries each sample
 * through in locals. Both read the steps and coefficients once, so these stay fixed for a span,
 * and both write back the same advanced state, so a voice can change route between spans. An edit
 * to the arithmetic of one route, even to its grouping or its roundings to float, has to be made
 * in the other.
 */
#include "voice/SampleChain.h"

#include "voice/SilentTail.h"
#include "voice/Tables.h"
#include "voice/SoundState.h"

#include <cmath>

#include <emmintrin.h>

namespace {
// Wraps the last entry's upper neighbour to entry 0; masking does this only for a power-of-two
// cycle.
constexpr int kCycleMask = kWaveCycle - 1;
}

void NoiseStage(NoiseState& noise, float* samples, int32_t count) {
    int32_t index = noise.NoiseIndex;
    double level = noise.NoiseLevel;
    double step = noise.NoiseStep;
    for (int32_t n = 0; n < count; ++n) {
        // The level is used before it steps, so the first sample gets the stored level unchanged.
        samples[n] = float(NoiseTable[index] * level);
        index = (index + 1) & kNoiseMask;
        level = level + step;
    }
    // The ramp runs in double but is carried over as a float, so cutting a span in two can change
    // the last bits of later samples.
    noise.NoiseLevel = float(level);
    noise.NoiseIndex = index;
}

// The pulse phase is kept up to date by the control update but not heard.
void OscillatorStage(Oscillator& osc, float* samples, int32_t count) {
    uint32_t phase = osc.Phase;
    uint32_t step = osc.PhaseStep;
    double amp = osc.Amplitude;
    double ampStep = osc.AmplitudeStep;
    for (int32_t n = 0; n < count; ++n) {
        // The top 8 bits pick the entry and the low 24 the place between neighbours: phase
        // 0x01800000 gives i = 1 and frac = 0.5, halfway from entry 1 to entry 2. Overflow of the
        // 32-bit phase is the wrap to the next cycle.
        int i = int(phase >> kEntryShift);
        double frac = (phase & kFractionMask) * kPhaseFraction;
        double s = WaveTable[i] + (WaveTable[(i + 1) & kCycleMask] - WaveTable[i]) * frac;
        samples[n] = float(s * amp + samples[n]);
        amp = amp + ampStep;
        phase = phase + step;
    }
    osc.Amplitude = float(amp);
    osc.Phase = phase;
}

void FilterStage(FilterState& filter, SilentTail& tail, float* samples, int32_t count) {
    const double a = filter.CutoffCoef;
    const double fb = filter.Feedback;
    const double hold = 1 - a;
    // On true the samples and the filter state are already written, so the memories may be loaded
    // only after this call.
    if (tail.Skip && SilentTailSpan(filter, tail, samples, count, a, fb, hold)) return;
    double in1 = filter.FilterInputs[0], in2 = filter.FilterInputs[1];
    double in3 = filter.FilterInputs[2], in4 = filter.FilterInputs[3];
    double out1 = filter.FilterOutputs[0], out2 = filter.FilterOutputs[1];
    double out3 = filter.FilterOutputs[2], out4 = filter.FilterOutputs[3];
    for (int32_t n = 0; n < count; ++n) {
        // Feedback takes the previous sample's out4, a delay of one sample.
        double u = samples[n] - fb * out4;
        // Evaluated left to right, so the whole coefficient product is formed before it meets u;
        // FusedSpan relies on this when it computes that product once.
        u = a * a * a * a * kFilterGain * u;
        // Each pole reads its old input and output before they are replaced. On a constant input
        // it settles at 1.3 / a times that input, which the a^4 / 1.3^4 in u cancels over four
        // poles when fb is 0.
        double y = (kInputMemory * in1 + u) + hold * out1;
        in1 = u;
        out1 = y;
        double v = y;
        y = (kInputMemory * in2 + v) + hold * out2;
        // Leaves in2 equal to out1, as in3 and in4 will equal out2 and out3; the silent-tail
        // shortcuts check for this equality.
        in2 = v;
        out2 = y;
        v = y;
        y = (kInputMemory * in3 + v) + hold * out3;
        in3 = v;
        out3 = y;
        v = y;
        y = (kInputMemory * in4 + v) + hold * out4;
        in4 = v;
        out4 = y;
        samples[n] = float(out4);
    }
    filter.FilterInputs[0] = in1, filter.FilterInputs[1] = in2;
    filter.FilterInputs[2] = in3, filter.FilterInputs[3] = in4;
    filter.FilterOutputs[0] = out1, filter.FilterOutputs[1] = out2;
    filter.FilterOutputs[2] = out3, filter.FilterOutputs[3] = out4;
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

void FusedSpan(NoiseState& noise, Oscillator& osc, FilterState& filter, SilentTail& tail, float* samples,
               int32_t count) {
    int32_t index = noise.NoiseIndex;
    double level = noise.NoiseLevel;
    const double levelStep = noise.NoiseStep;
    uint32_t phase = osc.Phase;
    const uint32_t phaseStep = osc.PhaseStep;
    double amp = osc.Amplitude;
    const double ampStep = osc.AmplitudeStep;
    const double a = filter.CutoffCoef;
    const double fb = filter.Feedback;
    const double hold = 1 - a;
    const double gain = a * a * a * a * kFilterGain; // the filter stage's product, left to right
    double in1 = filter.FilterInputs[0], in2 = filter.FilterInputs[1];
    double in3 = filter.FilterInputs[2], in4 = filter.FilterInputs[3];
    double out1 = filter.FilterOutputs[0], out2 = filter.FilterOutputs[1];
    double out3 = filter.FilterOutputs[2], out4 = filter.FilterOutputs[3];
    for (int32_t n = 0; n < count; ++n) {
        // Rounded to float here, and again at x, because the stages pass these values through a
        // float buffer; keeping them in double would change bits.
        const float sample = float(NoiseTable[index] * level);
        index = (index + 1) & kNoiseMask;
        level = level + levelStep;
        const int i = int(phase >> kEntryShift);
        const double frac = (phase & kFractionMask) * kPhaseFraction;
        const double s = WaveTable[i] + (WaveTable[(i + 1) & kCycleMask] - WaveTable[i]) * frac;
        const float x = float(s * amp + sample);
        amp = amp + ampStep;
        phase = phase + phaseStep;
        const double u = gain * (x - fb * out4);
        double y = (kInputMemory * in1 + u) + hold * out1;
        in1 = u;
        out1 = y;
        double v = y;
        y = (kInputMemory * in2 + v) + hold * out2;
        in2 = v;
        out2 = y;
        v = y;
        y = (kInputMemory * in3 + v) + hold * out3;
        in3 = v;
        out3 = y;
        v = y;
        y = (kInputMemory * in4 + v) + hold * out4;
        in4 = v;
        out4 = y;
        samples[n] = LimitFlat(float(out4));
    }
    noise.NoiseLevel = float(level);
    noise.NoiseIndex = index;
    osc.Amplitude = float(amp);
    osc.Phase = phase;
    filter.FilterInputs[0] = in1, filter.FilterInputs[1] = in2;
    filter.FilterInputs[2] = in3, filter.FilterInputs[3] = in4;
    filter.FilterOutputs[0] = out1, filter.FilterOutputs[1] = out2;
    filter.FilterOutputs[2] = out3, filter.FilterOutputs[3] = out4;
    if (tail.Skip) { // as SilentTailSpan leaves them when it hands a span back
        // The loop has moved the filter past what these records describe, so the next silent span
        // must prove rest afresh or start a new cycle record.
        tail.Rest.Known = false;
        tail.Cycle.Recorded = tail.Cycle.Period = 0;
    }
}
