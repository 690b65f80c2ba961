// The per-sample sound path of a voice, in the order a span runs it: noise
// (overwrites), wave-table oscillator (adds), four-pole resonant low-pass
// filter and soft limiter (both in place). Each stage copies the voice's state
// to locals, runs one loop over the span and stores the state back.
// Audio thread, from Voice::RenderSpan, with count >= 1.
#pragma once

#include <cstdint>

struct Voice;

void NoiseStage(Voice& voice, float* samples, int32_t count);
void OscillatorStage(Voice& voice, float* samples, int32_t count);
void FilterStage(Voice& voice, float* samples, int32_t count);
void LimiterStage(float* samples, int32_t count);

constexpr float kVoicePeak = 3276; // every output sample lies within +-kVoicePeak
