// Patch files: what reads, what is refused with which FILE:LINE message, what
// prints, and that applying one sets the records at the machine's rate.
#include "frontend/PatchFile.h"
#include "tests/support/RateScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares all the knobs and the three flags, since a record read from a file counts as right only
// when both agree.
bool SameRecord(const PatchFileRecord& a, const PatchFileRecord& b) {
    for (int k = 0; k < kPatchFileKnobs; ++k)
        if (a.Knobs[k] != b.Knobs[k]) return false;
    return a.Curve == b.Curve && a.Enabled == b.Enabled && a.Hold == b.Hold;
}

// Knobs come in the order of a file line: attack, decay, sustain, release, scale, offset. The list
// must hold at least kPatchFileKnobs values, because it is indexed without a check. Flags left out
// take the values a plain line gives: square curve, enabled, no hold.
PatchFileRecord Rec(std::vector<int> knobs, int curve = 1, bool enabled = true, bool hold = false) {
    PatchFileRecord r;
    for (int k = 0; k < kPatchFileKnobs; ++k) r.Knobs[k] = knobs[size_t(k)];
    r.Curve = curve;
    r.Enabled = enabled;
    r.Hold = hold;
    return r;
}

// What an untouched patch prints: seven record lines, with the default flags left out. The detune
// records 7 and 8 and the voicing settings add lines only once they differ from their defaults, so
// any extra text shows a changed setting.
const std::string kDefaultText = "0 50 60 64 80 127 64\n1 50 60 64 80 127 64\n2 50 60 64 80 127 64\n"
                                 "3 50 60 64 80 127 64\n4 50 60 64 80 127 64\n5 50 60 64 80 127 64\n"
                                 "6 50 60 64 80 127 64\n";

} // namespace

// The defaults exist twice, in the engine's Patch and Voicing and in PatchFile. Reading a new
// machine's settings into a file and comparing both ways keeps the two sets equal.
TEST(PatchFile, NewRecordDefaultsAreTheEngines) {
    Patch patch; // a new machine's patch and voicing, as the engine builds them
    Voicing voicing;
    PatchFile file = ReadPatch(patch, voicing);
    for (int r = 0; r < Patch::kRecordCount; ++r) EXPECT_TRUE(SameRecord(file.Records[r], PatchFileRecord())) << r;
    // The detune records have defaults of their own: scale 64 and offset 96, where the others have
    // 127 and 64. By the level laws that is a scale factor of 0 and an offset of 0.5.
    for (int r : {kOsc1DetuneRecord, kOsc2DetuneRecord})
        EXPECT_TRUE(SameRecord(file.Records[r], Rec({50, 60, 64, 80, 64, 96}))) << r;
    EXPECT_EQ(FormatPatchFile(file), kDefaultText) << "the default voicing prints nothing";
    EXPECT_EQ(FormatPatchFile(PatchFile()), kDefaultText);
}

TEST(PatchFile, GoodTextReads) {
    struct Case {
        const char* text;
        // An index into Records, which need not be the record the text names: the last case lists
        // record 2 and looks at record 1.
        int record; // the record to look at
        PatchFileRecord expected;
    };
    // Between them the cases cover empty text, blank and comment lines, tabs, leading spaces, a
    // carriage return before the newline, and a last line without one. Flags may come in any
    // order, and a '#' ends the line's content even when it touches a flag, so "curve=2#cube"
    // reads as curve 2.
    const Case cases[] = {
        {"", 0, PatchFileRecord()},
        {"# nothing but a comment\n\n   \t\n", 6, PatchFileRecord()},
        {"0 1 2 3 4 5 6", 0, Rec({1, 2, 3, 4, 5, 6})}, // no final newline
        {"3 0 0 0 0 0 0\r\n", 3, Rec({0, 0, 0, 0, 0, 0})},
        {"  6\t127 127 127 127 127 127   # noise all the way\n", 6, Rec({127, 127, 127, 127, 127, 127})},
        {"0 40 70 100 60 127 64 hold\n", 0, Rec({40, 70, 100, 60, 127, 64}, 1, true, true)},
        {"4 10 20 30 40 50 60 disabled curve=0 hold\n", 4, Rec({10, 20, 30, 40, 50, 60}, 0, false, true)},
        {"5 1 1 1 1 1 1 curve=2#cube\n", 5, Rec({1, 1, 1, 1, 1, 1}, 2)},
        {"2 9 9 9 9 9 9 curve=1\n0 1 1 1 1 1 1\n", 2, Rec({9, 9, 9, 9, 9, 9})},
        {"2 9 9 9 9 9 9\n", 1, PatchFileRecord()}, // records not listed keep their defaults
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PatchFile file;
        std::string error;
        // The text is passed in directly; "p.txt" is only the name that messages carry, and no
        // such file is opened.
        ASSERT_TRUE(ParsePatchFile(c.text, "p.txt", file, error)) << error;
        EXPECT_TRUE(SameRecord(file.Records[c.record], c.expected)) << FormatPatchFile(file);
    }
}

