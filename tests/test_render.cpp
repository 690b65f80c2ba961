// The host's pattern rendering: the pattern text format and the sequencer's
// cuts of the sample stream (with a machine that records what it is asked).
// `lumo render` itself, end to end, is tested in test_command_line.
#include "host/cli/Pattern.h"
#include "host/cli/Sequencer.h"
#include "frontend/MidiMessage.h"
#include "plugin/Descriptor.h"
#include "interface/HostInterface.h"
#include "tests/support/HostStream.h"
#include "voice/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cli::Pattern;
using cli::Sequencer;
using cli::SequencerSettings;
using support::Parse;
using support::RunStream;

// ------------------------------------------------------------------ pattern text

std::string ParseError(const std::string& text) {
    // Besides returning the message, this checks that the parse failed and left no rows, so a
    // parser that keeps the rows read before the bad line fails here.
    Pattern p;
    std::string error;
    EXPECT_FALSE(cli::ParsePattern(text, "t.txt", p, error)) << "parsed: " << text.substr(0, 60);
    EXPECT_EQ(p.Rows(), 0) << "a failed parse leaves no rows";
    return error;
}

TEST(PatternText, CellsBecomeNoteBytes) {
    // Standard pitch: the written octave is the machine's octave minus one.
    struct Case {
        // The byte holds the machine octave in the high four bits and the semitone, counted from
        // 1, in the low four. C-4 is octave 5, semitone 1, so 0x51; B-8 is octave 9, semitone 12,
        // so 0x9C or 156.
        const char* Cell;
        int Note;
    } cases[] = {
        {"C-0", 0x11}, {"C-4", 0x51}, {"C#4", 0x52}, {"D-4", 0x53}, {"D#4", 0x54}, {"E-4", 0x55}, {"F-4", 0x56},
        {"F#4", 0x57}, {"G-4", 0x58}, {"G#4", 0x59}, {"A-4", 0x5A}, {"A#4", 0x5B}, {"B-4", 0x5C}, {"A-3", 0x4A},
        {"B-8", 156},  {"c#3", 0x42}, {"off", 255},  {"OFF", 255},  {"...", 0},    {"---", 0},
    };
    for (const Case& c : cases) {
        // The start value 0xEE is none of the expected bytes, so a ParseNote that returns true
        // without writing the note is caught.
        uint8_t note = 0xEE;
        EXPECT_TRUE(cli::ParseNote(c.Cell, note)) << c.Cell;
        EXPECT_EQ(int(note), c.Note) << c.Cell;
        // FormatNote writes one spelling per byte, in upper case with "off" and "...", so the
        // alternative spellings "OFF", "c#3" and "---" cannot come back as they were written.
        if (std::string(c.Cell) != "OFF" && c.Cell[0] != 'c' && std::string(c.Cell) != "---") {
            EXPECT_EQ(cli::FormatNote(note), c.Cell) << "round trip";
        }
    }
    // E# and B# are refused, not read as F and C, and flats are not accepted. B-8 is the highest
    // cell: octave 9 is refused even though it is a single digit.
    for (const char* bad : {"E#4", "B#4", "H-4", "C-", "C-10", "C4", "C+4", "Cb4", "..", "....", "of", "C-x", "", "C-9",
                            "B-9", "C--", "--", "----"}) {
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
    // Period is the length of one cycle in samples, so the rate divided by it gives Hz. The same
    // voice plays the cells one after another, so a pitch that depended on the previous cell would
    // show up here.
    auto hz = [&](const char* cell) {
        uint8_t note = 0;
        EXPECT_TRUE(cli::ParseNote(cell, note)) << cell;
        TrackValues values{note, 0, 0, 0};
        voice.ApplyTrack(&values);
        return timing.AudioRate / voice.Period;
    };
    struct Row {
        const char* cell;
        double hz;
    };
    const Row rows[] = {{"C-0", 16.3516}, {"A-0", 27.5},  {"C-4", 261.6256}, {"A-4", 440.0},
                        {"A#4", 466.164}, {"A-5", 880.0}, {"B-8", 7902.133}};
    for (const Row& r : rows) EXPECT_NEAR(hz(r.cell), r.hz, r.hz * 1e-5) << r.cell; // within 0.02 cent

    // The LV2 build's MIDI key k is the cell with the key's standard name:
    // key 69 is A-4, key 60 middle C (C-4).
    const char* names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    // Key 12 is C-0, the lowest note a cell can write. For key 69, 69 % 12 = 9 picks "A-" and 69 /
    // 12 - 1 = 4 gives the octave, so the cell is "A-4".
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
    // Three rows of three, although four lines look like rows: a # at the start of "#..." turns
    // the whole line into a comment, while the # inside C#4 belongs to the note. A-0 becomes 0x1A
    // because the machine octave is one higher.
    EXPECT_EQ(p.Notes, (std::vector<uint8_t>{0x51, 0, 255, 0, 0x52, 0, 156, 0x1A, 0}));

    Pattern d = Parse("C-4\n");
    EXPECT_EQ(d.Tempo, 120);
    EXPECT_EQ(d.RowsPerBeat, 4);
    EXPECT_EQ(d.Rate, 0) << "no rate line: the command decides";
    EXPECT_EQ(d.Rows(), 1);

    // Sixteen columns is the most a row may have; FirstBadLineIsReported tries seventeen.
    Pattern wide = Parse("C-1 ... ... ... ... ... ... ... ... ... ... ... ... ... ... off\n");
    EXPECT_EQ(wide.Tracks, 16);
    EXPECT_EQ(wide.Note(0, 15), 255);
}

TEST(PatternText, VelocityCellsAndThePatchHeader) {
    Pattern p = Parse("patch lead\ntempo 100\nC-4:100 ... off\nc-4:1 D#5:127 E-2\n");
    EXPECT_EQ(p.PatchName, "lead");
    // Lines count from 1, which leaves 0 free to mean that the pattern has no patch line.
    EXPECT_EQ(p.PatchLine, 1);
    EXPECT_EQ(p.Notes, (std::vector<uint8_t>{0x51, 0, 255, 0x51, 0x64, 0x35}));
    // Cells without a note, "..." and "off" alike, store velocity 0 in the pattern. A written
    // velocity cannot be 0, as the parser accepts only 1 to 127.
    EXPECT_EQ(p.Velocities, (std::vector<uint8_t>{100, 0, 0, 1, 127, 127})) << "a bare note is 127";
    Pattern none = Parse("C-4\n");
    EXPECT_EQ(none.PatchName, "");
    EXPECT_EQ(none.PatchLine, 0);
}

TEST(PatternText, FirstBadLineIsReported) {
    const std::string longLine(cli::kPatternMaxLine + 1, '.');
    std::string many;
    for (int i = 0; i <= cli::kPatternMaxRows; ++i) many += "...\n";
    // Text is a std::string and not a char pointer so that a case can hold a zero byte; that one
    // passes its length, 5, because the text would otherwise end at the zero. Where several lines
    // are bad, as in the first case, the message must name the earliest.
    struct Case {
        std::string Text;
        const char* Error;
    } cases[] = {
        {"C-4\nH-4\nX-4\n", "t.txt:2: 'H-4' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"C-4\nC--\n", "t.txt:2: 'C--' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"C-4 ...\nC-9 ...\n", "t.txt:2: 'C-9' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"C-4 E#4\n", "t.txt:1: 'E#4' is not a note (write C-4, C#4, C-4:100, off or ...)"},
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
        {"bpm 120\n", "t.txt:1: unknown header 'bpm' (tempo, rows-per-beat, rate or patch)"},
        {"C-4:0\n", "t.txt:1: 'C-4:0': the velocity is a whole number 1 to 127"},
        {"C-4:128\n", "t.txt:1: 'C-4:128': the velocity is a whole number 1 to 127"},
        {"C-4 C-4:\n", "t.txt:1: 'C-4:': the velocity is a whole number 1 to 127"},
        {"C-4:x9\n", "t.txt:1: 'C-4:x9': the velocity is a whole number 1 to 127"},
        {"off:100\n", "t.txt:1: 'off:100': only a note has a velocity"},
        {"...:3\n", "t.txt:1: '...:3': only a note has a velocity"},
        {"H-4:100\n", "t.txt:1: 'H-4:100' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"patch\n", "t.txt:1: patch needs one name: a factory patch (lead, pad ...) or a patch file"},
        {"patch a b\n", "t.txt:1: patch needs one name: a factory patch (lead, pad ...) or a patch file"},
        {"patch a\nPATCH b\nC-4\n", "t.txt:2: patch given twice"},
        {"C-4\npatch lead\n", "t.txt:2: 'patch' after the first row (header lines come first)"},
        {std::string("C-4\0\n", 5), "t.txt:1: control character 0x00 (not a text file?)"},
        {"\x7f"
         "ELF\x02\x01\x01\n",
         "t.txt:1: control character 0x7f (not a text file?)"},
        {"C-4\rD-4\n", "t.txt:1: control character 0x0d (not a text file?)"},
        {"C-4\n\xff\xfe\n", "t.txt:2: '\\xff\\xfe' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {"C-4\n" + longLine + "\n", "t.txt:2: line longer than 1024 bytes"},
        {"C-4 " + std::string(40, 'x') + "\n",
         "t.txt:1: 'xxxxxxxxxxxxxxxxxxxxxxxx...' is not a note (write C-4, C#4, C-4:100, off or ...)"},
        {many, "t.txt:100001: more than 100000 rows"},
        {"", "t.txt: no rows (a row is one note, off or ... per track)"},
        {"# only a comment\ntempo 120\n\n", "t.txt: no rows (a row is one note, off or ... per track)"},
        {std::string(cli::kPatternMaxBytes + 1, '.'), "t.txt: larger than 8388608 bytes"},
    };
    // The label is cut to 40 characters because some of these texts run to hundreds of thousands
    // or millions of bytes.
    for (const Case& c : cases) EXPECT_EQ(ParseError(c.Text), c.Error) << c.Text.substr(0, 40);
}

TEST(PatternText, MangledTextFailsCleanly) {
    // Bytes of a good pattern flipped at random: either it still parses or the
    // message names the source, a line and a printable reason.
    unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    // The seed comes from the clock, so each run tries other bytes. The trace prints it on a
    // failure, and putting that number in place of the clock value repeats the run.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const std::string good = "tempo 120\nrows-per-beat 4\n# x\nC-4 D#5 off\n... --- ...\nB-8 off C-0\n";
    for (int i = 0; i < 2000; ++i) {
        std::string text = good;
        int flips = std::uniform_int_distribution<int>(1, 4)(rng);
        // Flips may hit the same place twice, land in the comment or write the byte that was
        // already there, so some of the texts still parse and both outcomes below are needed.
        for (int f = 0; f < flips; ++f)
            text[std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng)] =
                char(std::uniform_int_distribution<int>(0, 255)(rng));
        Pattern p;
        std::string error;
        if (cli::ParsePattern(text, "t.txt", p, error)) {
            // A text that still parses must give a full grid, with one note byte for every row and
            // track, because a cell is found by its row and track.
            EXPECT_EQ(p.Notes.size(), size_t(p.Rows()) * size_t(p.Tracks));
            continue;
        }
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the source name.
        ASSERT_EQ(error.rfind("t.txt:", 0), 0u) << error;
        // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they miss the
        // first bound, as positive ones the second. Raw bytes of the input must therefore be
        // escaped in the message, as in '\xff\xfe'.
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
    // MakeNote takes the machine's octave and the semitone counted from 1, so the written C-1 is
    // octave 2, semitone 1.
    EXPECT_EQ(p.Note(0, 0), MakeNote(2, 1)) << "written C-1, the bass note the demo has always started on";
    EXPECT_FALSE(cli::LoadPattern("/nonexistent/p.txt", p, error));
    EXPECT_EQ(error, "/nonexistent/p.txt: cannot open (No such file or directory)");
}

TEST(PatternText, ExamplesParseAndUseOff) {
    const std::string dir = std::string(LUMO_SOURCE_DIR) + "/examples";
    int files = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The length test comes first because size() - 4 would wrap around for a shorter name.
            // The shortest name accepted has one character before ".txt".
            if (name.size() < 5 || name.substr(name.size() - 4) != ".txt") continue;
            ++files;
            Pattern p;
            std::string error;
            EXPECT_TRUE(cli::LoadPattern(dir + "/" + name, p, error)) << error;
            EXPECT_TRUE(std::count(p.Notes.begin(), p.Notes.end(), NoteOff) > 0) << name << " shows what off does";
        }
        closedir(d);
    }
    // Without this a missing or empty directory would pass, as the loop would have checked
    // nothing.
    EXPECT_GE(files, 1);
}

// ------------------------------------------------------------------ sequencer

// A machine that records what the host asks of it. Render writes the running
// sample index, so the stream shows every gap or overlap.
class RecordingMachine : public MachineBase {
public:
    struct Call {
        bool Apply;                           // ApplyValues, else Render
        int64_t At;                           // samples rendered before the call
        int Frames;                           // Render only
        std::array<uint8_t, 16> Notes;        // ApplyValues only: the note bytes of the active tracks
        // The default initializer lets the braces that build a Call stop after Notes; the
        // velocities are then zero.
        std::array<uint8_t, 16> Velocities{}; // and their velocity bytes
    };

    // The base's pointers are aimed at this object's own members, so what the sequencer writes can
    // be read back from blocks_ and timing_. A copy would still point into the original, so the
    // tests pass the machine by address.
    explicit RecordingMachine(int tracks, bool renders = true) : tracks_(tracks), renders_(renders) {
        GlobalData = &global_;
        TrackData = blocks_;
        AttributeData = nullptr;
        Timing = &timing_;
        Services = nullptr;
    }

    // The bytes are copied at once because the host reuses the same blocks for the next row.
    // Tracks from tracks_ up stay zero in the record, so whole arrays can be compared.
    void ApplyValues() override {
        Call c{true, rendered_, 0, {}};
        for (int t = 0; t < tracks_; ++t) {
            c.Notes[size_t(t)] = blocks_[t].Note;
            c.Velocities[size_t(t)] = blocks_[t].Velocity;
        }
        Calls.push_back(c);
    }

    // A float holds whole numbers exactly up to 2^24, far above the length of these streams, so
    // samples can be compared for equality. With renders_ false the buffer is left untouched and
    // the result says so, but the position still moves on, so later calls keep their right place.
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
    // Each start is worked out from the row number, multiplying before dividing, so the rounding
    // does not add up. At 44100 Hz, 120 bpm and 4 rows per beat, row 1 is 2646000 / 480 = 5512.5,
    // cut to 5512. The extra entry for k = Rows() is the pattern's end.
    std::vector<int64_t> starts;
    for (int k = 0; k <= p.Rows(); ++k) starts.push_back(int64_t(k) * rate * 60 / (int64_t(p.Tempo) * p.RowsPerBeat));
    const int64_t end = starts.back(), total = end + tail;
    // The set sorts the cuts and merges equal ones, so a row that starts on a buffer boundary
    // gives one cut and no Render of zero frames.
    std::set<int64_t> cuts(starts.begin(), starts.end());
    for (int64_t b = 0; b < total; b += buffer) cuts.insert(b);
    cuts.insert(total);
    std::vector<RecordingMachine::Call> calls;
    // The loop stops before total, which is itself in the set, so std::next below has an element
    // to read. With no tail, end equals total and is not visited, which is why no release is
    // expected then.
    for (auto it = cuts.begin(); it != cuts.end() && *it < total; ++it) {
        for (int k = 0; k < p.Rows(); ++k)
            if (starts[size_t(k)] == *it) {
                RecordingMachine::Call c{true, *it, 0, {}};
                // A machine with more tracks than the pattern has columns gets "no note" on the
                // extra ones; with fewer, the surplus columns are dropped.
                for (int t = 0; t < tracks; ++t) c.Notes[size_t(t)] = t < p.Tracks ? p.Note(k, t) : NoNote;
                calls.push_back(c);
            }
        // At the pattern's end every track is released before the first tail sample is rendered.
        if (*it == end) {
            RecordingMachine::Call c{true, *it, 0, {}};
            for (int t = 0; t < tracks; ++t) c.Notes[size_t(t)] = NoteOff;
            calls.push_back(c);
        }
        calls.push_back({false, *it, int(*std::next(it) - *it), {}});
    }
    return calls;
}

// Velocities are left out, which is why ExpectedCalls need not fill them in. Comparing text makes
// a failure show both calls in readable form.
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

const char* kFivePattern = "A-4 C-5\n... off\nC#4 ...\noff G-2\nB-8 ...\n";

TEST(Sequencer, RowStartsAreWholeNumbersWithoutDrift) {
    // 5512.5 samples a row: the starts alternate 5512 and 5513 apart and never drift.
    EXPECT_EQ(Sequencer::RowStart(1, 44100, 120, 4), 5512);
    EXPECT_EQ(Sequencer::RowStart(2, 44100, 120, 4), 11025);
    EXPECT_EQ(Sequencer::RowStart(3, 44100, 120, 4), 16537);
    EXPECT_EQ(Sequencer::RowStart(100000, 44100, 120, 4), 551250000);
    // 48000 * 60 / (137 * 3) = 7007.29..., rounded down. After 411 rows the division comes out
    // even, so the start must be exactly 2880000; adding 7007 for each row would be 123 samples
    // short.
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
        // The text has no header lines, so each case sets the tempo directly in the parsed
        // pattern. Both the sequencer and ExpectedCalls then read the same values.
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
        // The counts must agree before the loop, which indexes both lists by the same number.
        ASSERT_EQ(m.Calls.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(Describe(m.Calls[i]), Describe(want[i])) << "call " << i;
        ASSERT_EQ(int64_t(out.size()), seq.TotalFrames());
        // The machine writes its running sample index, so equality here means that each sample was
        // rendered once, in order and delivered at its own place, across all the cuts.
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(i)) << "sample " << i;
        // Prepare passes the tempo on through the machine's timing block, where one pattern row
        // counts as one tick.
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
    // An Apply is written as "A" and the first track's note byte, a Render as its frame count. C-3
    // is 0x41, hence "A65", and D-3 is 0x43, hence "A67".
    for (const auto& c : m.Calls)
        calls.push_back(c.Apply ? "A" + std::to_string(c.Notes[0]) : std::to_string(c.Frames));
    std::vector<std::string> want = {"A65"};
    for (int i = 0; i < 21; ++i) want.push_back("256");
    // The row start cuts buffer 21 into 136 and 120 frames, and 136 + 120 = 256, so later buffers
    // fall on multiples of 256 again and are not counted afresh from the row.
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
    // NaN equals nothing, not even itself, so a sample that Process leaves unwritten fails the
    // comparison with 0.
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
    // The block holds 2000 samples, the largest callback drawn below; raising that bound means
    // enlarging the block too.
    std::vector<float> got, block(2000);
    while (!b.Finished()) {
        int frames = std::uniform_int_distribution<int>(1, 2000)(rng); // callbacks beyond the buffer size too
        int n = b.Process(block.data(), frames);
        got.insert(got.end(), block.begin(), block.begin() + n);
    }
    // Vector equality compares the lengths as well, so a stream that ends early or late fails too.
    EXPECT_EQ(got, want);
    // Only the Apply calls are compared. The Render calls may differ, since other callback sizes
    // cut the same samples into other pieces, but each must stay within MaxBuffer.
    std::vector<std::string> applyA, applyB;
    for (const auto& c : fixed.Calls)
        if (c.Apply) applyA.push_back(Describe(c));
    for (const auto& c : varied.Calls) {
        if (c.Apply)
            applyB.push_back(Describe(c));
        else
            ASSERT_LE(c.Frames, 256) << "no Render longer than the scratch buffer";
    }
    EXPECT_EQ(applyB, applyA);
}

TEST(Sequencer, TrackBlocksHoldTheEmptyValues) {
    Pattern p = Parse("C-3 D-3\n");
    RecordingMachine m(3);
    // Filling the blocks with 7, which is none of the expected values, shows any byte the
    // sequencer fails to write and, in the block after the last track, any byte it should have
    // left alone.
    for (auto& b : m.blocks_) b = {7, 7, 7, 7};
    SequencerSettings s;
    s.Tracks = 3;
    s.Empty = cli::EmptyTrackValues(&kPluginInfo);
    Sequencer seq;
    seq.Prepare(&m, p, s);
    std::vector<float> block(16);
    // Sixteen samples are enough, because row 0 is applied before the first sample is rendered.
    seq.Process(block.data(), 16);
    // A note without a velocity is 127; a track the pattern does not reach keeps "no value".
    const TrackValues want[3] = {{0x41, 127, 0, 255}, {0x43, 127, 0, 255}, {NoNote, 255, 0, 255}};
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(m.blocks_[t].Note, want[t].Note) << t;
        EXPECT_EQ(m.blocks_[t].Velocity, want[t].Velocity) << t;
        EXPECT_EQ(m.blocks_[t].Effect, want[t].Effect) << t;
        EXPECT_EQ(m.blocks_[t].EffectData, want[t].EffectData) << t;
    }
    EXPECT_EQ(m.blocks_[3].Note, 7) << "blocks beyond the track count are left alone";
}

// Each row's velocity bytes: a note's own (127 without one), "no value"
// (the descriptor's 255, which keeps the last) for every other cell.
TEST(Sequencer, VelocityCellsGoToTheVelocityByte) {
    Pattern p = Parse("C-3:40 D-3   ...\n... off C-3:1\nC-3 D-3:127 off\n");
    RecordingMachine m(3);
    SequencerSettings s;
    s.Tracks = 3;
    s.Empty = cli::EmptyTrackValues(&kPluginInfo);
    Sequencer seq;
    seq.Prepare(&m, p, s);
    // Three rows take 16537 samples, so a single call of 60000 frames reaches them all.
    std::vector<float> block(60000);
    seq.Process(block.data(), int(block.size()));
    // The pattern stores velocity 0 for a cell without a note, yet the machine must see 255 there,
    // so the sequencer has to put in the empty value and not pass the 0 on.
    const std::array<uint8_t, 3> want[] = {{40, 127, 255}, {255, 255, 1}, {127, 127, 255}};
    int row = 0;
    for (const auto& c : m.Calls) {
        // The release at the pattern's end is an Apply too; the row test keeps it from being
        // checked against a row that does not exist.
        if (!c.Apply || row >= 3) continue;
        for (int t = 0; t < 3; ++t) EXPECT_EQ(c.Velocities[size_t(t)], want[row][size_t(t)]) << row << " " << t;
        ++row;
    }
    // Without this the test would pass even if no row had been applied.
    EXPECT_EQ(row, 3);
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
            // The row itself accounts for one Apply. The release adds a second only when it is
            // asked for and there are tail samples in which it can be heard.
            EXPECT_EQ(applies, tail > 0 && release ? 2 : 1) << "tail " << tail << " release " << release;
            // The length depends on the tail alone; switching the release off does not shorten the
            // stream.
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
    // 200 blocks of 256 are 51200 samples, just past the start of the fourth pass at 3 * 16537 =
    // 49611 and short of its second row at 55123, so ten Applies are expected.
    for (int i = 0; i < 200; ++i) {
        seq.Process(block.data(), 256);
        ASSERT_FALSE(seq.Finished());
    }
    std::vector<int64_t> at;
    for (const auto& c : m.Calls)
        if (c.Apply) at.push_back(c.At);
    // The machine's sample count runs on through the loop. Each pass is the whole number 16537,
    // not 16537.5, so the rows keep the offsets 0, 5512 and 11025 in every pass. A release between
    // passes would show up as an extra entry.
    std::vector<int64_t> want = {
        0,        5512, 11025, 16537, 16537 + 5512, 16537 + 11025, 2 * 16537, 2 * 16537 + 5512, 2 * 16537 + 11025,
        3 * 16537}; // 51200 samples rendered
    EXPECT_EQ(at, want);
    // After more than three passes, Rewind must clear both the position and the row.
    seq.Rewind();
    EXPECT_EQ(seq.Position(), 0);
    EXPECT_EQ(seq.Row(), 0);
}

} // namespace
