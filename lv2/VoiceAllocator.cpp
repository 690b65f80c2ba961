#include "lv2/VoiceAllocator.h"

void VoiceAllocator::Reset() {
    for (int v = 0; v < kMaxTracks; ++v) {
        Key[v] = kNoKey;
        Stamp[v] = 0;
    }
    Clock = 0;
}

int VoiceAllocator::NoteOn(int key) {
    int chosen = -1;
    for (int v = 0; v < kMaxTracks && chosen < 0; ++v)
        if (Key[v] == key) chosen = v;
    // A free voice released longest ago: its tail is the most likely to be over.
    if (chosen < 0)
        for (int v = 0; v < kMaxTracks; ++v)
            if (!Holds(v) && (chosen < 0 || Stamp[v] < Stamp[chosen])) chosen = v;
    // All sixteen are held: the oldest key gives way.
    if (chosen < 0) {
        chosen = 0;
        for (int v = 1; v < kMaxTracks; ++v)
            if (Stamp[v] < Stamp[chosen]) chosen = v;
    }
    Key[chosen] = key;
    Stamp[chosen] = ++Clock;
    return chosen;
}

int VoiceAllocator::NoteOff(int key) {
    for (int v = 0; v < kMaxTracks; ++v) {
        if (Key[v] != key) continue;
        Release(v);
        return v;
    }
    return -1;
}

void VoiceAllocator::Release(int voice) {
    Key[voice] = kNoKey;
    Stamp[voice] = ++Clock;
}
