// The plug-in's own process-wide pseudo-random generator. It is not the C
// runtime's rand(): that one's range is not 0..32767 here, and other code in
// the host process may draw from it, which would make the noise differ from
// run to run. This one starts at 1 when the library loads, so the noise is
// the same on every run and every machine.
#pragma once

#include <cstdint>

constexpr int kRandomMax = 0x7FFF;
constexpr uint32_t kRandomInitialState = 1;
constexpr uint32_t kRandomMultiplier = 214013;
constexpr uint32_t kRandomIncrement = 2531011;

// One step of the law (unsigned: wraps modulo 2^32) and the value a state gives.
inline uint32_t RandomAfter(uint32_t state) { return state * kRandomMultiplier + kRandomIncrement; }
inline int RandomValueOf(uint32_t state) { return int((state >> 16) & kRandomMax); }

// The state `steps` draws after `state`, in a few multiplications however
// many: for an owner that moves a generator on without drawing (the MIDI
// player waking its sleeping voices). Any thread.
uint32_t RandomStateAfter(uint32_t state, uint64_t steps);

// The next value, 0..32767: state = state * 214013 + 2531011 (mod 2^32),
// result = (state >> 16) & 0x7FFF. Called by LoadTables and by every voice's
// control update, from Initialize and Render, on any thread: lock-free, and
// machines rendering on several threads at once share the one sequence.
int NextRandom();

// For tests and models that must follow the sequence.
uint32_t RandomState();
void SetRandomState(uint32_t state);

// A generator of one owner's own, on the same law: for a machine whose noise
// must not depend on what other machines draw meanwhile (LV2 instances, which
// hosts run on several threads at once). Used by one thread at a time;
// inline, as every control update draws from one.
struct RandomGenerator {
    uint32_t State = kRandomInitialState;
    int Next() {
        State = RandomAfter(State);
        return RandomValueOf(State);
    }
};

// The next `count` values of the process-wide sequence taken in one
// exchange, for a caller that draws them in one go (the machine's staged
// Render, for its voices' control updates): the generator returned gives
// exactly what `count` NextRandom calls would, and the shared state has
// already moved past them. Any thread, lock-free; count >= 0.
RandomGenerator ReserveRandom(int count);
