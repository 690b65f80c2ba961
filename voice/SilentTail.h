// Silent tails: once a note has faded and a voice's input is zero (+0 or -0),
// its filter memories sink into the subnormals, where every sample takes the
// processor's slow path, for minutes. Flushing them to zero would change bits
// (the signs of zeros), so the render paths skip only what they can prove:
// a filter at rest (one more sample gives back the same memories), and a
// filter ringing round a cycle (its memories repeat; the plain path replays
// the recorded samples). Either way every sample stays the same to the bit.
#pragma once

#include <cstdint>

struct FilterState;

// One voice's last rest check, kept so that a filter at rest is proven once,
// not at every span.
struct RestCheck {
    bool Known = false;   // the check below was made
    bool AtRest = false;  // its result
    uint64_t Key[7] = {}; // bits of Out1..4, gain, feedback, hold
    uint64_t In1[3] = {}; // the first pole's memories the check covered
    float Output = 0;     // float(out4), the filter's every sample meanwhile

    // The first pole's memory after one more sample of input +0 (false) or
    // -0 (true); meaningful once AtRest.
    double In1After(bool negativeZero) const;
};

// Whether the filter is at rest while inputZero holds: with each first-pole
// memory it can come to hold and either input zero, one step of the chain
// gives back the same four outputs to the bit. in1 is the first pole's
// memory, out[0..3] the outputs (the other poles' input memories are the
// outputs before them), gain = a^4 / 1.3^4 as the chain's product, hold =
// 1 - a. The result stays in `check` for the same memories and coefficients.
// Audio thread, at a span start (staged) or in the plain filter stage.
bool FilterAtRest(bool inputZero, double in1, const double out[4], double gain, double fb, double hold,
                  RestCheck& check);

// Strong feedback keeps some silent filters from coming to rest: their
// memories ring round a cycle of a few dozen samples. Once the five memories
// (first pole's input, four outputs) come back to the same bits, with the
// same coefficients, over zero input, and no step depended on the zero's
// sign, every further sample is the recorded one.
struct FilterCycle {
    static constexpr int kMaxPeriod = 256; // longer cycles are computed in full
    uint64_t Key[3] = {};                  // bits of gain, feedback, hold the record holds for
    int Recorded = 0;                      // states since the anchor, States[0]; 0: no record
    int Period = 0;                        // > 0: States[0 .. Period-1] repeat
    int Phase = 0;                         // while replaying: the state the filter is in
    bool SignFree = true;                  // no step since the anchor depended on the zero's sign
    // The states (first pole's input, four outputs) kept: every kMarkEvery-th
    // of the record, the anchor first, and the one last recorded or replayed
    // to, state Last. The others are stepped to from the mark before them
    // (CycleState), at most kMarkEvery - 1 steps of zero input, which give
    // them to the bit: each recorded state is one such step, of either
    // sign, from the one before.
    static constexpr int kMarkEvery = 4; // a quarter of the states, three steps at most at a replay's end
    double MarkIn1[kMaxPeriod / kMarkEvery] = {};
    double MarkOut[kMaxPeriod / kMarkEvery][4] = {};
    int Last = -1;
    double LastIn1 = 0;
    double LastOut[4] = {};
    // The last output of state k as a float, the sample it gives; once Period is known
    // the first kRunOn samples again after Output[Period - 1], so that the
    // staged path reads any four in a row with one load.
    static constexpr int kRunOn = 4;
    float Output[kMaxPeriod + kRunOn] = {};
};
static_assert(FilterCycle::kMaxPeriod >= 160, "the longest cycles seen are about 156 samples");

static_assert(FilterCycle::kMaxPeriod % FilterCycle::kMarkEvery == 0, "whole stretches between marks");

// State k of the record (k < Recorded, or < Period once it is known) into
// in1 and out, kept as the record's Last. Audio thread.
void CycleState(FilterCycle& c, int k, double& in1, double out[4]);

// What one voice knows of its silent tail, shared by both render paths.
struct SilentTail {
    // Filters at rest or ringing are not computed. Tests clear it to compare
    // against the full computation.
    bool Skip = true;
    RestCheck Rest;
    FilterCycle Cycle; // the record of a ringing filter, on either path
};

// The plain filter stage's shortcut, audio thread: renders the span of
// samples (the filter's input, its output on return) if the filter is at
// rest or ringing over it and says so; false leaves the span to the full
// computation. a = CutoffCoef, fb = Feedback, hold = 1 - a.
bool SilentTailSpan(FilterState& filter, SilentTail& tail, float* samples, int32_t count, double a, double fb,
                    double hold);

// The staged path's pieces of the cycle record, audio thread, gain = a^4 /
// 1.3^4 as the chain's product, hold = 1 - a. FilterSubnormal: whether all
// four outputs are subnormal or zero. CycleReplays: whether the record
// replays from this state. ReplayCycle: the replay, into every stride-th
// float of samples, leaving the state it reaches in in1 and out. CyclingFilter:
// a silent span (every input sample +0 or -0, samples contiguous) of a filter
// whose outputs are subnormal: computed and recorded until its memories
// repeat, replayed from then on.
bool FilterSubnormal(const double out[4]);
bool CycleReplays(const FilterCycle& c, double gain, double fb, double hold, double in1, const double out[4]);
void ReplayCycle(FilterCycle& c, float* samples, int stride, int32_t count, double& in1, double out[4]);
void CyclingFilter(FilterState& filter, FilterCycle& c, float* samples, int32_t count, double gain, double fb,
                   double hold);
