// A mono WAV file written under a temporary name in the target's directory and
// renamed over the target only when complete: a failed or interrupted write
// never leaves half a file and never touches what was there before.
#pragma once

#include <string>

struct sf_private_tag;

namespace cli {

class WavFile {
public:
    WavFile() = default;
    ~WavFile(); // discards an uncommitted file
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // Host thread. Creates the temporary file; on failure returns false with
    // one line in `error`. Samples are full scale at +-1.0; pcm16 clips beyond.
    bool Create(const std::string& path, int rate, bool pcm16, std::string& error);

    // Appends samples; false with `error` set when the disk refuses them.
    bool Write(const float* samples, long count, std::string& error);

    // Closes, flushes and renames over the target.
    bool Commit(std::string& error);

    // Closes and removes the temporary file; the target stays as it was.
    void Discard();

private:
    static constexpr unsigned kLinkAttempts = 100; // names taken by other renders into the same directory

    bool LinkUnnamed(std::string& error);

    sf_private_tag* file_ = nullptr;
    int fd_ = -1;
    std::string path_;
    std::string prefix_; // the temporary names' start: DIR/.BASE.part-
    std::string temp_;   // the named temporary, once there is one
};

} // namespace cli
