#include "voice/Random.h"

namespace {
uint32_t g_state = kRandomInitialState;
constexpr uint32_t kMultiplier = 214013;
constexpr uint32_t kIncrement = 2531011;
} // namespace

int NextRandom() {
    g_state = g_state * kMultiplier + kIncrement; // unsigned: wraps modulo 2^32
    return int((g_state >> 16) & kRandomMax);
}

uint32_t RandomState() { return g_state; }
void SetRandomState(uint32_t state) { g_state = state; }
