// The host's pattern rendering: the pattern text format, the sequencer's cuts
// of the sample stream (with a machine that records what it is asked), and
// `lumo render` end to end, its WAV files and its error paths.
#include "host/audio/OutputStage.h"
#include "host/cli/HostEnvironment.h"
#include "host/patch/PatchFile.h"
#include "host/cli/MachineLibrary.h"
#include "host/cli/Pattern.h"
#include "host/cli/RenderJob.h"
#include "host/cli/Sequencer.h"
#include "plugin/Descriptor.h"
#include "plugin/HostInterface.h"
#include "lv2/MidiMessage.h"
#include "voice/Voice.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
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

// ------------------------------------------------------------------ pattern text

Pattern Parse(const std::string& text) {
    Pattern p;
    std::string error;
    EXPECT_TRUE(cli::ParsePattern(text, "t.txt", p, error)) << error;
    return p;
}

std::string ParseError(const std::string& text) {
    Pattern p;
    std::string error;
    EXPECT_FALSE(cli::ParsePattern(text, "t.txt", p, error)) << "parsed: " << text.substr(0, 60);
    EXPECT_EQ(p.Rows(), 0) << "a failed parse leaves no rows";
    return error;
}

TEST(PatternText, CellsBecomeNoteBytes) {
    // Standard pitch: the written octave is the machine's octave minus one.
    struct Case {
        const char* Cell;
        int Note;
    } cases[] = {
        {"C-0", 0x11}, {"C-4", 0x51}, {"C#4", 0x52}, {"D-4", 0x53}, {"D#4", 0x54}, {"E-4", 0x55},
        {"F-4", 0x56}, {"F#4", 0x57}, {"G-4", 0x58}, {"G#4", 0x59}, {"A-4", 0x5A}, {"A#4", 0x5B},
        {"B-4", 0x5C}, {"A-3", 0x4A}, {"B-8", 156},  {"c#3", 0x42}, {"off", 255},  {"OFF", 255},
        {"...", 0},    {"---", 0},
    };
    for (const Case& c : cases) {
        uint8_t note = 0xEE;
        EXPECT_TRUE(cli::ParseNote(c.Cell, note)) << c.Cell;
        EXPECT_EQ(int(note), c.Note) << c.Cell;
        if (std::string(c.Cell) != "OFF" && c.Cell[0] != 'c' && std::string(c.Cell) != "---") {
            EXPECT_EQ(cli::FormatNote(note), c.Cell) << "round trip";
        }
    }
    for (const char* bad : {"E#4", "B#4", "H-4", "C-", "C-10", "C4", "C+4", "Cb4", "..", "....", "of", "C-x", "",
                            "C-9", "B-9", "C--", "--", "----"}) {
        uint8_t note = 0;
        EXPECT_FALSE(cli::ParseNote(bad, note)) << bad;
    }
    EXPECT_EQ(cli::FormatNote(0x0D), "???"); // semitone 13: no cell writes it
    EXPECT_EQ(cli::FormatNote(0x01), "???"); // the machine's octave 0 lies below C-0
    EXPECT_EQ(cli::FormatNote(0xA1), "???"); // octave 10
}

TEST(PatternText, NoteNamesAreStandardPitchAndMatchMidiKeys) {
    // What the voice plays for a cell, in Hz, from the pitch it computes.
    HostTiming timing{};
    timing.AudioRate = 44100;
    Patch patch;
    Voice voice;
    voice.Settings = &patch;
    voice.Timing = &timing;
    voice.BindPatch();
    auto hz = [&](const char* cell) {
        uint8_t note = 0;
        EXPECT_TRUE(cli::ParseNote(cell, note)) << cell;
        TrackValues values{note, 0, 0, 0};
        voice.ApplyTrack(&values);
        return timing.AudioRate / voice.Period;
    };
    struct Row { const char* cell; double hz; };
    const Row rows[] = {{"C-0", 16.3516}, {"A-0", 27.5}, {"C-4", 261.6256}, {"A-4", 440.0}, {"A#4", 466.164},
                        {"A-5", 880.0}, {"B-8", 7902.133}};
    for (const Row& r : rows) EXPECT_NEAR(hz(r.cell), r.hz, r.hz * 1e-5) << r.cell; // within 0.02 cent

    // The LV2 build's MIDI key k is the cell with the key's standard name:
    // key 69 is A-4, key 60 middle C (C-4).
    const char* names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    for (int key = 12; key <= kHighestKey; ++key) {
        std::string cell = std::string(names[key % 12]) + char('0' + key / 12 - 1);
        uint8_t note = 0;
        ASSERT_TRUE(cli::ParseNote(cell, note)) << cell;
        EXPECT_EQ(note, NoteByteForKey(key)) << cell << " and key " << key;
    }
}

