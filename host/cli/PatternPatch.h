// A pattern's `patch NAME`: the patch a song asks for, a factory patch by
// name or a patch file named relative to the pattern's own file. Host
// thread, after the pattern is read and before any machine is made.
#pragma once

#include "frontend/PatchFile.h"
#include "host/cli/Pattern.h"

#include <string>

namespace cli {

// Reads the patch `pattern` names into `out`. False with `error` one line:
// "PATTERN:LINE: ..." when the name is neither a factory patch nor a file,
// the patch file's own "FILE:LINE: ..." when that file is bad.
bool LoadPatternPatch(const Pattern& pattern, PatchFile& out, std::string& error);

} // namespace cli
