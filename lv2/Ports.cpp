/*
 * Turns the raw floats of control ports into values within range, and finds the record, voicing or
 * LFO field a slot number stands for. A NaN yields the caller's previous value, so one bad reading
 * changes nothing.
 */
#include "lv2/Ports.h"

#include <cmath>

namespace {
// The level laws use no rate.
void SetSustainAt(ParamData& record, double value, int32_t) { SetSustainFine(record, value); }
void SetScaleAt(ParamData& record, double value, int32_t) { SetScaleFine(record, value); }
void SetOffsetAt(ParamData& record, double value, int32_t) { SetOffsetFine(record, value); }
} // namespace

// Indexed by KnobSlot, so the order must follow that enum.
const KnobSetter kKnobSetters[kKnobsPerRecord] = {SetAttackFine,  SetDecayFine, SetSustainAt,
                                                  SetReleaseFine, SetScaleAt,   SetOffsetAt};

double KnobValue(float portValue, double previous) {
    if (std::isnan(portValue)) return previous;
    return portValue <= kKnobMin ? kKnobMin : portValue >= kKnobMax ? kKnobMax : double(portValue);
}

int PortInteger(float portValue, int previous, int max) { return PortIntegerIn(portValue, previous, 0, max); }

int PortIntegerIn(float portValue, int previous, int min, int max) {
    if (std::isnan(portValue)) return previous;
    // Both bounds are tested before rounding, so infinities and huge values never reach the
    // conversion to int. Halves round away from zero: 1.5 gives 2.
    if (portValue <= float(min)) return min;
    if (portValue >= float(max)) return max;
    return int(std::lround(portValue));
}

ParamInt& VoicingField(Voicing& v, int slot) {
    switch (slot) {
    case kOsc1WaveSlot: return v.Osc1Wave;
    case kOsc2WaveSlot: return v.Osc2Wave;
    case kOsc2OctaveSlot: return v.Osc2Octave;
    case kNoiseSlot: return v.Noise;
    case kRetriggerSlot: return v.RetriggerMode;
    case kWavesSlot: return v.Waves;
    case kFilterLawSlot: return v.Filter;
    case kVelocityLevelSlot: return v.VelocityLevel;
    case kVelocityToneSlot: return v.VelocityTone;
    case kGlideSlot: return v.Glide;
    // kModwheelLfoSlot lands here, as does any slot without a case; a new slot needs its own.
    default: return v.ModwheelLfo;
    }
}

ParamInt& LfoField(LfoParams& lfo, int slot) {
    switch (slot) {
    case kLfoShapeSlot: return lfo.Shape;
    case kLfoRateSlot: return lfo.Rate;
    case kLfoDepthSlot: return lfo.Depth;
    default: return lfo.Enabled;
    }
}

void SetFlag(ParamData& record, int flag, int value) {
    switch (flag) {
    case kHoldFlag: record.Hold = value != 0; break;
    // Stored as given, so the caller must hold it within 0..2 first.
    case kCurveFlag: record.Curve = value; break;
    case kEnabledFlag: record.Enabled = value != 0; break;
    }
}

float LevelValue(float portValue, float previous) {
    if (std::isnan(portValue)) return previous;
    return portValue < kMinLevelDb ? kMinLevelDb : portValue > kMaxLevelDb ? kMaxLevelDb : portValue;
}