TEST(PatternText, RowsHeadersAndComments) {
    // CRLF line ends, tabs, comments after cells, blank lines, no final newline.
    Pattern p = Parse("# a song\r\n"
                      "tempo 140   # fast\r\n"
                      "rows-per-beat 3\r\n"
                      "rate 48000\r\n"
                      "\r\n"
                      "C-4\t...  off\r\n"
                      "   ...  C#4 ...   # comment\r\n"
                      "#...  ...  ...\r\n"
                      "B-8 A-0 ---");
    EXPECT_EQ(p.Tempo, 140);
    EXPECT_EQ(p.RowsPerBeat, 3);
    EXPECT_EQ(p.Rate, 48000);
    EXPECT_EQ(p.Tracks, 3);
    EXPECT_EQ(p.Notes, (std::vector<uint8_t>{0x51, 0, 255, 0, 0x52, 0, 156, 0x1A, 0}));

    Pattern d = Parse("C-4\n");
    EXPECT_EQ(d.Tempo, 120);
    EXPECT_EQ(d.RowsPerBeat, 4);
    EXPECT_EQ(d.Rate, 0) << "no rate line: the command decides";
    EXPECT_EQ(d.Rows(), 1);

    Pattern wide = Parse("C-1 ... ... ... ... ... ... ... ... ... ... ... ... ... ... off\n");
    EXPECT_EQ(wide.Tracks, 16);
    EXPECT_EQ(wide.Note(0, 15), 255);
}

TEST(PatternText, FirstBadLineIsReported) {
    const std::string longLine(cli::kPatternMaxLine + 1, '.');
    std::string many;
    for (int i = 0; i <= cli::kPatternMaxRows; ++i) many += "...\n";
    struct Case {
        std::string Text;
        const char* Error;
    } cases[] = {
        {"C-4\nH-4\nX-4\n", "t.txt:2: 'H-4' is not a note (write C-4, C#4, off or ...)"},
        {"C-4\nC--\n", "t.txt:2: 'C--' is not a note (write C-4, C#4, off or ...)"},
        {"C-4 ...\nC-9 ...\n", "t.txt:2: 'C-9' is not a note (write C-4, C#4, off or ...)"},
        {"C-4 E#4\n", "t.txt:1: 'E#4' is not a note (write C-4, C#4, off or ...)"},
        {"C-4 ...\n... ... ...\n", "t.txt:2: row has 3 columns, the first row has 2"},
        {"C-4 ...\nC-4\n", "t.txt:2: row has 1 column, the first row has 2"},
        {"... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ...\n",
         "t.txt:1: row has 17 columns, more than the 16 tracks of a machine"},
        {"tempo 0\n", "t.txt:1: tempo 0 is out of range (20 to 999 beats per minute)"},
        {"tempo 1000\n", "t.txt:1: tempo 1000 is out of range (20 to 999 beats per minute)"},
        {"tempo 99999999999999999999\n",
         "t.txt:1: tempo 99999999999999999999 is out of range (20 to 999 beats per minute)"},
        {"tempo 12.5\n", "t.txt:1: tempo needs one whole number of beats per minute, not '12.5'"},
        {"tempo -120\n", "t.txt:1: tempo needs one whole number of beats per minute, not '-120'"},
        {"tempo\n", "t.txt:1: tempo needs one whole number of beats per minute"},
        {"tempo 120 4\n", "t.txt:1: tempo needs one whole number of beats per minute"},
        {"rows-per-beat 33\n", "t.txt:1: rows-per-beat 33 is out of range (1 to 32 rows per beat)"},
        {"rows-per-beat 0\n", "t.txt:1: rows-per-beat 0 is out of range (1 to 32 rows per beat)"},
        {"rate 7999\n", "t.txt:1: rate 7999 is out of range (8000 to 192000 samples per second)"},
        {"rate 192001\n", "t.txt:1: rate 192001 is out of range (8000 to 192000 samples per second)"},
        {"tempo 120\ntempo 130\nC-4\n", "t.txt:2: tempo given twice"},
        {"C-4\ntempo 130\n", "t.txt:2: 'tempo' after the first row (header lines come first)"},
        {"bpm 120\n", "t.txt:1: unknown header 'bpm' (tempo, rows-per-beat or rate)"},
        {std::string("C-4\0\n", 5), "t.txt:1: control character 0x00 (not a text file?)"},
        {"\x7f" "ELF\x02\x01\x01\n", "t.txt:1: control character 0x7f (not a text file?)"},
        {"C-4\rD-4\n", "t.txt:1: control character 0x0d (not a text file?)"},
        {"C-4\n\xff\xfe\n", "t.txt:2: '\\xff\\xfe' is not a note (write C-4, C#4, off or ...)"},
        {"C-4\n" + longLine + "\n", "t.txt:2: line longer than 1024 bytes"},
        {"C-4 " + std::string(40, 'x') + "\n",
         "t.txt:1: 'xxxxxxxxxxxxxxxxxxxxxxxx...' is not a note (write C-4, C#4, off or ...)"},
        {many, "t.txt:100001: more than 100000 rows"},
        {"", "t.txt: no rows (a row is one note, off or ... per track)"},
        {"# only a comment\ntempo 120\n\n", "t.txt: no rows (a row is one note, off or ... per track)"},
        {std::string(cli::kPatternMaxBytes + 1, '.'), "t.txt: larger than 8388608 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseError(c.Text), c.Error) << c.Text.substr(0, 40);
}

TEST(PatternText, MangledTextFailsCleanly) {
    // Bytes of a good pattern flipped at random: either it still parses or the
    // message names the source, a line and a printable reason.
    unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const std::string good = "tempo 120\nrows-per-beat 4\n# x\nC-4 D#5 off\n... --- ...\nB-8 off C-0\n";
    for (int i = 0; i < 2000; ++i) {
        std::string text = good;
        int flips = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int f = 0; f < flips; ++f)
            text[std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng)] =
                char(std::uniform_int_distribution<int>(0, 255)(rng));
        Pattern p;
        std::string error;
        if (cli::ParsePattern(text, "t.txt", p, error)) {
            EXPECT_EQ(p.Notes.size(), size_t(p.Rows()) * size_t(p.Tracks));
            continue;
        }
        ASSERT_EQ(error.rfind("t.txt:", 0), 0u) << error;
        for (char c : error) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "unprintable byte in: " << error;
    }
}

