/*
 * Turns pattern text into a Pattern and note bytes back into cell text. LoadPattern reads a file
 * or standard input and passes the text to ParsePattern, which feeds it line by line to a Parser;
 * each line is a header, a patch name or a row, whose cells go through ParseCell and ParseNote.
 * The Parser fills the caller's Pattern directly, and its Tracks count doubles as state: while it
 * is 0 headers are still accepted, and the first row fixes it. A parse that fails leaves the
 * Pattern empty.
 */
#include "host/cli/Pattern.h"

#include "frontend/TextLines.h"

#include "interface/HostInterface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

using textfile::Quote;
using textfile::Shown;

constexpr size_t kCellLength = 3; // "C#4", "off", "..."

// Written octaves are in standard pitch (A-4 is 440 Hz, C-4 middle C), one
// below the machine's: its octave 5, semitone 10 is 440 Hz. So the written
// range is C-0 to B-8, the machine's octaves 1 to 9.
constexpr int kWrittenOctaveBelowMachine = 1;
constexpr int kMaxWrittenOctave = 8;
static_assert(kMaxWrittenOctave + kWrittenOctaveBelowMachine == 9, "the machine's highest octave is 9");

// Letter to semitone (C = 1 .. B = 12), with whether a sharp may follow.
struct NoteName {
    char Letter;
    int Semitone;
    bool Sharp;
};
// E and B take no sharp, so "E#4" and "B#4" are refused rather than read as F or the next C.
constexpr NoteName kNames[] = {{'C', 1, true}, {'D', 3, true},  {'E', 5, false}, {'F', 6, true},
                               {'G', 8, true}, {'A', 10, true}, {'B', 12, false}};
// Indexed by semitone - 1: semitone 10 is entry 9, "A-".
constexpr const char* kSemitoneText[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool EqualsNoCase(const std::string& s, const char* word) {
    size_t n = std::strlen(word);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Upper(s[i]) != Upper(word[i])) return false;
    return true;
}

// Shaped like a note cell: a note letter, then '-' or '#' ("C--", "E#x").
bool LooksLikeCell(const std::string& s) {
    // An empty string gives '\0', which fails the letter range, so s[1] is read only once the
    // length is known to be 3.
    char letter = Upper(s.empty() ? '\0' : s[0]);
    return s.size() == kCellLength && letter >= 'A' && letter <= 'G' && (s[1] == '-' || s[1] == '#');
}

// A word without digits that is not shaped like a cell reads as a header keyword.
bool LooksLikeWord(const std::string& s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
    return !s.empty() && !LooksLikeCell(s);
}

// One `key number` header. Field points at the Pattern member it sets, so HeaderLine serves every
// entry of the table.
struct Header {
    const char* Keyword;
    const char* Unit;
    int Min;
    int Max;
    int Pattern::*Field;
};
const Header kHeaders[] = {
    {"tempo", "beats per minute", kPatternMinTempo, kPatternMaxTempo, &Pattern::Tempo},
    {"rows-per-beat", "rows per beat", kPatternMinRowsPerBeat, kPatternMaxRowsPerBeat, &Pattern::RowsPerBeat},
    {"rate", "samples per second", kPatternMinRate, kPatternMaxRate, &Pattern::Rate},
};

// Holds references to the caller's name, pattern and error, so it must not outlive the
// ParsePattern call that makes it.
class Parser {
public:
    Parser(const std::string& name, Pattern& out, std::string& error) : name_(name), out_(out), error_(error) {}

    bool Line(std::string line, int number) {
        number_ = number;
        std::string problem;
        if (!textfile::TextLine(line, kPatternMaxLine, problem)) return Fail(problem);
        std::vector<std::string> words = textfile::Words(line, textfile::Comment::AtWord);
        // A line without words is neither header nor row, so blank lines may stand between rows
        // and add none.
        if (words.empty()) return true;
        for (const Header& h : kHeaders)
            if (EqualsNoCase(words[0], h.Keyword)) return HeaderLine(h, words);
        if (EqualsNoCase(words[0], "patch")) return PatchLine(words);
        return Row(words);
    }

