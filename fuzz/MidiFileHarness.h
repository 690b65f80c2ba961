// Checks the MIDI file reader of `lumo render` on any bytes: shared by the
// libFuzzer target and by the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzharness {

// "" when the reader kept its contract on these bytes, else what broke.
std::string CheckMidiFile(const uint8_t* data, size_t size);

} // namespace fuzzharness
