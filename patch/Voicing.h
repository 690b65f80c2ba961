// The voicing: what the seven-record patch leaves fixed (which waves sound,
// osc 2's octave, the noise, the detune records, one LFO per record) and the
// playing options (retrigger, clean waves, filter in Hz, velocity, glide).
// Kept beside the patch, whose layout and laws stay as they are. A machine
// whose voicing is the default (IsDefault) renders exactly what a machine
// without one renders: every stage an option adds is left out.
#pragma once

#include "patch/Parameter.h"

#include <cstdint>

enum OscWave : int32_t { kWaveSaw = 0, kWavePulse = 1, kWaveOff = 2 };
enum LfoShape : int32_t { kLfoTriangle = 0, kLfoSine = 1, kLfoSaw = 2, kLfoSquare = 3, kLfoNoise = 4 };
constexpr int kLfoShapes = 5;
enum Retrigger : int32_t { kRetriggerHard = 0, kRetriggerSoft = 1 };
enum WaveSet : int32_t { kWavesClassic = 0, kWavesClean = 1 };
enum FilterLaw : int32_t { kFilterClassic = 0, kFilterHz = 1 };
constexpr int32_t kGlideOff = -1;

// Records 0..6 are the patch's; 7 and 8 the detune records kept here.
constexpr int kVoicedRecordCount = 9;
constexpr int kOsc1DetuneRecord = 7;
constexpr int kOsc2DetuneRecord = 8;
static_assert(kVoicedRecordCount == Patch::kRecordCount + 2, "two detune records beside the patch");

// One record's LFO: the editor writes it while the audio thread reads it,
// each field one relaxed 32-bit word, as the records' knobs are.
struct LfoParams {
    ParamInt Shape{kLfoTriangle}; // LfoShape
    ParamInt Rate{64};            // knob 0..127: 0.05 * 400^(v/127) Hz
    ParamInt Depth{0};            // knob 0..127: d = v/127
    ParamInt Enabled{0};          // 0 off (default), 1 on
};

struct Voicing {
    ParamInt Osc1Wave{kWaveSaw};
    ParamInt Osc2Wave{kWaveOff};
    ParamInt Osc2Octave{0}; // -1, 0, +1
    ParamInt Noise{1};      // 1 on (default), 0 off
    // Records 7 ("Osc1 Detune") and 8 ("Osc2 Detune"): output o sets the
    // oscillator's pitch to (o - 0.5) * 2 semitones from the note. Their
    // constructor sets the knobs 50 60 64 80 64 96: no detune.
    ParamData Detune[2];
    LfoParams Lfo[kVoicedRecordCount];

    // The playing options, each off by default. A note on a sounding voice
    // (a note started, its envelopes not all idle) under soft retrigger goes
    // on from where the voice stands: phases, levels and filter run on, each
    // envelope's attack starts again from its level (its full length).
    ParamInt RetriggerMode{kRetriggerHard};
    // Clean: both oscillators read band-limited copies of the cycle, chosen
    // by the phase step at each control update; below C-4 the cycle itself
    // (voice/CleanWaves.h).
    ParamInt Waves{kWavesClassic};
    // Hz: at rates other than 44.1 kHz the cutoff coefficient and feedback
    // keep the corner and the resonance of 44.1 kHz (voice/HzFilter.h).
    ParamInt Filter{kFilterClassic};
    ParamInt VelocityLevel{0}; // 0..127; 127: the voice scaled by v/127
    ParamInt VelocityTone{0};  // 0..127; 127: cutoff up to +0.5 at full velocity
    // kGlideOff, or a knob 0..127: a note on a sounding voice slides from
    // the pitch it sounds at in the attack's time for that knob, in equal
    // steps of pitch at each control update.
    ParamInt Glide{kGlideOff};
    ParamInt ModwheelLfo{0}; // 1: CC 1 scales every LFO's depth

    // Any thread that owns it: the default voicing (detune records at the
    // SampleRate of this moment).
    Voicing();
    Voicing(const Voicing&) = delete;
    Voicing& operator=(const Voicing&) = delete;

    // Whether every setting is the default: the machine then renders exactly
    // as it does without a voicing. Reads relaxed; any thread.
    bool IsDefault() const;
    // Whether the full voice's settings (the waves, osc 2's octave, the
    // noise, the detune records, the LFOs) are the defaults, whatever the
    // playing options: the voice then sounds as the default one. Reads
    // relaxed; any thread.
    bool SourcesAreDefault() const;
    // The same but for the detune records, which may hold anything (their
    // LFOs off, as every other record's): the chain then hears the default
    // voice's sources, only their pitch may move. Reads relaxed; any thread.
    bool SourcesAreDefaultButDetune() const;
    // Whether both detune records hold their defaults (knobs, curve, enable,
    // no hold). Reads relaxed; any thread.
    bool DetuneIsDefault() const;
    // Whether both detune records leave the pitch alone whatever their
    // envelopes do: each one's output is one half at every level (as the
    // defaults' scale and offset give it), whatever its times and hold.
    // Reads relaxed; any thread.
    bool DetuneCannotMove() const;
    // Whether the chain hears what the default voice's hears: osc 1's
    // classic saw and the noise, osc 2 off (the detune records and the LFOs
    // may move them). Reads relaxed; any thread.
    bool HearsTheDefaultSources() const;
    // The same whatever the waves: osc 1's saw, on the classic cycle or the
    // clean copies, and the noise, osc 2 off. Reads relaxed; any thread.
    bool HearsOneSaw() const;
};

// Record 0..8 by number: 0..6 the patch's, 7 and 8 the voicing's detune.
ParamData& VoicedRecord(Patch& patch, Voicing& voicing, int index);
