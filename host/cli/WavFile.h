// A mono WAV file written under a temporary name in the target's folder and
// renamed over the target only when complete: a failed or interrupted write
// never leaves half a file and never touches what was there before. Standard
// output gets the same bytes as a stream: the length is known in advance, so
// the header is exact before the first sample goes out.
#pragma once

#include "host/cli/OutputPath.h"
#include "host/cli/PendingFile.h"
#include "host/cli/WavSink.h"

#include <cstdint>
#include <string>

namespace cli {

class WavFile {
public:
    WavFile() = default;
    ~WavFile(); // discards an uncommitted file
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // Host thread. `out` passed CheckOutputPath; `frames` is the number of
    // samples Write will be given in all (standard output's header says it).
    // Creates the temporary file; on failure returns false with one line in
    // `error`. Samples are full scale at +-1.0; pcm16 clips beyond.
    bool Create(const OutputPath& out, int rate, bool pcm16, int64_t frames, std::string& error);

    // Appends samples; false with `error` set when the disk or pipe refuses them.
    bool Write(const float* samples, long count, std::string& error);

    // Closes and flushes; a file then replaces the target (whose permission
    // bits it takes), a stream checks that it sent what its header said.
    bool Commit(std::string& error);

    // Closes and removes the temporary file; the target stays as it was.
    void Discard();

private:
    bool CreateFile(std::string& error);
    bool CreateStream(std::string& error);
    bool CommitFile(std::string& error);
    bool CommitStream(std::string& error);

    SNDFILE* file_ = nullptr;
    WavSink sink_;
    OutputPath out_;
    int rate_ = 0;
    bool pcm16_ = false;
    int64_t frames_ = 0;
    PendingFile pending_; // a file's temporary, renamed over the target by Commit
};

} // namespace cli
