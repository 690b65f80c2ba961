/*
 * Finds and lists the built-in patches by scanning their table in order.
 */
#include "host/cli/FactoryPatches.h"

namespace cli {

const FactoryPatch* FindFactoryPatch(const std::string& name) {
    // Names must match exactly, case included.
    for (size_t i = 0; i < kFactoryPatchCount; ++i)
        if (name == kFactoryPatches[i].Name) return &kFactoryPatches[i];
    return nullptr;
}

std::string FactoryPatchNames() {
    std::string names;
    // The comma goes before each name but the first, so an empty table gives "".
    for (size_t i = 0; i < kFactoryPatchCount; ++i) names += (i ? ", " : "") + std::string(kFactoryPatches[i].Name);
    return names;
}

} // namespace cli
