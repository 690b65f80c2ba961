#include "voice/StagedRender.h"

#include "voice/Bits.h"
#include "voice/FourPole.h"
#include "voice/SampleChain.h"
#include "voice/SilentTail.h"
#include "voice/SoundState.h"
#include "voice/Sources.h"
#include "voice/StagedLanes.h"

#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// The library is built for any x86-64; what follows up to the pop below
// uses AVX2 and runs only after StagedRenderSupported said yes. The headers
// shared with the rest of the engine come first, so that their inline
// functions are built for any x86-64 here too. No FMA: every product is
// rounded before its sum, as in the scalar chain. The eight-lane form of the
// fused stretch (voice/FusedWide.cpp) uses AVX-512, where StagedRenderWide
// finds it: the same kernel over twice the lanes.
#pragma GCC push_options
#pragma GCC target("avx2")

#include "voice/Lanes4.h"
#include "voice/StagedKernels.h"

static_assert(kPhaseFraction == 1.0 / (1 << kEntryShift), "the fraction a power of two, which scales exactly");

namespace {

// A lane without a voice renders one silent span, which stays at zero.
void SilentPlan(SpanPlan& plan, int32_t samples) {
    plan.Spans = 1;
    plan.Planned = samples;
    plan.Span[0] = SpanStart{0, Sources{}, 0, 0};
}

// Which span each lane is in and where it ends.
template <int L>
struct Cursors {
    const SpanPlan* const* Plans;
    int Span[L];
    int32_t End[L];

    explicit Cursors(const SpanPlan* const* plans) : Plans(plans) {
        for (int l = 0; l < L; ++l) {
            Span[l] = 0;
            End[l] = plans[l]->End(0);
        }
    }
    int32_t NextEnd() const {
        int32_t next = End[0];
        for (int l = 1; l < L; ++l) next = End[l] < next ? End[l] : next;
        return next;
    }
    // Moves lane l on to its next span if its span ends at pos; true then.
    bool Advance(int l, int32_t pos) {
        if (End[l] != pos) return false;
        ++Span[l];
        End[l] = Plans[l]->End(Span[l]);
        return true;
    }
    const SpanStart& Current(int l) const { return Plans[l]->Span[Span[l]]; }
};

// The noise of all lanes: the filters' input before oscillator 1 adds to it.
template <int L>
struct NoiseLanes {
    alignas(32) double Level[L];
    alignas(32) double LevelStep[L];
    alignas(16) int32_t Index[L]; // into the run-on noise table: masked only at the buffer's end

    void Start(int l, const SpanStart& s) {
        Level[l] = s.Src.Noise.Level;
        LevelStep[l] = s.Src.Noise.LevelStep;
        Index[l] = s.Src.Noise.Index;
    }
};

// What span s sets anew of lane l's oscillator; the phase carries on from
// the span before.
template <int L>
void StartOscillator(OscillatorLanes<L>& osc, int l, const SpanStart& s) {
    osc.Amp[l] = s.Src.Osc[0].Level;
    osc.AmpStep[l] = s.Src.Osc[0].LevelStep;
    osc.PhaseStep[l] = s.Src.Osc[0].PhaseStep;
}

// Oscillator 1 of group g over frames pos..next-1, added in place.
template <int L>
void OscillatorFrames(const StagedRenderer& r, OscillatorLanes<L>& osc, int g, float* frames,
                                int32_t pos, int32_t next) {
    __m256d amp = _mm256_load_pd(osc.Amp + kLanes * g);
    const __m256d ampStep = _mm256_load_pd(osc.AmpStep + kLanes * g);
    __m128i phase = _mm_load_si128(reinterpret_cast<const __m128i*>(osc.Phase + kLanes * g));
    const __m128i phaseStep = _mm_load_si128(reinterpret_cast<const __m128i*>(osc.PhaseStep + kLanes * g));
    float* frame = frames + size_t(pos) * L + kLanes * g;
    for (int32_t n = pos; n < next; ++n, frame += L)
        _mm_store_ps(frame, OscillatorSample<Lanes4>(r.Wave, _mm_load_ps(frame), amp, ampStep, phase, phaseStep));
    _mm256_store_pd(osc.Amp + kLanes * g, amp);
    _mm_store_si128(reinterpret_cast<__m128i*>(osc.Phase + kLanes * g), phase);
}

// The next four noise entries of four lanes, from index[l] + offset on: entries[k]
// holds sample k's. Each pair of samples is two halves of two lanes each,
// interleaved.
inline void NoiseEntries(const StagedRenderer& r, const int32_t* index, int32_t offset,
                                    __m256d entries[kLanes]) {
    const double* e0 = r.Noise + index[0] + offset;
    const double* e1 = r.Noise + index[1] + offset;
    const double* e2 = r.Noise + index[2] + offset;
    const double* e3 = r.Noise + index[3] + offset;
#pragma GCC unroll 2
    for (int k = 0; k < kLanes; k += 2) {
        const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(e0 + k)), _mm_loadu_pd(e2 + k), 1);
        const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(e1 + k)), _mm_loadu_pd(e3 + k), 1);
        entries[k] = _mm256_unpacklo_pd(a, b);
        entries[k + 1] = _mm256_unpackhi_pd(a, b);
    }
}

