/*
 * Turns a line-based text form of a patch into PatchFile records and back, and copies those
 * records from and to a live Patch. On the way in, LoadPatchFile reads the bytes and hands them to
 * ParsePatchFile, which cuts them into lines for a Parser that checks each one and fills in one
 * record. ReadPatch followed by FormatPatchFile goes the other way, and ApplyPatch puts parsed
 * records into effect. A parse stops at the first bad line with one message in `error`, and the
 * caller's PatchFile then holds defaults, not part of the text.
 */
#include "host/patch/PatchFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kQuoteMax = 24; // longest word repeated back in a message
// Indexed like PatchFileRecord::Knobs; ReadPatch and ApplyPatch rely on this same order.
constexpr const char* kKnobNames[kPatchFileKnobs] = {"attack", "decay", "sustain", "release", "scale", "offset"};
constexpr const char* kKnobOrder = "attack decay sustain release scale offset";

// A word repeated back safely: non-printable bytes escaped, long ones cut.
std::string Quote(const std::string& s) {
    std::string out = "'";
    // The limit counts input bytes, not output: an escaped byte takes four characters, so a tab
    // comes out as \x09.
    for (size_t i = 0; i < s.size() && i < kQuoteMax; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (s.size() > kQuoteMax) out += "...";
    return out + "'";
}

// A whole decimal number, or -1 when it is none; long ones come back huge,
// so that the range check names the bounds.
long long Whole(const std::string& s) {
    // A sign is not a digit, so "-5" and "+5" both give -1, as does an empty word.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    // Twelve digits fit a long long with room to spare; stopping there keeps the loop below from
    // overflowing. Leading zeros count, so a 13-digit "0000000000001" also comes back huge.
    if (s.size() > 12) return 1LL << 40;
    long long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Words of one line, split at spaces and tabs, up to a '#'.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // A '#' ends the line even right after a word: "hold#x" yields just "hold".
        if (i >= line.size() || line[i] == '#') break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Checks lines one at a time and remembers across them which records were given. It keeps
// references, so the name, the output and the error string must outlive it.
class Parser {
public:
    Parser(const std::string& name, PatchFile& out, std::string& error) : name_(name), out_(out), error_(error) {}

    bool Line(std::string line, int number) {
        number_ = number;
        // Done before the checks below, which would otherwise count the '\r' and reject it as a
        // control character; one anywhere else in the line is still refused.
        if (!line.empty() && line.back() == '\r') line.pop_back(); // CRLF files
        if (line.size() > kPatchFileMaxLine)
            return Fail("line longer than " + std::to_string(kPatchFileMaxLine) + " bytes");
        for (char ch : line) {
            // Unsigned, so that bytes from 0x80 up (UTF-8 in a comment, say) don't turn negative
            // and fail the test below.
            unsigned char c = static_cast<unsigned char>(ch);
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "control character 0x%02x (not a text file?)", c);
                return Fail(buf);
            }
        }
        std::vector<std::string> words = Words(line);
        // A blank or comment-only line has no words and is accepted.
        return words.empty() || Record(words);
    }

private:
    bool Fail(const std::string& what) {
        error_ = name_ + ":" + std::to_string(number_) + ": " + what;
        return false;
    }

    bool Record(const std::vector<std::string>& words) {
        long long n = Whole(words[0]);
        if (n < 0) return Fail("a line starts with a record number 0 to 6, not " + Quote(words[0]));
        if (n >= Patch::kRecordCount) return Fail("record " + words[0] + " is out of range (0 to 6)");
        const int r = int(n);
        if (seenOn_[r])
            return Fail("record " + std::to_string(r) + " given twice (first on line " + std::to_string(seenOn_[r]) +
                        ")");
        PatchFileRecord rec;
        size_t knobs = 0;
        // Stops at the first word that is not a number or after six, leaving `knobs` as the count
        // of values read; the flags start right after them.
        while (knobs < size_t(kPatchFileKnobs) && 1 + knobs < words.size() && Whole(words[1 + knobs]) >= 0) {
            long long v = Whole(words[1 + knobs]);
            if (v > kPatchFileMaxKnob)
                return Fail(std::string(kKnobNames[knobs]) + " " + words[1 + knobs].substr(0, kQuoteMax) +
                            " is out of range (0 to 127)");
            rec.Knobs[knobs] = int(v);
            ++knobs;
        }
        // Too few values fail in two ways: "0 10 20 hold" names 'hold' as not a number, while "0
        // 10 20" reports that it found 2.
        if (knobs < size_t(kPatchFileKnobs)) {
            std::string what = "record " + std::to_string(r) + " needs six knob values (" + kKnobOrder + ")";
            if (1 + knobs < words.size())
                return Fail(what + "; " + Quote(words[1 + knobs]) + " is not a whole number");
            return Fail(what + ", found " + std::to_string(knobs));
        }
        // These track which flags this line has had. A first use matches one of the first three
        // branches; a repeat falls through to "given twice".
        bool hold = false, curve = false, disabled = false;
        for (size_t i = 1 + knobs; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "hold" && !hold) {
                hold = rec.Hold = true;
            } else if (w == "disabled" && !disabled) {
                disabled = true;
                rec.Enabled = false;
            } else if (w.rfind("curve=", 0) == 0 && !curve) {
                // An empty value, as in "curve=", gives -1 and fails the same check as "curve=7".
                long long c = Whole(w.substr(6));
                if (c < 0 || c >= kPatchFileCurves)
                    return Fail(Quote(w) + ": the curve is 0 (linear), 1 (square) or 2 (cube)");
                curve = true;
                rec.Curve = int(c);
            } else if (w == "hold" || w == "disabled" || w.rfind("curve=", 0) == 0) {
                return Fail((w == "hold" || w == "disabled" ? w : std::string("curve")) + " given twice");
            } else if (Whole(w) >= 0) {
                // Reached by a seventh number, whether straight after the sixth or behind a flag.
                return Fail("record " + std::to_string(r) + " has more than six knob values");
            } else {
                return Fail("unknown flag " + Quote(w) + " (hold, curve=0|1|2 or disabled)");
            }
        }
        // Stored only once the whole line has passed.
        out_.Records[r] = rec;
        seenOn_[r] = number_;
        return true;
    }

    const std::string& name_;
    PatchFile& out_;
    std::string& error_;
    int number_ = 0;
    // Zero can stand for "not yet" because line numbers start at 1.
    int seenOn_[Patch::kRecordCount] = {}; // the line each record came on; 0: not yet
};

