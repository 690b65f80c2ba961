#include "voice/Voice.h"

#include "voice/CleanWaves.h"
#include "voice/ControlLaws.h"
#include "voice/Detune.h"
#include "voice/Random.h"
#include "voice/SampleChain.h"
#include "voice/SpanPlan.h"
#include "voice/Tables.h"
#include "voice/Velocity.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr int kSemitones = 12;
constexpr int kOctaves = 10;
constexpr int32_t kGlideKnobTop = 127;

// Hz of octave 4, indexed by semitone - 1 (C to B).
constexpr double kSemitoneFrequency[kSemitones] = {
    130.8127, 138.5913, 146.8324, 155.5635, 164.8138, 174.6141, 184.9972, 195.9977, 207.6523, 220.0, 233.0819, 246.9417,
};
constexpr float kOctaveFactor[kOctaves] = {0.0625f, 0.125f, 0.25f, 0.5f, 1, 2, 4, 8, 16, 32};

// Samples per cycle of a playable note at `rate`: the octave's float factor
// times the semitone's double frequency, then the division.
double PeriodOf(uint8_t note, int rate) {
    return rate / (double(kOctaveFactor[NoteOctave(note)]) * kSemitoneFrequency[NoteSemitone(note) - 1]);
}

void ControlUpdateHandler(void* client) { static_cast<Voice*>(client)->ControlUpdate(); }
void RenderSpanHandler(void* client, int32_t count) { static_cast<Voice*>(client)->RenderSpan(count); }
void RecordSpanHandler(void* client, int32_t count) { static_cast<Voice*>(client)->RecordSpan(count); }
void FusedSpanHandler(void* client, int32_t count) { static_cast<Voice*>(client)->RenderSpanFused(count); }

} // namespace

Voice::Voice() {
    Events.Client = this;
    Events.HandlersRescheduleFirst = true; // ControlUpdate, the one handler, schedules first thing
    Events.SpanRenderer = RenderSpanHandler;
    Oscillators[1].Wave = kWaveOff;
}

void Voice::Attach(HostTiming* timing, Patch* settings, const Voicing* voicing) {
    Timing = timing;
    Settings = settings;
    Voiced = voicing;
    RateFilter = timing ? HzFilterFor(timing->AudioRate) : nullptr;
    BindPatch();
}

void Voice::AttachPoolAndGenerator(FixedEventPool* pool, RandomGenerator* generator) {
    Events.Pool = pool;
    Generator = generator;
}

// The pending update fires once the samples before it are done (at once for
// a delay of 0 or less), then every control block while samples are left.
int32_t Voice::UpdatesWithin(int32_t count) const {
    if (!Events.Head || count <= 0) return 0;
    const int32_t first = Events.Head->Delay > 0 ? Events.Head->Delay : 0;
    return first < count ? 1 + (count - 1 - first) / kControlBlock : 0;
}

void Voice::BindPatch() {
    Oscillators[0].AmpEnvelope.SetParamData(&Settings->Osc[0].Amp);
    Oscillators[0].PulseWidthEnvelope.SetParamData(&Settings->Osc[0].PulseWidth);
    Oscillators[1].AmpEnvelope.SetParamData(&Settings->Osc[1].Amp);
    Oscillators[1].PulseWidthEnvelope.SetParamData(&Settings->Osc[1].PulseWidth);
    CutoffEnvelope.SetParamData(&Settings->Cutoff);
    ResonanceEnvelope.SetParamData(&Settings->Resonance);
    NoiseEnvelope.SetParamData(&Settings->NoiseAmp);
    if (!Voiced) return;
    Oscillators[0].DetuneEnvelope.SetParamData(&Voiced->Detune[0]);
    Oscillators[1].DetuneEnvelope.SetParamData(&Voiced->Detune[1]);
}

