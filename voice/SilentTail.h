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
    uint64_t Key[7] = {}; // bits of Out1..4, gain, feedback, hold
    uint64_t In1[3] = {}; // the first pole's memories the check covered
    float Output = 0;     // float(out4), the filter's every sample meanwhile
    bool Known = false;   // the check above was made
    bool AtRest = false;  // its result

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
// sign, every further sample is the recorded one. The cycle is where any
// filter with those coefficients ends up, so the voices share their records
// (TailRecords): what one voice recorded, the others join.
struct FilterCycle {
    static constexpr int kMaxPeriod = 256; // longer cycles are computed in full
    uint64_t Key[3] = {};                  // bits of gain, feedback, hold the record holds for
    int Recorded = 0;                      // states since the anchor, state 0; 0: no record
    int Period = 0;                        // > 0: states 0 .. Period-1 repeat
    bool SignFree = true;                  // no step since the anchor depended on the zero's sign
    int Users = 0;                         // tails that hold it (SilentTail::Cycle)
    uint32_t Joined = 0;                   // the records' join count when a tail last took it
    // Every state whole, each memory packed into 32 bits (its sign, then a
    // subnormal's mantissa, which is all of it): a state is read back with
    // no arithmetic, so a replay's end costs what a rest's does. The sign of
    // Out[3][k] is the sample state k gives (the float of a subnormal double
    // is a zero); it runs on kRunOn states past Period - 1, so that the staged
    // path reads any four or eight in a row with one load.
    static constexpr int kRunOn = 8;
    uint32_t In1[kMaxPeriod] = {};
    uint32_t Out[4][kMaxPeriod + kRunOn] = {};
};
static_assert(FilterCycle::kMaxPeriod >= 224, "the longest cycles seen are about 208 samples (96 kHz, Hz filter)");

// The machine's cycle record, shared by its voices' tails. A record is
// taken afresh only when no tail holds it; without one free a tail's filter
// is computed in full, to the same bits.
struct TailRecords {
    static constexpr int kRecords = 1; // the voices of one patch ring round one cycle
    FilterCycle Records[kRecords];
    uint32_t Joins = 0; // counts the takes, so that the least lately taken goes first
};

// What one voice knows of its silent tail, shared by both render paths.
struct SilentTail {
    // Filters at rest or ringing are not computed. Tests clear it to compare
    // against the full computation.
    bool Skip = true;
    RestCheck Rest;
    TailRecords* Records = nullptr; // the machine's; null: no cycle is recorded. Not owned
    FilterCycle* Cycle = nullptr;   // the record it rings round, records or seeks; null: none
    // State of Cycle the filter is in while it replays; -1 while it seeks
    // (a closed record's anchor, computing the samples meanwhile).
    int Phase = -1;
    int Sought = 0; // samples sought or recorded since it took Cycle
    // The coefficients (gain ^ fb ^ hold, their bits) of a cycle this tail
    // recorded for kRecordLimit samples without closing: it records no more
    // with them, so that its record is free for other tails, until it
    // leaves its silent tail. 0: none.
    uint64_t Unclosed = 0;
    // About three seconds at 44.1 kHz: twice what the longest transients seen take to close.
    static constexpr int kRecordLimit = 1 << 17;
    SilentTail() = default;
    SilentTail(const SilentTail&) = delete;
    SilentTail& operator=(const SilentTail&) = delete;
    ~SilentTail() { DropRecord(); }
    // Whether the filter replays its record from state Phase.
    bool Replays() const { return Cycle && Cycle->Period > 0 && Phase >= 0; }
    // Lets go of the record (which stays for others to join). Audio thread,
    // wherever a filter leaves its silent tail.
    void LeaveCycle() {
        DropRecord();
        Unclosed = 0;
    }
    // The same but for Unclosed, which the tail's own steps keep
    // (voice/SilentTail.cpp), and its destructor.
    void DropRecord() {
        if (Cycle) --Cycle->Users;
        Cycle = nullptr;
        Phase = -1;
        Sought = 0;
    }
};

// State k of a closed record (k < Period), or of one being recorded (k <
// Recorded), into in1 and out. Audio thread.
void CycleState(const FilterCycle& c, int k, double& in1, double out[4]);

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
// repeat (or, where a record of its coefficients is closed, until they meet
// its anchor), replayed from then on.
bool FilterSubnormal(const double out[4]);
// Whether a record of these coefficients is there (to go on with, to
// seek, or being made by another tail), or a free one to make once the
// memories pack; false where every record is held for other coefficients,
// and CyclingFilter would only compute the span. Reads only.
bool RecordInReach(const SilentTail& t, double gain, double fb, double hold, double in1, const double out[4]);
bool CycleReplays(const SilentTail& t, double gain, double fb, double hold, double in1, const double out[4]);
void ReplayCycle(SilentTail& t, float* samples, int stride, int32_t count, double& in1, double out[4]);
void CyclingFilter(FilterState& filter, SilentTail& t, float* samples, int32_t count, double gain, double fb,
                   double hold);
// CyclingFilter's first step, which it takes itself: the record the tail
// holds for a silent span from the filter's state (going on with its own,
// seeking or recording one), if any; taken again from the same state it
// changes nothing. Without one CyclingFilter only computes the span, which
// the staged path may do its own way. Audio thread, at a ringing lane's
// stretch (staged) or in CyclingFilter.
bool HoldRecord(const FilterState& filter, SilentTail& t, double gain, double fb, double hold);
