/*
 * Implements a drawing context that does two things with each call: it appends the call's text to
 * an optional list and sets pixels in an Image. Shapes and text all end in Plot, which moves local
 * coordinates by the origin and applies the clip. Font, pen, colours and position are kept between
 * calls, and the select functions return the old value so that callers can restore it.
 */
#include "platform/ui/headless/Raster.h"

#include "platform/ui/PixelRules.h"

#include <cmath>
#include <cstdio>

namespace ui {

namespace {

// A 3 x 5 bitmap font: each glyph is 15 bits, rows top to bottom, the
// leftmost pixel in the row's high bit. Lower case draws as upper case;
// unknown characters as '?'.
struct Glyph {
    char Ch;
    // Fifteen characters '0' or '1'; pixel (c, r) is at index r * 3 + c.
    const char* Rows;
};
constexpr Glyph kGlyphs[] = {
    {'A', "010101111101101"}, {'B', "110101110101110"}, {'C', "011100100100011"}, {'D', "110101101101110"},
    {'E', "111100110100111"}, {'F', "111100110100100"}, {'G', "011100101101011"}, {'H', "101101111101101"},
    {'I', "111010010010111"}, {'J', "001001001101010"}, {'K', "101101110101101"}, {'L', "100100100100111"},
    {'M', "101111111101101"}, {'N', "110101101101101"}, {'O', "010101101101010"}, {'P', "110101110100100"},
    {'Q', "010101101110011"}, {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"},
    {'U', "101101101101111"}, {'V', "101101101101010"}, {'W', "101101111111101"}, {'X', "101101010101101"},
    {'Y', "101101010010010"}, {'Z', "111001010100111"}, {'0', "111101101101111"}, {'1', "010110010010111"},
    {'2', "110001010100111"}, {'3', "110001010001110"}, {'4', "101101111001001"}, {'5', "111100110001110"},
    {'6', "011100111101111"}, {'7', "111001010010010"}, {'8', "111101111101111"}, {'9', "111101111001110"},
    {' ', "000000000000000"}, {'+', "000010111010000"}, {'-', "000000111000000"}, {'/', "001001010100100"},
    {':', "000010000010000"}, {'<', "001010100010001"}, {'>', "100010001010100"}, {'.', "000000000000010"},
    {'?', "110001010000010"},
};
constexpr int kGlyphW = 3, kGlyphH = 5, kAdvance = 4; // pixels at scale 1

const char* GlyphRows(char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const Glyph& g : kGlyphs)
        if (g.Ch == c) return g.Rows;
    // The recursion ends after one step because '?' is itself in the table; removing that entry
    // would make it endless.
    return GlyphRows('?');
}

// Whole scales only, rounded down and at least 1: 17 pixels still gives 1, 18 gives 2.
int GlyphScale(const Font& font) {
    int s = font.PixelHeight() / 9; // 9-pixel (7-point) text at scale 1
    return s < 1 ? 1 : s;
}

std::string Hex(Color c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", unsigned(c & 0xFFFFFF));
    return buf;
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Escapes quotes and backslashes so that the end of the text stays clear within a recorded
        // call.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string RectText(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
           a.bottom < b.bottom ? a.bottom : b.bottom};
    // Rectangles that don't meet would come out inverted. {0, 0, 10, 10} and {20, 0, 30, 10} give
    // left 20 and right 10, so right is raised to 20 and the width is 0.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

} // namespace

// The gap after the last glyph is left out: four characters take 4 * 4 - 1 = 15 pixels at scale 1
// and 30 at scale 2.
int BitmapTextWidth(const std::string& text, const Font& font) {
    return text.empty() ? 0 : (int(text.size()) * kAdvance - 1) * GlyphScale(font);
}

// The clip is in image pixels, not relative to the origin. Font and pen start as the stock ones
// and are never null, so drawing code uses them unchecked.
RasterContext::RasterContext(Image& image, Point origin, Rect clip, std::vector<std::string>* calls)
    : image_(image), origin_(origin), clip_(clip), calls_(calls), font_(&StockFont()), pen_(&StockPen()) {}

void RasterContext::Record(const std::string& call) {
    // Silent when no list was given or while recording is switched off; the pixels are drawn
    // regardless.
    if (calls_ && recording_) calls_->push_back(call);
}

void RasterContext::Plot(int x, int y, Color c) {
    // With origin (10, 20), local (3, 4) becomes image pixel (13, 24), and that is what the clip
    // tests.
    Point p{x + origin_.x, y + origin_.y};
    if (clip_.Contains(p)) image_.SetPixel(p.x, p.y, c);
}

void RasterContext::FillSolidRect(const Rect& r, Color colour) {
    Record("FillSolidRect(" + RectText(r) + "," + Hex(colour) + ")");
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) Plot(x, y, colour);
}

