// The full voice: the parts of a note start, a control update and a span
// that a voicing other than the default brings (patch/Voicing.h). Both
// oscillators sound by their waves, osc 2 an octave away if asked; records 7
// and 8 detune them; each record's LFO adds to its output; the noise may be
// left out. Everything the default voice computes is computed here by the
// same laws (voice/ControlLaws.h), so a voicing that changes one thing
// changes only that. All of it on the thread that renders the voice.
#include "voice/CleanWaves.h"
#include "voice/ControlLaws.h"
#include "voice/Detune.h"
#include "voice/Random.h"
#include "voice/SampleChain.h"
#include "voice/Tables.h"
#include "voice/Voice.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kAmpRecord[kOscillators] = {0, 2};
constexpr int kWidthRecord[kOscillators] = {1, 3};
constexpr int kCutoffRecord = 4;
constexpr int kResonanceRecord = 5;
constexpr int kNoiseRecord = 6;
constexpr int kDetuneRecord[kOscillators] = {kOsc1DetuneRecord, kOsc2DetuneRecord};
// The records whose values ramp over the block (levels and widths); the
// others (cutoff, resonance, detunes) hold the value at its start.
constexpr bool kRampedRecord[kVoicedRecordCount] = {true, true, true, true, false, false, true, false, false};

// Anything but saw or pulse is off.
int32_t HeardWave(int32_t wave) { return wave == kWaveSaw || wave == kWavePulse ? wave : kWaveOff; }

double OctaveFactorOf(int32_t octave) { return octave < 0 ? 0.5 : octave > 0 ? 2.0 : 1.0; }

} // namespace

// A record's LFO depth as the wheel lets it through, where the voicing says
// `modwheel lfo`.
inline double Voice::LfoDepthNow(int knob) const {
    const double depth = LfoDepth(knob);
    return Relaxed(Voiced->ModwheelLfo) && LfoWheel != 1 ? depth * LfoWheel : depth;
}

float Voice::RecordOutput(int record, float output) const {
    const LfoParams& lfo = Voiced->Lfo[record];
    if (!Relaxed(lfo.Enabled)) return output;
    return WithLfo(output, LfoDepthNow(Relaxed(lfo.Depth)), LfoValue(Lfos[record], Relaxed(lfo.Shape)));
}

// Osc 2's envelopes are triggered only when it sounds; the LFOs start their
// cycles at phase 0, each with a fresh value from the restarted generator,
// so that a note renders the same whatever came before it.
void Voice::TriggerFull(void (Envelope::*start)()) {
    const bool osc2 = HeardWave(Relaxed(Voiced->Osc2Wave)) != kWaveOff;
    (Oscillators[0].AmpEnvelope.*start)();
    (Oscillators[0].PulseWidthEnvelope.*start)();
    if (osc2) {
        (Oscillators[1].AmpEnvelope.*start)();
        (Oscillators[1].PulseWidthEnvelope.*start)();
    }
    (CutoffEnvelope.*start)();
    (ResonanceEnvelope.*start)();
    (NoiseEnvelope.*start)();
    for (Oscillator& osc : Oscillators) (osc.DetuneEnvelope.*start)();
}

void Voice::StartFull(int32_t rate) {
    TriggerFull(&Envelope::Trigger);
    LfoGenerator = RandomGenerator();
    for (LfoState& lfo : Lfos) {
        lfo.Phase = 0;
        lfo.Value = LfoDraw(LfoGenerator);
        lfo.NextShape = kNoShape;
        lfo.StepKnob = kNoKnob;
    }
    LfoLive = true;
    LfoPerHz = LfoPerHzAt(rate);
    for (int k = 0; k < kOscillators; ++k) {
        Oscillator& osc = Oscillators[k];
        osc.Amplitude = 0;
        osc.Phase = 0;
        osc.PulsePhase = PulseOffset(RecordOutput(kWidthRecord[k], osc.PulseWidthEnvelope.Output()));
    }
}

