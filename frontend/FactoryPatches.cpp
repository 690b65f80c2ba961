/*
 * Finds built-in patches by name or by number. A name search walks the raw text table and parses
 * nothing; a number returns an entry of a parsed cache, which the first in-range request fills for
 * the whole table.
 */
#include "frontend/FactoryPatches.h"

#include <vector>

namespace {
// Every text read once; a text that does not parse (the tests read every
// factory patch) leaves the defaults.
const std::vector<PatchFile>& Parsed() {
    // Threads that arrive during this first build wait for it to finish.
    static const std::vector<PatchFile> patches = [] {
        std::vector<PatchFile> out(static_cast<size_t>(kFactoryPatchTextCount));
        std::string error;
        for (int i = 0; i < kFactoryPatchTextCount; ++i)
            ParsePatchFile(kFactoryPatchTexts[i].Text, kFactoryPatchTexts[i].Name, out[size_t(i)], error);
        return out;
    }();
    return patches;
}
} // namespace

const FactoryPatchText* FindFactoryPatch(const std::string& name) {
    for (int i = 0; i < kFactoryPatchTextCount; ++i)
        if (name == kFactoryPatchTexts[i].Name) return &kFactoryPatchTexts[i];
    return nullptr;
}

std::string FactoryPatchNames() {
    std::string names;
    for (int i = 0; i < kFactoryPatchTextCount; ++i) names += (i ? ", " : "") + std::string(kFactoryPatchTexts[i].Name);
    return names;
}

int FactoryPatchCount() { return kFactoryPatchTextCount; }

const char* FactoryPatchName(int n) { return kFactoryPatchTexts[n].Name; }

const PatchFile* FactoryPatch(int n) {
    if (n < 0 || n >= kFactoryPatchTextCount) return nullptr;
    // The vector never changes once built, so callers may keep this pointer while the program
    // runs.
    return &Parsed()[size_t(n)];
}
