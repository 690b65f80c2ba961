// The staged renderer's silent tails (voice/SilentTail.h), four lanes to a
// register: how each lane's filter runs over its span (computed, resting on
// its known output, or ringing round a cycle, recorded and then replayed),
// and the silent groups, whose filters run alone on zeros. Built for AVX2,
// included by voice/StagedFilters.cpp only, after its target; internal to it.
#pragma once

#include "voice/Bits.h"
#include "voice/FourPole.h"
#include "voice/SilentTail.h"
#include "voice/SoundState.h"
#include "voice/Sources.h"
#include "voice/StagedCursors.h"
#include "voice/StagedKernels.h"
#include "voice/StagedLanes.h"
#include "voice/StagedRender.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace {

// The samples of records' states: the zeros their last outputs' signs give
// (voice/SilentTail.h, FilterCycle::Out).
inline __m128 SignsAt(const uint32_t* packed, __m128 sign) {
    return _mm_and_ps(_mm_loadu_ps(reinterpret_cast<const float*>(packed)), sign);
}
// The samples of packed[0 .. count-1] into to[0 .. count-1], eight at a
// time: up to seven more are written past them (from the record's run-on),
// which the rows' pad holds and the next run, if any, writes over.
constexpr int kSignsAtOnce = 2 * kLanes;
static_assert(FilterCycle::kRunOn >= kSignsAtOnce - 1 && kStagedRowAlign >= kSignsAtOnce - 1, "room to run on");
void ZerosOfSigns(const uint32_t* packed, float* to, int32_t count) {
    const __m256 signs = _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(0x80000000u)));
    for (int32_t n = 0; n < count; n += kSignsAtOnce)
        _mm256_storeu_ps(to + n, _mm256_and_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(packed + n)), signs));
}

// A lane at rest keeps its memories here; its registers hold zeros
// meanwhile, which stay zeros and cost nothing extra.
struct RestState {
    double In1;
    double Out[4];
    double In1After[2]; // the first pole's memory after an input of +0 and of -0
    float Output;       // float(out4)
};

// What a lane's filter does over its current span.
enum class LaneMode : uint8_t {
    Computed, // in the registers, the chain's arithmetic
    Resting,  // at rest: its known output (RestState)
    Ringing,  // silent and subnormal, round a cycle: recorded, then replayed (the voice's FilterCycle)
};

// Lanes' filter states that nothing constructs: each is written before it
// is read, so a pass does not zero them all for the few it uses.
template <int L>
union UnsetFilters {
    UnsetFilters() {}
    FilterState At[L];
    FilterState& operator[](int l) { return At[l]; }
};

template <int L>
struct FilterLanes : FilterMemories<L>, KnownOutputs<L> {
    using FilterMemories<L>::Gain;
    using FilterMemories<L>::Feedback;
    using FilterMemories<L>::Hold;
    using FilterMemories<L>::In1;
    using FilterMemories<L>::Out1;
    using FilterMemories<L>::Out2;
    using FilterMemories<L>::Out3;
    using FilterMemories<L>::Out4;
    using KnownOutputs<L>::RestingOutput;
    using KnownOutputs<L>::RestingMask;
    using KnownOutputs<L>::RingingMask;
    LaneMode Mode[L];
    RestState Rest[L];
    UnsetFilters<L> Recording; // a ringing lane's memories, while it is being recorded (set as it starts ringing)
    SilentTail* Ring[L];      // a ringing lane's tail, which holds its record
    bool Replaying[L];        // a ringing lane whose record replays: at state ReplayPhase of it
    int ReplayPhase[L];
    // Ringing and replaying throughout the buffer, replayed at once; before
    // the first Classify, whether the renderer found its record replays
    // (StagedBuffer::ReplaysThroughout).
    bool ReplaysThroughout[L];
    uint8_t* Wait; // StagedRenderer::RecordWait, RecordSamples
    uint16_t* Recorded;

    // Whether a silent subnormal filter, not yet known to ring round a
    // cycle, is recorded over this span of `count` samples (by the scalar
    // steps) or computed in the registers: tries of kRecordTry samples in a
    // row (a longest cycle coming round twice), kRecordWait spans apart. An
    // instruction with a subnormal in any of its lanes takes the processor's
    // slow path for all of them, which costs the fused stretch's other lanes
    // more than one lane's scalar steps cost (measured): no wait.
    static constexpr int kRecordTry = 2 * FilterCycle::kMaxPeriod, kRecordWait = 0;
    bool RecordNow(int l, int32_t count) {
        if (Wait[l] > 0) {
            --Wait[l];
            return false;
        }
        Recorded[l] = uint16_t(Recorded[l] + count < kRecordTry ? Recorded[l] + count : kRecordTry);
        if (Recorded[l] >= kRecordTry) {
            Recorded[l] = 0;
            Wait[l] = kRecordWait;
        }
        return true;
    }

