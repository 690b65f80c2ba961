// The X display lost while the editor's dialog is open: a host's RunCommand
// comes back instead of the process ending, the edits made so far stay in the
// patch, a later Edit says in one line that the display is gone, and the
// library still unloads; `lumo edit` then prints and renders what was edited
// and exits 1. The host is a child process running lumo.so's real dialog on a
// virtual X server (Xvfb); xdotool drags a knob, then the server is killed.
#include "patch/Parameter.h"
#include "interface/HostInterface.h"
#include "plugin/Machine.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitSeconds = 20; // for the server, the window, the host's return
// The ATAK knob's middle in dialog pixels (85, 90, 25 x 30 template units at
// 6 x 13 pixels per 4 x 8 units); a drag up by one pixel adds one.
constexpr int kKnobX = 147, kKnobY = 176;
constexpr int kDrag = 20;
constexpr int kDefaultAttack = 50;

bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The host's own X error handler, which lumo.so must leave in place between
// its calls. Xlib is reached through dlsym: the test does not link it.
using XErrorFn = int (*)(void*, void*);
using SetXErrorFn = XErrorFn (*)(XErrorFn);
int HostXError(void*, void*) { return 0; }

void CheckHostHandler(SetXErrorFn set) {
    if (!set || set(HostXError) != HostXError) std::printf("the host's X error handler was not given back\n");
}

