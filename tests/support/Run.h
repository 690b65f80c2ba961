// Runs build/lumo, or any shell command line, and returns what it said: for
// the tests of the command-line host and of the built binaries.
#pragma once

#include <string>

namespace support {

struct RunResult {
    int Status = -1; // the exit status; -1 when the command did not exit (a signal)
    std::string Out, Err;
};

// The build's command-line host, build/lumo.
const std::string& LumoPath();

// Runs commandLine with /bin/sh in dir (the current directory when empty);
// standard output and standard error come back apart.
RunResult RunShell(const std::string& commandLine, const std::string& dir = "");
// RunShell of build/lumo with args (a shell text: quote what needs it).
RunResult RunLumo(const std::string& args, const std::string& dir = "");

} // namespace support
