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
#include "host/cli/PendingFile.h"
#include "host/cli/SoundOptions.h"
#include "host/cli/RenderJob.h"
#include "host/cli/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace cli {
namespace {

constexpr int kEditCommand = 0; // "Edit", the machine's only menu command

void Help() {
    std::printf("usage: lumo edit [SONG] [--song FILE] [-o OUT.wav] [--patch FILE] [--save-patch FILE]\n"
                "                 [--print-patch] [--gain DB] [--no-dc-block] [--machine PATH]\n"
                "       lumo edit --play [SONG] [--port NAME]... [--no-connect] [--patch FILE]\n"
                "                 [--save-patch FILE] [--print-patch] [--gain DB] [--no-dc-block]\n"
                "\n"
                "Creates a machine and runs its \"Edit\" command: the modal \"Lumo\" dialog opens\n"
                "in a window on the X display, and lumo edit waits until it is closed. Pick a\n"
                "destination, drag the knobs (one unit per pixel, up raises), close the dialog\n"
                "with OK, Cancel, Enter, Escape or the close box; every edit is kept.\n"
                "Afterwards:\n"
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
                "  --save-patch FILE write the edited patch to FILE when the dialog closes, as a\n"
                "                    patch file for --patch; checked before the dialog opens\n"
                "  --print-patch     print the edited patch on standard output, in the same form\n"
                "  --force           replace OUT.wav or the saved patch even when read-only\n"
                "%s"
                "  --machine PATH    the machine library (default: lumo.so beside this program)\n"
                "\n"
                "If the X display goes away while the dialog is open, the edits made so far\n"
                "count as if the dialog had been closed: they are printed, saved and\n"
                "rendered as asked, and lumo edit exits with 1.\n"
                "\n"
                "Exit status: 0 done, 1 no X display, the display lost, or the render, audio\n"
                "or saving failed, 2 bad arguments, pattern, patch or machine library, or no\n"
                "JACK server.\n",
                SoundOptionsHelp());
}

int Usage(const std::string& what) {
    std::fprintf(stderr, "lumo edit: %s\n", what.c_str());
    return kExitUsage;
}

// A connection to the X display, opened through libX11 at run time so that
// the host itself needs no X libraries to build or to run other commands.
// It stays open while the dialog runs: an X server with no clients left
// resets itself, and would drop the dialog's own connection on the way.
// Afterwards it tells whether the display went away meanwhile: Xlib's own
// answer to a lost connection is to end the process, so the probe's
// connection gets an exit handler that only takes note (libX11 1.8 and later;
// with an older one a lost display still ends lumo).
class DisplayProbe {
public:
    DisplayProbe() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return;
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_) return;
        auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
        sync_ = reinterpret_cast<int (*)(void*, int)>(dlsym(x11_, "XSync"));
        auto setIoHandler = reinterpret_cast<IoHandler (*)(IoHandler)>(dlsym(x11_, "XSetIOErrorHandler"));
        auto setExitHandler =
            reinterpret_cast<void (*)(void*, void (*)(void*, void*), void*)>(dlsym(x11_, "XSetIOErrorExitHandler"));
        if (open && close_) display_ = open(nullptr);
        if (display_ && sync_ && setIoHandler && setExitHandler) {
            s_probe = this;
            s_previous = setIoHandler(QuietForProbe);
            setExitHandler(
                display_, [](void*, void* self) { static_cast<DisplayProbe*>(self)->lost_ = true; }, this);
        }
    }
    ~DisplayProbe() {
        if (display_) close_(display_); // a lost one: Xlib only frees it
        if (s_probe == this) s_probe = nullptr;
        if (x11_) dlclose(x11_);
    }
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;

    bool Open() const { return display_ != nullptr; }
    // After the dialog: one round trip to the server, which notices a lost
    // connection.
    bool Lost() {
        if (display_ && s_probe == this && !lost_) sync_(display_, 0);
        return lost_;
    }

private:
    using IoHandler = int (*)(void*);
    // Xlib's I/O error handler is one for the process: the probe's loss is
    // said once by the caller, others go to the handler there was before.
    static int QuietForProbe(void* display) {
        if (s_probe && display == s_probe->display_) return 0;
        return s_previous ? s_previous(display) : 0;
    }
    static inline DisplayProbe* s_probe = nullptr;
    static inline IoHandler s_previous = nullptr;

    void* x11_ = nullptr;
    void* display_ = nullptr;
    int (*close_)(void*) = nullptr;
    int (*sync_)(void*, int) = nullptr;
    bool lost_ = false;
};

// What lumo edit says when the display went away with the dialog open; the
// edits made until then stand, and the run goes on as after a close.
void WarnDisplayLost() {
    std::fprintf(stderr,
                 "lumo edit: the X display went away while the dialog was open; going on with the edits made\n");
}

// The edited patch in patch-file form, as --print-patch and --save-patch give it.
std::string PatchText(MachineBase* machine) {
    return FormatPatchFile(ReadPatch(OwnPatch(machine), OwnVoicing(machine)));
}

