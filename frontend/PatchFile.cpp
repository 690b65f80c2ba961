/*
 * Turns the text of a patch file into a PatchFile and back, and copies a PatchFile to and from the
 * live Patch and Voicing. Loading reads the whole file, then feeds its text line by line to one
 * Parser: a line that starts with a number describes a record, another one a setting, and a bad
 * line fails the load with a message that names the file and the line. Formatting writes the same
 * syntax and leaves out voicing settings that are at their defaults. On the live side the fields
 * are loaded and stored one by one, so a PatchFile is the plain copy that parsing and formatting
 * work on.
 */
#include "frontend/PatchFile.h"

#include "frontend/TextLines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

using textfile::Quote;
using textfile::Shown;
using textfile::Whole;

constexpr size_t kQuoteMax = textfile::kShownMax; // a knob value repeated back as it is, cut at this length
// In the order of PatchFileRecord's Knobs, which ReadRecord and ApplyRecord also follow: index 0
// is attack, index 5 offset. A change of order has to be made in all of these places and in
// kKnobOrder.
constexpr const char* kKnobNames[kPatchFileKnobs] = {"attack", "decay", "sustain", "release", "scale", "offset"};
constexpr const char* kKnobOrder = "attack decay sustain release scale offset";
// By the OscWave and LfoShape values.
constexpr int kWaveCount = 3;
// Pick turns a word into its index here and that index is stored as the wave, while NameOf goes
// the other way, so the order is part of the file format. The same holds for the shapes below.
constexpr const char* kWaveNames[kWaveCount] = {"saw", "pulse", "off"};
constexpr const char* kShapeNames[kLfoShapes] = {"triangle", "sine", "saw", "square", "noise"};
static_assert(kWaveSaw == 0 && kWavePulse == 1 && kWaveOff == 2, "wave names by value");
static_assert(kLfoTriangle == 0 && kLfoNoise == kLfoShapes - 1, "shape names by value");

// Reads one text. The line numbers it keeps to catch repeated records and settings are not cleared
// between texts, so each text needs a Parser of its own.
class Parser {
public:
    Parser(const std::string& name, PatchFile& out, std::string& error) : name_(name), out_(out), error_(error) {}

    // False means the line was refused and the error is set. A line without words passes. Whole
    // gives a negative result for a word that is not a whole number, and that alone decides
    // between a record and a setting.
    bool Line(std::string line, int number) {
        number_ = number;
        std::string problem;
        if (!textfile::TextLine(line, kPatchFileMaxLine, problem)) return Fail(problem);
        std::vector<std::string> words = textfile::Words(line, textfile::Comment::AtAnyHash);
        if (words.empty()) return true;
        if (Whole(words[0]) >= 0) return Record(words);
        return Setting(words);
    }

private:
    // Returns false in every case, so a check can end with "return Fail(...)". The message gets
    // the place in front, as in "name:12: ...".
    bool Fail(const std::string& what) {
        error_ = name_ + ":" + std::to_string(number_) + ": " + what;
        return false;
    }

