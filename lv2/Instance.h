// One LV2 instance of Lumo: the MIDI player every front end shares
// (frontend/MidiPlayer.h), driven from the MIDI input and the control ports.
// The output port carries what the player renders; the level port is its
// output stage's gain; the bend range, tuning and voices ports are the
// player's settings. A program change loads its factory patch into the
// player; the knob and flag ports then go on from there.
#pragma once

#include "frontend/MidiPlayer.h"
#include "lv2/ControlWatch.h"
#include "lv2/Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/urid/urid.h>

#include <cstdint>

// MIDI messages a block can carry when the host gives the MIDI input and the
// audio output one buffer: far more than a MIDI wire carries in a quarter of
// a second (about a thousand a second); further ones are then ignored.
// Otherwise the player reads the host's sequence itself, every message of it.
constexpr int kHeldMidiEvents = 256;
constexpr uint32_t kHeldMidiBytes = 3; // all DecodeMidi reads of a message

class Instance {
public:
    // Host thread, from instantiate. Null for a rate no voice can play at, or
    // without memory. `midiEvent` is the host's URID for MIDI events;
    // `maxBlock` the longest block the host will run, 0 where it does not say.
    static Instance* Create(double sampleRate, LV2_URID midiEvent, uint32_t maxBlock = 0);
    ~Instance();

    // Host thread (or audio thread between runs): where port `port` lives.
    void ConnectPort(uint32_t port, void* data);
    // Host thread, before the first run after (re)activation: every voice
    // silent and free, the noise and the span grid restarted, so that from
    // here it renders what a new instance with this patch would.
    void Activate();
    // Audio thread. Renders `samples` samples into the output port; knob,
    // flag and level changes take effect at the start of the block, MIDI events at
    // their frame. With 0 samples it renders nothing but still takes the block's
    // events and knob changes. Allocates nothing, locks nothing.
    void Run(uint32_t samples);

    // The player behind the ports; tests switch its shortcuts and read what
    // it rendered.
    MidiPlayer& Player() { return player_; }

private:
    // The block's MIDI messages, read before its first sample is written
    // where the host connected the MIDI input and the audio output to
    // memory they share. The frame is held to 0..samples, which the player
    // reads alike.
    struct HeldMidi {
        uint32_t Frame;
        uint8_t Size;
        uint8_t Bytes[kHeldMidiBytes];
    };
    // The held messages, in order, as the player reads them.
    struct HeldEvents {
        const HeldMidi* Held;
        uint32_t Count;
        uint32_t At = 0;
        bool Done() const { return At == Count; }
        int64_t Frame() const { return Held[At].Frame; }
        const uint8_t* Bytes() const { return Held[At].Bytes; }
        uint32_t Size() const { return Held[At].Size; }
        void Next() { ++At; }
    };
    // The MIDI messages of the host's sequence, in order, read where they
    // lie while the player renders.
    struct SequenceEvents {
        const LV2_Atom_Sequence* Sequence;
        LV2_URID Midi;
        const LV2_Atom_Event* At;
        bool Done() const { return lv2_atom_sequence_is_end(&Sequence->body, Sequence->atom.size, At); }
        int64_t Frame() const { return At->time.frames; }
        const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(At + 1); }
        uint32_t Size() const { return At->body.size < kHeldMidiBytes ? At->body.size : kHeldMidiBytes; }
        void Next() {
            At = lv2_atom_sequence_next(At);
            ToMidi();
        }
        void ToMidi() { // on to the first MIDI message from At
            while (!Done() && At->body.type != Midi) At = lv2_atom_sequence_next(At);
        }
    };

    Instance(int audioRate, LV2_URID midiEvent, uint32_t maxBlock);
    void ApplyKnobs();
    void ApplyVoicing();
    ParamData& Record(int record) { return VoicedRecord(player_.Patch(), player_.Voicing(), record); }
    ParamInt& SettingField(const PortInfo& port);
    void ApplyLevel();
    void ApplySettings();
    void TakeLoadedPatch();
    uint32_t HoldBlockMidi(uint32_t samples);
    bool MidiSharesOutput(uint32_t samples) const;

    MidiPlayer player_;
    ControlWatch watch_; // every control input: while none moves, none is read
    LV2_URID midiEvent_;
    const LV2_Atom_Sequence* midiIn_ = nullptr;
    HeldMidi held_[kHeldMidiEvents];
    float* out_ = nullptr;
    // Knobs and flags by record (0..8) and slot; the voicing's own settings
    // and the LFOs' fields in the same way, by port number.
    const float* knobs_[kVoicedKnobPortCount] = {};
    const float* level_ = nullptr;
    float appliedLevel_ = kDefaultLevelDb;
    double applied_[kVoicedKnobPortCount]; // the knob values the records hold, fractions kept
    // The bits of each port's float when it was last read; a NaN's bits at
    // first, which read as "keep" anyway.
    uint32_t seenKnobs_[kVoicedKnobPortCount];
    uint32_t seenFlags_[kVoicedFlagPortCount];
    const float* flags_[kVoicedFlagPortCount] = {};
    int appliedFlags_[kVoicedFlagPortCount]; // the flags the records hold
    // Voicing and Lfo ports, by number from kFirstSettingPort.
    static constexpr uint32_t kSettingPorts = kPortCount - kFirstSettingPort;
    const float* settings_[kSettingPorts] = {};
    uint32_t seenSettings_[kSettingPorts];
    int appliedSettings_[kSettingPorts];
    const float* bendRange_ = nullptr;
    const float* tuning_ = nullptr;
    const float* voices_ = nullptr;
    int appliedRange_ = kDefaultBendRange;
    double appliedTuning_ = kDefaultTuning;
    int appliedMode_ = kVoicesPoly;
    uint64_t patchLoads_ = 0; // the player's PatchLoads the knobs and flags above know of
};