// The noise of K groups side by side, g0 .. g0 + K - 1, in frames of L
// floats, cut only where one of their own lanes starts a span.
template <int L, int K>
void NoiseGroups(const StagedRenderer& r, const SpanPlan* const* plans, int g0, BufferEnd* ends,
                           float* frames, int32_t samples) {
    constexpr int N = K * kLanes;
    const SpanPlan* const* own = plans + kLanes * g0;
    NoiseLanes<N> lanes;
    Cursors<N> at(own);
    for (int l = 0; l < N; ++l) lanes.Start(l, own[l]->Span[0]);
    int32_t pos = 0;
    for (;;) {
        const int32_t next = at.NextEnd();
        __m256d level[K], levelStep[K];
#pragma GCC unroll 2
        for (int h = 0; h < K; ++h) {
            level[h] = _mm256_load_pd(lanes.Level + kLanes * h);
            levelStep[h] = _mm256_load_pd(lanes.LevelStep + kLanes * h);
        }
        __m256d noise[kLanes];
        for (int32_t n = pos; n < next; n += kLanes) { // the last few read four entries all the same
            const int32_t run = next - n < kLanes ? next - n : kLanes;
#pragma GCC unroll 2
            for (int h = 0; h < K; ++h) {
                NoiseEntries(r, lanes.Index + kLanes * h, n - pos, noise);
                float* frame = frames + size_t(n) * L + kLanes * (g0 + h);
                if (run == kLanes) {
#pragma GCC unroll 4
                    for (int k = 0; k < kLanes; ++k, frame += L) {
                        _mm_store_ps(frame, _mm256_cvtpd_ps(_mm256_mul_pd(noise[k], level[h])));
                        level[h] = _mm256_add_pd(level[h], levelStep[h]);
                    }
                } else {
                    for (int k = 0; k < run; ++k, frame += L) {
                        _mm_store_ps(frame, _mm256_cvtpd_ps(_mm256_mul_pd(noise[k], level[h])));
                        level[h] = _mm256_add_pd(level[h], levelStep[h]);
                    }
                }
            }
        }
#pragma GCC unroll 2
        for (int h = 0; h < K; ++h) _mm256_store_pd(lanes.Level + kLanes * h, level[h]);
        // The indices move on once a stretch: no store in the loop for the next block's loads to wait for.
        for (int l = 0; l < N; ++l) lanes.Index[l] += next - pos;
        pos = next;
        if (pos >= samples) break;
        for (int l = 0; l < N; ++l)
            if (at.Advance(l, pos)) lanes.Start(l, at.Current(l));
    }
    // The level accumulators are stored as floats at the end of a span; only
    // the last span's ends outlive the buffer.
    for (int l = 0; l < N; ++l) {
        ends[kLanes * g0 + l].Src.Noise.Index = lanes.Index[l] & kNoiseMask;
        ends[kLanes * g0 + l].Src.Noise.Level = float(lanes.Level[l]);
    }
}

// The noise (overwrites) of the groups not skipped (skip[g]) over the whole
// buffer, cut wherever one of their lanes starts a span; its ends go to
// ends[l]. Within a span each lane's noise entries follow one another in the
// run-on table, four samples at a time. Two groups side by side: each lane's
// level is one chain of additions, which alone would keep the processor
// waiting; more would cut the runs at every span start of more voices (16
// staggered voices start a span every 8 samples or so). Oscillator 1 adds to
// the noise later, span by span, in the filters' stage.
template <int G>
void NoiseFrames(const StagedRenderer& r, const SpanPlan* const* plans, const bool* skip,
                           BufferEnd* ends, float* frames, int32_t samples) {
    constexpr int L = G * kLanes;
    int g = 0;
    for (; g + 1 < G; g += 2) {
        if (!skip[g] && !skip[g + 1])
            NoiseGroups<L, 2>(r, plans, g, ends, frames, samples);
        else if (!skip[g])
            NoiseGroups<L, 1>(r, plans, g, ends, frames, samples);
        else if (!skip[g + 1])
            NoiseGroups<L, 1>(r, plans, g + 1, ends, frames, samples);
    }
    if (g < G && !skip[g]) NoiseGroups<L, 1>(r, plans, g, ends, frames, samples);
}

// Filters at rest in silent tails (voice/SilentTail.h): a span's input is
// zero when its sources are silent.
bool SpanSilent(const SpanStart& span) { return Silent(span.Src); }

// Whether every span of the buffer is silent.
bool SilentThroughout(const SpanPlan& plan) {
    for (int k = 0; k < plan.Spans; ++k)
        if (!SpanSilent(plan.Span[k])) return false;
    return true;
}

// Whether every span of the buffer is silent with one set of coefficients
// (those of the first), as SteadyRinging and SteadyResting ask.
bool QuietThroughout(const SpanPlan& plan) {
    const SpanStart& first = plan.Span[0];
    for (int k = 0; k < plan.Spans; ++k) {
        const SpanStart& span = plan.Span[k];
        if (!SpanSilent(span) || Bits(span.CutoffCoef) != Bits(first.CutoffCoef) ||
            Bits(span.Feedback) != Bits(first.Feedback))
            return false;
    }
    return true;
}

// A lane whose every span in this buffer is silent, with the same filter
// coefficients, and whose filter's record replays from where it stands: it
// rings round its recorded cycle throughout, whatever the signs of its input
// zeros, so its noise and oscillator need not run.
bool SteadyRinging(const SpanPlan& plan, const FilterState* filter, const SilentTail* tail) {
    if (!filter || !tail || !FilterSubnormal(filter->FilterOutputs)) return false;
    const SpanStart& first = plan.Span[0];
    if (!QuietThroughout(plan)) return false;
    const double a = first.CutoffCoef;
    return CycleReplays(tail->Cycle, FilterGain(a), first.Feedback, 1 - a, filter->FilterInputs[0],
                        filter->FilterOutputs);
}

// A lane whose every span is silent with one set of coefficients and whose
// filter's last check proved it at rest for its memories and these
// coefficients: it rests throughout, and of its input only the sign of each
// stretch's last sample is read (LastInput).
bool SteadyResting(const SpanPlan& plan, const FilterState* filter, const SilentTail* tail) {
    if (!filter || !tail || !tail->Rest.Known || !tail->Rest.AtRest || !QuietThroughout(plan)) return false;
    const RestCheck& check = tail->Rest;
    const double a = plan.Span[0].CutoffCoef;
    const uint64_t key[7] = {Bits(filter->FilterOutputs[0]), Bits(filter->FilterOutputs[1]),
                             Bits(filter->FilterOutputs[2]), Bits(filter->FilterOutputs[3]),
                             Bits(FilterGain(a)), Bits(plan.Span[0].Feedback), Bits(1 - a)};
    const uint64_t in = Bits(filter->FilterInputs[0]);
    return std::memcmp(key, check.Key, sizeof key) == 0 &&
           (in == check.In1[0] || in == check.In1[1] || in == check.In1[2]);
}

// The noise stage's samples pos..next-1 of lane l, in the silent span it
// is in: for a group whose noise pass was left out (StagedRenderer::Render).
template <int L>
void FillSilentNoise(const Cursors<L>& at, float* frames, int l, int32_t pos, int32_t next) {
    const SpanStart& span = at.Current(l);
    for (int32_t n = pos; n < next; ++n) frames[size_t(n) * L + l] = SilentNoise(span.Src.Noise, n - span.Start);
}