// The host's encoding never produces other values; ignoring them keeps every
// read inside the pitch tables.
bool Voice::IsPlayableNote(uint8_t note) {
    int octave = NoteOctave(note), semitone = NoteSemitone(note);
    return octave < kOctaves && semitone >= 1 && semitone <= kSemitones;
}

void Voice::ApplyTrack(const TrackValues* values) {
    if (values->Velocity <= kMaxVelocity) Velocity = values->Velocity;
    uint8_t note = values->Note;
    if (note == NoNote) return;
    if (note == NoteOff) {
        ReleaseNote();
        return;
    }
    if (!IsPlayableNote(note)) return;
    StartNote(note);
}

// A note-off lets the note fade out: the envelopes a note start triggers go
// into their release from where they are, and the control update keeps
// running so loudness, noise and filter follow them down to silence. Merely
// stopping the updates would leave the per-sample ramps running without end.
// The envelopes only the full voice triggers are idle otherwise, and an idle
// envelope stays as it is.
void Voice::ReleaseNote() {
    Oscillators[0].AmpEnvelope.Release();
    Oscillators[0].PulseWidthEnvelope.Release();
    CutoffEnvelope.Release();
    ResonanceEnvelope.Release();
    NoiseEnvelope.Release();
    Oscillators[1].AmpEnvelope.Release();
    Oscillators[1].PulseWidthEnvelope.Release();
    for (Oscillator& osc : Oscillators) osc.DetuneEnvelope.Release();
}

// A note on a sounding voice glides from the pitch it sounds at if the
// voicing has glide, and goes on from where it stands if it has soft
// retrigger: phases, levels and filter run on, each envelope restarts its
// attack from its level. Otherwise, and always on a silent voice, the note
// starts afresh.
void Voice::StartNote(uint8_t note) {
    const bool sounding = Sounding();
    const bool soft = sounding && Voiced && Relaxed(Voiced->RetriggerMode) == kRetriggerSoft;
    const double unbent = NotePeriod * GlideFactor; // the pitch sounding now, bend aside
    Events.Clear();
    int rate = Timing->AudioRate;
    Period = PeriodOf(note, rate);
    NotePeriod = Period;
    Bend = 1;
    GlideFactor = 1;
    GlideBlocks = -1;
    if (sounding && Voiced && Relaxed(Voiced->Glide) >= 0) GlideFromPeriod(unbent);
    SetPhaseSteps();
    if (soft) {
        if (Full) {
            TriggerFull(&Envelope::Retrigger);
        } else {
            Oscillators[0].AmpEnvelope.Retrigger();
            Oscillators[0].PulseWidthEnvelope.Retrigger();
            CutoffEnvelope.Retrigger();
            ResonanceEnvelope.Retrigger();
            NoiseEnvelope.Retrigger();
        }
    } else if (Full) {
        StartFull(rate);
    } else {
        Oscillators[0].AmpEnvelope.Trigger();
        Oscillators[0].PulseWidthEnvelope.Trigger();
        CutoffEnvelope.Trigger();
        ResonanceEnvelope.Trigger();
        NoiseEnvelope.Trigger();
        for (Oscillator& osc : Oscillators) {
            osc.Amplitude = 0;
            osc.Phase = 0;
            osc.PulsePhase = PulseOffset(osc.PulseWidthEnvelope.Output());
        }
    }
    ToneOffset = Voiced ? VelocityToneOffset(Relaxed(Voiced->VelocityTone), Velocity) : 0;
    if (!soft) {
        Noise.NoiseLevel = 0;
        for (int k = 0; k < kFilterPoles; ++k) {
            Filter.FilterInputs[k] = 0;
            Filter.FilterOutputs[k] = 0;
        }
    }
    // Runs before any sample of the next rendering and sets every ramp.
    Events.Schedule(0, ControlUpdateHandler);
}