// An LFO's phase one update on by its RATE knob `rate`, a new noise value
// drawn where it wraps.
inline void Voice::MoveLfo(LfoState& lfo, int32_t rate) {
    if (rate != lfo.StepKnob) { // the step anew only where the knob moved
        lfo.StepKnob = rate;
        lfo.Step = LfoStep(LfoRateHz(rate), LfoPerHz);
    }
    const uint32_t next = lfo.Phase + lfo.Step;
    if (next < lfo.Phase) lfo.Value = LfoDraw(LfoGenerator);
    lfo.Phase = next;
}

// Every envelope moves first, so that the LFOs know whether any still
// does: while one does, each LFO's value before the block is taken at its
// phase, the phase moves on by its rate (a new noise value each time it
// wraps) and the value after the block is taken there; once all are idle
// the LFOs stand still and add nothing, and the ramps come down to the
// envelopes' own outputs over the block in which they stop.
void Voice::UpdateLevelsFull() {
    const Voicing& voicing = *Voiced;
    Envelope* const envelopes[kVoicedRecordCount] = {&Oscillators[0].AmpEnvelope,
                                                     &Oscillators[0].PulseWidthEnvelope,
                                                     &Oscillators[1].AmpEnvelope,
                                                     &Oscillators[1].PulseWidthEnvelope,
                                                     &CutoffEnvelope,
                                                     &ResonanceEnvelope,
                                                     &NoiseEnvelope,
                                                     &Oscillators[0].DetuneEnvelope,
                                                     &Oscillators[1].DetuneEnvelope};
    const int32_t waves[kOscillators] = {HeardWave(Relaxed(voicing.Osc1Wave)), HeardWave(Relaxed(voicing.Osc2Wave))};
    const bool noise = Relaxed(voicing.Noise) != 0;
    // The records whose outputs nothing reads this block (an off
    // oscillator's level, the noise's when it is off): their envelopes and
    // LFOs move on, but no output is computed.
    const bool unread[kVoicedRecordCount] = {
        waves[0] == kWaveOff, false, waves[1] == kWaveOff, false, false, false, !noise, false, false};
    float before[kVoicedRecordCount], after[kVoicedRecordCount];
    // Both loops unrolled: each record's curve, clamps and LFO shape get
    // branches of their own, which the processor learns, where one branch
    // taking the nine records in turn is mispredicted.
    int32_t stages = 0; // StageIdle is 0: no bit set when all are idle
#pragma GCC unroll 9
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        Envelope& envelope = *envelopes[r];
        if (unread[r]) { // what Output would report, without it
            envelope.CheckCurve();
            envelope.Advance();
        } else if (!kRampedRecord[r]) { // only the value at the block's start is read
            before[r] = after[r] = envelope.Output();
            envelope.Advance();
        } else {
            const Envelope::Move move = envelope.OutputsAroundAdvance();
            before[r] = move.Before;
            after[r] = move.After;
        }
        stages |= envelope.Stage;
    }
    const bool live = stages != StageIdle; // as !EnvelopesIdle()
    const bool wasLive = LfoLive;
    const bool wheel = Relaxed(voicing.ModwheelLfo) && LfoWheel != 1; // read once for all nine
