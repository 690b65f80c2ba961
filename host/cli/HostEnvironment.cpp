/*
 * Fills the one timing record and scratch buffer a host shares among its machines, then points
 * each attached machine at that record and this object.
 */
#include "host/cli/HostEnvironment.h"

#include "host/cli/Sequencer.h"

namespace cli {

HostEnvironment::HostEnvironment(int audioRate, int maxBufferSamples, int beatsPerMinute, int ticksPerBeat)
    : scratch_(maxBufferSamples), scratchCount_(scratch_.Capacity()) {
    Timing.AudioRate = audioRate;
    Sequencer::SetTempo(Timing, audioRate, beatsPerMinute, ticksPerBeat);
}

void HostEnvironment::Attach(MachineBase* machine) {
    machine->Timing = &Timing;
    machine->Services = this;
}

} // namespace cli