    bool Finish() {
        // Reached when every line was accepted but none was a row, as in text with only headers;
        // no single line is at fault, so the message has no number.
        if (out_.Tracks == 0) {
            error_ = name_ + ": no rows (a row is one note, off or ... per track)";
            return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& what) {
        error_ = name_ + ":" + std::to_string(number_) + ": " + what;
        return false;
    }

    bool HeaderLine(const Header& h, const std::vector<std::string>& words) {
        std::string key = h.Keyword;
        if (out_.Tracks > 0) return Fail("'" + key + "' after the first row (header lines come first)");
        if (words.size() != 2) return Fail(key + " needs one whole number of " + h.Unit);
        long long v = textfile::Whole(words[1]);
        // A negative result means the word is no whole number, and gets a different message from a
        // number out of range such as tempo 1000.
        if (v < 0) return Fail(key + " needs one whole number of " + h.Unit + ", not " + Quote(words[1]));
        if (v < h.Min || v > h.Max)
            return Fail(key + " " + Shown(words[1]) + " is out of range (" + std::to_string(h.Min) + " to " +
                        std::to_string(h.Max) + " " + h.Unit + ")");
        for (const std::string& seen : seen_)
            if (seen == key) return Fail(key + " given twice");
        // The table's spelling is stored, not the typed one, so "Tempo" followed by "TEMPO" still
        // counts as given twice.
        seen_.push_back(key);
        out_.*h.Field = int(v);
        return true;
    }

    // `patch NAME`: the machine's patch, looked up when the song is played
    // (host/cli/PatternPatch.h), so that a bad name is said with this line.
    bool PatchLine(const std::vector<std::string>& words) {
        if (out_.Tracks > 0) return Fail("'patch' after the first row (header lines come first)");
        if (words.size() != 2) return Fail("patch needs one name: a factory patch (lead, pad ...) or a patch file");
        // PatchLine doubles as the flag that a patch was named; it stays 0 until then.
        if (out_.PatchLine > 0) return Fail("patch given twice");
        out_.PatchName = words[1];
        out_.PatchLine = number_;
        return true;
    }

    bool Row(const std::vector<std::string>& words) {
        int columns = int(words.size());
        // Must come before the cells are parsed: the arrays below hold kPatternMaxTracks entries
        // and are filled by column index.
        if (columns > kPatternMaxTracks)
            return Fail("row has " + std::to_string(columns) + " columns, more than the " +
                        std::to_string(kPatternMaxTracks) + " tracks of a machine");
        uint8_t notes[kPatternMaxTracks], velocities[kPatternMaxTracks];
        for (int i = 0; i < columns; ++i) {
            std::string problem;
            if (ParseCell(words[size_t(i)], notes[i], velocities[i], problem)) continue;
            if (!problem.empty()) return Fail(problem);
            // A misspelt header ends up here, since whatever is not a known keyword is tried as a
            // row. "tmpo 120" has two words and a first one of letters only, so it is called an
            // unknown header; "H-4" contains a digit and is called a bad note.
            if (i == 0 && columns <= 2 && LooksLikeWord(words[0]))
                return Fail("unknown header " + Quote(words[0]) + " (tempo, rows-per-beat, rate or patch)");
            return Fail(Quote(words[size_t(i)]) + " is not a note (write C-4, C#4, C-4:100, off or ...)");
        }
        if (out_.Tracks == 0) {
            out_.Tracks = columns;
        } else if (columns != out_.Tracks) {
            return Fail("row has " + std::to_string(columns) + (columns == 1 ? " column" : " columns") +
                        ", the first row has " + std::to_string(out_.Tracks));
        }
        // Rows() does not yet count this row, so row 100000 is stored and the next one is refused.
        if (out_.Rows() >= kPatternMaxRows) return Fail("more than " + std::to_string(kPatternMaxRows) + " rows");
        // Both vectors grow by the same number of columns, and only after the whole row has
        // passed; Note() and Velocity() index them with the same row and track.
        out_.Notes.insert(out_.Notes.end(), notes, notes + columns);
        out_.Velocities.insert(out_.Velocities.end(), velocities, velocities + columns);
        return true;
    }

    const std::string& name_;
    Pattern& out_;
    std::string& error_;
    int number_ = 0;
    std::vector<std::string> seen_;
};

} // namespace

