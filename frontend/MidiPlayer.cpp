#include "frontend/MidiPlayer.h"

#include "frontend/FactoryPatches.h"
#include "voice/Bits.h"
#include "voice/Tables.h"
#include "voice/Velocity.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr uint32_t kFlushGroup = 4; // floats to an SSE register
static_assert(kSpanGrid % kFlushGroup == 0, "whole spans flush in groups");
static_assert(FixedEventPool::kNodes >= kMaxTracks, "a node for every voice's pending update");

// What the host hears of an output sample: nothing subnormal, nor anything near it.
inline float Flushed(float sample) { return std::fabs(sample) < kSilentBelow ? 0.0f : sample; }

// Every sample +0 or -0.
bool AllZero(const float* samples, uint32_t count) {
    uint32_t any = 0;
    for (uint32_t i = 0; i < count; ++i) any |= Bits(samples[i]) << 1;
    return any == 0;
}

// Where a fresh process's generator stands once the noise table has taken its
// draws: a player plays the noise that the first machine of a freshly loaded
// lumo.so plays, and every player plays the same for the same input.
RandomGenerator FreshGenerator() {
    RandomGenerator generator;
    for (int i = 0; i < kNoiseTableSize; ++i) generator.Next();
    return generator;
}
} // namespace

// Host thread. The patch's time values were computed at whatever rate the
// process had when the machine was built; they are set again at this
// player's rate.
MidiPlayer::MidiPlayer(int audioRate, uint32_t maxBlock)
    : generator_(FreshGenerator()),
      machine_(int32_t(std::min<uint32_t>(std::max<uint32_t>(maxBlock, 1), kLongestRender))) {
    timing_.AudioRate = audioRate;
    machine_.Timing = &timing_;
    machine_.Services = &scratch_;
    machine_.MixesItself = true; // the scratch buffer is the player's own: nobody looks at it
    machine_.Initialize(0);
    machine_.SetTrackCount(kMaxTracks);
    // MIDI plays velocity: v / 127 of the voice, until the owner sets otherwise.
    machine_.Voicing.VelocityLevel.store(kVelocityKnobTop, std::memory_order_relaxed);
    for (Voice& voice : machine_.Voices) AttachVoice(voice);
    for (int r = 0; r < kVoicedRecordCount; ++r) { // the detune records too
        ParamData& record = VoicedRecord(machine_.Patch, machine_.Voicing, r);
        SetAttackAt(record, Relaxed(record.Attack), audioRate);
        SetDecayAt(record, Relaxed(record.Decay), audioRate);
        SetReleaseAt(record, Relaxed(record.Release), audioRate);
        record.Hold.store(true, std::memory_order_relaxed);
    }
    stage_.Configure(audioRate, kDefaultGainDb, true);
    for (int v = 0; v < kMaxTracks; ++v) {
        idleSince_[v] = 0;
        voiceBend_[v] = 1;
    }
    FactoryPatch(0); // the factory patches read now, not on the audio thread at a program change
    ControllersChanged();
}

// The voice takes its nodes and noise from this player only.
void MidiPlayer::AttachVoice(Voice& voice) { voice.AttachPoolAndGenerator(&pool_, &generator_); }

// Afterwards the player renders what a new one would.
void MidiPlayer::Reset() {
    Wake();
    controllers_.Reset();
    pedal_ = false;
    SilenceVoices();
    gain_ = gainTarget_ = 1;
    gainLeft_ = 0;
    generator_ = FreshGenerator();
    frames_ = 0;
}

// A voice reset renders silence and holds no pending update (its node goes
// back to the pool); it keeps its links to the machine.
// The output stage forgets the sound too, so the silence is exact at once.
void MidiPlayer::SilenceVoices() {
    stage_.Reset();
    for (int v = 0; v < kMaxTracks; ++v) {
        machine_.VoiceGain[v] = 1;
        idleSince_[v] = 0;
        voiceBend_[v] = 1;
    }
    for (Voice& voice : machine_.Voices) voice.Reset();
    voices_.Reset();
    heldCount_ = 0;
    monoKey_ = -1;
    monoSustained_ = false;
    ControllersChanged(); // the voices' share of the controllers, which a reset voice lost
}

// The controllers' gain applied to the engine's samples, moving from where
// it stands to its target in a straight line. At 1 with nowhere to go it
// leaves the samples alone.
void MidiPlayer::ApplyGain(float* out, uint32_t count) {
    if (gainLeft_ == 0 && gain_ == 1) return;
    double gain = gain_;
    uint32_t left = gainLeft_;
    for (uint32_t i = 0; i < count; ++i) {
        if (left > 0) {
            gain += gainStep_;
            if (--left == 0) gain = gainTarget_;
        }
        out[i] = float(double(out[i]) * gain);
    }
    gain_ = gain;
    gainLeft_ = left;
}

