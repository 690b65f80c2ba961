// Which of the machine's sixteen voices (one per track) plays which MIDI key.
// A key going down takes the voice that already holds it, else the free voice
// released longest ago (voices never used count as released first, lowest
// track first), else the voice holding the oldest key. Plain data, no
// allocation; used by the audio thread only.
#pragma once

#include "plugin/Machine.h"

#include <cstdint>

struct VoiceAllocator {
    static constexpr int kNoKey = -1;

    int Key[kMaxTracks];        // the key voice v holds down, or kNoKey
    uint64_t Stamp[kMaxTracks]; // when voice v last went down or up: later is larger
    uint64_t Clock;

    VoiceAllocator() { Reset(); }

    // Every voice free, as if never used.
    void Reset();
    // The voice that plays `key` from now on.
    int NoteOn(int key);
    // The voice that held `key`, now free; -1 when no voice holds it.
    int NoteOff(int key);
    // Voice `voice` lets go of its key.
    void Release(int voice);
    bool Holds(int voice) const { return Key[voice] != kNoKey; }
};
