// The host's side of a machine in a test, benchmark or fuzz harness: the
// timing record and the services object. The services offer the scratch
// buffer alone (every other operation keeps its default), count the calls
// and may run a hook first (to fill the buffer with junk, or to check who
// asks).
//
//   support::TestHost host(44100);
//   MachineBase* m = CreateMachine();
//   host.Attach(m); // Timing and Services, as a host sets them before Initialize
//
// ScratchBuffer is called by a machine's Render, on the thread that renders.
#pragma once

#include "interface/HostInterface.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace support {

class TestHost final : public HostServices {
public:
    // Enough for every voice of a Render of the largest buffer a test uses.
    static constexpr std::size_t kScratchSamples = 1 << 16;

    explicit TestHost(int rate = 44100, std::size_t scratchSamples = kScratchSamples, float fill = 0.0f)
        : Timing{125, 4, rate, rate * 60 / (125 * 4), 0}, Scratch(scratchSamples, fill) {}

    void Attach(MachineBase* machine) {
        machine->Timing = &Timing;
        machine->Services = this;
    }

    float* ScratchBuffer() override {
        ++ScratchCalls;
        if (BeforeScratch) BeforeScratch(*this);
        return Scratch.data();
    }

    HostTiming Timing;
    std::vector<float> Scratch;
    int ScratchCalls = 0;
    std::function<void(TestHost&)> BeforeScratch; // null: the buffer as it is
};

} // namespace support
