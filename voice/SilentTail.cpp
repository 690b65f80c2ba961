#include "voice/SilentTail.h"

#include "voice/Bits.h"
#include "voice/FourPole.h"
#include "voice/SampleChain.h"
#include "voice/SoundState.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace {
constexpr uint64_t kExponentBits = 0x7FF0000000000000ull; // all zero for subnormals and zeros
constexpr uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFull;
} // namespace

double RestCheck::In1After(bool negativeZero) const {
    double d;
    std::memcpy(&d, &In1[negativeZero ? 2 : 1], sizeof d);
    return d;
}

bool FilterAtRest(bool inputZero, double in1, const double out[4], double gain, double fb, double hold,
                  RestCheck& check) {
    check.Known = check.Known && check.AtRest; // what follows either keeps the rest or ends it
    if (!inputZero) {
        check.Known = false;
        return false;
    }
    // Only subnormals (and zeros) come to rest; normal numbers compute at
    // full speed anyway. Tested on the bits: a floating-point comparison
    // with a subnormal operand costs as much as the arithmetic this is to save.
    for (int k = 0; k < 4; ++k) {
        if ((Bits(out[k]) & kExponentBits) != 0) {
            check.Known = false;
            return false;
        }
    }
    const uint64_t key[7] = {Bits(out[0]), Bits(out[1]), Bits(out[2]), Bits(out[3]), Bits(gain), Bits(fb), Bits(hold)};
    const uint64_t in = Bits(in1);
    if (check.Known && std::memcmp(key, check.Key, sizeof key) == 0 &&
        (in == check.In1[0] || in == check.In1[1] || in == check.In1[2]))
        return check.AtRest;
    // The chain's own expressions, operand for operand, a pole at a time.
    const double u[2] = {FilterInput(0.0, gain, fb, out[3]), FilterInput(-0.0, gain, fb, out[3])};
    const double ins[3] = {in1, u[0], u[1]};
    bool still = true;
    // Stops at the first difference: a filter still ringing costs little here.
    for (int i = 0; i < 3 && still; ++i) {
        for (int j = 0; j < 2 && still; ++j) {
            double v = u[j];
            for (int k = 0; k < kFilterPoles && still; ++k) {
                v = PoleOutput(k == 0 ? ins[i] : out[k - 1], v, hold, out[k]);
                still = Bits(v) == key[k];
            }
        }
    }
    check.Known = true;
    check.AtRest = still;
    check.Output = float(out[3]);
    std::memcpy(check.Key, key, sizeof key);
    check.In1[0] = in;
    check.In1[1] = Bits(u[0]);
    check.In1[2] = Bits(u[1]);
    return still;
}