// The move's first update (k = 0) plays the pitch it starts from, so the
// note goes on without a jump; the T-th plays the note's own.
// A knob below 0 is off, one above 127 is 127.
void Voice::GlideFromPeriod(double unbentPeriod) {
    const int32_t knob = Voiced ? Relaxed(Voiced->Glide) : kGlideOff;
    GlideFrom = unbentPeriod / NotePeriod;
    GlideBlocks = knob < 0 ? 0 : AttackBlocksAt(knob > kGlideKnobTop ? kGlideKnobTop : knob, Timing->AudioRate);
    GlideAt = 0;
    GlideFactor = GlideFrom;
    RetunePeriod();
}

void Voice::AdvanceGlide() {
    GlideFactor = GlideAt >= GlideBlocks ? 1.0 : std::pow(GlideFrom, double(GlideBlocks - GlideAt) / GlideBlocks);
    ++GlideAt;
    RetunePeriod();
    SetPhaseSteps();
}

void Voice::RetunePeriod() {
    const double unbent = GlideFactor == 1 ? NotePeriod : NotePeriod * GlideFactor;
    Period = Bend == 1 ? unbent : unbent / Bend;
}

void Voice::Legato(uint8_t note) {
    if (!IsPlayableNote(note)) return;
    if (!Sounding()) {
        StartNote(note);
        return;
    }
    const double unbent = NotePeriod * GlideFactor;
    NotePeriod = PeriodOf(note, Timing->AudioRate);
    GlideFromPeriod(unbent);
}

void Voice::Reset() {
    HostTiming* timing = Timing;
    Patch* settings = Settings;
    FixedEventPool* pool = Events.Pool;
    RandomGenerator* generator = Generator;
    const Voicing* voicing = Voiced;
    TailRecords* records = Tail.Records;
    this->~Voice();
    new (this) Voice();
    Tail.Records = records;
    if (settings) Attach(timing, settings, voicing);
    AttachPoolAndGenerator(pool, generator);
}

void Voice::BendPitch(double factor) {
    if (!HasNote()) return;
    Bend = factor;
    RetunePeriod();
    SetPhaseSteps();
}

void Voice::SetPhaseSteps() {
    for (Oscillator& osc : Oscillators) {
        osc.PhaseStep = TruncToU32(kPhaseOne / (Period / kWaveCycle));
        osc.PulseStep = osc.PhaseStep;
    }
}

void Voice::ControlUpdate() {
    Events.Schedule(kControlBlock, ControlUpdateHandler);
    UpdateLevels();
}

// The default voice's update in parts, which the full voice whose detune
// records alone differ takes too. Forced inline: the default voice's update
// stays one body, as it was written out.
// The level's ramp over the block, from its envelope's outputs around it.
__attribute__((always_inline)) inline void Voice::RampLevel(Oscillator& osc) {
    const Envelope::Move amp = osc.AmpEnvelope.OutputsAroundAdvance();
    osc.Amplitude = amp.Before;
    osc.AmplitudeStep = float((double(amp.After) - osc.Amplitude) * kPerControlBlock);
}

// An idle width envelope gives no drift whatever its output, so only its
// report is asked for. After the phase step is set.
__attribute__((always_inline)) inline void Voice::DriftWidth(Oscillator& osc) {
    if (osc.PulseWidthEnvelope.Stage == StageIdle) {
        osc.PulseWidthEnvelope.CheckCurve();
        osc.PulseStep = osc.PhaseStep;
        return;
    }
    const Envelope::Move width = osc.PulseWidthEnvelope.OutputsAroundAdvance();
    osc.PulseStep = PulseStepFor(osc.PhaseStep, PulseOffset(width.Before), PulseOffset(width.After));
}

