// The drawing context a control paints with. Coordinates are the control's
// client pixels. A fresh context has the stock pen (1 pixel, black), the stock
// brush (white, used for ellipse interiors), the stock font, text colour black
// on an opaque white background. Lines light the Bresenham pixels of width-0
// lines, both end points included; fills cover [left, right) x [top, bottom).
#pragma once

#include "platform/ui/Geometry.h"

#include <string>

namespace ui {

// Screen resolution that turns point sizes into pixels.
constexpr int kScreenDpi = 96;

// A font by face name and size in points. Faces the platform lacks ("MS Sans
// Serif", "Small Fonts") fall back to its sans face at the same size.
struct Font {
    std::string Face;
    int Points = 8;
    Font() = default;
    Font(std::string face, int points) : Face(std::move(face)), Points(points) {}
    // Height in pixels at kScreenDpi, rounded to nearest (7 points -> 9).
    int PixelHeight() const { return (Points * kScreenDpi + 36) / 72; }
};

// A solid pen. Width 0 and 1 both draw the thin 1-pixel line.
struct Pen {
    int Width = 1;
    Color Colour = 0x000000;
    Pen() = default;
    Pen(int width, Color colour) : Width(width), Colour(colour) {}
};

// DrawText flags; combine with |. Left and top are the defaults (0).
enum TextFlags : unsigned {
    kTextLeft = 0x0000,
    kTextTop = 0x0000,
    kTextCenter = 0x0001,     // centred horizontally
    kTextSingleLine = 0x0020, // line breaks are not honoured
    kTextClip = 0x1000,       // nothing drawn outside the rectangle
};

class DrawContext {
public:
    virtual ~DrawContext() = default;

    // The stock objects a fresh context starts with.
    static const Pen& StockPen();
    static const Font& StockFont();

    virtual void FillSolidRect(const Rect& rect, Color colour) = 0;
    // Both return the previous colour.
    virtual Color SetTextColor(Color colour) = 0;
    virtual Color SetBkColor(Color colour) = 0;

    // Select returns the previously selected object; select it back to
    // restore. The selected object must outlive its selection.
    virtual const Font* SelectFont(const Font* font) = 0;
    virtual const Pen* SelectPen(const Pen* pen) = 0;

    // Draws text in rect with the current font, text colour and (opaque)
    // background colour behind the glyphs.
    virtual void DrawText(const std::string& text, const Rect& rect, unsigned flags) = 0;

    // Outline with the current pen, interior with the white stock brush; the
    // bounding rectangle's right and bottom edges are exclusive.
    virtual void Ellipse(const Rect& bounds) = 0;

    virtual void MoveTo(Point p) = 0;
    // Line from the current position to p with the current pen; p becomes
    // the current position.
    virtual void LineTo(Point p) = 0;
};

} // namespace ui