namespace {

// Whether every input sample of the span is a zero, and the other poles'
// input memories are the outputs before them (as every sample of the chain
// leaves them): what the rest and the cycle below rely on.
bool SilentAndChained(const FilterState& filter, const float* samples, int32_t count) {
    uint32_t any = 0;
    for (int32_t n = 0; n < count; ++n) any |= Bits(samples[n]) & 0x7FFFFFFFu;
    const double* in = filter.FilterInputs;
    const double* out = filter.FilterOutputs;
    return any == 0 && Bits(in[1]) == Bits(out[0]) && Bits(in[2]) == Bits(out[1]) && Bits(in[3]) == Bits(out[2]);
}

// A filter at rest over this span: writes its known output and the first
// pole's memory its last input leaves, and says so.
bool FilterResting(FilterState& filter, RestCheck& rest, float* samples, int32_t count, bool silent, double gain,
                   double fb, double hold) {
    if (!FilterAtRest(silent, filter.FilterInputs[0], filter.FilterOutputs, gain, fb, hold, rest)) return false;
    filter.FilterInputs[0] = rest.In1After(std::signbit(samples[count - 1]));
    for (int32_t n = 0; n < count; ++n) samples[n] = rest.Output;
    return true;
}

double FromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr uint32_t kPackedSign = 0x80000000u;
constexpr uint64_t kPackedMagnitude = 0x7FFFFFFFull;

// A memory packed into a record: its sign and its mantissa, for a subnormal
// (or zero) whose mantissa fits 31 bits; false for any other.
bool Pack(double d, uint32_t& packed) {
    const uint64_t bits = Bits(d);
    if ((bits & kMagnitudeBits) > kPackedMagnitude) return false;
    packed = uint32_t(bits >> 32 & kPackedSign) | uint32_t(bits & kPackedMagnitude);
    return true;
}

// The bits of a packed memory as a double's.
uint64_t UnpackedBits(uint32_t packed) { return uint64_t(packed & kPackedSign) << 32 | (packed & kPackedMagnitude); }

// Whether the filter is in state k of the record.
bool SameState(const FilterCycle& c, int k, double in1, const double out[4]) {
    return ((UnpackedBits(c.In1[k]) ^ Bits(in1)) | (UnpackedBits(c.Out[0][k]) ^ Bits(out[0])) |
            (UnpackedBits(c.Out[1][k]) ^ Bits(out[1])) | (UnpackedBits(c.Out[2][k]) ^ Bits(out[2])) |
            (UnpackedBits(c.Out[3][k]) ^ Bits(out[3]))) == 0;
}

// Whether every memory of the state packs.
bool Packs(double in1, const double out[4], uint32_t p[5]) {
    return Pack(in1, p[0]) && Pack(out[0], p[1]) && Pack(out[1], p[2]) && Pack(out[2], p[3]) && Pack(out[3], p[4]);
}

// State k into the record; false where some memory does not pack.
bool Record(FilterCycle& c, int k, double in1, const double out[4]) {
    uint32_t p[5];
    if (!Packs(in1, out, p)) return false;
    c.In1[k] = p[0];
    for (int q = 0; q < 4; ++q) c.Out[q][k] = p[q + 1];
    return true;
}

void Join(SilentTail& t, FilterCycle& c, int phase) {
    t.DropRecord();
    ++c.Users;
    c.Joined = ++t.Records->Joins;
    t.Cycle = &c;
    t.Phase = phase;
}

// A record no tail holds, to record into: an empty one first, then the
// least lately taken; null if every one is held.
FilterCycle* FreeRecord(TailRecords& records) {
    FilterCycle* free = nullptr;
    for (FilterCycle& c : records.Records) {
        if (c.Users > 0) continue;
        if (!free || (free->Recorded > 0 && (c.Recorded == 0 || c.Joined < free->Joined))) free = &c;
    }
    return free;
}

// A closed record of these coefficients, to seek, or one that another tail
// is recording (closed = false); null if there is neither.
FilterCycle* RecordOf(TailRecords& records, const uint64_t key[3], bool& closed) {
    FilterCycle* recording = nullptr;
    for (FilterCycle& c : records.Records) {
        if (std::memcmp(key, c.Key, sizeof c.Key) != 0) continue;
        if (c.Period > 0) {
            closed = true;
            return &c;
        }
        if (c.Recorded > 0 && c.Users > 0) recording = &c;
    }
    closed = false;
    return recording;
}

// Starts a record afresh from the filter's state; false if it does not pack.
bool Anchor(FilterCycle& c, const uint64_t key[3], double in1, const double out[4]) {
    std::memcpy(c.Key, key, sizeof c.Key);
    c.Period = 0;
    c.SignFree = true;
    c.Recorded = Record(c, 0, in1, out) ? 1 : 0;
    return c.Recorded > 0;
}

// The record closes: its states run on past the last one for the staged reads.
void Close(FilterCycle& c) {
    c.Period = c.Recorded;
    for (int k = 0; k < FilterCycle::kRunOn; ++k)
        for (int q = 0; q < 4; ++q) c.Out[q][c.Period + k] = c.Out[q][k % c.Period];
}

// Whether the tail goes on where it left off: recording (from its last
// state), seeking, or replaying (from its phase), with these coefficients.
bool Continues(const SilentTail& t, const uint64_t key[3], double in1, const double out[4]) {
    const FilterCycle* c = t.Cycle;
    if (!c || std::memcmp(key, c->Key, sizeof c->Key) != 0) return false;
    if (c->Period > 0) return t.Phase < 0 || SameState(*c, t.Phase, in1, out);
    return c->Recorded > 0 && SameState(*c, c->Recorded - 1, in1, out);
}

// A record taken afresh, recorded into from this state.
void RecordOwn(SilentTail& t, const uint64_t key[3], double in1, const double out[4]) {
    t.DropRecord();
    uint32_t packed[5];
    if (t.Unclosed == (key[0] ^ key[1] ^ key[2]) || !Packs(in1, out, packed)) return; // no record spoilt for nothing
    FilterCycle* c = FreeRecord(*t.Records);
    if (c && Anchor(*c, key, in1, out)) Join(t, *c, -1);
}

// The tail's record for a silent span that does not go on from the last:
// a closed one of its coefficients to seek (joined at once where the
// filter is at its anchor); none while another tail records one of them
// (it is most likely the same cycle); else one to record into, if any.
void TakeRecord(SilentTail& t, const uint64_t key[3], double in1, const double out[4]) {
    t.DropRecord();
    if (!t.Records) return;
    bool closed = false;
    FilterCycle* c = RecordOf(*t.Records, key, closed);
    if (closed) Join(t, *c, SameState(*c, 0, in1, out) ? 0 : -1);
    if (!c) RecordOwn(t, key, in1, out);
}

} // namespace

