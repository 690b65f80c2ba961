// Silent tails. Once a note has faded and the voice's input is zero (each
// input sample +0 or -0), the filter memories decay until the rounding of
// subnormal numbers holds them still: each sample then computes the same
// outputs again, from operands that take the processor's slow path, for
// minutes. Flushing the memories to zero would change bits (the sign of zero
// outputs, and the first pole's memory, whose sign follows the input's), so
// both render paths first prove a filter at rest (FilterAtRest) and only then
// skip its arithmetic, filling in its known results.
#pragma once

#include <cstdint>

// The last check of one voice's filter, kept so that a filter at rest is
// proven once, not at every span.
struct FilterRest {
    bool Known = false;   // the rest below was checked
    bool Parked = false;  // the check's result
    uint64_t Key[7] = {}; // bits of Out1..4, gain, feedback, hold
    uint64_t In1[3] = {}; // the first pole's memories the check covered
    float Output = 0;     // float(out4), the filter's every sample meanwhile

    // The first pole's memory after one more sample of input +0 (false) or
    // -0 (true); meaningful once Parked.
    double In1After(bool negativeZero) const;
};

// Whether the filter with first-pole memory in1, outputs out[0..3] (the
// other poles' input memories are the outputs before them) and coefficients
// gain (a^4 / 1.3^4, as the chain's product), fb and hold (1 - a) is at
// rest while inputZero holds: with every first-pole memory it can come to
// hold (its own and the two the zero inputs give) and either input zero,
// one step of the chain gives back the same four outputs to the bit. Its
// output is then rest.Output on every sample and its first-pole memory after
// a sample is rest.In1After(that sample's sign). The result is kept in
// `rest` for the same memories and coefficients. Audio thread, at the start
// of a span (staged) or in the plain filter stage.
bool FilterAtRest(bool inputZero, double in1, const double out[4], double gain, double fb, double hold,
                  FilterRest& rest);

// Strong feedback keeps some silent filters from coming to rest: their
// subnormal memories run round a cycle of a few dozen samples instead. Once
// the plain path has seen the five memories (the first pole's input and the
// four outputs; the other input memories equal the outputs before them)
// come back to the same bits, with the same coefficients, over zero input,
// and no step of the way depended on the sign of that zero, every further
// sample is the recorded one: it replays them from here (voice/SampleChain.cpp).
struct FilterCycle {
    static constexpr int kMaxPeriod = 256; // longer cycles are computed in full
    uint64_t Key[3] = {};                  // bits of gain, feedback, hold the record holds for
    int Recorded = 0;                      // states since the anchor, States[0]; 0: no record
    int Period = 0;                        // > 0: States[0 .. Period-1] repeat
    int Phase = 0;                         // while replaying: the state the filter is in
    bool SignFree = true;                  // no step since the anchor depended on the zero's sign
    double In1[kMaxPeriod] = {};
    double Out[kMaxPeriod][4] = {};
    float Output[kMaxPeriod] = {};         // float(Out[k][3]), the sample that state gives
};
static_assert(FilterCycle::kMaxPeriod >= 160, "the longest cycles seen are about 156 samples");
