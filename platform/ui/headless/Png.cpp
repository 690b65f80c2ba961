/*
 * Turns an image into a PNG in memory and optionally writes it to disk, without a compression
 * library. EncodePng lays out the scan lines, wraps them in a zlib stream of uncompressed blocks
 * and passes the pieces to Chunk, which adds length and checksum. SavePng writes the finished
 * bytes in one go.
 */
#include "platform/ui/headless/Png.h"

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

// Inverting on entry and exit lets a previous result be passed as crc to continue over more data.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    static const CrcTable table; // built once, thread-safe
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table.Entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG and the Adler-32 trailer need: 0x01020304 gives 01 02 03 04.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    Put32(out, std::uint32_t(data.size()));
    // Marks the type field, because the CRC covers type and data but not the length before them.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, Crc32(out.data() + start, out.size() - start));
}
} // namespace

std::vector<std::uint8_t> EncodePng(const Image& image) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    Put32(ihdr, std::uint32_t(image.Width));
    Put32(ihdr, std::uint32_t(image.Height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no filter method, no interlace
    Chunk(out, "IHDR", ihdr);

    // Raw scan lines, each with filter type 0.
    std::vector<std::uint8_t> raw;
    const int w = image.Width, h = image.Height;
    // Each row is one filter byte plus three per pixel, so a width of 2 takes 7 bytes. Rgb must
    // hold Width * Height * 3 bytes.
    raw.reserve(std::size_t(h) * (std::size_t(w) * 3 + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), image.Rgb.begin() + std::ptrdiff_t(y) * w * 3,
                   image.Rgb.begin() + std::ptrdiff_t(y + 1) * w * 3);
    }
    std::vector<std::uint8_t> z = {0x78, 0x01}; // zlib: deflate, 32K window, no dictionary
    std::size_t pos = 0;
    // Runs at least once, so an empty image still gets its final block. For 100000 bytes it writes
    // a block of 65535 with flag 0, then one of 34465 with flag 1.
    do {
        std::size_t n = raw.size() - pos < kStoredBlockMax ? raw.size() - pos : kStoredBlockMax;
        bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement: 34465 is 0x86A1, written A1
        // 86 5E 79.
        z.push_back(std::uint8_t(n & 0xFF));
        z.push_back(std::uint8_t(n >> 8));
        z.push_back(std::uint8_t(~n & 0xFF));
        z.push_back(std::uint8_t((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(pos), raw.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0; // Adler-32
    // The checksum covers the raw scan lines, not the block headers. Reducing at each byte keeps
    // both sums within 16 bits.
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    return out;
}

bool SavePng(const Image& image, const std::string& path) {
    std::vector<std::uint8_t> png = EncodePng(image);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // can also report buffered data that failed to reach the disk.
    return std::fclose(f) == 0 && ok;
}

} // namespace ui
