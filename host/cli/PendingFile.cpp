#include "host/cli/PendingFile.h"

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

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const OutputPath& out, std::string& error) {
    Discard();
    out_ = out;
    // A file without a name while it is written: even a writer killed with
    // SIGKILL leaves nothing behind. File systems without O_TMPFILE get a
    // named temporary, which only a handled stop removes. The name is given
    // at the end through /proc, so without /proc the named form is used too.
    int fd = -1;
    errno = EOPNOTSUPP;
    if (access("/proc/self/fd", F_OK) == 0) fd = open(out.Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string templ = out.TemporaryPrefix() + "XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        fd = mkstemp(buf.data());
        if (fd >= 0) {
            temp_ = buf.data();
            fchmod(fd, NewFileMode());
        }
    }
    if (fd < 0) {
        error = out.Name() + ": cannot write (" + Errno() + ")";
        return false;
    }
    fd_ = fd;
    return true;
}

bool PendingFile::Commit(std::string& error) {
    if (fd_ < 0) {
        error = Path() + ": not open";
        return false;
    }
    bool ok = true;
    if (fsync(fd_) != 0) {
        ok = false;
        error = CannotWrite(out_, errno);
    }
    // A replaced file keeps its permission bits.
    struct stat st;
    if (ok && stat(out_.Target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd_, st.st_mode & 0777);
    if (ok && temp_.empty() && !LinkUnnamed(error)) ok = false;
    if (close(fd_) != 0 && ok) {
        ok = false;
        error = CannotWrite(out_, errno);
    }
    fd_ = -1;
    if (ok && rename(temp_.c_str(), out_.Target.c_str()) != 0) {
        ok = false;
        error = Path() + ": cannot replace (" + Errno() + ")";
    }
    if (!ok && !temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

// Gives the complete unnamed file a temporary name beside the target, for the
// rename; linkat never replaces an existing name, so a taken one is skipped.
bool PendingFile::LinkUnnamed(std::string& error) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0; attempt < kLinkAttempts; ++attempt) {
        std::string name = out_.TemporaryPrefix() + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = Path() + ": cannot write (" + Errno() + ")";
    return false;
}

void PendingFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool CommitText(PendingFile& file, const std::string& text, std::string& error) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(file.Fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = CannotWrite(file.Output(), n < 0 ? errno : ENOSPC);
            file.Discard();
            return false;
        }
        done += size_t(n);
    }
    return file.Commit(error);
}

} // namespace cli
