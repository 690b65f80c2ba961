// The LV2 plug-in's ports, every one in kPorts with its number written out:
// the MIDI input, the audio output, six knobs for each of the patch's seven
// records, the output level, three flags for each record; then the voicing:
// the waves, osc 2's octave and the noise, the two detune records' knobs and
// flags, each record's LFO, and the playing options. Hosts save a
// project's patch by port, so a port's number never changes; new ports only
// ever go at the end of the table. The bundle's lumo.ttl is written from this
// table at build time (WritePluginTurtle.cpp), so the two cannot disagree.
#pragma once

#include "frontend/MidiControllers.h"
#include "patch/Parameter.h"
#include "patch/Voicing.h"

#include <cstddef>
#include <cstdint>

// What a port carries, and so how the instance reads it.
// Knob and Flag ports belong to a record 0..8 (7 and 8 the detune records);
// a Voicing port is one of the voicing's own settings (its Slot a
// VoicingSlot), an Lfo port one field of a record's LFO (an LfoSlot).
enum class PortKind : uint8_t { MidiIn, AudioOut, Knob, Level, Flag, BendRange, Tuning, Voices, Voicing, Lfo };

// lv2:portProperty bits.
enum PortProperty : uint8_t { kIntegerPort = 1, kToggledPort = 2, kEnumerationPort = 4 };

struct ScalePoint {
    float Value;
    const char* Label;
};

struct PortInfo {
    uint32_t Index;
    const char* Symbol;
    const char* Name;
    PortKind Kind;
    int Record; // the patch record (and port group) it belongs to; -1 for none
    int Slot;   // its knob (0..5) or flag (0..2) within the record
    float Min, Default, Max;
    uint8_t Properties;       // PortProperty bits
    const ScalePoint* Points; // labelled values, PointCount of them
    int PointCount;
    const char* Unit;    // the local name of an LV2 unit (units:db), or null
    const char* Comment; // rdfs:comment, or null
};

constexpr int kKnobsPerRecord = 6;
constexpr int kFlagsPerRecord = 3;
constexpr int kKnobPortCount = Patch::kRecordCount * kKnobsPerRecord;
constexpr int kFlagPortCount = Patch::kRecordCount * kFlagsPerRecord;
static_assert(kKnobPortCount == 42, "seven records of six knobs");
// With the two detune records: every record's knobs and flags.
constexpr int kVoicedKnobPortCount = kVoicedRecordCount * kKnobsPerRecord;
constexpr int kVoicedFlagPortCount = kVoicedRecordCount * kFlagsPerRecord;

// The voicing's own settings, one port each.
enum VoicingSlot {
    kOsc1WaveSlot,
    kOsc2WaveSlot,
    kOsc2OctaveSlot,
    kNoiseSlot,
    kRetriggerSlot,
    kWavesSlot,
    kFilterLawSlot,
    kVelocityLevelSlot,
    kVelocityToneSlot,
    kGlideSlot,
    kModwheelLfoSlot,
    kVoicingSlots
};
// A record's LFO, four ports each.
enum LfoSlot { kLfoShapeSlot, kLfoRateSlot, kLfoDepthSlot, kLfoEnabledSlot, kLfoSlots };
constexpr int kLfoPortCount = kVoicedRecordCount * kLfoSlots;

// The level port, in dB: the gain of the output stage after the engine.
constexpr float kMinLevelDb = -60, kMaxLevelDb = 24, kDefaultLevelDb = 0;
static_assert(kMinLevelDb < kDefaultLevelDb && kDefaultLevelDb < kMaxLevelDb, "the default level is in range");

constexpr int kKnobMin = 0;
constexpr int kKnobMax = 127;

// Knob k of every record, k = 0..5.
struct KnobKind {
    const char* Symbol;  // port symbol suffix
    const char* Name;    // port name suffix
    int Default;         // as a freshly constructed record holds it
    const char* Comment; // its law, as a host shows it beside the control
};
constexpr KnobKind kKnobKinds[kKnobsPerRecord] = {
    {"attack", "Attack", 50,
     "Attack time, 10^(v * 0.0336) ms: 0 is 1 ms, 30 is 10 ms, 50 is 48 ms, 80 is 0.49 s, 100 is 2.3 s, "
     "127 is 18.5 s (in whole control blocks of 128 samples, one at least)"},
    {"decay", "Decay", 60,
     "Decay time to the sustain level, 1 ms less than the attack law: 0 skips the decay, 30 is 9 ms, 60 is 0.10 s, "
     "80 is 0.49 s, 127 is 18.5 s"},
    {"sustain", "Sustain", 64,
     "Sustain level, (v / 127)^2: 32 is 0.06, 64 is 0.25, 96 is 0.57, 127 is 1; the decay ends on it and hold "
     "keeps it while the key is down"},
    {"release", "Release", 80,
     "Release time, from the sustain level to 0, the attack law: 0 is 1 ms, 30 is 10 ms, 80 is 0.49 s, "
     "127 is 18.5 s"},
    {"scale", "Scale", 127,
     "Factor on the curve's output, a signed square around 64: 0 is -1, 32 is -0.25, 64 is 0, 96 is 0.26, 127 is 1"},
    {"offset", "Offset", 64,
     "Added to the scaled output, (v - 64) / 64: 0 is -1, 32 is -0.5, 64 is 0, 96 is 0.5, "
     "127 is 0.98"},
};
enum KnobSlot { kAttackKnob, kDecayKnob, kSustainKnob, kReleaseKnob, kScaleKnob, kOffsetKnob };

