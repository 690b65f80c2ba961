// Reliability of the machine under a host's whole range of use: many machines
// at different rates created, rendered interleaved and destroyed in random
// order; the library loaded and unloaded in a loop; every sample rate crossed
// with awkward host buffer sizes; and ten minutes of playing in one machine,
// whose per-buffer cost must not grow.
#include "patch/Parameter.h"
#include "plugin/Entry.h"
#include "plugin/HostInterface.h"
#include "plugin/Machine.h"
#include "voice/EventPool.h"
#include "voice/Random.h"
#include "voice/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LUMO_CALLGRIND 1
#endif

namespace {

constexpr float kVoiceLimit = 3276.0f;

class TestHost final : public HostServices {
public:
    explicit TestHost(int maxBuffer) : scratch_(size_t(maxBuffer)) {}
    float* ScratchBuffer() override { return scratch_.data(); }

private:
    std::vector<float> scratch_;
};

// One machine as a host places it: created, given timing and services, initialised.
struct Instance {
    HostTiming Timing{};
    TestHost Host;
    Machine* M = nullptr;
    int Tracks = 0;

    Instance(int rate, int maxBuffer, int tracks) : Host(maxBuffer), Tracks(tracks) {
        Timing.AudioRate = rate;
        M = static_cast<Machine*>(CreateMachine());
        if (!M) return;
        M->Timing = &Timing;
        M->Services = &Host;
        // A host writes every block before its first delivery.
        std::memset(M->TrackData, 0, sizeof(TrackValues) * kMaxTracks);
        M->Initialize(0);
        M->SetTrackCount(tracks);
    }
    ~Instance() { delete M; }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void Note(int track, uint8_t note) { M->TrackData[track].Note = note; }
    // Delivers the written notes, then clears them as the host does.
    void Apply() {
        M->ApplyValues();
        for (int t = 0; t < kMaxTracks; ++t) M->TrackData[t].Note = NoNote;
    }
};

// The first sample that is not finite or outside ±limit, or -1.
int BadSample(const float* s, int n, float limit) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(s[i]) || std::fabs(s[i]) > limit) return i;
    return -1;
}

