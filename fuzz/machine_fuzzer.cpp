// libFuzzer target: byte programs of host calls against machines built from
// the engine's own sources (see MachineHarness.cpp for the encoding and the
// invariants). A broken invariant aborts, so libFuzzer keeps the input.
#include "fuzz/MachineHarness.h"

#include <cstdio>
#include <cstdlib>

namespace {

// What the run covered, for scripts/test-fuzz.sh to report.
void PrintTotals() {
    const fuzzharness::Totals& t = fuzzharness::RunTotals();
    std::fprintf(stderr,
                 "machine_fuzzer: totals: %llu programs, %llu renders, %llu samples checked, %llu machines created\n",
                 (unsigned long long)t.Programs, (unsigned long long)t.Renders, (unsigned long long)t.SamplesChecked,
                 (unsigned long long)t.MachinesCreated);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(PrintTotals);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = fuzzharness::RunMachineProgram(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "machine_fuzzer: invariant broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
