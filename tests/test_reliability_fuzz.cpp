// Replays every input kept for the fuzzers, the seed corpora and each crash
// input found so far, through the same harnesses and invariants
// (fuzz/MachineHarness.cpp, fuzz/PatternHarness.cpp, fuzz/MidiFileHarness.cpp),
// so that a fixed defect stays fixed.
#include "fuzz/MachineHarness.h"
#include "fuzz/MidiFileHarness.h"
#include "fuzz/PatternHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Entries whose name starts with a dot are skipped, which drops "." and ".." too. A directory that
// cannot be opened yields an empty list, not an error, so the caller has to check the count.
// Sorting makes the replay order repeatable, since readdir promises no order.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Harness = std::string (*)(const uint8_t*, size_t);

// A harness returns an empty string when its invariants hold and otherwise the text of what broke,
// which the failure shows with the file name. With no files the loop checks nothing and passes, so
// atLeast is 1 for a seed corpus; the regression directories pass 0 and may be empty or absent.
void ReplayAll(const std::string& dir, size_t atLeast, Harness harness = fuzzharness::RunMachineProgram) {
    std::vector<std::string> files = FilesIn(std::string(LUMO_SOURCE_DIR) + "/" + dir);
    EXPECT_GE(files.size(), atLeast) << dir;
    for (const std::string& f : files) {
        std::vector<uint8_t> bytes = ReadFile(f);
        EXPECT_EQ(harness(bytes.data(), bytes.size()), "") << f;
    }
}

} // namespace

TEST(MachineFuzzInputs, SeedCorpusKeepsEveryInvariant) {
    // The totals run on across programs, so the count is read before the replay and subtracted
    // afterwards.
    uint64_t before = fuzzharness::RunTotals().SamplesChecked;
    ReplayAll("fuzz/corpus/machine", 1);
    // The seeds play notes on every track count; they must really render.
    EXPECT_GT(fuzzharness::RunTotals().SamplesChecked - before, 30000u);
    EXPECT_GT(fuzzharness::RunTotals().Peak, 100.0f);
}

TEST(MachineFuzzInputs, EveryCrashInputFoundStaysFixed) { ReplayAll("fuzz/regressions/machine", 0); }

TEST(MachineFuzzInputs, EmptyAndTinyProgramsAreValid) {
    // Each prefix from 0 to 6 bytes is run, so a program may end after any byte, or hold none.
    const uint8_t bytes[] = {0, 0, 0, 5, 0, 0};
    for (size_t n = 0; n <= sizeof bytes; ++n) EXPECT_EQ(fuzzharness::RunMachineProgram(bytes, n), "") << n;
}

TEST(MidiFileFuzzInputs, SeedCorpusAndCrashInputsKeepTheReadersContract) {
    ReplayAll("fuzz/corpus/midi_file", 1, fuzzharness::CheckMidiFile);
    ReplayAll("fuzz/regressions/midi_file", 0, fuzzharness::CheckMidiFile);
}

TEST(PatternFuzzInputs, SeedCorpusAndCrashInputsKeepTheParsersContract) {
    ReplayAll("fuzz/corpus/pattern", 1, fuzzharness::CheckPatternText);
    ReplayAll("fuzz/regressions/pattern", 0, fuzzharness::CheckPatternText);
}
