#include "host/cli/WavFile.h"

#include <sndfile.h>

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
std::string Errno() { return std::strerror(errno); }

// A new file gets the mode any other program's new file gets: 0666 less the umask.
mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}
} // namespace

WavFile::~WavFile() { Discard(); }

bool WavFile::Create(const std::string& path, int rate, bool pcm16, std::string& error) {
    Discard();
    struct stat st;
    if (path.empty() || path.back() == '/') {
        error = (path.empty() ? std::string("''") : path) + ": not a file name";
        return false;
    }
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // The rename would replace a device or pipe (say /dev/null) with a plain file.
        error = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
        return false;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Hidden and in the same directory, so the final rename cannot cross file systems.
    prefix_ = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".part-";
    // A file without a name while it is written: even a render killed with
    // SIGKILL leaves nothing behind. File systems without O_TMPFILE get a
    // named temporary, which only a handled stop removes. The name is given
    // at the end through /proc, so without /proc the named form is used too.
    int fd = -1;
    errno = EOPNOTSUPP;
    if (access("/proc/self/fd", F_OK) == 0) fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string templ = prefix_ + "XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        fd = mkstemp(buf.data());
        if (fd >= 0) {
            temp_ = buf.data();
            fchmod(fd, NewFileMode());
        }
    }
    if (fd < 0) {
        error = path + ": cannot write (" + Errno() + ")";
        return false;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    // The descriptor stays ours, so Commit can sync it before the rename.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        error = path + ": cannot write WAV (" + sf_strerror(nullptr) + ")";
        close(fd);
        if (!temp_.empty()) unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    fd_ = fd;
    if (pcm16) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A float file would carry a PEAK chunk with the time of writing, so two
    // renders of the same pattern would differ; the summary line gives the peak.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    path_ = path;
    return true;
}

bool WavFile::Write(const float* samples, long count, std::string& error) {
    if (!file_) {
        error = path_ + ": not open";
        return false;
    }
    if (sf_writef_float(file_, samples, count) != count) {
        error = path_ + ": cannot write (" + sf_strerror(file_) + ")";
        return false;
    }
    return true;
}

bool WavFile::Commit(std::string& error) {
    if (!file_) {
        error = path_ + ": not open";
        return false;
    }
    int closed = sf_close(file_);
    file_ = nullptr;
    bool ok = closed == 0;
    if (!ok) error = path_ + ": cannot write (" + sf_error_number(closed) + ")";
    if (ok && fsync(fd_) != 0) {
        ok = false;
        error = path_ + ": cannot write (" + Errno() + ")";
    }
    if (ok && temp_.empty() && !LinkUnnamed(error)) ok = false;
    if (close(fd_) != 0 && ok) {
        ok = false;
        error = path_ + ": cannot write (" + Errno() + ")";
    }
    fd_ = -1;
    if (ok && rename(temp_.c_str(), path_.c_str()) != 0) {
        ok = false;
        error = path_ + ": cannot replace (" + Errno() + ")";
    }
    if (!ok && !temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

// Gives the complete unnamed file a temporary name beside the target, for the
// rename; linkat never replaces an existing name, so a taken one is skipped.
bool WavFile::LinkUnnamed(std::string& error) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0; attempt < kLinkAttempts; ++attempt) {
        std::string name = prefix_ + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = path_ + ": cannot write (" + Errno() + ")";
    return false;
}

void WavFile::Discard() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

} // namespace cli
