// Copies the wave table out of a module's "RAW" resource.
#pragma once

#include <cstdint>

namespace platform {
struct ResourceModule;
}

constexpr int kWaveResourceSamples = 511;
constexpr int kWaveResourceBytes = kWaveResourceSamples * 2;
static_assert(kWaveResourceBytes == 1022, "511 16-bit samples");

// Copies 511 samples of resource "RAW" `id` of the plug-in's own module into
// `destination`. Each step (find, load, lock) is checked; a failed step is
// reported as an assertion, nothing is copied and the result is false.
// Host thread, from LoadTables.
bool LoadWaveResource(int16_t* destination, int id);
bool LoadWaveResourceFrom(const platform::ResourceModule* module, int16_t* destination, int id);
