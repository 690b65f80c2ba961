// An RGB image (8 bits per channel, rows top to bottom): the headless
// backend's screen and what a backend's Snapshot returns.
#pragma once

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <vector>

namespace ui {

struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb; // Width * Height * 3

    Image() = default;
    Image(int width, int height, Color fill = 0xFFFFFF);
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
    Color Pixel(int x, int y) const;      // 0 outside
    void SetPixel(int x, int y, Color c); // ignored outside
    Image Crop(const Rect& r) const;      // clipped to the image
};

} // namespace ui