unsigned SeedFromEnvironment() {
    if (const char* s = std::getenv("LUMO_TEST_SEED")) return unsigned(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

uint8_t RandomPlayableNote(std::mt19937& rng) {
    for (;;) {
        uint8_t n = uint8_t(rng() % 157);
        if (Voice::IsPlayableNote(n)) return n;
    }
}

} // namespace

// ------------------------------------------------------------ many instances

TEST(ManyInstances, SixtyFourRenderedInterleavedAndDestroyedInRandomOrder) {
    const unsigned seed = SeedFromEnvironment();
    std::printf("ManyInstances seed %u (set LUMO_TEST_SEED to repeat)\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    const int kRates[] = {22050, 44100, 48000, 96000};
    constexpr int kInstances = 64;
    constexpr int kMaxBuffer = 4096;
    std::vector<float> buffer(kMaxBuffer);

    // The same track counts in both rounds: every voice holds one pool node
    // while it plays, so the rounds need the same number of nodes at most.
    int tracks[kInstances];
    for (int& t : tracks) t = 1 + int(rng() % 16);
    size_t blocksAfterFirstRound = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Instance>> live;
        for (int i = 0; i < kInstances; ++i) {
            live.push_back(std::make_unique<Instance>(kRates[i % 4], kMaxBuffer, tracks[i]));
            ASSERT_NE(live.back()->M, nullptr);
            for (int t = 0; t < live.back()->Tracks; ++t) live.back()->Note(t, RandomPlayableNote(rng));
            live.back()->Apply();
        }
        int renders = 0;
        while (!live.empty()) {
            size_t k = rng() % live.size();
            Instance& in = *live[k];
            switch (rng() % 8) {
            case 0: // a new note or a note-off somewhere
                in.Note(int(rng() % unsigned(in.Tracks)), rng() % 4 ? RandomPlayableNote(rng) : NoteOff);
                in.Apply();
                break;
            case 1:
                if (renders > kInstances * 4) {
                    live.erase(live.begin() + long(k)); // destroyed while the others play on
                    break;
                }
                [[fallthrough]];
            default: {
                int n = 1 + int(rng() % kMaxBuffer);
                ASSERT_TRUE(in.M->Render(buffer.data(), n, 0));
                ++renders;
                int bad = BadSample(buffer.data(), n, kVoiceLimit * float(in.Tracks));
                ASSERT_EQ(bad, -1) << "sample " << buffer[size_t(bad < 0 ? 0 : bad)] << " of machine at "
                                   << in.Timing.AudioRate << " Hz with " << in.Tracks << " tracks";
            }
            }
        }
        // Every voice gave its node back: a second round of as many sounding
        // voices needs no more of the pool than the first.
        if (round == 0) blocksAfterFirstRound = EventPool::BlockCount();
        else EXPECT_EQ(EventPool::BlockCount(), blocksAfterFirstRound);
    }
    EXPECT_GE(blocksAfterFirstRound, size_t(1));
}

TEST(ManyInstances, LibraryLoadedAndUnloadedInALoop) {
    const std::string path = std::string(LUMO_BUILD_DIR) + "/lumo.so";
    constexpr int kLoads = 40;
    constexpr int kFrames = 2048, kBuffer = 256;
    std::vector<float> first, out(kFrames);
    int unloaded = 0;
    for (int i = 0; i < kLoads; ++i) {
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto getInfo = reinterpret_cast<GetInfoFn>(dlsym(lib, "GetInfo"));
        auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
        ASSERT_TRUE(getInfo && create);
        ASSERT_STREQ(getInfo()->ShortName, "Lumo");
        HostTiming timing{};
        timing.AudioRate = 44100;
        TestHost host(kBuffer);
        MachineBase* a = create();
        MachineBase* b = create();
        ASSERT_TRUE(a && b);
        for (MachineBase* m : {a, b}) {
            m->Timing = &timing;
            m->Services = &host;
            std::memset(m->TrackData, 0, sizeof(TrackValues) * kMaxTracks);
            m->Initialize(0);
            m->SetTrackCount(3);
            m->TrackData[0].Note = 0x4A;
            m->TrackData[2].Note = 0x21;
            m->ApplyValues();
        }
        delete b; // destroyed while a plays on
        for (int pos = 0; pos < kFrames; pos += kBuffer) ASSERT_TRUE(a->Render(out.data() + pos, kBuffer, 0));
        delete a;
        ASSERT_EQ(BadSample(out.data(), kFrames, 3 * kVoiceLimit), -1);
        dlclose(lib);
        void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still) dlclose(still);
        else ++unloaded;
        // A library loaded afresh starts from the same process-wide state, so
        // it plays the same samples again.
        if (!still) {
            if (first.empty()) first = out;
            else ASSERT_EQ(std::memcmp(first.data(), out.data(), sizeof(float) * kFrames), 0) << "load " << i;
        }
    }
    EXPECT_EQ(unloaded, kLoads) << "dlclose left lumo.so in memory";
}

// ------------------------------------------------------------ rates × host buffer sizes

