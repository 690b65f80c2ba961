// A voice at rest: once a note has faded, its levels are zero and its filter
// sits still among the zeros or subnormals, so its samples are exactly zero
// until something wakes it. A host that knows this renders nothing for it
// and moves only what the samples would have moved: the phase and the noise
// position (and the pending update's delay).
#include "voice/Bits.h"
#include "voice/SampleChain.h"
#include "voice/Tables.h"
#include "voice/Voice.h"

namespace {
constexpr uint64_t kDoubleExponent = 0x7FF0000000000000ull;

void SilentSpanHandler(void* client, int32_t count) {
    Voice& voice = *static_cast<Voice*>(client);
    Oscillator& osc = voice.Oscillators[0];
    osc.Phase = osc.Phase + uint32_t(count) * osc.PhaseStep;
    voice.Noise.NoiseIndex = (voice.Noise.NoiseIndex + count) & kNoiseMask;
}
} // namespace

// The timeline runs a due event before any sample: out of the list, then its
// handler, which reschedules itself on the node just given back.
void Voice::FireDueUpdate() {
    if (NextUpdateDelay() != 0) return;
    Events.Clear();
    ControlUpdate();
}

// Zero input through a filter whose memories are all zero or subnormal: its
// output, float(out4), is +-0, and the memories stay among the subnormals
// (every product with them rounds to them or below), so the samples stay
// zero. Only the memories' own bits and the signs of zeros would differ from
// computing them, and no later sample can tell: a sound that wakes the voice
// starts far above them.
bool Voice::AtRest() const {
    const Oscillator& osc = Oscillators[0];
    if ((Bits(osc.Amplitude) | Bits(osc.AmplitudeStep) | Bits(Noise.NoiseLevel) | Bits(Noise.NoiseStep)) & 0x7FFFFFFFu)
        return false; // the chain's input is not zero
    uint64_t exponents = 0;
    for (int k = 0; k < kFilterPoles; ++k) exponents |= Bits(Filter.FilterInputs[k]) | Bits(Filter.FilterOutputs[k]);
    return (exponents & kDoubleExponent) == 0;
}

void Voice::RunSilent(int32_t count) {
    const SpanRendererFn render = Events.SpanRenderer;
    Events.SpanRenderer = SilentSpanHandler;
    Events.Run(count);
    Events.SpanRenderer = render;
}
