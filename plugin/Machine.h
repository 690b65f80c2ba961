// The plug-in's one machine class: sixteen voices, the shared patch and the
// value blocks the host writes, all inside the one allocation CreateMachine makes.
#pragma once

#include "patch/Parameter.h"
#include "plugin/HostInterface.h"
#include "voice/Voice.h"

constexpr int kMaxTracks = 16;

class Machine : public MachineBase {
public:
    Machine();
    ~Machine() override;

    void Initialize(int) override;
    void ApplyValues() override;
    bool Render(float* buffer, int count, int) override;
    void Slot5() override;
    void RunCommand(int index) override; // plugin/MachineCommand.cpp
    void SetTrackCount(int count) override;

    // The track count clamped to the voices there are.
    int ActiveTracks() const;

    int TrackCount; // as the host set it; used clamped to 0..16
    Voice Voices[kMaxTracks];
    ::Patch Patch;
    GlobalValues GlobalBlock;
    TrackValues TrackBlocks[kMaxTracks];
};
