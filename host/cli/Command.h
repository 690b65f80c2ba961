// Subcommands of the lumo host. Each lives in its own file and registers
// itself with a static Command object, so adding one touches nothing else.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Conventional exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the work itself failed (I/O, audio device)
constexpr int kExitUsage = 2;   // bad arguments or input, or an unusable machine library

struct Command {
    const char* Name;
    const char* Summary;
    int Rank;                                         // listing order in `lumo --help`
    int (*Run)(const std::vector<std::string>& args); // args after the subcommand name
    void (*PrintHelp)();

    Command(const char* name, const char* summary, int rank, int (*run)(const std::vector<std::string>&),
            void (*help)());
};

const std::vector<const Command*>& Commands();

// The directory of the running executable, with a trailing slash.
std::string ExecutableDir();

// The default machine library: lumo.so beside the executable.
std::string DefaultMachinePath();

// True when the argument asks for help.
bool IsHelp(const std::string& arg);

} // namespace cli