TEST(PatternText, DemoFileParses) {
    Pattern p;
    std::string error;
    ASSERT_TRUE(cli::LoadPattern(std::string(LUMO_SOURCE_DIR) + "/host/cli/demo.txt", p, error)) << error;
    EXPECT_GE(p.Tracks, 3);
    EXPECT_GE(p.Rows(), 32);
    EXPECT_TRUE(std::count(p.Notes.begin(), p.Notes.end(), NoteOff) > 0) << "the demo shows releases";
    EXPECT_EQ(p.Note(0, 0), MakeNote(2, 1)) << "written C-1, the bass note the demo has always started on";
    EXPECT_FALSE(cli::LoadPattern("/nonexistent/p.txt", p, error));
    EXPECT_EQ(error, "/nonexistent/p.txt: cannot open (No such file or directory)");
}

// ------------------------------------------------------------------ sequencer

// A machine that records what the host asks of it. Render writes the running
// sample index, so the stream shows every gap or overlap.
class RecordingMachine : public MachineBase {
public:
    struct Call {
        bool Apply;                    // ApplyValues, else Render
        int64_t At;                    // samples rendered before the call
        int Frames;                    // Render only
        std::array<uint8_t, 16> Notes; // ApplyValues only: the note bytes of the active tracks
    };

    explicit RecordingMachine(int tracks, bool renders = true) : tracks_(tracks), renders_(renders) {
        GlobalData = &global_;
        TrackData = blocks_;
        AttributeData = nullptr;
        Timing = &timing_;
        Services = nullptr;
    }

    void ApplyValues() override {
        Call c{true, rendered_, 0, {}};
        for (int t = 0; t < tracks_; ++t) c.Notes[size_t(t)] = blocks_[t].Note;
        Calls.push_back(c);
    }

    bool Render(float* out, int frames, int) override {
        Calls.push_back({false, rendered_, frames, {}});
        if (renders_)
            for (int i = 0; i < frames; ++i) out[i] = float(rendered_ + i);
        rendered_ += frames;
        return renders_;
    }

    std::vector<Call> Calls;
    TrackValues blocks_[16]{};
    HostTiming timing_{};

private:
    int tracks_;
    bool renders_;
    int64_t rendered_ = 0;
    GlobalValues global_{};
};