__attribute__((always_inline)) inline void Voice::UpdateNoiseAndFilter() {
    const Envelope::Move noise = NoiseEnvelope.OutputsAroundAdvance();
    double y0 = noise.Before;
    Noise.NoiseLevel = float(y0 * y0);
    double y1 = noise.After;
    Noise.NoiseStep = float((y1 * y1 - Noise.NoiseLevel) * kPerControlBlock);
    Noise.NoiseIndex = (Generator ? Generator->Next() : NextRandom()) & kNoiseMask;
    double c = CutoffEnvelope.Output();
    CutoffEnvelope.Advance();
    const double shift = ToneOffset + ControllerCutoff;          // the note's velocity and the host's controller
    if (shift != 0) c = std::min(std::max(c + shift, 0.0), 1.0); // held to 0..1
    double q = ResonanceEnvelope.Output();
    ResonanceEnvelope.Advance();
    SetFilterFrom(c, q);
}

// ControlUpdate's, and called straight from the renderings' loops
// (RunUpdates).
inline void Voice::UpdateLevels() {
    if (GlideAt <= GlideBlocks) AdvanceGlide();
    if (Full) {
        UpdateLevelsByLaws();
        return;
    }
    for (Oscillator& osc : Oscillators) {
        RampLevel(osc);
        DriftWidth(osc);
    }
    UpdateNoiseAndFilter();
}

// Out of line: the default voice's update keeps the one call it had.
__attribute__((noinline)) void Voice::UpdateLevelsByLaws() {
    if (FullLaws == kUpdateFull)
        UpdateLevelsFull();
    else
        UpdateLevelsDetuneOnly();
}

// Osc 1's classic saw and the noise, osc 2 off at octave 0, no LFO on: the
// full voice's update comes out as the default voice's but for what records
// 7 and 8 and osc 2 bring. The detune outputs set both phase steps before
// the widths drift from them (detune records that cannot move are only
// stepped); osc 2's level envelope moves unread and its level stays zero,
// its width drifts its pulse phase. The LFOs stand still: LfoLive says
// whether an envelope still moves, as the full update says it.
void Voice::UpdateLevelsDetuneOnly() {
    Oscillator& osc1 = Oscillators[0];
    Oscillator& osc2 = Oscillators[1];
    if (Period != StepPeriod) { // the note's step, anew only where the pitch moved
        StepPeriod = Period;
        NoteStep = kPhaseOne / (Period / kWaveCycle);
    }
    if (FullLaws == kUpdateNoDetune) {
        osc1.DetuneEnvelope.Advance();
        osc2.DetuneEnvelope.Advance();
        osc1.PhaseStep = osc2.PhaseStep = TruncToU32(NoteStep);
    } else {
        const float detune1 = osc1.DetuneEnvelope.Output();
        osc1.DetuneEnvelope.Advance();
        const float detune2 = osc2.DetuneEnvelope.Output();
        osc2.DetuneEnvelope.Advance();
        osc1.PhaseStep = DetunedStep(NoteStep, detune1);
        osc2.PhaseStep = DetunedStep(NoteStep, detune2);
    }
    RampLevel(osc1);
    DriftWidth(osc1);
    osc2.AmpEnvelope.CheckCurve();
    osc2.AmpEnvelope.Advance();
    osc2.Amplitude = 0;
    osc2.AmplitudeStep = 0;
    DriftWidth(osc2);
    osc1.Wave = kWaveSaw;
    osc2.Wave = kWaveOff;
    osc1.Band = nullptr;
    osc2.Band = nullptr;
    Noise.On = true;
    UpdateNoiseAndFilter();
    LfoLive = (osc1.AmpEnvelope.Stage | osc1.PulseWidthEnvelope.Stage | osc1.DetuneEnvelope.Stage |
               osc2.AmpEnvelope.Stage | osc2.PulseWidthEnvelope.Stage | osc2.DetuneEnvelope.Stage |
               CutoffEnvelope.Stage | ResonanceEnvelope.Stage | NoiseEnvelope.Stage) != StageIdle;
}

