// The machine's constant descriptor and parameter table.
#pragma once

#include "interface/HostInterface.h"

extern const PluginInfo kPluginInfo;
constexpr int kParamCount = 8; // 4 global, then 4 per track
