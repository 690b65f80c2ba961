// A tracker pattern as plain text: header lines, then one row per line with
// one column per track. The format is described in the README ("Rendering a
// pattern") and shown by host/cli/demo.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

constexpr int kPatternMaxTracks = 16;                        // one machine's track limit
constexpr int kPatternMaxRows = 100000;                      // over three hours at 120 bpm, 4 rows per beat
constexpr size_t kPatternMaxLine = 1024;                     // bytes, without the line end
constexpr size_t kPatternMaxBytes = 8 << 20;                 // a full-width pattern at the row limit fits
constexpr int kPatternMinTempo = 20, kPatternMaxTempo = 999; // beats per minute
constexpr int kPatternMinRowsPerBeat = 1, kPatternMaxRowsPerBeat = 32;
constexpr int kPatternMinRate = 8000, kPatternMaxRate = 192000; // samples per second
constexpr int kPatternDefaultTempo = 120;
constexpr int kPatternDefaultRowsPerBeat = 4;
static_assert(size_t(kPatternMaxRows) * (kPatternMaxTracks * 4) <= kPatternMaxBytes, "row limit fits the size limit");

constexpr int kPatternMinVelocity = 1, kPatternMaxVelocity = 127; // a note cell's ":V"
constexpr uint8_t kPatternNoVelocity = 0; // a cell without a note: the track's Velocity keeps its "no value"

struct Pattern {
    int Tempo = kPatternDefaultTempo; // beats per minute
    int RowsPerBeat = kPatternDefaultRowsPerBeat;
    int Rate = 0;                    // samples per second; 0 when the text names none
    int Tracks = 0;                  // columns of every row
    std::vector<uint8_t> Notes;      // row-major, Tracks bytes per row (0 nothing new, 255 off)
    std::vector<uint8_t> Velocities; // beside Notes: 1..127 for a note (127 when the cell
                                     // gives none), kPatternNoVelocity for the other cells
    std::string Name;                // what messages call the source: its path, "<stdin>", "<demo>"
    std::string PatchName;           // the `patch NAME` header's name; empty without one
    int PatchLine = 0;               // the line it came on

    int Rows() const { return Tracks > 0 ? int(Notes.size() / size_t(Tracks)) : 0; }
    uint8_t Note(int row, int track) const { return Notes[size_t(row) * size_t(Tracks) + size_t(track)]; }
    uint8_t Velocity(int row, int track) const { return Velocities[size_t(row) * size_t(Tracks) + size_t(track)]; }
};

// Parses pattern text. `name` is what messages call the source. On failure
// returns false and sets `error` to one line, "NAME:LINE: what is wrong" for
// the first bad line ("NAME: what is wrong" when no single line is at fault).
// Called on the host thread.
bool ParsePattern(const std::string& text, const std::string& name, Pattern& out, std::string& error);

// Reads and parses a pattern file; "-" reads standard input (called "<stdin>").
bool LoadPattern(const std::string& path, Pattern& out, std::string& error);

// One cell: "C-4", "C#4", "off", "..." or "---" into its note byte; false if
// it is none. Written octaves are standard pitch, one below the machine's:
// "A-4" (440 Hz) is octave 5, semitone 10; "C-0" to "B-8" are written.
bool ParseNote(const std::string& cell, uint8_t& note);

// One cell as a row gives it: a note cell may carry its velocity, "C-4:100"
// (1..127); a note without one is 127, other cells have none
// (kPatternNoVelocity). False if it is none; then `problem` says why when
// the cell is a note with a bad velocity, and is empty otherwise.
bool ParseCell(const std::string& cell, uint8_t& note, uint8_t& velocity, std::string& problem);

// The cell text of a note byte, the inverse of ParseNote ("???" for a byte no cell produces).
std::string FormatNote(uint8_t note);

} // namespace cli