// The cuts the host must make, worked out independently of the sequencer:
// every row start, the pattern's end, every buffer boundary and the end.
std::vector<RecordingMachine::Call> ExpectedCalls(const Pattern& p, int rate, int buffer, int64_t tail, int tracks) {
    std::vector<int64_t> starts;
    for (int k = 0; k <= p.Rows(); ++k) starts.push_back(int64_t(k) * rate * 60 / (int64_t(p.Tempo) * p.RowsPerBeat));
    const int64_t end = starts.back(), total = end + tail;
    std::set<int64_t> cuts(starts.begin(), starts.end());
    for (int64_t b = 0; b < total; b += buffer) cuts.insert(b);
    cuts.insert(total);
    std::vector<RecordingMachine::Call> calls;
    for (auto it = cuts.begin(); it != cuts.end() && *it < total; ++it) {
        for (int k = 0; k < p.Rows(); ++k)
            if (starts[size_t(k)] == *it) {
                RecordingMachine::Call c{true, *it, 0, {}};
                for (int t = 0; t < tracks; ++t) c.Notes[size_t(t)] = t < p.Tracks ? p.Note(k, t) : NoNote;
                calls.push_back(c);
            }
        if (*it == end) {
            RecordingMachine::Call c{true, *it, 0, {}};
            for (int t = 0; t < tracks; ++t) c.Notes[size_t(t)] = NoteOff;
            calls.push_back(c);
        }
        calls.push_back({false, *it, int(*std::next(it) - *it), {}});
    }
    return calls;
}

std::string Describe(const RecordingMachine::Call& c) {
    std::ostringstream s;
    if (c.Apply) {
        s << "Apply@" << c.At << " [";
        for (uint8_t n : c.Notes) s << int(n) << ' ';
        s << ']';
    } else {
        s << "Render@" << c.At << " x" << c.Frames;
    }
    return s.str();
}

// Runs a whole stream in fixed host buffers, as `lumo render` does.
std::vector<float> RunStream(Sequencer& seq, int buffer) {
    std::vector<float> all;
    std::vector<float> block(static_cast<size_t>(buffer));
    while (!seq.Finished()) {
        int n = seq.Process(block.data(), buffer);
        all.insert(all.end(), block.begin(), block.begin() + n);
    }
    return all;
}

const char* kFivePattern = "A-4 C-5\n... off\nC#4 ...\noff G-2\nB-8 ...\n";

TEST(Sequencer, RowStartsAreWholeNumbersWithoutDrift) {
    // 5512.5 samples a row: the starts alternate 5512 and 5513 apart and never drift.
    EXPECT_EQ(Sequencer::RowStart(1, 44100, 120, 4), 5512);
    EXPECT_EQ(Sequencer::RowStart(2, 44100, 120, 4), 11025);
    EXPECT_EQ(Sequencer::RowStart(3, 44100, 120, 4), 16537);
    EXPECT_EQ(Sequencer::RowStart(100000, 44100, 120, 4), 551250000);
    EXPECT_EQ(Sequencer::RowStart(1, 48000, 137, 3), 7007);
    EXPECT_EQ(Sequencer::RowStart(411, 48000, 137, 3), 2880000);
    EXPECT_EQ(Sequencer::RowStart(100000, 192000, 20, 1), 57600000000LL) << "64-bit arithmetic";
}

TEST(Sequencer, CutsAtEveryRowStartAndBufferBoundary) {
    struct Case {
        int Rate, Tempo, RowsPerBeat, Buffer, Tracks;
        int64_t Tail;
    } cases[] = {
        {44100, 120, 4, 256, 2, 300},  // 5512.5 samples a row
        {44100, 137, 3, 127, 2, 1000}, // 6437.95...
        {48000, 97, 5, 256, 3, 0},     // one more track than columns, no tail
        {8000, 999, 32, 1, 2, 7},      // 15.01... samples a row, one-sample buffers
        {22050, 20, 1, 8192, 1, 8192}, // rows longer than a buffer, one column dropped
    };
    Pattern p = Parse(kFivePattern);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.Tempo << " bpm, " << c.RowsPerBeat
                                        << " rows/beat, buffer " << c.Buffer << ", tracks " << c.Tracks);
        p.Tempo = c.Tempo;
        p.RowsPerBeat = c.RowsPerBeat;
        RecordingMachine m(c.Tracks);
        SequencerSettings s;
        s.Rate = c.Rate;
        s.Tracks = c.Tracks;
        s.MaxBuffer = c.Buffer;
        s.TailFrames = c.Tail;
        Sequencer seq;
        seq.Prepare(&m, p, s);
        std::vector<float> out = RunStream(seq, c.Buffer);
        auto want = ExpectedCalls(p, c.Rate, c.Buffer, c.Tail, c.Tracks);
        ASSERT_EQ(m.Calls.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(Describe(m.Calls[i]), Describe(want[i])) << "call " << i;
        ASSERT_EQ(int64_t(out.size()), seq.TotalFrames());
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(i)) << "sample " << i;
        EXPECT_EQ(m.timing_.BeatsPerMinute, c.Tempo);
        EXPECT_EQ(m.timing_.TicksPerBeat, c.RowsPerBeat);
    }
}

