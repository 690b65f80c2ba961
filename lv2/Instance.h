// One LV2 instance of Lumo: a Machine driven from MIDI and control ports.
//
// The block is cut at every MIDI event (a note lands on its sample), at every
// voice's control update and every kSpanGrid samples since activation; each
// stretch is one Machine::Render of the voices up to the last one that
// sounds. The voices above it are at rest (silent, their filters still):
// they are moved on without computing samples that are exactly zero, so an
// idle instance costs next to nothing and the output is the same to the bit. No Render then holds a control update past
// its first sample, so the noise does not depend on the host's block size;
// block ends off the grid change only the rounding of the amplitude ramps.
//
// The instance has its own node pool and noise generator, so what it renders
// never depends on other instances rendering meanwhile on other threads.
//
// The output port carries the engine's samples through the output stage every
// front end shares (the host's 16-bit scale to full scale, the level port's
// gain, the DC block); what is left below kSilentBelow leaves the port as 0.
//
// Playing: velocity v scales its voice by v / 127 before the mix (127 leaves
// it exact); the sustain pedal (CC 64) defers note-offs until it rises; pitch
// bend (+-2 semitones) retunes the sounding voices at their next control
// update, without restarting them, and every new note; CC 121 centres the
// bend and lifts the pedal.
#pragma once

#include "frontend/OutputStage.h"
#include "lv2/Ports.h"
#include "lv2/VoiceAllocator.h"
#include "plugin/Machine.h"
#include "voice/SilentTail.h"
#include "voice/EventPool.h"
#include "voice/Random.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>

constexpr int kSpanGrid = 256; // the longest Render, and the scratch buffer's length
static_assert(kSpanGrid % kControlBlock == 0, "the grid keeps whole control blocks together");
constexpr float kSilentBelow = 1e-30f; // far below any 24-bit step, far above the subnormals
static_assert(kSilentBelow > 1.2e-38f, "flushing leaves no subnormal output");
// MIDI messages one block can carry: far more than a MIDI wire carries in the
// longest block (about a thousand a second); further ones are ignored.
constexpr int kHeldMidiEvents = 4096;
constexpr uint32_t kHeldMidiBytes = 3; // all DecodeMidi reads of a message

class Instance {
public:
    // Host thread, from instantiate. Null for a rate no voice can play at, or
    // without memory. `midiEvent` is the host's URID for MIDI events.
    static Instance* Create(double sampleRate, LV2_URID midiEvent);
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

    // Voices at rest are moved on without rendering, and voices whose
    // envelopes are idle under an unchanged patch take only the part of
    // their control update that changes anything. Tests clear it to compare
    // with rendering and updating every voice in full.
    bool SkipResting = true;
    // How many voices the last span rendered (those above were at rest).
    int LastSounding() const { return sounding_; }

private:
    class Scratch : public HostServices {
    public:
        int TrackCount() override { return kMaxTracks; }
        float* ScratchBuffer() override { return Samples; }
        float Samples[kSpanGrid];
    };

    Instance(int audioRate, LV2_URID midiEvent);
    void AttachVoice(Voice& voice);
    void ApplyKnobs();
    void ApplyLevel();
    void FinishOutput(float* out, uint32_t count);
    uint32_t SpanLimit() const;
    uint32_t HoldBlockMidi();
    void HandleMidi(const uint8_t* bytes, uint32_t size);
    void SendNote(int voice, uint8_t note);
    void StartVoice(int voice, uint8_t note, int velocity);
    void ReleaseVoice(int voice);
    void SetPedal(bool down);
    void RetuneDue();
    void RenderSpan(float* out, uint32_t count);
    void SilenceVoices();

    HostTiming timing_{};
    Scratch scratch_;
    FixedEventPool pool_; // outlives the machine, whose voices give their nodes back
    RandomGenerator generator_;
    Machine machine_;
    VoiceAllocator voices_;
    RestCheck rest_[kMaxTracks];      // each voice's last proof of rest
    uint64_t patchVersion_ = 0;       // counts the changes to the patch
    uint64_t idleSince_[kMaxTracks];  // patchVersion_ + 1 at the voice's last update, all its envelopes idle; 0: none
    double notePeriod_[kMaxTracks];   // the period its note start set, unbent
    double voiceBend_[kMaxTracks];    // the bend factor its period has
    double bend_ = 1;                 // frequency factor of the bend wheel
    bool pedal_ = false;
    int sounding_ = 0;
    LV2_URID midiEvent_;
    const LV2_Atom_Sequence* midiIn_ = nullptr;
    // The block's MIDI messages, read before its first sample is written: a
    // host may connect the MIDI input and the audio output to one buffer.
    struct HeldMidi {
        int64_t Frame;
        uint32_t Size;
        uint8_t Bytes[kHeldMidiBytes];
    };
    HeldMidi held_[kHeldMidiEvents];
    float* out_ = nullptr;
    const float* knobs_[kKnobPortCount] = {};
    const float* level_ = nullptr;
    float appliedLevel_ = kDefaultLevelDb;
    OutputStage stage_;
    int applied_[kKnobPortCount]; // the knob values the patch holds
    // The bits of each port's float when it was last read; a NaN's bits at
    // first, which read as "keep" anyway.
    uint32_t seenKnobs_[kKnobPortCount];
    uint32_t seenFlags_[kFlagPortCount];
    const float* flags_[kFlagPortCount] = {};
    int appliedFlags_[kFlagPortCount]; // the flags the patch holds
    uint32_t pos_ = 0;            // frames of the current block rendered so far
    uint64_t frames_ = 0;         // frames rendered since activation
};