bool RecordInReach(const SilentTail& t, double gain, double fb, double hold, double in1, const double out[4]) {
    if (!t.Records) return false;
    const uint64_t key[3] = {Bits(gain), Bits(fb), Bits(hold)};
    if (Continues(t, key, in1, out)) return true;
    bool closed = false;
    if (RecordOf(*t.Records, key, closed)) return true; // to seek, or another tail's, to seek once it closes
    if (t.Unclosed == (key[0] ^ key[1] ^ key[2])) return false;
    // A free record, to take once the memories pack (they soon do).
    for (const FilterCycle& r : t.Records->Records)
        if (r.Users == 0 || &r == t.Cycle) return true;
    return false;
}

bool FilterSubnormal(const double out[4]) {
    return ((Bits(out[0]) | Bits(out[1]) | Bits(out[2]) | Bits(out[3])) & kExponentBits) == 0;
}

void CycleState(const FilterCycle& c, int k, double& in1, double out[4]) {
    in1 = FromBits(UnpackedBits(c.In1[k]));
    // Pairs put together in registers: stores of single doubles that the
    // compiler would load back as pairs cannot be forwarded.
    const __m128i pair[2] = {_mm_set_epi64x(int64_t(UnpackedBits(c.Out[1][k])), int64_t(UnpackedBits(c.Out[0][k]))),
                             _mm_set_epi64x(int64_t(UnpackedBits(c.Out[3][k])), int64_t(UnpackedBits(c.Out[2][k])))};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pair[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), pair[1]);
}

bool CycleReplays(const SilentTail& t, double gain, double fb, double hold, double in1, const double out[4]) {
    if (!t.Replays()) return false;
    const FilterCycle& c = *t.Cycle;
    return c.Key[0] == Bits(gain) && c.Key[1] == Bits(fb) && c.Key[2] == Bits(hold) && SameState(c, t.Phase, in1, out);
}

void ReplayCycle(SilentTail& t, float* samples, int stride, int32_t count, double& in1, double out[4]) {
    const FilterCycle& c = *t.Cycle;
    int phase = t.Phase;
    // In runs up to the end of the record, so that the copy is a plain loop.
    for (int32_t n = 0; n < count;) {
        const int start = phase + 1 == c.Period ? 0 : phase + 1;
        const int32_t run = count - n < c.Period - start ? count - n : c.Period - start;
        const uint32_t* from = c.Out[3] + start;
        float* to = samples + size_t(n) * stride;
        for (int32_t k = 0; k < run; ++k) {
            const uint32_t zero = from[k] & kPackedSign;
            std::memcpy(to + size_t(k) * stride, &zero, sizeof zero);
        }
        n += run;
        phase = start + run - 1;
    }
    t.Phase = phase;
    CycleState(c, phase, in1, out);
}

namespace {

// The chain's steps over count samples in place, its memories in
// registers (in[k] the output before pole k, as SilentAndChained): the
// recording loop keeps them where the records' checks read them, whose
// stores and loads would lengthen every step's chain.
void StepsAlone(float* samples, int32_t count, double gain, double fb, double hold, double (&in)[kFilterPoles],
                double (&out)[kFilterPoles]) {
    FourPoleRegs r = FourPoleRegs::Load(in, out);
    for (int32_t n = 0; n < count; ++n) samples[n] = float(r.Step(FilterInput(samples[n], gain, fb, r.Out4), hold));
    r.Store(in, out);
}

} // namespace

