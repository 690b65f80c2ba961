// One track's monophonic voice: a note start sets the pitch, restarts the
// envelopes and schedules the control update, which then runs every 128
// samples in step with the audio and feeds the sample chain's ramps.
#pragma once

#include "patch/Parameter.h"
#include "patch/Voicing.h"
#include "patch/env.h"
#include "interface/HostInterface.h"
#include "voice/Lfo.h"
#include "voice/ControlLaws.h"
#include "voice/HzFilter.h"
#include "voice/SilentTail.h"
#include "voice/SoundState.h"
#include "voice/SpanPlan.h"
#include "voice/Timeline.h"

#include <cstdint>

struct FixedEventPool;
struct RandomGenerator;

// All of it runs inside the machine's Initialize, ApplyValues and Render, on
// the thread the host calls them on.
struct Voice {
    // The sound path, one piece per chain stage (voice/SoundState.h).
    NoiseState Noise;
    Oscillator Oscillators[kOscillators];
    FilterState Filter;
    SilentTail Tail; // both render paths' shortcuts through silent tails

    double Period = 0;               // samples per cycle of the current note, as bent
    Envelope CutoffEnvelope;         // drives Filter.CutoffCoef
    Envelope ResonanceEnvelope;      // drives Filter.Feedback
    Envelope NoiseEnvelope;          // drives Noise.NoiseLevel
    Patch* Settings = nullptr;       // the machine's patch; not owned
    const Voicing* Voiced = nullptr; // the machine's voicing; null plays the default one. Not owned
    double ToneOffset = 0;           // added to the cutoff output by the note's velocity (0: nothing)
    // What a host's controllers do beside the note's own settings (the MIDI
    // player's CC 74 and CC 1). They stay across notes; a reset voice has
    // neither.
    double ControllerCutoff = 0; // added to the cutoff output with ToneOffset (0: nothing)
    double LfoWheel = 1;         // the share of every LFO's depth under `modwheel lfo` (1: all of it)
    // The filter in Hz at the rate Attach found (voice/HzFilter.h); null at
    // 44.1 kHz, where the classic law is that filter. Process-wide; not owned.
    const HzFilterTable* RateFilter = nullptr;
    HostTiming* Timing = nullptr;         // the host's timing record; not owned
    Timeline Events;                      // the pending control update
    float* Out = nullptr;                 // where the next span is written
    RandomGenerator* Generator = nullptr; // null: the process-wide one (NextRandom); not owned
    SpanPlan* Plan = nullptr;             // set only while PlanSpans runs
    // The full voice: whether the voicing's sources (Voiced) were not the
    // default when the machine last looked (RefreshVoicing). While Full, notes, control updates and spans
    // take the full voice's laws (voice/FullVoice.cpp); otherwise they are
    // exactly the default voice's.
    bool Full = false;
    // While Full, which laws its control update takes (RefreshVoicing sets
    // it with Full): all of the full voice's (UpdateLevelsFull), or, where
    // the voicing's sources differ from the default only in the detune
    // records, the default voice's but for those records' outputs on the
    // phase steps and osc 2's share of the full voice's, every envelope
    // moving as the full voice moves it (UpdateLevelsDetuneOnly); detune
    // records whose outputs are one half at every level only step.
    enum FullUpdate : uint8_t { kUpdateFull = 0, kUpdateDetuneOnly = 1, kUpdateNoDetune = 2 };
    uint8_t FullLaws = kUpdateFull;
    bool LfoLive = false; // the LFOs moved at the last update: an envelope was not idle
    // The small fields side by side, where alignment leaves no holes between them.
    uint8_t Velocity = kMaxVelocity;     // the track's: its last Velocity byte, kMaxVelocity until one comes
    RandomGenerator LfoGenerator;        // the noise LFOs' own, restarted at each note start
    LfoState Lfos[kVoicedRecordCount];   // one per record
    double LfoPerHz = 0;                 // an LFO's phase step per update for 1 Hz, at the note's rate
    double StepPeriod = 0, NoteStep = 0; // the full update's phase step for 1 x the note, and its Period
    Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Machine's Initialize (and a host that builds a voice afresh), host
    // thread: stores the host's timing record, the machine's patch and its
    // voicing (null: the default), takes the filter in Hz for the timing's
    // rate of this moment, then binds the envelopes (BindPatch). None is
    // owned.
    void Attach(HostTiming* timing, Patch* settings, const Voicing* voicing = nullptr);
    // After Attach, or once Settings (and Voiced) are stored: each envelope
    // to its record; the detune envelopes only with a voicing.
    void BindPatch();
    // Whether the voicing's sources are not the default, into Full. The machine does it
    // for all its voices at once (Machine::RefreshVoicing); for a voice
    // driven on its own, on the thread that renders it, before its notes
    // and renders.
    void RefreshVoicing() {
        const bool butDetune = Voiced && Voiced->SourcesAreDefaultButDetune();
        Full = Voiced && (!butDetune || !Voiced->DetuneIsDefault());
        FullLaws = LawsOf(Full && butDetune, Voiced);
    }
    // FullLaws for a full voice whose sources differ from the default only
    // in the detune records (`detuneOnly`) or not, by `voicing`'s detune
    // records. Any thread.
    static uint8_t LawsOf(bool detuneOnly, const Voicing* voicing) {
        if (!detuneOnly) return kUpdateFull;
        return voicing->DetuneCannotMove() ? kUpdateNoDetune : kUpdateDetuneOnly;
    }
    // Whether the chain hears what the default voice's hears, as the last
    // update set it, but for the wave osc 1 reads: its saw, on the classic
    // cycle or a clean copy, and the noise. Any time on the thread that
    // renders the voice.
    bool HearsOneSaw() const { return Oscillators[0].Wave == kWaveSaw && Oscillators[1].Wave == kWaveOff && Noise.On; }
    // A host running machines on several threads at once (the LV2 instance),
    // host thread, before the voice plays: event nodes and noise positions
    // come from these instead of the process-wide pool and generator. Not owned.
    void AttachPoolAndGenerator(FixedEventPool* pool, RandomGenerator* generator);
    // A host that reuses a voice for a fresh start (the MIDI player's reset),
    // host or audio thread, between renderings: the voice as built, silent
    // and with no pending update (its node given back), but still attached
    // to the timing record, patch, pool and generator it had.
    void Reset();
    // A host with a pitch wheel (the MIDI player), on the thread that
    // renders the voice, between spans: the pitch of the current note times
    // `factor` (1: as the note started it), its phase steps recomputed; the
    // phases and envelopes go on. A voice that has started no note keeps
    // its silence.
    void BendPitch(double factor);
    // Whether the voice has started a note since it was built or reset; the
    // MIDI player asks before it bends, on the thread that renders the voice.
    bool HasNote() const { return NotePeriod != 0; }
    // Whether a note sounds: one started and its envelopes not all idle.
    // A note start on a sounding voice is where soft retrigger and glide
    // take effect. On the thread that renders the voice.
    bool Sounding() const { return HasNote() && !EnvelopesIdle(); }
    // Whether nothing moves but the phases and the noise: the envelopes are
    // idle and no glide is under way (the MIDI player's idle updates).
    bool Settled() const { return EnvelopesIdle() && GlideAt > GlideBlocks; }
    // A mono or legato player, on the thread that renders the voice, between
    // spans: the voice goes on to `note`'s pitch, sliding there over the
    // voicing's glide time from where it stands, or taking it at its next
    // control update without glide; envelopes, levels, phases and filter
    // go on untouched. A voice with no sounding note starts `note` as
    // ApplyTrack would. Unplayable notes are ignored.
    void Legato(uint8_t note);
    // Samples until the pending control update fires (0: first thing in the
    // next rendering), or kNoUpdate when none is pending. Reads only; on the
    // thread that renders the voice.
    static constexpr int32_t kNoUpdate = -1;
    int32_t NextUpdateDelay() const { return Events.Head ? Events.Head->Delay : kNoUpdate; }
    // How many control updates (each one noise draw) the next `count`
    // samples fire. Reads only; on the thread that renders the voice.
    int32_t UpdatesWithin(int32_t count) const;
    // Machine's ApplyValues, for each active track: reads the Note byte and
    // the Velocity byte (a new velocity takes effect at the next note start,
    // this block's included; NoVelocity changes nothing).
    void ApplyTrack(const TrackValues* values);
    // Machine's Render, for each active track: writes exactly `count` samples.
    void RenderInto(float* buffer, int32_t count);
    // Machine's staged Render, for each active track in order: runs the
    // control updates due within `count` samples, exactly as RenderInto
    // would, but only writes the spans down into `plan` (voice/SpanPlan.h).
    // Returns the voice's part for the staged renderer. The samples' state
    // stays as the buffer found it until FinishBuffer. Inline, so that the
    // part is built in the caller's registers rather than read back from
    // the stores of a call that has just returned.
    // A voice without a generator of its own draws its noise positions from
    // `shared` (null: the process-wide one) meanwhile.
    StagedVoice PlanSpans(int32_t count, SpanPlan& plan, RandomGenerator* shared = nullptr) {
        RandomGenerator* own = Generator;
        if (!own) Generator = shared;
        WritePlan(count, plan);
        Generator = own;
        return StagedVoice{&plan, &Filter, &Tail};
    }
    void WritePlan(int32_t count, SpanPlan& plan); // PlanSpans's work
    // Machine's staged Render, after the renderer: takes back the state the
    // buffer left, so that the voice ends up where RenderInto leaves it.
    void FinishBuffer(const BufferEnd& end);
    // The same for a voice that gave its input (SpanPlan::Given), whose
    // sources stand where the plan left them: the filter's memories only.
    void FinishFilter(const BufferEnd& end);
    // And for a voice whose oscillators the renderer's sources pass added
    // (SpanPlan::FullSources): its noise from `end`, its oscillators from
    // `sources`, its filter's memories.
    void FinishSources(const BufferEnd& end, const FullSpan& sources);
    // Machine's Render for a voice alone on a processor with AVX2: the same
    // as RenderInto, but each span that may sound runs the chain fused
    // (FusedSpan), which costs less than the four stage loops.
    void RenderFused(float* buffer, int32_t count);
    // A host that renders only the voices that sound (the LV2 instance),
    // audio thread, at the start of a span that no control update cuts
    // (voice/VoiceRest.cpp): FireDueUpdate fires the update due now, as the
    // next rendering would first thing; AtRest tells whether the voice's
    // next samples up to its next update are exactly zero (its levels are
    // zero and its filter holds zeros or is proven at rest with output zero;
    // Tail.Rest keeps the proof, the one both render paths keep, so that a
    // proof made here is not made again there); RunSilent then moves it on by `count` such
    // samples without computing them: afterwards it stands where RenderInto
    // would leave it (but for the signs of zeros and which of its two values
    // the first pole's memory holds) and RenderInto would have written zeros.
    void FireDueUpdate();
    bool AtRest();
    // Whether none of the envelopes moves: each of the seven is idle, and
    // the detune envelopes too while Full.
    bool EnvelopesIdle() const;
    // The update due now, for a voice whose envelopes were all idle at its
    // last update with the patch as it is now: every level, step and
    // coefficient would come out as it stands, so only the reschedule and
    // the noise position's draw are made, in the same order.
    void FireDueIdleUpdate();
    void RunSilent(int32_t count);
    // A host that lets voices at rest sleep (the MIDI player), audio thread,
    // between spans: the voice moved on by `count` samples in one step, to
    // where RunSilent over them leaves it with FireDueIdleUpdate at the
    // start of each span an update is due at. Its updates within them
    // (UpdatesWithin(count)) drew from the generator, which the caller moves
    // on; `lastDraw` is what the last of them drew (unused if none did).
    void RestOver(int32_t count, int lastDraw);
    // The sources as one record (voice/Sources.h): read at every span start
    // by the staged plan and the silence checks, written back whole at the
    // staged buffer's end. On the thread that renders the voice.
    Sources SpanSources() const {
        Sources s;
        StoreSources(s);
        return s;
    }
    // The same written field by field where the record lives (a plan's span
    // start): no whole record is put together on the way, whose wide copy
    // would wait on the narrow stores that built it.
    void StoreSources(Sources& s) const {
        s.Noise.Index = Noise.NoiseIndex;
        s.Noise.Level = Noise.NoiseLevel;
        s.Noise.LevelStep = Noise.NoiseStep;
        for (int k = 0; k < kOscillators; ++k) {
            const Oscillator& osc = Oscillators[k];
            s.Osc[k].Phase = osc.Phase;
            s.Osc[k].PhaseStep = osc.PhaseStep;
            s.Osc[k].Level = osc.Amplitude;
            s.Osc[k].LevelStep = osc.AmplitudeStep;
        }
        s.Given = false;
    }
    void SetSources(const Sources& s) {
        Noise.NoiseIndex = s.Noise.Index;
        Noise.NoiseLevel = s.Noise.Level;
        Noise.NoiseStep = s.Noise.LevelStep;
        for (int k = 0; k < kOscillators; ++k) {
            Oscillator& osc = Oscillators[k];
            osc.Phase = s.Osc[k].Phase;
            osc.PhaseStep = s.Osc[k].PhaseStep;
            osc.Amplitude = s.Osc[k].Level;
            osc.AmplitudeStep = s.Osc[k].LevelStep;
        }
    }
    // Machine's slot 5, for each active track: nothing to do.
    void Slot5Hook() {}

