#include "voice/Random.h"

namespace {
uint32_t g_state = kRandomInitialState;
constexpr uint32_t kMultiplier = 214013;
constexpr uint32_t kIncrement = 2531011;

int Step(uint32_t& state) {
    state = state * kMultiplier + kIncrement; // unsigned: wraps modulo 2^32
    return int((state >> 16) & kRandomMax);
}
} // namespace

int NextRandom() { return Step(g_state); }
int RandomGenerator::Next() { return Step(State); }

uint32_t RandomState() { return g_state; }
void SetRandomState(uint32_t state) { g_state = state; }
