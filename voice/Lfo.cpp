#include "voice/Lfo.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDrawCentre = 16383.5; // the middle of 0..32767
constexpr uint32_t kHalfCycle = 0x80000000u;
constexpr uint32_t kQuarterCycle = 0x40000000u;
constexpr uint32_t kThreeQuarters = 0xC0000000u;
static_assert(kRandomMax == 2 * 16383 + 1, "draws centre on 16383.5");

int ClampKnob(int knob) { return knob < 0 ? 0 : knob >= kLfoKnobs ? kLfoKnobs - 1 : knob; }

// The power runs once per knob value, when the first LFO asks; never again.
struct RateTable {
    double Hz[kLfoKnobs];
    RateTable() {
        for (int v = 0; v < kLfoKnobs; ++v) Hz[v] = kLfoMinHz * std::pow(kLfoRange, v / 127.0);
    }
};

} // namespace

double LfoRateHz(int knob) {
    static const RateTable table;
    return table.Hz[ClampKnob(knob)];
}

double LfoDepth(int knob) { return ClampKnob(knob) / 127.0; }

uint32_t LfoStep(double hz, double perHz) {
    double step = hz * perHz;
    if (!(step >= 0 && step < kPhaseCycle)) return 0;
    return uint32_t(step);
}

double LfoValue(const LfoState& lfo, int32_t shape) {
    const double x = lfo.Phase / kPhaseCycle;
    switch (shape) {
    case kLfoTriangle:
        if (lfo.Phase < kQuarterCycle) return 4 * x;
        if (lfo.Phase < kThreeQuarters) return 2 - 4 * x;
        return 4 * x - 4;
    case kLfoSine: return std::sin(kTwoPi * x);
    case kLfoSaw: return lfo.Phase < kHalfCycle ? 2 * x : 2 * x - 2;
    case kLfoSquare: return lfo.Phase < kHalfCycle ? 1 : -1;
    case kLfoNoise: return lfo.Value;
    default: return 0;
    }
}

double LfoDraw(RandomGenerator& generator) { return (generator.Next() - kDrawCentre) / kDrawCentre; }