// RenderInto, RenderFused and WritePlan, on the thread that renders the
// voice: its timeline holds its control update alone (or nothing before the
// first note), so the update and `span` are called straight from the loop,
// without the pointers Run goes through. Any other list takes Run, with
// `renderer` as the span renderer for the call.
template <class Span>
inline void Voice::RunUpdates(int32_t count, SpanRendererFn renderer, Span&& span) {
    if (Events.RunPeriodic(
            count, ControlUpdateHandler, kControlBlock, [this] { UpdateLevels(); }, span))
        return;
    Events.SpanRenderer = renderer;
    Events.Run(count);
    Events.SpanRenderer = RenderSpanHandler;
}

void Voice::RenderInto(float* buffer, int32_t count) {
    Out = buffer;
    RunUpdates(count, RenderSpanHandler, [this](int32_t n) { RenderSpan(n); });
}

void Voice::RenderSpan(int32_t count) {
    if (Full) {
        RenderSpanFull(count);
        return;
    }
    NoiseStage(Noise, Out, count);
    OscillatorStage(Oscillators[0], Out, count); // oscillator 2 is not heard
    FilterStage(Filter, Tail, Out, count);
    LimiterStage(Out, count);
    Out += count;
}

void Voice::RenderFused(float* buffer, int32_t count) {
    Out = buffer;
    RunUpdates(count, FusedSpanHandler, [this](int32_t n) { RenderSpanFused(n); });
}

// A span whose levels and steps are all zero has a zero input, and its
// filter may be at rest or ringing round a cycle: the stages know what to
// skip there. A full voice whose chain hears osc 1's saw alone is the
// default voice's chain, on the classic cycle or a clean copy, but for the
// phases nothing hears, which move on.
void Voice::RenderSpanFused(int32_t count) {
    if (Full && (!HearsOneSaw() || (Tail.Skip && Silent(SpanSources())))) {
        RenderSpanFull(count);
        return;
    }
    if (Full) {
        Oscillator& osc = Oscillators[0];
        if (osc.Band)
            FusedCleanSpan(Noise, osc, Filter, Tail, Out, count);
        else
            FusedSpan(Noise, osc, Filter, Tail, Out, count);
        osc.PulsePhase = PhaseAfter(osc.PulsePhase, osc.PulseStep, count);
        MovePhases(Oscillators[1], count);
        Out += count;
        return;
    }
    if (Tail.Skip && Silent(SpanSources())) {
        RenderSpan(count);
        return;
    }
    FusedSpan(Noise, Oscillators[0], Filter, Tail, Out, count);
    Out += count;
}