// Saves the edited patch when asked. False when the save failed (said on
// stderr), and then the patch goes to stderr, so that the edit is not lost.
bool SavePatch(const std::string& text, PendingFile* save) {
    if (!save) return true;
    std::string error;
    if (!CommitText(*save, text, error)) {
        std::fprintf(stderr, "lumo edit: %s; the patch follows\n%s", error.c_str(), text.c_str());
        return false;
    }
    std::fprintf(stderr, "lumo edit: saved the patch to %s\n", save->Path().c_str());
    return true;
}

// Prints the edited patch, last of all, so that a standard output that cannot
// be written (a closed pipe, a full disk) loses nothing else. False when the
// print failed (said on stderr).
bool PrintPatch(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Said here, while errno still names the reason; cleared, so that the
    // check of standard output at exit does not say it again.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "lumo edit: cannot write the standard output (%s)\n", std::strerror(errno));
        std::clearerr(stdout);
        return false;
    }
    return true;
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
               bool connect, bool printPatch, PendingFile* save, const SoundOptions& sound) {
    if (printPatch || save) {
        MachineLibrary lib;
        if (!lib.Open(machinePath)) return Usage(lib.Error());
        if (!IsOwnMachine(lib.Info()))
            return Usage(machinePath + ": --print-patch and --save-patch read only the Lumo machine's patch");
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
    o.Sound = sound;
    bool unreadable = false, saved = true, lost = false;
    int status = RunLive(o, [&](LiveSession& s) {
        if ((printPatch || save) && !PatchReadable(s.Machine())) {
            unreadable = true;
            return;
        }
        s.Machine()->RunCommand(kEditCommand);
        lost = display.Lost();
        if (lost) WarnDisplayLost();
        const std::string text = PatchText(s.Machine());
        saved = SavePatch(text, save);
        if (printPatch) saved = PrintPatch(text) && saved;
    });
    if (unreadable) {
        std::fprintf(stderr, "lumo edit: %s was not built with this lumo; cannot read its patch\n",
                     machinePath.c_str());
        return kExitUsage;
    }
    return status == kExitOk && (!saved || lost) ? kExitFailure : status;
}

// What the command line asks of one edit.
struct EditArgs {
    std::string SongPath, Output, MachinePath = DefaultMachinePath();
    std::string SavePath;
    bool PrintPatch = false, Play = false, Connect = true, Force = false;
    std::vector<std::string> Ports;
    SoundOptions Sound;
};

// Reads the arguments into `e`: kExitOk, or the usage status (said).
int ParseArgs(const std::vector<std::string>& args, EditArgs& e) {
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto take = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        SoundOption taken = TakeSoundOption(a, take, e.Sound, error);
        if (taken == SoundOption::Bad) return Usage(error);
        if (taken == SoundOption::Taken) {
        } else if (a == "-o" || a == "--output") {
            if (!take(e.Output)) return Usage(a + " needs a file name");
        } else if (a == "--song") {
            if (!take(e.SongPath)) return Usage("--song needs a pattern file");
        } else if (a == "--machine") {
            if (!take(e.MachinePath)) return Usage("--machine needs a path");
        } else if (a == "--print-patch") {
            e.PrintPatch = true;
        } else if (a == "--save-patch") {
            if (!take(e.SavePath) || e.SavePath.empty()) return Usage("--save-patch needs a file name");
        } else if (a == "--play") {
            e.Play = true;
        } else if (a == "--port") {
            std::string port;
            if (!take(port)) return Usage("--port needs a JACK port name");
            e.Ports.push_back(port);
        } else if (a == "--no-connect") {
            e.Connect = false;
        } else if (a == "--force") {
            e.Force = true;
        } else if (!a.empty() && (a[0] != '-' || a == "-") && e.SongPath.empty()) {
            e.SongPath = a;
        } else {
            return Usage("unknown argument '" + a + "' (try 'lumo edit --help')");
        }
    }
    if (e.Play && !e.Output.empty()) return Usage("--play and -o do not go together");
    if (!e.Play && (!e.Ports.empty() || !e.Connect)) return Usage("--port and --no-connect need --play");
    if (!e.SongPath.empty() && e.Output.empty() && !e.Play)
        return Usage("a song needs -o OUT.wav to render it, or --play");
    return kExitOk;
}

