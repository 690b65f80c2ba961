// The LV2 plug-in's ports, in the order lumo.lv2/lumo.ttl lists them: the MIDI
// input, the audio output, six knobs for each of the patch's seven records,
// then the output level. Hosts save a project's patch through the knob ports;
// new ports only ever go at the end, so saved projects keep their values.
#pragma once

#include "patch/Parameter.h"

#include <cstdint>

constexpr uint32_t kMidiInPort = 0;
constexpr uint32_t kAudioOutPort = 1;
constexpr uint32_t kFirstKnobPort = 2;
constexpr int kKnobsPerRecord = 6;
constexpr int kKnobPortCount = Patch::kRecordCount * kKnobsPerRecord;
constexpr uint32_t kLevelPort = kFirstKnobPort + kKnobPortCount;
constexpr uint32_t kPortCount = kLevelPort + 1;
static_assert(kKnobPortCount == 42, "seven records of six knobs");

// The level port, in dB: the gain of the output stage after the engine.
constexpr float kMinLevelDb = -60, kMaxLevelDb = 24, kDefaultLevelDb = 0;
static_assert(kMinLevelDb < kDefaultLevelDb && kDefaultLevelDb < kMaxLevelDb, "the default level is in range");

constexpr int kKnobMin = 0;
constexpr int kKnobMax = 127;

// Knob k of every record, k = 0..5, in port order.
struct KnobKind {
    const char* Symbol; // port symbol suffix
    const char* Name;   // port name suffix
    int Default;        // as a freshly constructed record holds it
};
constexpr KnobKind kKnobKinds[kKnobsPerRecord] = {
    {"attack", "Attack", 50}, {"decay", "Decay", 60}, {"sustain", "Sustain", 64},
    {"release", "Release", 80}, {"scale", "Scale", 127}, {"offset", "Offset", 64},
};

// Record r of the patch, r = 0..6, in port order.
struct RecordPorts {
    const char* Symbol; // port symbol prefix and port group symbol
    const char* Name;   // port name prefix and port group name
};
constexpr RecordPorts kRecordPorts[Patch::kRecordCount] = {
    {"osc1_amp", "Osc1 Amp"},      {"osc1_pw", "Osc1 PW"},   {"osc2_amp", "Osc2 Amp"},
    {"osc2_pw", "Osc2 PW"},        {"cutoff", "Filter Cutoff"}, {"resonance", "Filter Q"},
    {"noise_amp", "Noise Amp"},
};

constexpr uint32_t KnobPort(int record, int knob) {
    return kFirstKnobPort + uint32_t(record * kKnobsPerRecord + knob);
}
constexpr int PortRecord(uint32_t port) { return int(port - kFirstKnobPort) / kKnobsPerRecord; }
constexpr int PortKnob(uint32_t port) { return int(port - kFirstKnobPort) % kKnobsPerRecord; }
static_assert(KnobPort(Patch::kRecordCount - 1, kKnobsPerRecord - 1) == kLevelPort - 1, "the level follows the knobs");

// The setter for knob k, k = 0..5, with the rate its time laws use: the
// record's own setter, at the instance's rate rather than the process's.
using KnobSetter = void (*)(ParamData& record, int value, int32_t sampleRate);
extern const KnobSetter kKnobSetters[kKnobsPerRecord];

// A control port's float as a knob value: rounded to the nearest integer and
// held within 0..127. NaN keeps `previous`, since no value can be read from it.
int KnobValue(float portValue, int previous);
// The level port's float held within kMinLevelDb..kMaxLevelDb; NaN keeps `previous`.
float LevelValue(float portValue, float previous);
