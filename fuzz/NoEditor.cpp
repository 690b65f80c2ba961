// The fuzz build has no windowing layer: the command slot opens nothing. The
// programs never call it; this only satisfies the machine's slot table.
#include "plugin/Machine.h"

void Machine::RunCommand(int) {}