// What the noise loop would leave of a lane whose spans are all silent: the
// index moved on, and the level, zeros added to zeros.
void SilentNoiseEnd(const SpanPlan& plan, BufferEnd& end) {
    const SpanStart& last = plan.Span[plan.Spans - 1];
    end.Src.Noise = last.Src.Noise;
    SilentNoiseAfter(end.Src.Noise, plan.Planned - last.Start);
}

// The same of the noise and oscillator loops: the phase moved on too, and
// the amplitude like the level.
void SilentSourcesEnd(const SpanPlan& plan, BufferEnd& end) {
    const SpanStart& last = plan.Span[plan.Spans - 1];
    SilentNoiseEnd(plan, end);
    end.Src.Osc[0] = last.Src.Osc[0];
    SilentOscillatorAfter(end.Src.Osc[0], plan.Planned - last.Start);
}

// The limiter over samples[0 .. count-1] of one lane, rounded up to whole
// blocks of 4 (the storage has room).
void StagedLimiterBlocks(float* samples, int32_t count) {
    for (int32_t n = 0; n < count; n += kLanes) _mm_storeu_ps(samples + n, Limit<Lanes4>(_mm_loadu_ps(samples + n)));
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

template <int L>
struct FilterLanes : FilterMemories<L> {
    using FilterMemories<L>::Gain;
    using FilterMemories<L>::Feedback;
    using FilterMemories<L>::Hold;
    using FilterMemories<L>::In1;
    using FilterMemories<L>::Out1;
    using FilterMemories<L>::Out2;
    using FilterMemories<L>::Out3;
    using FilterMemories<L>::Out4;
    alignas(16) float RestOut[L];     // a lane at rest: its output
    alignas(16) int32_t RestMask[L];  // all ones for a lane at rest
    alignas(16) int32_t RingMask[L];  // all ones for a ringing lane, whose frames hold its output already
    LaneMode Mode[L];
    RestState Rest[L];
    FilterState Ring[L];   // a ringing lane's memories, while it is being recorded
    FilterCycle* Cycle[L]; // a ringing lane's record
    bool Replaying[L];     // a ringing lane whose record replays: at state ReplayPhase of it
    int ReplayPhase[L];
    bool Steady[L];        // ringing and replaying throughout the buffer (SteadyRinging), replayed at once
    uint8_t* Wait;         // StagedRenderer::RecordWait, RecordSamples
    uint16_t* Recorded;

    // Whether a silent subnormal filter, not yet known to ring round a
    // cycle, is recorded over this span of `count` samples (by the scalar
    // steps, which cost more than four lanes to an instruction) or computed
    // in the registers. Most such filters come to rest, so a try of
    // kRecordTry samples in a row (a longest cycle coming round twice) is
    // made only every kRecordWait spans; a filter that rings is found by the
    // next try.
    static constexpr int kRecordTry = 2 * FilterCycle::kMaxPeriod, kRecordWait = 16;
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
    // A resting lane without sources at the end (sample `end`) of span s:
    // the first pole's memory its last input leaves.
    void RestEnd(int l, const SpanStart& s, int32_t end) {
        RestState& rest = Rest[l];
        rest.In1 = rest.In1After[std::signbit(SilentInput(s.Src, end - 1 - s.Start)) ? 1 : 0];
    }
    // Lane l's memories back in its registers, whatever its mode.
    void Unpark(int l) {
        if (Mode[l] == LaneMode::Resting) Set(l, Rest[l].In1, Rest[l].Out);
        if (Mode[l] == LaneMode::Ringing && Replaying[l]) {
            FilterCycle& c = *Cycle[l];
            c.Phase = ReplayPhase[l];
            Set(l, c.In1[c.Phase], c.Out[c.Phase]);
        } else if (Mode[l] == LaneMode::Ringing) {
            Set(l, Ring[l].FilterInputs[0], Ring[l].FilterOutputs);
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
        const bool silent = SpanSilent(s);
        if (Mode[l] == LaneMode::Resting && silent && check.Known && check.AtRest &&
            Bits(Gain[l]) == check.Key[4] && Bits(Feedback[l]) == check.Key[5] && Bits(Hold[l]) == check.Key[6])
            return;
        // A computed lane going on into a loud span stays computed: the
        // checks below would end its rest check and its record, nothing more
        // (its rest output and masks are zero already).
        if (Mode[l] == LaneMode::Computed && !silent) {
            Replaying[l] = false;
            tail.Rest.Known = false;
            tail.Cycle.Recorded = tail.Cycle.Period = 0;
            return;
        }
        Unpark(l);
        const double out[4] = {Out1[l], Out2[l], Out3[l], Out4[l]};
        const double in1 = In1[l];
        const bool subnormal = silent && FilterSubnormal(out);
        LaneMode mode = LaneMode::Computed;
        Replaying[l] = false;
        if (subnormal && CycleReplays(tail.Cycle, Gain[l], Feedback[l], Hold[l], in1, out)) {
            tail.Rest.Known = false;
            mode = LaneMode::Ringing;
            Replaying[l] = true;
            ReplayPhase[l] = tail.Cycle.Phase;
        } else if (FilterAtRest(silent, in1, out, Gain[l], Feedback[l], Hold[l], tail.Rest)) {
            mode = LaneMode::Resting;
        } else if (subnormal && RecordNow(l, count)) {
            mode = LaneMode::Ringing;
        } else if (!subnormal) {
            tail.Cycle.Recorded = tail.Cycle.Period = 0;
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
            Cycle[l] = &tail.Cycle;
            FilterState& ring = Ring[l];
            ring.FilterInputs[0] = in1;
            for (int k = 0; k < 4; ++k) ring.FilterOutputs[k] = out[k];
            for (int k = 1; k < 4; ++k) ring.FilterInputs[k] = out[k - 1];
            Set(l, 0, zeros);
        }
        // Written only on a change: the loads that follow stay fast.
        const float restOut = mode == LaneMode::Resting ? Rest[l].Output : 0;
        if (Bits(restOut) != Bits(RestOut[l])) RestOut[l] = restOut;
        const int32_t restMask = mode == LaneMode::Resting ? -1 : 0, ringMask = mode == LaneMode::Ringing ? -1 : 0;
        if (restMask != RestMask[l]) RestMask[l] = restMask;
        if (ringMask != RingMask[l]) RingMask[l] = ringMask;
        Mode[l] = mode;
    }
    // A ringing lane not replaying yet, over count frames from column (every
    // stride-th float): computed and recorded on a contiguous copy, replayed
    // from where the record closes.
    void RecordRinging(int l, float* column, int stride, int32_t count, float* scratch) {
        FilterCycle& c = *Cycle[l];
        for (int32_t n = 0; n < count; ++n) scratch[n] = column[size_t(n) * stride];
        CyclingFilter(Ring[l], c, scratch, count, Gain[l], Feedback[l], Hold[l]);
        for (int32_t n = 0; n < count; ++n) column[size_t(n) * stride] = scratch[n];
        if (c.Period > 0) { // replaying from the state it has reached
            Replaying[l] = true;
            ReplayPhase[l] = c.Phase;
        }
    }
    // Replaying lane l over samples 0..count-1 of its own storage, in runs
    // up to the end of the record, then limited where it is not all zeros
    // (the limiter keeps zeros as they are).
    void ReplayInto(int l, float* to, int32_t count) {
        const FilterCycle& c = *Cycle[l];
        int phase = ReplayPhase[l];
        for (int32_t n = 0; n < count;) {
            const int start = phase + 1 == c.Period ? 0 : phase + 1;
            const int32_t run = count - n < c.Period - start ? count - n : c.Period - start;
            std::memcpy(to + n, c.Output + start, sizeof(float) * size_t(run));
            n += run;
            phase = start + run - 1;
        }
        ReplayPhase[l] = phase;
        // Asked of the record, not of what was just copied out of it (no
        // loads waiting on those stores); where the part replayed holds only
        // zeros of a record that does not, the limiter keeps them as they are.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m256 wide = _mm256_setzero_ps();
        int n = 0;
        for (; n + 2 * kLanes <= c.Period; n += 2 * kLanes) wide = _mm256_or_ps(wide, _mm256_loadu_ps(c.Output + n));
        __m128 any = _mm_or_ps(_mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1));
        for (; n < c.Period; ++n) any = _mm_or_ps(any, _mm_load_ss(c.Output + n));
        any = _mm_and_ps(any, magnitude);
        if (!_mm_testz_si128(_mm_castps_si128(any), _mm_castps_si128(any))) StagedLimiterBlocks(to, count);
    }
    // The replaying lanes of group g (lanes[k] all ones for them) over frames
    // pos..next-1, four samples at a time: four loads from the records (run
    // on past their ends), turned round.
    void Replay(int g, const int32_t* lanes, float* frames, int32_t pos, int32_t next) {
        constexpr int stride = L;
        const __m128 mask = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes)));
        const bool whole = lanes[0] && lanes[1] && lanes[2] && lanes[3];
        // Locals, which the stores into the frames cannot touch.
        static const float zeros[FilterCycle::kRunOn] = {};
        const float* output[kLanes];
        int period[kLanes], phase[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            const int l = kLanes * g + k;
            output[k] = lanes[k] ? Cycle[l]->Output : zeros;
            period[k] = lanes[k] ? Cycle[l]->Period : 1 << 30; // an idle lane reads zeros[0..3] for ever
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
                v[k] = _mm_loadu_ps(output[k] + start);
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
                v[k] = _mm_loadu_ps(output[k] + start);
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

// The filters of count frames of all lanes, in place: float in, float(out4)
// out, or for a lane at rest its known output, or for a ringing lane (Ring)
// what its frames hold already.
template <int G, bool Rest, bool Ring>
inline void FilterFrames(float* frame, int32_t count, const __m256d* gain, const __m256d* fb,
                                   const __m256d* hold, __m256d* in1, __m256d* out1, __m256d* out2, __m256d* out3,
                                   __m256d* out4, const __m128* restOuts, const __m128* restMasks,
                                   const __m128* ringMasks) {
    constexpr int stride = G * kLanes;
    for (int32_t n = 0; n < count; ++n, frame += stride) {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const __m128 in = _mm_load_ps(frame + kLanes * g);
            __m128 y = FilterSample<Lanes4>(_mm256_cvtps_pd(in), gain[g], fb[g], hold[g], in1[g], out1[g], out2[g],
                                            out3[g], out4[g]);
            if (Rest) y = _mm_blendv_ps(y, restOuts[g], restMasks[g]);
            if (Ring) y = _mm_blendv_ps(y, in, ringMasks[g]);
            _mm_store_ps(frame + kLanes * g, y);
        }
    }
}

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
// stretch must be computed in full (lanes without a voice, whose idle[] is
// not zero, do not count). Otherwise the outputs go through the
// limiter (a zero passes it as it is, so only a stretch with other outputs
// is limited), the oscillators move on as their loop would (phase by count
// steps; amplitude, zeros added to zeros, by one step) and the frames leave
// here limited.
template <int L, int N>
bool SilentGroups(int g, float* frames, int32_t count, OscillatorLanes<L>& osc, FilterLanes<L>& f,
                            const double* idle, double* lastProduct) {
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
            // never for a lane without a voice, whose idle[] bits are not.
            const __m256d both = _mm256_or_pd(_mm256_or_pd(p[h], held), _mm256_load_pd(idle + kLanes * (g + h)));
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

// Oscillator 1 (added to the noise the frames hold, for the groups with
// sources) and the filters of all lanes over the interleaved frames in
// place, span by span; the oscillator's ends go to ends[l]. A pole's input
// memory is always the previous pole's output (both are set from the same
// value on every sample, and both start at zero), so only the first pole's
// is kept apart. filters[l] and tails[l] are null for a lane without a voice
// (its memories start at zero) or, for tails, without the silent tails'
// shortcuts. scratch: room for one lane's buffer. limited[n] says whether
// frame n left here limited already (FusedPair).
template <int G>
void Filters(const StagedRenderer& r, const SpanPlan* const* plans, const FilterState* const* filters,
                       SilentTail* const* tails, const bool* steady, const bool* noSources, const bool* lazy,
                       BufferEnd* ends, float* frames, int32_t samples, float* scratch, uint8_t* recordWait, uint16_t* recordSamples,
                       float (*voiceOut)[kStagedMaxBuffer], bool* direct, uint8_t* limited) {
    constexpr int L = G * kLanes;
    constexpr int stride = L;
    std::memset(limited, 0, size_t(samples));
    // Oscillator 1 of the groups with sources, span by span as the filters go.
    OscillatorLanes<L> osc;
    bool allSources = true;
    for (int l = 0; l < L; ++l) {
        StartOscillator(osc, l, plans[l]->Span[0]);
        osc.Phase[l] = plans[l]->Span[0].Src.Osc[0].Phase;
        allSources = allSources && !noSources[l / kLanes];
    }
    // Not zero for a lane without a voice (SilentGroups).
    alignas(32) double idle[L];
    for (int l = 0; l < L; ++l) idle[l] = filters[l] ? 0 : 1;
    FilterLanes<L> f;
    f.Wait = recordWait;
    f.Recorded = recordSamples;
    for (int l = 0; l < L; ++l) {
        const FilterState* v = filters[l];
        f.In1[l] = v ? v->FilterInputs[0] : 0;
        f.Out1[l] = v ? v->FilterOutputs[0] : 0;
        f.Out2[l] = v ? v->FilterOutputs[1] : 0;
        f.Out3[l] = v ? v->FilterOutputs[2] : 0;
        f.Out4[l] = v ? v->FilterOutputs[3] : 0;
        f.Mode[l] = LaneMode::Computed;
        f.Replaying[l] = false;
        f.Steady[l] = false;
        f.RestOut[l] = 0;
        f.RestMask[l] = 0;
        f.RingMask[l] = 0;
        f.Start(l, plans[l]->Span[0]);
        if (tails[l]) f.Classify(l, plans[l]->Span[0], plans[l]->End(0), *tails[l]);
        f.Steady[l] = steady[l] && f.Mode[l] == LaneMode::Ringing && f.Replaying[l];
    }
    // Every lane resting or replaying throughout (every group without
    // sources): no span start changes anything, so the whole buffer at once.
    bool allQuiet = true;
    for (int l = 0; l < L; ++l)
        allQuiet = allQuiet && noSources[l / kLanes] && (f.Mode[l] == LaneMode::Resting || f.Steady[l]);
    // A group without sources reads zeros for its input; when all are quiet,
    // its frames are written whole below (or not read at all) instead.
    for (int g = 0; g < G && !allQuiet; ++g) {
        if (!noSources[g]) continue;
        float* frame = frames + kLanes * g;
        for (int32_t n = 0; n < samples; ++n, frame += stride) _mm_store_ps(frame, _mm_setzero_ps());
    }
    for (int g = 0; g < G; ++g) {
        alignas(16) int32_t mask[kLanes];
        bool any = false, all = true;
        for (int k = 0; k < kLanes; ++k) {
            mask[k] = f.Steady[kLanes * g + k] ? -1 : 0;
            any = any || mask[k];
            all = all && mask[k];
        }
        // Four replaying lanes go straight to per-voice storage, which is
        // where the frames would be turned round to. In a group with sources
        // they replay span by span, after the oscillator has added to the
        // frames.
        direct[g] = all && noSources[g];
        if (direct[g]) {
            for (int l = kLanes * g; l < kLanes * (g + 1); ++l) f.ReplayInto(l, voiceOut[l], samples);
        } else if (any && noSources[g]) {
            f.Replay(g, mask, frames, 0, samples);
        }
    }
    Cursors<L> at(plans);
    if (allQuiet) {
        for (int g = 0; g < G; ++g) {
            bool resting = false, allResting = true;
            for (int k = 0; k < kLanes; ++k) {
                resting = resting || f.Mode[kLanes * g + k] == LaneMode::Resting;
                allResting = allResting && f.Mode[kLanes * g + k] == LaneMode::Resting;
            }
            if (!resting) continue; // the replay wrote them all
            if (allResting) {
                // Four known outputs throughout: limited as the limiter would
                // limit each block of them, straight into per-voice storage.
                __m128 y = _mm_load_ps(f.RestOut + kLanes * g);
                const __m128 any = _mm_and_ps(y, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
                if (!_mm_testz_si128(_mm_castps_si128(any), _mm_castps_si128(any))) y = Limit<Lanes4>(y);
                alignas(16) float out[kLanes];
                _mm_store_ps(out, y);
                for (int k = 0; k < kLanes; ++k) {
                    float* to = voiceOut[kLanes * g + k];
                    const __m256 v = _mm256_set1_ps(out[k]);
                    int32_t n = 0;
                    for (; n + 8 <= samples; n += 8) _mm256_storeu_ps(to + n, v);
                    for (; n < samples; ++n) to[n] = out[k];
                }
                direct[g] = true;
                continue;
            }
            const __m128 restOut = _mm_load_ps(f.RestOut + kLanes * g);
            const __m128 ringMask =
                _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(f.RingMask + kLanes * g)));
            float* frame = frames + kLanes * g;
            for (int32_t n = 0; n < samples; ++n, frame += stride)
                _mm_store_ps(frame, _mm_blendv_ps(restOut, _mm_load_ps(frame), ringMask));
        }
        for (int l = 0; l < L; ++l) {
            if (f.Mode[l] == LaneMode::Resting) f.RestEnd(l, plans[l]->Span[plans[l]->Spans - 1], samples);
        }
    }
    // Lane l's next span from pos on: the one before carried on, the new
    // one's settings taken (a lane at rest without sources keeps its last
    // input's sign; a replaying one its coefficients).
    auto startSpan = [&](int l, int32_t pos) {
        const SpanStart& ended = at.Current(l);
        if (noSources[l / kLanes] && f.Mode[l] == LaneMode::Resting) f.RestEnd(l, ended, pos);
        at.Advance(l, pos);
        StartOscillator(osc, l, at.Current(l));
        if (f.Steady[l]) return; // the same coefficients, silent: still replaying
        f.Start(l, at.Current(l));
        if (tails[l]) f.Classify(l, at.Current(l), at.End[l] - pos, *tails[l]);
    };
    int32_t pos = 0;
    for (; !allQuiet;) {
        const int32_t next = at.NextEnd();
        bool anyResting = false, anyRinging = false, allIdle = true;
        for (int l = 0; l < L; ++l) {
            allIdle = allIdle && f.Mode[l] != LaneMode::Computed;
            anyResting = anyResting || f.Mode[l] == LaneMode::Resting;
            anyRinging = anyRinging || f.Mode[l] == LaneMode::Ringing;
        }
        // Every lane computed, in pairs of groups with sources: the
        // oscillator, filters and limiter sample by sample.
        if (G % 2 == 0 && allSources && !anyResting && !anyRinging) {
            // Groups whose lanes are all silent (the first part of their
            // tails) need their filters only: all together where they all
            // are, else by pairs.
            bool silent[G], allSilent = true;
            for (int g = 0; g < G; ++g) {
                silent[g] = true;
                for (int l = kLanes * g; l < kLanes * (g + 1); ++l) silent[g] = silent[g] && SpanSilent(at.Current(l));
                allSilent = allSilent && silent[g];
            }
            float* frame = frames + size_t(pos) * stride;
            // No pair silent, every group's noise run: each pair runs on
            // through its own lanes' span starts (a computed lane going into
            // a loud span stays computed, with nothing to blend in) up to the
            // first start of any lane into a silent span. The pairs' frames
            // and lanes are their own, so one pair's cuts need not cut the
            // other's: 16 staggered voices start a span every 8 samples or so,
            // each pair's 8 every 16.
            bool plain = true;
            for (int g = 0; g < G; g += 2) plain = plain && !lazy[g] && !lazy[g + 1] && !(silent[g] && silent[g + 1]);
            int32_t stop = samples; // at least next: no span starts before it
            for (int l = 0; l < L && plain && stop > next; ++l) {
                const SpanPlan& plan = *plans[l];
                for (int k = at.Span[l] + 1; k < plan.Spans && plan.Span[k].Start < stop; ++k)
                    if (SpanSilent(plan.Span[k])) stop = plan.Span[k].Start;
            }
            if (plain) {
                // Lanes first .. first + count - 1 from pos to stop through
                // fuse(at, frames), cut at their own span starts.
                auto runOn = [&](int first, int count, auto fuse) {
                    for (int32_t q = pos; q < stop;) {
                        int32_t end = stop;
                        for (int l = first; l < first + count; ++l) end = at.End[l] < end ? at.End[l] : end;
                        fuse(frames + size_t(q) * stride, end - q);
                        q = end;
                        for (int l = first; q < stop && l < first + count; ++l)
                            if (at.End[l] == q) startSpan(l, q);
                    }
                };
                bool wide = false;
                if constexpr (L == kStagedVoices) {
                    // All sixteen lanes eight to a register, where the
                    // processor has AVX-512: cut at every lane's span start.
                    wide = r.Wide;
                    if (wide) runOn(0, L, [&](float* at, int32_t count) { FusedWide(r.Wave, at, count, osc, f); });
                }
                for (int g = 0; g < G && !wide; g += 2)
                    runOn(kLanes * g, 2 * kLanes, [&](float* at, int32_t count) {
                        FusedStretch<Lanes4, L>(r.Wave, kLanes * g, at, count, osc, f);
                    });
                std::memset(limited + pos, 1, size_t(stop - pos));
                pos = stop;
                if (pos >= samples) break;
                for (int l = 0; l < L; ++l)
                    if (at.End[l] == pos) startSpan(l, pos);
                continue;
            }
            const int32_t count = next - pos;
            const bool tried = G == 4 && allSilent;
            double lastProduct[L];
            bool took[G] = {};
            const bool together = tried && SilentGroups<L, G>(0, frame, count, osc, f, idle, lastProduct);
            for (int g = 0; g < G; ++g) took[g] = together;
            for (int g = 0; g < G && !together; g += 2) {
                if (silent[g] && silent[g + 1] && !tried &&
                    SilentGroups<L, 2>(g, frame, count, osc, f, idle, lastProduct)) {
                    took[g] = took[g + 1] = true;
                    continue;
                }
                // A zero product in a silent stretch, or a group whose noise
                // was not run: its noise (again), then the whole chain.
                for (int h = g; h < g + 2; ++h)
                    if ((silent[g] && silent[g + 1]) || lazy[h])
                        for (int l = kLanes * h; l < kLanes * (h + 1); ++l) FillSilentNoise(at, frames, l, pos, next);
                FusedStretch<Lanes4, L>(r.Wave, kLanes * g, frame, count, osc, f);
            }
            // The last input's sign, where it reached the first pole's memory.
            for (int l = 0; l < L; ++l) {
                if (!took[l / kLanes] || lastProduct[l] != 0 || !filters[l]) continue;
                const SpanStart& span = at.Current(l);
                const float x = SilentInput(span.Src, next - 1 - span.Start);
                f.In1[l] = f.Gain[l] * (double(x) - lastProduct[l]);
            }
            std::memset(limited + pos, 1, size_t(next - pos));
        } else {
            for (int g = 0; g < G; ++g) {
                for (int l = kLanes * g; lazy[g] && l < kLanes * (g + 1); ++l) FillSilentNoise(at, frames, l, pos, next);
                if (!noSources[g]) OscillatorFrames(r, osc, g, frames, pos, next);
            }
            float lastIn[L];
            for (int l = 0; l < L; ++l) {
                // A group without sources (at rest throughout) works out its
                // last input only where it counts: at its spans' ends.
                if (f.Mode[l] == LaneMode::Resting)
                    lastIn[l] = noSources[l / kLanes] ? 0 : frames[size_t(next - 1) * stride + l];
            }
            // Ringing lanes: the replaying ones four to a group; the others
            // (recording still) one by one, which may start them replaying.
            for (int g = 0; anyRinging && g < G; ++g) {
                alignas(16) int32_t replaying[kLanes];
                bool any = false;
                for (int k = 0; k < kLanes; ++k) {
                    const int l = kLanes * g + k;
                    replaying[k] =
                        f.Mode[l] == LaneMode::Ringing && f.Replaying[l] && !(f.Steady[l] && noSources[g]) ? -1 : 0;
                    any = any || replaying[k];
                }
                if (any) f.Replay(g, replaying, frames, pos, next);
                for (int k = 0; k < kLanes; ++k) {
                    const int l = kLanes * g + k;
                    if (f.Mode[l] == LaneMode::Ringing && !f.Replaying[l])
                        f.RecordRinging(l, frames + size_t(pos) * stride + l, stride, next - pos, scratch);
                }
            }
            __m128 restOuts[G], restMasks[G], ringMasks[G];
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                restOuts[g] = _mm_load_ps(f.RestOut + kLanes * g);
                restMasks[g] =
                    _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(f.RestMask + kLanes * g)));
                ringMasks[g] =
                    _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(f.RingMask + kLanes * g)));
            }
            float* frame = frames + size_t(pos) * stride;
            if (allIdle) {
                // Nothing to compute: the resting lanes' outputs, the ringing
                // lanes' frames kept (a group of four ringing ones left alone).
                bool ringingGroup[G];
                for (int g = 0; g < G; ++g) {
                    ringingGroup[g] = true;
                    for (int k = 0; k < kLanes; ++k) ringingGroup[g] = ringingGroup[g] && f.RingMask[kLanes * g + k];
                }
                for (int32_t n = pos; n < next; ++n, frame += stride) {
#pragma GCC unroll 4
                    for (int g = 0; g < G; ++g) {
                        if (ringingGroup[g]) continue;
                        __m128 y = restOuts[g];
                        if (anyRinging) y = _mm_blendv_ps(y, _mm_load_ps(frame + kLanes * g), ringMasks[g]);
                        _mm_store_ps(frame + kLanes * g, y);
                    }
                }
            } else {
                __m256d gain[G], fb[G], hold[G], in1[G], out1[G], out2[G], out3[G], out4[G];
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) {
                    gain[g] = _mm256_load_pd(f.Gain + kLanes * g);
                    fb[g] = _mm256_load_pd(f.Feedback + kLanes * g);
                    hold[g] = _mm256_load_pd(f.Hold + kLanes * g);
                    in1[g] = _mm256_load_pd(f.In1 + kLanes * g);
                    out1[g] = _mm256_load_pd(f.Out1 + kLanes * g);
                    out2[g] = _mm256_load_pd(f.Out2 + kLanes * g);
                    out3[g] = _mm256_load_pd(f.Out3 + kLanes * g);
                    out4[g] = _mm256_load_pd(f.Out4 + kLanes * g);
                }
                const int32_t count = next - pos;
                if (anyRinging)
                    FilterFrames<G, true, true>(frame, count, gain, fb, hold, in1, out1, out2, out3, out4, restOuts,
                                                restMasks, ringMasks);
                else if (anyResting)
                    FilterFrames<G, true, false>(frame, count, gain, fb, hold, in1, out1, out2, out3, out4, restOuts,
                                                 restMasks, ringMasks);
                else // every lane computed: nothing to blend in
                    FilterFrames<G, false, false>(frame, count, gain, fb, hold, in1, out1, out2, out3, out4, restOuts,
                                                  restMasks, ringMasks);
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) {
                    _mm256_store_pd(f.In1 + kLanes * g, in1[g]);
                    _mm256_store_pd(f.Out1 + kLanes * g, out1[g]);
                    _mm256_store_pd(f.Out2 + kLanes * g, out2[g]);
                    _mm256_store_pd(f.Out3 + kLanes * g, out3[g]);
                    _mm256_store_pd(f.Out4 + kLanes * g, out4[g]);
                }
            }
            if (anyResting) {
                for (int l = 0; l < L; ++l) {
                    if (f.Mode[l] != LaneMode::Resting || noSources[l / kLanes]) continue;
                    RestState& rest = f.Rest[l];
                    // gain * (input - fb * out4) for the last input, +0 or -0:
                    // worked out by the check, as subnormal arithmetic here would cost.
                    rest.In1 = rest.In1After[std::signbit(lastIn[l]) ? 1 : 0];
                }
            }
        }
        pos = next;
        if (pos >= samples) break;
        for (int l = 0; l < L; ++l)
            if (at.End[l] == pos) startSpan(l, pos);
    }
    for (int l = 0; l < L; ++l) {
        if (!allQuiet && noSources[l / kLanes] && f.Mode[l] == LaneMode::Resting)
            f.RestEnd(l, at.Current(l), samples);
        f.Unpark(l);
        if (!noSources[l / kLanes]) {
            ends[l].Src.Osc[0].Phase = osc.Phase[l];
            ends[l].Src.Osc[0].Level = float(osc.Amp[l]);
        }
        ends[l].FilterIn1 = f.In1[l];
        ends[l].FilterOut[0] = f.Out1[l];
        ends[l].FilterOut[1] = f.Out2[l];
        ends[l].FilterOut[2] = f.Out3[l];
        ends[l].FilterOut[3] = f.Out4[l];
    }
}


