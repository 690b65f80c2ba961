#include "patch/Parameter.h"

#include <cmath>

std::atomic<int32_t> SampleRate{kInitialSampleRate};

namespace {
constexpr double kTimeExponent = 0.03359375; // tenfold every 29.77 knob steps, 1 ms to ~18.5 s
constexpr double kPerMillisecond = 0.001;
constexpr double kPerCentre = 0.015625;                // 1/64: below the centre, and the offset law
constexpr double kPerUpperHalf = 0.015873015873015872; // 1/63: from the centre up, so 127 reaches 1
constexpr int kCentre = 64;

double MsToSamplesAt(double ms, int32_t rate) { return (double(rate) * ms) * kPerMillisecond; }
// Blocks for a duration in ms, truncated toward zero.
int32_t BlocksFor(double ms, int32_t rate) { return int32_t(MsToSamplesAt(ms, rate) * kPerControlBlock); }
double TimeLawMs(double v) { return std::pow(10.0, v * kTimeExponent); }
void Store(ParamInt& field, int32_t v) { field.store(v, std::memory_order_relaxed); }
void Store(ParamFloat& field, float v) { field.store(v, std::memory_order_relaxed); }

// Each law once, over a value that may lie between the knob's steps; a whole
// value goes through the same operations as the int it came from, so it
// gives the same bits.
int32_t AttackBlocksFor(double v, int32_t rate) {
    int32_t n = BlocksFor(TimeLawMs(v), rate);
    return n >= 1 ? n : 1;
}
// Decay value 0 means no decay at all: the law is 1 ms shorter than attack's.
int32_t DecayBlocksFor(double v, int32_t rate) { return BlocksFor(TimeLawMs(v) - 1.0, rate); }
// The square of v/127, one factor rounded to single first.
float SustainLevelFor(double v) {
    double q = v / 127.0;
    return float(q * float(q));
}
// Signed square around the centre; the divisor differs per side so both
// ends reach exactly -1 and +1.
float ScaleFactorFor(double v) {
    double d = v - kCentre;
    if (v >= kCentre) {
        double q = d * kPerUpperHalf;
        return float(q * float(q));
    }
    double q = d * kPerCentre;
    return float(-(q * float(q)));
}
float OffsetLevelFor(double v) { return float((v - kCentre) * kPerCentre); }
// The knob field of a value between the steps: the nearest step.
int32_t NearestStep(double v) { return int32_t(std::lround(v)); }
} // namespace

double MsToSamples(double ms) { return MsToSamplesAt(ms, Relaxed(SampleRate)); }

int32_t AttackBlocksAt(int v, int32_t rate) { return AttackBlocksFor(v, rate); }

void SetAttackAt(ParamData& pd, int v, int32_t rate) {
    Store(pd.Attack, v);
    Store(pd.AttackBlocks, AttackBlocksFor(v, rate));
}

void SetDecayAt(ParamData& pd, int v, int32_t rate) {
    Store(pd.Decay, v);
    Store(pd.DecayBlocks, DecayBlocksFor(v, rate));
}

// Release follows the attack law.
void SetReleaseAt(ParamData& pd, int v, int32_t rate) {
    Store(pd.Release, v);
    Store(pd.ReleaseBlocks, AttackBlocksFor(v, rate));
}

void SetAttack(ParamData& pd, int v) { SetAttackAt(pd, v, Relaxed(SampleRate)); }
void SetDecay(ParamData& pd, int v) { SetDecayAt(pd, v, Relaxed(SampleRate)); }
void SetRelease(ParamData& pd, int v) { SetReleaseAt(pd, v, Relaxed(SampleRate)); }

void SetSustain(ParamData& pd, int v) {
    Store(pd.Sustain, v);
    Store(pd.SustainLevel, SustainLevelFor(v));
}

void SetScale(ParamData& pd, int v) {
    Store(pd.Scale, v);
    Store(pd.ScaleFactor, ScaleFactorFor(v));
}

void SetOffset(ParamData& pd, int v) {
    Store(pd.Offset, v);
    Store(pd.OffsetLevel, OffsetLevelFor(v));
}

void SetAttackFine(ParamData& pd, double v, int32_t rate) {
    Store(pd.Attack, NearestStep(v));
    Store(pd.AttackBlocks, AttackBlocksFor(v, rate));
}
void SetDecayFine(ParamData& pd, double v, int32_t rate) {
    Store(pd.Decay, NearestStep(v));
    Store(pd.DecayBlocks, DecayBlocksFor(v, rate));
}
void SetReleaseFine(ParamData& pd, double v, int32_t rate) {
    Store(pd.Release, NearestStep(v));
    Store(pd.ReleaseBlocks, AttackBlocksFor(v, rate));
}
void SetSustainFine(ParamData& pd, double v) {
    Store(pd.Sustain, NearestStep(v));
    Store(pd.SustainLevel, SustainLevelFor(v));
}
void SetScaleFine(ParamData& pd, double v) {
    Store(pd.Scale, NearestStep(v));
    Store(pd.ScaleFactor, ScaleFactorFor(v));
}
void SetOffsetFine(ParamData& pd, double v) {
    Store(pd.Offset, NearestStep(v));
    Store(pd.OffsetLevel, OffsetLevelFor(v));
}

ParamData::ParamData() : Curve(1), Enabled(true), Hold(false) {
    Store(Attack, 50);
    Store(Decay, 60);
    Store(Release, 80);
    Store(Sustain, 64);
    Store(Scale, 127);
    Store(Offset, 64);
    SetAttack(*this, Relaxed(Attack));
    SetDecay(*this, Relaxed(Decay));
    SetSustain(*this, Relaxed(Sustain));
    SetRelease(*this, Relaxed(Release));
    SetScale(*this, Relaxed(Scale));
    SetOffset(*this, Relaxed(Offset));
}

ParamData& Patch::Record(int index) {
    switch (index) {
    case 0: return Osc[0].Amp;
    case 1: return Osc[0].PulseWidth;
    case 2: return Osc[1].Amp;
    case 3: return Osc[1].PulseWidth;
    case 4: return Cutoff;
    case 5: return Resonance;
    default: return NoiseAmp;
    }
}
