// libFuzzer target: any bytes as a MIDI file for `lumo render`, checked by
// fuzz/MidiFileHarness.cpp. A broken contract aborts, so libFuzzer keeps the input.
#include "fuzz/MidiFileHarness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = fuzzharness::CheckMidiFile(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "midi_file_fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
