// A text file written under a temporary name (or none) in the target's
// folder and renamed over the target only when complete, as WAV files are: a
// failed or interrupted write never leaves half a file and never touches
// what was there before. `lumo edit --save-patch` writes its patch with it,
// and WavFile its files.
#pragma once

#include "host/cli/OutputPath.h"

#include <string>

namespace cli {

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile(); // discards an uncommitted file
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Host thread. `out` passed CheckOutputPath and is not standard output.
    // Creates the temporary file beside the target; on failure returns false
    // with one line in `error` ("PATH: cannot write (...)").
    bool Create(const OutputPath& out, std::string& error);

    // The temporary file's descriptor, open for reading and writing; -1 before Create.
    int Fd() const { return fd_; }
    std::string Path() const { return out_.Name(); }
    const OutputPath& Output() const { return out_; }

    // Syncs, closes and renames over the target.
    bool Commit(std::string& error);

    // Closes and removes the temporary file; the target stays as it was.
    void Discard();

private:
    static constexpr unsigned kLinkAttempts = 100; // names taken by other writers into the same folder
    static_assert(kLinkAttempts <= 100, "attempt numbers have at most two digits in kTemporaryTailMax");

    bool LinkUnnamed(std::string& error);

    int fd_ = -1;
    OutputPath out_;
    std::string temp_; // the named temporary, once there is one
};

// Host thread: `text` into `file`'s temporary (created and not yet
// written), then Commit. On failure `error` is one line.
bool CommitText(PendingFile& file, const std::string& text, std::string& error);

} // namespace cli
