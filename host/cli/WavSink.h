// Where libsndfile's bytes go, through its virtual I/O, so that every write
// error is ours to report (with its errno) and a WAV can go down a pipe:
//  - File:   a file descriptor, written at any position;
//  - Probe:  nowhere; keeps only the first kProbeKeep bytes and the length,
//            to learn the exact header of a file of a given length;
//  - Stream: a descriptor that cannot seek (standard output). The header from
//            a probe goes out first, then the samples in order; libsndfile's
//            own header writes are caught, to be compared with the probe's.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace cli {

struct WavSink {
    static constexpr int64_t kProbeKeep = 64 * 1024; // far beyond any WAV header

    enum class Mode { File, Probe, Stream };

    Mode Kind = Mode::File;
    int Fd = -1;
    int64_t Pos = 0;
    int64_t Length = 0;
    int Errno = 0;       // of the first failed write, or ESPIPE for a stream written out of order
    std::string Kept;    // Probe: the first bytes; Stream: libsndfile's header writes
    std::string Header;  // Stream: the exact header, sent before the first sample
    int64_t Emitted = 0; // Stream: bytes sent so far

    // Stream: sends the header if nothing went out yet (a render of no samples).
    bool Flush();

    // The callbacks, with the sink as user data. Called by libsndfile on the
    // thread that writes the file.
    static SF_VIRTUAL_IO* Io();
};

} // namespace cli