TEST(PatchFile, BadLinesNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"x 1 2 3 4 5 6\n", "p.txt:1: a line starts with a record number 0 to 8 or a setting (osc, noise, lfo, "
                            "retrigger, waves, filter, velocity, glide, modwheel), not 'x'"},
        {"\n9 1 2 3 4 5 6\n", "p.txt:2: record 9 is out of range (0 to 8)"},
        {"0 1 2 3 4 5 6\n# again\n0 1 2 3 4 5 6\n", "p.txt:3: record 0 given twice (first on line 1)"},
        {"1 1 2 3\n", "p.txt:1: record 1 needs six knob values (attack decay sustain release scale offset), found 3"},
        {"1 1 2 x 4 5 6\n", "p.txt:1: record 1 needs six knob values (attack decay sustain release scale offset); "
                            "'x' is not a whole number"},
        {"1 1 2 -3 4 5 6\n", "p.txt:1: record 1 needs six knob values (attack decay sustain release scale "
                             "offset); '-3' is not a whole number"},
        {"1 1 2 3 128 5 6\n", "p.txt:1: release 128 is out of range (0 to 127)"},
        {"1 1 2 3 4 5 99999999999999\n", "p.txt:1: offset 99999999999999 is out of range (0 to 127)"},
        {"1 1 2 3 4 5 6 7\n", "p.txt:1: record 1 has more than six knob values"},
        {"1 1 2 3 4 5 6 loud\n", "p.txt:1: unknown flag 'loud' (hold, curve=0|1|2 or disabled)"},
        {"1 1 2 3 4 5 6 Hold\n", "p.txt:1: unknown flag 'Hold' (hold, curve=0|1|2 or disabled)"},
        {"1 1 2 3 4 5 6 curve=3\n", "p.txt:1: 'curve=3': the curve is 0 (linear), 1 (square) or 2 (cube)"},
        {"1 1 2 3 4 5 6 curve=\n", "p.txt:1: 'curve=': the curve is 0 (linear), 1 (square) or 2 (cube)"},
        {"1 1 2 3 4 5 6 hold hold\n", "p.txt:1: hold given twice"},
        {"1 1 2 3 4 5 6 curve=0 curve=2\n", "p.txt:1: curve given twice"},
        {"1 1 2 3 4 5 6\n2 1 2\x01 3\n", "p.txt:2: control character 0x01 (not a text file?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PatchFile file;
        // Dirtied beforehand, so that the comparison after the call shows the parser put the
        // defaults back and did not merely leave the file untouched.
        file.Records[0].Knobs[0] = 1; // a refused text leaves the defaults
        std::string error;
        EXPECT_FALSE(ParsePatchFile(c.text, "p.txt", file, error));
        // The whole message is compared, so a change of wording in the parser needs the same
        // change here.
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(SameRecord(file.Records[0], PatchFileRecord()));
    }
    std::string error;
    PatchFile file;
    // The "0" and kPatchFileMaxLine spaces make 1025 bytes, one more than a line may have. The
    // spaces count although they carry nothing.
    EXPECT_FALSE(ParsePatchFile("0" + std::string(kPatchFileMaxLine, ' ') + "\n", "p.txt", file, error));
    EXPECT_EQ(error, "p.txt:1: line longer than 1024 bytes");
    // One byte over the limit and all on a single line, so it breaks the line limit too. The
    // expected message speaks of the file's size and has no line number, which means the size is
    // checked first.
    EXPECT_FALSE(ParsePatchFile(std::string(kPatchFileMaxBytes + 1, '#'), "p.txt", file, error));
    EXPECT_EQ(error, "p.txt: larger than 65536 bytes (not a patch file?)");
}

