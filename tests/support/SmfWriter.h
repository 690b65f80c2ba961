// Small Standard MIDI Files written by the tests that read them: chunks and
// variable-length numbers by hand, so a test shows each byte it means.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// A variable-length quantity: seven bits a byte, high bit on all but the last.
inline std::string Vlq(uint32_t value) {
    std::string out(1, char(value & 0x7F));
    for (value >>= 7; value; value >>= 7) out.insert(out.begin(), char(0x80 | (value & 0x7F)));
    return out;
}

inline std::string Big(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// One event of a track: its delta time in ticks and its bytes as written
// (a running-status event leaves its status out).
struct SmfEvent {
    uint32_t Delta;
    std::vector<uint8_t> Bytes;
};

inline std::string Tempo(uint32_t microsPerQuarter) {
    return std::string("\xFF\x51\x03", 3) + Big(microsPerQuarter, 3);
}

// An MTrk chunk of `events`, closed by an end-of-track `endDelta` ticks after the last.
inline std::string SmfTrack(const std::vector<SmfEvent>& events, uint32_t endDelta = 0, bool close = true) {
    std::string body;
    for (const SmfEvent& e : events) body += Vlq(e.Delta) + std::string(e.Bytes.begin(), e.Bytes.end());
    if (close) body += Vlq(endDelta) + std::string("\xFF\x2F\x00", 3);
    return "MTrk" + Big(uint32_t(body.size()), 4) + body;
}

inline std::string SmfHeader(int format, int tracks, int division) {
    return "MThd" + Big(6, 4) + Big(uint32_t(format), 2) + Big(uint32_t(tracks), 2) + Big(uint32_t(division), 2);
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

} // namespace support
