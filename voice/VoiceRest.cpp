// A voice at rest: once a note has faded, its levels are zero and its filter
// sits still among the zeros or subnormals, so its samples are exactly zero
// until something wakes it. A host that knows this renders nothing for it
// and moves only what the samples would have moved: the phase and the noise
// position (and the pending update's delay).
#include "voice/Bits.h"
#include "voice/Random.h"
#include "voice/SampleChain.h"
#include "voice/Tables.h"
#include "voice/Voice.h"

namespace {
// The full voice moves every phase of both oscillators; the default voice
// only oscillator 1's.
void SilentSpanHandler(void* client, int32_t count) {
    Voice& voice = *static_cast<Voice*>(client);
    if (voice.Full) {
        for (Oscillator& osc : voice.Oscillators) MovePhases(osc, count);
    } else {
        Oscillator& osc = voice.Oscillators[0];
        osc.Phase = PhaseAfter(osc.Phase, osc.PhaseStep, count);
    }
    voice.Noise.NoiseIndex = NoiseIndexAfter(voice.Noise.NoiseIndex, count);
}
} // namespace

// The timeline runs a due event before any sample: out of the list, then its
// handler, which reschedules itself on the node just given back.
void Voice::FireDueUpdate() {
    if (NextUpdateDelay() != 0) return;
    Events.Clear();
    ControlUpdate();
}

// Zero input: the filter's samples stay zero if its memories are all zeros
// (products of zeros are zeros, whatever the coefficients; only the signs of
// zeros can change), or if they are proven at rest (voice/SilentTail.h: one
// more sample of either zero gives back the same memories) with an output of
// zero. A filter whose memories merely lie among the subnormals is not
// enough: strong feedback can make them grow out of them again.
bool Voice::AtRest() {
    if (!Silent(SpanSources())) return false; // the chain's input is not zero
    const Oscillator& osc2 = Oscillators[1];
    if (Full && ((Bits(osc2.Amplitude) | Bits(osc2.AmplitudeStep)) & 0x7FFFFFFFu)) return false; // nor osc 2's share
    const double* in = Filter.FilterInputs;
    const double* out = Filter.FilterOutputs;
    uint64_t any = 0;
    for (int k = 0; k < kFilterPoles; ++k) any |= Bits(in[k]) | Bits(out[k]);
    if ((any << 1) == 0) return true;
    const bool chained = Bits(in[1]) == Bits(out[0]) && Bits(in[2]) == Bits(out[1]) && Bits(in[3]) == Bits(out[2]);
    const double a = Filter.CutoffCoef;
    return FilterAtRest(chained, in[0], out, FilterGain(a), Filter.Feedback, 1 - a, Tail.Rest) &&
           (Bits(Tail.Rest.Output) << 1) == 0;
}

bool Voice::EnvelopesIdle() const {
    for (const Oscillator& osc : Oscillators)
        if (osc.AmpEnvelope.Stage != StageIdle || osc.PulseWidthEnvelope.Stage != StageIdle) return false;
    if (Full)
        for (const Oscillator& osc : Oscillators)
            if (osc.DetuneEnvelope.Stage != StageIdle) return false;
    return CutoffEnvelope.Stage == StageIdle && ResonanceEnvelope.Stage == StageIdle &&
           NoiseEnvelope.Stage == StageIdle;
}

void Voice::FireDueIdleUpdate() {
    if (NextUpdateDelay() != 0) return;
    const EventHandler handler = Events.Head->Handler;
    Events.Clear();
    Events.Schedule(kControlBlock, handler);
    Noise.NoiseIndex = (Generator ? Generator->Next() : NextRandom()) & kNoiseMask;
}

// Phases and positions move on modulo their ranges, so any cut of the
// samples into spans leaves them where one step does; the noise position
// starts again from each update's draw, so only the last one counts.
void Voice::RestOver(int32_t count, int lastDraw) {
    if (count <= 0) return;
    if (Full) {
        for (Oscillator& osc : Oscillators) MovePhases(osc, count);
    } else {
        Oscillator& osc = Oscillators[0];
        osc.Phase = PhaseAfter(osc.Phase, osc.PhaseStep, count);
    }
    const int32_t updates = UpdatesWithin(count);
    if (updates == 0) {
        Noise.NoiseIndex = NoiseIndexAfter(Noise.NoiseIndex, count);
        if (Events.Head) Events.Head->Delay -= count;
        return;
    }
    const int32_t first = Events.Head->Delay > 0 ? Events.Head->Delay : 0;
    const int32_t last = first + (updates - 1) * kControlBlock;
    Noise.NoiseIndex = NoiseIndexAfter(lastDraw & kNoiseMask, count - last);
    Events.Head->Delay = last + kControlBlock - count;
}

void Voice::RunSilent(int32_t count) {
    const SpanRendererFn render = Events.SpanRenderer;
    Events.SpanRenderer = SilentSpanHandler;
    Events.Run(count);
    Events.SpanRenderer = render;
}