    // A record line: its number, six knob values, then flags in any order, each at most once.
    bool Record(const std::vector<std::string>& words) {
        long long n = Whole(words[0]);
        // Line has already made sure that n is not negative, so the upper bound is the one left to
        // test. It comes before the cast to int and before n indexes the arrays.
        if (n >= kVoicedRecordCount) return Fail("record " + words[0] + " is out of range (0 to 8)");
        const int r = int(n);
        // The line number doubles as the "seen" mark, which works as long as lines are counted
        // from 1.
        if (seenOn_[r])
            return Fail("record " + std::to_string(r) + " given twice (first on line " + std::to_string(seenOn_[r]) +
                        ")");
        // Starts from this record's defaults, so a flag the line leaves out has its default value.
        PatchFileRecord rec = PatchFile().Records[r];
        size_t knobs = 0;
        // Stops at the sixth knob, at the end of the line or at the first word that is no whole
        // number. The offset of 1 skips the record number in words[0].
        while (knobs < size_t(kPatchFileKnobs) && 1 + knobs < words.size() && Whole(words[1 + knobs]) >= 0) {
            long long v = Whole(words[1 + knobs]);
            if (v > kPatchFileMaxKnob)
                return Fail(std::string(kKnobNames[knobs]) + " " + words[1 + knobs].substr(0, kQuoteMax) +
                            " is out of range (0 to 127)");
            rec.Knobs[knobs] = int(v);
            ++knobs;
        }
        // Two ways to fall short. "3 10 20 hold" stops at knobs = 2 with 4 words, and as 3 < 4 the
        // message blames "hold"; "3 10 20" has just 3 words, so the message says "found 2".
        if (knobs < size_t(kPatchFileKnobs)) {
            std::string what = "record " + std::to_string(r) + " needs six knob values (" + kKnobOrder + ")";
            if (1 + knobs < words.size()) return Fail(what + "; " + Quote(words[1 + knobs]) + " is not a whole number");
            return Fail(what + ", found " + std::to_string(knobs));
        }
        bool hold = false, curve = false, disabled = false;
        // The three booleans note what this line has given, apart from the values in rec. A
        // repeated flag fails its first test because its boolean is set, and falls through to the
        // "given twice" branch.
        for (size_t i = 1 + knobs; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "hold" && !hold) {
                hold = rec.Hold = true;
            } else if (w == "disabled" && !disabled) {
                disabled = true;
                rec.Enabled = false;
            } else if (w.rfind("curve=", 0) == 0 && !curve) {
                // 6 is the length of "curve=", so this reads what follows the equals sign.
                long long c = Whole(w.substr(6));
                if (c < 0 || c >= kPatchFileCurves)
                    return Fail(Quote(w) + ": the curve is 0 (linear), 1 (square) or 2 (cube)");
                curve = true;
                rec.Curve = int(c);
            } else if (w == "hold" || w == "disabled" || w.rfind("curve=", 0) == 0) {
                // For a curve the message names the flag without its value, since the two values
                // may differ.
                return Fail((w == "hold" || w == "disabled" ? w : std::string("curve")) + " given twice");
            } else if (Whole(w) >= 0) {
                // A seventh number gets a message of its own: in "0 1 2 3 4 5 6 7" the knob loop
                // ends after the 6, and the 7 arrives here as if it were a flag.
                return Fail("record " + std::to_string(r) + " has more than six knob values");
            } else {
                return Fail("unknown flag " + Quote(w) + " (hold, curve=0|1|2 or disabled)");
            }
        }
        // Reached once every word has passed, so a refused line leaves the record as it was.
        out_.Records[r] = rec;
        seenOn_[r] = number_;
        return true;
    }

    // A voicing line: its first word names the setting.
    bool Setting(const std::vector<std::string>& words) {
        const std::string& key = words[0];
        // The key under which repeats are found. "osc 1" and "osc 2" are separate settings, as are
        // the lfos of different records. The lfo number is printed anew from its value, so two
        // spellings of one number would give the same key. An osc or lfo line without a usable
        // second word keeps the bare key, and Osc or Lfo then reports it.
        std::string id = key;
        if (key == "osc" && words.size() > 1) id += " " + words[1];
        if (key == "lfo" && words.size() > 1 && Whole(words[1]) >= 0) id += " " + std::to_string(Whole(words[1]));
        if (key != "osc" && key != "lfo" && !IsSetting(key))
            return Fail("a line starts with a record number 0 to 8 or a setting (osc, noise, lfo, retrigger, waves, "
                        "filter, velocity, glide, modwheel), not " +
                        Quote(key));
        // The repeat is looked up before the values are parsed, so a second line for a setting is
        // reported as a repeat even if its values are bad too.
        auto seen = settingOn_.find(id);
        if (seen != settingOn_.end())
            return Fail(Shown(id) + " given twice (first on line " + std::to_string(seen->second) + ")");
        // Option gets just the words IsSetting lists, because of the test above.
        if (!(key == "osc" ? Osc(words) : key == "lfo" ? Lfo(words) : Option(words))) return false;
        settingOn_[id] = number_;
        return true;
    }

    static bool IsSetting(const std::string& key) {
        // Each word here needs a branch in Option. One added here alone would end up in Option's
        // last branch and be read as glide.
        for (const char* k : {"noise", "retrigger", "waves", "filter", "velocity", "glide", "modwheel"})
            if (key == k) return true;
        return false;
    }

    // Index of `word` in `names` (n of them), or -1.
    static int Pick(const std::string& word, const char* const* names, int n) {
        for (int i = 0; i < n; ++i)
            if (word == names[i]) return i;
        return -1;
    }

    // Both limits count the setting's own name: "velocity LEVEL TONE" is 3 words. Callers run this
    // before they index the words behind the key, as those accesses have no bounds check.
    bool Count(const std::vector<std::string>& words, size_t least, size_t most, const char* form) {
        if (words.size() >= least && words.size() <= most) return true;
        return Fail(std::string("the line reads '") + form + "'");
    }

    // Osc 1 takes a wave alone; osc 2 takes a wave and may add an octave.
    bool Osc(const std::vector<std::string>& words) {
        if (words.size() < 2 || (words[1] != "1" && words[1] != "2"))
            return Fail("osc is followed by the oscillator, 1 or 2");
        PatchFileVoicing& v = out_.Voicing;
        if (words[1] == "1") {
            if (!Count(words, 3, 3, "osc 1 saw|pulse|off")) return false;
            int wave = Pick(words[2], kWaveNames, kWaveCount);
            if (wave < 0) return Fail("osc 1 " + Quote(words[2]) + ": the wave is saw, pulse or off");
            v.Osc1Wave = wave;
            return true;
        }
        if (!Count(words, 3, 4, "osc 2 off|saw|pulse [octave=-1|0|+1]")) return false;
        int wave = Pick(words[2], kWaveNames, kWaveCount);
        if (wave < 0) return Fail("osc 2 " + Quote(words[2]) + ": the wave is off, saw or pulse");
        // Without an octave word the octave is 0, which FormatVoicing relies on when it leaves
        // that word out.
        int octave = 0;
        if (words.size() == 4) {
            const std::string& o = words[3];
            if (o == "octave=-1")
                octave = -1;
            else if (o == "octave=+1" || o == "octave=1")
                octave = 1;
            else if (o != "octave=0")
                return Fail(Quote(o) + ": osc 2's octave is octave=-1, octave=0 or octave=+1");
        }
        // Wave and octave are stored together after both have passed.
        v.Osc2Wave = wave;
        v.Osc2Octave = octave;
        return true;
    }

    bool Lfo(const std::vector<std::string>& words) {
        // Bounds the number that indexes Voicing.Lfo further down. The size test comes first,
        // since words[1] may not exist.
        if (words.size() < 2 || Whole(words[1]) < 0 || Whole(words[1]) >= kVoicedRecordCount)
            return Fail("lfo is followed by its record, 0 to 8" +
                        (words.size() < 2 ? std::string() : ", not " + Quote(words[1])));
        if (!Count(words, 5, 5, "lfo N triangle|sine|saw|square|noise RATE DEPTH")) return false;
        int shape = Pick(words[2], kShapeNames, kLfoShapes);
        if (shape < 0) return Fail(Quote(words[2]) + ": the shape is triangle, sine, saw, square or noise");
        int knobs[2];
        if (!Knobs(words, 3, {"rate", "depth"}, knobs)) return false;
        // The line itself is what enables the lfo. The values follow the order enabled, shape,
        // rate, depth, as in ReadPatch.
        out_.Voicing.Lfo[Whole(words[1])] = {true, shape, knobs[0], knobs[1]};
        return true;
    }

    // Whole numbers 0..127 from words[first] on, named in messages.
    bool Knobs(const std::vector<std::string>& words, size_t first, std::initializer_list<const char*> names,
               int* out) {
        // The caller must have checked that words has an entry for each name, and `out` needs room
        // for as many ints. Values ahead of a bad one are already written to `out` when this
        // returns false, so callers pass a local array and copy from it on success.
        size_t i = first;
        for (const char* name : names) {
            long long v = Whole(words[i]);
            if (v < 0) return Fail(std::string(name) + " " + Quote(words[i]) + " is not a whole number");
            if (v > kPatchFileMaxKnob)
                return Fail(std::string(name) + " " + words[i].substr(0, kQuoteMax) + " is out of range (0 to 127)");
            *out++ = int(v);
            ++i;
        }
        return true;
    }

    // A two-way switch: `key` followed by one of two words (the first is
    // what the setting's value 1 means).
    bool Switch(const std::vector<std::string>& words, const char* on, const char* off, int& value) {
        // The form shown in the message is built from the same two words the test compares with,
        // so the two can't drift apart.
        const std::string form = words[0] + " " + on + "|" + off;
        if (words.size() != 2 || (words[1] != on && words[1] != off)) return Fail("the line reads '" + form + "'");
        // Written on success alone: 1 for the first word, 0 for the second.
        value = words[1] == on;
        return true;
    }

    // The settings of one line each, told apart by the first word.
    bool Option(const std::vector<std::string>& words) {
        PatchFileVoicing& v = out_.Voicing;
        const std::string& key = words[0];
        int on = 0;
        if (key == "noise") {
            if (!Switch(words, "on", "off", on)) return false;
            v.Noise = on;
        } else if (key == "retrigger") {
            if (!Switch(words, "soft", "hard", on)) return false;
            // The switch's 1 or 0 is mapped to the named constant, so nothing here depends on the
            // constants' numbers. Waves and filter do the same.
            v.RetriggerMode = on ? kRetriggerSoft : kRetriggerHard;
        } else if (key == "waves") {
            if (!Switch(words, "clean", "classic", on)) return false;
            v.Waves = on ? kWavesClean : kWavesClassic;
        } else if (key == "filter") {
            if (!Switch(words, "hz", "classic", on)) return false;
            v.Filter = on ? kFilterHz : kFilterClassic;
        } else if (key == "modwheel") {
            if (!Switch(words, "lfo", "off", on)) return false;
            v.ModwheelLfo = on;
        } else if (key == "velocity") {
            if (!Count(words, 3, 3, "velocity LEVEL TONE")) return false;
            int knobs[2];
            if (!Knobs(words, 1, {"level", "tone"}, knobs)) return false;
            v.VelocityLevel = knobs[0];
            v.VelocityTone = knobs[1];
        } else { // glide
            // The word count is checked here for "off" as well as for a number; Knobs then limits
            // the number to 0 to 127.
            if (!Count(words, 2, 2, "glide T|off")) return false;
            if (words[1] == "off") {
                v.Glide = kGlideOff;
            } else {
                // Has no value until Knobs succeeds, so it is read after that test.
                int t;
                if (!Knobs(words, 1, {"glide"}, &t)) return false;
                v.Glide = t;
            }
        }
        return true;
    }

    // References to the caller's objects, which must outlive the Parser.
    const std::string& name_;
    PatchFile& out_;
    std::string& error_;
    int number_ = 0;
    int seenOn_[kVoicedRecordCount] = {};  // the line each record came on; 0: not yet
    std::map<std::string, int> settingOn_; // the line each setting came on
};