// Renders `total` samples of `tracks` (1 to 3) tracks in buffers of `size`,
// re-triggering the last track at the first buffer boundary at or after
// `total / 2`, and checks
// after every buffer that each voice's control update is due exactly a
// multiple of 128 samples after its note started.
std::vector<float> RenderAtSize(int rate, int size, int total, int tracks, std::string* why) {
    // A machine made after one was initialised at this rate has its patch's
    // durations at this rate; the first Initialize in the process also
    // draws the noise table from the generator, so seed it afterwards.
    { Instance warm(rate, 1, 1); }
    SetRandomState(kRandomInitialState + 7);
    Instance in(rate, size, tracks);
    if (!in.M) {
        *why = "no machine";
        return {};
    }
    const uint8_t notes[3] = {0x11, 0x4A, 0x9C};
    for (int t = 0; t < tracks; ++t) in.Note(t, notes[t]);
    in.Apply();
    int64_t started[3] = {0, 0, 0};
    bool retriggered = false;
    std::vector<float> out(size_t(total) + size_t(size));
    int64_t pos = 0;
    while (pos < total) {
        if (!retriggered && pos >= total / 2) {
            in.Note(tracks - 1, 0x3C);
            in.Apply();
            started[tracks - 1] = pos;
            retriggered = true;
        }
        float* buf = out.data() + pos;
        in.M->Render(buf, size, 0);
        if (pos == 0) {
            // The note's first control update ran before its first sample.
            for (int t = 0; t < tracks; ++t)
                if (in.M->Voices[t].Filter.CutoffCoef < 0.08) *why = "no control update before the first sample";
        }
        pos += size;
        int bad = BadSample(buf, size, float(tracks) * kVoiceLimit);
        if (bad >= 0) {
            *why = "sample " + std::to_string(pos - size + bad) + " is " + std::to_string(buf[bad]);
            return out;
        }
        for (int t = 0; t < tracks; ++t) {
            const TimelineEvent* head = in.M->Voices[t].Events.Head;
            int want = int((128 - (pos - started[t]) % 128) % 128);
            if (!head || head->Delay != want) {
                *why = "track " + std::to_string(t) + " after " + std::to_string(pos) + " samples: control update due in " +
                       (head ? std::to_string(head->Delay) : std::string("never")) + ", not " + std::to_string(want);
                return out;
            }
        }
        if (!why->empty()) return out;
    }
    out.resize(size_t(total));
    return out;
}

TEST(RatesAndBufferSizes, EveryCombinationStaysInStepAndInRange) {
    const int kRates[] = {8000, 22050, 44100, 48000, 96000, 192000};
    const int kSizes[] = {1, 10, 17, 64, 127, 128, 129, 2027, 16384};
    constexpr int kTotal = 3 * 16384;
    for (int rate : kRates) {
        std::string why;
        // One track for the comparison: voices draw their noise positions
        // from one process-wide generator, so with several tracks the order
        // of the draws, and with it the noise, depends on the buffer size.
        std::vector<float> reference = RenderAtSize(rate, kTotal, kTotal, 1, &why);
        ASSERT_EQ(why, "") << rate << " Hz in one buffer";
        float peak = 0;
        for (float v : reference) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 100.0f) << rate << " Hz: the note must sound";
        for (int size : kSizes) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, buffers of " + std::to_string(size));
            std::vector<float> out = RenderAtSize(rate, size, kTotal, 1, &why);
            ASSERT_EQ(why, "");
            // The first control update falls on the note's first sample at
            // every size, so the first sample is the one-buffer render's, bit
            // for bit; cutting spans elsewhere only moves the last bits.
            EXPECT_EQ(out[0], reference[0]);
            double worst = 0;
            for (int i = 0; i < kTotal / 2; ++i)
                worst = std::max(worst, double(std::fabs(out[size_t(i)] - reference[size_t(i)])));
            EXPECT_LT(worst, 0.5) << "the output drifts from the one-buffer render";
            RenderAtSize(rate, size, kTotal, 3, &why);
            EXPECT_EQ(why, "") << "three tracks";
        }
    }
}

// ------------------------------------------------------------ ten minutes in one machine

namespace {

int CountSubnormals(const Voice& v) {
    int n = 0;
    for (int k = 0; k < kFilterPoles; ++k) {
        n += std::fpclassify(v.Filter.FilterInputs[k]) == FP_SUBNORMAL;
        n += std::fpclassify(v.Filter.FilterOutputs[k]) == FP_SUBNORMAL;
    }
    n += std::fpclassify(v.Oscillators[0].Amplitude) == FP_SUBNORMAL;
    n += std::fpclassify(v.Noise.NoiseLevel) == FP_SUBNORMAL;
    return n;
}

} // namespace

