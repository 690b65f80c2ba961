// The LV2 binary has no editor: an LV2 host shows the patch as control ports,
// and the modal editor needs the windowing layer, which a plug-in loaded into
// another program's process must not bring along. Defining the command slot
// here keeps the editor's object files (and so the windowing layer) out of
// this binary's link; nothing in it calls the slot.
#include "plugin/Machine.h"

void Machine::RunCommand(int) {}
