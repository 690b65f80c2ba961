// The command-line host as a user runs it: `lumo render` end to end (its WAV
// files, the same samples as the sequencer and output stage in process, line
// ends), its sound at the user's scale, what lumo refuses (patterns, options,
// outputs, machine libraries, a failed standard output), a render stopped
// halfway, and `lumo info`. Every run has a scratch directory of its own; a
// refused run writes nothing and says why in one line.
#include "frontend/OutputStage.h"
#include "host/cli/HostEnvironment.h"
#include "host/cli/MachineLibrary.h"
#include "host/cli/Pattern.h"
#include "host/cli/RenderJob.h"
#include "host/cli/Sequencer.h"
#include "frontend/PatchFile.h"
#include "interface/HostInterface.h"
#include "tests/support/HostStream.h"
#include "tests/support/Run.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using cli::Pattern;
using cli::Sequencer;
using cli::SequencerSettings;
using support::Parse;
using support::RunStream;
using Result = support::RunResult;
using Outcome = support::RunResult;

const std::string kBuild = LUMO_BUILD_DIR;
const std::string kLumo = support::LumoPath();

int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

struct Wav {
    SF_INFO Info{};
    std::vector<float> Samples;
};

bool ReadWav(const std::string& path, Wav& wav) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &wav.Info);
    if (!f) return false;
    wav.Samples.resize(size_t(wav.Info.frames) * size_t(wav.Info.channels));
    sf_count_t n = sf_readf_float(f, wav.Samples.data(), wav.Info.frames);
    sf_close(f);
    return n == wav.Info.frames;
}

// Whether process `pid` has a file under `dir` open, other than `except`
// (the file being written may have no name yet).
bool WritesInto(pid_t pid, const std::string& dir, const std::string& except) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool found = false;
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[4096];
            ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            const std::string t(target);
            if (t.rfind(dir, 0) == 0 && t != except) found = true;
        }
        closedir(d);
    }
    return found;
}

// Two tracks, eight rows at 5512.5 samples: 44100 samples, then the tail.
const char* kSmall =
    "tempo 120\nrows-per-beat 4\nC-4 ...\n... E-4\n... ...\noff ...\nG-3 ...\n... ...\n... off\noff ...\n";

double PeakOf(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX) {
    double p = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::fabs(double(s[i])));
    return p;
}

double RmsOf(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

double Dbfs(double v) { return 20 * std::log10(v); }

// One note held for `rows` rows of an eighth of a second (at 120 bpm, four
// rows a beat), then an off, then `after` empty rows.
std::string HeldNote(const char* cell, int rows, int after) {
    std::string text = std::string(cell) + "\n";
    for (int i = 1; i < rows; ++i) text += "...\n";
    text += "off\n";
    for (int i = 0; i < after; ++i) text += "---\n";
    return text;
}

// Loudness and filter hold until the note-off; no noise, so what sounds is the note itself.
const char* kHoldingPatch = "# held\n0 20 60 100 60 127 64 hold\n4 20 60 100 60 127 64 hold\n"
                            "6 50 60 64 80 127 64 disabled\n";

// A scratch directory for each test, and lumo run in it or anywhere.
class CommandLine : public testing::Test {
protected:
    const std::string& Dir() const { return dir_.Dir(); }
    std::string Path(const std::string& name) const { return dir_.Path(name); }
    std::string Write(const std::string& name, const std::string& text) const { return dir_.Write(name, text); }
    std::string Read(const std::string& name) const { return dir_.Read(name); }
    bool Exists(const std::string& name) const { return dir_.Exists(name); }
    std::vector<std::string> Files() const { return dir_.Entries(); }
    // build/lumo with args, in the scratch directory.
    Result Lumo(const std::string& args) const { return support::RunLumo(args, Dir()); }
    // Any command line, in the test's own working directory.
    static Result Shell(const std::string& commandLine) { return support::RunShell(commandLine); }

private:
    support::TempDir dir_;
};

} // namespace

// ------------------------------------------------------------------ what lumo render writes