// 125 beats per minute, four rows a beat at 44100 Hz: 5292 samples a row, so
// ten minutes are exactly 5000 rows. The pattern repeats every 1250 rows
// (2.5 minutes): track 0 plays a note every row (re-triggers), track 1
// alternates note and note-off, track 2 plays a short note every 64 rows and
// is silent in between, track 3 plays for 100 rows and is then silent for more
// than two minutes. Buffer sizes cycle within each row the same way every
// row, so two windows at the same place of the pattern make the same calls:
// run under callgrind (scripts/test-valgrind.sh) their instruction counts are
// compared; here allocations and the event pool are.
TEST(LongRun, TenMinutesOfNotesNoteOffsAndSilence) {
    constexpr int kRate = 44100, kRowSamples = 5292, kRows = 5000, kPeriodRows = 1250;
    constexpr int kTracks = 4;
    const int kSizes[] = {512, 17, 2027, 128, 129, 1000, 1};
    constexpr int kSizeCount = int(sizeof(kSizes) / sizeof(kSizes[0]));
    constexpr int kWindowFirstRow = 200, kWindowRows = 100; // inside every period
    Instance in(kRate, 2027, kTracks);
    ASSERT_NE(in.M, nullptr);
    std::vector<float> buffer(2027);
    uint64_t subnormalBuffers = 0, subnormalValues = 0, buffers = 0;
    size_t blocks = 0;
    float peak = 0;
    int64_t frames = 0;
    for (int row = 0; row < kRows; ++row) {
        const int r = row % kPeriodRows;
        const int period = row / kPeriodRows;
        in.Note(0, uint8_t(0x31 + (r % 7) + (r / 7 % 4) * 16));
        in.Note(1, r % 2 ? NoteOff : uint8_t(0x4A));
        if (r % 64 == 0) in.Note(2, 0x9C);
        if (r % 64 == 8) in.Note(2, NoteOff);
        if (r < 100 && r % 10 == 0) in.Note(3, 0x25);
        if (r == 100) in.Note(3, NoteOff);
        in.Apply();
        if (row == kPeriodRows) {
            blocks = EventPool::BlockCount();
        }
        const bool window = (period == 1 || period == 3) && r >= kWindowFirstRow && r < kWindowFirstRow + kWindowRows;
#ifdef LUMO_CALLGRIND
        if (window && r == kWindowFirstRow) {
            CALLGRIND_START_INSTRUMENTATION;
            CALLGRIND_ZERO_STATS;
        }
#endif
        int left = kRowSamples;
        for (int k = 0; left > 0; k = (k + 1) % kSizeCount) {
            int n = std::min(left, kSizes[k]);
            ASSERT_TRUE(in.M->Render(buffer.data(), n, 0));
            int bad = BadSample(buffer.data(), n, kTracks * kVoiceLimit);
            ASSERT_EQ(bad, -1) << "at " << double(frames + bad) / kRate << " s: " << buffer[size_t(bad)];
            for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(buffer[size_t(i)]));
            int sub = 0;
            for (int t = 0; t < kTracks; ++t) sub += CountSubnormals(in.M->Voices[t]);
            subnormalValues += uint64_t(sub);
            subnormalBuffers += sub > 0;
            ++buffers;
            frames += n;
            left -= n;
        }
#ifdef LUMO_CALLGRIND
        if (window && r == kWindowFirstRow + kWindowRows - 1) {
            CALLGRIND_DUMP_STATS_AT(period == 1 ? "lumo-window-early" : "lumo-window-late");
            CALLGRIND_STOP_INSTRUMENTATION;
        }
#else
        (void)window;
#endif
    }
    EXPECT_EQ(frames, int64_t(kRate) * 600);
    EXPECT_GT(peak, 1000.0f);
    // Playing on takes no further pool nodes.
    EXPECT_EQ(EventPool::BlockCount(), blocks);
    std::printf("LongRun: %.0f s rendered in %llu buffers, peak %.1f; subnormal voice state after %llu buffers "
                "(%llu values)\n",
                double(frames) / kRate, (unsigned long long)buffers, peak, (unsigned long long)subnormalBuffers,
                (unsigned long long)subnormalValues);
    RecordProperty("subnormal_buffers", std::to_string(subnormalBuffers));
}

// ------------------------------------------------------------ bad input to `lumo render`

