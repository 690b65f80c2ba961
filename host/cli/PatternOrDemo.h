// The pattern a command plays: a file, standard input, or the built-in demo.
#pragma once

#include "host/cli/Pattern.h"

#include <optional>
#include <string>

namespace cli {

// Host thread. Loads `path` as LoadPattern does ("-" reads standard input),
// or without one parses the demo (called "<demo>" in messages). On failure
// returns false and `error` is one line.
bool LoadPatternOrDemo(const std::optional<std::string>& path, Pattern& out, std::string& error);

} // namespace cli