// Record by number, for reading; Patch::Record hands out the same records.
const ParamData& RecordOf(const Patch& patch, int r) { return const_cast<Patch&>(patch).Record(r); }

} // namespace

bool ParsePatchFile(const std::string& text, const std::string& name, PatchFile& out, std::string& error) {
    out = PatchFile();
    if (text.size() > kPatchFileMaxBytes) {
        error = name + ": larger than " + std::to_string(kPatchFileMaxBytes) + " bytes (not a patch file?)";
        return false;
    }
    // Filled apart from `out`, so an error halfway through leaves no partial patch there.
    PatchFile parsed;
    Parser parser(name, parsed, error);
    size_t start = 0;
    int number = 0;
    // Empty text parses successfully and leaves every record at its defaults; a final newline adds
    // no extra line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size(); // no final newline
        if (!parser.Line(text.substr(start, end - start), ++number)) return false;
        start = end + 1;
    }
    out = parsed;
    return true;
}

bool LoadPatchFile(const std::string& path, PatchFile& out, std::string& error) {
    out = PatchFile();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    std::string text;
    char buf[4096];
    bool failed = false;
    int readErrno = 0;
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        text.append(buf, n);
        if (text.size() > kPatchFileMaxBytes) break; // the parser says so
        // A short count from fread means end of file or an error, and only ferror tells them
        // apart.
        if (n < sizeof buf) {
            if (std::ferror(f)) {
                failed = true;
                // Saved now because fclose may change errno.
                readErrno = errno;
            }
            break;
        }
    }
    std::fclose(f);
    if (failed) {
        error = path + ": cannot read (" + std::strerror(readErrno) + ")";
        return false;
    }
    return ParsePatchFile(text, path, out, error);
}

std::string FormatPatchFile(const PatchFile& patch) {
    // Flags are written only where they differ from a default record, which is also what the
    // parser starts each record from.
    const PatchFileRecord fresh;
    std::string text;
    for (int r = 0; r < Patch::kRecordCount; ++r) {
        const PatchFileRecord& rec = patch.Records[r];
        text += std::to_string(r);
        for (int k : rec.Knobs) text += " " + std::to_string(k);
        if (rec.Hold != fresh.Hold) text += " hold";
        if (rec.Curve != fresh.Curve) text += " curve=" + std::to_string(rec.Curve);
        if (rec.Enabled != fresh.Enabled) text += " disabled";
        text += "\n";
    }
    return text;
}

PatchFile ReadPatch(const Patch& patch) {
    PatchFile file;
    for (int r = 0; r < Patch::kRecordCount; ++r) {
        const ParamData& pd = RecordOf(patch, r);
        PatchFileRecord& rec = file.Records[r];
        const int knobs[kPatchFileKnobs] = {Relaxed(pd.Attack), Relaxed(pd.Decay), Relaxed(pd.Sustain),
                                            Relaxed(pd.Release), Relaxed(pd.Scale), Relaxed(pd.Offset)};
        std::copy(knobs, knobs + kPatchFileKnobs, rec.Knobs);
        rec.Curve = pd.Curve;
        rec.Enabled = pd.Enabled;
        rec.Hold = pd.Hold;
    }
    return file;
}

void ApplyPatch(const PatchFile& file, Patch& patch, int32_t sampleRate) {
    // Every record is overwritten: one the text left out puts its defaults into the patch rather
    // than keeping the old settings.
    for (int r = 0; r < Patch::kRecordCount; ++r) {
        const PatchFileRecord& rec = file.Records[r];
        ParamData& pd = patch.Record(r);
        pd.Curve = rec.Curve;
        pd.Enabled = rec.Enabled;
        pd.Hold = rec.Hold;
        SetAttackAt(pd, rec.Knobs[0], sampleRate);
        SetDecayAt(pd, rec.Knobs[1], sampleRate);
        SetSustain(pd, rec.Knobs[2]);
        SetReleaseAt(pd, rec.Knobs[3], sampleRate);
        SetScale(pd, rec.Knobs[4]);
        SetOffset(pd, rec.Knobs[5]);
    }
}