TEST(Sequencer, RowInsideABufferSplitsIt) {
    // Row 1 starts at 5512 = 21 * 256 + 136.
    Pattern p = Parse("C-3\nD-3\n");
    RecordingMachine m(1);
    SequencerSettings s;
    s.MaxBuffer = 256;
    s.TailFrames = 0;
    Sequencer seq;
    seq.Prepare(&m, p, s);
    RunStream(seq, 256);
    std::vector<std::string> calls;
    for (const auto& c : m.Calls) calls.push_back(c.Apply ? "A" + std::to_string(c.Notes[0]) : std::to_string(c.Frames));
    std::vector<std::string> want = {"A65"};
    for (int i = 0; i < 21; ++i) want.push_back("256");
    want.insert(want.end(), {"136", "A67", "120"});
    for (int i = 0; i < 21; ++i) want.push_back("256");
    want.push_back("17"); // the pattern ends at 11025 = 43 * 256 + 17
    ASSERT_EQ(calls, want);
}

TEST(Sequencer, SilentMachineGetsZeroedBuffers) {
    Pattern p = Parse("C-4\n");
    RecordingMachine m(1, /*renders=*/false);
    SequencerSettings s;
    s.TailFrames = 100;
    Sequencer seq;
    seq.Prepare(&m, p, s);
    std::vector<float> block(256, std::nanf(""));
    int n = seq.Process(block.data(), 256);
    EXPECT_EQ(n, 256);
    for (float v : block) ASSERT_EQ(v, 0.0f);
    // Past the end the rest of a callback is silence too.
    while (!seq.Finished()) {
        std::fill(block.begin(), block.end(), std::nanf(""));
        n = seq.Process(block.data(), 256);
    }
    EXPECT_LT(n, 256);
    for (float v : block) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(seq.Process(block.data(), 256), 0);
}

TEST(Sequencer, CallbackSizesChangeNoRowStartOrSample) {
    unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    Pattern p = Parse(kFivePattern);
    p.Tempo = 131;
    SequencerSettings s;
    s.Tracks = 2;
    s.MaxBuffer = 256;
    s.TailFrames = 777;

    RecordingMachine fixed(2);
    Sequencer a;
    a.Prepare(&fixed, p, s);
    std::vector<float> want = RunStream(a, 256);

    RecordingMachine varied(2);
    Sequencer b;
    b.Prepare(&varied, p, s);
    std::vector<float> got, block(2000);
    while (!b.Finished()) {
        int frames = std::uniform_int_distribution<int>(1, 2000)(rng); // callbacks beyond the buffer size too
        int n = b.Process(block.data(), frames);
        got.insert(got.end(), block.begin(), block.begin() + n);
    }
    EXPECT_EQ(got, want);
    std::vector<std::string> applyA, applyB;
    for (const auto& c : fixed.Calls)
        if (c.Apply) applyA.push_back(Describe(c));
    for (const auto& c : varied.Calls) {
        if (c.Apply) applyB.push_back(Describe(c));
        else ASSERT_LE(c.Frames, 256) << "no Render longer than the scratch buffer";
    }
    EXPECT_EQ(applyB, applyA);
}

TEST(Sequencer, TrackBlocksHoldTheEmptyValues) {
    Pattern p = Parse("C-3 D-3\n");
    RecordingMachine m(3);
    for (auto& b : m.blocks_) b = {7, 7, 7, 7};
    SequencerSettings s;
    s.Tracks = 3;
    s.Empty = cli::EmptyTrackValues(&kPluginInfo);
    Sequencer seq;
    seq.Prepare(&m, p, s);
    std::vector<float> block(16);
    seq.Process(block.data(), 16);
    const TrackValues want[3] = {{0x41, 255, 0, 255}, {0x43, 255, 0, 255}, {NoNote, 255, 0, 255}};
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(m.blocks_[t].Note, want[t].Note) << t;
        EXPECT_EQ(m.blocks_[t].Velocity, want[t].Velocity) << t;
        EXPECT_EQ(m.blocks_[t].Effect, want[t].Effect) << t;
        EXPECT_EQ(m.blocks_[t].EffectData, want[t].EffectData) << t;
    }
    EXPECT_EQ(m.blocks_[3].Note, 7) << "blocks beyond the track count are left alone";
}

