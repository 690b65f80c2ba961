// Pixel rules shared by both backends, so that the FLTK backend and the
// headless one light the same pixels:
//  - fills cover [left, right) x [top, bottom);
//  - lines are thin lines: the Bresenham pixels, both end points included,
//    where the ideal line passes exactly between two pixels the minor
//    coordinate steps early, as X does (so a line and its reverse may differ);
//  - an ellipse in [left, right) x [top, bottom) is the set of pixels whose
//    centres lie inside the inscribed ellipse; its outline is the set's
//    boundary (pixels with a 4-neighbour outside), its interior the rest.
#pragma once

#include "platform/ui/Geometry.h"

#include <vector>

namespace ui {

// One row of an ellipse: region [Left, Right], interior [InnerLeft,
// InnerRight] (empty when InnerLeft > InnerRight); the rest is outline.
struct EllipseRow {
    int Y, Left, Right, InnerLeft, InnerRight;
};
std::vector<EllipseRow> EllipseRows(const Rect& bounds);

// Calls plot(x, y) for each pixel of the thin line from a to b.
template <class Plot>
void LinePixels(Point a, Point b, Plot plot) {
    int dx = b.x - a.x, dy = b.y - a.y;
    int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    int x = a.x, y = a.y;
    if (adx >= ady) {
        int e = 2 * ady - adx;
        for (int i = 0; i <= adx; ++i) {
            plot(x, y);
            if (e >= 0) { // on a tie the minor coordinate steps, as X's thin lines do
                y += sy;
                e -= 2 * adx;
            }
            e += 2 * ady;
            x += sx;
        }
    } else {
        int e = 2 * adx - ady;
        for (int i = 0; i <= ady; ++i) {
            plot(x, y);
            if (e >= 0) {
                x += sx;
                e -= 2 * ady;
            }
            e += 2 * adx;
            y += sy;
        }
    }
}

} // namespace ui
