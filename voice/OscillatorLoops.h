// The oscillator stages' loops, written once over the wave they read: the
// classic cycle (WaveAt) or a clean copy (CleanWaveAt). `wave(phase)` gives
// the wave at a phase as a double. Audio thread, from the stages in
// voice/SampleChain.cpp and voice/CleanWaves.cpp, with count >= 1.
#pragma once

#include "voice/SoundState.h"

#include <cstdint>

// Adds wave(Phase) times the amplitude to every sample; the pulse phase stays.
template <typename Wave>
inline void SawLoop(Oscillator& osc, float* samples, int32_t count, Wave wave) {
    uint32_t phase = osc.Phase;
    const uint32_t step = osc.PhaseStep;
    double amp = osc.Amplitude;
    const double ampStep = osc.AmplitudeStep;
    for (int32_t n = 0; n < count; ++n) {
        samples[n] = float(wave(phase) * amp + samples[n]);
        amp = amp + ampStep;
        phase = phase + step;
    }
    osc.Amplitude = float(amp);
    osc.Phase = phase;
}

// Adds (wave(Phase) - wave(PulsePhase)) times the amplitude to every sample,
// both phases moving by their steps.
template <typename Wave>
inline void PulseLoop(Oscillator& osc, float* samples, int32_t count, Wave wave) {
    uint32_t phase = osc.Phase, pulse = osc.PulsePhase;
    const uint32_t step = osc.PhaseStep, pulseStep = osc.PulseStep;
    double amp = osc.Amplitude;
    const double ampStep = osc.AmplitudeStep;
    for (int32_t n = 0; n < count; ++n) {
        const double s = wave(phase) - wave(pulse);
        samples[n] = float(s * amp + samples[n]);
        amp = amp + ampStep;
        phase = phase + step;
        pulse = pulse + pulseStep;
    }
    osc.Amplitude = float(amp);
    osc.Phase = phase;
    osc.PulsePhase = pulse;
}