// The limiter over every frame, written out voice after voice: each block of
// 4 samples by 4 voices is turned round on the way. The frames up to the next
// multiple of 4 are zeroed first, so the last block reads defined values.
// Frames the filters' stage limited already (limited[n] set) are only turned
// round.
// A group without sources (its filters resting or replaying among the
// subnormals) mostly holds zeros, which the limiter gives back as they are
// (+0 and -0 alike): a block of them is only turned round.
void Limiter(float* frames, int stride, int32_t samples, float (*out)[kStagedMaxBuffer],
                       const bool* noSources, const bool* direct, uint8_t* limited) {
    const int32_t blocks = (samples + kLanes - 1) / kLanes;
    for (int32_t n = samples; n < blocks * kLanes; ++n) {
        for (int l = 0; l < stride; ++l) frames[size_t(n) * stride + l] = 0;
        limited[n] = 0;
    }
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int g = 0; g < stride / kLanes; ++g) {
        for (int32_t b = 0; b < blocks && !direct[g]; ++b) {
            const float* at = frames + size_t(b) * kLanes * stride + kLanes * g;
            __m128 r0 = _mm_load_ps(at);
            __m128 r1 = _mm_load_ps(at + stride);
            __m128 r2 = _mm_load_ps(at + 2 * stride);
            __m128 r3 = _mm_load_ps(at + 3 * stride);
            const __m128 any = _mm_and_ps(_mm_or_ps(_mm_or_ps(r0, r1), _mm_or_ps(r2, r3)), magnitude);
            uint32_t done; // limited[] of the block's four samples
            std::memcpy(&done, limited + size_t(b) * kLanes, sizeof done);
            if (done != 0x01010101 &&
                (!noSources[g] || !_mm_testz_si128(_mm_castps_si128(any), _mm_castps_si128(any)))) {
                const uint8_t* d = limited + size_t(b) * kLanes;
                if (!d[0]) r0 = Limit<Lanes4>(r0);
                if (!d[1]) r1 = Limit<Lanes4>(r1);
                if (!d[2]) r2 = Limit<Lanes4>(r2);
                if (!d[3]) r3 = Limit<Lanes4>(r3);
            }
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const size_t n = size_t(b) * kLanes;
            _mm_store_ps(out[kLanes * g] + n, r0);
            _mm_store_ps(out[kLanes * g + 1] + n, r1);
            _mm_store_ps(out[kLanes * g + 2] + n, r2);
            _mm_store_ps(out[kLanes * g + 3] + n, r3);
        }
    }
}

} // namespace

