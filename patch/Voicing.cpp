/*
 * Gives the two detune records their neutral start and answers how far a voicing is from its
 * defaults. The default tests build on one another, from sources through detune to the whole
 * voicing, while the Hears tests look at fewer settings. VoicedRecord puts the detune records and
 * the patch's under one numbering.
 */
#include "patch/Voicing.h"

#include "patch/env.h"

namespace {

constexpr int kDetuneScale = 64;  // no envelope
constexpr int kDetuneOffset = 96; // output one half: no detune

// The hold first: the players hold every record.
bool IsDefaultDetune(const ParamData& pd) {
    // The numbers repeat those of ParamData's constructor and must change with them.
    return !pd.Hold && Relaxed(pd.Attack) == 50 && Relaxed(pd.Decay) == 60 && Relaxed(pd.Sustain) == 64 &&
           Relaxed(pd.Release) == 80 && Relaxed(pd.Scale) == kDetuneScale && Relaxed(pd.Offset) == kDetuneOffset &&
           pd.Curve == 1 && pd.Enabled;
}

} // namespace

Voicing::Voicing() {
    // The other knobs keep ParamData's defaults. The setters also store the derived values: scale
    // 64 gives factor 0, offset 96 gives (96 - 64) / 64 = 0.5.
    for (ParamData& pd : Detune) {
        SetScale(pd, kDetuneScale);
        SetOffset(pd, kDetuneOffset);
    }
}

bool Voicing::SourcesAreDefault() const { return SourcesAreDefaultButDetune() && DetuneIsDefault(); }

bool Voicing::SourcesAreDefaultButDetune() const {
    if (Relaxed(Osc1Wave) != kWaveSaw || Relaxed(Osc2Wave) != kWaveOff || Relaxed(Osc2Octave) != 0 ||
        Relaxed(Noise) != 1)
        return false;
    for (const LfoParams& lfo : Lfo)
        if (Relaxed(lfo.Enabled) != 0) return false;
    return Relaxed(Waves) == kWavesClassic;
}

bool Voicing::DetuneIsDefault() const {
    for (const ParamData& pd : Detune)
        if (!IsDefaultDetune(pd)) return false;
    return true;
}

// Asks about the envelope's output, where DetuneIsDefault compares knobs.
bool Voicing::DetuneCannotMove() const {
    constexpr float kNoDetune = 0.5f; // the output that leaves the note's pitch
    for (const ParamData& pd : Detune)
        if (!Envelope::OutputIsAlways(pd, kNoDetune)) return false;
    return true;
}

bool Voicing::HearsTheDefaultSources() const { return HearsOneSaw() && Relaxed(Waves) == kWavesClassic; }

bool Voicing::HearsOneSaw() const {
    return Relaxed(Osc1Wave) == kWaveSaw && Relaxed(Osc2Wave) == kWaveOff && Relaxed(Noise) == 1;
}

bool Voicing::IsDefault() const {
    return SourcesAreDefault() && Relaxed(RetriggerMode) == kRetriggerHard && Relaxed(Waves) == kWavesClassic &&
           Relaxed(Filter) == kFilterClassic && Relaxed(VelocityLevel) == 0 && Relaxed(VelocityTone) == 0 &&
           Relaxed(Glide) == kGlideOff;
}

ParamData& VoicedRecord(Patch& patch, Voicing& voicing, int index) {
    if (index == kOsc1DetuneRecord) return voicing.Detune[0];
    if (index == kOsc2DetuneRecord) return voicing.Detune[1];
    // Patch::Record returns the noise record for any number it doesn't know.
    return patch.Record(index);
}
