#include "voice/Random.h"

#include <atomic>

namespace {
// Machines rendering on several threads draw from it at once: each draw
// replaces the state in one exchange, so no draw is lost or repeated and the
// values drawn are the sequence's, in some order between the threads.
std::atomic<uint32_t> g_state{kRandomInitialState};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "a draw never waits on a lock");
} // namespace

int NextRandom() {
    uint32_t state = g_state.load(std::memory_order_relaxed);
    while (!g_state.compare_exchange_weak(state, RandomAfter(state), std::memory_order_relaxed)) {}
    return RandomValueOf(RandomAfter(state));
}

namespace {
// The state `count` draws on is one affine step, x * Mul + Add (mod 2^32),
// made up by squaring the single step: a few multiplications for any count.
struct RandomJump {
    uint32_t Mul = 1, Add = 0;
};
RandomJump JumpOf(uint64_t count) {
    RandomJump jump;                                                  // count steps
    uint32_t stepMul = kRandomMultiplier, stepAdd = kRandomIncrement; // 2^k steps
    for (uint64_t n = count; n != 0; n >>= 1) {
        if (n & 1) {
            jump.Mul *= stepMul;
            jump.Add = jump.Add * stepMul + stepAdd;
        }
        stepAdd = stepAdd * stepMul + stepAdd;
        stepMul *= stepMul;
    }
    return jump;
}
} // namespace

uint32_t RandomStateAfter(uint32_t state, uint64_t steps) {
    const RandomJump jump = JumpOf(steps);
    return state * jump.Mul + jump.Add;
}

// The jump is ready before the state is read.
RandomGenerator ReserveRandom(int count) {
    const RandomJump jump = JumpOf(uint32_t(count));
    uint32_t state = g_state.load(std::memory_order_relaxed);
    if (count == 0) return RandomGenerator{state}; // no exchange on a line other threads may be drawing from
    while (!g_state.compare_exchange_weak(state, state * jump.Mul + jump.Add, std::memory_order_relaxed)) {}
    return RandomGenerator{state};
}

uint32_t RandomState() { return g_state.load(std::memory_order_relaxed); }
void SetRandomState(uint32_t state) { g_state.store(state, std::memory_order_relaxed); }
