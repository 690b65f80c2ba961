// The reader either accepts and gives a song the player can play (channel
// messages only, each of the length its status has, data bytes below 0x80,
// times finite, from 0 and in order, the end at or after the last), or
// refuses with one line "fuzz.mid: ... (offset N)", N within the file; and
// a second read of the same bytes gives the same answer.
#include "fuzz/MidiFileHarness.h"

#include "host/cli/MidiFile.h"

#include <cmath>

namespace fuzzharness {
namespace {

std::string CheckAccepted(const cli::MidiSong& song) {
    if (song.Format != 0 && song.Format != 1) return "type " + std::to_string(song.Format);
    double last = 0;
    for (const cli::MidiFileEvent& e : song.Events) {
        const uint8_t kind = e.Bytes[0] & 0xF0;
        if (kind < 0x80 || kind > 0xE0) return "status " + std::to_string(e.Bytes[0]);
        const int size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
        if (e.Size != size) return "a message of " + std::to_string(e.Size) + " bytes";
        for (int i = 1; i < size; ++i)
            if (e.Bytes[i] & 0x80) return "a data byte with its top bit";
        if (!std::isfinite(e.Seconds) || e.Seconds < last) return "a time out of order";
        last = e.Seconds;
    }
    if (!std::isfinite(song.EndSeconds) || song.EndSeconds < last) return "the end before the last event";
    return "";
}

std::string CheckRefused(const std::string& error, size_t size) {
    if (error.rfind("fuzz.mid: ", 0) != 0) return "error without the file's name: " + error;
    if (error.find('\n') != std::string::npos) return "error of more than one line: " + error;
    const size_t at = error.rfind(" (offset ");
    if (at == std::string::npos || error.back() != ')') return "error without its offset: " + error;
    const std::string digits = error.substr(at + 9, error.size() - at - 10);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 12)
        return "offset not a number: " + error;
    if (std::stoull(digits) > size) return "offset past the end: " + error;
    return "";
}

} // namespace

std::string CheckMidiFile(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    cli::MidiSong song;
    std::string error;
    const bool ok = cli::ParseMidiFile(bytes, "fuzz.mid", song, error);
    const std::string why = ok ? CheckAccepted(song) : CheckRefused(error, size);
    if (!why.empty()) return why;
    if (!ok && !song.Events.empty()) return "refused with events";
    cli::MidiSong again;
    std::string error2;
    if (cli::ParseMidiFile(bytes, "fuzz.mid", again, error2) != ok || error2 != error ||
        again.Events.size() != song.Events.size() || again.EndSeconds != song.EndSeconds)
        return "a second read differs: " + error2;
    return "";
}

} // namespace fuzzharness
