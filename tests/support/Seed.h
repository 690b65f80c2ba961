// The seed of a test's random run: LUMO_TEST_SEED when it is set (to repeat
// a run), else a fresh one. Printed, so a failing run can be repeated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace support {

// Called once per test, on the test's thread, before its random draws;
// `what` names the run in the printed line.
inline uint32_t TestSeed(const char* what) {
    const char* given = std::getenv("LUMO_TEST_SEED");
    const uint32_t seed = given ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("%s seed %u (set LUMO_TEST_SEED to repeat)\n", what, unsigned(seed));
    return seed;
}

} // namespace support