TEST(Sequencer, EndReleasesOnlyWhenATailFollows) {
    Pattern p = Parse("C-4\n");
    for (int64_t tail : {0, 10}) {
        for (bool release : {true, false}) {
            RecordingMachine m(1);
            SequencerSettings s;
            s.TailFrames = tail;
            s.ReleaseAtEnd = release;
            Sequencer seq;
            seq.Prepare(&m, p, s);
            RunStream(seq, 256);
            int applies = 0;
            for (const auto& c : m.Calls) applies += c.Apply;
            EXPECT_EQ(applies, tail > 0 && release ? 2 : 1) << "tail " << tail << " release " << release;
            EXPECT_EQ(seq.TotalFrames(), 5512 + tail);
        }
    }
}

TEST(Sequencer, LoopStartsAgainOnTheSameSamples) {
    Pattern p = Parse("C-4\nD-4\nE-4\n"); // 16537 samples a pass
    RecordingMachine m(1);
    SequencerSettings s;
    s.Loop = true;
    s.TailFrames = 5000; // no tail when looping
    Sequencer seq;
    seq.Prepare(&m, p, s);
    std::vector<float> block(256);
    for (int i = 0; i < 200; ++i) {
        seq.Process(block.data(), 256);
        ASSERT_FALSE(seq.Finished());
    }
    std::vector<int64_t> at;
    for (const auto& c : m.Calls)
        if (c.Apply) at.push_back(c.At);
    std::vector<int64_t> want = {0, 5512, 11025, 16537, 16537 + 5512, 16537 + 11025, 2 * 16537, 2 * 16537 + 5512,
                                 2 * 16537 + 11025, 3 * 16537}; // 51200 samples rendered
    EXPECT_EQ(at, want);
    seq.Rewind();
    EXPECT_EQ(seq.Position(), 0);
    EXPECT_EQ(seq.Row(), 0);
}

// ------------------------------------------------------------------ lumo render

const std::string kLumo = std::string(LUMO_BUILD_DIR) + "/lumo";

struct Result {
    int Status;
    std::string Err;
};

// Runs a shell command line; stderr comes back, stdout goes away.
Result Shell(const std::string& cmd) {
    char errPath[] = "/tmp/lumo_render_errXXXXXX";
    int fd = mkstemp(errPath);
    close(fd);
    int rc = std::system((cmd + " >/dev/null 2>" + errPath).c_str());
    std::ifstream in(errPath);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(errPath);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
}

class RenderCommand : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumo_renderXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // True once the render `pid` has its output open in our directory. The
    // file being written has no name, so look at the process's descriptors.
    bool WritingOutput(pid_t pid) const {
        bool found = false;
        std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        if (DIR* d = opendir(fds.c_str())) {
            while (dirent* e = readdir(d)) {
                char target[4096];
                ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
                if (n <= 0) continue;
                std::string t(target, size_t(n));
                found |= t.rfind(dir_ + "/", 0) == 0 && t.find("long.txt") == std::string::npos;
            }
            closedir(d);
        }
        return found;
    }

    std::string dir_;
};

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

// Two tracks, eight rows at 5512.5 samples: 44100 samples, then the tail.
const char* kSmall = "tempo 120\nrows-per-beat 4\nC-4 ...\n... E-4\n... ...\noff ...\nG-3 ...\n... ...\n... off\noff ...\n";

