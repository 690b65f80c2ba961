// The MIDI player's messages: notes in the three voice modes, the pedal, the
// bend, the performance controllers, program changes and the channel modes.
// All on the thread that renders, between spans.
#include "frontend/FactoryPatches.h"
#include "frontend/MidiPlayer.h"
#include "voice/Velocity.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMonoVoice = 0; // mono and legato play here
} // namespace

// The Note byte goes into the voice's own track block for one ApplyValues;
// every other block holds NoNote, as a host writes them when nothing is new.
void MidiPlayer::SendNote(int voice, uint8_t note) {
    idleSince_[voice] = 0;
    machine_.TrackBlocks[voice].Note = note;
    machine_.ApplyValues();
    machine_.TrackBlocks[voice].Note = NoNote;
}

// The note starts at the pitch the voice computes, bent and tuned as the
// player stands; its first control update, due at once, starts from there.
void MidiPlayer::StartVoice(int voice, uint8_t note, int velocity) {
    machine_.TrackBlocks[voice].Velocity = uint8_t(velocity); // the voice's gain and tone, by the voicing
    SendNote(voice, note);
    machine_.TrackBlocks[voice].Velocity = NoVelocity;
    Voice& v = machine_.Voices[voice];
    voiceBend_[voice] = pitch_;
    if (pitch_ != 1) v.BendPitch(pitch_);
}

void MidiPlayer::ReleaseVoice(int voice) {
    voices_.Release(voice);
    SendNote(voice, NoteOff);
}

void MidiPlayer::SetPedal(bool down) {
    pedal_ = down;
    if (down) return;
    for (int v = 0; v < kMaxTracks; ++v)
        if (voices_.Sustained[v]) ReleaseVoice(v);
    if (monoSustained_) {
        monoSustained_ = false;
        monoKey_ = -1;
        SendNote(kMonoVoice, NoteOff);
    }
}

void MidiPlayer::KeyDown(int key, int velocity) {
    if (NoteByteForKey(key) == NoNote) return;
    if (mode_ != kVoicesPoly) {
        MonoKeyDown(key, velocity);
        return;
    }
    bool resting[kMaxTracks];
    for (int v = 0; v < kMaxTracks; ++v) resting[v] = machine_.Voices[v].AtRest();
    VoiceAllocator::Choice choice = voices_.NoteOn(key, resting);
    if (choice.Released >= 0) SendNote(choice.Released, NoteOff);
    StartVoice(choice.Voice, NoteByteForKey(key), velocity);
}

void MidiPlayer::KeyUp(int key) {
    if (mode_ != kVoicesPoly) {
        MonoKeyUp(key);
        return;
    }
    if (pedal_) {
        voices_.Sustain(key);
        return;
    }
    int voice = voices_.NoteOff(key);
    if (voice >= 0) SendNote(voice, NoteOff);
}

// Voice 0 takes `key`: a new note (as a note on a sounding track starts one,
// by the voicing's retrigger and glide), or in legato, while a key was held,
// the same note going on to the key's pitch, gliding by the voicing.
void MidiPlayer::MonoPlay(int key, int velocity, bool glide) {
    const uint8_t note = NoteByteForKey(key);
    Voice& voice = machine_.Voices[kMonoVoice];
    if (glide && mode_ == kVoicesLegato && monoKey_ >= 0 && voice.Sounding()) {
        voice.Legato(note); // the bend it has stays
        idleSince_[kMonoVoice] = 0;
    } else {
        StartVoice(kMonoVoice, note, velocity);
        monoVelocity_ = velocity;
    }
    monoKey_ = key;
    monoSustained_ = false;
}

// The key goes on top of the held ones (once, however often it is struck).
void MidiPlayer::MonoKeyDown(int key, int velocity) {
    const bool anyHeld = heldCount_ > 0;
    int* end = std::remove(held_, held_ + heldCount_, key);
    heldCount_ = int(end - held_);
    held_[heldCount_++] = key;
    MonoPlay(key, velocity, anyHeld);
}

// The key playing goes up: voice 0 goes back to the last key still held,
// else the note ends (or the pedal holds it).
void MidiPlayer::MonoKeyUp(int key) {
    int* end = std::remove(held_, held_ + heldCount_, key);
    heldCount_ = int(end - held_);
    if (key != monoKey_ || monoSustained_) return;
    if (heldCount_ > 0) {
        MonoPlay(held_[heldCount_ - 1], monoVelocity_, true);
    } else if (pedal_) {
        monoSustained_ = true;
    } else {
        monoKey_ = -1;
        SendNote(kMonoVoice, NoteOff);
    }
}

