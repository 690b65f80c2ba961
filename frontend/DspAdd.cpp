// DSP_Add for the engines the front ends carry themselves: the LV2 binary's
// and the one the lumo program plays MIDI files on. The Pelta build imports
// it from the host's DSP helper library; an LV2 host has none, and the lumo
// program must not bind its own engine to that library's at start-up (its
// resolver would run before a sanitizer's runtime is up). So each carries this
// copy, kept hidden so it cannot clash with anything the process loads; the
// sums are the library's, one addition each.
#include "interface/HostInterface.h"

// Audio thread, from Machine::Render: dst[i] += src[i].
extern "C" void DSP_Add(float* dst, const float* src, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) dst[i] += src[i];
}