bool ParseNote(const std::string& cell, uint8_t& note) {
    if (cell == "..." || cell == "---") {
        note = NoNote;
        return true;
    }
    if (EqualsNoCase(cell, "off")) {
        note = NoteOff;
        return true;
    }
    // The length is tested first, so cell[2] exists when it is read. The highest digit taken is
    // '8'.
    if (cell.size() != kCellLength || cell[2] < '0' || cell[2] > '0' + kMaxWrittenOctave) return false;
    char letter = Upper(cell[0]);
    for (const NoteName& n : kNames) {
        if (n.Letter != letter) continue;
        int semitone = n.Semitone;
        // "C#4" raises semitone 1 to 2 and becomes octave 5, semitone 2. A '#' after E or B fails
        // this test and then the '-' test below, so the cell is refused.
        if (cell[1] == '#' && n.Sharp)
            ++semitone;
        else if (cell[1] != '-')
            return false;
        note = MakeNote(cell[2] - '0' + kWrittenOctaveBelowMachine, semitone);
        return true;
    }
    return false;
}

bool ParseCell(const std::string& cell, uint8_t& note, uint8_t& velocity, std::string& problem) {
    problem.clear();
    const size_t colon = cell.find(':');
    if (colon == std::string::npos) {
        if (!ParseNote(cell, note)) return false;
        velocity = note == NoNote || note == NoteOff ? kPatternNoVelocity : uint8_t(kPatternMaxVelocity);
        return true;
    }
    // "C-4:100" splits into "C-4" and "100". When the part before the colon is no note, `problem`
    // stays empty and Row words the message itself.
    if (!ParseNote(cell.substr(0, colon), note)) return false;
    if (note == NoNote || note == NoteOff) {
        problem = Quote(cell) + ": only a note has a velocity";
        return false;
    }
    const long long v = textfile::Whole(cell.substr(colon + 1));
    // Whole's negative answer for text that is no number also falls below the minimum. 0 is
    // refused too, since that byte marks a cell without a note. `note` has already been written
    // when this fails.
    if (v < kPatternMinVelocity || v > kPatternMaxVelocity) {
        problem = Quote(cell) + ": the velocity is a whole number 1 to 127";
        return false;
    }
    velocity = uint8_t(v);
    return true;
}

std::string FormatNote(uint8_t note) {
    if (note == NoNote) return "...";
    if (note == NoteOff) return "off";
    int octave = NoteOctave(note) - kWrittenOctaveBelowMachine, semitone = NoteSemitone(note);
    // Keeps the table index within 0..11 and the octave to one digit. Octave 5, semitone 2 passes
    // as written octave 4 and gives "C#4".
    if (semitone < 1 || semitone > 12 || octave < 0 || octave > kMaxWrittenOctave) return "???";
    return std::string(kSemitoneText[semitone - 1]) + char('0' + octave);
}

bool ParsePattern(const std::string& text, const std::string& name, Pattern& out, std::string& error) {
    out = Pattern();
    if (text.size() > kPatternMaxBytes) {
        error = name + ": larger than " + std::to_string(kPatternMaxBytes) + " bytes";
        return false;
    }
    out.Name = name;
    Parser parser(name, out, error);
    // Finish runs only when every line was accepted, so it cannot replace the message of a bad
    // line.
    if (!textfile::EachLine(text, [&](const std::string& line, int number) { return parser.Line(line, number); }) ||
        !parser.Finish()) {
        // Drops the rows and headers stored before the bad line; `error` keeps the message.
        out = Pattern();
        return false;
    }
    return true;
}

bool LoadPattern(const std::string& path, Pattern& out, std::string& error) {
    bool useStdin = path == "-";
    std::string name = useStdin ? "<stdin>" : path;
    FILE* f = useStdin ? stdin : std::fopen(path.c_str(), "rb");
    // Failing to open or read returns before ParsePattern, so `out` keeps what it held.
    if (!f) {
        error = name + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    std::string text;
    int readErrno = 0;
    // The cause of a failed read is kept in readErrno because fclose, called before the message is
    // built, may change errno.
    const bool read = textfile::ReadText(f, kPatternMaxBytes, text, readErrno); // too large: the parser says so
    if (!useStdin) std::fclose(f);
    if (!read) {
        error = name + ": cannot read (" + std::strerror(readErrno) + ")";
        return false;
    }
    return ParsePattern(text, name, out, error);
}

} // namespace cli
