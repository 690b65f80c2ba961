#include "editor/KnobLaw.h"

#include <cmath>

namespace knob {

namespace {
constexpr double kHalfTurn = 3.14; // not pi: the pointer's reach at full scale
} // namespace

// Editor thread, on every mouse move with the left button held.
int DragValue(int dragOrigin, int y) {
    // In 64 bits: a captured pointer far outside the screen must saturate, not wrap.
    long long v = static_cast<long long>(dragOrigin) - y;
    if (v > kMaxValue) return kMaxValue;
    if (v < kMinValue) return kMinValue;
    return static_cast<int>(v);
}

// Editor thread, while painting.
Point PointerCentre(int w, int h) { return {w / 2, (h - kStripHeight) / 2 + kCentreDrop}; }

// Editor thread, while painting.
Point PointerEnd(int value, int w, int h) {
    Point c = PointerCentre(w, h);
    double a = value * kHalfTurn / kMaxValue;
    int xe = static_cast<int>(c.x - c.x * std::cos(a));
    int ye = static_cast<int>(c.y - (c.y - kCentreDrop) * std::sin(a));
    return {xe, ye};
}

} // namespace knob
