// The two process-wide tables the sample chain reads: one cycle of a
// band-limited sawtooth-like wave (with its shorter cycles after it) and a
// noise table. Filled once per process by the first machine's Initialize.
#pragma once

#include <cstdint>

namespace platform {
struct ResourceModule;
}

constexpr int kWaveCycle = 256;      // entries of the cycle the oscillator reads
constexpr int kWaveTableSize = 511;  // cycles of 256, 128, ..., 2, 1 back to back
constexpr int kWaveResourceId = 101; // the "RAW" resource it is copied from
constexpr int kNoiseTableSize = 8192;
constexpr int kNoiseMask = kNoiseTableSize - 1;
static_assert(kWaveTableSize == 2 * kWaveCycle - 1, "every halved cycle down to one sample");
static_assert((kNoiseTableSize & kNoiseMask) == 0, "the noise index wraps with a mask");
static_assert(kWaveCycle == 256, "the phase's top 8 bits select the entry");

extern int16_t WaveTable[kWaveTableSize];   // zero until loaded
extern int16_t NoiseTable[kNoiseTableSize]; // zero until loaded
extern bool TablesLoaded;

// Called by every machine's Initialize, on the host thread. Only the first
// successful call does any work. If the wave resource cannot be had, the
// tables stay all zero (voices render silence) and a later call tries again.
// Safe on several threads at once (hosts of LV2 instances do that): one call
// fills, the others wait for it. Never called from the audio path.
void LoadTables();

// For tests: the module the wave resource is taken from; null restores the
// plug-in's own.
void SetWaveModuleForTest(const platform::ResourceModule* module);