void MidiPlayer::AllNotesOff() {
    for (int v = 0; v < kMaxTracks; ++v)
        if (voices_.Holds(v)) ReleaseVoice(v);
    heldCount_ = 0;
    if (monoKey_ >= 0) SendNote(kMonoVoice, NoteOff);
    monoKey_ = -1;
    monoSustained_ = false;
}

// What the controllers ask of every voice and of the output, taken anew.
// Voices whose envelopes are idle update in full once more, so they hear it.
void MidiPlayer::ControllersChanged() {
    const double cutoff = controllers_.CutoffOffset(), wheel = controllers_.WheelDepth();
    for (Voice& voice : machine_.Voices) {
        voice.ControllerCutoff = cutoff;
        voice.LfoWheel = wheel;
    }
    PatchChanged();
    const double target = controllers_.Gain();
    if (target != gainTarget_) {
        const uint32_t ramp = std::max<uint32_t>(1, uint32_t(std::lround(kGainRampSeconds * timing_.AudioRate)));
        gainTarget_ = target;
        gainStep_ = (target - gain_) / ramp;
        gainLeft_ = ramp;
    }
    PitchChanged();
}

// The wheel, the range and the tuning as one factor, 1 exactly when none
// moves the pitch; the voices take it at their next control update.
void MidiPlayer::PitchChanged() {
    const double tuning = tuning_ == kDefaultTuning ? 1.0 : tuning_ / kDefaultTuning;
    const double bend = controllers_.BendFactor(bendRange_);
    pitch_ = tuning == 1 ? bend : bend * tuning;
    retunes_ = true;
}

void MidiPlayer::Controller(MidiAction action, int value) {
    switch (action) {
    case MidiAction::ModWheel: controllers_.Wheel = value; break;
    case MidiAction::Volume: controllers_.Volume = value; break;
    case MidiAction::Expression: controllers_.Expression = value; break;
    case MidiAction::Brightness: controllers_.Brightness = value; break;
    case MidiAction::PitchBend:
        controllers_.Bend = value;
        PitchChanged(); // the voices take it at their next update (RetuneDue)
        return;
    default: return;
    }
    ControllersChanged();
}

void MidiPlayer::LoadPatch(const PatchFile& file) {
    Wake();
    ApplyPatch(file, machine_.Patch, machine_.Voicing, timing_.AudioRate);
    if (file.Voicing.VelocityLevel == 0 && file.Voicing.VelocityTone == 0)
        machine_.Voicing.VelocityLevel.store(kVelocityKnobTop, std::memory_order_relaxed);
    PatchChanged();
    ++patchLoads_;
}

void MidiPlayer::LoadProgram(int program) {
    if (const PatchFile* file = FactoryPatch(program)) LoadPatch(*file);
}

void MidiPlayer::SetBendRange(int semitones) {
    Wake();
    bendRange_ = std::min(std::max(semitones, kMinBendRange), kMaxBendRange);
    PitchChanged();
}

void MidiPlayer::SetTuning(double a4Hz) {
    Wake();
    tuning_ = std::min(std::max(a4Hz, kMinTuning), kMaxTuning);
    PitchChanged();
}

void MidiPlayer::SetVoiceMode(VoiceMode mode) {
    Wake();
    if (mode == mode_) return;
    AllNotesOff();
    mode_ = mode;
}

void MidiPlayer::HandleMidi(const uint8_t* bytes, uint32_t size) {
    Wake();
    MidiCommand command = DecodeMidi(bytes, size);
    switch (command.Action) {
    case MidiAction::NoteOn: KeyDown(command.Key, command.Value); break;
    case MidiAction::NoteOff: KeyUp(command.Key); break;
    case MidiAction::Sustain:
        if ((command.Value >= kPedalDown) != pedal_) SetPedal(command.Value >= kPedalDown);
        break;
    case MidiAction::PitchBend:
    case MidiAction::ModWheel:
    case MidiAction::Volume:
    case MidiAction::Expression:
    case MidiAction::Brightness: Controller(command.Action, command.Value); break;
    case MidiAction::Program: LoadProgram(command.Value); break;
    case MidiAction::ResetControllers:
        controllers_.Reset();
        ControllersChanged();
        SetPedal(false);
        break;
    case MidiAction::AllNotesOff: AllNotesOff(); break;
    case MidiAction::AllSoundOff: SilenceVoices(); break;
    case MidiAction::None: break;
    }
}