// A silent span of a filter whose subnormal memories still move: computed
// as the chain does it, each state recorded, until the memories come back to
// the record's first state (a closed record's, for a filter that seeks one
// made by another voice); from then on, and in the spans after, the
// recorded samples and states are replayed. Input zeros of either sign give
// the same steps as long as fb * out4 is not a zero itself (x - p is then
// -p), which each recorded step checks.
void CyclingFilter(FilterState& filter, SilentTail& t, float* samples, int32_t count, double gain, double fb,
                   double hold) {
    const uint64_t key[3] = {Bits(gain), Bits(fb), Bits(hold)};
    // The other poles' input memories are the outputs before them (SilentAndChained).
    double in[kFilterPoles] = {filter.FilterInputs[0], filter.FilterOutputs[0], filter.FilterOutputs[1],
                               filter.FilterOutputs[2]};
    double out[kFilterPoles] = {filter.FilterOutputs[0], filter.FilterOutputs[1], filter.FilterOutputs[2],
                                filter.FilterOutputs[3]};
    int32_t n = 0;
    if (!HoldRecord(filter, t, gain, fb, hold)) { // no record to make or seek: the chain alone
        StepsAlone(samples, count, gain, fb, hold, in, out);
        n = count;
    }
    for (; n < count && !t.Replays(); ++n) {
        FilterCycle* c = t.Cycle;
        if (c && c->Period == 0) c->SignFree = c->SignFree && (Bits(fb * out[3]) & kMagnitudeBits) != 0;
        samples[n] = float(FourPoleStep(FilterInput(samples[n], gain, fb, out[3]), hold, in, out));
        if (!c) continue;
        const bool back = SameState(*c, 0, in[0], out);
        if (c->Period > 0) { // seeking a closed record's anchor
            if (back) {
                t.Phase = 0;
            } else if (++t.Sought >= 2 * FilterCycle::kMaxPeriod) {
                RecordOwn(t, key, in[0], out); // not on this cycle: a record of its own
            }
        } else if (back && c->SignFree) {
            Close(*c);
            t.Phase = 0;
        } else if (back || c->Recorded == FilterCycle::kMaxPeriod || !Record(*c, c->Recorded, in[0], out)) {
            if (!Anchor(*c, key, in[0], out)) t.DropRecord(); // start over from here
        } else {
            ++c->Recorded;
        }
        if (t.Cycle && t.Cycle->Period == 0 && ++t.Sought >= SilentTail::kRecordLimit) {
            t.DropRecord(); // no cycle within reach: the record is free for other tails
            t.Unclosed = key[0] ^ key[1] ^ key[2];
        }
    }
    if (t.Replays()) ReplayCycle(t, samples + n, 1, count - n, in[0], out);
    filter.FilterInputs[0] = in[0];
    for (int k = 1; k < kFilterPoles; ++k) filter.FilterInputs[k] = out[k - 1];
    for (int k = 0; k < kFilterPoles; ++k) filter.FilterOutputs[k] = out[k];
}

bool HoldRecord(const FilterState& filter, SilentTail& t, double gain, double fb, double hold) {
    const uint64_t key[3] = {Bits(gain), Bits(fb), Bits(hold)};
    const double in1 = filter.FilterInputs[0];
    const double* out = filter.FilterOutputs;
    if (!Continues(t, key, in1, out)) TakeRecord(t, key, in1, out);
    return t.Cycle != nullptr;
}

bool SilentTailSpan(FilterState& filter, SilentTail& tail, float* samples, int32_t count, double a, double fb,
                    double hold) {
    const double gain = a * a * a * a * kFilterGain;
    const bool silent = SilentAndChained(filter, samples, count);
    // A record that repeats from here needs no rest check, whose subnormal
    // arithmetic would cost more than the replay.
    if (silent && CycleReplays(tail, gain, fb, hold, filter.FilterInputs[0], filter.FilterOutputs)) {
        tail.Rest.Known = false;
        CyclingFilter(filter, tail, samples, count, gain, fb, hold);
        return true;
    }
    if (FilterResting(filter, tail.Rest, samples, count, silent, gain, fb, hold)) return true;
    if (silent && FilterSubnormal(filter.FilterOutputs)) {
        CyclingFilter(filter, tail, samples, count, gain, fb, hold);
        return true;
    }
    tail.LeaveCycle();
    return false;
}
