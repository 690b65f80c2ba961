// The plug-in's one machine class: sixteen voices, the shared patch and the
// value blocks the host writes, all inside the one allocation CreateMachine makes.
#pragma once

#include "plugin/HostInterface.h"

constexpr int kMaxTracks = 16;

class Machine : public MachineBase {
public:
    Machine();
    ~Machine() override;

    void RunCommand(int index) override; // plugin/MachineCommand.cpp

    int TrackCount; // set only by SetTrackCount
    GlobalValues GlobalBlock;
    TrackValues TrackBlocks[kMaxTracks];
};
