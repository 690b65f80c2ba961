/*
 * Two stateless functions clamp a knob and a velocity, then turn them into a sample gain or a
 * signed cutoff offset.
 */
#include "voice/Velocity.h"

namespace {
constexpr double kToneReach = 0.5;              // the offset at full TONE and full velocity
constexpr double kToneSpan = 127 - kToneCentre; // velocities above the centre
} // namespace

namespace {
int Knob(int v) { return v < 0 ? 0 : v > kVelocityKnobTop ? kVelocityKnobTop : v; }
} // namespace

float VelocityGain(int level, int velocity) {
    level = Knob(level);
    velocity = Knob(velocity);
    if (level == kVelocityKnobTop)
        return velocity == kVelocityKnobTop ? 1.0f : float(velocity) / float(kVelocityKnobTop);
    // Level 64 at velocity 64 gives 1 - 0.504 * 0.496, about 0.75.
    return float(1.0 - double(level) / kVelocityKnobTop * (1.0 - double(velocity) / kVelocityKnobTop));
}

double VelocityToneOffset(int tone, int velocity) {
    tone = Knob(tone);
    velocity = Knob(velocity);
    // The reach is uneven: velocity 0 at full tone gives 0.5 * -64/63, about -0.508, so callers
    // must clamp the sum.
    return kToneReach * (double(tone) / kVelocityKnobTop) * (double(velocity - kToneCentre) / kToneSpan);
}
