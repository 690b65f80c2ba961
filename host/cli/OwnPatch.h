// Reading the built-in machine's patch from the host, for `lumo edit
// --print-patch`.
//
// The binary interface has no slot that reads a patch back, and lumo.so
// exports nothing but GetInfo and CreateMachine, so there is no call to ask
// the machine with. This host is built from the same sources as lumo.so, so
// it knows Machine's layout from plugin/Machine.h and reads the records in
// place, calling no machine code. That holds for our own machine only: these
// are the one place the host looks inside a machine, and each answer below
// is valid only when IsOwnMachine said yes and PatchReadable agreed.
#pragma once

#include "patch/Parameter.h"
#include "patch/Voicing.h"
#include "interface/HostInterface.h"

namespace cli {

// Host thread: the descriptor says the library is Lumo at this interface.
bool IsOwnMachine(const PluginInfo* info);

// Host thread, machine created and initialized: every knob of every record
// lies in 0..127, as it does in our machine; anything else means the library
// was built from other sources than this host and the layout does not hold.
bool PatchReadable(const MachineBase* machine);

// Host thread, while no other thread writes the patch knobs (the editor runs
// on this thread): patch record 0..6 of our machine, in the editor's order.
const ParamData& OwnPatchRecord(const MachineBase* machine, int record);

// Host thread, after Initialize and before the machine's audio starts (or
// while it is stopped): our machine's whole patch, to set from a patch file
// through the records' setters.
::Patch& OwnPatch(MachineBase* machine);
// The same for the voicing beside it.
::Voicing& OwnVoicing(MachineBase* machine);

} // namespace cli
