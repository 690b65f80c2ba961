/*
 * Keeps pixels as three bytes each, red first, row after row, and checks bounds on every
 * single-pixel access so that callers can plot without clipping.
 */
#include "platform/ui/Image.h"

namespace ui {

Image::Image(int width, int height, Color fill) : Width(width), Height(height), Rgb(std::size_t(width) * height * 3) {
    for (std::size_t i = 0; i < Rgb.size(); i += 3) {
        Rgb[i] = std::uint8_t(RedOf(fill));
        Rgb[i + 1] = std::uint8_t(GreenOf(fill));
        Rgb[i + 2] = std::uint8_t(BlueOf(fill));
    }
}

Color Image::Pixel(int x, int y) const {
    if (!Inside(x, y)) return 0;
    // In an image 10 wide, (3, 2) is pixel 2 * 10 + 3 = 23 and starts at byte 69.
    const std::uint8_t* p = &Rgb[(std::size_t(y) * Width + x) * 3];
    return MakeColor(p[0], p[1], p[2]);
}

void Image::SetPixel(int x, int y, Color c) {
    if (!Inside(x, y)) return;
    std::uint8_t* p = &Rgb[(std::size_t(y) * Width + x) * 3];
    p[0] = std::uint8_t(RedOf(c));
    p[1] = std::uint8_t(GreenOf(c));
    p[2] = std::uint8_t(BlueOf(c));
}

Image Image::Crop(const Rect& r) const {
    int l = r.left < 0 ? 0 : r.left, t = r.top < 0 ? 0 : r.top;
    int rr = r.right > Width ? Width : r.right, b = r.bottom > Height ? Height : r.bottom;
    // Tested before constructing, since a negative size would convert to a huge byte count.
    if (rr <= l || b <= t) return Image();
    Image out(rr - l, b - t);
    for (int y = t; y < b; ++y)
        for (int x = l; x < rr; ++x) out.SetPixel(x - l, y - t, Pixel(x, y));
    return out;
}

} // namespace ui
