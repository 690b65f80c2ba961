#include "platform/ui/Image.h"

#include <cstdio>

namespace ui {

namespace {
// PNG's largest stored deflate block.
constexpr std::size_t kStoredBlockMax = 65535;

struct CrcTable {
    std::uint32_t Entry[256];
    CrcTable() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            Entry[i] = c;
        }
    }
};

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    static const CrcTable table; // built once, thread-safe
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table.Entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    Put32(out, std::uint32_t(data.size()));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, Crc32(out.data() + start, out.size() - start));
}
} // namespace

Image::Image(int width, int height, Color fill) : Width(width), Height(height), Rgb(std::size_t(width) * height * 3) {
    for (std::size_t i = 0; i < Rgb.size(); i += 3) {
        Rgb[i] = std::uint8_t(RedOf(fill));
        Rgb[i + 1] = std::uint8_t(GreenOf(fill));
        Rgb[i + 2] = std::uint8_t(BlueOf(fill));
    }
}

Color Image::Pixel(int x, int y) const {
    if (!Inside(x, y)) return 0;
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
    if (rr <= l || b <= t) return Image();
    Image out(rr - l, b - t);
    for (int y = t; y < b; ++y)
        for (int x = l; x < rr; ++x) out.SetPixel(x - l, y - t, Pixel(x, y));
    return out;
}

std::vector<std::uint8_t> Image::EncodePng() const {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    Put32(ihdr, std::uint32_t(Width));
    Put32(ihdr, std::uint32_t(Height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filter method, no interlace
    Chunk(out, "IHDR", ihdr);

    // Raw scan lines, each with filter type 0.
    std::vector<std::uint8_t> raw;
    raw.reserve(std::size_t(Height) * (std::size_t(Width) * 3 + 1));
    for (int y = 0; y < Height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), Rgb.begin() + std::ptrdiff_t(y) * Width * 3, Rgb.begin() + std::ptrdiff_t(y + 1) * Width * 3);
    }
    std::vector<std::uint8_t> z = {0x78, 0x01}; // zlib: deflate, 32K window, no dictionary
    std::size_t pos = 0;
    do {
        std::size_t n = raw.size() - pos < kStoredBlockMax ? raw.size() - pos : kStoredBlockMax;
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(std::uint8_t(n & 0xFF));
        z.push_back(std::uint8_t(n >> 8));
        z.push_back(std::uint8_t(~n & 0xFF));
        z.push_back(std::uint8_t((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(pos), raw.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0; // Adler-32
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

bool Image::SavePng(const std::string& path) const {
    std::vector<std::uint8_t> png = EncodePng();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace ui