// Record by number, for reading; Patch::Record hands out the same records.
const ParamData& RecordOf(const Patch& patch, int r) { return const_cast<Patch&>(patch).Record(r); }

} // namespace

// On failure `out` holds a default PatchFile and `error` the reason, never the lines read up to
// the bad one.
bool ParsePatchFile(const std::string& text, const std::string& name, PatchFile& out, std::string& error) {
    out = PatchFile();
    // A text of exactly the limit still passes. LoadPatchFile leaves the report of an oversized
    // file to this test.
    if (text.size() > kPatchFileMaxBytes) {
        error = name + ": larger than " + std::to_string(kPatchFileMaxBytes) + " bytes (not a patch file?)";
        return false;
    }
    // The lines go into a local PatchFile, copied to `out` once all of them have passed.
    PatchFile parsed;
    Parser parser(name, parsed, error);
    if (!textfile::EachLine(text, [&](const std::string& line, int number) { return parser.Line(line, number); }))
        return false;
    out = parsed;
    return true;
}

// `out` is reset before the file is opened, so a file that can't be opened or read also leaves
// defaults behind. Messages from the parser carry the path as their name.
bool LoadPatchFile(const std::string& path, PatchFile& out, std::string& error) {
    out = PatchFile();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    std::string text;
    // Kept apart from errno, because the fclose below may change errno before the message is
    // built.
    int readErrno = 0;
    const bool read = textfile::ReadText(f, kPatchFileMaxBytes, text, readErrno); // too large: the parser says so
    std::fclose(f);
    if (!read) {
        error = path + ": cannot read (" + std::strerror(readErrno) + ")";
        return false;
    }
    return ParsePatchFile(text, path, out, error);
}

