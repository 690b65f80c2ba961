#include "host/cli/OutputPath.h"

#include "interface/HostInterface.h"

#include <cerrno>
#include <dlfcn.h>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr long kFallbackNameMax = 255; // when the file system does not say

// Must be called before another library call can change errno.
std::string Errno() { return std::strerror(errno); }

// "a/b.wav" gives "a", "/b.wav" gives "/", and "b.wav" gives ".".
std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the name that is really written,
// which may not exist yet (a link to a file still to be made).
bool FollowLinks(const std::string& path, std::string& target, std::string& error) {
    target = path;
    // Follows at most kMaxLinkHops links; the extra pass examines the last target. Links that
    // point at each other run out of passes and end in ELOOP.
    for (unsigned hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return true; // the folder check says which
            error = Errno();
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        char buf[PATH_MAX];
        // readlink adds no terminating null, so the string is built from the returned length.
        ssize_t n = readlink(target.c_str(), buf, sizeof buf - 1);
        if (n < 0) {
            error = Errno();
            return false;
        }
        std::string link(buf, size_t(n));
        // A relative link counts from the folder that holds it, not from the working directory:
        // "out/a.wav" linking to "../b.wav" becomes "out/../b.wav". An absolute link, or one in
        // the working directory, simply replaces the target.
        if (link.empty() || link[0] == '/' || target.find('/') == std::string::npos) {
            target = link;
        } else {
            std::string dir = DirOf(target);
            target = (dir == "/" ? "/" : dir + "/") + link;
        }
    }
    error = std::strerror(ELOOP);
    return false;
}

// Device and inode together identify a file, whichever path or hard link reached it.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The input among `inputs` that is the file `st` describes, if any.
const std::string* InputAt(const struct stat& st, const std::vector<std::string>& inputs) {
    for (const std::string& in : inputs) {
        if (in.empty()) continue;
        struct stat is;
        // "-" means standard input, which may itself be redirected from a file. An input that
        // cannot be examined is passed over.
        bool known = in == "-" ? fstat(STDIN_FILENO, &is) == 0 : stat(in.c_str(), &is) == 0;
        if (known && SameFile(st, is)) return &in;
    }
    return nullptr;
}

std::string InputName(const std::string& in) { return in == "-" ? "standard input" : "the input " + in; }

// The file the run's DSP_Add comes from: overwritten, it would break this run
// and every later one.
std::string DspLibrary() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&DSP_Add), &info) && info.dli_fname && info.dli_fname[0] == '/')
        return info.dli_fname;
    return {};
}

// The names standard output also goes by.
bool NamesStdout(const std::string& given) {
    return given == "/dev/stdout" || given == "/dev/fd/1" || given == "/proc/self/fd/1";
}

// Whether rename() could put a new file over `st` in `dir`: in a folder with
// the sticky bit only the file's owner, the folder's owner or root may.
bool MayReplace(const struct stat& st, const struct stat& dir) {
    if (!(dir.st_mode & S_ISVTX)) return true;
    const uid_t me = geteuid();
    return me == 0 || st.st_uid == me || dir.st_uid == me;
}

bool CheckStdout(const std::vector<std::string>& inputs, std::string& error) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) {
        error = "-o -: standard output is closed";
        return false;
    }
    if (isatty(STDOUT_FILENO)) {
        error = "-o -: standard output is a terminal; redirect it to a file or a pipe";
        return false;
    }
    // Appending (>>) to an input would not truncate it first, and the WAV would land inside it.
    if (const std::string* in = InputAt(st, inputs)) {
        error = "-o -: standard output is " + InputName(*in) + "; the WAV would land inside it";
        return false;
    }
    return true;
}

} // namespace

bool SameOutput(const OutputPath& a, const OutputPath& b) {
    if (a.Stdout || b.Stdout) return a.Stdout && b.Stdout;
    struct stat da, db;
    // The files may not exist yet, so the folders are compared by identity and the base names as
    // text: "a/x.wav" and "./a/x.wav" match. If a folder cannot be examined, the target paths are
    // compared instead.
    if (stat(a.Dir.c_str(), &da) != 0 || stat(b.Dir.c_str(), &db) != 0) return a.Target == b.Target;
    return SameFile(da, db) && a.Base == b.Base;
}