// Each voicing line, read into the setting it names.
TEST(PatchFile, VoicingLinesRead) {
    using Check = bool (*)(const PatchFile&);
    struct Case {
        const char* text;
        // A lambda without captures, so that each row can look at just the settings its own line
        // touches.
        Check holds;
    };
    // An octave left out means 0. "glide 0" and "glide off" are different settings, the second
    // stored as kGlideOff, so 0 cannot be used to mean no glide.
    const Case cases[] = {
        {"osc 1 pulse", [](const PatchFile& f) { return f.Voicing.Osc1Wave == kWavePulse; }},
        {"osc 1 off", [](const PatchFile& f) { return f.Voicing.Osc1Wave == kWaveOff; }},
        {"osc 2 saw", [](const PatchFile& f) { return f.Voicing.Osc2Wave == kWaveSaw && f.Voicing.Osc2Octave == 0; }},
        {"osc 2 pulse octave=+1",
         [](const PatchFile& f) { return f.Voicing.Osc2Wave == kWavePulse && f.Voicing.Osc2Octave == 1; }},
        {"osc 2 saw octave=-1", [](const PatchFile& f) { return f.Voicing.Osc2Octave == -1; }},
        {"osc 2 off octave=0",
         [](const PatchFile& f) { return f.Voicing.Osc2Wave == kWaveOff && f.Voicing.Osc2Octave == 0; }},
        {"noise off", [](const PatchFile& f) { return !f.Voicing.Noise; }},
        {"noise on # as by default", [](const PatchFile& f) { return f.Voicing.Noise; }},
        {"7 1 2 3 4 5 6 hold",
         [](const PatchFile& f) {
             // Records 7 and 8 use the same line format as the others, flags included.
             return SameRecord(f.Records[7], Rec({1, 2, 3, 4, 5, 6}, 1, true, true));
         }},
        {"8 50 60 64 80 127 0",
         [](const PatchFile& f) { return f.Records[8].Knobs[5] == 0 && f.Records[7].Knobs[5] == 96; }},
        {"lfo 7 sine 64 20",
         [](const PatchFile& f) {
             const PatchFileLfo& l = f.Voicing.Lfo[7];
             // LFO 4 is looked at as well, to show that a line switches on the LFO of its own
             // record and not another.
             return l.Enabled && l.Shape == kLfoSine && l.Rate == 64 && l.Depth == 20 && !f.Voicing.Lfo[4].Enabled;
         }},
        {"lfo 0 noise 127 0\nlfo 8 square 0 127",
         [](const PatchFile& f) {
             // Two lines in one text, at the lowest and highest record and at both ends of the
             // rate and depth ranges.
             return f.Voicing.Lfo[0].Shape == kLfoNoise && f.Voicing.Lfo[8].Shape == kLfoSquare &&
                    f.Voicing.Lfo[8].Depth == 127;
         }},
        {"retrigger soft", [](const PatchFile& f) { return f.Voicing.RetriggerMode == kRetriggerSoft; }},
        {"waves clean", [](const PatchFile& f) { return f.Voicing.Waves == kWavesClean; }},
        {"filter hz", [](const PatchFile& f) { return f.Voicing.Filter == kFilterHz; }},
        {"velocity 127 40",
         [](const PatchFile& f) { return f.Voicing.VelocityLevel == 127 && f.Voicing.VelocityTone == 40; }},
        {"glide 0", [](const PatchFile& f) { return f.Voicing.Glide == 0; }},
        {"glide off", [](const PatchFile& f) { return f.Voicing.Glide == kGlideOff; }},
        {"glide 127", [](const PatchFile& f) { return f.Voicing.Glide == 127; }},
        {"modwheel lfo", [](const PatchFile& f) { return f.Voicing.ModwheelLfo; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PatchFile file;
        std::string error;
        // ASSERT rather than EXPECT: after a refused text the file holds defaults, and a check
        // that happens to match a default would pass for the wrong reason.
        ASSERT_TRUE(ParsePatchFile(c.text, "p.txt", file, error)) << error;
        EXPECT_TRUE(c.holds(file)) << FormatPatchFile(file);
    }
}

TEST(PatchFile, BadVoicingLinesNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Words are case-sensitive, so 'Saw' is refused. Osc 1 takes no octave, and its message shows
    // the shorter form of the line. Repeats are found by the number and not by its spelling: "lfo
    // 04" after "lfo 4" is a second line for the same record, and the message prints it as 4.
    const Case cases[] = {
        {"osc\n", "p.txt:1: osc is followed by the oscillator, 1 or 2"},
        {"osc 3 saw\n", "p.txt:1: osc is followed by the oscillator, 1 or 2"},
        {"osc 1 square\n", "p.txt:1: osc 1 'square': the wave is saw, pulse or off"},
        {"osc 1 saw octave=+1\n", "p.txt:1: the line reads 'osc 1 saw|pulse|off'"},
        {"osc 2\n", "p.txt:1: the line reads 'osc 2 off|saw|pulse [octave=-1|0|+1]'"},
        {"osc 2 Saw\n", "p.txt:1: osc 2 'Saw': the wave is off, saw or pulse"},
        {"osc 2 saw octave=2\n", "p.txt:1: 'octave=2': osc 2's octave is octave=-1, octave=0 or octave=+1"},
        {"osc 2 saw\n\nosc 2 pulse\n", "p.txt:3: osc 2 given twice (first on line 1)"},
        {"noise\n", "p.txt:1: the line reads 'noise on|off'"},
        {"noise yes\n", "p.txt:1: the line reads 'noise on|off'"},
        {"lfo 9 sine 1 1\n", "p.txt:1: lfo is followed by its record, 0 to 8, not '9'"},
        {"lfo\n", "p.txt:1: lfo is followed by its record, 0 to 8"},
        {"lfo 4 sine 64\n", "p.txt:1: the line reads 'lfo N triangle|sine|saw|square|noise RATE DEPTH'"},
        {"lfo 4 ramp 64 1\n", "p.txt:1: 'ramp': the shape is triangle, sine, saw, square or noise"},
        {"lfo 4 sine 128 1\n", "p.txt:1: rate 128 is out of range (0 to 127)"},
        {"lfo 4 sine 1 x\n", "p.txt:1: depth 'x' is not a whole number"},
        {"lfo 4 sine 1 1\nlfo 04 saw 1 1\n", "p.txt:2: lfo 4 given twice (first on line 1)"},
        {"retrigger fast\n", "p.txt:1: the line reads 'retrigger soft|hard'"},
        {"waves\n", "p.txt:1: the line reads 'waves clean|classic'"},
        {"filter hz hz\n", "p.txt:1: the line reads 'filter hz|classic'"},
        {"velocity 127\n", "p.txt:1: the line reads 'velocity LEVEL TONE'"},
        {"velocity 127 200\n", "p.txt:1: tone 200 is out of range (0 to 127)"},
        {"glide\n", "p.txt:1: the line reads 'glide T|off'"},
        {"glide -1\n", "p.txt:1: glide '-1' is not a whole number"},
        {"modwheel on\n", "p.txt:1: the line reads 'modwheel lfo|off'"},
        {"waves clean\nwaves classic\n", "p.txt:2: waves given twice (first on line 1)"},
        {"7 1 2 3\n", "p.txt:1: record 7 needs six knob values (attack decay sustain release scale offset), found 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PatchFile file;
        std::string error;
        EXPECT_FALSE(ParsePatchFile(c.text, "p.txt", file, error));
        EXPECT_EQ(error, c.error);
        // Printing the file checks all records and the voicing at once, since any setting left
        // changed would add or alter a line.
        EXPECT_EQ(FormatPatchFile(file), kDefaultText) << "a refused text leaves the defaults";
    }
}

// Every setting away from its default: the printed lines, read back, applied
// to a machine's patch and voicing and read from there, are the same patch.
TEST(PatchFile, FullVoicingPrintsReadsAndAppliesBackTheSame) {
    support::RateScope rate(44100);
    PatchFile file;
    // Scale 100 and offset 127 move this detune record off its own defaults, so that it gets a
    // printed line.
    file.Records[7] = Rec({10, 20, 30, 40, 100, 127}, 0, true, true);
    PatchFileVoicing& v = file.Voicing;
    v.Osc1Wave = kWavePulse;
    v.Osc2Wave = kWaveSaw;
    v.Osc2Octave = -1;
    v.Noise = false;
    // The values are enabled, shape, rate and depth; the printed line leaves out the first,
    // because an LFO that is off has no line.
    v.Lfo[4] = {true, kLfoSquare, 10, 100};
    v.Lfo[7] = {true, kLfoSine, 64, 20};
    v.RetriggerMode = kRetriggerSoft;
    v.Waves = kWavesClean;
    v.Filter = kFilterHz;
    v.VelocityLevel = 127;
    v.VelocityTone = 64;
    v.Glide = 30;
    v.ModwheelLfo = true;
    const std::string text = FormatPatchFile(file);
    // The print order is fixed whatever order the settings were made in: records by number, then
    // the voicing lines from osc to modwheel. Within a record line hold comes before the curve.
    EXPECT_EQ(text, kDefaultText +
                        "7 10 20 30 40 100 127 hold curve=0\n"
                        "osc 1 pulse\nosc 2 saw octave=-1\nnoise off\nlfo 4 square 10 100\nlfo 7 sine 64 20\n"
                        "retrigger soft\nwaves clean\nfilter hz\nvelocity 127 64\nglide 30\nmodwheel lfo\n");
    PatchFile back;
    std::string error;
    ASSERT_TRUE(ParsePatchFile(text, "p.txt", back, error)) << error;
    // Comparing the printed text covers the voicing as well as the records, which SameRecord would
    // not.
    EXPECT_EQ(FormatPatchFile(back), text);

    Patch patch;
    Voicing voicing;
    ApplyPatch(back, patch, voicing, 48000);
    EXPECT_FALSE(voicing.IsDefault());
    // The full way round: file to text, text to file, file to machine, machine to file and to text
    // again. A setting dropped at any of these stages changes the final text.
    EXPECT_EQ(FormatPatchFile(ReadPatch(patch, voicing)), text);
    ParamData expected;
    SetAttackAt(expected, 10, 48000);
    EXPECT_EQ(Relaxed(voicing.Detune[0].AttackBlocks), Relaxed(expected.AttackBlocks)) << "at the machine's rate";
    // Record 7 lives in the voicing and not in the patch, so it is reached through VoicedRecord,
    // which takes both.
    EXPECT_EQ(Relaxed(VoicedRecord(patch, voicing, 7).Curve), 0);

    // And back to the defaults: a default file resets every setting.
    ApplyPatch(PatchFile(), patch, voicing, 48000);
    // Applying a file replaces the whole voicing. Settings the file does not mention go back to
    // their defaults instead of keeping what an earlier patch left behind.
    EXPECT_TRUE(voicing.IsDefault());
    EXPECT_EQ(FormatPatchFile(ReadPatch(patch, voicing)), kDefaultText);
}

TEST(PatchFile, PrintedPatchReadsBackTheSame) {
    PatchFile file;
    // The three records between them cover the flag combinations worth printing: hold alone, a
    // curve with disabled, and hold with a curve.
    file.Records[0] = Rec({40, 70, 100, 60, 127, 64}, 1, true, true);
    file.Records[3] = Rec({0, 0, 0, 0, 0, 0}, 0, false, false);
    file.Records[6] = Rec({127, 1, 2, 3, 64, 127}, 2, true, true);
    const std::string text = FormatPatchFile(file);
    // Only what differs from a plain record is printed: curve 1 is never written out, so record 0
    // shows just "hold". The order is hold, curve, disabled, whatever order a file used.
    EXPECT_EQ(text, "0 40 70 100 60 127 64 hold\n1 50 60 64 80 127 64\n2 50 60 64 80 127 64\n"
                    "3 0 0 0 0 0 0 curve=0 disabled\n4 50 60 64 80 127 64\n5 50 60 64 80 127 64\n"
                    "6 127 1 2 3 64 127 hold curve=2\n");
    PatchFile back;
    std::string error;
    ASSERT_TRUE(ParsePatchFile(text, "p.txt", back, error)) << error;
    // Reading accepts the flags in the order printing writes them, and the records not changed
    // above must come back as defaults too.
    for (int r = 0; r < Patch::kRecordCount; ++r) EXPECT_TRUE(SameRecord(back.Records[r], file.Records[r])) << r;
}

TEST(PatchFile, ApplyingSetsFlagsAndTimesAtTheMachinesRate) {
    support::RateScope rate(44100); // the process-wide rate stays out of it
    PatchFile file;
    // Knob values all differ from the defaults except the release, and each flag is turned from
    // its default, so a value that was not applied would show.
    file.Records[5] = Rec({60, 50, 100, 80, 0, 127}, 0, false, true);
    struct Row {
        // Block counts of the default record. At 96000 attack 50 is 47.83 ms, or 4592 samples and
        // 35.9 blocks, rounded down to 35.
        int32_t rate, attackBlocks, decayBlocks, releaseBlocks;
    };
    // The default record: the same seconds at every rate.
    const Row rows[] = {{44100, 16, 35, 167}, {48000, 17, 38, 182}, {96000, 35, 76, 365}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        Patch patch;
        // The form without a voicing: the seven records of the patch are set, and the rate is an
        // argument.
        ApplyPatch(file, patch, row.rate);
        EXPECT_EQ(Relaxed(patch.Osc[0].Amp.AttackBlocks), row.attackBlocks);
        EXPECT_EQ(Relaxed(patch.Osc[0].Amp.DecayBlocks), row.decayBlocks);
        EXPECT_EQ(Relaxed(patch.Osc[0].Amp.ReleaseBlocks), row.releaseBlocks);
        // A block is 128 samples, so 167 blocks at 44100 last 0.4847 s and 365 at 96000 last
        // 0.4867 s. Rounding down loses less than one block, at most 2.9 ms at 44100, which the
        // tolerance of 3 ms covers.
        EXPECT_NEAR(row.releaseBlocks * 128.0 / row.rate, 0.486, 0.003) << "the default release, in seconds";

        // Every value goes through the records' own setters.
        ParamData expected;
        // The setters ending in At take the rate as an argument, so the expected counts do not
        // depend on the process-wide 44100.
        SetAttackAt(expected, 60, row.rate);
        SetDecayAt(expected, 50, row.rate);
        SetSustain(expected, 100);
        SetReleaseAt(expected, 80, row.rate);
        SetScale(expected, 0);
        SetOffset(expected, 127);
        // Resonance is record 5, the one changed in the file above.
        const ParamData& got = patch.Resonance;
        EXPECT_EQ(Relaxed(got.AttackBlocks), Relaxed(expected.AttackBlocks));
        EXPECT_EQ(Relaxed(got.DecayBlocks), Relaxed(expected.DecayBlocks));
        EXPECT_EQ(Relaxed(got.ReleaseBlocks), Relaxed(expected.ReleaseBlocks));
        EXPECT_EQ(Relaxed(got.SustainLevel), Relaxed(expected.SustainLevel));
        EXPECT_EQ(Relaxed(got.ScaleFactor), -1.0f);
        // Offset 127 is (127 - 64) / 64, which a float holds exactly, so no tolerance is needed.
        EXPECT_EQ(Relaxed(got.OffsetLevel), 0.984375f);
        EXPECT_EQ(got.Curve, 0);
        EXPECT_FALSE(got.Enabled);
        EXPECT_TRUE(got.Hold);

        // Reading back gives knob values and flags, not block counts, so the result is the same
        // file at each of the three rates.
        PatchFile back = ReadPatch(patch);
        for (int r = 0; r < Patch::kRecordCount; ++r) EXPECT_TRUE(SameRecord(back.Records[r], file.Records[r])) << r;
    }
}

TEST(PatchFile, LoadsFromDiskAndNamesAFileItCannotOpen) {
    // In the test run's temporary directory, so the source tree is left alone.
    std::string path = ::testing::TempDir() + "lumo-patch-file-test.txt";
    {
        // The stream lives in its own block so that it is closed, and its text written out, before
        // the file is loaded.
        std::ofstream out(path);
        out << "# a lead\n\n0 40 70 100 60 127 64 hold\n6 1 2 3\n";
    }
    PatchFile file;
    std::string error;
    EXPECT_FALSE(LoadPatchFile(path, file, error));
    EXPECT_EQ(error, path + ":4: record 6 needs six knob values (attack decay sustain release scale offset), found 3");
    std::remove(path.c_str());
    // The same path again, now that the file is gone. The reason in brackets is the system's own
    // text for a missing file.
    EXPECT_FALSE(LoadPatchFile(path, file, error));
    EXPECT_EQ(error, path + ": cannot open (No such file or directory)");
}

// Every file of patches/ reads, opens with its one-line comment, and today's
// four keep their names: the pluck is the default patch, the other three
// retrigger softly and hold their loudness until off.
TEST(PatchFile, FactoryPatchesReadAndTheirNotesEndAsThePatchSays) {
    // LUMO_SOURCE_DIR is a string the build defines, so the patches are found whatever directory
    // the test is started from.
    const std::string dir = std::string(LUMO_SOURCE_DIR) + "/patches/";
    std::vector<std::string> names;
    // If the directory cannot be opened the list stays empty, and the check on its size below
    // fails instead of the loop passing with nothing to do.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Lets through names that end in ".txt" with something before it, which also drops the
            // "." and ".." entries that readdir returns.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".txt")
                names.push_back(name.substr(0, name.size() - 4));
        }
        closedir(d);
    }
    EXPECT_GE(names.size(), 16u);
    int voiced = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        PatchFile file;
        std::string error;
        ASSERT_TRUE(LoadPatchFile(dir + name + ".txt", file, error)) << error;
        // Opened a second time as plain text, because a parsed PatchFile does not print its
        // comments and the lead line has to be seen as written.
        std::ifstream in(dir + name + ".txt");
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        // rfind with position 0 can match only at the start, so this is a starts-with test: 0
        // means the line begins with "# ".
        EXPECT_EQ(first.rfind("# ", 0), 0u) << "a one-line comment first";
        EXPECT_NE(second.rfind("#", 0), 0u) << "one line only";
        // Beyond the seven record lines and a soft retrigger: osc, noise, detune, lfo ... lines.
        std::istringstream printed(FormatPatchFile(file));
        std::string line;
        // The first seven printed lines are the records, numbered 0 to 6 here. One further line
        // other than the soft retrigger is enough to count the patch, and the break keeps it from
        // being counted twice.
        for (int n = 0; std::getline(printed, line); ++n)
            if (n >= Patch::kRecordCount && line != "retrigger soft") {
                ++voiced;
                break;
            }
    }
    struct Today {
        const char* name;
        bool holds;
    };
    for (const Today& t : {Today{"pluck", false}, Today{"lead", true}, Today{"pad", true}, Today{"bass", true}}) {
        SCOPED_TRACE(t.name);
        PatchFile file;
        std::string error;
        ASSERT_TRUE(LoadPatchFile(dir + t.name + ".txt", file, error)) << error;
        // Record 0 is the first oscillator's Amp record, the one whose hold flag is looked at
        // here.
        EXPECT_EQ(file.Records[0].Hold, t.holds) << "the loudness holds until off";
        EXPECT_EQ(file.Voicing.RetriggerMode, t.holds ? kRetriggerSoft : kRetriggerHard);
        if (!t.holds) {
            // Comparing the whole print means that any setting changed in this file, not just hold
            // or retrigger, fails the test.
            EXPECT_EQ(FormatPatchFile(file), kDefaultText) << "the default patch";
        }
    }
    EXPECT_GE(voiced, 12) << "the new patches use the voicing";
}
