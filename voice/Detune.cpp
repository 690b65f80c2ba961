#include "voice/Detune.h"

#include <cmath>

namespace {
constexpr double kSemitonesPerOctave = 12;
} // namespace

// The powers run once, when the library loads; never on the audio path.
DetuneLaw::DetuneLaw() {
    for (int i = 0; i < kDetuneCoarse; ++i)
        Coarse[i] =
            std::exp2((double(i * kDetuneFine) / kDetuneSteps - kNoDetune) * kDetuneSemitones / kSemitonesPerOctave);
    for (int j = 0; j < kDetuneFine; ++j)
        Fine[j] = std::exp2((double(j) / kDetuneSteps) * kDetuneSemitones / kSemitonesPerOctave);
}

const DetuneLaw kDetuneLaw;