TEST_F(RenderCommand, WritesFloatWavOfThePatternsLength) {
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

TEST_F(RenderCommand, RateTracksAndSampleFormat) {
    std::string in = Write("song.txt", std::string("rate 22050\n") + (kSmall + 10)); // rate line before rows
    Wav wav;
    ASSERT_EQ(Shell(kLumo + " render " + in + " -o " + Path("a.wav") + " --tail 0").Status, 0);
    ASSERT_TRUE(ReadWav(Path("a.wav"), wav));
    EXPECT_EQ(wav.Info.samplerate, 22050) << "the pattern's rate line";
    EXPECT_EQ(wav.Info.frames, 22050);

    ASSERT_EQ(Shell(kLumo + " render " + in + " -o " + Path("b.wav") + " --tail=0 --rate 48000 --pcm16 --tracks 1")
                  .Status,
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

TEST_F(RenderCommand, FloatFilesCarryTheFmtChunkReadersExpect) {
    // A file that is not PCM ends its fmt chunk with the size of what its
    // format adds (0 for float); sox warns on every file without it.
    std::string in = Write("song.txt", kSmall);
    bool haveSox = Shell("command -v sox").Status == 0;
    for (int rate : {8000, 44100, 48000, 192000}) {
        SCOPED_TRACE(rate);
        std::string name = "f" + std::to_string(rate) + ".wav";
        ASSERT_EQ(Shell(kLumo + " render " + in + " --tail 0 --rate " + std::to_string(rate) + " -o " + Path(name))
                      .Status,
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

TEST_F(RenderCommand, MatchesTheSequencerInProcess) {
    // The command's file holds exactly what a 256-sample audio callback would
    // get from the same machine, through the output stage with the same settings.
    std::string in = Write("song.txt", kSmall);
    struct Case { const char* args; double gainDb; bool dcBlock; };
    const Case cases[] = {{"", 0, true}, {" --gain 6 --no-dc-block", 6, false}, {" --gain=-12.5", -12.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(Shell(kLumo + " render " + in + " -o " + Path("song.wav") + " --tail 0.25 --buffer 256" + c.args)
                      .Status,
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

// ------------------------------------------------------------------ sound at the user's scale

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

TEST_F(RenderCommand, DemoLevelAndGainInDecibels) {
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

TEST_F(RenderCommand, SummarySaysWhenThePeakPassesFullScaleAndWhichGainFits) {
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
    EXPECT_EQ(cli::GainForPeak(2.0, 0), -7);   // -6.02 dB is needed; whole dB below it
    EXPECT_EQ(cli::GainForPeak(1.01, 6), 5);
    EXPECT_EQ(cli::GainForPeak(1e9, 0), -60);  // never below the option's range
}

TEST_F(RenderCommand, ANoteNamedA4Sounds440Hz) {
    std::string song = Write("a4.txt", HeldNote("A-4", 16, 0));
    std::string patch = Write("held.txt", kHoldingPatch);
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(Shell(kLumo + " render " + song + " --patch " + patch + " --rate " + std::to_string(rate) +
                        " -o " + Path("a4.wav"))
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

TEST_F(RenderCommand, AHoldingPatchSustainsUntilOffAndThenFallsSilent) {
    // A-4 for two seconds, off, then a second and a half of nothing new.
    std::string song = Write("held.txt", HeldNote("A-4", 16, 11));
    struct Case { const char* name; const char* patch; bool holds; };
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
        const double early = RmsOf(wav.Samples, second / 2, second), late = RmsOf(wav.Samples, 3 * second / 2, 2 * second);
        if (c.holds) {
            EXPECT_GT(Dbfs(late), -40.0) << "still sounding just before the off";
            EXPECT_NEAR(Dbfs(late), Dbfs(early), 0.5) << "sustained at one level";
        } else {
            EXPECT_LT(PeakOf(wav.Samples, second, 2 * second), 1e-5) << "the pluck is over long before the off";
        }
        EXPECT_LT(PeakOf(wav.Samples, 5 * second / 2), 1e-5) << "silent half a second after the off";
    }
}

TEST_F(RenderCommand, APluckLastsAsLongInSecondsAtEveryRate) {
    std::string song = Write("pluck.txt", HeldNote("A-4", 16, 0));
    std::vector<double> lengths;
    for (int rate : {44100, 48000, 96000}) {
        ASSERT_EQ(Shell(kLumo + " render " + song + " --tail 0 --rate " + std::to_string(rate) + " -o " +
                        Path("pluck.wav"))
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

TEST_F(RenderCommand, PrintedPatchReadBackRendersTheSame) {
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

TEST_F(RenderCommand, BadInputWritesNothing) {
    std::string out = Write("keep.wav", "precious");
    std::string bad = Write("bad.txt", "tempo 120\nC-4 ...\nH-4 ...\n");
    std::string badPatch = Write("bad.patch", "# a lead\n0 40 70 100 60 127 64 hold\n4 1 2 200 4 5 6\n");
    std::string huge = Write("huge.txt", "tempo 20\nrows-per-beat 1\n" + [] {
        std::string s;
        for (int i = 0; i < 1300; ++i) s += "...\n";
        return s;
    }());
    struct Case {
        std::string Args;
        std::string Err;
    } cases[] = {
        {bad, bad + ":3: 'H-4' is not a note (write C-4, C#4, off or ...)"},
        {Path("missing.txt"), Path("missing.txt") + ": cannot open (No such file or directory)"},
        {huge, "lumo render: the render would last 3901 s, more than the 3600 s limit"},
        {"--buffer 0", "lumo render: --buffer 0 is out of range (1 to 8192)"},
        {"--buffer 8193", "lumo render: --buffer 8193 is out of range (1 to 8192)"},
        {"--buffer 12x", "lumo render: --buffer 12x is out of range (1 to 8192)"},
        {"--rate 7999", "lumo render: --rate 7999 is out of range (8000 to 192000)"},
        {"--rate 192001", "lumo render: --rate 192001 is out of range (8000 to 192000)"},
        {"--tracks 0", "lumo render: --tracks 0 is out of range (1 to 16)"},
        {"--tracks 17", "lumo render: --tracks 17 is out of range (1 to 16)"},
        {"--tail 61", "lumo render: --tail 61 is out of range (0 to 60 seconds)"},
        {"--tail -1", "lumo render: --tail -1 is out of range (0 to 60 seconds)"},
        {"--tail nan", "lumo render: --tail nan is not a number (0 to 60 seconds)"},
        {"--tail 1e3", "lumo render: --tail 1e3 is not a number (0 to 60 seconds)"},
        {"--frobnicate", "lumo render: unknown argument '--frobnicate' (try 'lumo render --help')"},
        {"a.txt b.txt", "lumo render: more than one pattern ('a.txt' and 'b.txt')"},
        {"--machine " + Path("nolib.so"), "lumo render: " + Path("nolib.so") + ": no such file"},
        {"--patch " + badPatch, badPatch + ":3: sustain 200 is out of range (0 to 127)"},
        {"--patch " + Path("missing.patch"), Path("missing.patch") + ": cannot open (No such file or directory)"},
        {"--gain 41", "lumo render: --gain 41 is out of range (-60 to 40 dB)"},
        {"--gain -61", "lumo render: --gain -61 is out of range (-60 to 40 dB)"},
        {"--gain loud", "lumo render: --gain loud is out of range (-60 to 40 dB)"},
        {"--no-dc-block=1", "lumo render: unknown argument '--no-dc-block=1' (try 'lumo render --help')"},
    };
    for (const Case& c : cases) {
        Result r = Shell(kLumo + " render " + c.Args + " -o " + out);
        EXPECT_EQ(r.Status, 2) << c.Args;
        EXPECT_EQ(r.Err, c.Err + "\n") << c.Args;
    }
    Result r = Shell("printf 'C-4\\nC-4 D-4\\n' | " + kLumo + " render - -o " + out);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "<stdin>:2: row has 2 columns, the first row has 1\n");
    r = Shell(kLumo + " render -o " + out + " --buffer");
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: --buffer needs a sample count\n");
    r = Shell(kLumo + " render -o " + out + " --patch");
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: --patch needs a patch file\n");
    r = Shell(kLumo + " render " + bad);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: no output file (give -o OUT.wav)\n");
    EXPECT_EQ(Read("keep.wav"), "precious");
    EXPECT_EQ(Files(), (std::vector<std::string>{"bad.patch", "bad.txt", "huge.txt", "keep.wav"}));
}

TEST_F(RenderCommand, UnwritableOutputFailsInOneLine) {
    std::string in = Write("song.txt", kSmall);
    // Refused before the render starts, as bad arguments.
    Result r = Shell(kLumo + " render " + in + " -o " + Path("no/such/dir.wav"));
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: " + Path("no/such/dir.wav") + ": the folder " + Path("no/such") +
                         " does not exist\n");
    mkdir(Path("sub").c_str(), 0755);
    r = Shell(kLumo + " render " + in + " -o " + Path("sub"));
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: " + Path("sub") + ": is a directory\n");
    mkfifo(Path("pipe").c_str(), 0644);
    r = Shell(kLumo + " render " + in + " -o " + Path("pipe"));
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "lumo render: " + Path("pipe") + ": not a regular file\n");
    struct stat st;
    ASSERT_EQ(stat(Path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "not replaced by a file";
    EXPECT_EQ(Files(), (std::vector<std::string>{"pipe", "song.txt", "sub"}));
}

TEST_F(RenderCommand, InterruptedRenderLeavesTheOldFile) {
    // Sixteen tracks for almost an hour: long enough to be stopped midway.
    std::string text = "tempo 20\nrows-per-beat 1\n";
    for (int i = 0; i < 1190; ++i) text += i % 8 ? "... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ...\n"
                                                 : "C-4 D-4 E-4 F-4 G-4 A-4 B-4 C-5 C-3 D-3 E-3 F-3 G-3 A-3 B-3 C-2\n";
    std::string in = Write("long.txt", text);
    std::string out = Write("keep.wav", "precious");
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execl(kLumo.c_str(), "lumo", "render", in.c_str(), "-o", out.c_str(), (char*)nullptr);
            _exit(127);
        }
        // Wait until the output is being written, then stop the render.
        bool started = false;
        for (int i = 0; i < 500 && !started; ++i) {
            started = WritingOutput(pid);
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(started);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
            EXPECT_EQ(WEXITSTATUS(status), 1) << "signal " << sig;
        }
        EXPECT_EQ(Read("keep.wav"), "precious");
        EXPECT_EQ(Files(), (std::vector<std::string>{"keep.wav", "long.txt"}));
    }
}

} // namespace
