// DSP_Add for the LV2 binary. The Pelta build imports it from the host's DSP
// helper library; an LV2 host has none, so this binary carries its own copy,
// kept hidden so it cannot clash with anything the host process loads.
#include "interface/HostInterface.h"

// Audio thread, from Machine::Render: dst[i] += src[i].
extern "C" void DSP_Add(float* dst, const float* src, unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) dst[i] += src[i];
}
