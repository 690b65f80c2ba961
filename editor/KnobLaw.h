// The knob's value and pointer laws, apart from any window: what a drag step
// makes of the pointer position, and where the pointer is drawn.
#pragma once

namespace knob {

constexpr int kMinValue = 0;
constexpr int kMaxValue = 127;
constexpr int kStripHeight = 11; // the black caption strip at the top
constexpr int kCentreDrop = 12;  // the centre sits one row below the body's middle

struct Point {
    int x, y;
};

// The value a drag step shows: one unit per pixel moved up from the press
// point, saturating at both ends. dragOrigin is the press y plus the value then.
int DragValue(int dragOrigin, int y);

// The pointer's pivot for a client area of w by h pixels.
Point PointerCentre(int w, int h);

// The pointer's far end for a value. The angle law uses 3.14, not pi, so a
// full-scale value stops just short of a half turn.
Point PointerEnd(int value, int w, int h);

} // namespace knob
