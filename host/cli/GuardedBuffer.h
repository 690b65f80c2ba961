// A float buffer the host hands a machine, followed by guard samples: a
// machine that writes past the samples it was asked for changes them, and
// the host sees it after the call instead of running on with its memory
// overwritten.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace cli {

// Far past what a machine that miscounts by a buffer writes (4096 samples
// beyond a 256-sample request stays inside them), so that such writes land
// here and not in the host's other memory.
constexpr int kGuardSamples = 8192;
// What is checked after each call: the first guard samples, which any write
// running on past the end reaches first. Cheap next to the call itself.
constexpr int kGuardChecked = 64;
static_assert(kGuardChecked <= kGuardSamples, "the checked samples are guard samples");
constexpr uint32_t kGuardBits = 0x7FA5A5A5u; // a quiet NaN no arithmetic writes

class GuardedBuffer {
public:
    // Host thread: room for `capacity` samples and the guard after them.
    explicit GuardedBuffer(int capacity = 1)
        : capacity_(capacity > 0 ? capacity : 1), samples_(size_t(capacity_) + kGuardSamples) {
        Reguard();
    }

    int Capacity() const { return capacity_; }
    // Where `count` samples (at most Capacity()) go so that the guard starts
    // right after them.
    float* For(int count) { return samples_.data() + (capacity_ - count); }
    // Whether the start of the guard is as it was. No allocation; any thread
    // that owns it.
    bool Intact() const {
        const float* guard = samples_.data() + capacity_;
        for (int i = 0; i < kGuardChecked; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &guard[i], sizeof bits);
            if (bits != kGuardBits) return false;
        }
        return true;
    }

private:
    void Reguard() {
        float* guard = samples_.data() + capacity_;
        for (int i = 0; i < kGuardSamples; ++i) std::memcpy(&guard[i], &kGuardBits, sizeof kGuardBits);
    }

    int capacity_;
    std::vector<float> samples_;
};

} // namespace cli
