// A machine library loaded with dlopen, as the host loads one: its two entry
// points resolved, errors kept as one readable line.
#pragma once

#include "interface/HostInterface.h"

#include <string>

namespace cli {

class MachineLibrary {
public:
    MachineLibrary() = default;
    ~MachineLibrary(); // dlclose; machines made from it must be destroyed first
    MachineLibrary(const MachineLibrary&) = delete;
    MachineLibrary& operator=(const MachineLibrary&) = delete;

    // Loads the library, resolves GetInfo and CreateMachine and checks the
    // descriptor (DescriptorCheck.h). A library not tried before in this
    // process is first tried out in a child process (MachineProbe.h), unless
    // `probe` is false (the child's own Open). On failure returns false and
    // Error() says why in one line.
    bool Open(const std::string& path, bool probe = true);

    const PluginInfo* Info() const { return info_; }
    CreateMachineFn Create() const { return create_; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

private:
    void* handle_ = nullptr;
    const PluginInfo* info_ = nullptr;
    CreateMachineFn create_ = nullptr;
    std::string error_;
    std::string path_;
};

} // namespace cli
