#include "host/cli/WavFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

// A new file gets the mode any other program's new file gets: 0666 less the umask.
mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int BytesPerSample(bool pcm16) { return pcm16 ? 2 : 4; }

// Every WAV of ours is opened here, so a probe sees the very header the file gets.
SNDFILE* OpenWav(WavSink& sink, int rate, bool pcm16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open_virtual(WavSink::Io(), SFM_WRITE, &info, &sink);
    if (!file) return nullptr;
    if (pcm16) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A float file would carry a PEAK chunk with the time of writing, so two
    // renders of the same pattern would differ; the summary line gives the peak.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return file;
}

// The header libsndfile writes for a file of `frames` samples: the file is
// written sparsely, one sample at the end, and only the header is kept.
bool ProbeHeader(int rate, bool pcm16, int64_t frames, std::string& header) {
    WavSink probe;
    probe.Kind = WavSink::Mode::Probe;
    SNDFILE* file = OpenWav(probe, rate, pcm16);
    if (!file) return false;
    bool ok = true;
    if (frames > 0) {
        const float zero = 0;
        ok = sf_seek(file, frames - 1, SEEK_SET) == frames - 1 && sf_writef_float(file, &zero, 1) == 1;
    }
    ok = sf_close(file) == 0 && ok;
    const int64_t start = probe.Length - frames * BytesPerSample(pcm16);
    if (!ok || start <= 0 || start > int64_t(probe.Kept.size())) return false;
    header = probe.Kept.substr(0, size_t(start));
    return true;
}

} // namespace

WavFile::~WavFile() { Discard(); }

bool WavFile::Create(const OutputPath& out, int rate, bool pcm16, int64_t frames, std::string& error) {
    Discard();
    out_ = out;
    rate_ = rate;
    pcm16_ = pcm16;
    frames_ = frames;
    sink_ = WavSink();
    if (!(out.Stdout ? CreateStream(error) : CreateFile(error))) {
        Discard();
        return false;
    }
    file_ = OpenWav(sink_, rate, pcm16);
    if (!file_) {
        error = sink_.Errno ? WriteError(sink_.Errno) : out.Name() + ": cannot write WAV (" + sf_strerror(nullptr) + ")";
        Discard();
        return false;
    }
    return true;
}

bool WavFile::CreateStream(std::string& error) {
    sink_.Kind = WavSink::Mode::Stream;
    sink_.Fd = STDOUT_FILENO;
    if (!ProbeHeader(rate_, pcm16_, frames_, sink_.Header)) {
        error = "standard output: cannot lay out the WAV header";
        return false;
    }
    return true;
}

bool WavFile::CreateFile(std::string& error) {
    const std::string name = out_.Name();
    struct stat st;
    if (stat(out_.Target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Checked before the work began; something put it there since.
        error = name + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
        return false;
    }
    // A file without a name while it is written: even a render killed with
    // SIGKILL leaves nothing behind. File systems without O_TMPFILE get a
    // named temporary, which only a handled stop removes. The name is given
    // at the end through /proc, so without /proc the named form is used too.
    int fd = -1;
    errno = EOPNOTSUPP;
    if (access("/proc/self/fd", F_OK) == 0) fd = open(out_.Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string templ = out_.TemporaryPrefix() + "XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        fd = mkstemp(buf.data());
        if (fd >= 0) {
            temp_ = buf.data();
            fchmod(fd, NewFileMode());
        }
    }
    if (fd < 0) {
        error = name + ": cannot write (" + std::strerror(errno) + ")";
        return false;
    }
    sink_.Kind = WavSink::Mode::File;
    sink_.Fd = fd;
    return true;
}

std::string WavFile::WriteError(int err) const {
    const std::string name = out_.Name();
    const char* kept = out_.Stdout ? "; the stream is cut short" : "; nothing written";
    if (err == ENOSPC) return name + ": the disk is full" + kept;
    if (err == EDQUOT) return name + ": the disk quota is used up" + kept;
    return name + ": cannot write (" + std::strerror(err) + ")" + kept;
}

bool WavFile::Write(const float* samples, long count, std::string& error) {
    if (!file_) {
        error = out_.Name() + ": not open";
        return false;
    }
    if (sf_writef_float(file_, samples, count) != count) {
        error = sink_.Errno ? WriteError(sink_.Errno) : out_.Name() + ": cannot write (" + sf_strerror(file_) + ")";
        return false;
    }
    return true;
}

bool WavFile::Commit(std::string& error) {
    if (!file_) {
        error = out_.Name() + ": not open";
        return false;
    }
    int closed = sf_close(file_);
    file_ = nullptr;
    if (sink_.Errno) {
        error = WriteError(sink_.Errno);
        closed = -1;
    } else if (closed != 0) {
        error = out_.Name() + ": cannot write (" + sf_error_number(closed) + ")";
    }
    bool ok = closed == 0 && (out_.Stdout ? CommitStream(error) : CommitFile(error));
    Discard();
    return ok;
}

bool WavFile::CommitStream(std::string& error) {
    if (!sink_.Flush()) {
        error = WriteError(sink_.Errno);
        return false;
    }
    // libsndfile's own final header must be the one that went out first.
    const int64_t expected = int64_t(sink_.Header.size()) + frames_ * BytesPerSample(pcm16_);
    if (sink_.Kept != sink_.Header || sink_.Emitted != expected) {
        error = "standard output: the WAV stream does not match its header";
        return false;
    }
    return true;
}

bool WavFile::CommitFile(std::string& error) {
    const std::string name = out_.Name();
    if (fsync(sink_.Fd) != 0) {
        error = WriteError(errno);
        return false;
    }
    // A replaced file keeps its permission bits.
    struct stat st;
    if (stat(out_.Target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(sink_.Fd, st.st_mode & 0777);
    if (temp_.empty() && !LinkUnnamed(error)) return false;
    int fd = sink_.Fd;
    sink_.Fd = -1;
    if (close(fd) != 0) {
        error = WriteError(errno);
        return false;
    }
    if (rename(temp_.c_str(), out_.Target.c_str()) != 0) {
        error = name + ": cannot replace (" + std::strerror(errno) + ")";
        return false;
    }
    temp_.clear(); // it is the target now
    return true;
}

// Gives the complete unnamed file a temporary name beside the target, for the
// rename; linkat never replaces an existing name, so a taken one is skipped.
bool WavFile::LinkUnnamed(std::string& error) {
    std::string proc = "/proc/self/fd/" + std::to_string(sink_.Fd);
    for (unsigned attempt = 0; attempt < kLinkAttempts; ++attempt) {
        std::string name = out_.TemporaryPrefix() + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = out_.Name() + ": cannot write (" + std::strerror(errno) + ")";
    return false;
}

void WavFile::Discard() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (sink_.Kind == WavSink::Mode::File && sink_.Fd >= 0) close(sink_.Fd);
    sink_.Fd = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

} // namespace cli