TEST_F(CommandLine, RenderWritesFloatWavOfThePatternsLength) {
    std::string in = Write("song.txt", kSmall);
    Result r = Shell(kLumo + " render " + in + " -o " + Path("song.wav") + " --tail 0.5");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << "one summary line: " << r.Err;
    EXPECT_NE(r.Err.find("1.50 s at 44100 Hz, peak "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("RMS"), std::string::npos);
    EXPECT_NE(r.Err.find("real time"), std::string::npos);
    Wav wav;
    ASSERT_TRUE(ReadWav(Path("song.wav"), wav));
    EXPECT_EQ(wav.Info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.Info.channels, 1);
    EXPECT_EQ(wav.Info.samplerate, 44100);
    EXPECT_EQ(wav.Info.frames, 44100 + 22050);
    float peak = 0;
    for (float s : wav.Samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f) << "the notes sound";
    EXPECT_LE(peak, 2.0f) << "two voices, each within the engine's full scale";
    EXPECT_EQ(Files(), (std::vector<std::string>{"song.txt", "song.wav"})) << "no temporary file left";
    // The same pattern gives the same file, byte for byte: no chunk with a time stamp.
    EXPECT_EQ(Read("song.wav").find("PEAK"), std::string::npos);
}

TEST_F(CommandLine, RenderRateTracksAndSampleFormat) {
    std::string in = Write("song.txt", std::string("rate 22050\n") + (kSmall + 10)); // rate line before rows
    Wav wav;
    ASSERT_EQ(Shell(kLumo + " render " + in + " -o " + Path("a.wav") + " --tail 0").Status, 0);
    ASSERT_TRUE(ReadWav(Path("a.wav"), wav));
    EXPECT_EQ(wav.Info.samplerate, 22050) << "the pattern's rate line";
    EXPECT_EQ(wav.Info.frames, 22050);

    ASSERT_EQ(
        Shell(kLumo + " render " + in + " -o " + Path("b.wav") + " --tail=0 --rate 48000 --pcm16 --tracks 1").Status,
        0);
    ASSERT_TRUE(ReadWav(Path("b.wav"), wav));
    EXPECT_EQ(wav.Info.samplerate, 48000) << "--rate wins over the rate line";
    EXPECT_EQ(wav.Info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.Info.frames, 48000);

    // Standard input, and the demo.
    Result r = Shell("printf 'C-4\\n' | " + kLumo + " render - --tail 0 -o " + Path("c.wav"));
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_TRUE(ReadWav(Path("c.wav"), wav));
    EXPECT_EQ(wav.Info.frames, 5512);
    r = Shell(kLumo + " render -o " + Path("demo.wav"));
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_TRUE(ReadWav(Path("demo.wav"), wav));
    EXPECT_GT(wav.Info.frames, 44100 * 4);
    float peak = 0;
    for (float s : wav.Samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f) << "the demo sounds";
    EXPECT_LE(peak, 4.0f) << "four voices, each within the engine's full scale";
}

TEST_F(CommandLine, RenderFloatFilesCarryTheFmtChunkReadersExpect) {
    // A file that is not PCM ends its fmt chunk with the size of what its
    // format adds (0 for float); sox warns on every file without it.
    std::string in = Write("song.txt", kSmall);
    bool haveSox = Shell("command -v sox").Status == 0;
    for (int rate : {8000, 44100, 48000, 192000}) {
        SCOPED_TRACE(rate);
        std::string name = "f" + std::to_string(rate) + ".wav";
        ASSERT_EQ(
            Shell(kLumo + " render " + in + " --tail 0 --rate " + std::to_string(rate) + " -o " + Path(name)).Status,
            0);
        std::string bytes = Read(name);
        ASSERT_GT(bytes.size(), 64u);
        auto u16 = [&](size_t at) { return unsigned(uint8_t(bytes[at])) | unsigned(uint8_t(bytes[at + 1])) << 8; };
        EXPECT_EQ(bytes.substr(12, 4), "fmt ");
        EXPECT_EQ(u16(16), 18u) << "fmt chunk size";
        EXPECT_EQ(u16(20), 3u) << "IEEE float";
        EXPECT_EQ(u16(36), 0u) << "nothing added to the format";
        EXPECT_EQ(bytes.substr(38, 4), "fact") << "the sample count a non-PCM file carries";
        Wav wav;
        ASSERT_TRUE(ReadWav(Path(name), wav));
        EXPECT_EQ(wav.Info.frames, cli::RenderFrames(Parse(kSmall), rate, 0));
        if (haveSox) {
            Result r = Shell("sox " + Path(name) + " -n");
            EXPECT_EQ(r.Status, 0);
            EXPECT_EQ(r.Err, "") << "sox has nothing to say";
        }
    }
    ASSERT_EQ(Shell(kLumo + " render " + in + " --tail 0 --pcm16 -o " + Path("p.wav")).Status, 0);
    std::string pcm = Read("p.wav");
    EXPECT_EQ(uint8_t(pcm[16]), 16) << "a PCM file keeps the short fmt chunk";
    if (!haveSox) GTEST_SKIP() << "sox is not installed; the header was checked without it";
}

TEST_F(CommandLine, RenderMatchesTheSequencerInProcess) {
    // The command's file holds exactly what a 256-sample audio callback would
    // get from the same machine, through the output stage with the same settings.
    std::string in = Write("song.txt", kSmall);
    struct Case {
        const char* args;
        double gainDb;
        bool dcBlock;
    };
    const Case cases[] = {{"", 0, true}, {" --gain 6 --no-dc-block", 6, false}, {" --gain=-12.5", -12.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(
            Shell(kLumo + " render " + in + " -o " + Path("song.wav") + " --tail 0.25 --buffer 256" + c.args).Status,
            0);
        Wav wav;
        ASSERT_TRUE(ReadWav(Path("song.wav"), wav));

        cli::MachineLibrary lib;
        ASSERT_TRUE(lib.Open(std::string(LUMO_BUILD_DIR) + "/lumo.so")) << lib.Error();
        MachineBase* machine = lib.Create()();
        ASSERT_NE(machine, nullptr);
        cli::HostEnvironment env(44100, 256);
        env.Attach(machine);
        machine->Initialize(0);
        machine->SetTrackCount(2);
        Pattern p = Parse(kSmall);
        SequencerSettings s;
        s.Tracks = 2;
        s.TailFrames = 11025;
        s.Empty = cli::EmptyTrackValues(lib.Info());
        Sequencer seq;
        seq.Prepare(machine, p, s);
        std::vector<float> got = RunStream(seq, 256);
        delete machine;
        OutputStage stage;
        stage.Configure(44100, c.gainDb, c.dcBlock);
        stage.Process(got.data(), got.data(), int(got.size()));
        ASSERT_EQ(got.size(), wav.Samples.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], wav.Samples[i]) << i;
    }
}

TEST_F(CommandLine, RenderTakesCrlfLineEndsAndAMissingLastNewline) {
    const std::string rows[] = {"tempo 240", "C-4 ...", "D-4 E-4", "off G-4"};
    std::string lf, crlf, unterminated;
    for (const std::string& r : rows) {
        lf += r + "\n";
        crlf += r + "\r\n";
    }
    unterminated = lf.substr(0, lf.size() - 1);
    Write("lf.txt", lf);
    Write("crlf.txt", crlf);
    Write("unterminated.txt", unterminated);
    for (const char* name : {"lf", "crlf", "unterminated"}) {
        Outcome o = Lumo(std::string("render ") + name + ".txt -o " + name + ".wav --tail 0.1");
        EXPECT_EQ(o.Status, 0) << name << ": " << o.Err;
    }
    // The samples, from the data chunk on (the header may carry a time stamp).
    auto samples = [&](const char* name) {
        std::string wav = Read(name);
        size_t at = wav.find("data");
        return at == std::string::npos ? std::string() : wav.substr(at);
    };
    const std::string reference = samples("lf.wav");
    EXPECT_GT(reference.size(), 1000u);
    EXPECT_EQ(samples("crlf.wav"), reference);
    EXPECT_EQ(samples("unterminated.wav"), reference);
}

// ------------------------------------------------------------------ sound at the user's scale

TEST_F(CommandLine, RenderDemoLevelAndGainInDecibels) {
    Wav plain, louder, softer;
    ASSERT_EQ(Shell(kLumo + " render -o " + Path("d.wav")).Status, 0);
    ASSERT_EQ(Shell(kLumo + " render -o " + Path("d6.wav") + " --gain 6").Status, 0);
    ASSERT_EQ(Shell(kLumo + " render -o " + Path("dm20.wav") + " --gain -20").Status, 0);
    ASSERT_TRUE(ReadWav(Path("d.wav"), plain));
    ASSERT_TRUE(ReadWav(Path("d6.wav"), louder));
    ASSERT_TRUE(ReadWav(Path("dm20.wav"), softer));
    const double peak = PeakOf(plain.Samples);
    EXPECT_GT(Dbfs(peak), -26.0) << "the demo is not lost in the noise floor";
    EXPECT_LT(Dbfs(peak), 0.0) << "the demo fits within full scale";
    EXPECT_NEAR(PeakOf(louder.Samples) / peak, std::pow(10.0, 6 / 20.0), 1e-5) << "--gain 6 about doubles it";
    EXPECT_NEAR(PeakOf(softer.Samples) / peak, 0.1, 1e-6);
}

TEST_F(CommandLine, RenderSummarySaysWhenThePeakPassesFullScaleAndWhichGainFits) {
    for (bool pcm16 : {false, true}) {
        SCOPED_TRACE(pcm16 ? "16-bit" : "float");
        std::string format = pcm16 ? " --pcm16" : "";
        Result r = Shell(kLumo + " render -o " + Path("loud.wav") + " --gain 20" + format);
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::string said = pcm16 ? "clipped to 16 bits: try --gain " : "kept in the float file: try --gain ";
        size_t at = r.Err.find(said);
        ASSERT_NE(at, std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("; peak beyond full scale, "), std::string::npos) << r.Err;
        Wav loud;
        ASSERT_TRUE(ReadWav(Path("loud.wav"), loud));
        if (pcm16) {
            EXPECT_LE(PeakOf(loud.Samples), 1.0) << "a 16-bit file clips";
        } else {
            EXPECT_GT(PeakOf(loud.Samples), 2.0) << "a float file keeps the overs";
        }
        // The suggested gain brings the peak under full scale, and the line says no more.
        std::string gain = r.Err.substr(at + said.size());
        gain = gain.substr(0, gain.find('\n'));
        r = Shell(kLumo + " render -o " + Path("fit.wav") + " --gain " + gain + format);
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err.find("beyond full scale"), std::string::npos) << r.Err;
        Wav fit;
        ASSERT_TRUE(ReadWav(Path("fit.wav"), fit));
        EXPECT_LE(PeakOf(fit.Samples), 1.0);
        EXPECT_GT(PeakOf(fit.Samples), 0.5) << "and not by much more than needed";
    }
    EXPECT_EQ(cli::GainForPeak(2.0, 0), -7); // -6.02 dB is needed; whole dB below it
    EXPECT_EQ(cli::GainForPeak(1.01, 6), 5);
    EXPECT_EQ(cli::GainForPeak(1e9, 0), -60); // never below the option's range
}

