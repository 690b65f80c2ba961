// What the plug-in does with one MIDI message from its input port, on any
// channel: note on, note off, and the two channel-mode messages that end notes.
#pragma once

#include <cstdint>

enum class MidiAction {
    None,        // anything else: ignored
    NoteOn,      // Key goes down
    NoteOff,     // Key goes up (a note-on with velocity 0 included)
    AllNotesOff, // every held key goes up; notes fade out by their release
    AllSoundOff, // every voice falls silent at once
};

struct MidiCommand {
    MidiAction Action;
    int Key; // 0..127 for NoteOn and NoteOff
};

// Audio thread. Reads at most `size` bytes of one message.
MidiCommand DecodeMidi(const uint8_t* bytes, uint32_t size);

// The highest key a Note byte can play: octave 9, semitone 12.
constexpr int kHighestKey = 119;

// The Note byte for a MIDI key: octave key / 12, semitone key % 12 + 1, so key
// 57 is octave 4, semitone 10 (220 Hz). NoNote for keys above kHighestKey.
uint8_t NoteByteForKey(int key);
