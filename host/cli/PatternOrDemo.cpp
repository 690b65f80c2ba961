/*
 * Picks the source by whether a path is present; an empty path still counts.
 */
#include "host/cli/PatternOrDemo.h"

#include "host/cli/DemoPattern.h"

namespace cli {

bool LoadPatternOrDemo(const std::optional<std::string>& path, Pattern& out, std::string& error) {
    return path ? LoadPattern(*path, out, error) : ParsePattern(DemoPattern(), "<demo>", out, error);
}

} // namespace cli
