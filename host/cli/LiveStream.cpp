#include "host/cli/LiveStream.h"

#include <cstring>

namespace cli {

// Audio thread, from the output's process callback.
void LiveStream::Process(float* out, int frames) {
    if (frames <= 0) return;
    if (stop_.load(std::memory_order_acquire)) {
        std::memset(out, 0, sizeof(float) * size_t(frames));
        // Released after this thread's last use of the sequencer and machine,
        // so the host may tear them down once it reads true.
        if (!stopped_.load(std::memory_order_relaxed)) stopped_.store(true, std::memory_order_release);
        return;
    }
    if (!start_.load(std::memory_order_acquire) || ended_.load(std::memory_order_relaxed)) {
        std::memset(out, 0, sizeof(float) * size_t(frames));
        return;
    }
    int n = 0;
    if (sequencer_) {
        n = sequencer_->Process(out, frames);
        Stage.Process(out, out, n);
    } else {
        n = song_->Process(out, frames);
    }
    frames_.store(frames_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    if (sequencer_ ? sequencer_->Finished() : song_->Finished()) ended_.store(true, std::memory_order_release);
}

} // namespace cli
