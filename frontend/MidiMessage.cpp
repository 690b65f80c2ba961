/*
 * Turns raw MIDI bytes into the player's commands, and key numbers into Note bytes; it keeps no
 * state, so each call depends on its arguments alone.
 */
#include "frontend/MidiMessage.h"

#include "interface/HostInterface.h"

namespace {
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kModWheel = 1;
constexpr uint8_t kVolume = 7;
constexpr uint8_t kExpression = 11;
constexpr uint8_t kBrightness = 74;
constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr int kSemitonesPerOctave = 12;
} // namespace

MidiCommand DecodeMidi(const uint8_t* bytes, uint32_t size) {
    // Tested before the three-byte check, which would otherwise drop a two-byte program change.
    if (size >= 2 && (bytes[0] & 0xF0) == kProgramChange) return {MidiAction::Program, 0, bytes[1] & 0x7F};
    if (size < 3) return {MidiAction::None, 0, 0};
    // The low four bits, the channel, are dropped here.
    uint8_t status = bytes[0] & 0xF0;
    // The masks hold both data bytes to 0..127 even if a top bit is set.
    uint8_t data1 = bytes[1] & 0x7F, data2 = bytes[2] & 0x7F;
    switch (status) {
    case kNoteOn: return {data2 ? MidiAction::NoteOn : MidiAction::NoteOff, data1, data2};
    case kNoteOff: return {MidiAction::NoteOff, data1, 0};
    // The low seven bits come first: bytes 0, 64 give 8192 - 8192 = 0, and 127, 127 give 16383 -
    // 8192 = 8191.
    case kPitchBend: return {MidiAction::PitchBend, 0, (data2 << 7 | data1) - kBendCentre};
    case kControlChange:
        if (data1 == kSustainPedal) return {MidiAction::Sustain, 0, data2};
        if (data1 == kModWheel) return {MidiAction::ModWheel, 0, data2};
        if (data1 == kVolume) return {MidiAction::Volume, 0, data2};
        if (data1 == kExpression) return {MidiAction::Expression, 0, data2};
        if (data1 == kBrightness) return {MidiAction::Brightness, 0, data2};
        if (data1 == kResetControllers) return {MidiAction::ResetControllers, 0, 0};
        if (data1 == kAllSoundOff) return {MidiAction::AllSoundOff, 0, 0};
        if (data1 == kAllNotesOff) return {MidiAction::AllNotesOff, 0, 0};
        return {MidiAction::None, 0, 0};
    default: return {MidiAction::None, 0, 0};
    }
}

uint8_t NoteByteForKey(int key) {
    // Keys 120..127 decode as valid notes, so they are turned away here.
    if (key < 0 || key > kHighestKey) return NoNote;
    // Semitones count from 1: key 60 is octave 5, semitone 1.
    return MakeNote(key / kSemitonesPerOctave, key % kSemitonesPerOctave + 1);
}
