#include "plugin/Entry.h"

#include "plugin/Descriptor.h"
#include "plugin/Machine.h"

#include <new>

namespace {
bool g_allocationFails = false;
} // namespace

void SetMachineAllocationFailsForTest(bool fails) { g_allocationFails = fails; }

// Host thread, whenever the host wants the descriptor. Always the same record.
extern "C" const PluginInfo* GetInfo() { return &kPluginInfo; }

// Host thread, once per machine the host places. Null when out of memory,
// or when the node pool cannot give every voice the node it plays with; the
// machine is freed inside the plug-in through its virtual destructor.
extern "C" MachineBase* CreateMachine() {
    if (g_allocationFails) return nullptr;
    Machine* machine = new (std::nothrow) Machine();
    if (machine && !machine->EveryVoiceHasItsNode()) {
        delete machine;
        return nullptr;
    }
    return machine;
}
