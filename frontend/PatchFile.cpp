#include "frontend/PatchFile.h"

#include "frontend/TextLines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using textfile::Quote;
using textfile::Whole;

constexpr size_t kQuoteMax = textfile::kShownMax; // a knob value repeated back as it is, cut at this length
constexpr const char* kKnobNames[kPatchFileKnobs] = {"attack", "decay", "sustain", "release", "scale", "offset"};
constexpr const char* kKnobOrder = "attack decay sustain release scale offset";

class Parser {
public:
    Parser(const std::string& name, PatchFile& out, std::string& error) : name_(name), out_(out), error_(error) {}

    bool Line(std::string line, int number) {
        number_ = number;
        std::string problem;
        if (!textfile::TextLine(line, kPatchFileMaxLine, problem)) return Fail(problem);
        std::vector<std::string> words = textfile::Words(line, textfile::Comment::AtAnyHash);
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
        while (knobs < size_t(kPatchFileKnobs) && 1 + knobs < words.size() && Whole(words[1 + knobs]) >= 0) {
            long long v = Whole(words[1 + knobs]);
            if (v > kPatchFileMaxKnob)
                return Fail(std::string(kKnobNames[knobs]) + " " + words[1 + knobs].substr(0, kQuoteMax) +
                            " is out of range (0 to 127)");
            rec.Knobs[knobs] = int(v);
            ++knobs;
        }
        if (knobs < size_t(kPatchFileKnobs)) {
            std::string what = "record " + std::to_string(r) + " needs six knob values (" + kKnobOrder + ")";
            if (1 + knobs < words.size())
                return Fail(what + "; " + Quote(words[1 + knobs]) + " is not a whole number");
            return Fail(what + ", found " + std::to_string(knobs));
        }
        bool hold = false, curve = false, disabled = false;
        for (size_t i = 1 + knobs; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "hold" && !hold) {
                hold = rec.Hold = true;
            } else if (w == "disabled" && !disabled) {
                disabled = true;
                rec.Enabled = false;
            } else if (w.rfind("curve=", 0) == 0 && !curve) {
                long long c = Whole(w.substr(6));
                if (c < 0 || c >= kPatchFileCurves)
                    return Fail(Quote(w) + ": the curve is 0 (linear), 1 (square) or 2 (cube)");
                curve = true;
                rec.Curve = int(c);
            } else if (w == "hold" || w == "disabled" || w.rfind("curve=", 0) == 0) {
                return Fail((w == "hold" || w == "disabled" ? w : std::string("curve")) + " given twice");
            } else if (Whole(w) >= 0) {
                return Fail("record " + std::to_string(r) + " has more than six knob values");
            } else {
                return Fail("unknown flag " + Quote(w) + " (hold, curve=0|1|2 or disabled)");
            }
        }
        out_.Records[r] = rec;
        seenOn_[r] = number_;
        return true;
    }

    const std::string& name_;
    PatchFile& out_;
    std::string& error_;
    int number_ = 0;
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
    PatchFile parsed;
    Parser parser(name, parsed, error);
    if (!textfile::EachLine(text, [&](const std::string& line, int number) { return parser.Line(line, number); }))
        return false;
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
    int readErrno = 0;
    const bool read = textfile::ReadText(f, kPatchFileMaxBytes, text, readErrno); // too large: the parser says so
    std::fclose(f);
    if (!read) {
        error = path + ": cannot read (" + std::strerror(readErrno) + ")";
        return false;
    }
    return ParsePatchFile(text, path, out, error);
}

std::string FormatPatchFile(const PatchFile& patch) {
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