namespace {

// All six knobs are written whatever their values, since Parser::Record refuses a line with fewer.
// Flags follow only where they differ from a default record.
void FormatRecord(std::string& text, int r, const PatchFileRecord& rec) {
    const PatchFileRecord fresh;
    text += std::to_string(r);
    for (int k : rec.Knobs) text += " " + std::to_string(k);
    if (rec.Hold != fresh.Hold) text += " hold";
    if (rec.Curve != fresh.Curve) text += " curve=" + std::to_string(rec.Curve);
    if (rec.Enabled != fresh.Enabled) text += " disabled";
    text += "\n";
}

// Decides whether FormatPatchFile may leave a record out. A field added to PatchFileRecord has to
// be compared here too, or a record that differs in it alone could be missing from the text.
bool SameRecord(const PatchFileRecord& a, const PatchFileRecord& b) {
    return std::equal(a.Knobs, a.Knobs + kPatchFileKnobs, b.Knobs) && a.Curve == b.Curve && a.Enabled == b.Enabled &&
           a.Hold == b.Hold;
}

// Name `value` from `names`; a value no line can give (a voicing written by
// something else than a patch file) prints as "?", which reads back as an error.
const char* NameOf(const char* const* names, int count, int value) {
    // Tests both ends, as the value may come from a live Voicing that no parser has checked.
    return value >= 0 && value < count ? names[value] : "?";
}

// The voicing's lines, each only where it differs from the default.
void FormatVoicing(std::string& text, const PatchFileVoicing& v) {
    const PatchFileVoicing fresh;
    if (v.Osc1Wave != fresh.Osc1Wave) text += std::string("osc 1 ") + NameOf(kWaveNames, kWaveCount, v.Osc1Wave) + "\n";
    // One line carries both wave and octave, so a difference in either writes it. With the default
    // wave and an octave of 1, the wave is still named, because Osc requires it.
    if (v.Osc2Wave != fresh.Osc2Wave || v.Osc2Octave != fresh.Osc2Octave) {
        text += std::string("osc 2 ") + NameOf(kWaveNames, kWaveCount, v.Osc2Wave);
        if (v.Osc2Octave != 0) text += v.Osc2Octave > 0 ? " octave=+1" : " octave=-1";
        text += "\n";
    }
    // A two-way setting that differs from its default can have just one other value, so the word
    // is fixed. These fixed words depend on the defaults: if a default is turned round, its word
    // here must change with it.
    if (v.Noise != fresh.Noise) text += "noise off\n";
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        const PatchFileLfo& l = v.Lfo[r];
        // The shape, rate and depth of a lfo that is not enabled are not written, so they don't
        // survive a trip through the text.
        if (l.Enabled)
            text += "lfo " + std::to_string(r) + " " + NameOf(kShapeNames, kLfoShapes, l.Shape) + " " +
                    std::to_string(l.Rate) + " " + std::to_string(l.Depth) + "\n";
    }
    if (v.RetriggerMode != fresh.RetriggerMode) text += "retrigger soft\n";
    if (v.Waves != fresh.Waves) text += "waves clean\n";
    if (v.Filter != fresh.Filter) text += "filter hz\n";
    if (v.VelocityLevel != fresh.VelocityLevel || v.VelocityTone != fresh.VelocityTone)
        text += "velocity " + std::to_string(v.VelocityLevel) + " " + std::to_string(v.VelocityTone) + "\n";
    if (v.Glide != fresh.Glide) text += "glide " + std::to_string(v.Glide) + "\n";
    if (v.ModwheelLfo != fresh.ModwheelLfo) text += "modwheel lfo\n";
}

