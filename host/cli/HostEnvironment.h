// What the host hands a machine: its timing record and its services object,
// with a scratch buffer sized once for the host's largest buffer.
#pragma once

#include "interface/HostInterface.h"

#include <vector>

namespace cli {

// The host's tempo while no pattern plays.
constexpr int kHostBeatsPerMinute = 125;
constexpr int kHostTicksPerBeat = 4;

class HostEnvironment final : public HostServices {
public:
    // Host thread. The timing record starts at `audioRate` and the given tempo
    // (one tick a pattern row).
    HostEnvironment(int audioRate, int maxBufferSamples, int beatsPerMinute = kHostBeatsPerMinute,
                    int ticksPerBeat = kHostTicksPerBeat);

    HostTiming Timing{};

    // Fills a fresh machine's Timing and Services, as the host does before Initialize.
    void Attach(MachineBase* machine);

    int MaxBufferSamples() const { return static_cast<int>(scratch_.size()); }

    // HostServices. Called by machines on the thread that renders.
    float* ScratchBuffer() override { return scratch_.data(); }

private:
    std::vector<float> scratch_;
};

} // namespace cli
