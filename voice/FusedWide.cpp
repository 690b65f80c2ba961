// The staged renderer's eight-lane kernels, for processors with AVX-512:
// the fused stretch of all sixteen lanes and the limiter (voice/
// StagedKernels.h over Lanes8). Called only where StagedRenderWide.
//
// The headers this unit shares with the rest of the engine come first and
// are compiled for any x86-64; the target below takes AVX-512 for what
// follows only, so that no inline function built here can stand in, at link
// time, for the copy that the plain path runs.
#include "voice/FourPole.h"
#include "voice/SampleChain.h"
#include "voice/Sources.h"
#include "voice/StagedLanes.h"
#include "voice/StagedRender.h"
#include "voice/TargetPragmas.h"

#include <immintrin.h>

#include <cstdint>

LUMO_TARGET_AVX512_BEGIN

#include "voice/Lanes8.h"
#include "voice/StagedKernels.h"

static_assert(kStagedVoices == 2 * Lanes8::kWidth, "two registers of eight: all the lanes");

namespace {
// Two chains side by side, as the four-lane pairs' two, each of twice the lanes.
template <FusedSources S, bool Clean = false>
void FusedWideOf(const double (*wave)[2], float* frames, int32_t count, OscillatorLanes<kStagedVoices>& osc,
                 FilterMemories<kStagedVoices>& f, const KnownOutputs<kStagedVoices>& known, bool resting, bool ringing,
                 const SpanEvent* events, int eventCount, FullLanes<kStagedVoices>* full) {
    constexpr int L = kStagedVoices;
    if (ringing)
        FusedStretch<Lanes8, L, true, true, S, Clean>(wave, 0, frames, count, osc, f, &known, events, eventCount, full);
    else if (resting)
        FusedStretch<Lanes8, L, true, false, S, Clean>(wave, 0, frames, count, osc, f, &known, events, eventCount,
                                                       full);
    else
        FusedStretch<Lanes8, L, false, false, S, Clean>(wave, 0, frames, count, osc, f, nullptr, events, eventCount,
                                                        full);
}
} // namespace

// Clean waves come only where no lane has full sources (a full voice on
// them hears osc 1's saw alone, whose copies the spans carry).
__attribute__((noinline)) void FusedWide(const double (*wave)[2], float* frames, int32_t count,
                                         OscillatorLanes<kStagedVoices>& osc, FilterMemories<kStagedVoices>& f,
                                         const KnownOutputs<kStagedVoices>& known, bool resting, bool ringing,
                                         const SpanEvent* events, int eventCount, FullLanes<kStagedVoices>* full,
                                         bool fullOnly, bool clean) {
    if (clean)
        FusedWideOf<kClassic, true>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
    else if (!full)
        FusedWideOf<kClassic>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
    else if (fullOnly)
        FusedWideOf<kFullOnly>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
    else
        FusedWideOf<kFull>(wave, frames, count, osc, f, known, resting, ringing, events, eventCount, full);
}

void StagedLimiterWide(float* samples, int32_t count) {
    for (int32_t n = 0; n + Lanes8::kWidth <= count; n += Lanes8::kWidth)
        _mm256_storeu_ps(samples + n, Limit<Lanes8>(_mm256_loadu_ps(samples + n)));
}

LUMO_TARGET_AVX512_END
