// The audio-thread side of live playback: a prepared Sequencer (a pattern,
// scaled to full scale here) or MidiSequencer (a MIDI song, through its
// player's own output stage) fed from the audio callback, with the only
// channels between the
// host thread and the audio thread: single-writer atomic flags to start and
// stop, and the audio thread's answers (stopped, ended).
#pragma once

#include "frontend/OutputStage.h"
#include "host/cli/MidiSequencer.h"
#include "host/cli/Sequencer.h"

#include <atomic>
#include <cstdint>

namespace cli {

class LiveStream {
public:
    // Host thread, before the audio callback can run. `sequencer` is prepared
    // and stays alive until Stopped() (or the callback is gone).
    explicit LiveStream(Sequencer* sequencer) : sequencer_(sequencer) {}
    // The same for a MIDI song, whose player runs its own output stage
    // (Stage is left out).
    explicit LiveStream(MidiSequencer* song) : song_(song) {}

    // Audio thread, once per period: silence until Start, then the stream
    // through Stage (the output stage `lumo render` runs too), then silence
    // again after its end or a stop. No allocation, lock or I/O.
    void Process(float* out, int frames);
    static void Render(void* self, float* out, int frames) { static_cast<LiveStream*>(self)->Process(out, frames); }

    // Host thread: the next period begins the stream at its first sample.
    void Start() { start_.store(true, std::memory_order_release); }
    // Host thread: the next period is silent and the sequencer is left alone
    // from then on; Stopped() turns true once the audio thread has seen it.
    void RequestStop() { stop_.store(true, std::memory_order_release); }

    // Host thread.
    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
    bool Ended() const { return ended_.load(std::memory_order_acquire); } // the stream ran out (never when looping)
    int64_t Frames() const { return frames_.load(std::memory_order_relaxed); } // stream frames played

    OutputStage Stage; // configured before the callback can run; the audio thread's from then on; patterns only

private:
    Sequencer* sequencer_ = nullptr; // one of the two
    MidiSequencer* song_ = nullptr;
    std::atomic<bool> start_{false};   // host -> audio
    std::atomic<bool> stop_{false};    // host -> audio
    std::atomic<bool> stopped_{false}; // audio -> host
    std::atomic<bool> ended_{false};   // audio -> host
    std::atomic<int64_t> frames_{0};   // audio -> host
};

} // namespace cli
