#include "voice/SilentTail.h"

#include "voice/Bits.h"
#include "voice/FourPole.h"
#include "voice/SampleChain.h"
#include "voice/SoundState.h"

#include <cmath>
#include <cstring>

namespace {
constexpr uint64_t kExponentBits = 0x7FF0000000000000ull; // all zero for subnormals and zeros
constexpr uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFull;
} // namespace

double RestCheck::In1After(bool negativeZero) const {
    double d;
    std::memcpy(&d, &In1[negativeZero ? 2 : 1], sizeof d);
    return d;
}

bool FilterAtRest(bool inputZero, double in1, const double out[4], double gain, double fb, double hold,
                  RestCheck& check) {
    check.Known = check.Known && check.AtRest; // what follows either keeps the rest or ends it
    if (!inputZero) {
        check.Known = false;
        return false;
    }
    // Only subnormals (and zeros) come to rest; normal numbers compute at
    // full speed anyway. Tested on the bits: a floating-point comparison
    // with a subnormal operand costs as much as the arithmetic this is to save.
    for (int k = 0; k < 4; ++k) {
        if ((Bits(out[k]) & kExponentBits) != 0) {
            check.Known = false;
            return false;
        }
    }
    const uint64_t key[7] = {Bits(out[0]), Bits(out[1]), Bits(out[2]), Bits(out[3]), Bits(gain), Bits(fb), Bits(hold)};
    const uint64_t in = Bits(in1);
    if (check.Known && std::memcmp(key, check.Key, sizeof key) == 0 &&
        (in == check.In1[0] || in == check.In1[1] || in == check.In1[2]))
        return check.AtRest;
    // The chain's own expressions, operand for operand, a pole at a time.
    const double u[2] = {FilterInput(0.0, gain, fb, out[3]), FilterInput(-0.0, gain, fb, out[3])};
    const double ins[3] = {in1, u[0], u[1]};
    bool still = true;
    // Stops at the first difference: a filter still ringing costs little here.
    for (int i = 0; i < 3 && still; ++i) {
        for (int j = 0; j < 2 && still; ++j) {
            double v = u[j];
            for (int k = 0; k < kFilterPoles && still; ++k) {
                v = PoleOutput(k == 0 ? ins[i] : out[k - 1], v, hold, out[k]);
                still = Bits(v) == key[k];
            }
        }
    }
    check.Known = true;
    check.AtRest = still;
    check.Output = float(out[3]);
    std::memcpy(check.Key, key, sizeof key);
    check.In1[0] = in;
    check.In1[1] = Bits(u[0]);
    check.In1[2] = Bits(u[1]);
    return still;
}

namespace {

// Whether every input sample of the span is a zero, and the other poles'
// input memories are the outputs before them (as every sample of the chain
// leaves them): what the rest and the cycle below rely on.
bool SilentAndChained(const FilterState& filter, const float* samples, int32_t count) {
    uint32_t any = 0;
    for (int32_t n = 0; n < count; ++n) any |= Bits(samples[n]) & 0x7FFFFFFFu;
    const double* in = filter.FilterInputs;
    const double* out = filter.FilterOutputs;
    return any == 0 && Bits(in[1]) == Bits(out[0]) && Bits(in[2]) == Bits(out[1]) && Bits(in[3]) == Bits(out[2]);
}

// A filter at rest over this span: writes its known output and the first
// pole's memory its last input leaves, and says so.
bool FilterResting(FilterState& filter, RestCheck& rest, float* samples, int32_t count, bool silent, double gain,
                   double fb, double hold) {
    if (!FilterAtRest(silent, filter.FilterInputs[0], filter.FilterOutputs, gain, fb, hold, rest)) return false;
    filter.FilterInputs[0] = rest.In1After(std::signbit(samples[count - 1]));
    for (int32_t n = 0; n < count; ++n) samples[n] = rest.Output;
    return true;
}

double FromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// State k of the record, stepped to from the mark before it with input +0.
void StepTo(const FilterCycle& c, int k, double& in1, double out[4]) {
    const int mark = k / FilterCycle::kMarkEvery;
    const double gain = FromBits(c.Key[0]), fb = FromBits(c.Key[1]), hold = FromBits(c.Key[2]);
    double in[kFilterPoles] = {c.MarkIn1[mark], c.MarkOut[mark][0], c.MarkOut[mark][1], c.MarkOut[mark][2]};
    for (int p = 0; p < kFilterPoles; ++p) out[p] = c.MarkOut[mark][p];
    for (int s = mark * FilterCycle::kMarkEvery; s < k; ++s)
        FourPoleStep(FilterInput(0.0, gain, fb, out[3]), hold, in, out);
    in1 = in[0];
}

bool SameBits(double in1, const double out[4], double in1b, const double outb[4]) {
    return Bits(in1) == Bits(in1b) && Bits(out[0]) == Bits(outb[0]) && Bits(out[1]) == Bits(outb[1]) &&
           Bits(out[2]) == Bits(outb[2]) && Bits(out[3]) == Bits(outb[3]);
}

// The states asked for are the anchor, the last one recorded and the one a
// replay stopped at, all kept; any other is stepped to.
bool SameState(const FilterCycle& c, int k, double in1, const double out[4]) {
    if (k == c.Last) return SameBits(c.LastIn1, c.LastOut, in1, out);
    if (k % FilterCycle::kMarkEvery == 0)
        return SameBits(c.MarkIn1[k / FilterCycle::kMarkEvery], c.MarkOut[k / FilterCycle::kMarkEvery], in1, out);
    double in1k, outk[4];
    StepTo(c, k, in1k, outk);
    return SameBits(in1k, outk, in1, out);
}

void Record(FilterCycle& c, int k, double in1, const double out[4]) {
    if (k % FilterCycle::kMarkEvery == 0) {
        c.MarkIn1[k / FilterCycle::kMarkEvery] = in1;
        for (int p = 0; p < 4; ++p) c.MarkOut[k / FilterCycle::kMarkEvery][p] = out[p];
    }
    c.Last = k;
    c.LastIn1 = in1;
    for (int p = 0; p < 4; ++p) c.LastOut[p] = out[p];
    c.Output[k] = float(out[3]);
}

} // namespace