void StagedLimiter(float* samples, int32_t count) {
    for (int32_t n = 0; n + kLanes <= count; n += kLanes)
        _mm_storeu_ps(samples + n, Limit<Lanes4>(_mm_loadu_ps(samples + n)));
}

void StagedRenderer::Render(const StagedVoice* voices, int voiceCount, int32_t samples) {
    const int groups = (voiceCount + kLanes - 1) / kLanes;
    const int lanes = groups * kLanes;
    const SpanPlan* plans[kStagedVoices];
    const FilterState* filters[kStagedVoices];
    SilentTail* tails[kStagedVoices];
    if (voiceCount < lanes) SilentPlan(Idle, samples);
    for (int l = 0; l < lanes; ++l) {
        const bool voice = l < voiceCount;
        plans[l] = voice ? voices[l].Plan : &Idle;
        Ends[l].Src = plans[l]->Span[plans[l]->Spans - 1].Src; // the steps and what no sample moves
        filters[l] = voice ? voices[l].Filter : nullptr;
        tails[l] = voice && voices[l].Tail->Skip ? voices[l].Tail : nullptr;
    }
    Stride = lanes;
    Samples = samples;
    // Lanes whose filters replay a ringing cycle or rest throughout the
    // buffer do not read their input (but for the sign of a resting one's
    // last samples, which it works out): a group of four such lanes skips
    // its noise and oscillator, its frames zeroed.
    bool steady[kStagedVoices], quiet[kStagedVoices], noSources[kStagedVoices / kLanes];
    bool direct[kStagedVoices / kLanes] = {}; // groups the filters replayed into VoiceOut themselves
    for (int l = 0; l < lanes; ++l) {
        steady[l] = SteadyRinging(*plans[l], filters[l], tails[l]);
        quiet[l] = steady[l] || SteadyResting(*plans[l], filters[l], tails[l]);
    }
    // A group with sources whose every span is silent leaves its noise,
    // zeros, unwritten: its filters mostly take +0 instead (SilentGroups),
    // and what needs the true zeros works them out (FillSilentNoise).
    bool lazy[kStagedVoices / kLanes], skipNoise[kStagedVoices / kLanes];
    bool anyNoise = false;
    for (int g = 0; g < groups; ++g) {
        const int first = kLanes * g;
        noSources[g] = quiet[first] && quiet[first + 1] && quiet[first + 2] && quiet[first + 3];
        lazy[g] = !noSources[g];
        for (int l = first; l < first + kLanes && lazy[g]; ++l) lazy[g] = SilentThroughout(*plans[l]);
        skipNoise[g] = noSources[g] || lazy[g];
        anyNoise = anyNoise || !skipNoise[g];
        for (int l = first; l < first + kLanes; ++l) {
            if (noSources[g]) SilentSourcesEnd(*plans[l], Ends[l]);
            if (lazy[g]) SilentNoiseEnd(*plans[l], Ends[l]);
        }
    }
    if (anyNoise) switch (groups) {
    case 1: NoiseFrames<1>(*this, plans, skipNoise, Ends, Interleaved, samples); break;
    case 2: NoiseFrames<2>(*this, plans, skipNoise, Ends, Interleaved, samples); break;
    case 3: NoiseFrames<3>(*this, plans, skipNoise, Ends, Interleaved, samples); break;
    default: NoiseFrames<4>(*this, plans, skipNoise, Ends, Interleaved, samples); break;
    }
    switch (groups) {
    case 1: Filters<1>(*this, plans, filters, tails, steady, noSources, lazy, Ends, Interleaved, samples, Column, RecordWait, RecordSamples, VoiceOut, direct, Limited); break;
    case 2: Filters<2>(*this, plans, filters, tails, steady, noSources, lazy, Ends, Interleaved, samples, Column, RecordWait, RecordSamples, VoiceOut, direct, Limited); break;
    case 3: Filters<3>(*this, plans, filters, tails, steady, noSources, lazy, Ends, Interleaved, samples, Column, RecordWait, RecordSamples, VoiceOut, direct, Limited); break;
    default: Filters<4>(*this, plans, filters, tails, steady, noSources, lazy, Ends, Interleaved, samples, Column, RecordWait, RecordSamples, VoiceOut, direct, Limited); break;
    }
    Limiter(Interleaved, Stride, samples, VoiceOut, noSources, direct, Limited);
}