// Record r, r = 0..8: its port group.
struct RecordPorts {
    const char* Symbol;  // port symbol prefix and port group symbol
    const char* Name;    // port name prefix and port group name
    const char* Comment; // what the record's envelope moves
};
constexpr RecordPorts kRecordPorts[kVoicedRecordCount] = {
    {"osc1_amp", "Osc1 Amp", "Oscillator 1's loudness: the envelope's output is its amplitude"},
    {"osc1_pw", "Osc1 PW",
     "Oscillator 1's pulse width: the envelope's output sets its second phase 1/256 (0) to 254/256 (1) of a "
     "cycle after the first"},
    {"osc2_amp", "Osc2 Amp", "Oscillator 2's loudness: the envelope's output is its amplitude"},
    {"osc2_pw", "Osc2 PW", "Oscillator 2's pulse width, as oscillator 1's"},
    {"cutoff", "Filter Cutoff",
     "The low-pass filter's cutoff: the cube of the envelope's output moves it from its lowest (0) to its "
     "highest (1)"},
    {"resonance", "Filter Q", "The low-pass filter's resonance: the envelope's output times 3.3 is its feedback"},
    {"noise_amp", "Noise Amp", "The noise's loudness: the square of the envelope's output is its amplitude"},
    {"osc1_detune", "Osc1 Detune",
     "Oscillator 1's pitch: the envelope's output o moves it (o - 0.5) * 2 semitones from the note; by default "
     "scale 64 and offset 96, o = 0.5: no detune"},
    {"osc2_detune", "Osc2 Detune", "Oscillator 2's pitch, as oscillator 1's"},
};

// Flag f of every record, f = 0..2: the record's Hold, Curve and Enabled. A
// flag port is an integer 0..Max. Hold starts on here, though a fresh record
// (and so the Pelta machine) starts with it off: in a DAW a held key sounds
// until it goes up.
enum FlagKind { kHoldFlag, kCurveFlag, kEnabledFlag };
struct FlagPortKind {
    const char* Symbol; // port symbol suffix
    const char* Name;   // port name suffix
    int Default;        // the port's default, which a new instance starts with
    int Max;
    const char* Comment; // what it does, as a host shows it beside the control
};
constexpr FlagPortKind kFlagKinds[kFlagsPerRecord] = {
    {"hold", "Hold", 1, 1, "On: the sustain stage lasts until the key goes up; off: the release follows the decay"},
    {"curve", "Curve", 1, 2, "The shape of the envelope's output: its level, its square or its cube"},
    {"enabled", "Enabled", 1, 1, "Off: the modulator's output is 0"}};

// ---------------------------------------------------------------- the rows

