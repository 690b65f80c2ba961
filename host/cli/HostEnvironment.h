// What the host hands a machine: its timing record and its services object,
// with a scratch buffer sized once for the host's largest buffer.
#pragma once

#include "plugin/HostInterface.h"

#include <vector>

namespace cli {

class HostEnvironment final : public HostServices {
public:
    HostEnvironment(int audioRate, int maxBufferSamples);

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
