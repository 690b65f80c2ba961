// lumo play: plays a pattern through one machine in real time through JACK.
#include "host/cli/Command.h"
#include "host/cli/Live.h"
#include "host/cli/StopSignals.h"

#include <csignal>
#include <cstdio>
#include <ctime>

namespace cli {
namespace {

// Turns the command line of `lumo play` into one LiveOptions and hands it to RunLive, which makes
// the sound. Run refuses bad arguments before any audio work begins, then gives RunLive a callback
// that merely waits: it returns once a stop signal has arrived or the session reports that it is
// over. RunLive's result becomes the exit status.
constexpr long kPollNs = 10 * 1000000; // how often the host thread looks for the end or Ctrl-C

void Help() {
    std::printf("usage: lumo play [PATTERN|SONG.mid|-] [--loop] [--no-connect] [--port NAME]...\n"
                "                 [--patch FILE] [--gain DB] [--no-dc-block] [--machine PATH]\n"
                "\n"
                "Plays a pattern (default: the built-in demo; '-' reads standard input)\n"
                "through one Lumo machine in real time, as a JACK client named 'lumo' with\n"
                "one output port, at the server's sample rate and period. The samples are\n"
                "those 'lumo render --rate R --buffer P' writes for the server's rate R and\n"
                "period P. Stops at the end of the pattern and its one-second tail, or on\n"
                "Ctrl-C, then prints the number of xruns and the peak callback load.\n"
                "A Standard MIDI File plays as 'lumo render SONG.mid' renders it (without\n"
                "--loop or --machine).\n"
                "\n"
                "  --loop            start again at the first row instead of ending\n"
                "  --no-connect      leave the output port unconnected\n"
                "  --port NAME       connect to this input port instead of the system playback\n"
                "                    ports (may be repeated; list ports with jack_lsp)\n"
                "%s"
                "  --machine PATH    the machine library (default: lumo.so beside this program)\n"
                "\n"
                "A JACK server must be running; lumo never starts one (see the README).\n"
                "Exit status: 0 played, 1 the audio side failed, 2 bad arguments, pattern,\n"
                "patch or machine library, or no JACK server.\n",
                SoundOptionsHelp());
}

int Usage(const std::string& what) {
    std::fprintf(stderr, "lumo play: %s\n", what.c_str());
    return kExitUsage;
}

int Run(const std::vector<std::string>& args) {
    LiveOptions o;
    bool havePattern = false;
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Taking a value moves `i` itself, so the loop's own step then passes over it: an option
        // at index 0 takes args[1] and parsing resumes at 2. With nothing left, `into` and `i`
        // stay as they were.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        SoundOption taken = TakeSoundOption(a, value, o.Sound, error);
        if (taken == SoundOption::Bad) return Usage(error);
        // Empty on purpose: the option and its value are already used up, and without this branch
        // it would end as an unknown argument.
        if (taken == SoundOption::Taken) {
        } else if (a == "--loop") {
            o.Loop = true;
        } else if (a == "--no-connect") {
            o.Connect = false;
        } else if (a == "--port") {
            if (i + 1 >= args.size()) return Usage("--port needs a port name");
            o.Ports.push_back(args[++i]);
        } else if (a == "--machine") {
            if (i + 1 >= args.size()) return Usage("--machine needs a path");
            o.MachinePath = args[++i];
        } else if (a == "-" || a.empty() || a[0] != '-') {
            // A lone '-' and an empty argument count as patterns too, hence a flag of its own: an
            // empty PatternPath cannot tell whether one was given.
            if (havePattern) return Usage("more than one pattern ('" + o.PatternPath + "' and '" + a + "')");
            o.PatternPath = a;
            havePattern = true;
        } else {
            return Usage("unknown argument '" + a + "' (try 'lumo play --help')");
        }
    }
    // Tested after the loop because the two options can come in either order.
    if (!o.Connect && !o.Ports.empty()) return Usage("--no-connect and --port contradict each other");

    // Constructed before RunLive and destroyed after it, so it spans the whole session and not
    // just the wait.
    StopSignals stop({SIGINT, SIGTERM, SIGHUP}, /*restart=*/false);
    int status = RunLive(o, [](LiveSession& session) {
        // The result of nanosleep is ignored because waking early only brings the next test
        // forward. A signal landing between the test and the sleep is noticed one 10 ms poll
        // later.
        const timespec poll{0, kPollNs};
        while (!StopSignals::Requested() && !session.Over()) nanosleep(&poll, nullptr);
    });
    return status;
}

const Command kPlay("play", "play a pattern or MIDI file through the machine in real time (JACK)", 25, Run, Help);

} // namespace
} // namespace cli
