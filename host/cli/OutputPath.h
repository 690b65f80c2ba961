// Where a command's output file goes, checked before any work starts: the
// name fits with the temporary suffix, the folder exists, the target is a
// regular file or nothing yet, and it is none of the run's input files. '-'
// is standard output. A symbolic link is followed: the file it names is
// replaced and the link stays.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// The longest ending a temporary name adds after "." + the target's name:
// ".part-" and either "XXXXXX" or the process id (at most 7 digits), '-' and
// an attempt number below 100.
constexpr size_t kTemporaryTailMax = 6 + 7 + 1 + 2;
constexpr size_t kTemporaryExtra = 1 + kTemporaryTailMax; // the leading dot too
constexpr unsigned kMaxLinkHops = 40;                     // the kernel's own limit

struct OutputPath {
    std::string Given;   // as the user wrote it
    bool Stdout = false; // "-"
    std::string Target;  // the file replaced, symbolic links followed
    std::string Dir;     // Target's folder: where the temporary file goes
    std::string Base;    // Target's name in that folder

    // "out.wav", or "standard output" for '-': what messages call it.
    std::string Name() const { return Stdout ? "standard output" : Given; }
    // Dir/.Base.part-: the start of every temporary name beside the target.
    std::string TemporaryPrefix() const;
};

// Whether two checked outputs would land in the same file (both standard
// output, or the same name in the same folder), made yet or not.
bool SameOutput(const OutputPath& a, const OutputPath& b);

// One line for a write to `out` that failed with `err` (an errno): a full disk
// is said as such, and what the user is left with ("nothing written", or a
// stream cut short).
std::string CannotWrite(const OutputPath& out, int err);

// Host thread, once the options are read and before anything is loaded or
// opened. `inputs` are the paths this run reads ('-' is standard input; empty
// entries are skipped); the DSP helper library the run has loaded counts as
// one too. "/dev/stdout" and its other names are '-'. A read-only file is
// refused unless `force`, and so is one the run could not rename over (another
// user's, in a folder with the sticky bit). Fills `out` and returns true, or
// returns false with one line in `error`; every failure is a usage error
// (exit 2).
bool CheckOutputPath(const std::string& given, const std::vector<std::string>& inputs, OutputPath& out,
                     std::string& error, bool force = false);

} // namespace cli