// The host, in the child: Edit, report what came back, Edit again, unload.
[[noreturn]] void Host(const std::string& dir) {
    std::freopen((dir + "/host.out").c_str(), "w", stdout);
    std::freopen((dir + "/host.err").c_str(), "w", stderr);
    void* lib = dlopen(LUMO_BUILD_DIR "/lumo.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) _exit(3);
    auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
    MachineBase* m = create ? create() : nullptr;
    if (!m) _exit(3);
    support::TestHost host(44100);
    host.Attach(m);
    m->Initialize(0);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto setHandler = x11 ? reinterpret_cast<SetXErrorFn>(dlsym(x11, "XSetErrorHandler")) : nullptr;
    if (setHandler) setHandler(HostXError);
    m->RunCommand(0);
    CheckHostHandler(setHandler);
    // Same build, same layout: the host may look at the machine's patch.
    std::printf("returned, attack %d\n", Relaxed(static_cast<Machine*>(m)->Patch.Record(0).Attack));
    std::fflush(stdout);
    m->RunCommand(0);
    CheckHostHandler(setHandler);
    std::printf("returned again\n");
    delete m;
    dlclose(lib);
    std::printf("unloaded\n");
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

// Waits for pid up to kWaitSeconds; false (and the process killed) if it
// does not end.
bool WaitFor(pid_t pid, int& status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// A virtual X server of the test's own (Xvfb picks a free display), set as
// DISPLAY for the processes the test starts.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int numberPipe[2];
        if (pipe(numberPipe) != 0) return;
        server_ = fork();
        if (server_ == 0) {
            close(numberPipe[0]);
            std::freopen("/dev/null", "w", stderr);
            const std::string fd = std::to_string(numberPipe[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(numberPipe[1]);
        pollfd ready{numberPipe[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&ready, 1, kWaitSeconds * 1000) == 1 && read(numberPipe[0], &c, 1) == 1 && c != '\n') number += c;
        close(numberPipe[0]);
        if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
        started_ = !number.empty();
    }
    ~VirtualDisplay() { Kill(); }
    bool Started() const { return started_; }

    // The id of the visible "Lumo" dialog, once it shows; "" if it does not.
    std::string WaitForDialog() const {
        std::string id = Output(Xdotool() + "search --sync --onlyvisible --name '^Lumo$' 2>/dev/null | head -n1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }
    // Drags the ATAK knob up by `pixels`, as a user does.
    void DragAttack(const std::string& window, int pixels) const {
        const std::string at = " --window " + window + " " + std::to_string(kKnobX) + " ";
        std::system((Xdotool() + "mousemove" + at + std::to_string(kKnobY) +
                     " sleep 0.1 mousedown 1 sleep 0.1 mousemove" + at + std::to_string(kKnobY - pixels) +
                     " sleep 0.1 mouseup 1 sleep 0.3")
                        .c_str());
    }
    // Escape to the window: the dialog closes as a user closes it.
    void Escape(const std::string& window) const {
        std::system((Xdotool() + "key --window " + window + " Escape 2>/dev/null").c_str());
    }
    // Another client destroys the window, as a window manager's close does.
    void Destroy(const std::string& window) const {
        std::system((Xdotool() + "windowclose " + window + " 2>/dev/null").c_str());
    }
    // The server dies at once, as when its machine goes away.
    void Kill() {
        if (server_ <= 0) return;
        kill(server_, SIGKILL);
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = -1;
        unsetenv("DISPLAY");
    }

private:
    static std::string Xdotool() { return "timeout " + std::to_string(kWaitSeconds) + " xdotool "; }
    pid_t server_ = -1;
    bool started_ = false;
};

} // namespace

TEST(DisplayLoss, RunCommandReturnsAndTheEditsStay) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages-test.txt)";
    support::TempDir dir;
    ASSERT_FALSE(dir.Dir().empty());
    VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << "Xvfb did not start";
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) Host(dir.Dir());
    const std::string window = x.WaitForDialog();
    if (!window.empty()) x.DragAttack(window, kDrag);
    x.Kill();

    int status = 0;
    const bool returned = WaitFor(host, status);
    const std::string out = dir.Read("host.out"), err = dir.Read("host.err");
    ASSERT_FALSE(window.empty()) << "the dialog did not open; host said: " << err;
    ASSERT_TRUE(returned) << "RunCommand did not return after the display died";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "host status " << status << "; said: " << err;
    EXPECT_EQ(out, "returned, attack " + std::to_string(kDefaultAttack + kDrag) + "\nreturned again\nunloaded\n");
    EXPECT_EQ(err, "lumo: the X display is gone; the editor cannot open\n") << "said at the second Edit only";
}

// lumo edit does with the edits what closing the dialog does, says so in one
// line and exits 1. Standard output on a full disk adds one line naming why,
// after the render, which still happens.
TEST(DisplayLoss, LumoEditPrintsAndRendersTheEditsAndExits1) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages-test.txt)";
    for (const bool fullDisk : {false, true}) {
        SCOPED_TRACE(fullDisk ? "standard output on /dev/full" : "standard output to a file");
        support::TempDir dir;
        ASSERT_FALSE(dir.Dir().empty());
        VirtualDisplay x;
        ASSERT_TRUE(x.Started()) << "Xvfb did not start";
        const std::string wav = dir.Path("edited.wav");
        const pid_t edit = fork();
        ASSERT_GE(edit, 0);
        if (edit == 0) {
            std::freopen(fullDisk ? "/dev/full" : dir.Path("edit.out").c_str(), "w", stdout);
            std::freopen(dir.Path("edit.err").c_str(), "w", stderr);
            execl(LUMO_BUILD_DIR "/lumo", "lumo", "edit", "--print-patch", "-o", wav.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string window = x.WaitForDialog();
        if (!window.empty()) x.DragAttack(window, kDrag);
        x.Kill();

        int status = 0;
        const bool returned = WaitFor(edit, status);
        const std::string out = dir.Read("edit.out"), err = dir.Read("edit.err");
        ASSERT_FALSE(window.empty()) << "the dialog did not open; lumo edit said: " << err;
        ASSERT_TRUE(returned) << "lumo edit did not end after the display died";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "; said: " << err;
        std::string patch = "0 " + std::to_string(kDefaultAttack + kDrag) + " 60 64 80 127 64\n";
        for (int r = 1; r < 7; ++r) patch += std::to_string(r) + " 50 60 64 80 127 64\n";
        if (!fullDisk) {
            EXPECT_EQ(out, patch);
        }
        const std::string warning =
            "lumo edit: the X display went away while the dialog was open; going on with the edits made\n";
        const std::string notPrinted =
            fullDisk ? "lumo edit: cannot write the standard output (No space left on device)\n" : "";
        EXPECT_EQ(err.substr(0, warning.size()), warning) << err;
        EXPECT_EQ(err.substr(warning.size(), 17 + wav.size()), "lumo edit: wrote " + wav) << err;
        EXPECT_EQ(err.substr(err.size() - notPrinted.size()), notPrinted) << "the print comes last: " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), fullDisk ? 3 : 2) << err;
        std::ifstream file(wav, std::ios::binary | std::ios::ate);
        EXPECT_GT(int(file.tellg()), 44) << "the WAV holds samples";
    }
}

// Another X client destroys the dialog's window: that is the dialog closing.
// The edits stay, the next Edit opens a dialog again, the library unloads, and
// the host's process goes on (Xlib's own error handler would end it).
TEST(WindowDestroyed, IsTheDialogClosingAndTheNextEditWorks) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages-test.txt)";
    support::TempDir dir;
    ASSERT_FALSE(dir.Dir().empty());
    VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << "Xvfb did not start";
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) Host(dir.Dir());
    const std::string first = x.WaitForDialog();
    if (!first.empty()) {
        x.DragAttack(first, kDrag);
        x.Destroy(first);
    }
    const std::string second = first.empty() ? "" : x.WaitForDialog();
    if (!second.empty()) x.Destroy(second);

    int status = 0;
    const bool returned = WaitFor(host, status);
    const std::string out = dir.Read("host.out"), err = dir.Read("host.err");
    ASSERT_FALSE(first.empty()) << "the dialog did not open; host said: " << err;
    ASSERT_TRUE(returned) << "the host did not end; it said: " << out << err;
    EXPECT_FALSE(second.empty()) << "the second Edit opened no dialog";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "host status " << status << "; said: " << err;
    EXPECT_EQ(out, "returned, attack " + std::to_string(kDefaultAttack + kDrag) + "\nreturned again\nunloaded\n");
    EXPECT_EQ(err, "");
}

