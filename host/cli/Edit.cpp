// lumo edit: creates a machine, runs its "Edit" command (the modal "Lumo"
// dialog in a real window) and then, on request, prints the edited patch or
// renders a song with it.
#include "host/cli/Command.h"
#include "host/cli/Live.h"
#include "host/cli/MachineHost.h"
#include "host/cli/OutputPath.h"
#include "host/cli/OwnPatch.h"
#include "host/cli/Pattern.h"
#include "host/cli/PatternOrDemo.h"
#include "host/cli/RenderJob.h"
#include "host/cli/StopSignals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace cli {
namespace {

constexpr int kEditCommand = 0; // "Edit", the machine's only menu command

void Help() {
    std::printf(
        "usage: lumo edit [SONG] [--song FILE] [-o OUT.wav] [--print-patch] [--machine PATH]\n"
        "       lumo edit --play [SONG] [--port NAME]... [--no-connect] [--print-patch]\n"
        "\n"
        "Creates a machine and runs its \"Edit\" command: the modal \"Lumo\" dialog opens\n"
        "in a window on the X display. Pick a destination, drag the knobs (one unit per\n"
        "pixel, up raises), close the dialog with OK, Cancel, Enter, Escape or the\n"
        "close box; every edit is kept. Afterwards:\n"
        "\n"
        "  -o, --output OUT  render the song (or the built-in demo) with the edited patch\n"
        "                    into a 32-bit float WAV file, as 'lumo render' does ('-'\n"
        "                    for standard output); checked before the dialog opens\n"
        "  --song FILE       the pattern to render or play (see 'lumo render --help');\n"
        "                    a SONG given without the option is the same\n"
        "  --play            play the song (or the demo) in a loop through JACK while the\n"
        "                    dialog is open; every knob move is heard at the next\n"
        "                    control update\n"
        "  --port NAME       with --play: connect to this JACK port (repeatable; default:\n"
        "                    the system playback ports)\n"
        "  --no-connect      with --play: leave the output unconnected\n"
        "  --print-patch     print one line per patch record 0 to 6: the record number,\n"
        "                    then attack, decay, sustain, release, scale and offset\n"
        "  --machine PATH    the machine library (default: lumo.so beside this program)\n"
        "\n"
        "Exit status: 0 done, 1 no X display or the render or audio failed, 2 bad\n"
        "arguments, pattern or machine library, or no JACK server.\n");
}

int Usage(const std::string& what) {
    std::fprintf(stderr, "lumo edit: %s\n", what.c_str());
    return kExitUsage;
}

// A connection to the X display, opened through libX11 at run time so that
// the host itself needs no X libraries to build or to run other commands.
// It stays open while the dialog runs: an X server with no clients left
// resets itself, and would drop the dialog's own connection on the way.
class DisplayProbe {
public:
    DisplayProbe() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return;
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_) return;
        auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        if (open && close_) display_ = open(nullptr);
    }
    ~DisplayProbe() {
        if (display_) close_(display_);
        if (x11_) dlclose(x11_);
    }
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;

    bool Open() const { return display_ != nullptr; }

private:
    void* x11_ = nullptr;
    void* display_ = nullptr;
    int (*close_)(void*) = nullptr;
};

void PrintPatch(const MachineBase* machine) {
    for (int r = 0; r < ::Patch::kRecordCount; ++r) {
        const ParamData& p = OwnPatchRecord(machine, r);
        std::printf("%d %d %d %d %d %d %d\n", r, Relaxed(p.Attack), Relaxed(p.Decay), Relaxed(p.Sustain),
                    Relaxed(p.Release), Relaxed(p.Scale), Relaxed(p.Offset));
    }
    std::fflush(stdout);
}

int NoDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (name && *name)
        std::fprintf(stderr, "lumo edit: cannot open the X display '%s'; the editor needs one\n", name);
    else
        std::fprintf(stderr, "lumo edit: no X display (DISPLAY is not set); the editor needs one\n");
    return kExitFailure;
}

// lumo edit --play: the song loops through JACK on its own thread while the
// dialog edits the same machine on this one.
int RunPlaying(const std::string& songPath, const std::string& machinePath, const std::vector<std::string>& ports,
               bool connect, bool printPatch) {
    if (printPatch) {
        MachineLibrary lib;
        if (!lib.Open(machinePath)) return Usage(lib.Error());
        if (!IsOwnMachine(lib.Info()))
            return Usage(machinePath + ": --print-patch reads only the Lumo machine's patch");
    }
    DisplayProbe display;
    if (!display.Open()) return NoDisplay();
    LiveOptions o;
    o.Command = "edit";
    o.MachinePath = machinePath;
    o.PatternPath = songPath;
    o.Loop = true;
    o.Connect = connect;
    o.Ports = ports;
    bool unreadable = false;
    int status = RunLive(o, [&](LiveSession& s) {
        if (printPatch && !PatchReadable(s.Machine())) {
            unreadable = true;
            return;
        }
        s.Machine()->RunCommand(kEditCommand);
        if (printPatch) PrintPatch(s.Machine());
    });
    if (unreadable) {
        std::fprintf(stderr, "lumo edit: %s was not built with this lumo; cannot read its patch\n",
                     machinePath.c_str());
        return kExitUsage;
    }
    return status;
}

