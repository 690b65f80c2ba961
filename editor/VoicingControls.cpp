#include "editor/VoicingControls.h"

namespace controls {

namespace {
// By list entry: "<disable>", "Sawtooth", "Pulse".
constexpr int kEntryWaves[kWaveEntries] = {kWaveOff, kWaveSaw, kWavePulse};

int InList(int entry, int entries) { return entry >= 0 && entry < entries ? entry : -1; }
} // namespace

// Editor thread, when the dialog opens.
int WaveEntry(int wave) {
    for (int e = 0; e < kWaveEntries; ++e)
        if (kEntryWaves[e] == wave) return e;
    return -1;
}

// Editor thread, on a confirmed choice in a wave list.
int WaveOfEntry(int entry) { return entry >= 0 && entry < kWaveEntries ? kEntryWaves[entry] : -1; }

// Editor thread, on a confirmed choice in the curve or LFO list.
int CurveOfEntry(int entry) { return InList(entry, kCurveEntries); }
int ShapeOfEntry(int entry) { return InList(entry, kLfoShapes); }

// Editor thread, on a click on either octave box.
int OctaveOfBoxes(bool up, bool down) { return up == down ? 0 : up ? 1 : -1; }

// Editor thread, when the dialog opens.
OctaveBoxes BoxesOfOctave(int octave) { return {octave > 0, octave < 0}; }

// Editor thread, on every drag step of RATE or DEPTH.
void SetLfoRate(LfoParams& lfo, int value) { lfo.Rate.store(value, std::memory_order_relaxed); }
void SetLfoDepth(LfoParams& lfo, int value) { lfo.Depth.store(value, std::memory_order_relaxed); }

} // namespace controls