TEST_F(CommandLine, RenderANoteNamedA4Sounds440Hz) {
    std::string song = Write("a4.txt", HeldNote("A-4", 16, 0));
    std::string patch = Write("held.txt", kHoldingPatch);
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(Shell(kLumo + " render " + song + " --patch " + patch + " --rate " + std::to_string(rate) + " -o " +
                        Path("a4.wav"))
                      .Status,
                  0);
        Wav wav;
        ASSERT_TRUE(ReadWav(Path("a4.wav"), wav));
        // Rising zero crossings over one second of the held note.
        int crossings = 0;
        for (size_t i = size_t(rate / 2); i < size_t(rate / 2 * 3); ++i)
            crossings += wav.Samples[i - 1] < 0 && wav.Samples[i] >= 0;
        EXPECT_NEAR(crossings, 440, 1);
    }
}

TEST_F(CommandLine, RenderAHoldingPatchSustainsUntilOffAndThenFallsSilent) {
    // A-4 for two seconds, off, then a second and a half of nothing new.
    std::string song = Write("held.txt", HeldNote("A-4", 16, 11));
    struct Case {
        const char* name;
        const char* patch;
        bool holds;
    };
    const Case cases[] = {{"holding", kHoldingPatch, true}, {"default", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = " --tail 0";
        if (*c.patch) args += " --patch " + Write("patch.txt", c.patch);
        ASSERT_EQ(Shell(kLumo + " render " + song + args + " -o " + Path("held.wav")).Status, 0);
        Wav wav;
        ASSERT_TRUE(ReadWav(Path("held.wav"), wav));
        const size_t second = 44100;
        ASSERT_EQ(wav.Samples.size(), 7 * second / 2);
        const double early = RmsOf(wav.Samples, second / 2, second),
                     late = RmsOf(wav.Samples, 3 * second / 2, 2 * second);
        if (c.holds) {
            EXPECT_GT(Dbfs(late), -40.0) << "still sounding just before the off";
            EXPECT_NEAR(Dbfs(late), Dbfs(early), 0.5) << "sustained at one level";
        } else {
            EXPECT_LT(PeakOf(wav.Samples, second, 2 * second), 1e-5) << "the pluck is over long before the off";
        }
        EXPECT_LT(PeakOf(wav.Samples, 5 * second / 2), 1e-5) << "silent half a second after the off";
    }
}

TEST_F(CommandLine, RenderAPluckLastsAsLongInSecondsAtEveryRate) {
    std::string song = Write("pluck.txt", HeldNote("A-4", 16, 0));
    std::vector<double> lengths;
    for (int rate : {44100, 48000, 96000}) {
        ASSERT_EQ(
            Shell(kLumo + " render " + song + " --tail 0 --rate " + std::to_string(rate) + " -o " + Path("pluck.wav"))
                .Status,
            0);
        Wav wav;
        ASSERT_TRUE(ReadWav(Path("pluck.wav"), wav));
        // Where the sound ends: its last sample above -100 dBFS. (The filter's
        // coefficients are per sample, so at a higher rate it is brighter and
        // a level nearer the top would fall a little later.)
        size_t last = 0;
        for (size_t i = 0; i < wav.Samples.size(); ++i)
            if (std::fabs(wav.Samples[i]) > 1e-5) last = i;
        lengths.push_back(double(last) / rate);
    }
    EXPECT_GT(lengths[0], 0.55);
    EXPECT_LT(lengths[0], 0.7);
    for (double l : lengths) EXPECT_NEAR(l, lengths[0], 0.005) << "44.1 kHz: " << lengths[0] << " s";
}

TEST_F(CommandLine, RenderPrintedPatchReadBackRendersTheSame) {
    // A patch in a file and the same patch as the editor prints it render
    // the same bytes: what --print-patch gives is a patch file.
    std::string song = Write("song.txt", kSmall);
    const std::string factory = std::string(LUMO_SOURCE_DIR) + "/patches/lead.txt";
    PatchFile lead;
    std::string error;
    ASSERT_TRUE(LoadPatchFile(factory, lead, error)) << error;
    std::string printed = Write("printed.txt", FormatPatchFile(lead));
    ASSERT_EQ(Shell(kLumo + " render " + song + " --patch " + factory + " -o " + Path("a.wav")).Status, 0);
    ASSERT_EQ(Shell(kLumo + " render " + song + " --patch " + printed + " -o " + Path("b.wav")).Status, 0);
    ASSERT_EQ(Shell(kLumo + " render " + song + " -o " + Path("c.wav")).Status, 0);
    EXPECT_EQ(Read("a.wav"), Read("b.wav"));
    EXPECT_NE(Read("a.wav"), Read("c.wav")) << "the patch makes a difference";
}

// A song names its patch: a factory patch by name, or a file beside the
// song (wherever lumo runs); --patch on the command line wins.
TEST_F(CommandLine, PatternHeaderNamesThePatch) {
    const std::string lead = std::string(LUMO_SOURCE_DIR) + "/patches/lead.txt";
    Write("plain.txt", kSmall);
    Write("named.txt", std::string("patch lead\n") + kSmall);
    Write("mine.txt", kHoldingPatch);
    Write("beside.txt", std::string("patch mine.txt\n") + kSmall);
    ASSERT_EQ(Lumo("render plain.txt --patch " + lead + " -o lead.wav").Status, 0);
    ASSERT_EQ(Lumo("render plain.txt --patch mine.txt -o mine.wav").Status, 0);
    ASSERT_EQ(Lumo("render plain.txt -o plain.wav").Status, 0);
    ASSERT_EQ(Lumo("render named.txt -o named.wav").Status, 0);
    ASSERT_EQ(Shell(kLumo + " render " + Path("beside.txt") + " -o " + Path("beside.wav")).Status, 0)
        << "the file is found beside the song, not in the current folder";
    ASSERT_EQ(Lumo("render beside.txt --patch " + lead + " -o wins.wav").Status, 0);
    EXPECT_EQ(Read("named.wav"), Read("lead.wav"));
    EXPECT_EQ(Read("beside.wav"), Read("mine.wav"));
    EXPECT_EQ(Read("wins.wav"), Read("lead.wav"));
    EXPECT_NE(Read("named.wav"), Read("plain.wav"));

    Write("bad.txt", "tempo 120\npatch leed\nC-4\n");
    Result bad = Lumo("render bad.txt -o never.wav");
    EXPECT_EQ(bad.Status, 2);
    EXPECT_EQ(bad.Err.rfind("bad.txt:2: patch 'leed' is neither a factory patch (bass, ", 0), 0u) << bad.Err;
    EXPECT_NE(bad.Err.find(", lead, "), std::string::npos) << "every name, in order: " << bad.Err;
    EXPECT_NE(bad.Err.find(") nor a file (leed)\n"), std::string::npos) << bad.Err;
    EXPECT_FALSE(Exists("never.wav"));
    Write("broken.txt", "0 1 2 3\n");
    Write("uses-broken.txt", std::string("patch broken.txt\n") + kSmall);
    Result broken = Lumo("render uses-broken.txt -o never.wav");
    EXPECT_EQ(broken.Status, 2);
    EXPECT_EQ(broken.Err, "broken.txt:1: record 0 needs six knob values (attack decay sustain release scale "
                          "offset), found 3\n");
}

// Every factory patch, named by a song, renders a sound at a user's level:
// heard (above -40 dBFS), not clipped (below -3 dBFS), and the same as with
// --patch on its file.
TEST_F(CommandLine, EveryFactoryPatchRendersFromItsName) {
    const std::string dir = std::string(LUMO_SOURCE_DIR) + "/patches/";
    int patches = 0;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        if (file.size() < 5 || file.substr(file.size() - 4) != ".txt") continue;
        const std::string name = file.substr(0, file.size() - 4);
        SCOPED_TRACE(name);
        ++patches;
        Write("song.txt", "patch " + name + "\ntempo 120\nC-4 G-2\n... ...\n... ...\n... ...\noff off\n");
        Write("plain.txt", "tempo 120\nC-4 G-2\n... ...\n... ...\n... ...\noff off\n");
        ASSERT_EQ(Lumo("render song.txt -o named.wav").Status, 0);
        ASSERT_EQ(Lumo("render plain.txt --patch " + dir + file + " -o file.wav").Status, 0);
        EXPECT_EQ(Read("named.wav"), Read("file.wav"));
        Wav wav;
        ASSERT_TRUE(ReadWav(Path("named.wav"), wav));
        const double peak = Dbfs(PeakOf(wav.Samples));
        EXPECT_GT(peak, -40);
        EXPECT_LT(peak, -3);
    }
    closedir(d);
    EXPECT_GE(patches, 16);
}

