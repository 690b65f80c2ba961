// Unloading lumo.so gives back what loading and using it took: a host that
// rescans its plug-ins loads, uses and unloads the library again and again,
// and its memory must not grow with every round.
#include "interface/HostInterface.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizer's allocator keeps freed memory on purpose
#else
constexpr bool kSanitized = false;
#endif

constexpr int kWarmUp = 50;
constexpr int kCycles = kSanitized ? 50 : 1000; // a sanitizer makes each round slow and measures nothing
constexpr long kMaxGrowthPerCycle = 8 * 1024;
constexpr int kBuffer = 256;

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * long(sysconf(_SC_PAGESIZE));
}

// One round as a rescanning host does it: load, describe, create a machine,
// play a note for a few buffers, destroy it, unload. False when the library
// stays loaded afterwards.
bool LoadUseUnload(const std::string& path, std::string& why) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        why = dlerror();
        return false;
    }
    auto getInfo = reinterpret_cast<GetInfoFn>(dlsym(lib, "GetInfo"));
    auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
    if (!getInfo || !create || !getInfo()) {
        why = "no entry points";
        return false;
    }
    support::TestHost host(44100, kBuffer);
    MachineBase* m = create();
    if (!m) {
        why = "no machine";
        return false;
    }
    host.Attach(m);
    m->Initialize(0);
    m->SetTrackCount(2);
    m->TrackData[0].Note = 0x4A;
    m->TrackData[1].Note = 0x25;
    m->ApplyValues();
    float out[kBuffer];
    for (int b = 0; b < 8; ++b) m->Render(out, kBuffer, 0);
    delete m;
    dlclose(lib);
    if (void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        why = "dlclose left lumo.so loaded";
        return false;
    }
    return true;
}

} // namespace

TEST(Unload, ResidentMemoryStaysFlatOverAThousandLoads) {
    const std::string path = std::string(LUMO_BUILD_DIR) + "/lumo.so";
    std::string why;
    // The first rounds settle the allocator and what the host's own libraries
    // keep once (the C++ runtime, the loader's caches).
    for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(LoadUseUnload(path, why)) << why;
    const long before = ResidentBytes();
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(LoadUseUnload(path, why)) << "round " << i << ": " << why;
    const long growth = (ResidentBytes() - before) / kCycles;
    std::printf("Unload: resident memory grew %ld bytes a round over %d rounds\n", growth, kCycles);
    if (kSanitized) GTEST_SKIP() << "memory figures mean nothing under a sanitizer";
    EXPECT_LE(growth, kMaxGrowthPerCycle);
}

namespace {

constexpr int kEditWarmUp = 3;
constexpr int kEditCycles = 40;
constexpr long kMaxEditGrowth = 64 * 1024; // over all kEditCycles rounds

// A virtual X server of the test's own, as DISPLAY while it lives.
class Xvfb {
public:
    Xvfb() {
        int number[2];
        if (pipe(number) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(number[0]);
            if (!std::freopen("/dev/null", "w", stderr)) _exit(127);
            const std::string fd = std::to_string(number[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(number[1]);
        pollfd ready{number[0], POLLIN, 0};
        std::string n;
        char c;
        while (poll(&ready, 1, 20000) == 1 && read(number[0], &c, 1) == 1 && c != '\n') n += c;
        close(number[0]);
        if (!n.empty()) setenv("DISPLAY", (":" + n).c_str(), 1);
        started_ = !n.empty();
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("DISPLAY");
    }
    bool Started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// Closes every "Lumo" dialog that shows, with Escape from a second X
// client, for as long as it lives: a process of its own, so that the rounds
// start no thread in the process measured.
class DialogCloser {
public:
    DialogCloser() {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c",
                  "while :; do timeout 20 xdotool search --sync --onlyvisible --name '^Lumo$' key --window %@ Escape "
                  ">/dev/null 2>&1; done",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }
    ~DialogCloser() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// A round with the editor: load, create, "Edit" (closed by the
// DialogCloser), destroy, unload.
bool LoadEditUnload(const std::string& path, std::string& why) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        why = dlerror();
        return false;
    }
    auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
    MachineBase* m = create ? create() : nullptr;
    if (!m) {
        why = "no machine";
        return false;
    }
    support::TestHost host(44100, kBuffer);
    host.Attach(m);
    m->Initialize(0);
    m->RunCommand(0);
    delete m;
    dlclose(lib);
    return true;
}

} // namespace

// The editor's round trip gives back what FLTK, Xft and fontconfig took for
// it: forty rounds of load, Edit and unload keep the resident memory flat.
TEST(Unload, LoadEditUnloadStaysFlat) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages-test.txt)";
    Xvfb x;
    ASSERT_TRUE(x.Started()) << "Xvfb did not start";
    DialogCloser closer;
    const std::string path = std::string(LUMO_BUILD_DIR) + "/lumo.so";
    std::string why;
    for (int i = 0; i < kEditWarmUp; ++i) ASSERT_TRUE(LoadEditUnload(path, why)) << why;
    // Free heap pages go back first (malloc_trim): the dialog's round trip
    // leaves its freed memory scattered, and what is measured is what stays
    // taken.
    malloc_trim(0);
    const long before = ResidentBytes();
    for (int i = 0; i < kEditCycles; ++i) ASSERT_TRUE(LoadEditUnload(path, why)) << "round " << i << ": " << why;
    malloc_trim(0);
    const long growth = ResidentBytes() - before;
    std::printf("Unload: resident memory grew %ld bytes over %d rounds with the editor\n", growth, kEditCycles);
    if (kSanitized) GTEST_SKIP() << "memory figures mean nothing under a sanitizer";
    EXPECT_LE(growth, kMaxEditGrowth);
}
