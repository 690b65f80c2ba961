// Pixel rules shared by both backends, and a drawing context that applies
// them to an Image (the headless backend's screen).
//  - fills cover [left, right) x [top, bottom);
//  - lines are thin lines: the Bresenham pixels, both end points included,
//    where the ideal line passes exactly between two pixels the minor
//    coordinate steps early, as X does (so a line and its reverse may differ);
//  - an ellipse in [left, right) x [top, bottom) is the set of pixels whose
//    centres lie inside the inscribed ellipse; its outline is the set's
//    boundary (pixels with a 4-neighbour outside), its interior the rest.
//    The FLTK backend draws ellipses from the same rows, so both backends
//    light the same pixels.
#pragma once

#include "platform/ui/DrawContext.h"
#include "platform/ui/Image.h"

#include <string>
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
void LinePixels(Point a, Point b, Plot plot);

// Draws into image at origin (the control's position), clipped to clip
// (image coordinates). When calls is non-null every call is also recorded
// there as text (the forms listed in Headless.h).
class RasterContext : public DrawContext {
public:
    RasterContext(Image& image, Point origin, Rect clip, std::vector<std::string>* calls);

    void FillSolidRect(const Rect& rect, Color colour) override;
    Color SetTextColor(Color colour) override;
    Color SetBkColor(Color colour) override;
    const Font* SelectFont(const Font* font) override;
    const Pen* SelectPen(const Pen* pen) override;
    void DrawText(const std::string& text, const Rect& rect, unsigned flags) override;
    void Ellipse(const Rect& bounds) override;
    void MoveTo(Point p) override;
    void LineTo(Point p) override;

    // Stops (false) or resumes recording, for the controls' own drawing.
    void SetRecording(bool on) { recording_ = on; }

private:
    void Plot(int x, int y, Color c); // client coordinates
    void Record(const std::string& call);

    Image& image_;
    Point origin_;
    Rect clip_;
    std::vector<std::string>* calls_;
    bool recording_ = true;
    Color text_ = 0x000000, bk_ = 0xFFFFFF;
    const Font* font_;
    const Pen* pen_;
    Point pos_;
};

// Width of text in the built-in bitmap font scaled to font (headless only).
int BitmapTextWidth(const std::string& text, const Font& font);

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
