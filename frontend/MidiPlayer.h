// A Machine played from MIDI: what the LV2 plug-in and the command-line host's
// MIDI files share, so that the same events at the same rate and block size
// give the same samples in both.
//
// The block is cut at every MIDI event (a note lands on its sample), at every
// voice's control update and every kSpanGrid samples since the last reset;
// each stretch is one Machine::Render of the voices up to the last one that
// sounds. The voices above it are at rest (silent, their filters still):
// they are moved on without computing samples that are exactly zero, so an
// idle player costs next to nothing and the output is the same to the bit. No
// Render then holds a control update past its first sample, so the noise does
// not depend on the caller's block size; block ends off the grid change only
// the rounding of the amplitude ramps.
//
// The player has its own node pool and noise generator, so what it renders
// never depends on other players rendering meanwhile on other threads.
//
// The output carries the engine's samples through the output stage every
// front end shares (the host's 16-bit scale to full scale, the gain, the DC
// block); what is left below kSilentBelow comes out as 0.
//
// Playing (frontend/MidiPlayerEvents.cpp): MIDI velocity goes into the
// voice's Velocity byte, for the voicing's VelocityLevel (127 from
// construction: v / 127 before the mix, 127 leaving it exact) and
// VelocityTone; the sustain pedal (CC 64) defers note-offs until it rises;
// pitch bend (+-2 semitones, or the bend range) and the tuning retune the
// sounding voices at their next control update, without restarting them, and
// every new note. The performance controllers (frontend/MidiControllers.h):
// CC 7 and CC 11 scale the output, moving there over kGainRampSeconds;
// CC 74 moves the cutoff record's output; CC 1 lets through the LFOs' depth
// where the voicing says `modwheel lfo`. Program change n loads factory
// patch n (frontend/FactoryPatches.h). CC 121 brings every controller, the
// bend and the pedal back to their defaults. At their defaults none of them
// computes anything: the samples are those of a player without them.
//
// Voice modes: poly plays each key on a voice of its own (VoiceAllocator);
// mono plays the last key held on voice 0, and goes back to a key still held
// when that one goes up; legato does the same without restarting the
// envelopes (the note changes its pitch only).
#pragma once

#include "frontend/MidiControllers.h"
#include "frontend/MidiMessage.h"
#include "frontend/OutputStage.h"
#include "frontend/PatchFile.h"
#include "frontend/RenderBetweenEvents.h"
#include "frontend/VoiceAllocator.h"
#include "plugin/Machine.h"
#include "voice/EventPool.h"
#include "voice/Random.h"

#include <cstdint>

constexpr int kSpanGrid = 256; // the longest Render, and the scratch buffer's length
static_assert(kSpanGrid % kControlBlock == 0, "the grid keeps whole control blocks together");
constexpr float kSilentBelow = 1e-30f; // far below any 24-bit step, far above the subnormals
static_assert(kSilentBelow > 1.2e-38f, "flushing leaves no subnormal output");
constexpr double kGainRampSeconds = 0.02; // CC 7 and CC 11 move the gain this long, never in a step
constexpr int kMidiKeys = 128;
// The longest Render a player asks of its machine: a voice that sounds has
// started a note, so it has an update pending, and every span ends at the
// next update of any voice; voices that all rest are not rendered at all.
// The machine's staged path is sized for this (or the host's longest block,
// if shorter); a longer Render would go voice by voice, to the same bits.
constexpr int32_t kLongestRender = kControlBlock;

class MidiPlayer {
public:
    // Rates a player accepts: a voice's pitch and phase steps need a positive
    // rate, and the host's timing record holds it as an int.
    static constexpr double kMinRate = 1;
    static constexpr double kMaxRate = 4000000;

    // Host thread; `audioRate` within kMinRate..kMaxRate. Every knob is set
    // again at this rate, so the envelopes last what their knobs say, and
    // every record holds (a held key sounds until it goes up, as the LV2
    // build's controls start); the output stage has the default gain and its
    // DC block.
    // `maxBlock`: the most samples a Run will be given, where the host
    // tells (the machine's buffers are sized by it).
    explicit MidiPlayer(int audioRate, uint32_t maxBlock = kSpanGrid);
    MidiPlayer(const MidiPlayer&) = delete;
    MidiPlayer& operator=(const MidiPlayer&) = delete;

