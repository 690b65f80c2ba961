/*
 * Keeps a key, a pedal flag and a stamp per voice, with stamps drawn from one rising counter so
 * presses and releases share one order. NoteOn and NoteOff both free voices through Release, while
 * Sustain only sets the flag.
 */
#include "frontend/VoiceAllocator.h"

void VoiceAllocator::Reset() {
    for (int v = 0; v < kMaxTracks; ++v) {
        Key[v] = kNoKey;
        Sustained[v] = false;
        Stamp[v] = 0;
    }
    Clock = 0;
}

VoiceAllocator::Choice VoiceAllocator::NoteOn(int key, const bool resting[kMaxTracks]) {
    int old = -1;
    for (int v = 0; v < kMaxTracks && old < 0; ++v)
        if (Key[v] == key) old = v;
    int chosen = -1;
    for (int v = 0; v < kMaxTracks && chosen < 0; ++v)
        if (!Holds(v) && resting[v]) chosen = v;
    // A free voice released longest ago: its tail is the most likely to be over.
    if (chosen < 0)
        for (int v = 0; v < kMaxTracks; ++v)
            if (!Holds(v) && (chosen < 0 || Stamp[v] < Stamp[chosen])) chosen = v;
    // All sixteen are held.
    if (chosen < 0) {
        chosen = old;
        if (chosen < 0) {
            // Held voices have distinct stamps, so the smallest is the oldest press; Sustain does
            // not renew it.
            chosen = 0;
            for (int v = 1; v < kMaxTracks; ++v)
                if (Stamp[v] < Stamp[chosen]) chosen = v;
        }
    }
    // Key 60 on voice 2 with voice 0 free and resting gives {0, 2}; retaking its own voice gives
    // -1.
    Choice choice{chosen, old >= 0 && old != chosen ? old : -1};
    if (choice.Released >= 0) Release(choice.Released);
    Key[chosen] = key;
    Sustained[chosen] = false;
    Stamp[chosen] = ++Clock;
    return choice;
}

int VoiceAllocator::NoteOff(int key) {
    for (int v = 0; v < kMaxTracks; ++v) {
        if (Key[v] != key || Sustained[v]) continue;
        Release(v);
        return v;
    }
    return -1;
}

int VoiceAllocator::Sustain(int key) {
    for (int v = 0; v < kMaxTracks; ++v) {
        if (Key[v] != key || Sustained[v]) continue;
        Sustained[v] = true;
        return v;
    }
    return -1;
}

void VoiceAllocator::Release(int voice) {
    Key[voice] = kNoKey;
    Sustained[voice] = false;
    // The new stamp puts this voice last in line when no free voice is resting.
    Stamp[voice] = ++Clock;
}
