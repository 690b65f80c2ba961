#include "plugin/Machine.h"

// Host thread, inside CreateMachine. TrackCount, Timing and Services are the
// host's to set; the value blocks are the host's to write.
Machine::Machine() {
    GlobalData = &GlobalBlock;
    TrackData = &TrackBlocks[0];
    AttributeData = nullptr;
}

// Host thread, through slot 0.
Machine::~Machine() = default;