bool FilterSubnormal(const double out[4]) {
    return ((Bits(out[0]) | Bits(out[1]) | Bits(out[2]) | Bits(out[3])) & kExponentBits) == 0;
}

void CycleState(FilterCycle& c, int k, double& in1, double out[4]) {
    if (k != c.Last) {
        StepTo(c, k, c.LastIn1, c.LastOut);
        c.Last = k;
    }
    in1 = c.LastIn1;
    for (int p = 0; p < 4; ++p) out[p] = c.LastOut[p];
}

bool CycleReplays(const FilterCycle& c, double gain, double fb, double hold, double in1, const double out[4]) {
    return c.Period > 0 && c.Key[0] == Bits(gain) && c.Key[1] == Bits(fb) && c.Key[2] == Bits(hold) &&
           SameState(c, c.Phase, in1, out);
}

void ReplayCycle(FilterCycle& c, float* samples, int stride, int32_t count, double& in1, double out[4]) {
    int phase = c.Phase;
    // In runs up to the end of the record, so that the copy is a plain loop.
    for (int32_t n = 0; n < count;) {
        const int start = phase + 1 == c.Period ? 0 : phase + 1;
        const int32_t run = count - n < c.Period - start ? count - n : c.Period - start;
        const float* from = c.Output + start;
        float* to = samples + size_t(n) * stride;
        for (int32_t k = 0; k < run; ++k) to[size_t(k) * stride] = from[k];
        n += run;
        phase = start + run - 1;
    }
    c.Phase = phase;
    CycleState(c, phase, in1, out);
}

// A silent span of a filter whose subnormal memories still move: computed
// as the chain does it, each state recorded, until the memories come back to
// the record's first state; from then on, and in the spans after, the
// recorded samples and states are replayed. Input zeros of either sign give the same steps as long as
// fb * out4 is not a zero itself (x - p is then -p), which each recorded
// step checks.
void CyclingFilter(FilterState& filter, FilterCycle& c, float* samples, int32_t count, double gain, double fb,
                   double hold) {
    const uint64_t key[3] = {Bits(gain), Bits(fb), Bits(hold)};
    // The other poles' input memories are the outputs before them (SilentAndChained).
    double in[kFilterPoles] = {filter.FilterInputs[0], filter.FilterOutputs[0], filter.FilterOutputs[1],
                               filter.FilterOutputs[2]};
    double out[kFilterPoles] = {filter.FilterOutputs[0], filter.FilterOutputs[1], filter.FilterOutputs[2],
                                filter.FilterOutputs[3]};
    // The record holds only where the filter is where the record left it.
    const bool continues = c.Recorded > 0 && std::memcmp(key, c.Key, sizeof key) == 0 &&
                           SameState(c, c.Period > 0 ? c.Phase : c.Recorded - 1, in[0], out);
    if (!continues) {
        std::memcpy(c.Key, key, sizeof key);
        c.Period = 0;
        c.Recorded = 1;
        c.SignFree = true;
        Record(c, 0, in[0], out);
    }
    int32_t n = 0;
    for (; n < count && c.Period == 0; ++n) {
        c.SignFree = c.SignFree && (Bits(fb * out[3]) & kMagnitudeBits) != 0;
        samples[n] = float(FourPoleStep(FilterInput(samples[n], gain, fb, out[3]), hold, in, out));
        const bool back = SameState(c, 0, in[0], out);
        if (back && c.SignFree) {
            c.Period = c.Recorded;
            c.Phase = 0;
            for (int k = 0; k < FilterCycle::kRunOn; ++k) c.Output[c.Period + k] = c.Output[k % c.Period];
        } else if (back || c.Recorded == FilterCycle::kMaxPeriod) {
            c.Recorded = 1; // start over from here
            c.SignFree = true;
            Record(c, 0, in[0], out);
        } else {
            Record(c, c.Recorded++, in[0], out);
        }
    }
    if (c.Period > 0) ReplayCycle(c, samples + n, 1, count - n, in[0], out);
    filter.FilterInputs[0] = in[0];
    for (int k = 1; k < kFilterPoles; ++k) filter.FilterInputs[k] = out[k - 1];
    for (int k = 0; k < kFilterPoles; ++k) filter.FilterOutputs[k] = out[k];
}

bool SilentTailSpan(FilterState& filter, SilentTail& tail, float* samples, int32_t count, double a, double fb,
                    double hold) {
    const double gain = a * a * a * a * kFilterGain;
    const bool silent = SilentAndChained(filter, samples, count);
    // A record that repeats from here needs no rest check, whose subnormal
    // arithmetic would cost more than the replay.
    if (silent && CycleReplays(tail.Cycle, gain, fb, hold, filter.FilterInputs[0], filter.FilterOutputs)) {
        tail.Rest.Known = false;
        CyclingFilter(filter, tail.Cycle, samples, count, gain, fb, hold);
        return true;
    }
    if (FilterResting(filter, tail.Rest, samples, count, silent, gain, fb, hold)) return true;
    if (silent && FilterSubnormal(filter.FilterOutputs)) {
        CyclingFilter(filter, tail.Cycle, samples, count, gain, fb, hold);
        return true;
    }
    tail.Cycle.Recorded = tail.Cycle.Period = 0;
    return false;
}