// Each field is loaded on its own. If another thread changes the record meanwhile, the result can
// mix old and new values.
PatchFileRecord ReadRecord(const ParamData& pd) {
    PatchFileRecord rec;
    // Same order as kKnobNames.
    const int knobs[kPatchFileKnobs] = {Relaxed(pd.Attack),  Relaxed(pd.Decay), Relaxed(pd.Sustain),
                                        Relaxed(pd.Release), Relaxed(pd.Scale), Relaxed(pd.Offset)};
    std::copy(knobs, knobs + kPatchFileKnobs, rec.Knobs);
    rec.Curve = Relaxed(pd.Curve);
    rec.Enabled = Relaxed(pd.Enabled);
    rec.Hold = Relaxed(pd.Hold);
    return rec;
}

// The counterpart of ReadRecord. Attack, decay and release are set for the given sample rate;
// sustain, scale and offset take none. A reader on another thread may see the record partly
// applied.
void ApplyRecord(const PatchFileRecord& rec, ParamData& pd, int32_t sampleRate) {
    pd.Curve.store(rec.Curve, std::memory_order_relaxed);
    pd.Enabled.store(rec.Enabled, std::memory_order_relaxed);
    pd.Hold.store(rec.Hold, std::memory_order_relaxed);
    SetAttackAt(pd, rec.Knobs[0], sampleRate);
    SetDecayAt(pd, rec.Knobs[1], sampleRate);
    SetSustain(pd, rec.Knobs[2]);
    SetReleaseAt(pd, rec.Knobs[3], sampleRate);
    SetScale(pd, rec.Knobs[4]);
    SetOffset(pd, rec.Knobs[5]);
}

