#include "host/cli/HostEnvironment.h"

namespace cli {

namespace {
constexpr int kTicksPerBeat = 4;
constexpr int kBeatsPerMinute = 125;
} // namespace

HostEnvironment::HostEnvironment(int audioRate, int maxBufferSamples)
    : scratch_(static_cast<size_t>(maxBufferSamples > 0 ? maxBufferSamples : 1)) {
    Timing.BeatsPerMinute = kBeatsPerMinute;
    Timing.TicksPerBeat = kTicksPerBeat;
    Timing.AudioRate = audioRate;
    Timing.SamplesPerTick = audioRate * 60 / (kBeatsPerMinute * kTicksPerBeat);
    Timing.PosInTick = 0;
}

void HostEnvironment::Attach(MachineBase* machine) {
    machine->Timing = &Timing;
    machine->Services = this;
}

} // namespace cli
