#include "voice/Lfo.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

// The powers and sines run once, when the library loads; never on the audio path.
LfoLaws::LfoLaws() {
    for (int v = 0; v < kLfoKnobs; ++v) {
        Hz[v] = kLfoMinHz * std::pow(kLfoRange, v / 127.0);
        Depth[v] = v / 127.0;
    }
    for (int k = 0; k < kSineSteps; ++k) Sine[k] = std::sin(kTwoPi * k / kSineSteps);
}

const LfoLaws kLfoLaws;
