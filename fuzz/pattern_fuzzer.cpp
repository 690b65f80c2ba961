// libFuzzer target: any bytes as the pattern text of `lumo render`, checked
// by fuzz/PatternHarness.cpp. A broken contract aborts, so libFuzzer keeps the input.
#include "fuzz/PatternHarness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = fuzzharness::CheckPatternText(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "pattern_fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