Color RasterContext::SetTextColor(Color colour) {
    Record("SetTextColor(" + Hex(colour) + ")");
    Color old = text_;
    text_ = colour;
    return old;
}

Color RasterContext::SetBkColor(Color colour) {
    Record("SetBkColor(" + Hex(colour) + ")");
    Color old = bk_;
    bk_ = colour;
    return old;
}

// Null selects the stock font. Only the pointer is kept, so a font must live until another is
// selected; SelectPen follows the same rule.
const Font* RasterContext::SelectFont(const Font* font) {
    if (!font) font = &StockFont();
    Record(font == &StockFont() ? "SelectFont(stock)"
                                : "SelectFont(" + font->Face + "," + std::to_string(font->Points) + ")");
    const Font* old = font_;
    font_ = font;
    return old;
}

const Pen* RasterContext::SelectPen(const Pen* pen) {
    if (!pen) pen = &StockPen();
    Record(pen == &StockPen() ? "SelectPen(stock)"
                              : "SelectPen(" + std::to_string(pen->Width) + "," + Hex(pen->Colour) + ")");
    const Pen* old = pen_;
    pen_ = pen;
    return old;
}

void RasterContext::DrawText(const std::string& text, const Rect& rect, unsigned flags) {
    char f[16];
    std::snprintf(f, sizeof f, "0x%X", flags);
    // Recorded before line breaks are replaced, so the record shows the text as the caller gave
    // it.
    Record("DrawText(" + Quote(text) + "," + RectText(rect) + "," + f + ")");
    std::string line = text;
    if (flags & kTextSingleLine)
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
    int s = GlyphScale(*font_);
    int tw = BitmapTextWidth(line, *font_);
    // With a 50-pixel rectangle and 15-pixel text, centring starts 17 pixels from the left. Text
    // wider than the rectangle starts left of it and relies on the clip.
    int x0 = (flags & kTextCenter) ? rect.left + (rect.Width() - tw) / 2 : rect.left;
    int y0 = rect.top;
    int th = font_->PixelHeight();
    Rect save = clip_;
    // Narrows the current clip and never widens it. The rectangle is local, so it is moved by the
    // origin first; the old clip is put back at the end.
    if (flags & kTextClip)
        clip_ = Intersect(
            clip_, Rect{rect.left + origin_.x, rect.top + origin_.y, rect.right + origin_.x, rect.bottom + origin_.y});
    // The background fills the text's own width and height, not the whole rectangle, and has to
    // come before the glyphs.
    for (int y = y0; y < y0 + th; ++y)
        for (int x = x0; x < x0 + tw; ++x) Plot(x, y, bk_);
    // Centres the glyph rows in the font's height: 9 pixels at scale 1 leave 2 rows above.
    int gy = y0 + (th - kGlyphH * s) / 2;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char* rows = GlyphRows(line[i]);
        int gx = x0 + int(i) * kAdvance * s;
        for (int r = 0; r < kGlyphH; ++r)
            for (int c = 0; c < kGlyphW; ++c)
                if (rows[r * kGlyphW + c] == '1')
                    for (int dy = 0; dy < s; ++dy)
                        for (int dx = 0; dx < s; ++dx) Plot(gx + c * s + dx, gy + r * s + dy, text_);
    }
    clip_ = save;
}

void RasterContext::Ellipse(const Rect& b) {
    Record("Ellipse(" + RectText(b) + ")");
    // Row limits are inclusive, unlike those of rectangles. Pixels between the inner limits are
    // white and the rest take the pen's colour; the pen's width plays no part.
    for (const EllipseRow& row : EllipseRows(b))
        for (int x = row.Left; x <= row.Right; ++x)
            Plot(x, row.Y, (x >= row.InnerLeft && x <= row.InnerRight) ? Color(0xFFFFFF) : pen_->Colour);
}

void RasterContext::MoveTo(Point p) {
    Record("MoveTo(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")");
    pos_ = p;
}

void RasterContext::LineTo(Point p) {
    Record("LineTo(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")");
    Color c = pen_->Colour;
    int w = pen_->Width <= 1 ? 1 : pen_->Width;
    // Wider pens: a square of width w around each thin-line pixel.
    int lo = -(w - 1) / 2, hi = w / 2;
    LinePixels(pos_, p, [&](int x, int y) {
        for (int dy = lo; dy <= hi; ++dy)
            for (int dx = lo; dx <= hi; ++dx) Plot(x + dx, y + dy, c);
    });
    // The end becomes the new position, so successive LineTo calls draw a connected outline.
    pos_ = p;
}

} // namespace ui
