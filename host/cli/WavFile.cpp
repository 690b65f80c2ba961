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
    std::string templ = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".part-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        error = path + ": cannot write (" + Errno() + ")";
        return false;
    }
    temp_ = buf.data();
    fchmod(fd, NewFileMode());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    // The descriptor stays ours, so Commit can sync it before the rename.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        error = path + ": cannot write WAV (" + sf_strerror(nullptr) + ")";
        close(fd);
        unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    fd_ = fd;
    if (pcm16) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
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
    if (close(fd_) != 0 && ok) {
        ok = false;
        error = path_ + ": cannot write (" + Errno() + ")";
    }
    fd_ = -1;
    if (ok && rename(temp_.c_str(), path_.c_str()) != 0) {
        ok = false;
        error = path_ + ": cannot replace (" + Errno() + ")";
    }
    if (!ok) unlink(temp_.c_str());
    temp_.clear();
    return ok;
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
