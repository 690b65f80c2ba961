// Where the performance controllers stand and what each does by its law:
// the laws are written so that every controller at its default does exactly
// nothing (a factor of 1, an offset of 0), and the player leaves the stage
// out. Plain data; the MIDI player owns one, on the thread that renders.
#pragma once

#include "frontend/MidiMessage.h"

#include <cstdint>

// The bend range and tuning settings' bounds (LV2 ports).
constexpr int kMinBendRange = 0, kMaxBendRange = 24, kDefaultBendRange = 2; // semitones at either end
constexpr double kMinTuning = 415, kMaxTuning = 466, kDefaultTuning = 440;  // A-4 in Hz
static_assert(kMinBendRange <= kDefaultBendRange && kDefaultBendRange <= kMaxBendRange,
              "the default range is in range");
static_assert(kMinTuning < kDefaultTuning && kDefaultTuning < kMaxTuning, "the default tuning is in range");

// How the player gives keys their voices (the voices port): poly, a voice
// each; mono and legato, voice 0 for the last key held.
enum VoiceMode : int { kVoicesPoly = 0, kVoicesMono = 1, kVoicesLegato = 2 };
constexpr int kVoiceModes = 3;

struct MidiControllers {
    static constexpr int kDefaultWheel = 0;        // CC 1 down
    static constexpr int kDefaultVolume = 100;     // CC 7
    static constexpr int kDefaultExpression = 127; // CC 11
    static constexpr int kDefaultBrightness = 64;  // CC 74: no change of the cutoff

    int Wheel = kDefaultWheel;
    int Volume = kDefaultVolume;
    int Expression = kDefaultExpression;
    int Brightness = kDefaultBrightness;
    int Bend = 0; // -8192..8191 from the centre (kBendCentre)

    // CC 121: every one of them back to its default.
    void Reset() { *this = MidiControllers(); }

    // The output's factor: (Volume / 100)^2 (Expression / 127)^2, 1 exactly
    // at the defaults.
    double Gain() const;
    // Added to the cutoff record's output: (Brightness - 64) / 64 * 0.5
    // below the centre, / 63 above it, so 0 is -0.5, 64 nothing, 127 +0.5.
    double CutoffOffset() const;
    // The share of every LFO's depth the wheel lets through: Wheel / 127.
    double WheelDepth() const;
    // The frequency factor of the bend at `range` semitones either way:
    // 2^(range / 12 * Bend / 8192), 1 exactly at the centre.
    double BendFactor(int range) const;
};
