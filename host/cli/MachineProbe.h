// Trying a machine library out in a child process before this one loads it,
// as hosts scan plug-ins apart from themselves: the child reads its
// descriptor, creates a machine and renders one short buffer with notes on
// every track. A library that kills the child (a crash, an exit of its own,
// an exception) or writes past a buffer it was handed is refused before it
// can do that to the host.
#pragma once

#include <string>

namespace cli {

// Host thread, before the library is loaded here. True when the child got
// through, or stopped at a refusal MachineLibrary::Open makes itself (it
// then says why). False, with one line in `error` (naming the path), when
// the library is unsafe to load. A library already tried in this process
// (the same file, unchanged) is not tried again.
bool ProbeMachineLibrary(const std::string& path, std::string& error);

} // namespace cli
