#include "host/cli/PendingFile.h"

#include "host/cli/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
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

// The temporary name of this process's attempt `attempt` beside the target.
std::string TemporaryName(const OutputPath& out, unsigned attempt) {
    return out.TemporaryPrefix() + std::to_string(getpid()) + "-" + std::to_string(attempt);
}

// Temporaries for this target left by writers that are gone (ended by a
// signal nobody can handle, on a file system without unnamed files): their
// names carry the writer's process id.
void RemoveStaleTemporaries(const OutputPath& out) {
    DIR* dir = opendir(out.Dir.c_str());
    if (!dir) return;
    const std::string prefix = "." + out.Base + ".part-";
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || !end || *end != '-' || pid == long(getpid())) continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue; // its writer may still be at work
        unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

// Unnamed files unless the file system lacks them, /proc is missing (the name
// is given through it), or LUMO_NO_TMPFILE=1 asks for the named form (tests).
bool UnnamedWanted() {
    const char* no = std::getenv("LUMO_NO_TMPFILE");
    return !(no && std::strcmp(no, "1") == 0) && access("/proc/self/fd", F_OK) == 0;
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
    RemoveStaleTemporaries(out);
    int fd = -1;
    errno = EOPNOTSUPP;
    if (UnnamedWanted()) fd = open(out.Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (unsigned attempt = 0; attempt < kLinkAttempts; ++attempt) {
            const std::string name = TemporaryName(out, attempt);
            fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            if (fd >= 0) {
                temp_ = name;
                StopSignals::Track(temp_);
                fchmod(fd, NewFileMode());
                break;
            }
            if (errno != EEXIST) break;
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
    StopSignals::Untrack(temp_);
    temp_.clear();
    return ok;
}

// Gives the complete unnamed file a temporary name beside the target, for the
// rename; linkat never replaces an existing name, so a taken one is skipped.
bool PendingFile::LinkUnnamed(std::string& error) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0; attempt < kLinkAttempts; ++attempt) {
        std::string name = TemporaryName(out_, attempt);
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            StopSignals::Track(temp_);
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
    StopSignals::Untrack(temp_);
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