    // Whether some output memory is subnormal (and not zero).
    static bool PartlySubnormal(const double out[4]) {
        for (int k = 0; k < 4; ++k)
            if (out[k] != 0 && std::fabs(out[k]) < 0x1p-1022) return true;
        return false;
    }

    void Start(int l, const SpanStart& s) {
        const double a = s.CutoffCoef;
        Gain[l] = FilterGain(a);
        Feedback[l] = s.Feedback;
        Hold[l] = 1 - a;
    }
    void Set(int l, double in1, const double out[4]) {
        In1[l] = in1;
        Out1[l] = out[0];
        Out2[l] = out[1];
        Out3[l] = out[2];
        Out4[l] = out[3];
    }
    // A resting lane at the end (sample `end`) of span s: the first pole's
    // memory its last input leaves, gain * (input - fb * out4) for an input
    // of +0 or -0, worked out by the check (subnormal arithmetic here would
    // cost), the input's sign by the sources.
    void RestEnd(int l, const SpanStart& s, int32_t end) {
        RestState& rest = Rest[l];
        rest.In1 = rest.In1After[std::signbit(SilentInput(s.Src, end - 1 - s.Start)) ? 1 : 0];
    }
    // Lane l's memories back in its registers, whatever its mode.
    void Unpark(int l) {
        if (Mode[l] == LaneMode::Resting) Set(l, Rest[l].In1, Rest[l].Out);
        if (Mode[l] == LaneMode::Ringing && Replaying[l]) {
            SilentTail& t = *Ring[l];
            t.Phase = ReplayPhase[l];
            double in1, out[4];
            CycleState(*t.Cycle, t.Phase, in1, out);
            Set(l, in1, out);
        } else if (Mode[l] == LaneMode::Ringing) {
            Set(l, Recording[l].FilterInputs[0], Recording[l].FilterOutputs);
        }
        Mode[l] = LaneMode::Computed;
    }
    // At a span start (or the buffer's), in the plain filter stage's order
    // (voice/SilentTail.cpp): a record that replays from here; a filter at
    // rest; a silent subnormal one, to be recorded; else the computation.
    void Classify(int l, const SpanStart& s, int32_t count, SilentTail& tail) {
        // Still silent with the coefficients of its check: a resting filter
        // stays at rest (the check would say so again).
        const RestCheck& check = tail.Rest;
        const bool silent = Silent(s.Src);
        if (Mode[l] == LaneMode::Resting && silent && check.Known && check.AtRest && Bits(Gain[l]) == check.Key[4] &&
            Bits(Feedback[l]) == check.Key[5] && Bits(Hold[l]) == check.Key[6])
            return;
        // A computed lane going on into a loud span stays computed: the
        // checks below would end its rest check and its record, nothing more
        // (its rest output and masks are zero already).
        if (Mode[l] == LaneMode::Computed && !silent) {
            Replaying[l] = false;
            tail.Rest.Known = false;
            tail.LeaveCycle();
            return;
        }
        Unpark(l);
        const double out[4] = {Out1[l], Out2[l], Out3[l], Out4[l]};
        const double in1 = In1[l];
        const bool subnormal = silent && FilterSubnormal(out);
        LaneMode mode = LaneMode::Computed;
        Replaying[l] = false;
        if (subnormal && (ReplaysThroughout[l] || CycleReplays(tail, Gain[l], Feedback[l], Hold[l], in1, out))) {
            tail.Rest.Known = false;
            mode = LaneMode::Ringing;
            Replaying[l] = true;
            ReplayPhase[l] = tail.Phase;
        } else if (FilterAtRest(silent, in1, out, Gain[l], Feedback[l], Hold[l], tail.Rest)) {
            mode = LaneMode::Resting;
        } else if (subnormal && RecordInReach(tail, Gain[l], Feedback[l], Hold[l], in1, out) && RecordNow(l, count)) {
            mode = LaneMode::Ringing;
        } else if (!subnormal && silent && PartlySubnormal(out)) {
            mode = LaneMode::Ringing; // recorded too, for the same reason: out of the registers
        } else if (!subnormal) {
            tail.LeaveCycle();
        }
        const double zeros[4] = {0, 0, 0, 0};
        if (mode == LaneMode::Resting) {
            RestState& rest = Rest[l];
            rest.In1 = in1;
            for (int k = 0; k < 4; ++k) rest.Out[k] = out[k];
            rest.In1After[0] = tail.Rest.In1After(false);
            rest.In1After[1] = tail.Rest.In1After(true);
            rest.Output = tail.Rest.Output;
            Set(l, 0, zeros);
        } else if (mode == LaneMode::Ringing) {
            Ring[l] = &tail;
            FilterState& ring = Recording[l];
            ring.FilterInputs[0] = in1;
            for (int k = 0; k < 4; ++k) ring.FilterOutputs[k] = out[k];
            for (int k = 1; k < 4; ++k) ring.FilterInputs[k] = out[k - 1];
            Set(l, 0, zeros);
        }
        // Written only on a change: the loads that follow stay fast.
        const float restOut = mode == LaneMode::Resting ? Rest[l].Output : 0;
        if (Bits(restOut) != Bits(RestingOutput[l])) RestingOutput[l] = restOut;
        const int32_t restMask = mode == LaneMode::Resting ? -1 : 0, ringMask = mode == LaneMode::Ringing ? -1 : 0;
        if (restMask != RestingMask[l]) RestingMask[l] = restMask;
        if (ringMask != RingingMask[l]) RingingMask[l] = ringMask;
        Mode[l] = mode;
    }
    // The plain filter stage's steps of lane l's recording memories over
    // count frames from column (every stride-th float), in place.
    void PlainSteps(int l, float* column, int stride, int32_t count) {
        FilterState& s = Recording[l];
        double in[kFilterPoles] = {s.FilterInputs[0], s.FilterOutputs[0], s.FilterOutputs[1], s.FilterOutputs[2]};
        double out[kFilterPoles] = {s.FilterOutputs[0], s.FilterOutputs[1], s.FilterOutputs[2], s.FilterOutputs[3]};
        const double gain = Gain[l], fb = Feedback[l], hold = Hold[l];
        for (int32_t n = 0; n < count; ++n) {
            float& x = column[size_t(n) * stride];
            x = float(FourPoleStep(FilterInput(x, gain, fb, out[3]), hold, in, out));
        }
        s.FilterInputs[0] = in[0];
        for (int k = 0; k < kFilterPoles; ++k) {
            if (k > 0) s.FilterInputs[k] = out[k - 1];
            s.FilterOutputs[k] = out[k];
        }
    }
    // A ringing lane not replaying yet, over count frames from column (every
    // stride-th float): computed and recorded on a contiguous copy, replayed
    // from where the record closes. The copy is in scratch, the lane's own
    // output row (StagedRenderer::VoiceOut), which only the limiter after
    // this pass writes for a group with a lane recording.
    void RecordRinging(int l, float* column, int stride, int32_t count, float* scratch) {
        if (!FilterSubnormal(Recording[l].FilterOutputs)) {
            PlainSteps(l, column, stride, count); // partly subnormal: no cycle looked for yet
            return;
        }
        SilentTail& t = *Ring[l];
        for (int32_t n = 0; n < count; ++n) scratch[n] = column[size_t(n) * stride];
        CyclingFilter(Recording[l], t, scratch, count, Gain[l], Feedback[l], Hold[l]);
        for (int32_t n = 0; n < count; ++n) column[size_t(n) * stride] = scratch[n];
        if (t.Replays()) { // replaying from the state it has reached
            Replaying[l] = true;
            ReplayPhase[l] = t.Phase;
        }
    }
    // A ringing lane not replaying whose span only computes its filter
    // (partly subnormal, or no record for its tail to make or seek), over
    // frames q..end-1 of its silent span s into column (every stride-th
    // float): its inputs worked out in the loop of the chain's steps, whose
    // latency leaves room for them. False leaves it to RecordRinging.
    bool ComputeRinging(int l, const SpanStart& s, int32_t q, int32_t end, float* column, int stride) {
        FilterState& m = Recording[l];
        if (FilterSubnormal(m.FilterOutputs) && HoldRecord(m, *Ring[l], Gain[l], Feedback[l], Hold[l])) return false;
        const double gain = Gain[l], fb = Feedback[l], hold = Hold[l];
        FourPoleRegs r = FourPoleRegs::Load(m.FilterInputs, m.FilterOutputs);
        for (int32_t n = q; n < end; ++n) {
            const double u = FilterInput(SilentInput(s.Src, n - s.Start), gain, fb, r.Out4);
            column[size_t(n - q) * stride] = float(r.Step(u, hold));
        }
        r.Store(m.FilterInputs, m.FilterOutputs);
        return true;
    }
    // Replaying lane l over samples 0..count-1 of its own storage, in runs
    // up to the end of the record: the signs of its last memories, zeros,
    // which the limiter keeps as they are.
    void ReplayInto(int l, float* to, int32_t count) {
        const FilterCycle& c = *Ring[l]->Cycle;
        int phase = ReplayPhase[l];
        for (int32_t n = 0; n < count;) {
            const int start = phase + 1 == c.Period ? 0 : phase + 1;
            const int32_t run = count - n < c.Period - start ? count - n : c.Period - start;
            ZerosOfSigns(c.Out[3] + start, to + n, run);
            n += run;
            phase = start + run - 1;
        }
        ReplayPhase[l] = phase;
    }
    // The replaying lanes of group g (lanes[k] all ones for them) over frames
    // pos..next-1, four samples at a time: four loads from the records (run
    // on past their ends), turned round.
    void Replay(int g, const int32_t* lanes, float* frames, int32_t pos, int32_t next) {
        constexpr int stride = L;
        const __m128 mask = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes)));
        const bool whole = lanes[0] && lanes[1] && lanes[2] && lanes[3];
        // Locals, which the stores into the frames cannot touch.
        static const uint32_t zeros[FilterCycle::kRunOn] = {};
        const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)));
        const uint32_t* output[kLanes];
        int period[kLanes], phase[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            const int l = kLanes * g + k;
            output[k] = lanes[k] ? Ring[l]->Cycle->Out[3] : zeros;
            period[k] = lanes[k] ? Ring[l]->Cycle->Period : 1 << 30; // an idle lane reads zeros[0..3] for ever
            phase[k] = lanes[k] ? ReplayPhase[l] : -1;
        }
        int32_t n = pos;
        bool longCycles = whole;
        for (int k = 0; k < kLanes; ++k) longCycles = longCycles && period[k] >= kLanes;
        // The common case: four lanes replaying cycles of four samples or
        // more, whole blocks.
        for (; longCycles && n + kLanes <= next; n += kLanes) {
            __m128 v[kLanes];
#pragma GCC unroll 4
            for (int k = 0; k < kLanes; ++k) {
                const int start = phase[k] + 1 == period[k] ? 0 : phase[k] + 1;
                v[k] = SignsAt(output[k] + start, sign);
                const int p = phase[k] + kLanes;
                phase[k] = p >= period[k] ? p - period[k] : p;
            }
            _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
            float* frame = frames + size_t(n) * stride + kLanes * g;
#pragma GCC unroll 4
            for (int k = 0; k < kLanes; ++k, frame += stride) _mm_store_ps(frame, v[k]);
        }
        for (; n < next; n += kLanes) {
            const int32_t run = next - n < kLanes ? next - n : kLanes;
            __m128 v[kLanes];
            for (int k = 0; k < kLanes; ++k) {
                const int start = phase[k] + 1 == period[k] ? 0 : phase[k] + 1;
                v[k] = SignsAt(output[k] + start, sign);
                int p = phase[k] + run;
                while (p >= period[k]) p -= period[k];
                phase[k] = lanes[k] ? p : -1;
            }
            _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
            float* frame = frames + size_t(n) * stride + kLanes * g;
            if (whole) {
                for (int k = 0; k < run; ++k, frame += stride) _mm_store_ps(frame, v[k]);
            } else {
                for (int k = 0; k < run; ++k, frame += stride)
                    _mm_store_ps(frame, _mm_blendv_ps(_mm_load_ps(frame), v[k], mask));
            }
        }
        for (int k = 0; k < kLanes; ++k)
            if (lanes[k]) ReplayPhase[kLanes * g + k] = phase[k];
    }
};

