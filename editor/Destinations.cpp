#include "editor/Destinations.h"

namespace destinations {

namespace {
// In the list's order: "Osc1 Amp", "Osc1 PW", "Osc1 Detune", "Osc2 Amp",
// "Osc2 PW", "Osc2 Detune", "Noise Amp", "Filter Cutoff", "Filter Q".
// "Osc1 PW" edits record 3, the record every voice binds to its second
// oscillator's pulse width; records 1 and 2 are not reachable.
constexpr int kRecords[kCount] = {0, 3, kNone, kNone, kNone, kNone, 6, 4, 5};
} // namespace

// Editor thread, on every destination change.
int RecordOf(unsigned index) { return index < unsigned(kCount) ? kRecords[index] : kNone; }

} // namespace destinations