#pragma GCC unroll 9
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        const LfoParams& params = voicing.Lfo[r];
        if (!Relaxed(params.Enabled)) continue;
        LfoState& lfo = Lfos[r];
        if (unread[r]) {
            lfo.NextShape = kNoShape; // no value kept: the next update that reads one takes it anew
            if (live) MoveLfo(lfo, Relaxed(params.Rate));
            continue;
        }
        const int32_t shape = Relaxed(params.Shape);
        double depth = LfoDepth(Relaxed(params.Depth));
        if (wheel) depth = depth * LfoWheel; // as LfoDepthNow
        // The value at the phase as it stands is the last update's after
        // value, unless the shape has changed since.
        const double l0 = !wasLive ? 0 : lfo.NextShape == shape ? lfo.Next : LfoValue(lfo, shape);
        before[r] = WithLfo(before[r], depth, l0);
        if (!live) {
            lfo.NextShape = kNoShape;
            if (kRampedRecord[r]) after[r] = WithLfo(after[r], depth, 0);
            continue;
        }
        MoveLfo(lfo, Relaxed(params.Rate));
        lfo.Next = LfoValue(lfo, shape);
        lfo.NextShape = shape;
        if (kRampedRecord[r]) after[r] = WithLfo(after[r], depth, lfo.Next);
    }
    LfoLive = live;

    if (Period != StepPeriod) { // the note's step, anew only where the pitch moved
        StepPeriod = Period;
        NoteStep = kPhaseOne / (Period / kWaveCycle);
    }
    const double step = NoteStep;
    Oscillators[0].PhaseStep = DetunedStep(step, before[kDetuneRecord[0]]);
    Oscillators[1].PhaseStep =
        DetunedStep(step * OctaveFactorOf(Relaxed(voicing.Osc2Octave)), before[kDetuneRecord[1]]);
    for (int k = 0; k < kOscillators; ++k) {
        Oscillator& osc = Oscillators[k];
        osc.Wave = waves[k];
        if (osc.Wave == kWaveOff) {
            osc.Amplitude = 0;
            osc.AmplitudeStep = 0;
        } else {
            osc.Amplitude = before[kAmpRecord[k]];
            osc.AmplitudeStep = float((double(after[kAmpRecord[k]]) - osc.Amplitude) * kPerControlBlock);
        }
        osc.PulseStep =
            PulseStepFor(osc.PhaseStep, PulseOffset(before[kWidthRecord[k]]), PulseOffset(after[kWidthRecord[k]]));
    }
    SelectBands();
    Noise.On = noise;
    if (Noise.On) {
        const double y0 = before[kNoiseRecord], y1 = after[kNoiseRecord];
        Noise.NoiseLevel = float(y0 * y0);
        Noise.NoiseStep = float((y1 * y1 - Noise.NoiseLevel) * kPerControlBlock);
    } else {
        Noise.NoiseLevel = 0;
        Noise.NoiseStep = 0;
    }
    Noise.NoiseIndex = (Generator ? Generator->Next() : NextRandom()) & kNoiseMask;
    double c = before[kCutoffRecord];
    const double shift = ToneOffset + ControllerCutoff;          // the note's velocity and the host's controller
    if (shift != 0) c = std::min(std::max(c + shift, 0.0), 1.0); // held to 0..1
    SetFilterFrom(c, before[kResonanceRecord]);
}

// Clean waves: each oscillator's copy by its phase step, a pulse's by the
// faster of its two phases; the classic cycle below C-4 and without them.
void Voice::SelectBands() {
    if (Relaxed(Voiced->Waves) != kWavesClean) {
        for (Oscillator& osc : Oscillators) osc.Band = nullptr;
        return;
    }
    const uint32_t classicBelow = CleanClassicBelow(Timing->AudioRate);
    for (Oscillator& osc : Oscillators) {
        if (osc.Wave == kWaveOff) { // nothing reads the copy of an oscillator no one hears
            osc.Band = nullptr;
            continue;
        }
        uint32_t step = osc.PhaseStep;
        if (osc.Wave == kWavePulse) {
            const uint32_t pulse = osc.PulseStep > (1u << 31) ? uint32_t(-int64_t(osc.PulseStep)) : osc.PulseStep;
            step = std::max(step, pulse);
        }
        osc.Band = CleanBandFor(step, classicBelow);
    }
}

void Voice::RenderSpanFull(int32_t count) {
    RenderSourcesFull(Out, count);
    FilterStage(Filter, Tail, Out, count);
    LimiterStage(Out, count);
    Out += count;
}

// Without noise the chain's input starts from +0 and the noise position
// moves on as the samples would have moved it.
void Voice::RenderSourcesFull(float* samples, int32_t count) {
    if (Noise.On) {
        NoiseStage(Noise, samples, count);
    } else {
        ZeroStage(samples, count);
        Noise.NoiseIndex = (Noise.NoiseIndex + count) & kNoiseMask;
    }
    for (Oscillator& osc : Oscillators) {
        switch (osc.Wave) {
        case kWaveSaw: osc.Band ? CleanSawStage(osc, samples, count) : SawStage(osc, samples, count); break;
        case kWavePulse: osc.Band ? CleanPulseStage(osc, samples, count) : PulseStage(osc, samples, count); break;
        default: MovePhases(osc, count); break;
        }
    }
}