namespace ports {
constexpr ScalePoint kCentre[] = {{64, "0"}}; // scale and offset: 64 is their zero
constexpr ScalePoint kCurves[] = {{0, "Linear"}, {1, "Square"}, {2, "Cube"}};

constexpr PortInfo Midi(uint32_t index, const char* symbol, const char* name, const char* comment) {
    return {index, symbol, name, PortKind::MidiIn, -1, 0, 0, 0, 0, 0, nullptr, 0, nullptr, comment};
}
constexpr PortInfo Audio(uint32_t index, const char* symbol, const char* name, const char* comment) {
    return {index, symbol, name, PortKind::AudioOut, -1, 0, 0, 0, 0, 0, nullptr, 0, nullptr, comment};
}
// Not lv2:integer: a knob port takes the values between its steps too, so
// that a host's automation sweeps the record's derived value smoothly.
constexpr PortInfo Knob(uint32_t index, const char* symbol, const char* name, int record, int knob) {
    const bool centred = knob == kScaleKnob || knob == kOffsetKnob;
    return {index,
            symbol,
            name,
            PortKind::Knob,
            record,
            knob,
            float(kKnobMin),
            float(kKnobKinds[knob].Default),
            float(kKnobMax),
            0,
            centred ? kCentre : nullptr,
            centred ? 1 : 0,
            nullptr,
            kKnobKinds[knob].Comment};
}
constexpr PortInfo Level(uint32_t index, const char* symbol, const char* name) {
    return {index,
            symbol,
            name,
            PortKind::Level,
            -1,
            0,
            kMinLevelDb,
            kDefaultLevelDb,
            kMaxLevelDb,
            0,
            nullptr,
            0,
            "db",
            "Output level in dB; at 0 one voice at its loudest peaks at -20 dBFS; a change glides there in 20 ms"};
}
constexpr PortInfo Flag(uint32_t index, const char* symbol, const char* name, int record, int flag) {
    const FlagPortKind& kind = kFlagKinds[flag];
    return {index,
            symbol,
            name,
            PortKind::Flag,
            record,
            flag,
            0,
            float(kind.Default),
            float(kind.Max),
            uint8_t(kIntegerPort | (flag == kCurveFlag ? kEnumerationPort : kToggledPort)),
            flag == kCurveFlag ? kCurves : nullptr,
            flag == kCurveFlag ? 3 : 0,
            nullptr,
            kind.Comment};
}
constexpr ScalePoint kVoiceModePoints[] = {{kVoicesPoly, "Poly 16"}, {kVoicesMono, "Mono"}, {kVoicesLegato, "Legato"}};
constexpr PortInfo BendRange(uint32_t index) {
    return {index,
            "bend_range",
            "Bend Range",
            PortKind::BendRange,
            -1,
            0,
            float(kMinBendRange),
            float(kDefaultBendRange),
            float(kMaxBendRange),
            kIntegerPort,
            nullptr,
            0,
            "semitone12TET",
            "How far the pitch wheel bends at either end, in semitones"};
}
constexpr PortInfo Tuning(uint32_t index) {
    return {index,
            "tuning",
            "Tuning",
            PortKind::Tuning,
            -1,
            0,
            float(kMinTuning),
            float(kDefaultTuning),
            float(kMaxTuning),
            0,
            nullptr,
            0,
            "hz",
            "The pitch of A-4 in Hz; every note moves with it"};
}
constexpr PortInfo Voices(uint32_t index) {
    return {index,
            "voices",
            "Voices",
            PortKind::Voices,
            -1,
            0,
            0,
            float(kVoicesPoly),
            float(kVoiceModes - 1),
            uint8_t(kIntegerPort | kEnumerationPort),
            kVoiceModePoints,
            kVoiceModes,
            nullptr,
            "Poly: a voice for each key, sixteen at once; mono: one voice plays the last key held and goes back "
            "to a key still held; legato: as mono, but a key played while another is held only moves the pitch "
            "(with the glide), without starting the envelopes again"};
}
constexpr ScalePoint kOsc1Waves[] = {{0, "Saw"}, {1, "Pulse"}, {2, "Off"}};
constexpr ScalePoint kOsc2Waves[] = {{2, "Off"}, {0, "Saw"}, {1, "Pulse"}};
constexpr ScalePoint kOctaves[] = {{-1, "-1"}, {0, "0"}, {1, "+1"}};
constexpr ScalePoint kRetriggers[] = {{0, "Hard"}, {1, "Soft"}};
constexpr ScalePoint kWaveSets[] = {{0, "Classic"}, {1, "Clean"}};
constexpr ScalePoint kFilterLaws[] = {{0, "Classic"}, {1, "Hz"}};
constexpr ScalePoint kGlideOffPoint[] = {{-1, "Off"}};
constexpr ScalePoint kLfoShapeNames[] = {{0, "Triangle"}, {1, "Sine"}, {2, "Saw"}, {3, "Square"}, {4, "Noise"}};
static_assert(kWaveSaw == 0 && kWavePulse == 1 && kWaveOff == 2 && kLfoNoise == 4, "the points are the values");

// A detune record's knob: defaults scale 64, offset 96 (no detune).
constexpr PortInfo DetuneKnob(uint32_t index, const char* symbol, const char* name, int record, int knob) {
    PortInfo port = Knob(index, symbol, name, record, knob);
    if (knob == kScaleKnob) port.Default = 64;
    if (knob == kOffsetKnob) port.Default = 96;
    return port;
}
// A voicing setting: an integer min..max; `points` name its values.
template <int N>
constexpr PortInfo Setting(uint32_t index, const char* symbol, const char* name, int slot, int min, int def, int max,
                           const ScalePoint (&points)[N], const char* comment) {
    return {index,      symbol,
            name,       PortKind::Voicing,
            -1,         slot,
            float(min), float(def),
            float(max), uint8_t(kIntegerPort | kEnumerationPort),
            points,     N,
            nullptr,    comment};
}
constexpr PortInfo Toggle(uint32_t index, const char* symbol, const char* name, int slot, int def,
                          const char* comment) {
    return {index,   symbol,
            name,    PortKind::Voicing,
            -1,      slot,
            0,       float(def),
            1,       uint8_t(kIntegerPort | kToggledPort),
            nullptr, 0,
            nullptr, comment};
}
constexpr PortInfo Amount(uint32_t index, const char* symbol, const char* name, int slot, int def,
                          const char* comment) {
    return {index,      symbol, name,         PortKind::Voicing, -1, slot,    0,
            float(def), 127,    kIntegerPort, nullptr,           0,  nullptr, comment};
}
// Field `slot` of record `record`'s LFO.
constexpr PortInfo Lfo(uint32_t index, const char* symbol, const char* name, int record, int slot) {
    switch (slot) {
    case kLfoShapeSlot:
        return {index,
                symbol,
                name,
                PortKind::Lfo,
                record,
                slot,
                0,
                0,
                4,
                uint8_t(kIntegerPort | kEnumerationPort),
                kLfoShapeNames,
                5,
                nullptr,
                "The LFO's shape: triangle, sine, rising saw, square, or noise (a new random value each cycle)"};
    case kLfoRateSlot:
        return {
            index,   symbol,
            name,    PortKind::Lfo,
            record,  slot,
            0,       64,
            127,     kIntegerPort,
            nullptr, 0,
            nullptr, "The LFO's rate, 0.05 * 400^(v / 127) Hz: 0 is 0.05 Hz, 64 is 1 Hz, 100 is 5.6 Hz, 127 is 20 Hz"};
    case kLfoDepthSlot:
        return {index,   symbol,
                name,    PortKind::Lfo,
                record,  slot,
                0,       0,
                127,     kIntegerPort,
                nullptr, 0,
                nullptr, "The LFO's depth: v / 127 of the record's whole range added to its output, up and down"};
    default:
        return {index,   symbol,
                name,    PortKind::Lfo,
                record,  slot,
                0,       0,
                1,       uint8_t(kIntegerPort | kToggledPort),
                nullptr, 0,
                nullptr, "On: the LFO moves the record's output; it restarts at each note"};
    }
}
} // namespace ports

