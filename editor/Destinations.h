// The destination list of the editor: which record each entry edits, by
// its name ("Osc1 Detune" record 7, "Osc2 Detune" record 8).
#pragma once

namespace destinations {

constexpr int kCount = 9; // entries of the destination list
constexpr int kNone = -1; // no entry: nothing to edit

// Record number (0..8, as VoicedRecord numbers them) edited by entry
// `index`, or kNone beyond the list. The index is unsigned, so "no
// selection" (-1) falls beyond the list.
int RecordOf(unsigned index);

} // namespace destinations
