#include "editor/Destinations.h"

#include "patch/Voicing.h"

namespace destinations {

namespace {
// In the list's order: "Osc1 Amp", "Osc1 PW", "Osc1 Detune", "Osc2 Amp",
// "Osc2 PW", "Osc2 Detune", "Noise Amp", "Filter Cutoff", "Filter Q".
// Each edits the record of its name.
constexpr int kRecords[kCount] = {0, 1, kOsc1DetuneRecord, 2, 3, kOsc2DetuneRecord, 6, 4, 5};
} // namespace

// Editor thread, on every destination change.
int RecordOf(unsigned index) { return index < unsigned(kCount) ? kRecords[index] : kNone; }

} // namespace destinations
