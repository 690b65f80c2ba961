/*
 * Finds the pixel rows of an ellipse in two passes: the first computes each row's span, the second
 * compares it with the rows above and below to part interior from outline.
 */
#include "platform/ui/PixelRules.h"

#include <cmath>

namespace ui {

std::vector<EllipseRow> EllipseRows(const Rect& b) {
    std::vector<EllipseRow> rows;
    int w = b.right - b.left, h = b.bottom - b.top;
    if (w <= 0 || h <= 0) return rows;
    double cx = b.left + w / 2.0, cy = b.top + h / 2.0, rx = w / 2.0, ry = h / 2.0;
    struct Span {
        int l, r;
    };
    std::vector<Span> spans(static_cast<std::size_t>(h));
    for (int i = 0; i < h; ++i) {
        // Row centre relative to the ellipse's, within (-1, 1), so the root is real: for h = 4,
        // row 0 gives (0.5 - 2) / 2 = -0.75.
        double dy = (b.top + i + 0.5 - cy) / ry;
        double hw = rx * std::sqrt(1.0 - dy * dy);
        // Pixels whose centre x + 0.5 lies within [cx - hw, cx + hw].
        int l = int(std::ceil(cx - hw - 0.5));
        int r = int(std::floor(cx + hw - 0.5));
        if (l < b.left) l = b.left;
        if (r > b.right - 1) r = b.right - 1;
        spans[std::size_t(i)] = {l, r};
    }
    for (int i = 0; i < h; ++i) {
        Span s = spans[std::size_t(i)];
        // Near the tips of a narrow ellipse a row can miss every pixel centre; it is left out.
        if (s.l > s.r) continue;
        int il = s.l + 1, ir = s.r - 1;
        for (int j : {i - 1, i + 1}) {
            if (j < 0 || j >= h) {
                il = 1, ir = 0;
                break;
            }
            Span n = spans[std::size_t(j)];
            if (n.l > il) il = n.l;
            if (n.r < ir) ir = n.r;
        }
        if (il > ir) il = s.r + 1, ir = s.r; // no interior on this row
        rows.push_back({b.top + i, s.l, s.r, il, ir});
    }
    return rows;
}

} // namespace ui