    // Once per control block, as the timeline's handler.
    void ControlUpdate();
    // The timeline's span renderer: the four chain stages over `count` samples at Out.
    void RenderSpan(int32_t count);
    // RenderSpan while Full: noise (or zeros), both oscillators by their
    // waves, filter, limiter (voice/FullVoice.cpp).
    void RenderSpanFull(int32_t count);
    // The chain's input of a full voice's span (noise or zeros, both
    // oscillators by their waves) into `samples`, its sources moved on:
    // RenderSpanFull's first part.
    void RenderSourcesFull(float* samples, int32_t count);
    // RenderFused's span renderer.
    void RenderSpanFused(int32_t count);
    // PlanSpans's span renderer.
    void RecordSpan(int32_t count);
    // A width output's pulse offset. Inline: both control updates take it
    // four times. The conversions truncate toward zero themselves, as
    // std::trunc would first; without SSE4.1 that call is a dozen instructions.
    static uint32_t PulseOffset(float width) { return (uint32_t(double(width) * kPulseSteps) + 1) << 24; }
    // Whether a Note byte carries a pitch the tables hold: octave 0..9, semitone 1..12.
    static bool IsPlayableNote(uint8_t note);

private:
    // Both oscillators' phase steps from Period: at a note start and when
    // the pitch moves (BendPitch, the glide).
    void SetPhaseSteps();
    double NotePeriod = 0; // Period as the note start set it, before any bend or glide
    double Bend = 1;       // the pitch factor BendPitch set since the note start
    // The glide: the factor on the note's period the voice stands at,
    // and the move under way: at the k-th control update since it began
    // (GlideAt = k) the period is NotePeriod * GlideFrom^((T - k) / T), T
    // being GlideBlocks, until k passes T. GlideBlocks -1: nothing under way.
    double GlideFactor = 1;
    double GlideFrom = 1;
    int32_t GlideBlocks = -1;
    int32_t GlideAt = 0;
    void StartNote(uint8_t note);
    void ReleaseNote();
    void UpdateLevels(); // ControlUpdate's work after its reschedule
    // The default voice's parts of a control update, which the full voice
    // whose detune records alone differ takes too: an oscillator's level
    // ramp, its width's drift, and the noise and filter.
    void RampLevel(Oscillator& osc);
    void DriftWidth(Oscillator& osc);
    void UpdateNoiseAndFilter();
    // The control update while Full by the detune records' laws (FullLaws;
    // voice/Voice.cpp): what UpdateLevelsFull computes there, without its
    // LFOs and waves.
    void UpdateLevelsDetuneOnly();
    void UpdateLevelsByLaws(); // the full voice's update by FullLaws
    // The full voice's parts of a note start and a control update (voice/FullVoice.cpp).
    // TriggerFull starts each envelope the full voice's note start starts
    // by `start` (Trigger, or Retrigger for a soft one).
    void TriggerFull(void (Envelope::*start)());
    void StartFull(int32_t rate);
    // The pitch: the note's period times the glide's factor, over the bend.
    void RetunePeriod();
    // A control update's step of a glide or legato move under way.
    void AdvanceGlide();
    // Sets up the move from the pitch the voice sounds at to NotePeriod:
    // over the voicing's glide time, or at the next update without glide.
    void GlideFromPeriod(double unbentPeriod);
    void UpdateLevelsFull();
    void SelectBands();                                 // the clean waves' copies for the steps just set
    float RecordOutput(int record, float output) const; // with its LFO's value at the phase as it stands
    double LfoDepthNow(int knob) const;                 // an LFO's depth, the wheel's share of it taken
    void MoveLfo(LfoState& lfo, int32_t rate);          // an LFO's phase on by one update
    // The filter's coefficient and feedback from the cutoff and resonance
    // outputs c and q, by the voicing's filter law.
    void SetFilterFrom(double c, double q) {
        if (RateFilter && Voiced && Relaxed(Voiced->Filter) == kFilterHz) {
            const FilterCoefficients hz = HzFilterCoefficients(*RateFilter, c, q);
            Filter.CutoffCoef = hz.CutoffCoef;
            Filter.Feedback = hz.Feedback;
            return;
        }
        Filter.CutoffCoef = CutoffCoefFor(c);
        Filter.Feedback = FeedbackFor(q);
    }
    // The renderings' run of the timeline over `count` samples, spans through `span`.
    template <class Span>
    void RunUpdates(int32_t count, SpanRendererFn renderer, Span&& span);
};
