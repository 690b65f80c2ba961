/*
 * Compares the bits of connected ports with a stored copy and reports whether anything differs.
 * Connect only stores a pointer and raises a flag; the next Moved regroups the ports into
 * stretches before it compares, so no stale pointer is read.
 */
#include "lv2/ControlWatch.h"

#include <cstring>

void ControlWatch::Connect(uint32_t port, const float* data) {
    if (port >= kPortCount) return;
    ports_[port] = data;
    relaid_ = true;
}

// Connected ports in port order, cut wherever the next one is not the next float.
void ControlWatch::Lay() {
    stretchCount_ = 0;
    for (uint32_t p = 0; p < kPortCount; ++p) {
        if (!ports_[p]) continue;
        if (stretchCount_ > 0) {
            Stretch& last = stretches_[stretchCount_ - 1];
            // Both tests matter: with ports 3 and 5 connected and 4 null, the number test cuts the
            // stretch even if the addresses would fit.
            if (last.First + last.Count == p && ports_[last.First] + last.Count == ports_[p]) {
                ++last.Count;
                continue;
            }
        }
        stretches_[stretchCount_++] = Stretch{uint8_t(p), 1};
    }
}

bool ControlWatch::Moved() {
    bool moved = relaid_;
    if (relaid_) {
        Lay();
        relaid_ = false;
    }
    for (uint32_t s = 0; s < stretchCount_; ++s) {
        const Stretch& stretch = stretches_[s];
        const float* data = ports_[stretch.First];
        uint32_t* seen = seen_ + stretch.First;
        if (stretch.Count == 1) { // a host that keeps each port apart: no call for it
            uint32_t bits;
            std::memcpy(&bits, data, sizeof bits);
            // As bits, an unchanged NaN counts as still.
            moved |= bits != *seen;
            *seen = bits;
            continue;
        }
        const size_t bytes = stretch.Count * sizeof(float);
        // Once a move is known the comparison is skipped, but the copy must still happen, or the
        // next look would report this stretch again.
        if (!moved && std::memcmp(seen, data, bytes) == 0) continue;
        std::memcpy(seen, data, bytes);
        moved = true;
    }
    return moved;
}
