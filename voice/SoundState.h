// A voice's sound-path state in the pieces the chain stages work on: each
// stage reads and writes only its own piece (voice/SampleChain.h). The
// control update sets the levels, steps and coefficients; the spans move
// the rest on.
#pragma once

#include "patch/Voicing.h"
#include "patch/env.h"
#include "voice/FourPole.h"
#include "voice/Sources.h"

#include <cstdint>

struct NoiseState {
    int32_t NoiseIndex = 0; // read position in the noise table, 0..8191
    float NoiseLevel = 0;
    float NoiseStep = 0; // added to NoiseLevel after every sample
    bool On = true;      // full voice: false leaves the noise out of the chain
};

// The default voice renders oscillator 1's saw alone; the full voice both
// oscillators by their waves, and moves every phase every sample.
struct Oscillator {
    float Amplitude = 0;     // rendered by the chain
    float AmplitudeStep = 0; // added after every sample
    uint32_t Phase = 0;      // 8.24 fixed point over the 256-entry cycle
    uint32_t PhaseStep = 0;
    uint32_t PulsePhase = 0; // offset from Phase by the pulse width
    uint32_t PulseStep = 0;
    int32_t Wave = kWaveSaw; // full voice: what the chain renders (OscWave)
    // Full voice with clean waves: the band-limited copy the control update
    // chose (voice/CleanWaves.h); null reads the classic cycle.
    const float* Band = nullptr;
    Envelope AmpEnvelope;
    Envelope PulseWidthEnvelope;
    Envelope DetuneEnvelope; // full voice: records 7 and 8
};

// The four-pole low-pass. Every sample leaves FilterInputs[k] equal to
// FilterOutputs[k - 1] for k >= 1; the staged path and the silent tails rely on it.
struct FilterState {
    double CutoffCoef = 0; // filter coefficient a, 0.08..1.16 once updated
    double Feedback = 0;   // 0..3.3 once updated
    double FilterInputs[kFilterPoles] = {};
    double FilterOutputs[kFilterPoles] = {};
};
