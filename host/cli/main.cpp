// lumo: a small command-line stand-in for the Pelta host. It loads machine
// libraries the way the host does and drives them from the command line.
#include "host/cli/Command.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace cli {

namespace {
std::vector<const Command*>& Registry() {
    static std::vector<const Command*> commands;
    return commands;
}
} // namespace

Command::Command(const char* name, const char* summary, int rank, int (*run)(const std::vector<std::string>&),
                 void (*help)())
    : Name(name), Summary(summary), Rank(rank), Run(run), PrintHelp(help) {
    auto& r = Registry();
    r.push_back(this);
    std::sort(r.begin(), r.end(), [](const Command* a, const Command* b) { return a->Rank < b->Rank; });
}

const std::vector<const Command*>& Commands() { return Registry(); }

std::string ExecutableDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string s(path);
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? "./" : s.substr(0, slash + 1);
}

std::string DefaultMachinePath() { return ExecutableDir() + "lumo.so"; }

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

} // namespace cli

static void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: lumo COMMAND [OPTIONS]\n"
                      "\n"
                      "A command-line host for the Lumo synthesizer machine.\n"
                      "\n"
                      "commands:\n");
    for (const cli::Command* c : cli::Commands()) std::fprintf(out, "  %-8s %s\n", c->Name, c->Summary);
    std::fprintf(out, "\n"
                      "Run 'lumo COMMAND --help' for a command's options.\n"
                      "Exit status: 0 success, 1 the work failed, 2 bad arguments or input.\n");
}

namespace {

// Runs the command line and returns its exit status. Output to stdout is
// buffered; main checks that it all got written.
int Dispatch(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return cli::kExitUsage;
    }
    std::string name = argv[1];
    if (cli::IsHelp(name) || name == "help") {
        if (name == "help" && argc > 2) {
            for (const cli::Command* c : cli::Commands())
                if (argv[2] == std::string(c->Name)) {
                    c->PrintHelp();
                    return cli::kExitOk;
                }
        }
        PrintUsage(stdout);
        return cli::kExitOk;
    }
    for (const cli::Command* c : cli::Commands()) {
        if (name == c->Name) {
            std::vector<std::string> args(argv + 2, argv + argc);
            for (const std::string& a : args)
                if (cli::IsHelp(a)) {
                    c->PrintHelp();
                    return cli::kExitOk;
                }
            return c->Run(args);
        }
    }
    std::fprintf(stderr, "lumo: unknown command '%s' (try 'lumo --help')\n", name.c_str());
    return cli::kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away (`lumo render -o - | head`) is a write error
    // that each writer reports, not a signal that ends lumo with its work
    // half done (an edit unsaved, a file not renamed into place).
    std::signal(SIGPIPE, SIG_IGN);
    int status = Dispatch(argc, argv);
    // A full disk or a closed pipe on stdout would otherwise pass unnoticed:
    // stdio reports it only to whoever asks. A status that is already a
    // failure stays.
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    if (!flushed || std::ferror(stdout)) {
        std::string what = "lumo";
        for (const cli::Command* c : cli::Commands())
            if (argc >= 2 && argv[1] == std::string(c->Name)) what += " " + std::string(c->Name);
        if (!flushed && errno != 0)
            std::fprintf(stderr, "%s: cannot write the standard output (%s)\n", what.c_str(), std::strerror(errno));
        else
            std::fprintf(stderr, "%s: cannot write the standard output\n", what.c_str());
        if (status == cli::kExitOk) status = cli::kExitFailure;
    }
    return status;
}