// A span's engine samples become what the host hears, nothing subnormal.
// Silence into a high-pass whose memory is below kSilentBelow comes out below
// it too, so as 0: the memory is let go to 0 rather than left to sink into
// the subnormals, where every sample would take the processor's slow path.
void MidiPlayer::FinishOutput(float* out, uint32_t count) {
    ApplyGain(out, count);
    if (stage_.LastIn == 0 && std::fabs(stage_.LastOut) < kSilentBelow && (sounding_ == 0 || AllZero(out, count))) {
        for (uint32_t i = 0; i < count; ++i) out[i] = 0;
        stage_.LastOut = 0;
        stage_.SkipGlide(int(count));
        return;
    }
    stage_.Process(out, out, int(count));
    // Selects in groups of four rather than conditional stores, so that g++
    // at -O2 flushes four samples to an instruction.
    uint32_t i = 0;
    for (; i + kFlushGroup <= count; i += kFlushGroup)
        for (uint32_t j = i; j < i + kFlushGroup; ++j) out[j] = Flushed(out[j]);
    for (; i < count; ++i) out[i] = Flushed(out[i]);
}

// Whether FinishOutput would only scale the span by a steady controllers'
// gain, run the output stage over it and flush it: the controllers' gain
// still, the stage's gain steady, its memory not silent (so no span of
// zeros can be let go as silence).
bool MidiPlayer::FinishesWhileMixing() const {
    return gainLeft_ == 0 && stage_.IsSteady() && !(stage_.LastIn == 0 && std::fabs(stage_.LastOut) < kSilentBelow);
}

// The machine's rows mixed and, stretch by stretch, scaled, taken through
// the output stage and flushed as FinishOutput would: the high-pass's chain
// of dependent operations runs beside the next stretch's sums.
void MidiPlayer::MixAndFinish(float* out, uint32_t count) {
    OutputStage::Steady steady = stage_.Take();
    if (gain_ == 1) {
        machine_.MixRows(out, int(count), [&steady](float* samples, int n) {
            for (int i = 0; i < n; ++i) samples[i] = Flushed(float(steady.Step(samples[i])));
        });
    } else {
        const double gain = gain_; // as ApplyGain scales a span outside a ramp
        machine_.MixRows(out, int(count), [&steady, gain](float* samples, int n) {
            for (int i = 0; i < n; ++i) samples[i] = Flushed(float(steady.Step(float(double(samples[i]) * gain))));
        });
    }
    stage_.Keep(steady);
}

// The longest Render from here: up to the grid, and up to the next control
// update of any voice. An update due now fires first thing in the next Render
// and is due again one control block later.
uint32_t MidiPlayer::SpanLimit() const {
    uint32_t limit = kSpanGrid - uint32_t(frames_ % kSpanGrid);
    for (const Voice& voice : machine_.Voices) {
        const int32_t delay = voice.NextUpdateDelay();
        if (delay == Voice::kNoUpdate) continue;
        uint32_t due = delay > 0 ? uint32_t(delay) : uint32_t(kControlBlock);
        if (due < limit) limit = due;
    }
    return limit;
}

// A voice whose update is due now takes the wheel's bend first, so the update
// and the samples after it play at the new pitch; the note goes on.
// Once every voice with a note stands at the pitch, none looks again until
// the pitch moves: a note started later starts at it.
void MidiPlayer::RetuneDue() {
    if (!retunes_) return;
    bool behind = false;
    for (int v = 0; v < kMaxTracks; ++v) {
        Voice& voice = machine_.Voices[v];
        if (voiceBend_[v] == pitch_ || !voice.HasNote()) continue;
        if (voice.NextUpdateDelay() != 0) {
            behind = true;
            continue;
        }
        voiceBend_[v] = pitch_;
        voice.BendPitch(pitch_);
        idleSince_[v] = 0;
    }
    retunes_ = behind;
}

// One span no control update cuts, into what the host hears. The updates
// due at its start fire first, in voice order, as Render would fire them, so
// the noise draws keep their order; then only the voices up to the last one
// not at rest are rendered, and the output finished.
void MidiPlayer::RenderSpan(float* out, uint32_t count) {
    machine_.RefreshVoicing(); // the voices fire their due updates before the machine renders them
    RetuneDue();
    int sounding = 0;
    for (int v = 0; v < kMaxTracks; ++v) {
        Voice& voice = machine_.Voices[v];
        if (voice.NextUpdateDelay() == 0) {
            if (SkipResting && idleSince_[v] == patchVersion_ + 1) {
                voice.FireDueIdleUpdate();
            } else {
                const bool idle = voice.Settled();
                voice.FireDueUpdate();
                idleSince_[v] = idle ? patchVersion_ + 1 : 0;
            }
        }
        if (!SkipResting || !voice.AtRest()) sounding = v + 1;
    }
    bool finished = false;
    if (sounding == 0) {
        for (uint32_t i = 0; i < count; ++i) out[i] = 0;
    } else {
        machine_.SetTrackCount(sounding);
        finished = FinishesWhileMixing() && machine_.RenderRows(int(count));
        if (finished)
            MixAndFinish(out, count);
        else
            machine_.Render(out, int(count), 0);
        machine_.SetTrackCount(kMaxTracks);
    }
    for (int v = sounding; v < kMaxTracks; ++v) machine_.Voices[v].RunSilent(int(count));
    sounding_ = sounding;
    NoteQuiet(sounding);
    if (!finished) FinishOutput(out, count);
}