// With -o: the output checked and the song loaded, before the dialog opens.
int PrepareRender(EditArgs& e, const OutputPath& saveOut, bool saving, Pattern& pattern, OutputPath& out) {
    if (e.Output.empty()) return kExitOk;
    std::string error;
    if (e.Output == "-" && e.PrintPatch) return Usage("--print-patch and -o - would both write to standard output");
    if (!CheckOutputPath(e.Output, {e.SongPath, e.MachinePath, e.Sound.PatchPath, e.SavePath}, out, error, e.Force))
        return Usage(error);
    if (saving && SameOutput(out, saveOut))
        return Usage("-o " + e.Output + " and --save-patch " + e.SavePath + " are the same file");
    if (!LoadPatternOrDemo(e.SongPath.empty() ? std::nullopt : std::optional<std::string>(e.SongPath), pattern,
                           error) ||
        !TakePatternPatch(e.Sound, pattern, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

// The song rendered with the edited patch into `out`; false when it failed (said).
bool RenderEdited(MachineHost& host, const Pattern& pattern, const EditArgs& e, const OutputPath& out) {
    RenderSettings settings;
    settings.GainDb = e.Sound.GainDb;
    settings.DcBlock = e.Sound.DcBlock;
    RenderSummary summary;
    RenderOutcome outcome;
    std::string error;
    {
        StopSignals stop(/*restart=*/true);
        outcome = RenderPatternToWav(host, pattern, settings, out, StopSignals::Flag(), summary, error);
    }
    if (outcome == RenderOutcome::Ok) {
        std::fprintf(stderr, "lumo edit: wrote %s: %s\n", out.Name().c_str(), FormatSummary(summary).c_str());
        return true;
    }
    const std::string lost = out.Stdout ? "the stream is cut short" : e.Output + " not written";
    std::fprintf(stderr, "lumo edit: %s\n",
                 outcome == RenderOutcome::Interrupted ? ("interrupted; " + lost).c_str() : error.c_str());
    return false;
}

// The dialog on a machine of its own, then the patch saved, rendered and
// printed as asked.
int RunDialog(EditArgs& e, PendingFile* save, const OutputPath& saveOut) {
    Pattern pattern;
    OutputPath out;
    if (const int refused = PrepareRender(e, saveOut, save != nullptr, pattern, out); refused != kExitOk)
        return refused;
    int rate = pattern.Rate > 0 ? pattern.Rate : kDefaultRate;
    int tracks = pattern.Tracks > 0 ? pattern.Tracks : 1;
    if (!e.Output.empty() && double(RenderFrames(pattern, rate, kDefaultTailSeconds)) / rate > kMaxRenderSeconds)
        return Usage("the song is longer than the render limit");

    MachineHost host;
    if (!host.Load(e.MachinePath)) return Usage(host.Error());
    if ((e.PrintPatch || save) && !IsOwnMachine(host.Info()))
        return Usage(e.MachinePath + ": --print-patch and --save-patch read only the Lumo machine's patch");
    DisplayProbe display;
    if (!display.Open()) return NoDisplay();
    // With nothing to render, the machine runs at the host's own tempo.
    bool song = !e.Output.empty();
    host.Start({rate, tracks, kDefaultBuffer}, song ? pattern.Tempo : kHostBeatsPerMinute,
               song ? pattern.RowsPerBeat : kHostTicksPerBeat);
    MachineBase* machine = host.Machine();
    if ((e.PrintPatch || save) && !PatchReadable(machine)) {
        std::fprintf(stderr, "lumo edit: %s was not built with this lumo; cannot read its patch\n",
                     e.MachinePath.c_str());
        return kExitUsage;
    }
    std::string error;
    if (!ApplySoundPatch(e.Sound, host, error)) return Usage(error);

    machine->RunCommand(kEditCommand); // returns when the dialog closes, or the display goes away
    const bool displayLost = display.Lost();
    if (displayLost) WarnDisplayLost();

    // The patch is read at once and printed last: saving and rendering come
    // first, so a standard output that fails loses neither.
    const std::string text = PatchText(machine);
    int status = SavePatch(text, save) ? kExitOk : kExitFailure;
    if (song && !RenderEdited(host, pattern, e, out)) status = kExitFailure;
    if (e.PrintPatch && !PrintPatch(text)) status = kExitFailure;
    return displayLost ? kExitFailure : status;
}

int Run(const std::vector<std::string>& args) {
    EditArgs e;
    if (const int refused = ParseArgs(args, e); refused != kExitOk) return refused;

    // Everything that can be refused is refused before the window opens, so
    // the user never edits a patch that then goes nowhere: the patch to start
    // from, the file to save it to (its temporary is made now), the song.
    if (e.SavePath == "-") return Usage("--save-patch needs a file name (--print-patch prints to standard output)");
    std::string error;
    OutputPath saveOut;
    PendingFile saveFile;
    if (!e.SavePath.empty() &&
        (!CheckOutputPath(e.SavePath, {e.SongPath, e.MachinePath, e.Sound.PatchPath}, saveOut, error, e.Force) ||
         !saveFile.Create(saveOut, error)))
        return Usage(error);
    PendingFile* save = e.SavePath.empty() ? nullptr : &saveFile;
    if (!LoadSoundPatch(e.Sound, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    if (e.Play) return RunPlaying(e.SongPath, e.MachinePath, e.Ports, e.Connect, e.PrintPatch, save, e.Sound);
    return RunDialog(e, save, saveOut);
}

const Command kEdit("edit", "open the patch editor dialog, then print or render the patch", 30, Run, Help);

} // namespace
} // namespace cli
