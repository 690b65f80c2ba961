// lumo render: plays a pattern through one machine and writes a WAV file.
#include "frontend/FactoryPatches.h"
#include "host/cli/Command.h"
#include "host/cli/MachineHost.h"
#include "host/cli/MidiFile.h"
#include "host/cli/MidiSequencer.h"
#include "host/cli/OutputPath.h"
#include "host/cli/Pattern.h"
#include "host/cli/PatternOrDemo.h"
#include "host/cli/RenderJob.h"
#include "host/cli/SoundOptions.h"
#include "host/cli/StopSignals.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace cli {
namespace {

// Renders a pattern or a MIDI file offline into a WAV file. Run parses the options, checks the
// output path, loads the patch and reads the song, then chooses by the song's content between
// RenderSong, which drives a MidiPlayer, and RenderPattern, which drives a loaded machine library.
// Both paths share the length limit, the render settings and Finish, which turns the outcome into
// a message and an exit status. Helpers that can refuse print the reason themselves and return a
// status, so a caller only passes on whatever is not kExitOk.
constexpr double kProgressMinSeconds = 10.0; // shorter renders finish before a bar would help

// The limits shown are the constants the option checks use, so text and behaviour change together.
// The arguments after the string must stay in the order of its conversions, and those for %g must
// be floating point.
void Help() {
    std::printf("usage: lumo render [PATTERN|SONG.mid|-] -o OUT.wav [OPTIONS]\n"
                "\n"
                "Plays a pattern through one Lumo machine, the way the host does, and writes\n"
                "a mono WAV file. With no PATTERN it plays the built-in demo; '-' reads the\n"
                "pattern from standard input. Each row's notes go into the track blocks and\n"
                "ApplyValues runs on the row's first sample; the samples in between are\n"
                "rendered in host buffers.\n"
                "\n"
                "A Standard MIDI File (type 0 or 1) plays instead as the LV2 plug-in plays\n"
                "MIDI, through the same player: every channel into the sixteen voices, each\n"
                "event on its sample by the file's tempo map, every key still down let go\n"
                "at the song's end; the samples equal the plug-in's at the same rate and\n"
                "block size (--buffer). Without --patch it starts as the plug-in does: the\n"
                "default patch with hold on. Program changes load the factory patches in\n"
                "the order of their names (listed below). --tracks and --machine are for\n"
                "patterns only.\n"
                "\n"
                "  -o, --output OUT  the WAV file to write (replaced only once complete; a\n"
                "                    link is followed and kept, the file keeps its permission\n"
                "                    bits); '-' writes the WAV to standard output\n"
                "  --buffer N        host buffer size in samples, %d to %d (default %d)\n"
                "  --rate HZ         sample rate, %d to %d (default: the pattern's rate line,\n"
                "                    else %d)\n"
                "  --tracks N        machine track count, 1 to %d and within the machine's own\n"
                "                    limits (default: the pattern's columns, held to those\n"
                "                    limits; columns beyond N are not played)\n"
                "  --tail S          seconds rendered after the last row, 0 to %g (default %g);\n"
                "                    every track gets a note-off when the last row ends\n"
                "  --pcm16           16-bit integer samples instead of 32-bit float\n"
                "  --force           replace OUT even when it is read-only\n"
                "%s"
                "  --machine PATH    the machine library (default: lumo.so beside this program)\n"
                "\n"
                "The machine's samples are on the host's 16-bit scale: +-32768 is full scale\n"
                "(+-1.0), so one voice at its loudest is -20 dBFS. Many loud tracks can go\n"
                "beyond it, which a float file keeps and a 16-bit file clips; the summary line\n"
                "then suggests a --gain. At most %g s of audio.\n"
                "\n"
                "Pattern: header lines 'tempo BPM' (%d to %d, default %d), 'rows-per-beat N'\n"
                "(%d to %d, default %d), 'rate HZ' and 'patch NAME' (a factory patch such as\n"
                "lead or pad, or a patch file beside the pattern; --patch wins), then one row\n"
                "per line, one column per track: a note in standard pitch (C-0 .. B-8; A-4 is\n"
                "440 Hz, C-4 middle C), with its velocity if it has one (C-4:100, 1 to 127; a\n"
                "note without one is 127), 'off' or '...' / '---' (nothing new). A word\n"
                "starting with '#' begins a comment. Every row has as many columns as the first.\n"
                "\n"
                "Exit status: 0 written, 1 the render or the file failed (a full disk, or a\n"
                "sample that is not a number), 2 bad options, pattern, output path or machine\n"
                "library; the output is then not written.\n",
                kMinBuffer, kMaxBuffer, kDefaultBuffer, kPatternMinRate, kPatternMaxRate, kDefaultRate,
                kPatternMaxTracks, kMaxTailSeconds, kDefaultTailSeconds, SoundOptionsHelp(), kMaxRenderSeconds,
                kPatternMinTempo, kPatternMaxTempo, kPatternDefaultTempo, kPatternMinRowsPerBeat,
                kPatternMaxRowsPerBeat, kPatternDefaultRowsPerBeat);
    std::printf("\nMIDI programs:");
    // The number printed is the patch's index, counted from 0, with a comma before each entry but
    // the first.
    for (int n = 0; n < FactoryPatchCount(); ++n) std::printf("%s %d %s", n ? "," : "", n, FactoryPatchName(n));
    std::printf("\n");
}

// Returns the status so that a refusal is a single `return Usage(...)`; failures after parsing,
// such as a machine that does not load, use it as well.
int Usage(const std::string& what) {
    std::fprintf(stderr, "lumo render: %s\n", what.c_str());
    return kExitUsage;
}

bool ParseInt(const std::string& s, int& out) {
    // Nine digits at most keeps the value at 999999999 or less, which fits a 32-bit int, so atoi
    // cannot overflow. Signs and spaces are refused, and `out` is untouched on failure.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::atoi(s.c_str());
    return true;
}

// Seconds are written as a plain decimal: digits with at most one point.
// Anything else ("1e3", "nan") is not a number; a number below 0 ("-1") or
// above `max` is out of range. Sets `error` to the message for either.
bool ParseSeconds(const std::string& name, const std::string& s, double max, double& out, std::string& error) {
    // The minus is taken off only to choose the message: "-1" leaves "1", a number, and is called
    // out of range, while "--1" leaves "-1" and is called not a number.
    const bool negative = !s.empty() && s[0] == '-';
    const std::string digits = s.substr(negative ? 1 : 0);
    // At least one digit is required, so "." fails while ".5" and "5." pass; "1.2.3" fails on its
    // second point.
    const bool number = digits.find_first_of("0123456789") != std::string::npos &&
                        digits.find_first_not_of("0123456789.") == std::string::npos &&
                        std::count(digits.begin(), digits.end(), '.') <= 1;
    if (number && !negative) {
        // `out` is written before the limit is tested, so after a false return it may hold the
        // value that was refused and must not be used.
        out = std::strtod(digits.c_str(), nullptr); // beyond a double's range: inf, out of range below
        if (out <= max) return true;
    }
    char bounds[64];
    std::snprintf(bounds, sizeof bounds, " (0 to %g seconds)", max);
    // Only the first 24 characters of the value are quoted, which keeps the message short however
    // long the argument is.
    error = name + " " + s.substr(0, 24) + (number ? " is out of range" : " is not a number") + bounds;
    return false;
}

// An integer option within bounds, or a message naming them: a whole number
// outside them ("0", "-1", "4294967296") is out of range, anything else
// ("12x", "44.1k", "1e5") is not a number.
bool IntOption(const std::string& name, const std::string& value, int lo, int hi, int& out, std::string& error) {
    // Parsed into a local so that `out` keeps its earlier value, such as a default, when the
    // option is refused.
    int v = 0;
    if (!ParseInt(value, v) || v < lo || v > hi) {
        // Reached only after a refusal, to choose the wording. ParseInt fails alike for "-1",
        // "12x" and a number too long for it, so the text is looked at again here without its
        // sign.
        const std::string digits = value.substr(!value.empty() && value[0] == '-' ? 1 : 0);
        const bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        error = name + " " + value.substr(0, 24) + (number ? " is out of range (" : " is not a number (") +
                std::to_string(lo) + " to " + std::to_string(hi) + ")";
        return false;
    }
    out = v;
    return true;
}

// Reports a finished render (or why it is not) and gives the exit status.
int Finish(RenderOutcome outcome, const OutputPath& out, const RenderSummary& summary, const std::string& error) {
    switch (outcome) {
    case RenderOutcome::Interrupted:
        // Bytes already sent to standard output cannot be taken back, so there the message speaks
        // of a cut stream. The string built for the other case lives until fprintf returns, which
        // keeps its c_str() valid.
        std::fprintf(stderr, "lumo render: interrupted; %s\n",
                     out.Stdout ? "the stream is cut short" : (out.Given + " not written").c_str());
        return kExitFailure;
    case RenderOutcome::Failed: std::fprintf(stderr, "lumo render: %s\n", error.c_str()); return kExitFailure;
    case RenderOutcome::Ok: break;
    }
    // Goes to standard error because standard output may be carrying the WAV itself.
    std::fprintf(stderr, "lumo render: wrote %s: %s\n", out.Name().c_str(), FormatSummary(summary).c_str());
    return kExitOk;
}

// What a MIDI file's render takes from the command line.
struct MidiRender {
    std::string Name; // the file, as messages call it
    int Rate;
    int Buffer;
    double TailSeconds;
    bool Pcm16;
};

// The render settings both kinds of song share.
RenderSettings SettingsFor(double tailSeconds, bool pcm16, const SoundOptions& sound, double seconds) {
    // `seconds` is the length of the whole render, tail included, and serves only to decide on the
    // progress display.
    RenderSettings settings;
    settings.TailSeconds = tailSeconds;
    settings.Pcm16 = pcm16;
    settings.GainDb = sound.GainDb;
    settings.DcBlock = sound.DcBlock;
    // Progress needs a terminal on standard error, so a redirected log stays free of it; a render
    // of exactly 10 s shows it, one of 9.9 s does not.
    settings.Progress = isatty(STDERR_FILENO) && seconds >= kProgressMinSeconds;
    return settings;
}

// kExitOk when `seconds` of audio is within the render limit, else said.
int WithinLimit(double seconds) {
    // A render exactly as long as the limit is allowed. A longer one is treated as a usage error,
    // so it ends with the same status as a bad option.
    if (seconds <= kMaxRenderSeconds) return kExitOk;
    char buf[160];
    std::snprintf(buf, sizeof buf, "the render would last %.0f s, more than the %g s limit", seconds,
                  kMaxRenderSeconds);
    return Usage(buf);
}

// A MIDI file through the MIDI player, as the LV2 build plays it.
int RenderSong(const std::string& bytes, const MidiRender& r, const SoundOptions& sound, const OutputPath& out) {
    MidiSong song;
    std::string error;
    if (!ParseMidiFile(bytes, r.Name, song, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    // The limit applies to song and tail together: a song ending at 200 s with a 2 s tail counts
    // as 202 s. It is tested before the player is made.
    const double seconds = song.EndSeconds + r.TailSeconds;
    if (const int refused = WithinLimit(seconds); refused != kExitOk) return refused;
    std::unique_ptr<MidiPlayer> player(new MidiPlayer(r.Rate));
    if (!sound.PatchPath.empty()) player->LoadPatch(sound.Patch); // else the player's own default, which holds
    player->Stage().Configure(r.Rate, sound.GainDb, sound.DcBlock);
    MidiSequencer sequencer;
    // The sequencer is given a bare pointer while `player` keeps ownership; being declared first,
    // the player is destroyed last. The tail is passed in samples, rounded to the nearest: 1.5 s
    // at 44100 Hz is 66150.
    sequencer.Prepare(player.get(), song, std::llround(r.TailSeconds * r.Rate));

    const RenderSettings settings = SettingsFor(r.TailSeconds, r.Pcm16, sound, seconds);
    RenderSummary summary;
    RenderOutcome outcome;
    {
        // The inner block limits StopSignals to the render itself: it is gone before Finish
        // reports, which is why `outcome` is declared outside.
        StopSignals stop(/*restart=*/false);
        outcome = RenderMidiToWav(sequencer, r.Rate, r.Buffer, settings, out, StopSignals::Flag(), summary, error);
    }
    return Finish(outcome, out, summary, error);
}

// What the command line asks of one render.
struct RenderArgs {
    // MachinePath starts out filled with the default, so it cannot show whether --machine was
    // used; MachineGiven records that, and the MIDI path refuses the option by it.
    std::string PatternPath, Output, MachinePath = DefaultMachinePath();
    int Buffer = kDefaultBuffer, Rate = 0, Tracks = 0; // 0: not given
    double Tail = kDefaultTailSeconds;
    // HavePattern, not an empty PatternPath, decides between the demo and a named song, since an
    // empty argument also counts as a pattern.
    bool Pcm16 = false, HavePattern = false, MachineGiven = false, Force = false;
    SoundOptions Sound;
};

// Reads the arguments into `r`: kExitOk, or the usage status (said).
int ParseArgs(const std::vector<std::string>& args, RenderArgs& r) {
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        // A copy, because the part from '=' on may be cut off below; args[i] keeps the full text
        // for the unknown-argument message.
        std::string a = args[i], value;
        bool hasValue = false;
        size_t eq = a.find('=');
        // Only long options split, and at the first '=': "--tail=2.5" becomes "--tail" and "2.5",
        // "--output=a=b.wav" keeps "a=b.wav". A pattern file called "a=b" stays whole, and "-o=x"
        // ends up as an unknown argument.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasValue = true;
        }
        // A value attached with '=' wins, even an empty one, and leaves the next argument alone;
        // otherwise the next argument is consumed by moving `i`. "--output=" therefore succeeds
        // here, and Run then refuses the empty name.
        auto take = [&](std::string& into) {
            if (hasValue) {
                into = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string v;
        // --no-dc-block takes no value, so with one attached it is kept from TakeSoundOption and
        // falls through to the unknown-argument message.
        SoundOption taken =
            a == "--no-dc-block" && hasValue ? SoundOption::NotOurs : TakeSoundOption(a, take, r.Sound, error);
        if (taken == SoundOption::Bad) return Usage(error);
        if (taken == SoundOption::Taken) {
        } else if (a == "-o" || a == "--output") {
            if (!take(r.Output)) return Usage(a + " needs a file name");
        } else if (a == "--buffer") {
            if (!take(v)) return Usage("--buffer needs a sample count");
            if (!IntOption("--buffer", v, kMinBuffer, kMaxBuffer, r.Buffer, error)) return Usage(error);
        } else if (a == "--rate") {
            if (!take(v)) return Usage("--rate needs samples per second");
            if (!IntOption("--rate", v, kPatternMinRate, kPatternMaxRate, r.Rate, error)) return Usage(error);
        } else if (a == "--tracks") {
            if (!take(v)) return Usage("--tracks needs a track count");
            if (!IntOption("--tracks", v, 1, kPatternMaxTracks, r.Tracks, error)) return Usage(error);
        } else if (a == "--tail") {
            if (!take(v)) return Usage("--tail needs seconds");
            if (!ParseSeconds("--tail", v, kMaxTailSeconds, r.Tail, error)) return Usage(error);
        } else if (a == "--pcm16" && !hasValue) {
            // The !hasValue test on the plain switches makes "--pcm16=0" an error instead of
            // quietly switching 16-bit output on.
            r.Pcm16 = true;
        } else if (a == "--force" && !hasValue) {
            r.Force = true;
        } else if (a == "--machine") {
            if (!take(r.MachinePath)) return Usage("--machine needs a path");
            r.MachineGiven = true;
        } else if ((a == "-" || a.empty() || a[0] != '-') && !hasValue) {
            if (r.HavePattern) return Usage("more than one pattern ('" + r.PatternPath + "' and '" + a + "')");
            r.PatternPath = a;
            r.HavePattern = true;
        } else {
            return Usage("unknown argument '" + args[i] + "' (try 'lumo render --help')");
        }
    }
    return kExitOk;
}

// A pattern (the text `song`, or the demo without one) through the machine.
int RenderPattern(RenderArgs& r, const std::string& song, const std::string& songName, const OutputPath& out) {
    std::string error;
    Pattern pattern;
    // The conditions run in order and stop at the first failure: the pattern must have been parsed
    // before its patch can be taken, and `error` holds the message of the step that failed.
    if ((r.HavePattern ? !ParsePattern(song, songName, pattern, error)
                       : !LoadPatternOrDemo(std::nullopt, pattern, error)) ||
        !TakePatternPatch(r.Sound, pattern, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    // The command line wins over the pattern's own rate line.
    const int rate = r.Rate != 0 ? r.Rate : pattern.Rate > 0 ? pattern.Rate : kDefaultRate;
    // A count the user typed is held strictly to the machine's limits below, whereas one that
    // comes from the pattern's columns is not refused there.
    const bool tracksGiven = r.Tracks != 0;
    const int tracks = tracksGiven ? r.Tracks : pattern.Tracks;
    // The cast comes before the division so that the fraction survives: 66150 frames at 44100 Hz
    // are 1.5 s, not 1.
    double seconds = double(RenderFrames(pattern, rate, r.Tail)) / rate;
    if (const int refused = WithinLimit(seconds); refused != kExitOk) return refused;

    MachineHost host;
    if (!host.Load(r.MachinePath)) return Usage(host.Error());
    // Read only after Load has succeeded. The machine's own track limits are known from here on,
    // which is why --tracks is tested a second time after ParseArgs.
    const PluginInfo& info = *host.Info();
    if (tracksGiven && (tracks < info.MinTracks || tracks > info.MaxTracks))
        return Usage("--tracks " + std::to_string(tracks) + " is out of range for " + r.MachinePath + " (" +
                     std::to_string(info.MinTracks) + " to " + std::to_string(info.MaxTracks) + ")");
    host.Start({rate, tracks, r.Buffer}, pattern.Tempo, pattern.RowsPerBeat);
    // The patch goes to a host that has already been started with its rate, tracks and buffer, and
    // before the first sample is rendered.
    if (!ApplySoundPatch(r.Sound, host, error)) return Usage(error);

    const RenderSettings settings = SettingsFor(r.Tail, r.Pcm16, r.Sound, seconds);
    RenderSummary summary;
    RenderOutcome outcome;
    {
        StopSignals stop(/*restart=*/false);
        outcome = RenderPatternToWav(host, pattern, settings, out, StopSignals::Flag(), summary, error);
    }

    return Finish(outcome, out, summary, error);
}

int Run(const std::vector<std::string>& args) {
    RenderArgs r;
    if (const int refused = ParseArgs(args, r); refused != kExitOk) return refused;
    // Also catches "-o" followed by an empty argument, which ParseArgs accepts.
    if (r.Output.empty()) return Usage("no output file (give -o OUT.wav)");
    // Checked before anything is read or rendered, against this run's inputs.
    std::string error;
    OutputPath out;
    // The pattern, machine and patch paths are passed along to be compared with the output;
    // without a pattern its place holds an empty string. Doing this first means that a refused
    // output costs no reading of standard input and no rendering.
    if (!CheckOutputPath(r.Output, {r.HavePattern ? r.PatternPath : "", r.MachinePath, r.Sound.PatchPath}, out, error,
                         r.Force))
        return Usage(error);
    if (!LoadSoundPatch(r.Sound, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }

    std::string song;
    // The song is read once, here, and handed on as text, because standard input could not be read
    // again after looking at its kind.
    if (r.HavePattern && !ReadSongFile(r.PatternPath, kPatternMaxBytes, song, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    // The leading '<' matters beyond messages: Beside() in PatternPatch.cpp takes such a pattern
    // name as having no folder, and looks for a patch file in the current one.
    const std::string songName = r.PatternPath == "-" ? "<stdin>" : r.PatternPath;
    // The content decides, not the file's extension, so a MIDI file arriving on standard input is
    // recognised too. Options that mean nothing for it are refused instead of ignored.
    if (r.HavePattern && LooksLikeMidiFile(song)) {
        if (r.Tracks != 0) return Usage("--tracks is for patterns: a MIDI file plays on all sixteen voices");
        if (r.MachineGiven) return Usage("--machine is for patterns: a MIDI file plays through the built-in engine");
        // Filled by position, so the order must follow the fields of MidiRender; Rate and Buffer
        // are both int, and swapping them would still compile.
        MidiRender midi{songName, r.Rate == 0 ? kDefaultRate : r.Rate, r.Buffer, r.Tail, r.Pcm16};
        return RenderSong(song, midi, r.Sound, out);
    }
    return RenderPattern(r, song, songName, out);
}

const Command kRender("render", "play a pattern or MIDI file through the machine into a WAV file", 20, Run, Help);

} // namespace
} // namespace cli
