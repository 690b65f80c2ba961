// What a note's velocity does under the voicing's two velocity settings:
// LEVEL scales the voice's samples before the mix, TONE moves the cutoff
// record's output. Both 0 leave the note as it would sound without velocity.
#pragma once

#include <cstdint>

constexpr int kVelocityKnobTop = 127; // LEVEL and TONE: 0..127
constexpr int kToneCentre = 64;       // the velocity that moves the cutoff nowhere

// Values outside 0..127 are held to it.
//
// The gain of a note of velocity v (0..127) under LEVEL l (0..127):
// 1 - l/127 * (1 - v/127), in double, rounded to float. l = 127 gives
// v/127 as one float division (1 exactly for v = 127), the LV2 build's
// gain from the first; l = 0 gives 1. Any thread.
float VelocityGain(int level, int velocity);

// The amount added to the cutoff record's output of a note of velocity v
// under TONE t (0..127): 0.5 * t/127 * (v - 64)/63, in double. So +0.5 at
// t = 127 and v = 127, nothing at v = 64, and below 64 the cutoff closes
// by the same law. Any thread.
double VelocityToneOffset(int tone, int velocity);