// Every port, by number. Append only: a saved session's values are found by
// these numbers.
constexpr PortInfo kPorts[] = {
    ports::Midi(0, "midi_in", "MIDI In", "Notes and controllers, any channel"),
    ports::Audio(1, "out", "Out", "The sixteen voices' mix, through the level and a DC block"),
    ports::Knob(2, "osc1_amp_attack", "Osc1 Amp Attack", 0, kAttackKnob),
    ports::Knob(3, "osc1_amp_decay", "Osc1 Amp Decay", 0, kDecayKnob),
    ports::Knob(4, "osc1_amp_sustain", "Osc1 Amp Sustain", 0, kSustainKnob),
    ports::Knob(5, "osc1_amp_release", "Osc1 Amp Release", 0, kReleaseKnob),
    ports::Knob(6, "osc1_amp_scale", "Osc1 Amp Scale", 0, kScaleKnob),
    ports::Knob(7, "osc1_amp_offset", "Osc1 Amp Offset", 0, kOffsetKnob),
    ports::Knob(8, "osc1_pw_attack", "Osc1 PW Attack", 1, kAttackKnob),
    ports::Knob(9, "osc1_pw_decay", "Osc1 PW Decay", 1, kDecayKnob),
    ports::Knob(10, "osc1_pw_sustain", "Osc1 PW Sustain", 1, kSustainKnob),
    ports::Knob(11, "osc1_pw_release", "Osc1 PW Release", 1, kReleaseKnob),
    ports::Knob(12, "osc1_pw_scale", "Osc1 PW Scale", 1, kScaleKnob),
    ports::Knob(13, "osc1_pw_offset", "Osc1 PW Offset", 1, kOffsetKnob),
    ports::Knob(14, "osc2_amp_attack", "Osc2 Amp Attack", 2, kAttackKnob),
    ports::Knob(15, "osc2_amp_decay", "Osc2 Amp Decay", 2, kDecayKnob),
    ports::Knob(16, "osc2_amp_sustain", "Osc2 Amp Sustain", 2, kSustainKnob),
    ports::Knob(17, "osc2_amp_release", "Osc2 Amp Release", 2, kReleaseKnob),
    ports::Knob(18, "osc2_amp_scale", "Osc2 Amp Scale", 2, kScaleKnob),
    ports::Knob(19, "osc2_amp_offset", "Osc2 Amp Offset", 2, kOffsetKnob),
    ports::Knob(20, "osc2_pw_attack", "Osc2 PW Attack", 3, kAttackKnob),
    ports::Knob(21, "osc2_pw_decay", "Osc2 PW Decay", 3, kDecayKnob),
    ports::Knob(22, "osc2_pw_sustain", "Osc2 PW Sustain", 3, kSustainKnob),
    ports::Knob(23, "osc2_pw_release", "Osc2 PW Release", 3, kReleaseKnob),
    ports::Knob(24, "osc2_pw_scale", "Osc2 PW Scale", 3, kScaleKnob),
    ports::Knob(25, "osc2_pw_offset", "Osc2 PW Offset", 3, kOffsetKnob),
    ports::Knob(26, "cutoff_attack", "Filter Cutoff Attack", 4, kAttackKnob),
    ports::Knob(27, "cutoff_decay", "Filter Cutoff Decay", 4, kDecayKnob),
    ports::Knob(28, "cutoff_sustain", "Filter Cutoff Sustain", 4, kSustainKnob),
    ports::Knob(29, "cutoff_release", "Filter Cutoff Release", 4, kReleaseKnob),
    ports::Knob(30, "cutoff_scale", "Filter Cutoff Scale", 4, kScaleKnob),
    ports::Knob(31, "cutoff_offset", "Filter Cutoff Offset", 4, kOffsetKnob),
    ports::Knob(32, "resonance_attack", "Filter Q Attack", 5, kAttackKnob),
    ports::Knob(33, "resonance_decay", "Filter Q Decay", 5, kDecayKnob),
    ports::Knob(34, "resonance_sustain", "Filter Q Sustain", 5, kSustainKnob),
    ports::Knob(35, "resonance_release", "Filter Q Release", 5, kReleaseKnob),
    ports::Knob(36, "resonance_scale", "Filter Q Scale", 5, kScaleKnob),
    ports::Knob(37, "resonance_offset", "Filter Q Offset", 5, kOffsetKnob),
    ports::Knob(38, "noise_amp_attack", "Noise Amp Attack", 6, kAttackKnob),
    ports::Knob(39, "noise_amp_decay", "Noise Amp Decay", 6, kDecayKnob),
    ports::Knob(40, "noise_amp_sustain", "Noise Amp Sustain", 6, kSustainKnob),
    ports::Knob(41, "noise_amp_release", "Noise Amp Release", 6, kReleaseKnob),
    ports::Knob(42, "noise_amp_scale", "Noise Amp Scale", 6, kScaleKnob),
    ports::Knob(43, "noise_amp_offset", "Noise Amp Offset", 6, kOffsetKnob),
    ports::Level(44, "level", "Level"),
    ports::Flag(45, "osc1_amp_hold", "Osc1 Amp Hold", 0, kHoldFlag),
    ports::Flag(46, "osc1_amp_curve", "Osc1 Amp Curve", 0, kCurveFlag),
    ports::Flag(47, "osc1_amp_enabled", "Osc1 Amp Enabled", 0, kEnabledFlag),
    ports::Flag(48, "osc1_pw_hold", "Osc1 PW Hold", 1, kHoldFlag),
    ports::Flag(49, "osc1_pw_curve", "Osc1 PW Curve", 1, kCurveFlag),
    ports::Flag(50, "osc1_pw_enabled", "Osc1 PW Enabled", 1, kEnabledFlag),
    ports::Flag(51, "osc2_amp_hold", "Osc2 Amp Hold", 2, kHoldFlag),
    ports::Flag(52, "osc2_amp_curve", "Osc2 Amp Curve", 2, kCurveFlag),
    ports::Flag(53, "osc2_amp_enabled", "Osc2 Amp Enabled", 2, kEnabledFlag),
    ports::Flag(54, "osc2_pw_hold", "Osc2 PW Hold", 3, kHoldFlag),
    ports::Flag(55, "osc2_pw_curve", "Osc2 PW Curve", 3, kCurveFlag),
    ports::Flag(56, "osc2_pw_enabled", "Osc2 PW Enabled", 3, kEnabledFlag),
    ports::Flag(57, "cutoff_hold", "Filter Cutoff Hold", 4, kHoldFlag),
    ports::Flag(58, "cutoff_curve", "Filter Cutoff Curve", 4, kCurveFlag),
    ports::Flag(59, "cutoff_enabled", "Filter Cutoff Enabled", 4, kEnabledFlag),
    ports::Flag(60, "resonance_hold", "Filter Q Hold", 5, kHoldFlag),
    ports::Flag(61, "resonance_curve", "Filter Q Curve", 5, kCurveFlag),
    ports::Flag(62, "resonance_enabled", "Filter Q Enabled", 5, kEnabledFlag),
    ports::Flag(63, "noise_amp_hold", "Noise Amp Hold", 6, kHoldFlag),
    ports::Flag(64, "noise_amp_curve", "Noise Amp Curve", 6, kCurveFlag),
    ports::Flag(65, "noise_amp_enabled", "Noise Amp Enabled", 6, kEnabledFlag),
    ports::BendRange(66),
    ports::Tuning(67),
    ports::Voices(68),
    ports::Setting(69, "osc1_wave", "Osc1 Wave", kOsc1WaveSlot, 0, 0, 2, ports::kOsc1Waves,
                   "Oscillator 1's wave: the saw, a pulse made of two saws (its width the Osc1 PW record), or off"),
    ports::Setting(70, "osc2_wave", "Osc2 Wave", kOsc2WaveSlot, 0, 2, 2, ports::kOsc2Waves,
                   "Oscillator 2's wave: off, a saw, or a pulse (its width the Osc2 PW record); it sounds beside "
                   "oscillator 1 at the Osc2 Amp record's level"),
    ports::Setting(71, "osc2_octave", "Osc2 Octave", kOsc2OctaveSlot, -1, 0, 1, ports::kOctaves,
                   "Oscillator 2 an octave below the note, on it, or an octave above"),
    ports::Toggle(72, "noise", "Noise", kNoiseSlot, 1, "On: the noise sounds at the Noise Amp record's level"),
    ports::DetuneKnob(73, "osc1_detune_attack", "Osc1 Detune Attack", 7, kAttackKnob),
    ports::DetuneKnob(74, "osc1_detune_decay", "Osc1 Detune Decay", 7, kDecayKnob),
    ports::DetuneKnob(75, "osc1_detune_sustain", "Osc1 Detune Sustain", 7, kSustainKnob),
    ports::DetuneKnob(76, "osc1_detune_release", "Osc1 Detune Release", 7, kReleaseKnob),
    ports::DetuneKnob(77, "osc1_detune_scale", "Osc1 Detune Scale", 7, kScaleKnob),
    ports::DetuneKnob(78, "osc1_detune_offset", "Osc1 Detune Offset", 7, kOffsetKnob),
    ports::DetuneKnob(79, "osc2_detune_attack", "Osc2 Detune Attack", 8, kAttackKnob),
    ports::DetuneKnob(80, "osc2_detune_decay", "Osc2 Detune Decay", 8, kDecayKnob),
    ports::DetuneKnob(81, "osc2_detune_sustain", "Osc2 Detune Sustain", 8, kSustainKnob),
    ports::DetuneKnob(82, "osc2_detune_release", "Osc2 Detune Release", 8, kReleaseKnob),
    ports::DetuneKnob(83, "osc2_detune_scale", "Osc2 Detune Scale", 8, kScaleKnob),
    ports::DetuneKnob(84, "osc2_detune_offset", "Osc2 Detune Offset", 8, kOffsetKnob),
    ports::Flag(85, "osc1_detune_hold", "Osc1 Detune Hold", 7, kHoldFlag),
    ports::Flag(86, "osc1_detune_curve", "Osc1 Detune Curve", 7, kCurveFlag),
    ports::Flag(87, "osc1_detune_enabled", "Osc1 Detune Enabled", 7, kEnabledFlag),
    ports::Flag(88, "osc2_detune_hold", "Osc2 Detune Hold", 8, kHoldFlag),
    ports::Flag(89, "osc2_detune_curve", "Osc2 Detune Curve", 8, kCurveFlag),
    ports::Flag(90, "osc2_detune_enabled", "Osc2 Detune Enabled", 8, kEnabledFlag),
    ports::Lfo(91, "osc1_amp_lfo_shape", "Osc1 Amp LFO Shape", 0, kLfoShapeSlot),
    ports::Lfo(92, "osc1_amp_lfo_rate", "Osc1 Amp LFO Rate", 0, kLfoRateSlot),
    ports::Lfo(93, "osc1_amp_lfo_depth", "Osc1 Amp LFO Depth", 0, kLfoDepthSlot),
    ports::Lfo(94, "osc1_amp_lfo_enabled", "Osc1 Amp LFO Enabled", 0, kLfoEnabledSlot),
    ports::Lfo(95, "osc1_pw_lfo_shape", "Osc1 PW LFO Shape", 1, kLfoShapeSlot),
    ports::Lfo(96, "osc1_pw_lfo_rate", "Osc1 PW LFO Rate", 1, kLfoRateSlot),
    ports::Lfo(97, "osc1_pw_lfo_depth", "Osc1 PW LFO Depth", 1, kLfoDepthSlot),
    ports::Lfo(98, "osc1_pw_lfo_enabled", "Osc1 PW LFO Enabled", 1, kLfoEnabledSlot),
    ports::Lfo(99, "osc2_amp_lfo_shape", "Osc2 Amp LFO Shape", 2, kLfoShapeSlot),
    ports::Lfo(100, "osc2_amp_lfo_rate", "Osc2 Amp LFO Rate", 2, kLfoRateSlot),
    ports::Lfo(101, "osc2_amp_lfo_depth", "Osc2 Amp LFO Depth", 2, kLfoDepthSlot),
    ports::Lfo(102, "osc2_amp_lfo_enabled", "Osc2 Amp LFO Enabled", 2, kLfoEnabledSlot),
    ports::Lfo(103, "osc2_pw_lfo_shape", "Osc2 PW LFO Shape", 3, kLfoShapeSlot),
    ports::Lfo(104, "osc2_pw_lfo_rate", "Osc2 PW LFO Rate", 3, kLfoRateSlot),
    ports::Lfo(105, "osc2_pw_lfo_depth", "Osc2 PW LFO Depth", 3, kLfoDepthSlot),
    ports::Lfo(106, "osc2_pw_lfo_enabled", "Osc2 PW LFO Enabled", 3, kLfoEnabledSlot),
    ports::Lfo(107, "cutoff_lfo_shape", "Filter Cutoff LFO Shape", 4, kLfoShapeSlot),
    ports::Lfo(108, "cutoff_lfo_rate", "Filter Cutoff LFO Rate", 4, kLfoRateSlot),
    ports::Lfo(109, "cutoff_lfo_depth", "Filter Cutoff LFO Depth", 4, kLfoDepthSlot),
    ports::Lfo(110, "cutoff_lfo_enabled", "Filter Cutoff LFO Enabled", 4, kLfoEnabledSlot),
    ports::Lfo(111, "resonance_lfo_shape", "Filter Q LFO Shape", 5, kLfoShapeSlot),
    ports::Lfo(112, "resonance_lfo_rate", "Filter Q LFO Rate", 5, kLfoRateSlot),
    ports::Lfo(113, "resonance_lfo_depth", "Filter Q LFO Depth", 5, kLfoDepthSlot),
    ports::Lfo(114, "resonance_lfo_enabled", "Filter Q LFO Enabled", 5, kLfoEnabledSlot),
    ports::Lfo(115, "noise_amp_lfo_shape", "Noise Amp LFO Shape", 6, kLfoShapeSlot),
    ports::Lfo(116, "noise_amp_lfo_rate", "Noise Amp LFO Rate", 6, kLfoRateSlot),
    ports::Lfo(117, "noise_amp_lfo_depth", "Noise Amp LFO Depth", 6, kLfoDepthSlot),
    ports::Lfo(118, "noise_amp_lfo_enabled", "Noise Amp LFO Enabled", 6, kLfoEnabledSlot),
    ports::Lfo(119, "osc1_detune_lfo_shape", "Osc1 Detune LFO Shape", 7, kLfoShapeSlot),
    ports::Lfo(120, "osc1_detune_lfo_rate", "Osc1 Detune LFO Rate", 7, kLfoRateSlot),
    ports::Lfo(121, "osc1_detune_lfo_depth", "Osc1 Detune LFO Depth", 7, kLfoDepthSlot),
    ports::Lfo(122, "osc1_detune_lfo_enabled", "Osc1 Detune LFO Enabled", 7, kLfoEnabledSlot),
    ports::Lfo(123, "osc2_detune_lfo_shape", "Osc2 Detune LFO Shape", 8, kLfoShapeSlot),
    ports::Lfo(124, "osc2_detune_lfo_rate", "Osc2 Detune LFO Rate", 8, kLfoRateSlot),
    ports::Lfo(125, "osc2_detune_lfo_depth", "Osc2 Detune LFO Depth", 8, kLfoDepthSlot),
    ports::Lfo(126, "osc2_detune_lfo_enabled", "Osc2 Detune LFO Enabled", 8, kLfoEnabledSlot),
    ports::Setting(127, "retrigger", "Retrigger", kRetriggerSlot, 0, 0, 1, ports::kRetriggers,
                   "Soft: a note on a voice that sounds goes on from where it stands, each envelope's attack from "
                   "its present level (no click); hard: it starts from silence"),
    ports::Setting(128, "waves", "Waves", kWavesSlot, 0, 0, 1, ports::kWaveSets,
                   "Clean: both oscillators read band-limited copies of the wave, so high notes do not alias"),
    ports::Setting(129, "filter_law", "Filter Law", kFilterLawSlot, 0, 0, 1, ports::kFilterLaws,
                   "Hz: the cutoff and resonance are those the patch has at 44.1 kHz, at any rate; "
                   "classic: per sample"),
    ports::Amount(130, "velocity_level", "Velocity Level", kVelocityLevelSlot, 127,
                  "How much a note's velocity sets its loudness: 127 scales it by v / 127, 0 ignores velocity"),
    ports::Amount(131, "velocity_tone", "Velocity Tone", kVelocityToneSlot, 0,
                  "How much a note's velocity opens the cutoff: 127 adds up to 0.5 to its output at full velocity, "
                  "nothing at 64"),
    {132, "glide", "Glide", PortKind::Voicing, -1, kGlideSlot, -1, -1, 127, kIntegerPort, ports::kGlideOffPoint, 1,
     nullptr,
     "A new note on a sounding voice slides from the last note's pitch in the attack law's time of v; "
     "-1 is off"},
    ports::Toggle(133, "modwheel_lfo", "Modwheel LFO", kModwheelLfoSlot, 0,
                  "On: the modulation wheel (CC 1) scales every LFO's depth"),
};
constexpr uint32_t kPortCount = uint32_t(sizeof(kPorts) / sizeof(kPorts[0]));