int Run(const std::vector<std::string>& args) {
    std::string songPath, output, machinePath = DefaultMachinePath();
    bool printPatch = false, play = false, connect = true;
    std::vector<std::string> ports;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto take = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "-o" || a == "--output") {
            if (!take(output)) return Usage(a + " needs a file name");
        } else if (a == "--song") {
            if (!take(songPath)) return Usage("--song needs a pattern file");
        } else if (a == "--machine") {
            if (!take(machinePath)) return Usage("--machine needs a path");
        } else if (a == "--print-patch") {
            printPatch = true;
        } else if (a == "--play") {
            play = true;
        } else if (a == "--port") {
            std::string port;
            if (!take(port)) return Usage("--port needs a JACK port name");
            ports.push_back(port);
        } else if (a == "--no-connect") {
            connect = false;
        } else if (!a.empty() && (a[0] != '-' || a == "-") && songPath.empty()) {
            songPath = a;
        } else {
            return Usage("unknown argument '" + a + "' (try 'lumo edit --help')");
        }
    }
    if (play && !output.empty()) return Usage("--play and -o do not go together");
    if (!play && (!ports.empty() || !connect)) return Usage("--port and --no-connect need --play");
    if (!songPath.empty() && output.empty() && !play)
        return Usage("a song needs -o OUT.wav to render it, or --play");
    if (play) return RunPlaying(songPath, machinePath, ports, connect, printPatch);

    // Everything that can be refused is refused before the window opens, so
    // the user never edits a patch that then goes nowhere.
    Pattern pattern;
    std::string error;
    OutputPath out;
    if (!output.empty()) {
        if (output == "-" && printPatch) return Usage("--print-patch and -o - would both write to standard output");
        if (!CheckOutputPath(output, {songPath, machinePath}, out, error)) return Usage(error);
        if (!LoadPatternOrDemo(songPath.empty() ? std::nullopt : std::optional<std::string>(songPath), pattern,
                               error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
    }
    int rate = pattern.Rate > 0 ? pattern.Rate : kDefaultRate;
    int tracks = pattern.Tracks > 0 ? pattern.Tracks : 1;
    if (!output.empty() && double(RenderFrames(pattern, rate, kDefaultTailSeconds)) / rate > kMaxRenderSeconds)
        return Usage("the song is longer than the render limit");

    MachineHost host;
    if (!host.Load(machinePath)) return Usage(host.Error());
    if (printPatch && !IsOwnMachine(host.Info()))
        return Usage(machinePath + ": --print-patch reads only the Lumo machine's patch");
    DisplayProbe display;
    if (!display.Open()) return NoDisplay();
    // With nothing to render, the machine runs at the host's own tempo.
    bool song = !output.empty();
    host.Start({rate, tracks, kDefaultBuffer}, song ? pattern.Tempo : kHostBeatsPerMinute,
               song ? pattern.RowsPerBeat : kHostTicksPerBeat);
    MachineBase* machine = host.Machine();
    if (printPatch && !PatchReadable(machine)) {
        std::fprintf(stderr, "lumo edit: %s was not built with this lumo; cannot read its patch\n",
                     machinePath.c_str());
        return kExitUsage;
    }

    machine->RunCommand(kEditCommand); // returns when the dialog closes

    if (printPatch) PrintPatch(machine);
    int status = kExitOk;
    if (!output.empty()) {
        RenderSettings settings;
        RenderSummary summary;
        RenderOutcome outcome;
        {
            StopSignals stop({SIGINT, SIGTERM}, /*restart=*/true);
            outcome = RenderPatternToWav(host, pattern, settings, out, StopSignals::Flag(), summary, error);
        }
        if (outcome == RenderOutcome::Ok) {
            std::fprintf(stderr, "lumo edit: wrote %s: %s\n", out.Name().c_str(), FormatSummary(summary).c_str());
        } else {
            const std::string lost = out.Stdout ? "the stream is cut short" : output + " not written";
            std::fprintf(stderr, "lumo edit: %s\n",
                         outcome == RenderOutcome::Interrupted ? ("interrupted; " + lost).c_str() : error.c_str());
            status = kExitFailure;
        }
    }
    return status;
}

const Command kEdit("edit", "open the patch editor dialog, then print or render the patch", 30, Run, Help);

} // namespace
} // namespace cli
