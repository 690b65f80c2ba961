// The factory patches of patches/, built in at build time so that a
// pattern's `patch NAME` finds them wherever lumo runs, and program change n
// loads the n-th of them: counted from 0 in the order of their names (bass,
// lead, pad, pluck, ...), as a preset of the same name sets them.
#pragma once

#include "frontend/PatchFile.h"

#include <string>

struct FactoryPatchText {
    const char* Name; // the file's name without ".txt": "lead"
    const char* Text; // the whole file
};

// In name order; written at build time from patches/*.txt (EmbedPatches.cmake).
extern const FactoryPatchText kFactoryPatchTexts[];
extern const int kFactoryPatchTextCount;

// Any thread. The patch of that name, or null.
const FactoryPatchText* FindFactoryPatch(const std::string& name);
// "bass, lead, pad, pluck": every name, for messages.
std::string FactoryPatchNames();

int FactoryPatchCount();
// The name of patch n, 0 <= n < FactoryPatchCount().
const char* FactoryPatchName(int n);
// Patch n as read from its text; null when there is no patch n. The texts
// are read on the first call in the process (any thread; it allocates), so
// a player makes that call before its audio starts.
const PatchFile* FactoryPatch(int n);
