// The X display lost while the editor's dialog is open: a host's RunCommand
// comes back instead of the process ending, the edits made so far stay in the
// patch, a later Edit says in one line that the display is gone, and the
// library still unloads. The host is a child process running lumo.so's real
// dialog on a virtual X server (Xvfb); xdotool drags a knob, then the server
// is killed.
#include "patch/Parameter.h"
#include "plugin/HostInterface.h"
#include "plugin/Machine.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

bool OnPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

class Services final : public HostServices {
public:
    float Scratch[256];
    float* ScratchBuffer() override { return Scratch; }
};

// The host, in the child: Edit, report what came back, Edit again, unload.
[[noreturn]] void Host(const std::string& dir) {
    std::freopen((dir + "/host.out").c_str(), "w", stdout);
    std::freopen((dir + "/host.err").c_str(), "w", stderr);
    void* lib = dlopen(LUMO_BUILD_DIR "/lumo.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) _exit(3);
    auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
    MachineBase* m = create ? create() : nullptr;
    if (!m) _exit(3);
    HostTiming timing{};
    timing.AudioRate = 44100;
    Services services;
    m->Timing = &timing;
    m->Services = &services;
    m->Initialize(0);
    m->RunCommand(0);
    // Same build, same layout: the host may look at the machine's patch.
    std::printf("returned, attack %d\n", Relaxed(static_cast<Machine*>(m)->Patch.Record(0).Attack));
    std::fflush(stdout);
    m->RunCommand(0);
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

} // namespace

TEST(DisplayLoss, RunCommandReturnsAndTheEditsStay) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages-test.txt)";
    char dirTemplate[] = "/tmp/lumo-display-loss-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;

    // Xvfb picks a free display and writes its number to the pipe.
    int numberPipe[2];
    ASSERT_EQ(pipe(numberPipe), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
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
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);

    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) Host(dir);

    const std::string xdo = "timeout " + std::to_string(kWaitSeconds) + " xdotool ";
    std::string window = Output(xdo + "search --sync --onlyvisible --name '^Lumo$' 2>/dev/null | head -n1");
    while (!window.empty() && window.back() == '\n') window.pop_back();
    const bool opened = !window.empty();
    if (opened) {
        const std::string at = " --window " + window + " " + std::to_string(kKnobX) + " ";
        std::system((xdo + "mousemove" + at + std::to_string(kKnobY) + " sleep 0.1 mousedown 1 sleep 0.1 mousemove" +
                     at + std::to_string(kKnobY - kDrag) + " sleep 0.1 mouseup 1 sleep 0.3")
                        .c_str());
    }
    kill(server, SIGKILL);
    int serverStatus = 0;
    waitpid(server, &serverStatus, 0);
    unsetenv("DISPLAY");

    int status = 0;
    const bool returned = WaitFor(host, status);
    const std::string out = ReadFile(dir + "/host.out"), err = ReadFile(dir + "/host.err");
    std::system(("rm -rf " + dir).c_str());
    ASSERT_TRUE(opened) << "the dialog did not open; host said: " << err;
    ASSERT_TRUE(returned) << "RunCommand did not return after the display died";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "host status " << status << "; said: " << err;
    EXPECT_EQ(out, "returned, attack " + std::to_string(kDefaultAttack + kDrag) + "\nreturned again\nunloaded\n");
    EXPECT_EQ(err,
              "lumo: the X display went away; the editor closed, its edits kept\n"
              "lumo: the X display is gone; the editor cannot open\n");
}
