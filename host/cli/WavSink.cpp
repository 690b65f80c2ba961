#include "host/cli/WavSink.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

namespace cli {

namespace {

WavSink& Of(void* user) { return *static_cast<WavSink*>(user); }

// Writes all of [data, data + n) at `pos` (or in order when pos < 0); false
// with errno set when the descriptor refuses part of it.
bool WriteAll(int fd, const char* data, int64_t n, int64_t pos) {
    while (n > 0) {
        ssize_t w = pos < 0 ? write(fd, data, size_t(n)) : pwrite(fd, data, size_t(n), off_t(pos));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        data += w;
        n -= w;
        if (pos >= 0) pos += w;
    }
    return true;
}

void Keep(std::string& kept, int64_t pos, const void* data, int64_t n) {
    if (pos >= WavSink::kProbeKeep) return;
    int64_t k = std::min(n, WavSink::kProbeKeep - pos);
    if (int64_t(kept.size()) < pos + k) kept.resize(size_t(pos + k));
    std::memcpy(&kept[size_t(pos)], data, size_t(k));
}

// A fmt chunk of a format other than PCM ends in a size field for what the
// format adds (0 for float), and readers such as sox warn without it.
// libsndfile writes float files with the 16-byte PCM form, then a fact chunk
// and a PAD chunk that fills the header up to the data. In a header write
// (one piece at the file's start) the field goes in, the chunks between move
// on by two bytes and the PAD chunk gives them up: the samples stay where
// they are. Any other layout passes as it is.
void AddFmtExtensionSize(std::string& h) {
    constexpr size_t kFmt = 12, kPcmFmt = 16, kFmtEnd = kFmt + 8 + kPcmFmt; // after RIFF, size, WAVE
    constexpr unsigned kFloatTag = 3;
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(h[at])) | uint32_t(uint8_t(h[at + 1])) << 8 | uint32_t(uint8_t(h[at + 2])) << 16 |
               uint32_t(uint8_t(h[at + 3])) << 24;
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
    };
    if (h.size() < kFmtEnd || h.compare(0, 4, "RIFF") != 0 || h.compare(kFmt, 4, "fmt ") != 0 ||
        u32(kFmt + 4) != kPcmFmt || (uint8_t(h[kFmt + 8]) | uint8_t(h[kFmt + 9]) << 8) != kFloatTag)
        return;
    size_t at = kFmtEnd;
    while (at + 8 <= h.size() && h.compare(at, 4, "PAD ") != 0) {
        if (h.compare(at, 4, "data") == 0) return;
        at += 8 + size_t(u32(at + 4)) + (u32(at + 4) & 1);
    }
    if (at + 8 > h.size() || u32(at + 4) < 2) return;
    const uint32_t pad = u32(at + 4);
    h.insert(kFmtEnd, 2, '\0'); // the size field: nothing added
    h.erase(at + 2 + 8, 2);     // two bytes of the PAD chunk's filler
    put32(kFmt + 4, kPcmFmt + 2);
    put32(at + 2 + 4, pad - 2);
}

sf_count_t GetLength(void* user) { return Of(user).Length; }

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    WavSink& s = Of(user);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.Pos : s.Length;
    if (base + offset < 0) return -1;
    s.Pos = base + offset;
    return s.Pos;
}

sf_count_t Tell(void* user) { return Of(user).Pos; }

sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    WavSink& s = Of(user);
    if (s.Kind == WavSink::Mode::File) {
        ssize_t r = pread(s.Fd, ptr, size_t(count), off_t(s.Pos));
        if (r <= 0) return 0;
        s.Pos += r;
        return r;
    }
    int64_t avail = std::max<int64_t>(0, int64_t(s.Kept.size()) - s.Pos);
    int64_t n = std::min<int64_t>(count, avail);
    if (n > 0) std::memcpy(ptr, &s.Kept[size_t(s.Pos)], size_t(n));
    s.Pos += n;
    return n;
}

sf_count_t Write(const void* ptr, sf_count_t count, void* user) {
    WavSink& s = Of(user);
    if (s.Errno) return 0;
    const char* data = static_cast<const char*>(ptr);
    std::string header;
    if (s.Pos == 0 && count >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
        header.assign(data, size_t(count));
        AddFmtExtensionSize(header);
        data = header.data();
    }
    switch (s.Kind) {
    case WavSink::Mode::File:
        if (!WriteAll(s.Fd, data, count, s.Pos)) {
            s.Errno = errno;
            return 0;
        }
        break;
    case WavSink::Mode::Probe: Keep(s.Kept, s.Pos, data, count); break;
    case WavSink::Mode::Stream: {
        const int64_t header = int64_t(s.Header.size());
        if (s.Pos + count <= header) {
            Keep(s.Kept, s.Pos, data, count); // libsndfile's header: compared at the end
            break;
        }
        if (s.Pos != std::max(s.Emitted, header) || !s.Flush()) {
            if (!s.Errno) s.Errno = ESPIPE;
            return 0;
        }
        if (!WriteAll(s.Fd, data, count, -1)) {
            s.Errno = errno;
            return 0;
        }
        s.Emitted += count;
        break;
    }
    }
    s.Pos += count;
    s.Length = std::max(s.Length, s.Pos);
    return count;
}

} // namespace

bool WavSink::Flush() {
    if (Emitted > 0) return true;
    if (!WriteAll(Fd, Header.data(), int64_t(Header.size()), -1)) {
        Errno = errno;
        return false;
    }
    Emitted = int64_t(Header.size());
    return true;
}

SF_VIRTUAL_IO* WavSink::Io() {
    static SF_VIRTUAL_IO io = {GetLength, Seek, Read, Write, Tell};
    return &io;
}

} // namespace cli