    // The thread that renders, between Runs: the patch the voices read. Who
    // changes it calls PatchChanged afterwards.
    ::Patch& Patch() { return machine_.Patch; }
    // The same for the voicing beside it; a change to it is a change to
    // the patch (PatchChanged).
    ::Voicing& Voicing() { return machine_.Voicing; }
    void PatchChanged() { ++patchVersion_; }
    // The thread that renders, between Runs (or the host thread before
    // them): a patch file's records and voicing through their setters at
    // the player's rate, as a preset sets them. A file that names no
    // velocity keeps MIDI velocity at LEVEL 127, as the player starts.
    // Program changes come here too; PatchLoads counts the loads.
    void LoadPatch(const PatchFile& file);
    uint64_t PatchLoads() const { return patchLoads_; }
    // The thread that renders, between Runs: the bend range in semitones
    // (kMinBendRange..kMaxBendRange), the tuning (A-4 in Hz, kMinTuning..
    // kMaxTuning) and the voice mode. Every held key goes up when the mode
    // changes.
    void SetBendRange(int semitones);
    void SetTuning(double a4Hz);
    void SetVoiceMode(VoiceMode mode);
    // The thread that renders, between Runs: the output stage's settings.
    OutputStage& Stage() { return stage_; }
    int Rate() const { return timing_.AudioRate; }

    // Host thread, before the first Run after (re)activation: every voice
    // silent and free, the controllers centred, the noise and the span grid
    // restarted, so that from here it renders what a new player with this
    // patch would.
    void Reset();

    // The thread that renders: one MIDI message, at the current position.
    // Reads at most `size` bytes.
    void HandleMidi(const uint8_t* bytes, uint32_t size);

    // The thread that renders. Renders `samples` samples into `out`, firing
    // the events of `events` at their frames (0 is the first sample of
    // `out`). Times before the current position or past the end are held to
    // the block: an event is never lost and the rendering never runs
    // backwards. With 0 samples it renders nothing but still fires the
    // events. Allocates nothing, locks nothing. `Events` has
    //   bool Done() const; int64_t Frame() const;
    //   const uint8_t* Bytes() const; uint32_t Size() const; void Next();
    template <class Events>
    void Run(float* out, uint32_t samples, Events& events);

    // Voices at rest are moved on without rendering, and voices whose
    // envelopes are idle under an unchanged patch take only the part of
    // their control update that changes anything. Tests clear it to compare
    // with rendering and updating every voice in full.
    bool SkipResting = true;
    // A player whose voices all rest, with nothing due of them but idle
    // updates (and nothing sounding through the output stage), sleeps: a
    // block without events then writes zeros and counts its samples, and
    // the voices are moved on over all of them in one step when something
    // wakes the player (an event, a change to the patch or the settings, a
    // look at the engine). They end up as the spans would leave them, the
    // generator's draws included. Tests clear it to compare.
    bool Sleeps = true;
    // Whether the voices owe samples slept (a look at Engine wakes them).
    bool Asleep() const { return slept_ > 0; }
    // How many voices the last span rendered (those above were at rest).
    int LastSounding() const { return sounding_; }
    // The engine, for tests that look at the voices.
    const Machine& Engine() {
        Wake();
        return machine_;
    }
    const MidiControllers& Controllers() const { return controllers_; }
    // The gain CC 7 and CC 11 ask for, and where the output's gain stands.
    double GainTarget() const { return gainTarget_; }
    double GainNow() const { return gain_; }

private:
    class Scratch : public HostServices {
    public:
        int TrackCount() override { return kMaxTracks; }
        float* ScratchBuffer() override { return Samples; }
        float Samples[kSpanGrid];
    };

