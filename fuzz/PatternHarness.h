// Checks the pattern parser of `lumo render` on any bytes: shared by the
// libFuzzer target and by the test that replays the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzharness {

// "" when the parser kept its contract on this text, else what broke.
std::string CheckPatternText(const uint8_t* data, size_t size);

} // namespace fuzzharness