namespace {

const std::string kLumo = std::string(LUMO_BUILD_DIR) + "/lumo";

struct Outcome {
    int Status = -1;
    std::string Err;
};

// A scratch directory of its own for each test, removed afterwards.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumo-reliability-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        FILE* f = std::fopen(Path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string Read(const std::string& name) const {
        std::string s;
        if (FILE* f = std::fopen(Path(name).c_str(), "rb")) {
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
            std::fclose(f);
        }
        return s;
    }
    bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }
    // Every name in the directory, dot files included.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    Outcome Lumo(const std::string& args) const {
        Outcome o;
        const std::string err = Path(".stderr");
        int rc = std::system(("cd '" + dir_ + "' && '" + kLumo + "' " + args + " >/dev/null 2>'" + err + "'").c_str());
        o.Status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        o.Err = Read(".stderr");
        unlink(err.c_str());
        return o;
    }

    std::string dir_;
};

int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Whether process `pid` has a file under `dir` open, other than `except`.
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

} // namespace

TEST_F(BadInput, MalformedPatternsGetOneLineNamingFileAndLine) {
    std::mt19937 rng(20261222); // fixed: the garbage is the same on every run
    std::string garbage(3000, '\0');
    for (char& c : garbage) c = char(rng());
    std::string tooManyRows;
    for (int i = 0; i < 100001; ++i) tooManyRows += "C-4\n";
    struct Case {
        const char* name;
        std::string text;
        const char* where; // the message's start after the file name
        const char* what;  // a word the message must hold
    } cases[] = {
        {"unknown-note", "C-4 ...\nH-4 E-4\n", ":2: ", "not a note"},
        {"octave-ten", "C-10\n", ":1: ", "not a note"},
        {"sharp-of-nothing", "E#4\n", ":1: ", "not a note"},
        {"more-columns", "C-4 ...\nD-4 E-4 F-4\n", ":2: ", "columns"},
        {"seventeen-tracks", "C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4 C-4\n", ":1: ", "16"},
        {"tempo-zero", "tempo 0\nC-4\n", ":1: ", "20 to 999"},
        {"tempo-absurd", "tempo 99999999999999999999\nC-4\n", ":1: ", "20 to 999"},
        {"tempo-negative", "tempo -120\nC-4\n", ":1: ", "tempo"},
        {"rate-low", "rate 5\nC-4\n", ":1: ", "8000 to 192000"},
        {"rate-absurd", "rate 4294967297\nC-4\n", ":1: ", "8000 to 192000"},
        {"rows-per-beat-zero", "rows-per-beat 0\nC-4\n", ":1: ", "1 to 32"},
        {"binary-garbage", garbage, ":1: ", "not a text file"},
        {"nul-in-a-row", std::string("C-4\0D-4\n", 8), ":1: ", "not a text file"},
        {"long-line", "# " + std::string(5000, 'x') + "\nC-4\n", ":1: ", "longer than"},
        {"too-many-rows", tooManyRows, ":100001: ", "rows"},
        {"huge-file", std::string(9 << 20, ' '), ": ", "larger than"},
        {"no-rows", "tempo 120\n# nothing else\n", ": ", "no rows"},
    };
    Write("old.wav", "precious");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".txt";
        Write(file, c.text);
        Outcome o = Lumo("render " + file + " -o old.wav");
        EXPECT_EQ(o.Status, 2) << o.Err;
        EXPECT_EQ(Lines(o.Err), 1) << o.Err;
        EXPECT_EQ(o.Err.rfind(file + c.where, 0), 0u) << o.Err;
        EXPECT_NE(o.Err.find(c.what), std::string::npos) << o.Err;
        EXPECT_EQ(Read("old.wav"), "precious");
        unlink(Path(file).c_str());
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"old.wav"})) << "nothing else may be left behind";
}

