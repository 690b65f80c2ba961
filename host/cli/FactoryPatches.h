// The factory patches of patches/, built into the program so that a
// pattern's `patch NAME` finds them wherever lumo runs. Read on the host
// thread; the table never changes.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

struct FactoryPatch {
    const char* Name; // the file's name without ".txt": "lead"
    const char* Text; // the whole file
};

// In name order; written at build time from patches/*.txt.
extern const FactoryPatch kFactoryPatches[];
extern const size_t kFactoryPatchCount;

// The patch of that name, or null.
const FactoryPatch* FindFactoryPatch(const std::string& name);

// "bass, lead, pad, pluck": every name, for messages.
std::string FactoryPatchNames();

} // namespace cli
