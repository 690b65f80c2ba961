// What the dialog's lists and boxes mean for the voicing and the record
// being edited, apart from any window: which entry shows which wave, curve
// or LFO shape, what osc 2's two octave boxes say together, and the LFO
// knobs' writers. The dialog (and any other face on the same controls)
// reads and writes the machine through these.
#pragma once

#include "patch/Voicing.h"

namespace controls {

// The Osc 1 and Osc 2 lists: "<disable>", "Sawtooth", "Pulse".
constexpr int kWaveEntries = 3;
// The entry that shows `wave` (an OscWave).
int WaveEntry(int wave);
// The OscWave of list entry `entry`, or -1 for none (no selection, beyond the list).
int WaveOfEntry(int entry);

// The curve list ("Linear", "Curve 1", "Curve 2") holds the curves 0, 1, 2
// in order; the LFO list ("Triangle", "Sine", "Sawtooth", "Square",
// "Noise") the LfoShapes. The curve or shape of an entry, or -1 for none.
constexpr int kCurveEntries = 3;
int CurveOfEntry(int entry);
int ShapeOfEntry(int entry);

// Osc 2's boxes "+1 /" and "-1 octave": one of them ticked moves osc 2 an
// octave up or down; both ticked, or neither, leave it at the note's octave.
int OctaveOfBoxes(bool up, bool down);
struct OctaveBoxes {
    bool Up, Down;
};
// The boxes that show `octave` (-1, 0, +1); 0 shows both clear.
OctaveBoxes BoxesOfOctave(int octave);

// The RATE and DEPTH knobs' writers: one knob value 0..127 into the LFO of
// the record being edited. Editor thread; the audio thread reads the field
// at its next control update.
using LfoSetter = void (*)(LfoParams& lfo, int value);
void SetLfoRate(LfoParams& lfo, int value);
void SetLfoDepth(LfoParams& lfo, int value);

} // namespace controls
