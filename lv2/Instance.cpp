#include "lv2/Instance.h"

#include "voice/Bits.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {
// The bits of a quiet NaN: a port not looked at yet. Were a host to write
// exactly this, reading it would keep the previous value, as skipping it does.
constexpr uint32_t kUnseenPort = 0x7FC00000u;
constexpr double kLevelGlideSeconds = 0.02; // long enough not to click, short enough to follow a fader

constexpr bool SettingsComeLast() {
    for (const PortInfo& port : kPorts)
        if ((port.Kind == PortKind::Voicing || port.Kind == PortKind::Lfo) && port.Index < kFirstSettingPort)
            return false;
    return true;
}
static_assert(SettingsComeLast(), "the settings' arrays start at kFirstSettingPort");
} // namespace

Instance* Instance::Create(double sampleRate, LV2_URID midiEvent, uint32_t maxBlock) {
    if (!(sampleRate >= MidiPlayer::kMinRate && sampleRate <= MidiPlayer::kMaxRate)) return nullptr;
    return new (std::nothrow) Instance(int(std::lround(sampleRate)), midiEvent, maxBlock ? maxBlock : kSpanGrid);
}

// Host thread. Every knob, flag and voicing setting starts at its port's default.
Instance::Instance(int audioRate, LV2_URID midiEvent, uint32_t maxBlock)
    : player_(audioRate, maxBlock), midiEvent_(midiEvent) {
    for (const PortInfo& port : kPorts) {
        switch (port.Kind) {
        case PortKind::Knob: {
            const int i = port.Record * kKnobsPerRecord + port.Slot;
            applied_[i] = port.Default;
            seenKnobs_[i] = kUnseenPort;
            kKnobSetters[port.Slot](Record(port.Record), applied_[i], audioRate);
            break;
        }
        case PortKind::Flag: {
            const int i = port.Record * kFlagsPerRecord + port.Slot;
            appliedFlags_[i] = int(port.Default);
            seenFlags_[i] = kUnseenPort;
            SetFlag(Record(port.Record), port.Slot, appliedFlags_[i]);
            break;
        }
        case PortKind::Voicing:
        case PortKind::Lfo:
            appliedSettings_[port.Index - kFirstSettingPort] = int(port.Default);
            seenSettings_[port.Index - kFirstSettingPort] = kUnseenPort;
            SettingField(port).store(int(port.Default), std::memory_order_relaxed);
            break;
        default: break;
        }
    }
}

ParamInt& Instance::SettingField(const PortInfo& port) {
    if (port.Kind == PortKind::Lfo) return LfoField(player_.Voicing().Lfo[port.Record], port.Slot);
    return VoicingField(player_.Voicing(), port.Slot);
}

Instance::~Instance() = default;

void Instance::ConnectPort(uint32_t port, void* data) {
    if (port >= kPortCount) return;
    const PortInfo& info = kPorts[port];
    if (info.Kind != PortKind::MidiIn && info.Kind != PortKind::AudioOut)
        watch_.Connect(port, static_cast<const float*>(data));
    switch (info.Kind) {
    case PortKind::MidiIn: midiIn_ = static_cast<const LV2_Atom_Sequence*>(data); break;
    case PortKind::AudioOut: out_ = static_cast<float*>(data); break;
    case PortKind::Level: level_ = static_cast<const float*>(data); break;
    case PortKind::Knob: knobs_[info.Record * kKnobsPerRecord + info.Slot] = static_cast<const float*>(data); break;
    case PortKind::Flag: flags_[info.Record * kFlagsPerRecord + info.Slot] = static_cast<const float*>(data); break;
    case PortKind::BendRange: bendRange_ = static_cast<const float*>(data); break;
    case PortKind::Tuning: tuning_ = static_cast<const float*>(data); break;
    case PortKind::Voices: voices_ = static_cast<const float*>(data); break;
    case PortKind::Voicing:
    case PortKind::Lfo: settings_[port - kFirstSettingPort] = static_cast<const float*>(data); break;
    }
}

// Afterwards the instance renders what a new one would.
void Instance::Activate() { player_.Reset(); }

// A port whose float has the bits it had at the last look holds the value it
// gave then (NaN keeps the previous value, which is that value), so only the
// ports a host moved are read again.
void Instance::ApplyKnobs() {
    for (int i = 0; i < kVoicedKnobPortCount; ++i) {
        if (!knobs_[i] || Bits(*knobs_[i]) == seenKnobs_[i]) continue;
        seenKnobs_[i] = Bits(*knobs_[i]);
        double value = KnobValue(*knobs_[i], applied_[i]);
        if (value == applied_[i]) continue;
        applied_[i] = value;
        kKnobSetters[i % kKnobsPerRecord](Record(i / kKnobsPerRecord), value, player_.Rate());
        player_.PatchChanged();
    }
    // The voices read the flags when they read the knobs: hold at a note's
    // start, curve and enabled at every control update.
    for (int i = 0; i < kVoicedFlagPortCount; ++i) {
        if (!flags_[i] || Bits(*flags_[i]) == seenFlags_[i]) continue;
        seenFlags_[i] = Bits(*flags_[i]);
        int flag = i % kFlagsPerRecord;
        int value = PortInteger(*flags_[i], appliedFlags_[i], kFlagKinds[flag].Max);
        if (value == appliedFlags_[i]) continue;
        appliedFlags_[i] = value;
        SetFlag(Record(i / kFlagsPerRecord), flag, value);
        player_.PatchChanged();
    }
}