// Takes an int, so a bool from a PatchFile is stored as 1 or 0.
void Store(ParamInt& field, int value) { field.store(value, std::memory_order_relaxed); }

} // namespace

// The text depends on the values alone, in a fixed order: records by number, then the voicing.
std::string FormatPatchFile(const PatchFile& patch) {
    const PatchFile fresh;
    std::string text;
    // The Patch's own records are written even at their defaults. The ones above them, which live
    // in the Voicing, appear only when changed.
    for (int r = 0; r < kVoicedRecordCount; ++r)
        if (r < Patch::kRecordCount || !SameRecord(patch.Records[r], fresh.Records[r]))
            FormatRecord(text, r, patch.Records[r]);
    FormatVoicing(text, patch.Voicing);
    return text;
}

// Records beyond the Patch's own and the whole voicing stay at their defaults, so formatting the
// result gives no voicing lines.
PatchFile ReadPatch(const Patch& patch) {
    PatchFile file;
    for (int r = 0; r < Patch::kRecordCount; ++r) file.Records[r] = ReadRecord(RecordOf(patch, r));
    return file;
}

// The overload above fills the Patch's records; the two detune records come from the Voicing but
// take their places in the same array, so the text treats them like the others.
PatchFile ReadPatch(const Patch& patch, const Voicing& voicing) {
    PatchFile file = ReadPatch(patch);
    file.Records[kOsc1DetuneRecord] = ReadRecord(voicing.Detune[0]);
    file.Records[kOsc2DetuneRecord] = ReadRecord(voicing.Detune[1]);
    PatchFileVoicing& v = file.Voicing;
    v.Osc1Wave = Relaxed(voicing.Osc1Wave);
    v.Osc2Wave = Relaxed(voicing.Osc2Wave);
    v.Osc2Octave = Relaxed(voicing.Osc2Octave);
    // The live switches are ints and any value other than 0 counts as on. The lfos' Enabled and
    // ModwheelLfo are read the same way.
    v.Noise = Relaxed(voicing.Noise) != 0;
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        const LfoParams& l = voicing.Lfo[r];
        v.Lfo[r] = {Relaxed(l.Enabled) != 0, Relaxed(l.Shape), Relaxed(l.Rate), Relaxed(l.Depth)};
    }
    v.RetriggerMode = Relaxed(voicing.RetriggerMode);
    v.Waves = Relaxed(voicing.Waves);
    v.Filter = Relaxed(voicing.Filter);
    v.VelocityLevel = Relaxed(voicing.VelocityLevel);
    v.VelocityTone = Relaxed(voicing.VelocityTone);
    v.Glide = Relaxed(voicing.Glide);
    v.ModwheelLfo = Relaxed(voicing.ModwheelLfo) != 0;
    return file;
}