// The filters of groups g .. g + N - 1 over count frames in which every one
// of their lanes is in a silent span. The input is a zero, +0 or -0 by the
// signs of the wave and noise entries, which only the oscillator's and the
// noise's full computation tell; but x - fb * out4 is -(fb * out4) for
// either sign unless that product is a zero, and even then only the first
// pole's input memory u (a zero) has that sign, which no output reads while
// hold * out1 is not a zero. So the oscillator is not run and the filters
// take +0, and each lane's last product goes to lastProduct, for the caller
// to work out the last memory from the true last input where it is a zero.
// Should a product and hold * out1 both come out zero, the memories are left
// as they were, these groups' frames as garbage, and false says that the
// stretch must be computed in full (lanes without a voice, whose noVoice[] is
// not zero, do not count). Otherwise the outputs go through the
// limiter (a zero passes it as it is, so only a stretch with other outputs
// is limited), the oscillators move on as their loop would (phase by count
// steps; amplitude, zeros added to zeros, by one step) and the frames leave
// here limited.
template <int L, int N>
bool SilentGroups(int g, float* frames, int32_t count, OscillatorLanes<L>& osc, FilterLanes<L>& f,
                  const double* noVoice, double* lastProduct) {
    __m256d gain[N], fb[N], hold[N], in1[N], out1[N], out2[N], out3[N], out4[N];
#pragma GCC unroll 4
    for (int h = 0; h < N; ++h) {
        const int at = kLanes * (g + h);
        gain[h] = _mm256_load_pd(f.Gain + at);
        fb[h] = _mm256_load_pd(f.Feedback + at);
        hold[h] = _mm256_load_pd(f.Hold + at);
        in1[h] = _mm256_load_pd(f.In1 + at);
        out1[h] = _mm256_load_pd(f.Out1 + at);
        out2[h] = _mm256_load_pd(f.Out2 + at);
        out3[h] = _mm256_load_pd(f.Out3 + at);
        out4[h] = _mm256_load_pd(f.Out4 + at);
    }
    const __m256d zero = _mm256_setzero_pd();
    __m256d zeroProduct = _mm256_setzero_pd();
    __m128 outputs = _mm_setzero_ps();
    __m256d p[N] = {}; // count >= 1: each set in the loop
    float* frame = frames + kLanes * g;
    for (int32_t n = 0; n < count; ++n, frame += L) {
#pragma GCC unroll 4
        for (int h = 0; h < N; ++h) {
            // The chain's own products, which FilterSample makes again (the
            // compiler makes them once).
            p[h] = _mm256_mul_pd(fb[h], out4[h]);
            const __m256d held = _mm256_mul_pd(hold[h], out1[h]);
            // Both zeros: or-ed bits compare equal to zero only then, and
            // never for a lane without a voice, whose noVoice[] bits are not.
            const __m256d both = _mm256_or_pd(_mm256_or_pd(p[h], held), _mm256_load_pd(noVoice + kLanes * (g + h)));
            zeroProduct = _mm256_or_pd(zeroProduct, _mm256_cmp_pd(both, zero, _CMP_EQ_OQ));
            const __m128 y =
                FilterSample<Lanes4>(zero, gain[h], fb[h], hold[h], in1[h], out1[h], out2[h], out3[h], out4[h]);
            outputs = _mm_or_ps(outputs, y);
            _mm_store_ps(frame + kLanes * h, y);
        }
    }
    if (!_mm256_testz_pd(zeroProduct, zeroProduct)) return false; // a compare's all-ones carries the sign bit
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    outputs = _mm_and_ps(outputs, magnitude);
    if (!_mm_testz_si128(_mm_castps_si128(outputs), _mm_castps_si128(outputs))) {
        frame = frames + kLanes * g;
        for (int32_t n = 0; n < count; ++n, frame += L)
            for (int h = 0; h < N; ++h) LimitInPlace<Lanes4>(frame + kLanes * h);
    }
    const __m128i steps = _mm_set1_epi32(count);
#pragma GCC unroll 4
    for (int h = 0; h < N; ++h) {
        const int at = kLanes * (g + h);
        _mm256_store_pd(f.In1 + at, in1[h]);
        _mm256_store_pd(f.Out1 + at, out1[h]);
        _mm256_store_pd(f.Out2 + at, out2[h]);
        _mm256_store_pd(f.Out3 + at, out3[h]);
        _mm256_store_pd(f.Out4 + at, out4[h]);
        _mm256_storeu_pd(lastProduct + at, p[h]);
        __m128i* phase = reinterpret_cast<__m128i*>(osc.Phase + at);
        const __m128i phaseStep = _mm_load_si128(reinterpret_cast<const __m128i*>(osc.PhaseStep + at));
        _mm_store_si128(phase, _mm_add_epi32(_mm_load_si128(phase), _mm_mullo_epi32(phaseStep, steps)));
        _mm256_store_pd(osc.Amp + at, _mm256_add_pd(_mm256_load_pd(osc.Amp + at), _mm256_load_pd(osc.AmpStep + at)));
    }
    return true;
}

// The noise stage's samples pos..next-1 of lane l, in the silent span it
// is in: for a group whose noise pass was left out (StagedRenderer::Render).
template <int L>
void FillSilentNoise(const Cursors<L>& at, float* frames, int l, int32_t pos, int32_t next) {
    const SpanStart& span = at.Current(l);
    for (int32_t n = pos; n < next; ++n) frames[size_t(n) * L + l] = SilentNoise(span.Src.Noise, n - span.Start);
}

} // namespace
