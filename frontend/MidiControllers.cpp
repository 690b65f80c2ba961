/*
 * Turns the current MIDI controller values into gain, cutoff offset, wheel depth and pitch factor.
 */
#include "frontend/MidiControllers.h"

#include <cmath>

namespace {
constexpr double kBrightnessReach = 0.5; // the cutoff offset at either end
constexpr int kControllerTop = 127;
constexpr double kSemitonesPerOctave = 12;
} // namespace

double MidiControllers::Gain() const {
    if (Volume == kDefaultVolume && Expression == kDefaultExpression) return 1;
    const double v = double(Volume) / kDefaultVolume, e = double(Expression) / kDefaultExpression;
    // Squared, so half the default volume gives a quarter of the gain.
    return v * v * (e * e);
}

double MidiControllers::CutoffOffset() const {
    const int from = Brightness - kDefaultBrightness;
    if (from == 0) return 0;
    // Each side has its own span, so 0 gives exactly -0.5 and 127 exactly +0.5.
    const int span = from < 0 ? kDefaultBrightness : kControllerTop - kDefaultBrightness;
    return kBrightnessReach * double(from) / span;
}

double MidiControllers::WheelDepth() const { return double(Wheel) / kControllerTop; }

double MidiControllers::BendFactor(int range) const {
    if (Bend == 0) return 1;
    // With range 2, a Bend of half kBendCentre gives 2^(1/12), one semitone up.
    return std::exp2(double(range) / kSemitonesPerOctave * Bend / kBendCentre);
}
