#include "host/cli/MachineProbe.h"

#include "host/cli/GuardedBuffer.h"
#include "host/cli/HostEnvironment.h"
#include "host/cli/MachineLibrary.h"
#include "host/cli/Sequencer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <tuple>

namespace cli {

namespace {

constexpr int kProbeFrames = 256; // one host buffer
constexpr int kProbeRate = 44100;
constexpr int kProbeSeconds = 10;    // far more than loading and one buffer take
constexpr uint8_t kProbeNote = 0x4A; // octave 4, semitone 10

// What the child says, one byte, before it exits.
enum Verdict : char { kThrough = 'y', kOverran = 'o', kThrew = 't' };

// The file as it is now: a library changed since it was tried is tried again.
using FileKey = std::tuple<dev_t, ino_t, off_t, time_t, long>;
std::set<FileKey>& Tried() {
    static std::set<FileKey> tried;
    return tried;
}

bool KeyOf(const std::string& path, FileKey& key) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    key = FileKey(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return true;
}

// In the child: what a host does first with a library, with notes on every
// track the descriptor allows. Refusals Open makes are left to the parent.
Verdict TryOut(const std::string& path) {
    MachineLibrary library;
    if (!library.Open(path, /*probe=*/false)) return kThrough;
    MachineBase* machine = library.Create()();
    if (!machine) return kThrough;
    if (!machine->TrackData) {
        delete machine;
        return kThrough;
    }
    HostEnvironment environment(kProbeRate, kProbeFrames);
    environment.Attach(machine);
    machine->Initialize(0);
    const int tracks = library.Info()->MaxTracks;
    machine->SetTrackCount(tracks);
    for (int t = 0; t < tracks; ++t) {
        machine->TrackData[t] = EmptyTrackValues(library.Info());
        machine->TrackData[t].Note = kProbeNote;
    }
    machine->ApplyValues();
    GuardedBuffer out(kProbeFrames);
    environment.PrepareRender(kProbeFrames);
    machine->Render(out.For(kProbeFrames), kProbeFrames, 0);
    const bool intact = out.Intact() && environment.ScratchIntact();
    if (intact) delete machine; // a machine that overran may have broken its own memory too
    return intact ? kThrough : kOverran;
}

[[noreturn]] void Child(const std::string& path, int verdictFd) {
    // A crash ends the child by its signal, leaving no core file behind
    // (and no report of a sanitizer's handler: the crash is the library's).
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(sig, SIG_DFL);
    // Whatever the library prints is not lumo's to show.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    char verdict;
    try {
        verdict = TryOut(path);
    } catch (...) {
        verdict = kThrew;
    }
    ssize_t written = write(verdictFd, &verdict, 1);
    (void)written;
    _exit(0);
}

// The child's verdict, or 0 when it ended (or was ended) without one.
char AwaitVerdict(pid_t child, int fd, bool& timedOut) {
    char verdict = 0;
    pollfd ready{fd, POLLIN, 0};
    const time_t until = std::time(nullptr) + kProbeSeconds;
    timedOut = true;
    for (;;) {
        const int left = int(until - std::time(nullptr));
        if (left < 0) break;
        const int n = poll(&ready, 1, (left + 1) * 1000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        timedOut = false;
        if (read(fd, &verdict, 1) != 1) verdict = 0;
        break;
    }
    if (timedOut) kill(child, SIGKILL);
    return verdict;
}

std::string Ending(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("crashed while being tried (SIG") + (name ? name : std::to_string(WTERMSIG(status))) + ")";
    }
    if (WIFEXITED(status))
        return "ended the process while being tried (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return "stopped while being tried";
}

} // namespace

bool ProbeMachineLibrary(const std::string& path, std::string& error) {
    FileKey key;
    const bool known = KeyOf(path, key);
    if (known && Tried().count(key)) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = path + ": cannot try the machine library out (" + std::strerror(errno) + ")";
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        error = path + ": cannot try the machine library out (" + std::strerror(errno) + ")";
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        Child(path, fds[1]);
    }
    close(fds[1]);
    bool timedOut = false;
    const char verdict = AwaitVerdict(child, fds[0], timedOut);
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (verdict == kThrough && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (known) Tried().insert(key);
        return true;
    }
    std::string what;
    if (timedOut)
        what = "did not finish being tried within " + std::to_string(kProbeSeconds) + " s";
    else if (verdict == kOverran)
        what = "the machine wrote past its buffer while being tried";
    else if (verdict == kThrew)
        what = "threw an exception while being tried";
    else
        what = Ending(status);
    error = path + ": refused: the machine library " + what;
    if (verdict == kOverran) error = path + ": refused: " + what;
    return false;
}

} // namespace cli