// C-4:40 is quieter than C-4 by 40/127 under `velocity 127 0`; without a
// velocity line the cell's velocity changes nothing.
TEST_F(CommandLine, VelocityCellsPlayThroughTheVelocitySetting) {
    Write("soft.txt", HeldNote("C-4:40", 4, 4));
    Write("full.txt", HeldNote("C-4", 4, 4));
    Write("velocity.txt", std::string(kHoldingPatch) + "velocity 127 0\n");
    Write("plain.txt", kHoldingPatch);
    for (const char* name : {"soft", "full"}) {
        ASSERT_EQ(Lumo(std::string("render ") + name + ".txt --patch velocity.txt -o v-" + name + ".wav").Status, 0);
        ASSERT_EQ(Lumo(std::string("render ") + name + ".txt --patch plain.txt -o p-" + name + ".wav").Status, 0);
    }
    EXPECT_EQ(Read("p-soft.wav"), Read("p-full.wav"));
    Wav soft, full;
    ASSERT_TRUE(ReadWav(Path("v-soft.wav"), soft));
    ASSERT_TRUE(ReadWav(Path("v-full.wav"), full));
    const double ratio = PeakOf(soft.Samples) / PeakOf(full.Samples);
    EXPECT_NEAR(ratio, 40.0 / 127, 0.005) << Dbfs(ratio) << " dB";
}

// ------------------------------------------------------------------ what lumo refuses

TEST_F(CommandLine, EditRefusesItsPatchOptionsBeforeAnyWindow) {
    // Without a display the dialog cannot open (exit 1); everything about the
    // patch options is refused before that (exit 2), and nothing is saved.
    std::string bad = Write("bad.patch", "0 50 60 64 80 127 64\n0 1 2 3 4 5 6\n");
    std::string good = Write("good.patch", "0 30 60 110 70 127 64 hold\n");
    const std::string edit = "env -u DISPLAY " + kLumo + " edit ";
    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"--patch " + bad, 2, bad + ":2: record 0 given twice (first on line 1)\n"},
        {"--save-patch " + Path("no/dir/p.txt"), 2,
         "lumo edit: " + Path("no/dir/p.txt") + ": the folder " + Path("no/dir") + " does not exist\n"},
        {"--save-patch -", 2, "lumo edit: --save-patch needs a file name (--print-patch prints to standard output)\n"},
        {"--patch " + good + " --save-patch " + good, 2, ""}, // an input of the run: CheckOutputPath's message
        {"--gain 99", 2, "lumo edit: --gain 99 is out of range (-60 to 40 dB)\n"},
        {"--save-patch " + Path("p.txt"), 1, "lumo edit: no X display (DISPLAY is not set); the editor needs one\n"},
    };
    for (const Case& c : cases) {
        Result r = Shell(edit + c.args);
        EXPECT_EQ(r.Status, c.status) << c.args << ": " << r.Err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.Err, c.err) << c.args;
        }
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"bad.patch", "good.patch"})) << "nothing saved, no temporary left";
    EXPECT_EQ(Read("good.patch"), "0 30 60 110 70 127 64 hold\n");
}