// lumo edit takes a destroyed window as the dialog closed: it prints what was
// edited and exits 0.
TEST(WindowDestroyed, LumoEditGoesOnWithTheEdits) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages-test.txt)";
    support::TempDir dir;
    ASSERT_FALSE(dir.Dir().empty());
    VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << "Xvfb did not start";
    const pid_t edit = fork();
    ASSERT_GE(edit, 0);
    if (edit == 0) {
        std::freopen(dir.Path("edit.out").c_str(), "w", stdout);
        std::freopen(dir.Path("edit.err").c_str(), "w", stderr);
        execl(LUMO_BUILD_DIR "/lumo", "lumo", "edit", "--print-patch", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string window = x.WaitForDialog();
    if (!window.empty()) {
        x.DragAttack(window, kDrag);
        x.Destroy(window);
    }
    int status = 0;
    const bool returned = WaitFor(edit, status);
    const std::string out = dir.Read("edit.out"), err = dir.Read("edit.err");
    ASSERT_FALSE(window.empty()) << "the dialog did not open; lumo edit said: " << err;
    ASSERT_TRUE(returned) << "lumo edit did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "; said: " << err;
    EXPECT_EQ(out.substr(0, 21), "0 " + std::to_string(kDefaultAttack + kDrag) + " 60 64 80 127 64\n") << out;
    EXPECT_EQ(err, "");
}

// What lumo edit does once the dialog closes: the save and the render come
// before the print, so a standard output whose reader has gone loses neither
// (and is a write error, not a signal that ends lumo), and a save that fails
// gives the patch on standard error instead.
TEST(EditAfterTheDialog, AFailedWriteLosesNothingElse) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages-test.txt)";
    const std::string patch = [] {
        std::string p;
        for (int r = 0; r < 7; ++r) p += std::to_string(r) + " 50 60 64 80 127 64\n";
        return p;
    }();
    struct Case {
        const char* Name;
        std::string Args;              // after "lumo edit", in the scratch folder
        std::string Pipe;              // the pipeline's end standard output goes to
        bool FillDuring;               // fill the tmpfs at full/ while the dialog is open
        std::vector<std::string> Said; // each on standard error, in this order
        bool Saved, Rendered;
    };
    const std::vector<Case> cases = {
        {"standard output a pipe whose reader has gone",
         "--print-patch --save-patch saved.txt -o out.wav",
         "| true",
         false,
         {"lumo edit: saved the patch to ", "lumo edit: wrote ",
          "lumo edit: cannot write the standard output (Broken pipe)\n"},
         true,
         true},
        {"the save onto a full disk",
         "--save-patch full/saved.txt",
         ">/dev/null",
         true,
         {"lumo edit: ", "full/saved.txt: the disk is full; nothing written; the patch follows\n" + patch},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        support::TempDir dir;
        ASSERT_FALSE(dir.Dir().empty());
        if (c.FillDuring) {
            ASSERT_EQ(mkdir(dir.Path("full").c_str(), 0755), 0);
            if (mount("tmpfs", dir.Path("full").c_str(), "tmpfs", 0, "size=64k") != 0) {
                GTEST_SKIP() << "cannot mount a tmpfs here";
            }
        }
        VirtualDisplay x;
        ASSERT_TRUE(x.Started()) << "Xvfb did not start";
        const pid_t edit = fork();
        ASSERT_GE(edit, 0);
        if (edit == 0) {
            if (chdir(dir.Dir().c_str()) != 0) _exit(127);
            const std::string line =
                "{ '" LUMO_BUILD_DIR "/lumo' edit " + c.Args + " 2>err; echo $? >status; } " + c.Pipe;
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string window = x.WaitForDialog();
        if (!window.empty()) {
            if (c.FillDuring)
                std::system(("dd if=/dev/zero of=" + dir.Path("full/filler") + " bs=4k 2>/dev/null").c_str());
            x.Escape(window);
        }
        int status = 0;
        const bool returned = WaitFor(edit, status);
        const std::string err = dir.Read("err");
        if (c.FillDuring) umount2(dir.Path("full").c_str(), MNT_DETACH);
        ASSERT_FALSE(window.empty()) << "the dialog did not open; lumo edit said: " << err;
        ASSERT_TRUE(returned) << "lumo edit did not end";
        EXPECT_EQ(dir.Read("status"), "1\n") << err;
        size_t at = 0;
        for (const std::string& said : c.Said) {
            at = err.find(said, at);
            ASSERT_NE(at, std::string::npos) << "missing: " << said << "\nin: " << err;
            at += said.size();
        }
        if (c.Saved) {
            EXPECT_EQ(dir.Read("saved.txt"), patch);
        }
        std::ifstream wav(dir.Path("out.wav"), std::ios::binary | std::ios::ate);
        EXPECT_EQ(int(wav.tellg()) > 44, c.Rendered) << "the WAV holds samples";
    }
}