// ---------------------------------------------------------------- lookups

constexpr uint32_t kNoPort = ~0u;

// The port of `kind` for record `record`, slot `slot`; kNoPort if none.
constexpr uint32_t FindPort(PortKind kind, int record = -1, int slot = 0) {
    for (const PortInfo& port : kPorts)
        if (port.Kind == kind && port.Record == record && port.Slot == slot) return port.Index;
    return kNoPort;
}
constexpr uint32_t KnobPort(int record, int knob) { return FindPort(PortKind::Knob, record, knob); }
constexpr uint32_t FlagPort(int record, int flag) { return FindPort(PortKind::Flag, record, flag); }

constexpr uint32_t kMidiInPort = FindPort(PortKind::MidiIn);
constexpr uint32_t kAudioOutPort = FindPort(PortKind::AudioOut);
constexpr uint32_t kLevelPort = FindPort(PortKind::Level);
constexpr uint32_t kBendRangePort = FindPort(PortKind::BendRange);
constexpr uint32_t kTuningPort = FindPort(PortKind::Tuning);
constexpr uint32_t kVoicesPort = FindPort(PortKind::Voices);
// The knobs and the flags each sit in one run of ports, record by record.
constexpr uint32_t kFirstKnobPort = 2;
constexpr uint32_t kFirstFlagPort = 45;
// The voicing's ports (settings, detune records, LFOs) all come after this one.
constexpr uint32_t kFirstSettingPort = 69;

