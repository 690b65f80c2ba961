#include "patch/Voicing.h"

namespace {

constexpr int kDetuneScale = 64;  // no envelope
constexpr int kDetuneOffset = 96; // output one half: no detune

bool DetuneIsDefault(const ParamData& pd) {
    return Relaxed(pd.Attack) == 50 && Relaxed(pd.Decay) == 60 && Relaxed(pd.Sustain) == 64 &&
           Relaxed(pd.Release) == 80 && Relaxed(pd.Scale) == kDetuneScale && Relaxed(pd.Offset) == kDetuneOffset &&
           pd.Curve == 1 && pd.Enabled && !pd.Hold;
}

} // namespace

Voicing::Voicing() {
    for (ParamData& pd : Detune) {
        SetScale(pd, kDetuneScale);
        SetOffset(pd, kDetuneOffset);
    }
}

bool Voicing::SourcesAreDefault() const {
    if (Relaxed(Osc1Wave) != kWaveSaw || Relaxed(Osc2Wave) != kWaveOff || Relaxed(Osc2Octave) != 0 ||
        Relaxed(Noise) != 1)
        return false;
    for (const ParamData& pd : Detune)
        if (!DetuneIsDefault(pd)) return false;
    for (const LfoParams& lfo : Lfo)
        if (Relaxed(lfo.Enabled) != 0) return false;
    return Relaxed(Waves) == kWavesClassic;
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
    return patch.Record(index);
}