// Each pattern is refused with status 2 and one line naming the file (and the
// line, where there is one); the output it was to replace stays as it was.
TEST_F(CommandLine, RefusedPatternsNameFileAndLine) {
    std::mt19937 rng(20261222); // fixed: the garbage is the same on every run
    std::string garbage(3000, '\0');
    for (char& c : garbage) c = char(rng());
    std::string tooManyRows;
    for (int i = 0; i < 100001; ++i) tooManyRows += "C-4\n";
    std::string tooLong = "tempo 20\nrows-per-beat 1\n";
    for (int i = 0; i < 1300; ++i) tooLong += "...\n";
    struct Case {
        const char* file; // written with text, unless text is null
        const char* text;
        std::string bytes; // when text is null and this is not empty
        const char* pipe;  // a command whose output is the pattern on standard input, or null
        const char* input; // the pattern argument
        const char* message;
    } cases[] = {
        {"unknown-note.txt", "C-4 ...\nH-4 E-4\n", "", nullptr, "unknown-note.txt",
         "unknown-note.txt:2: 'H-4' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"bad.txt", "tempo 120\nC-4 ...\nH-4 ...\n", "", nullptr, "bad.txt",
         "bad.txt:3: 'H-4' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"octave-ten.txt", "C-10\n", "", nullptr, "octave-ten.txt",
         "octave-ten.txt:1: 'C-10' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"sharp-of-nothing.txt", "E#4\n", "", nullptr, "sharp-of-nothing.txt",
         "sharp-of-nothing.txt:1: 'E#4' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"more-columns.txt", "C-4 ...\nD-4 E-4 F-4\n", "", nullptr, "more-columns.txt",
         "more-columns.txt:2: row has 3 columns, the first row has 2"},
        {nullptr, nullptr, "", "printf 'C-4\\nC-4 D-4\\n'", "-", "<stdin>:2: row has 2 columns, the first row has 1"},
        {"seventeen-tracks.txt", "C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4\n", "", nullptr,
         "seventeen-tracks.txt", "seventeen-tracks.txt:1: row has 17 columns, more than the 16 tracks of a machine"},
        {"tempo-zero.txt", "tempo 0\nC-4\n", "", nullptr, "tempo-zero.txt",
         "tempo-zero.txt:1: tempo 0 is out of range (20 to 999 beats per minute)"},
        {"tempo-absurd.txt", "tempo 99999999999999999999\nC-4\n", "", nullptr, "tempo-absurd.txt",
         "tempo-absurd.txt:1: tempo 99999999999999999999 is out of range (20 to 999 beats per minute)"},
        {"tempo-negative.txt", "tempo -120\nC-4\n", "", nullptr, "tempo-negative.txt",
         "tempo-negative.txt:1: tempo needs one whole number of beats per minute, not '-120'"},
        {"rate-low.txt", "rate 5\nC-4\n", "", nullptr, "rate-low.txt",
         "rate-low.txt:1: rate 5 is out of range (8000 to 192000 samples per second)"},
        {"rate-absurd.txt", "rate 4294967297\nC-4\n", "", nullptr, "rate-absurd.txt",
         "rate-absurd.txt:1: rate 4294967297 is out of range (8000 to 192000 samples per second)"},
        {"rows-per-beat-zero.txt", "rows-per-beat 0\nC-4\n", "", nullptr, "rows-per-beat-zero.txt",
         "rows-per-beat-zero.txt:1: rows-per-beat 0 is out of range (1 to 32 rows per beat)"},
        {"binary-garbage.txt", nullptr, garbage, nullptr, "binary-garbage.txt",
         "binary-garbage.txt:1: control character 0x17 (not a text file?)"},
        {"nul-in-a-row.txt", nullptr, std::string("C-4\0D-4\n", 8), nullptr, "nul-in-a-row.txt",
         "nul-in-a-row.txt:1: control character 0x00 (not a text file?)"},
        {"long-line.txt", nullptr, "# " + std::string(5000, 'x') + "\nC-4\n", nullptr, "long-line.txt",
         "long-line.txt:1: line longer than 1024 bytes"},
        {"too-many-rows.txt", nullptr, tooManyRows, nullptr, "too-many-rows.txt",
         "too-many-rows.txt:100001: more than 100000 rows"},
        {"huge-file.txt", nullptr, std::string(9 << 20, ' '), nullptr, "huge-file.txt",
         "huge-file.txt: larger than 8388608 bytes"},
        {nullptr, nullptr, "", "yes C-4", "-", "<stdin>: larger than 8388608 bytes"},
        {nullptr, nullptr, "", nullptr, "/dev/zero", "/dev/zero: larger than 8388608 bytes"},
        {"no-rows.txt", "tempo 120\n# nothing else\n", "", nullptr, "no-rows.txt",
         "no-rows.txt: no rows (a row is one note, off or ... per track)"},
        {nullptr, nullptr, "", nullptr, "missing.txt", "missing.txt: cannot open (No such file or directory)"},
        {"too-long.txt", nullptr, tooLong, nullptr, "too-long.txt",
         "lumo render: the render would last 3901 s, more than the 3600 s limit"},
    };
    Write("old.wav", "precious");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.file) Write(c.file, c.text ? std::string(c.text) : c.bytes);
        std::string command = "'" + support::LumoPath() + "' render " + c.input + " -o old.wav";
        if (c.pipe) command = std::string(c.pipe) + " | " + command;
        Result r = support::RunShell(command, Dir());
        EXPECT_EQ(r.Status, 2) << r.Err;
        EXPECT_EQ(r.Err, std::string(c.message) + "\n");
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(Read("old.wav"), "precious");
        if (c.file) unlink(Path(c.file).c_str());
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"old.wav"})) << "nothing else may be left behind";
}

