#include "voice/CleanWaves.h"

#include "voice/ControlLaws.h"
#include "voice/OscillatorLoops.h"
#include "voice/SoundState.h"
#include "voice/Tables.h"

#include <cmath>

namespace {

constexpr int kCycleHarmonics = kWaveCycle / 2; // the 256-point cycle's, its last at half its rate
constexpr double kC4Hz = 130.8127;
constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kHalfRate = uint64_t(1) << 31; // a step of half the phase's range: half the rate

CleanBand g_bands[kCleanBands];
int g_harmonics[kCleanBands];
// The copy with the most harmonics at most h (h = 0..128): the fundamental
// alone for h = 0, whose copy aliases anyway.
int8_t g_bandWithin[kCycleHarmonics + 1];

// 128 * 2^(-k/3), rounded down; the last copy is the fundamental alone.
int LimitOf(int band) {
    if (band == kCleanBands - 1) return 1;
    return int(std::floor(kCycleHarmonics * std::exp2(-double(band) / kCleanBandsPerOctave)));
}

} // namespace

int CleanBandHarmonics(int band) { return g_harmonics[band]; }
const float* CleanBandTable(int band) { return g_bands[band]; }

// The cycle's discrete Fourier series, then each copy summed from its
// harmonics at 2048 points: at the cycle's own 256 points the full copy
// gives back the cycle's entries. The last harmonic, at half the cycle's
// rate, is a cosine alone and counts once.
void MakeCleanWaves() {
    double re[kCycleHarmonics + 1], im[kCycleHarmonics + 1];
    for (int h = 0; h <= kCycleHarmonics; ++h) {
        double sr = 0, si = 0;
        for (int n = 0; n < kWaveCycle; ++n) {
            const double w = 2 * kPi * h * n / kWaveCycle;
            sr += WaveTable[n] * std::cos(w);
            si -= WaveTable[n] * std::sin(w);
        }
        const double weight = (h == 0 || h == kCycleHarmonics ? 1.0 : 2.0) / kWaveCycle;
        re[h] = sr * weight;
        im[h] = si * weight;
    }
    static double cosine[kCleanCycle], sine[kCleanCycle];
    for (int n = 0; n < kCleanCycle; ++n) {
        cosine[n] = std::cos(2 * kPi * n / kCleanCycle);
        sine[n] = std::sin(2 * kPi * n / kCleanCycle);
    }
    for (int b = 0; b < kCleanBands; ++b) g_harmonics[b] = LimitOf(b);
    // One sum per point, harmonic by harmonic: each copy takes it as it
    // stands after its last harmonic, the very sum its own would be.
    for (int n = 0; n < kCleanCycle; ++n) {
        double s = re[0];
        int at = 0;                 // h * n, wrapped to the cycle
        int next = kCleanBands - 1; // the copy whose limit comes next: fewest harmonics first
        for (int h = 1; h <= kCycleHarmonics && next >= 0; ++h) {
            at = (at + n) & (kCleanCycle - 1);
            s += re[h] * cosine[at] - im[h] * sine[at];
            for (; next >= 0 && g_harmonics[next] == h; --next) g_bands[next][n] = float(s);
        }
    }
    for (int b = 0; b < kCleanBands; ++b) g_bands[b][kCleanCycle] = g_bands[b][0];
    for (int h = 0, b = kCleanBands - 1; h <= kCycleHarmonics; ++h) {
        while (b > 0 && g_harmonics[b - 1] <= h) --b;
        g_bandWithin[h] = int8_t(b);
    }
}

int32_t CleanBandIndex(const float* band) {
    if (!band) return kClassicBand;
    const uintptr_t from = reinterpret_cast<uintptr_t>(g_bands[0]);
    return int32_t((reinterpret_cast<uintptr_t>(band) - from) / sizeof(CleanBand));
}

const float* CleanBandFor(uint32_t step, uint32_t classicBelow) {
    if (step < classicBelow) return nullptr;
    if (step > kHalfRate) step = uint32_t(-int64_t(step)); // a phase running backwards, as fast
    // h harmonics stay below half the rate while h * step < 2^31, that is
    // h <= (2^31 - 1) / step.
    const uint64_t most = step ? (kHalfRate - 1) / step : kCycleHarmonics;
    return g_bands[g_bandWithin[most < kCycleHarmonics ? most : kCycleHarmonics]];
}

uint32_t CleanClassicBelow(int32_t rate) { return TruncToU32(kPhaseOne / ((rate / kC4Hz) / kWaveCycle)); }

void CleanSawStage(Oscillator& osc, float* samples, int32_t count) {
    const float* band = osc.Band;
    SawLoop(osc, samples, count, [band](uint32_t phase) { return CleanWaveAt(band, phase); });
    osc.PulsePhase = PhaseAfter(osc.PulsePhase, osc.PulseStep, count);
}

void CleanPulseStage(Oscillator& osc, float* samples, int32_t count) {
    const float* band = osc.Band;
    PulseLoop(osc, samples, count, [band](uint32_t phase) { return CleanWaveAt(band, phase); });
}