    void AttachVoice(Voice& voice);
    void ApplyGain(float* out, uint32_t count);
    void FinishOutput(float* out, uint32_t count);
    bool FinishesWhileMixing() const;
    void MixAndFinish(float* out, uint32_t count);
    void KeyDown(int key, int velocity);
    void KeyUp(int key);
    void MonoKeyDown(int key, int velocity);
    void MonoKeyUp(int key);
    void MonoPlay(int key, int velocity, bool glide);
    void AllNotesOff();
    void Controller(MidiAction action, int value);
    void ControllersChanged();
    void PitchChanged();
    void LoadProgram(int program);
    uint32_t SpanLimit() const;
    void SendNote(int voice, uint8_t note);
    void StartVoice(int voice, uint8_t note, int velocity);
    void ReleaseVoice(int voice);
    void SetPedal(bool down);
    void RetuneDue();
    void RenderSpan(float* out, uint32_t count);
    // Sleeping (frontend/MidiPlayerSleep.cpp): NoteQuiet at the end of a
    // span tells whether the player may sleep from there; SleepThrough
    // renders a block without events asleep, if it may (false: it may not,
    // and did nothing); Wake moves the voices over the samples slept and
    // stops the sleep until a span allows it again. Everything that changes
    // the voices or shows them wakes the player first.
    void NoteQuiet(int sounding);
    bool SleepThrough(float* out, uint32_t samples);
    void Wake();
    void SilenceVoices();

    HostTiming timing_{};
    Scratch scratch_;
    FixedEventPool pool_; // outlives the machine, whose voices give their nodes back
    RandomGenerator generator_;
    Machine machine_;
    VoiceAllocator voices_;
    uint64_t patchVersion_ = 0;      // counts the changes to the patch
    uint64_t idleSince_[kMaxTracks]; // patchVersion_ + 1 at the voice's last update, all its envelopes idle; 0: none
    double voiceBend_[kMaxTracks];   // the pitch factor its period has
    double pitch_ = 1;               // frequency factor of the bend wheel and the tuning
    bool retunes_ = false;           // a voice with a note may stand at another pitch: RetuneDue looks
    bool pedal_ = false;
    MidiControllers controllers_;
    int bendRange_ = kDefaultBendRange;
    double tuning_ = kDefaultTuning;
    VoiceMode mode_ = kVoicesPoly;
    // Mono and legato: the keys held down, the last on top; what voice 0 plays.
    int held_[kMidiKeys];
    int heldCount_ = 0;
    int monoKey_ = -1;           // the key voice 0 plays, or -1
    int monoVelocity_ = 0;       // the velocity it started with
    bool monoSustained_ = false; // its key is up, the pedal holds it
    // The output's gain: where it stands, where it goes, by how much a sample.
    double gain_ = 1;
    double gainTarget_ = 1;
    double gainStep_ = 0;
    uint32_t gainLeft_ = 0;
    uint64_t patchLoads_ = 0;
    int sounding_ = 0;
    OutputStage stage_;
    uint64_t frames_ = 0;       // frames rendered since the last reset
    bool quiet_ = false;        // the voices may sleep, as the last span left them...
    uint64_t quietVersion_ = 0; // ...under this version of the patch
    int32_t slept_ = 0;         // samples slept that the voices have not moved over
};

template <class Events>
void MidiPlayer::Run(float* out, uint32_t samples, Events& events) {
    if (events.Done() && SleepThrough(out, samples)) return;
    Wake();
    uint32_t pos = 0;
    auto at = [&] {
        int64_t frame = events.Frame();
        return frame <= int64_t(pos) ? pos : frame >= int64_t(samples) ? samples : uint32_t(frame);
    };
    auto fire = [&] {
        for (; !events.Done() && at() == pos; events.Next()) HandleMidi(events.Bytes(), events.Size());
        return true;
    };
    auto room = [&] {
        uint32_t limit = SpanLimit();
        return !events.Done() && at() - pos < limit ? at() - pos : limit;
    };
    auto render = [&](uint32_t, uint32_t count) {
        RenderSpan(out + pos, count);
        pos += count;
        frames_ += count;
    };
    RenderBetweenEvents(samples, fire, room, render);
    fire(); // the events at or after the block's end
}
