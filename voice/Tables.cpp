#include "voice/Tables.h"

#include "platform/ModuleState.h"
#include "platform/Resources.h"
#include "voice/CleanWaves.h"
#include "voice/Random.h"
#include "voice/loadres.h"

#include <mutex>

int16_t WaveTable[kWaveTableSize];
int16_t NoiseTable[kNoiseTableSize];
bool TablesLoaded = false;

namespace {
const platform::ResourceModule* g_waveModule = nullptr; // null: the plug-in's own

constexpr int kNoiseOffset = 32766; // 2r - 32766: the even numbers -32766..32766, r = 32767 wraps to -32768
} // namespace

void SetWaveModuleForTest(const platform::ResourceModule* module) { g_waveModule = module; }

void LoadTables() {
    static std::mutex filling; // constant-initialised: no order-of-start-up question
    std::lock_guard<std::mutex> lock(filling);
    if (TablesLoaded) return;
    const platform::ResourceModule* module = g_waveModule ? g_waveModule : platform::PluginModule();
    platform::ModuleStateGuard state(module);
    // A wave that cannot be copied leaves everything as it was: no noise is
    // drawn and TablesLoaded stays false, so a later Initialize can retry and
    // the zero tables meanwhile render silence rather than garbage.
    if (!LoadWaveResourceFrom(module, WaveTable, kWaveResourceId)) return;
    MakeCleanWaves();
    for (int i = 0; i < kNoiseTableSize; ++i) {
        int r = NextRandom();
        NoiseTable[i] = int16_t(uint16_t(2 * r - kNoiseOffset)); // keeps the low 16 bits
    }
    TablesLoaded = true;
}
