/*
 * Turns a path into a loaded library with a checked descriptor and a factory for machines. Open
 * goes from cheap file checks through the trial in a child process to dlopen, symbol lookup and
 * the descriptor check, and stops at the first refusal. A refusal after loading clears the
 * factory, while the handle stays open until the destructor closes it.
 */
#include "host/cli/MachineLibrary.h"

#include "host/cli/DescriptorCheck.h"
#include "host/cli/MachineProbe.h"

#include <dlfcn.h>
#include <link.h>

#include <utility>
#include <sys/stat.h>

namespace cli {

MachineLibrary::~MachineLibrary() {
    if (handle_) dlclose(handle_);
}

namespace {
// Whether `symbol` is code: an entry point exported as data would be called
// into memory that holds no instructions.
bool IsFunction(void* symbol) {
    Dl_info info;
    void* found = nullptr;
    // dladdr1 can succeed for an address inside a loaded object that no symbol covers, so the
    // symbol entry is tested as well.
    if (!dladdr1(symbol, &info, &found, RTLD_DL_SYMENT) || !found) return false;
    const auto* entry = static_cast<const ElfW(Sym)*>(found);
    const int type = ELF64_ST_TYPE(entry->st_info);
    return type == STT_FUNC || type == STT_GNU_IFUNC;
}
} // namespace

bool MachineLibrary::Open(const std::string& path, bool probe) {
    path_ = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error_ = path + ": no such file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = path + ": not a regular file";
        return false;
    }
    if (probe && !ProbeMachineLibrary(path, error_)) return false;
    // A path without a slash would make dlopen search the library path.
    std::string full = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first
    // call in the middle of a run. RTLD_LOCAL keeps the library's symbols from serving libraries
    // loaded later.
    handle_ = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = path + ": not a loadable machine library (" + (e ? e : "unknown error") + ")";
        return false;
    }
    auto getInfo = reinterpret_cast<GetInfoFn>(dlsym(handle_, "GetInfo"));
    create_ = reinterpret_cast<CreateMachineFn>(dlsym(handle_, "CreateMachine"));
    // Both entry points are checked before GetInfo is called; the message names GetInfo when both
    // are missing.
    if (!getInfo || !create_) {
        error_ = path + ": not a machine library (missing " + std::string(!getInfo ? "GetInfo" : "CreateMachine") + ")";
        create_ = nullptr;
        return false;
    }
    for (auto [symbol, name] : {std::pair<void*, const char*>{reinterpret_cast<void*>(getInfo), "GetInfo"},
                                {reinterpret_cast<void*>(create_), "CreateMachine"}})
        if (!IsFunction(symbol)) {
            error_ = path + ": not a machine library (" + name + " is not a function)";
            create_ = nullptr;
            return false;
        }
    info_ = getInfo();
    std::string problem;
    if (!info_ || !CheckDescriptor(*info_, problem)) {
        error_ = path + (info_ ? ": unusable descriptor: " + problem : ": GetInfo returned no descriptor");
        info_ = nullptr;
        create_ = nullptr;
        return false;
    }
    return true;
}

} // namespace cli