// Options out of their bounds, unknown ones and missing ones: status 2 and
// one line (naming the bound where there is one), nothing written.
TEST_F(CommandLine, RefusedOptionsNameTheBound) {
    Write("p.txt", "C-4 E-4\n");
    Write("old.wav", "precious");
    Write("bad.patch", "# a lead\n0 40 70 100 60 127 64 hold\n4 1 2 200 4 5 6\n");
    auto render = [](const std::string& options) { return "render p.txt -o old.wav " + options; };
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {render("--rate 7999"), "lumo render: --rate 7999 is out of range (8000 to 192000)"},
        {render("--rate 192001"), "lumo render: --rate 192001 is out of range (8000 to 192000)"},
        {render("--rate 44.1k"), "lumo render: --rate 44.1k is not a number (8000 to 192000)"},
        {render("--rate 1e5"), "lumo render: --rate 1e5 is not a number (8000 to 192000)"},
        {render("--rate 4294967296"), "lumo render: --rate 4294967296 is out of range (8000 to 192000)"},
        {render("--buffer 0"), "lumo render: --buffer 0 is out of range (1 to 8192)"},
        {render("--buffer 8193"), "lumo render: --buffer 8193 is out of range (1 to 8192)"},
        {render("--buffer -1"), "lumo render: --buffer -1 is out of range (1 to 8192)"},
        {render("--buffer 12x"), "lumo render: --buffer 12x is not a number (1 to 8192)"},
        {render("--buffer -x"), "lumo render: --buffer -x is not a number (1 to 8192)"},
        {render("--buffer"), "lumo render: --buffer needs a sample count"},
        {render("--tracks 0"), "lumo render: --tracks 0 is out of range (1 to 16)"},
        {render("--tracks 17"), "lumo render: --tracks 17 is out of range (1 to 16)"},
        {render("--tracks two"), "lumo render: --tracks two is not a number (1 to 16)"},
        {render("--tail -1"), "lumo render: --tail -1 is out of range (0 to 60 seconds)"},
        {render("--tail 61"), "lumo render: --tail 61 is out of range (0 to 60 seconds)"},
        {render("--tail nan"), "lumo render: --tail nan is not a number (0 to 60 seconds)"},
        {render("--tail inf"), "lumo render: --tail inf is not a number (0 to 60 seconds)"},
        {render("--tail 1e400"), "lumo render: --tail 1e400 is not a number (0 to 60 seconds)"},
        {render("--tail 1e3"), "lumo render: --tail 1e3 is not a number (0 to 60 seconds)"},
        {render("--gain 41"), "lumo render: --gain 41 is out of range (-60 to 40 dB)"},
        {render("--gain -61"), "lumo render: --gain -61 is out of range (-60 to 40 dB)"},
        {render("--gain loud"), "lumo render: --gain loud is not a number (-60 to 40 dB)"},
        {render("--gain 1e1"), "lumo render: --gain 1e1 is not a number (-60 to 40 dB)"},
        {render("--gain +1.2.3"), "lumo render: --gain +1.2.3 is not a number (-60 to 40 dB)"},
        {render("--gain -99999999999"), "lumo render: --gain -99999999999 is out of range (-60 to 40 dB)"},
        {render("--patch bad.patch"), "bad.patch:3: sustain 200 is out of range (0 to 127)"},
        {render("--patch missing.patch"), "missing.patch: cannot open (No such file or directory)"},
        {render("--patch"), "lumo render: --patch needs a patch file"},
        {render("--frobnicate"), "lumo render: unknown argument '--frobnicate' (try 'lumo render --help')"},
        {render("--no-dc-block=1"), "lumo render: unknown argument '--no-dc-block=1' (try 'lumo render --help')"},
        {"render a.txt b.txt -o old.wav", "lumo render: more than one pattern ('a.txt' and 'b.txt')"},
        {"render p.txt", "lumo render: no output file (give -o OUT.wav)"},
        {"info --bogus", "lumo info: unknown argument '--bogus' (try 'lumo info --help')"},
        {"nosuchcommand", "lumo: unknown command 'nosuchcommand' (try 'lumo --help')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Lumo(c.args);
        EXPECT_EQ(r.Status, 2) << r.Err;
        EXPECT_EQ(r.Err, c.message + "\n");
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(Read("old.wav"), "precious");
        EXPECT_EQ(Files(), (std::vector<std::string>{"bad.patch", "old.wav", "p.txt"}));
    }
}