// Each row sits at its own number, each record has each knob and flag once,
// in one run, and the ports the wrapper knows by name are where they always were.
constexpr bool PortsHoldTogether() {
    for (uint32_t i = 0; i < kPortCount; ++i)
        if (kPorts[i].Index != i) return false;
    for (int r = 0; r < Patch::kRecordCount; ++r) {
        for (int k = 0; k < kKnobsPerRecord; ++k)
            if (KnobPort(r, k) != kFirstKnobPort + uint32_t(r * kKnobsPerRecord + k)) return false;
        for (int f = 0; f < kFlagsPerRecord; ++f)
            if (FlagPort(r, f) != kFirstFlagPort + uint32_t(r * kFlagsPerRecord + f)) return false;
    }
    for (int r = 0; r < kVoicedRecordCount; ++r)
        for (int l = 0; l < kLfoSlots; ++l)
            if (FindPort(PortKind::Lfo, r, l) == kNoPort) return false;
    for (int v = 0; v < kVoicingSlots; ++v)
        if (FindPort(PortKind::Voicing, -1, v) == kNoPort) return false;
    int knobs = 0, flags = 0, lfos = 0, settings = 0;
    for (const PortInfo& port : kPorts) {
        knobs += port.Kind == PortKind::Knob;
        flags += port.Kind == PortKind::Flag;
        lfos += port.Kind == PortKind::Lfo;
        settings += port.Kind == PortKind::Voicing;
    }
    return knobs == kVoicedKnobPortCount && flags == kVoicedFlagPortCount && lfos == kLfoPortCount &&
           settings == kVoicingSlots;
}
static_assert(PortsHoldTogether(), "kPorts: one row per number, every record's knobs and flags once");
// A host shows each port's comment beside it: every port says what it does.
constexpr bool EveryPortExplained() {
    for (const PortInfo& port : kPorts)
        if (!port.Comment || !port.Comment[0]) return false;
    return true;
}
static_assert(EveryPortExplained(), "kPorts: every port has a comment");
static_assert(kMidiInPort == 0 && kAudioOutPort == 1 && kLevelPort == 44, "the numbers saved sessions know");
static_assert(FindPort(PortKind::Voicing, -1, kOsc1WaveSlot) == kFirstSettingPort && kPortCount == 134,
              "the voicing's ports, appended");

