// The destination list of the editor: which patch record each entry edits.
#pragma once

namespace destinations {

constexpr int kCount = 9; // entries of the destination list
constexpr int kNone = -1; // an entry the editor cannot edit yet

// Record number (0..6) edited by entry `index`, or kNone for entries 2 to 5
// and anything beyond the list. The index is unsigned, so "no selection" (-1)
// falls beyond the list.
int RecordOf(unsigned index);

} // namespace destinations