std::string CannotWrite(const OutputPath& out, int err) {
    const std::string name = out.Name();
    // Bytes already sent to standard output cannot be taken back, so the two endings differ.
    const char* left = out.Stdout ? "; the stream is cut short" : "; nothing written";
    if (err == ENOSPC) return name + ": the disk is full" + left;
    if (err == EDQUOT) return name + ": the disk quota is used up" + left;
    return name + ": cannot write (" + std::strerror(err) + ")" + left;
}

std::string OutputPath::TemporaryPrefix() const {
    return (Dir == "/" ? std::string("/") : Dir + "/") + "." + Base + ".part-";
}

bool CheckOutputPath(const std::string& given, const std::vector<std::string>& inputs, OutputPath& out,
                     std::string& error, bool force) {
    out = OutputPath();
    out.Given = given;
    if (given == "-" || NamesStdout(given)) {
        out.Stdout = true;
        return CheckStdout(inputs, error);
    }
    if (given.empty() || given.back() == '/') {
        error = (given.empty() ? std::string("''") : given) + ": not a file name";
        return false;
    }
    std::string why;
    if (!FollowLinks(given, out.Target, why)) {
        error = given + ": " + why;
        return false;
    }
    // Messages name the link and, when it leads elsewhere, where.
    const std::string name = out.Target == given ? given : given + " (a link to " + out.Target + ")";
    out.Dir = DirOf(out.Target);
    out.Base = BaseOf(out.Target);
    if (out.Base.empty() || out.Base == "." || out.Base == "..") {
        error = name + ": not a file name";
        return false;
    }

    struct stat st;
    if (stat(out.Dir.c_str(), &st) != 0) {
        error = name + (errno == ENOENT    ? ": the folder " + out.Dir + " does not exist"
                        : errno == ENOTDIR ? ": " + out.Dir + " is not a folder"
                                           : ": " + out.Dir + ": " + Errno());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = name + ": " + out.Dir + " is not a folder";
        return false;
    }
    const struct stat dir = st;
    if (access(out.Dir.c_str(), W_OK | X_OK) != 0) {
        error = name + ": cannot write into the folder " + out.Dir + " (" + Errno() + ")";
        return false;
    }

    long nameMax = pathconf(out.Dir.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = kFallbackNameMax;
    if (out.Base.size() + kTemporaryExtra > size_t(nameMax)) {
        error = name + ": the name is too long (" + std::to_string(out.Base.size()) + " bytes; at most " +
                std::to_string(size_t(nameMax) - kTemporaryExtra) + " here, for the temporary file's suffix)";
        return false;
    }
    if (out.TemporaryPrefix().size() + kTemporaryTailMax >= size_t(PATH_MAX)) {
        error = name + ": the path is too long";
        return false;
    }

    if (stat(out.Target.c_str(), &st) != 0) {
        if (errno == ENOENT) return true; // a new file
        error = name + ": " + Errno();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Renaming over a device or pipe (say /dev/null) would replace it with a plain file.
        error = name + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
        return false;
    }
    if (const std::string* in = InputAt(st, inputs)) {
        error = name + ": would overwrite " + InputName(*in);
        return false;
    }
    const std::string dsp = DspLibrary();
    struct stat ds;
    if (!dsp.empty() && stat(dsp.c_str(), &ds) == 0 && SameFile(st, ds)) {
        error = name + ": would overwrite the DSP helper library " + dsp;
        return false;
    }
    if (!MayReplace(st, dir)) {
        error = name + ": another user's file in a folder with the sticky bit; it cannot be replaced";
        return false;
    }
    if (!force && ((st.st_mode & 0222) == 0 || access(out.Target.c_str(), W_OK) != 0)) {
        error = name + ": the file is read-only (--force replaces it)";
        return false;
    }
    return true;
}

} // namespace cli