// The voicing's settings and the LFOs, read as the knobs are: only a port
// whose float changed, held to its range. The voices read them at their next
// control update; the machine sees at its next render whether the voicing is
// still the default.
void Instance::ApplyVoicing() {
    for (uint32_t i = 0; i < kSettingPorts; ++i) {
        if (!settings_[i] || Bits(*settings_[i]) == seenSettings_[i]) continue;
        seenSettings_[i] = Bits(*settings_[i]);
        const PortInfo& port = kPorts[kFirstSettingPort + i];
        const int value = PortIntegerIn(*settings_[i], appliedSettings_[i], int(port.Min), int(port.Max));
        if (value == appliedSettings_[i]) continue;
        appliedSettings_[i] = value;
        SettingField(port).store(value, std::memory_order_relaxed);
        player_.PatchChanged();
    }
}

// A new level changes the gain only: the DC block's memory carries on, so the
// stream stays continuous, and the gain glides to the one Configure computes
// for it over kLevelGlideSeconds, however far it goes, so that automation
// moves it sample by sample, never in steps. An unchanged level leaves the
// stage alone.
void Instance::ApplyLevel() {
    if (!level_) return;
    float level = LevelValue(*level_, appliedLevel_);
    if (level == appliedLevel_) return;
    appliedLevel_ = level;
    const int glide = int(std::lround(player_.Rate() * kLevelGlideSeconds));
    player_.Stage().GlideTo(std::pow(10.0, double(level) / 20.0) / kHostFullScale, glide);
}

// The player's settings: bend range and voice mode whole numbers within
// their bounds, the tuning held within its own; NaN keeps what was there.
void Instance::ApplySettings() {
    if (bendRange_) {
        const int range = PortInteger(*bendRange_, appliedRange_, kMaxBendRange);
        if (range != appliedRange_) player_.SetBendRange(appliedRange_ = range);
    }
    if (tuning_ && !std::isnan(*tuning_)) {
        const double tuning = std::min(std::max(double(*tuning_), kMinTuning), kMaxTuning);
        if (tuning != appliedTuning_) player_.SetTuning(appliedTuning_ = tuning);
    }
    if (voices_) {
        const int mode = PortInteger(*voices_, appliedMode_, kVoiceModes - 1);
        if (mode != appliedMode_) player_.SetVoiceMode(VoiceMode(appliedMode_ = mode));
    }
}

// A program change set the patch as the factory patch has it: the knobs and
// flags the patch holds are what the ports compare with from now on, until
// a host moves a port.
void Instance::TakeLoadedPatch() {
    if (player_.PatchLoads() == patchLoads_) return;
    patchLoads_ = player_.PatchLoads();
    for (int i = 0; i < kVoicedKnobPortCount; ++i) {
        const ParamData& record = Record(i / kKnobsPerRecord);
        const ParamInt* knobs[kKnobsPerRecord] = {&record.Attack,  &record.Decay, &record.Sustain,
                                                  &record.Release, &record.Scale, &record.Offset};
        applied_[i] = Relaxed(*knobs[i % kKnobsPerRecord]);
    }
    for (int i = 0; i < kVoicedFlagPortCount; ++i) {
        const ParamData& record = Record(i / kFlagsPerRecord);
        const int flags[kFlagsPerRecord] = {Relaxed(record.Hold), Relaxed(record.Curve), Relaxed(record.Enabled)};
        appliedFlags_[i] = flags[i % kFlagsPerRecord];
    }
    for (uint32_t i = 0; i < kSettingPorts; ++i) {
        const PortInfo& port = kPorts[kFirstSettingPort + i];
        if (port.Kind == PortKind::Voicing || port.Kind == PortKind::Lfo)
            appliedSettings_[i] = Relaxed(SettingField(port));
    }
}

// Copies the block's MIDI messages into held_, in their order; returns how many.
uint32_t Instance::HoldBlockMidi(uint32_t samples) {
    uint32_t count = 0;
    LV2_ATOM_SEQUENCE_FOREACH(midiIn_, event) {
        if (event->body.type != midiEvent_) continue;
        if (count == kHeldMidiEvents) break;
        HeldMidi& held = held_[count++];
        const int64_t frame = event->time.frames;
        held.Frame = frame <= 0 ? 0 : frame >= int64_t(samples) ? samples : uint32_t(frame);
        held.Size = uint8_t(event->body.size < kHeldMidiBytes ? event->body.size : kHeldMidiBytes);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(event + 1);
        for (uint32_t i = 0; i < held.Size; ++i) held.Bytes[i] = bytes[i];
    }
    return count;
}

// Whether writing the block's samples could overwrite the MIDI sequence.
bool Instance::MidiSharesOutput(uint32_t samples) const {
    const uintptr_t midi = reinterpret_cast<uintptr_t>(midiIn_);
    const uintptr_t out = reinterpret_cast<uintptr_t>(out_);
    const uintptr_t midiBytes = sizeof(LV2_Atom) + midiIn_->atom.size;
    return out && out < midi + midiBytes && midi < out + uintptr_t(samples) * sizeof(float);
}

void Instance::Run(uint32_t samples) {
    if (samples > 0 && !out_) return; // a host must connect every port; nothing to write into
    // Each Apply reads only the ports that moved, and a port that did not
    // move gives what it gave: while none moved, none needs reading.
    if (watch_.Moved()) {
        ApplyKnobs();
        ApplyVoicing();
        ApplyLevel();
        ApplySettings();
    }
    if (midiIn_ && !MidiSharesOutput(samples)) {
        SequenceEvents events{midiIn_, midiEvent_, lv2_atom_sequence_begin(&midiIn_->body)};
        events.ToMidi();
        player_.Run(out_, samples, events);
    } else {
        HeldEvents events{held_, midiIn_ ? HoldBlockMidi(samples) : 0};
        player_.Run(out_, samples, events);
    }
    TakeLoadedPatch();
}