// Uses the Patch's own records alone; detune records and voicing settings in the file are passed
// over.
void ApplyPatch(const PatchFile& file, Patch& patch, int32_t sampleRate) {
    for (int r = 0; r < Patch::kRecordCount; ++r) ApplyRecord(file.Records[r], patch.Record(r), sampleRate);
}

// Every voicing field of the file is stored, also those its text never named, so loading a patch
// puts defaults in place of the previous patch's settings.
void ApplyPatch(const PatchFile& file, Patch& patch, Voicing& voicing, int32_t sampleRate) {
    ApplyPatch(file, patch, sampleRate);
    ApplyRecord(file.Records[kOsc1DetuneRecord], voicing.Detune[0], sampleRate);
    ApplyRecord(file.Records[kOsc2DetuneRecord], voicing.Detune[1], sampleRate);
    const PatchFileVoicing& v = file.Voicing;
    Store(voicing.Osc1Wave, v.Osc1Wave);
    Store(voicing.Osc2Wave, v.Osc2Wave);
    Store(voicing.Osc2Octave, v.Osc2Octave);
    Store(voicing.Noise, v.Noise);
    // Runs over all the records for the same reason: one without a lfo line gets the default lfo
    // and doesn't keep the one it had.
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        LfoParams& l = voicing.Lfo[r];
        Store(l.Shape, v.Lfo[r].Shape);
        Store(l.Rate, v.Lfo[r].Rate);
        Store(l.Depth, v.Lfo[r].Depth);
        Store(l.Enabled, v.Lfo[r].Enabled);
    }
    Store(voicing.RetriggerMode, v.RetriggerMode);
    Store(voicing.Waves, v.Waves);
    Store(voicing.Filter, v.Filter);
    Store(voicing.VelocityLevel, v.VelocityLevel);
    Store(voicing.VelocityTone, v.VelocityTone);
    Store(voicing.Glide, v.Glide);
    Store(voicing.ModwheelLfo, v.ModwheelLfo);
}
