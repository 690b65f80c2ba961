// libFuzzer target: any bytes as the pattern text of `lumo render`. The
// parser either accepts and gives a pattern the host can play (every row as
// wide as the first, 1 to 16 tracks, tempo, rows per beat and rate within
// their bounds, only note bytes the machine knows), or refuses with exactly
// one line that starts with the source's name; it never crashes, and
// re-parsing the text gives the same answer.
#include "host/cli/Pattern.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "pattern_fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool KnownNoteByte(uint8_t n) {
    if (n == 0 || n == 255) return true;
    return (n >> 4) <= 9 && (n & 15) >= 1 && (n & 15) <= 12;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cli::Pattern p;
    std::string error;
    const bool ok = cli::ParsePattern(text, "fuzz.txt", p, error);
    if (!ok) {
        if (error.rfind("fuzz.txt:", 0) != 0) Broken("error without the source's name", error);
        if (error.find('\n') != std::string::npos) Broken("error of more than one line", error);
        if (error.size() > 400) Broken("error too long", error.substr(0, 80));
    } else {
        if (!error.empty()) Broken("accepted with an error", error);
        if (p.Tracks < 1 || p.Tracks > cli::kPatternMaxTracks) Broken("track count", std::to_string(p.Tracks));
        if (p.Notes.size() % size_t(p.Tracks) != 0) Broken("ragged rows", std::to_string(p.Notes.size()));
        if (p.Rows() < 1 || p.Rows() > cli::kPatternMaxRows) Broken("row count", std::to_string(p.Rows()));
        if (p.Tempo < cli::kPatternMinTempo || p.Tempo > cli::kPatternMaxTempo) Broken("tempo", std::to_string(p.Tempo));
        if (p.RowsPerBeat < cli::kPatternMinRowsPerBeat || p.RowsPerBeat > cli::kPatternMaxRowsPerBeat)
            Broken("rows per beat", std::to_string(p.RowsPerBeat));
        if (p.Rate != 0 && (p.Rate < cli::kPatternMinRate || p.Rate > cli::kPatternMaxRate))
            Broken("rate", std::to_string(p.Rate));
        for (uint8_t n : p.Notes)
            if (!KnownNoteByte(n)) Broken("note byte", std::to_string(n));
        for (int t = 0; t < p.Tracks; ++t) {
            uint8_t n = p.Note(0, t), back = 0;
            if (!cli::ParseNote(cli::FormatNote(n), back) || back != n) Broken("cell does not round-trip", cli::FormatNote(n));
        }
    }
    cli::Pattern again;
    std::string error2;
    if (cli::ParsePattern(text, "fuzz.txt", again, error2) != ok || error2 != error || again.Notes != p.Notes)
        Broken("a second parse differs", error2);
    return 0;
}
