// The parser either accepts and gives a pattern the host can play (every row
// as wide as the first, 1 to 16 tracks, tempo, rows per beat and rate within
// their bounds, only note bytes the machine knows, cells that format back to
// themselves), or refuses with exactly one line that starts with the source's
// name; and a second parse of the same text gives the same answer.
#include "fuzz/PatternHarness.h"

#include "host/cli/Pattern.h"

namespace fuzzharness {
namespace {

bool KnownNoteByte(uint8_t n) {
    if (n == 0 || n == 255) return true;
    return (n >> 4) <= 9 && (n & 15) >= 1 && (n & 15) <= 12;
}

std::string CheckAccepted(const cli::Pattern& p) {
    using namespace cli;
    if (p.Tracks < 1 || p.Tracks > kPatternMaxTracks) return "track count " + std::to_string(p.Tracks);
    if (p.Notes.size() % size_t(p.Tracks) != 0) return "ragged rows";
    if (p.Rows() < 1 || p.Rows() > kPatternMaxRows) return "row count " + std::to_string(p.Rows());
    if (p.Tempo < kPatternMinTempo || p.Tempo > kPatternMaxTempo) return "tempo " + std::to_string(p.Tempo);
    if (p.RowsPerBeat < kPatternMinRowsPerBeat || p.RowsPerBeat > kPatternMaxRowsPerBeat)
        return "rows per beat " + std::to_string(p.RowsPerBeat);
    if (p.Rate != 0 && (p.Rate < kPatternMinRate || p.Rate > kPatternMaxRate)) return "rate " + std::to_string(p.Rate);
    for (uint8_t n : p.Notes)
        if (!KnownNoteByte(n)) return "note byte " + std::to_string(n);
    for (uint8_t n : p.Notes) {
        uint8_t back = 0;
        if (!ParseNote(FormatNote(n), back) || back != n) return "cell " + FormatNote(n) + " does not round-trip";
    }
    return "";
}

} // namespace

std::string CheckPatternText(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cli::Pattern p;
    std::string error;
    const bool ok = cli::ParsePattern(text, "fuzz.txt", p, error);
    std::string why;
    if (!ok) {
        if (error.rfind("fuzz.txt:", 0) != 0)
            why = "error without the source's name: " + error;
        else if (error.find('\n') != std::string::npos)
            why = "error of more than one line: " + error;
        else if (error.size() > 400)
            why = "error too long: " + error.substr(0, 80);
    } else {
        why = error.empty() ? CheckAccepted(p) : "accepted with an error: " + error;
    }
    if (!why.empty()) return why;
    cli::Pattern again;
    std::string error2;
    if (cli::ParsePattern(text, "fuzz.txt", again, error2) != ok || error2 != error || again.Notes != p.Notes)
        return "a second parse differs: " + error2;
    return "";
}

} // namespace fuzzharness
