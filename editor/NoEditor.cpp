// The stand-in for the editor in builds without one (target lumo_no_editor:
// the LV2 binary, the fuzz targets, the benchmarks). An LV2 host shows the
// patch as control ports, and the modal editor needs the windowing layer,
// which a plug-in loaded into another program's process must not bring
// along. Defining the command slot here keeps the editor's object files (and
// so the windowing layer) out of the link; nothing in these builds calls it.
#include "plugin/Machine.h"

void Machine::RunCommand(int) {}
