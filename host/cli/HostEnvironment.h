// What the host hands a machine: its timing record and its services object,
// with a scratch buffer sized once for the host's largest buffer.
#pragma once

#include "host/cli/GuardedBuffer.h"
#include "interface/HostInterface.h"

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

    int MaxBufferSamples() const { return scratch_.Capacity(); }

    // The thread that renders, before each Render of `count` samples (at
    // most MaxBufferSamples()): the scratch buffer then ends right where its
    // guard starts. Until the first call it is the whole buffer.
    void PrepareRender(int count) { scratchCount_ = count; }
    // Whether no machine wrote past the scratch buffer so far.
    bool ScratchIntact() const { return scratch_.Intact(); }

    // HostServices. Called by machines on the thread that renders.
    float* ScratchBuffer() override { return scratch_.For(scratchCount_); }

private:
    GuardedBuffer scratch_;
    int scratchCount_;
};

} // namespace cli
