// Which of the machine's sixteen voices (one per track) plays which MIDI key.
// A key going down takes a free voice: one at rest (lowest track first, so
// the sounding voices gather at the low tracks, the only ones rendered), else
// the one released longest ago. A key struck again while it sounds does the
// same, and its old voice is released to fade out. Only when all sixteen
// voices are held is one taken from a key: the key's own voice if it has
// one, else the voice holding the oldest key. A key that goes up while the
// sustain pedal is down stays held, sustained, until the pedal rises. Plain
// data, no allocation; used by the audio thread only.
#pragma once

#include "plugin/Machine.h"

#include <cstdint>

struct VoiceAllocator {
    static constexpr int kNoKey = -1;

    int Key[kMaxTracks];        // the key voice v holds down, or kNoKey
    bool Sustained[kMaxTracks]; // its key is up, the pedal holds it
    uint64_t Stamp[kMaxTracks]; // when voice v last went down or up: later is larger
    uint64_t Clock;

    struct Choice {
        int Voice;    // plays the key from now on
        int Released; // the key's old voice, released; -1 for none
    };

    VoiceAllocator() { Reset(); }

    // Every voice free, as if never used.
    void Reset();
    // `resting[v]`: voice v is silent and at rest.
    Choice NoteOn(int key, const bool resting[kMaxTracks]);
    // The voice that held `key`, now free; -1 when no voice holds it (or only
    // sustains it: its key is already up).
    int NoteOff(int key);
    // The pedal holds `key`: its voice, now sustained; -1 when none holds it.
    int Sustain(int key);
    // Voice `voice` lets go of its key.
    void Release(int voice);
    bool Holds(int voice) const { return Key[voice] != kNoKey; }
};