// ---------------------------------------------------------------- values

// Flag f of `record` set to `value` (0..Max). Any thread that may write the
// record (the instance's on the thread that renders, the editor window's on
// its own copy): each flag is one atomic store.
void SetFlag(ParamData& record, int flag, int value);

// The setter for knob k, k = 0..5, with the rate its time laws use: the
// record's own law, at the instance's rate rather than the process's, for a
// value that may lie between the steps (a whole one sets what the knob's
// int setter sets).
using KnobSetter = void (*)(ParamData& record, double value, int32_t sampleRate);
extern const KnobSetter kKnobSetters[kKnobsPerRecord];

// A control port's float as a knob value: held within 0..127, fractions kept,
// so that an automated sweep moves the records between the steps. NaN keeps
// `previous`, since no value can be read from it.
double KnobValue(float portValue, double previous);
// The same for a port whose values run 0..max.
int PortInteger(float portValue, int previous, int max);
// The same for a port whose values run min..max (min may be below 0).
int PortIntegerIn(float portValue, int previous, int min, int max);
// The voicing field a Voicing port sets (its slot), and a record's LFO
// field an Lfo port sets. Any thread that owns the voicing.
ParamInt& VoicingField(Voicing& voicing, int slot);
ParamInt& LfoField(LfoParams& lfo, int slot);
// The level port's float held within kMinLevelDb..kMaxLevelDb; NaN keeps `previous`.
float LevelValue(float portValue, float previous);
