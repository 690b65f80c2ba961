// The LV2 plug-in's ports, in the order lumo.lv2/lumo.ttl lists them: the MIDI
// input, the audio output, six knobs for each of the patch's seven records,
// the output level, then three flags for each record. Hosts save a project's patch through the knob ports;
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
constexpr uint32_t kFirstFlagPort = kLevelPort + 1;
constexpr int kFlagsPerRecord = 3;
constexpr int kFlagPortCount = Patch::kRecordCount * kFlagsPerRecord;
constexpr uint32_t kPortCount = kFirstFlagPort + kFlagPortCount;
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

// Flag f of every record, f = 0..2, in port order: the record's Hold, Curve
// and Enabled. A flag port is an integer 0..Max.
enum FlagKind { kHoldFlag, kCurveFlag, kEnabledFlag };
struct FlagPortKind {
    const char* Symbol; // port symbol suffix
    const char* Name;   // port name suffix
    int Default;        // as a freshly constructed record holds it
    int Max;
};
constexpr FlagPortKind kFlagKinds[kFlagsPerRecord] = {
    {"hold", "Hold", 0, 1}, {"curve", "Curve", 1, 2}, {"enabled", "Enabled", 1, 1}};

constexpr uint32_t FlagPort(int record, int flag) {
    return kFirstFlagPort + uint32_t(record * kFlagsPerRecord + flag);
}
static_assert(FlagPort(Patch::kRecordCount - 1, kFlagsPerRecord - 1) == kPortCount - 1, "flag ports end the list");

// Flag f of `record` set to `value` (0..Max). Only the thread that renders
// the record's voices may call it: the flags are plain fields.
void SetFlag(ParamData& record, int flag, int value);

// The setter for knob k, k = 0..5, with the rate its time laws use: the
// record's own setter, at the instance's rate rather than the process's.
using KnobSetter = void (*)(ParamData& record, int value, int32_t sampleRate);
extern const KnobSetter kKnobSetters[kKnobsPerRecord];

// A control port's float as a knob value: rounded to the nearest integer and
// held within 0..127. NaN keeps `previous`, since no value can be read from it.
int KnobValue(float portValue, int previous);
// The same for a port whose values run 0..max.
int PortInteger(float portValue, int previous, int max);
// The level port's float held within kMinLevelDb..kMaxLevelDb; NaN keeps `previous`.
float LevelValue(float portValue, float previous);
