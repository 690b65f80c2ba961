// Drives Lumo machines through the binary host interface from a byte string,
// the way a careless or hostile host could, and checks after every step what
// any host relies on. Shared by the libFuzzer target and by the test that
// replays the kept corpus and every crash input found so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzharness {

// The byte string is a program of host calls (see MachineHarness.cpp for the
// encoding). Returns "" when every invariant held, else the first one that
// broke, with the step where it broke. Machines it created are destroyed
// before it returns, whatever happened.
std::string RunMachineProgram(const uint8_t* data, size_t size);

// Counters over every program run in this process, for the figures a run reports.
struct Totals {
    uint64_t Programs = 0;
    uint64_t Renders = 0;
    uint64_t SamplesChecked = 0;
    uint64_t MachinesCreated = 0;
    float Peak = 0; // the largest magnitude of a mixed sample
};
const Totals& RunTotals();

} // namespace fuzzharness
