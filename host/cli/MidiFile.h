// A Standard MIDI File (type 0 or 1) read into what the MIDI player plays:
// every channel message of every track with its time in seconds by the
// file's tempo map, merged into one list in time order. Meta events other
// than the tempo and the end of a track, and system-exclusive messages, are
// read past; running status carries on across meta events (as many writers
// assume) but not across a system-exclusive message. Everything here runs on
// the host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

constexpr size_t kMidiFileMaxBytes = 64 << 20; // far beyond any song
constexpr int kMidiFileDefaultTempo = 500000;  // microseconds per quarter note: 120 bpm
constexpr size_t kMidiMessageMaxBytes = 3;     // the longest channel message

struct MidiFileEvent {
    double Seconds;                      // from the start of the song
    uint8_t Bytes[kMidiMessageMaxBytes]; // status with its channel, then the data bytes
    uint8_t Size;                        // 2 or 3
};

struct MidiSong {
    int Format = 0; // 0 or 1
    int Tracks = 0;
    std::vector<MidiFileEvent> Events; // in time order; at one time, in track order, then file order
    double EndSeconds = 0;             // the last track's end (its end-of-track event), at or after every event
};

// Whether `bytes` begin as a MIDI file does ("MThd").
bool LooksLikeMidiFile(const std::string& bytes);

// Parses a MIDI file; `name` is what messages call it. On failure returns
// false, leaves `out` empty and sets `error` to one line:
// "NAME: what is wrong (offset N)", N the byte where the fault lies.
bool ParseMidiFile(const std::string& bytes, const std::string& name, MidiSong& out, std::string& error);

// Reads a song, a MIDI file or a pattern, whole ("-": standard input) into
// `bytes`: a MIDI file up to kMidiFileMaxBytes, anything else up to one byte
// past `patternMax` (the pattern's parser then says it is too large). On
// failure `error` is one line ("NAME: cannot open (...)").
bool ReadSongFile(const std::string& path, size_t patternMax, std::string& bytes, std::string& error);

} // namespace cli
