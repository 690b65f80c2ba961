// libFuzzer target: byte programs of host calls against machines built from
// the engine's own sources (see MachineHarness.cpp for the encoding and the
// invariants). A broken invariant aborts, so libFuzzer keeps the input.
#include "fuzz/MachineHarness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = fuzzharness::RunMachineProgram(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "machine_fuzzer: invariant broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
