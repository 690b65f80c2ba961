// The plug-in's exported entry points (declared in HostInterface.h) and a
// test-only switch for CreateMachine's allocation-failure path.
#pragma once

#include "interface/HostInterface.h"

// Test hook: while set, CreateMachine behaves as if allocation failed.
void SetMachineAllocationFailsForTest(bool fails);
