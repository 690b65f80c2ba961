/*
 * Runs shell command lines for tests and returns the exit status with both output streams. Each
 * run sends stdout and stderr to two temporary files, waits for the shell to end, then reads the
 * files back and deletes them. The lumo variant only builds a command line and takes the same
 * path.
 */
#include "tests/support/Run.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {
std::string TakeFile(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    unlink(path.c_str());
    return s;
}

std::string NewFile() {
    char path[] = "/tmp/lumo-run-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
}
} // namespace

const std::string& LumoPath() {
    static const std::string path = std::string(LUMO_BUILD_DIR) + "/lumo";
    return path;
}

RunResult RunShell(const std::string& commandLine, const std::string& dir) {
    const std::string out = NewFile(), err = NewFile();
    // The parentheses make the redirections cover every command in a line such as "a; b".
    std::string line = "(" + commandLine + ") >'" + out + "' 2>'" + err + "'";
    if (!dir.empty()) line = "cd '" + dir + "' && " + line;
    int rc = std::system(line.c_str());
    RunResult r;
    // -1 stands for a shell that did not exit normally, such as one killed by a signal.
    r.Status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.Out = TakeFile(out);
    r.Err = TakeFile(err);
    return r;
}

RunResult RunLumo(const std::string& args, const std::string& dir) {
    return RunShell("'" + LumoPath() + "' " + args, dir);
}

} // namespace support