#pragma GCC pop_options

namespace {
// Whether the environment sets `name` to anything but nothing or 0.
bool Forced(const char* name) {
    const char* force = std::getenv(name);
    return force && *force && !(force[0] == '0' && force[1] == 0);
}
} // namespace

bool StagedRenderWide() {
    if (Forced("LUMO_FORCE_AVX2") || !StagedRenderSupported()) return false;
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

bool StagedRenderSupported() {
    if (Forced("LUMO_FORCE_SCALAR")) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

void StagedRenderer::Prepare() {
    if (!TablesLoaded) return;
    Wide = StagedRenderWide();
    for (int i = 0; i < kNoiseTableSize + kStagedMaxBuffer + kLanes; ++i) Noise[i] = NoiseTable[i & kNoiseMask];
    for (int i = 0; i < kWaveCycle; ++i) {
        // The difference in integers, as the scalar chain takes it, exact in
        // double; scaled by 2^-24 here, which is exact too and makes the same
        // product with the phase's low bits as the scalar chain's with frac.
        Wave[i][0] = WaveTable[i];
        Wave[i][1] = (WaveTable[(i + 1) % kWaveCycle] - WaveTable[i]) * kPhaseFraction;
    }
    Ready = true;
}

void StagedRenderer::CopyVoice(int v, float* dest) const {
    std::memcpy(dest, VoiceOut[v], sizeof(float) * size_t(Samples));
}
