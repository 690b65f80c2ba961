// The check a descriptor from an untrusted machine library passes before the
// host uses any of it, so that a wrong or hostile one is refused in one line
// instead of crashing the host or making it write past the machine's blocks.
#pragma once

#include "interface/HostInterface.h"

#include <string>

namespace cli {

constexpr int kInterfaceMaxTracks = 16;       // track blocks a machine can have
constexpr int kDescriptorMaxAttributes = 256; // far more than any machine declares
constexpr size_t kDescriptorMaxText = 255;    // bytes of a name, label or command list

// Host thread, right after GetInfo. True when every count lies within the
// interface's limits (1 <= MinTracks <= MaxTracks <= 16, parameters that fit
// the value blocks), every pointer the host follows is non-null and every
// text is at most kDescriptorMaxText bytes of printable characters. Otherwise
// false, and `problem` names the first field at fault.
bool CheckDescriptor(const PluginInfo& info, std::string& problem);

} // namespace cli