// Spans are cut only by control updates, which set every level, step and
// index anew, so a span's start reads the voice as it stands, but for the
// phases, which the span's samples move on: they are moved on here, so that
// every span start holds its own. What else the samples move on is the
// renderer's to carry. Inline, in WritePlan's loop.
namespace {
// A full voice's span, which the renderer does not compute from its sources
// alone: its sources pass adds the oscillators (FullSources), by the span's
// FullSpan. Every source moves on here. Out of line: the default voice's
// spans stay a few stores in WritePlan's loop.
__attribute__((noinline)) void RecordFullInto(SpanPlan& plan, Voice& voice, int32_t count) {
    if (plan.Spans < plan.MaxSpans) {
        // Field by field where the records live, as StoreSources writes: a
        // record put together first would be copied by wide loads that wait
        // on the narrow stores that built it.
        FullSpan& full = plan.Full[plan.Spans];
        for (int k = 0; k < kOscillators; ++k) {
            const Oscillator& o = voice.Oscillators[k];
            FullOscillator& to = full.Osc[k];
            to.Phase = o.Phase;
            to.PhaseStep = o.PhaseStep;
            to.PulsePhase = o.PulsePhase;
            to.PulseStep = o.PulseStep;
            to.Level = o.Amplitude;
            to.LevelStep = o.AmplitudeStep;
            to.Wave = o.Wave;
            to.Band = o.Band;
            plan.CleanFull = plan.CleanFull || o.Band;
        }
        full.NoiseOn = voice.Noise.On;
        // GivenSources(voice.SpanSources()), written in place.
        SpanStart& span = plan.Span[plan.Spans++];
        span.Start = plan.Planned;
        voice.StoreSources(span.Src);
        span.Src.Osc[0] = OscillatorSource{kTroughPhase, 0, 0, 0};
        span.Src.Band = kClassicBand;
        span.Src.Given = true;
        span.CutoffCoef = voice.Filter.CutoffCoef;
        span.Feedback = voice.Filter.Feedback;
    }
    for (Oscillator& o : voice.Oscillators) MovePhases(o, count);
    plan.Planned += count;
}

// The phases a full voice's spans move that the renderer does not carry.
__attribute__((noinline)) void MoveUnheardPhases(Voice& voice, int32_t count) {
    Oscillator& osc = voice.Oscillators[0];
    osc.PulsePhase = PhaseAfter(osc.PulsePhase, osc.PulseStep, count);
    MovePhases(voice.Oscillators[1], count);
}

inline void RecordInto(SpanPlan& plan, Voice& voice, int32_t count) {
    if (plan.FullSources) {
        RecordFullInto(plan, voice, count);
        return;
    }
    if (plan.Spans < plan.MaxSpans) { // always, for a buffer within the renderer's capacity
        SpanStart& span = plan.Span[plan.Spans++];
        span.Start = plan.Planned;
        voice.StoreSources(span.Src);
        // The full voice's clean copy (a default voice's Band may be left
        // over from a voicing before).
        span.Src.Band = voice.Full ? CleanBandIndex(voice.Oscillators[0].Band) : kClassicBand;
        plan.CleanSpans = plan.CleanSpans || span.Src.Band != kClassicBand;
        span.CutoffCoef = voice.Filter.CutoffCoef;
        span.Feedback = voice.Filter.Feedback;
    }
    Oscillator& osc = voice.Oscillators[0];
    osc.Phase = PhaseAfter(osc.Phase, osc.PhaseStep, count);
    if (voice.Full) MoveUnheardPhases(voice, count);
    plan.Planned += count;
}
} // namespace

void Voice::WritePlan(int32_t count, SpanPlan& plan) {
    plan.Spans = 0;
    plan.Planned = 0;
    plan.CleanSpans = false;
    plan.CleanFull = false;
    Plan = &plan;
    RunUpdates(count, RecordSpanHandler, [this, &plan](int32_t n) { RecordInto(plan, *this, n); });
    Plan = nullptr;
}

void Voice::RecordSpan(int32_t count) { RecordInto(*Plan, *this, count); }

// A full voice's osc 2 moved on while the plan was written; the renderer
// hands back its phase at the last span's start.
void Voice::FinishBuffer(const BufferEnd& end) {
    const uint32_t phase2 = Oscillators[1].Phase;
    SetSources(end.Src);
    if (Full) Oscillators[1].Phase = phase2;
    FinishFilter(end);
}

void Voice::FinishSources(const BufferEnd& end, const FullSpan& sources) {
    Noise.NoiseIndex = end.Src.Noise.Index;
    Noise.NoiseLevel = end.Src.Noise.Level;
    for (int k = 0; k < kOscillators; ++k) {
        Oscillator& osc = Oscillators[k];
        osc.Phase = sources.Osc[k].Phase;
        osc.PulsePhase = sources.Osc[k].PulsePhase;
        osc.Amplitude = sources.Osc[k].Level;
    }
    FinishFilter(end);
}

void Voice::FinishFilter(const BufferEnd& end) {
    Filter.FilterInputs[0] = end.FilterIn1;
    for (int k = 1; k < kFilterPoles; ++k) Filter.FilterInputs[k] = end.FilterOut[k - 1];
    for (int k = 0; k < kFilterPoles; ++k) Filter.FilterOutputs[k] = end.FilterOut[k];
}
