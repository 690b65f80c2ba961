// The MIDI player asleep: while every voice rests and nothing is due of
// them but idle updates (a reschedule and a noise position drawn), a block
// without events is zeros, and what its spans would do to the voices is
// done for all the blocks slept at once, when the player wakes. Phases and
// positions move on modulo their ranges, the pending updates' delays by
// the samples, and each voice's noise position starts again from the last
// value it drew: the generator's draws follow one another by time, and at
// one time by voice, as RenderSpan fires them.
#include "frontend/MidiPlayer.h"

#include <algorithm>
#include <cmath>

namespace {
// Samples one sleep may owe: far within an int32 count, and the voices'
// arithmetic on it. A longer sleep wakes and sleeps again.
constexpr int32_t kMaxSlept = int32_t(1) << 30;
} // namespace

// Every voice rests after this span, and each one with a pending update
// will take it as an idle one (its envelopes idle at its last update under
// this patch) at the pitch it has: then the next spans change nothing but
// positions, delays and draws until something from outside does.
void MidiPlayer::NoteQuiet(int sounding) {
    quiet_ = false;
    if (sounding != 0 || !SkipResting || !Sleeps) return;
    for (int v = 0; v < kMaxTracks; ++v) {
        const Voice& voice = machine_.Voices[v];
        if (voice.HasNote() && voiceBend_[v] != pitch_) return; // retunes at its next update
        if (voice.NextUpdateDelay() != Voice::kNoUpdate && idleSince_[v] != patchVersion_ + 1) return;
    }
    quiet_ = true;
    quietVersion_ = patchVersion_;
}

// What FinishOutput does with a span of zeros into a silent output stage,
// for the whole block: zeros out, the stage's memory let go, its glide moved on.
bool MidiPlayer::SleepThrough(float* out, uint32_t samples) {
    if (!quiet_ || quietVersion_ != patchVersion_ || !Sleeps || !SkipResting || gainLeft_ != 0) return false;
    if (stage_.LastIn != 0 || !(std::fabs(stage_.LastOut) < kSilentBelow)) return false;
    if (samples > uint32_t(kMaxSlept - slept_)) {
        Wake();
        return false;
    }
    std::fill(out, out + samples, 0.0f);
    stage_.LastOut = 0;
    stage_.SkipGlide(int(samples));
    slept_ += int32_t(samples);
    frames_ += samples;
    sounding_ = 0;
    return true;
}

// Voice v's last update within the samples slept is draw number `before`
// (counting from 1) of all of them: those at earlier times, and those at
// its own time by voices up to v.
void MidiPlayer::Wake() {
    quiet_ = false;
    if (slept_ == 0) return;
    const int32_t n = slept_;
    slept_ = 0;
    int32_t first[kMaxTracks], updates[kMaxTracks];
    uint64_t draws = 0;
    for (int v = 0; v < kMaxTracks; ++v) {
        const Voice& voice = machine_.Voices[v];
        updates[v] = voice.UpdatesWithin(n);
        first[v] = updates[v] > 0 ? std::max(voice.NextUpdateDelay(), 0) : 0;
        draws += uint64_t(updates[v]);
    }
    const uint32_t start = generator_.State;
    for (int v = 0; v < kMaxTracks; ++v) {
        int lastDraw = 0;
        if (updates[v] > 0) {
            const int64_t last = first[v] + int64_t(updates[v] - 1) * kControlBlock;
            uint64_t before = 0;
            for (int u = 0; u < kMaxTracks; ++u) {
                const int64_t end = u <= v ? last + 1 : last; // u's updates before this time
                if (updates[u] > 0 && end > first[u])
                    before +=
                        uint64_t(std::min<int64_t>(updates[u], (end - first[u] + kControlBlock - 1) / kControlBlock));
            }
            lastDraw = RandomValueOf(RandomStateAfter(start, before));
        }
        machine_.Voices[v].RestOver(n, lastDraw);
    }
    generator_.State = RandomStateAfter(start, draws);
}