// An output that cannot be written is refused before the render starts, as
// bad arguments are: status 2 and one line naming it; what is there already
// (a file in the way, a directory, a pipe) is left alone.
TEST_F(CommandLine, UnwritableOutputFailsInOneLine) {
    Write("p.txt", "C-4 E-4\n");
    Write("afile", "x");
    mkdir(Path("adir").c_str(), 0755);
    mkfifo(Path("pipe").c_str(), 0644);
    struct Case {
        const char* out;
        const char* message;
    } cases[] = {
        {"no/such/dir.wav", "lumo render: no/such/dir.wav: the folder no/such does not exist"},
        {"missing/out.wav", "lumo render: missing/out.wav: the folder missing does not exist"},
        {"afile/out.wav", "lumo render: afile/out.wav: afile is not a folder"},
        {"adir", "lumo render: adir: is a directory"},
        {"pipe", "lumo render: pipe: not a regular file"},
        {"/dev/full", "lumo render: /dev/full: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        Result r = Lumo(std::string("render p.txt -o ") + c.out);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err, std::string(c.message) + "\n");
    }
    EXPECT_EQ(Read("afile"), "x");
    struct stat st;
    ASSERT_EQ(stat(Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "not replaced by a file";
    EXPECT_EQ(Files(), (std::vector<std::string>{"adir", "afile", "p.txt", "pipe"}));
}

// A machine library that cannot serve: missing, not loadable, without the
// entry points, with a descriptor wrong in any one way, or making no usable
// machine. Every command that loads it refuses it in one line naming the
// library and what is wrong, with exit 2, before anything is written, a
// window opens or the audio server is asked.
TEST_F(CommandLine, MachineLibrariesThatCannotServeAreRefusedByEveryCommand) {
    Write("p.txt", "C-4 E-4\n");
    Write("text.so", "this is not a shared library\n");
    const std::string dsp = kBuild + "/libpeltadsp.so"; // a library, but no machine
    const std::string untrusted = kBuild + "/fixtures/untrusted_machine.so";
    struct Case {
        std::string lib;
        const char* kind; // what the untrusted machine hands over (LUMO_UNTRUSTED)
        const char* what;
    } cases[] = {
        {Path("missing.so"), nullptr, "no such file"},
        {"/nonexistent/lumo.so", nullptr, "no such file"},
        {Path("text.so"), nullptr, "not a loadable machine library"},
        {kBuild + "/../CMakeLists.txt", nullptr, "not a loadable machine library"},
        {Dir(), nullptr, "not a regular file"},
        {dsp, nullptr, "missing GetInfo"},
        {kBuild + "/fixtures/null_machine.so", nullptr, "CreateMachine returned no machine"},
        {untrusted, "huge", "GlobalParamCount 1073741824 is not within 0 to 4"},
        {untrusted, "garbage", "MaxTracks -559038737 is not within 1 to 16"},
        {untrusted, "many-tracks", "MaxTracks 1000 is not within 1 to 16"},
        {untrusted, "min-above-max", "MinTracks 2 is not within 1 to 1"},
        {untrusted, "negative-params", "TrackParamCount -3 is not within 0 to 4"},
        {untrusted, "no-table", "the parameter table is missing"},
        {untrusted, "hole", "parameter 1 is missing"},
        {untrusted, "odd-kind", "parameter 1 has the unknown value kind 7"},
        {untrusted, "too-wide", "parameter 2's Max 300 is not a byte value"},
        {untrusted, "flipped", "parameter 3's Min 9 is above its Max 2"},
        {untrusted, "no-label", "parameter 1's label is missing"},
        {untrusted, "attributes", "the attribute table is missing"},
        {untrusted, "escape", "FullName is not printable text"},
        {untrusted, "long", "Author is longer than 255 bytes"},
        {untrusted, "no-name", "ShortName is missing"},
        {untrusted, "null", "CreateMachine returned no machine"},
        {untrusted, "no-blocks", "CreateMachine returned a machine without track blocks"},
    };
    const std::string commands[] = {"info", "render p.txt -o out.wav", "play p.txt --no-connect",
                                    "edit p.txt -o out.wav"};
    for (const Case& c : cases) {
        if (c.kind)
            setenv("LUMO_UNTRUSTED", c.kind, 1);
        else
            unsetenv("LUMO_UNTRUSTED");
        for (const std::string& command : commands) {
            SCOPED_TRACE(c.lib + " " + (c.kind ? c.kind : "") + ": " + command);
            Outcome o = Lumo(command + " --machine '" + c.lib + "'");
            EXPECT_EQ(o.Status, 2) << o.Err;
            EXPECT_EQ(Lines(o.Out + o.Err), 1) << o.Out << o.Err;
            EXPECT_NE(o.Err.find(c.lib + ": "), std::string::npos) << o.Err;
            EXPECT_NE(o.Err.find(c.what), std::string::npos) << o.Err;
            EXPECT_FALSE(Exists("out.wav"));
        }
    }
    unsetenv("LUMO_UNTRUSTED");
}

// Libraries that would crash the host, end it, or overwrite its memory are
// tried out in a child process first and refused (exit 2, one line) by every
// command; entry points exported as data are refused before any call.
TEST_F(CommandLine, HostileMachineLibrariesAreRefusedByEveryCommand) {
    Write("p.txt", "C-4\n");
    const std::string hostile = kBuild + "/fixtures/hostile_machine.so";
    struct Case {
        std::string lib;
        const char* kind; // LUMO_HOSTILE
        const char* what;
    } cases[] = {
        {kBuild + "/fixtures/data_entry_machine.so", nullptr, "not a machine library (GetInfo is not a function)"},
        {hostile, "unterminated", "refused: the machine library crashed while being tried (SIGSEGV)"},
        {hostile, "throws", "refused: the machine library threw an exception while being tried"},
        {hostile, "exits", "refused: the machine library ended the process while being tried (exit status 0)"},
        {hostile, "overruns", "refused: the machine wrote past its buffer while being tried"},
    };
    const std::string commands[] = {"info", "info --json", "render p.txt -o out.wav", "play p.txt --no-connect",
                                    "edit p.txt -o out.wav"};
    for (const Case& c : cases) {
        if (c.kind)
            setenv("LUMO_HOSTILE", c.kind, 1);
        else
            unsetenv("LUMO_HOSTILE");
        for (const std::string& command : commands) {
            SCOPED_TRACE(c.lib + " " + (c.kind ? c.kind : "") + ": " + command);
            Outcome o = Lumo(command + " --machine '" + c.lib + "'");
            EXPECT_EQ(o.Status, 2) << o.Err;
            EXPECT_EQ(o.Out, "");
            EXPECT_EQ(Lines(o.Err), 1) << o.Err;
            EXPECT_NE(o.Err.find(c.lib + ": " + c.what), std::string::npos) << o.Err;
            EXPECT_FALSE(Exists("out.wav"));
        }
    }
    unsetenv("LUMO_HOSTILE");
}

// A library whose trial never ends (its Render never returns) is refused once
// the trial's time is up; the child is ended, not left behind.
TEST_F(CommandLine, AMachineLibraryWhoseTrialNeverEndsIsRefused) {
    Write("p.txt", "C-4\n");
    const std::string hostile = kBuild + "/fixtures/hostile_machine.so";
    setenv("LUMO_HOSTILE", "hangs", 1);
    Outcome o = Lumo("render p.txt -o out.wav --machine '" + hostile + "'");
    unsetenv("LUMO_HOSTILE");
    EXPECT_EQ(o.Status, 2) << o.Err;
    EXPECT_EQ(o.Err,
              "lumo render: " + hostile + ": refused: the machine library did not finish being tried within 10 s\n");
    EXPECT_FALSE(Exists("out.wav"));
}

// A machine that gets through the trial and writes past a buffer later meets
// the guard samples after every buffer the host hands it: exit 1, nothing
// written. The plain machine of the same library renders.
TEST_F(CommandLine, AMachineThatWritesPastItsBufferLaterStopsTheRender) {
    Write("p.txt", "C-4\n...\n");
    const std::string hostile = kBuild + "/fixtures/hostile_machine.so";
    unsetenv("LUMO_HOSTILE");
    Outcome o = Lumo("render p.txt -o plain.wav --machine '" + hostile + "'");
    EXPECT_EQ(o.Status, 0) << o.Err;
    setenv("LUMO_HOSTILE", "overruns-late", 1);
    o = Lumo("render p.txt -o out.wav --machine '" + hostile + "'");
    unsetenv("LUMO_HOSTILE");
    EXPECT_EQ(o.Status, 1) << o.Err;
    EXPECT_EQ(o.Err, "lumo render: the machine wrote past its buffer; out.wav not written\n");
    EXPECT_FALSE(Exists("out.wav"));
}

// A machine that declares one track gets one: the pattern's other columns are
// not played, no second track block is written (the machine aborts if one
// is), and asking for more tracks is refused naming the machine's limits.
TEST_F(CommandLine, OneTrackMachineGetsOneTrackBlock) {
    Write("p.txt", "C-4 E-4 G-4\n... off C-5\n");
    const std::string lib = std::string(LUMO_BUILD_DIR) + "/fixtures/untrusted_machine.so";
    unsetenv("LUMO_UNTRUSTED");
    Outcome o = Lumo("render p.txt -o out.wav --tail 0.1 --machine '" + lib + "'");
    ASSERT_EQ(o.Status, 0) << o.Err;
    EXPECT_NE(o.Err.find("wrote out.wav: 0.35 s at 44100 Hz, peak 0.031"), std::string::npos) << o.Err;
    unlink(Path("out.wav").c_str());
    o = Lumo("render p.txt -o out.wav --tracks 2 --machine '" + lib + "'");
    EXPECT_EQ(o.Status, 2) << o.Err;
    EXPECT_EQ(o.Err, "lumo render: --tracks 2 is out of range for " + lib + " (1 to 1)\n");
    EXPECT_FALSE(Exists("out.wav"));
}

// Whatever a command prints on standard output, a failed write of it is
// reported in one line and exits 1.
TEST_F(CommandLine, FailedStandardOutputIsExitOne) {
    for (const char* command : {"info", "info --json", "--help", "help render", "render --help", "edit --help"}) {
        SCOPED_TRACE(command);
        for (const char* out : {"/dev/full", "&-"}) {
            // The command's own redirection of standard output wins over the runner's.
            Result r = Shell("'" + kLumo + "' " + command + " >" + out);
            const std::string& message = r.Err;
            EXPECT_EQ(r.Status, 1) << out;
            EXPECT_EQ(Lines(message), 1) << message;
            EXPECT_NE(message.find("cannot write the standard output"), std::string::npos) << message;
        }
    }
}

// ------------------------------------------------------------------ a render stopped halfway

// By a signal it handles or by one nobody can handle, in big host buffers or
// in one-sample ones: the file it was to replace stays as it was, and nothing
// else is left.
TEST_F(CommandLine, StoppedRenderLeavesTheOldFileAndNothingElse) {
    std::string song = "tempo 20\nrows-per-beat 1\n";
    for (int i = 0; i < 1000; ++i) song += "C-4 E-4 G-4 C-5 E-5 G-5 C-6 E-6 G-6 C-7 E-7 G-7 C-3 E-3 G-3 C-2\n";
    Write("long.txt", song); // 50 minutes of sixteen tracks: far longer than the test waits
    struct Case {
        int sig;
        const char* buffer; // --buffer's value, or null for the default
    } cases[] = {{SIGINT, nullptr}, {SIGTERM, nullptr}, {SIGKILL, nullptr},
                 {SIGINT, "1"},     {SIGTERM, "1"},     {SIGKILL, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.buffer ? " --buffer 1" : ""));
        Write("song.wav", "the old render");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(Dir().c_str()) != 0) _exit(99);
            if (!freopen("/dev/null", "w", stderr)) _exit(99);
            const std::string& lumo = support::LumoPath();
            if (c.buffer)
                execl(lumo.c_str(), "lumo", "render", "long.txt", "-o", "song.wav", "--buffer", c.buffer,
                      (char*)nullptr);
            else
                execl(lumo.c_str(), "lumo", "render", "long.txt", "-o", "song.wav", (char*)nullptr);
            _exit(98);
        }
        // Wait until the render is under way: the process holds a file open
        // in the directory other than the pattern.
        bool started = false;
        for (int i = 0; i < 500 && !started; ++i) {
            usleep(10000);
            started = WritesInto(pid, Dir() + "/", Path("long.txt"));
        }
        EXPECT_TRUE(started);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well into the output
        kill(pid, c.sig);
        int status = 0;
        waitpid(pid, &status, 0);
        if (c.sig == SIGKILL)
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(Read("song.wav"), "the old render");
        EXPECT_EQ(Files(), (std::vector<std::string>{"long.txt", "song.wav"}));
        for (const std::string& e : Files())
            if (e != "long.txt" && e != "song.wav") unlink(Path(e).c_str());
    }
}

