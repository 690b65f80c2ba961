#include "plugin/Machine.h"

// Host thread, when the user picks a menu command. Only "Edit" (index 0)
// exists; the editor fills this in.
void Machine::RunCommand(int) {}