TEST_F(BadInput, CrlfLineEndsAndAMissingLastNewlineSimplyWork) {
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

TEST_F(BadInput, OptionsOutsideTheirBoundsAreRefusedNamingTheBound) {
    Write("p.txt", "C-4 E-4\n");
    struct Case {
        const char* args;
        const char* bound;
    } cases[] = {
        {"--rate 7999", "8000 to 192000"},  {"--rate 192001", "8000 to 192000"}, {"--rate 44.1k", "8000 to 192000"},
        {"--rate 4294967296", "8000 to 192000"}, {"--buffer 0", "1 to 8192"},   {"--buffer 8193", "1 to 8192"},
        {"--buffer -1", "1 to 8192"},       {"--tracks 0", "1 to 16"},          {"--tracks 17", "1 to 16"},
        {"--tail -1", "0 to 60"},           {"--tail 61", "0 to 60"},           {"--tail nan", "0 to 60"},
        {"--tail inf", "0 to 60"},          {"--tail 1e400", "0 to 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome o = Lumo(std::string("render p.txt -o out.wav ") + c.args);
        EXPECT_EQ(o.Status, 2) << o.Err;
        EXPECT_EQ(Lines(o.Err), 1) << o.Err;
        EXPECT_NE(o.Err.find(c.bound), std::string::npos) << o.Err;
        EXPECT_FALSE(Exists("out.wav"));
    }
}

TEST_F(BadInput, UnwritableOutputFailsCleanly) {
    Write("p.txt", "C-4 E-4\n");
    Write("afile", "x");
    mkdir(Path("adir").c_str(), 0755);
    for (const char* out : {"afile/out.wav", "missing/out.wav", "adir", "/dev/full"}) {
        SCOPED_TRACE(out);
        Outcome o = Lumo(std::string("render p.txt -o ") + out);
        EXPECT_NE(o.Status, 0);
        EXPECT_EQ(Lines(o.Err), 1) << o.Err;
        EXPECT_NE(o.Err.find(out), std::string::npos) << o.Err;
    }
    EXPECT_EQ(Read("afile"), "x");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"adir", "afile", "p.txt"}));
}

