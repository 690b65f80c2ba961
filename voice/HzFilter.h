// The filter in Hz: at rates other than 44.1 kHz, the cutoff coefficient
// and the feedback that give a patch the corner and the resonance it has at
// 44.1 kHz. The classic law's numbers (a = c^3 * 1.08 + 0.08, fb = 3.3 q)
// act per sample, so the same patch is brighter at a higher rate.
//
// For each cutoff output c the table holds, at the machine's rate:
// - the coefficient a' whose filter (feedback 0) has its -3 dB corner where
//   the 44.1 kHz filter with a = c^3 * 1.08 + 0.08 has it;
// - the factor on the feedback that gives the loop (the four poles and the
//   feedback's one-sample delay) the gain at its 180-degree frequency that
//   the 44.1 kHz loop has at its own, so that a resonance rings as strongly
//   and starts to whistle at the same setting.
// A control update interpolates both linearly between the table's points.
#pragma once

#include <cstdint>

constexpr int32_t kClassicFilterRate = 44100; // the rate whose filter the table reproduces
constexpr int kHzFilterSteps = 256;           // table intervals over the cutoff output 0..1

struct HzFilterTable {
    int32_t Rate = 0;
    double Coef[kHzFilterSteps + 1] = {};          // a' at c = k / kHzFilterSteps
    double FeedbackScale[kHzFilterSteps + 1] = {}; // on fb = 3.3 q
};

// Host thread, from a machine's Initialize: the table for `rate`, made on
// the first call for that rate and kept for the life of the process (tables
// are only read afterwards, by every machine at that rate); null at 44100,
// where the classic law is already the law, and for rates no table serves
// (0 or less). Several threads at once may call it.
const HzFilterTable* HzFilterFor(int32_t rate);

// A control update's coefficient and feedback for cutoff output c and
// resonance output q, both 0..1. Audio thread; reads the table only.
struct FilterCoefficients {
    double CutoffCoef, Feedback;
};
FilterCoefficients HzFilterCoefficients(const HzFilterTable& table, double c, double q);

// The -3 dB corner, in Hz, of the four poles with coefficient a and no
// feedback at `rate`; and the frequency (Hz) and gain of the loop at its
// 180-degree point. For the table and for tests, which measure the
// filter; any thread.
double FilterCornerHz(double a, double rate);
struct LoopTurn {
    double Hz, Gain;
};
LoopTurn FilterLoopTurn(double a, double rate);
