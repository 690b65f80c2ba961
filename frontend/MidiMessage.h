// What the MIDI player does with one MIDI message, on any channel: notes,
// the sustain pedal, pitch bend, the performance controllers, program
// changes, and the channel-mode messages that reset controllers or end notes.
#pragma once

#include <cstdint>

enum class MidiAction {
    None,             // anything else: ignored
    NoteOn,           // Key goes down with Value, its velocity 1..127
    NoteOff,          // Key goes up (a note-on with velocity 0 included)
    Sustain,          // the sustain pedal (CC 64): Value 0..127, down from 64 on
    PitchBend,        // Value -8192..8191, 0 the centre
    ModWheel,         // CC 1: Value 0..127
    Volume,           // CC 7: Value 0..127
    Expression,       // CC 11: Value 0..127
    Brightness,       // CC 74: Value 0..127
    Program,          // program change: Value 0..127
    ResetControllers, // CC 121: every controller above, the bend and the pedal back to their defaults
    AllNotesOff,      // CC 123: every held key goes up; notes fade out by their release
    AllSoundOff,      // CC 120: every voice falls silent at once
};

struct MidiCommand {
    MidiAction Action;
    int Key;   // 0..127 for NoteOn and NoteOff
    int Value; // as the action says
};

constexpr int kPedalDown = 64;    // CC 64 values from here on hold the notes
constexpr int kBendCentre = 8192; // the 14-bit bend value that bends nothing

// Audio thread. Reads at most `size` bytes of one message (two for a
// program change, three for the others).
MidiCommand DecodeMidi(const uint8_t* bytes, uint32_t size);

// The highest key a Note byte can play: octave 9, semitone 12.
constexpr int kHighestKey = 119;

// The Note byte for a MIDI key: octave key / 12, semitone key % 12 + 1, so key
// 57 is octave 4, semitone 10 (220 Hz). NoNote for keys above kHighestKey.
uint8_t NoteByteForKey(int key);