// Where the file system has no unnamed files (LUMO_NO_TMPFILE=1 takes the
// same named form): every terminating signal a handler can catch removes
// the named temporary; one nobody can catch leaves it, and the next run into
// the same file removes it. A machine whose Render never returns cannot see
// the first Ctrl-C; the second ends lumo at once, the temporary removed too.
TEST_F(CommandLine, NamedTemporariesGoWhateverStopsTheRender) {
    std::string song = "tempo 20\nrows-per-beat 1\n";
    for (int i = 0; i < 1000; ++i) song += "C-4 E-4 G-4 C-5\n";
    Write("long.txt", song);
    Write("short.txt", "C-4\n");
    setenv("LUMO_NO_TMPFILE", "1", 1);
    auto start = [&](const char* pattern, const char* machine) {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(Dir().c_str()) != 0 || !freopen("/dev/null", "w", stderr)) _exit(99);
            const std::string& lumo = support::LumoPath();
            if (machine)
                execl(lumo.c_str(), "lumo", "render", pattern, "-o", "song.wav", "--machine", machine, (char*)nullptr);
            else
                execl(lumo.c_str(), "lumo", "render", pattern, "-o", "song.wav", (char*)nullptr);
            _exit(98);
        }
        bool started = false;
        for (int i = 0; i < 500 && !started; ++i) {
            usleep(10000);
            started = Files().size() > 3; // the patterns, the old file and the temporary
        }
        EXPECT_TRUE(started);
        return pid;
    };
    const int handled[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};
    const std::vector<std::string> clean = {"long.txt", "short.txt", "song.wav"};
    for (int sig : handled) {
        SCOPED_TRACE(sig);
        Write("song.wav", "the old render");
        pid_t pid = start("long.txt", nullptr);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(Read("song.wav"), "the old render");
        EXPECT_EQ(Files(), clean);
    }
    {
        SCOPED_TRACE("SIGKILL, then the next run");
        pid_t pid = start("long.txt", nullptr);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(Files().size(), 4u) << "nobody could remove it";
        EXPECT_EQ(Lumo("render short.txt -o song.wav").Status, 0);
        EXPECT_EQ(Files(), clean);
    }
    {
        SCOPED_TRACE("a Render that never returns");
        Write("song.wav", "the old render");
        setenv("LUMO_HOSTILE", "hangs-late", 1);
        pid_t pid = start("long.txt", (kBuild + "/fixtures/hostile_machine.so").c_str());
        unsetenv("LUMO_HOSTILE");
        kill(pid, SIGINT);
        usleep(300000);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the first Ctrl-C only asks";
        kill(pid, SIGINT);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) usleep(10000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the second Ctrl-C did not end it";
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        }
        EXPECT_EQ(Read("song.wav"), "the old render");
        EXPECT_EQ(Files(), clean);
    }
    unsetenv("LUMO_NO_TMPFILE");
}

// ------------------------------------------------------------------ lumo info

// A descriptor's bytes that are not UTF-8 are escaped: the JSON stays valid
// and keeps every byte; well-formed UTF-8 is copied as it is.
TEST(LumoInfo, JsonEscapesBytesThatAreNotUtf8) {
    setenv("LUMO_HOSTILE", "not-utf8", 1);
    Result r =
        support::RunLumo("info --json --machine '" + std::string(LUMO_BUILD_DIR) + "/fixtures/hostile_machine.so'");
    unsetenv("LUMO_HOSTILE");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"fullName\": \"Bad \\u00ff\\u00c3 name \xc3\xa9 \\u00ed\\u00a0\\u0080\","),
              std::string::npos)
        << r.Out;
}

TEST(LumoInfo, PrintsTheDescriptor) {
    Result r = support::RunLumo("info");
    std::string out = r.Out + r.Err;
    EXPECT_EQ(r.Status, 0) << out;
    for (const char* s :
         {"Vornik Lumo (Debug build)", "Korvath", "1 to 16", "Edit", "Effect Data", "Modulator 4 (64=no mod)"})
        EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    r = support::RunLumo("info --json");
    out = r.Out + r.Err;
    EXPECT_EQ(r.Status, 0) << out;
    EXPECT_NE(out.find("\"label\": \"Effect Data\", \"description\": \"Effect Data\", \"min\": 0, \"max\": 255, "
                       "\"empty\": -1"),
              std::string::npos)
        << out;
}