TEST_F(BadInput, MachineLibraryThatCannotServe) {
    Write("p.txt", "C-4\n");
    Write("text.so", "this is not a shared library\n");
    const std::string dsp = std::string(LUMO_BUILD_DIR) + "/libpeltadsp.so"; // a library, but no machine
    struct Case {
        std::string path;
        const char* what;
    } cases[] = {
        {Path("missing.so"), "no such file"},
        {Path("text.so"), "not a loadable machine library"},
        {dir_, "not a regular file"},
        {dsp, "GetInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome o = Lumo("render p.txt -o out.wav --machine '" + c.path + "'");
        EXPECT_EQ(o.Status, 2) << o.Err;
        EXPECT_EQ(Lines(o.Err), 1) << o.Err;
        EXPECT_NE(o.Err.find(c.path), std::string::npos) << o.Err;
        EXPECT_NE(o.Err.find(c.what), std::string::npos) << o.Err;
        EXPECT_FALSE(Exists("out.wav"));
    }
}

// A library whose descriptor is wrong in any one way, or which makes no
// machine, is refused in one line with exit 2 by every command that loads it,
// before anything is written, a window opens or the audio server is asked.
TEST_F(BadInput, UntrustedMachineLibrariesAreRefusedByEveryCommand) {
    Write("p.txt", "C-4 E-4\n");
    const std::string lib = std::string(LUMO_BUILD_DIR) + "/fixtures/untrusted_machine.so";
    struct Case {
        const char* kind;
        const char* what;
    } cases[] = {
        {"huge", "GlobalParamCount 1073741824 is not within 0 to 4"},
        {"garbage", "MaxTracks -559038737 is not within 1 to 16"},
        {"many-tracks", "MaxTracks 1000 is not within 1 to 16"},
        {"min-above-max", "MinTracks 2 is not within 1 to 1"},
        {"negative-params", "TrackParamCount -3 is not within 0 to 4"},
        {"no-table", "the parameter table is missing"},
        {"hole", "parameter 1 is missing"},
        {"odd-kind", "parameter 1 has the unknown value kind 7"},
        {"too-wide", "parameter 2's Max 300 is not a byte value"},
        {"flipped", "parameter 3's Min 9 is above its Max 2"},
        {"no-label", "parameter 1's label is missing"},
        {"attributes", "the attribute table is missing"},
        {"escape", "FullName is not printable text"},
        {"long", "Author is longer than 255 bytes"},
        {"no-name", "ShortName is missing"},
        {"null", "CreateMachine returned no machine"},
    };
    const std::string commands[] = {"info", "render p.txt -o out.wav", "play p.txt --no-connect",
                                    "edit p.txt -o out.wav"};
    for (const Case& c : cases) {
        setenv("LUMO_UNTRUSTED", c.kind, 1);
        for (const std::string& command : commands) {
            SCOPED_TRACE(std::string(c.kind) + ": " + command);
            Outcome o = Lumo(command + " --machine '" + lib + "'");
            EXPECT_EQ(o.Status, 2) << o.Err;
            EXPECT_EQ(Lines(o.Err), 1) << o.Err;
            EXPECT_NE(o.Err.find(lib + ": "), std::string::npos) << o.Err;
            EXPECT_NE(o.Err.find(c.what), std::string::npos) << o.Err;
            EXPECT_FALSE(Exists("out.wav"));
        }
    }
    unsetenv("LUMO_UNTRUSTED");
}

// A machine that declares one track gets one: the pattern's other columns are
// not played, no second track block is written (the machine aborts if one
// is), and asking for more tracks is refused naming the machine's limits.
TEST_F(BadInput, OneTrackMachineGetsOneTrackBlock) {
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
TEST_F(BadInput, FailedStandardOutputIsExitOne) {
    for (const char* command : {"info", "info --json", "--help", "help render", "render --help", "edit --help"}) {
        SCOPED_TRACE(command);
        for (const char* out : {"/dev/full", "&-"}) {
            const std::string err = Path(".stderr");
            int rc = std::system(("'" + kLumo + "' " + command + " >" + out + " 2>'" + err + "'").c_str());
            std::string message = Read(".stderr");
            unlink(err.c_str());
            EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << out << " " << rc;
            EXPECT_EQ(Lines(message), 1) << message;
            EXPECT_NE(message.find("cannot write the standard output"), std::string::npos) << message;
        }
    }
}

// A render stopped halfway, by a signal it handles or by one nobody can
// handle, leaves the file it was to replace as it was, and nothing else.
TEST_F(BadInput, StoppedRenderLeavesTheOldFileAndNothingElse) {
    std::string song = "tempo 20\nrows-per-beat 1\n";
    for (int i = 0; i < 1000; ++i) song += "C-4 E-4 G-4 C-5 E-5 G-5 C-6 E-6 G-6 C-7 E-7 G-7 C-3 E-3 G-3 C-2\n";
    Write("long.txt", song); // 50 minutes of sixteen tracks: far longer than the test waits
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        Write("song.wav", "the old render");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(99);
            if (!freopen("/dev/null", "w", stderr)) _exit(99);
            execl(kLumo.c_str(), "lumo", "render", "long.txt", "-o", "song.wav", "--buffer", "1", (char*)nullptr);
            _exit(98);
        }
        // Wait until the render is under way: the process holds a file open
        // in the directory other than the pattern (it may have no name yet).
        bool started = false;
        for (int i = 0; i < 400 && !started; ++i) {
            usleep(10000);
            started = WritesInto(pid, dir_ + "/", Path("long.txt"));
        }
        EXPECT_TRUE(started);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        if (sig == SIGKILL) EXPECT_TRUE(WIFSIGNALED(status));
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(Read("song.wav"), "the old render");
        EXPECT_EQ(Entries(), (std::vector<std::string>{"long.txt", "song.wav"}));
        for (const std::string& e : Entries())
            if (e != "long.txt" && e != "song.wav") unlink(Path(e).c_str());
    }
}

// Input without end, from a pipe or a device, stops at the size limit.
TEST_F(BadInput, EndlessInputIsRefusedAtTheSizeLimit) {
    struct Case {
        const char* command;
        const char* source;
    } cases[] = {
        {"yes C-4 | '%s' render - -o out.wav", "<stdin>: "},
        {"'%s' render /dev/zero -o out.wav", "/dev/zero: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        char command[512];
        std::snprintf(command, sizeof command, c.command, kLumo.c_str());
        const std::string err = Path(".stderr");
        int rc = std::system(("cd '" + dir_ + "' && " + command + " 2>'" + err + "'").c_str());
        std::string message = Read(".stderr");
        unlink(err.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << rc;
        EXPECT_EQ(Lines(message), 1) << message;
        EXPECT_EQ(message.rfind(c.source, 0), 0u) << message;
        EXPECT_NE(message.find("larger than"), std::string::npos) << message;
        EXPECT_FALSE(Exists("out.wav"));
    }
}
