// The host's DSP helper library. Machines import DSP_Add by name to mix a
// voice into the host's buffer.
#include "interface/HostInterface.h"

// The choice between the two copies runs while the dynamic linker binds a
// program that imports DSP_Add, before ThreadSanitizer's runtime is up, and
// that build instruments the chooser too; it takes the one plain copy.
#if defined(__SANITIZE_THREAD__)
#define LUMO_DSP_CLONES
#else
#define LUMO_DSP_CLONES target_clones("avx2", "default"),
#endif

// Audio thread, from a machine's Render: dst[i] += src[i]. Eight floats at a
// time where the processor has AVX2 (chosen once, when the library loads),
// four otherwise; each sum is the same single addition either way.
extern "C" __attribute__((LUMO_DSP_CLONES visibility("default"))) void DSP_Add(float* dst, const float* src,
                                                                               unsigned int count) {
    for (unsigned int i = 0; i < count; ++i) dst[i] += src[i];
}
