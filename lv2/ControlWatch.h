// Whether any control input moved since the last look, for an instance
// whose run() should cost next to nothing while nothing happens. Most hosts
// keep their control values side by side in port order (one array of
// floats); such ports are compared a whole run at a time, the rest one by one.
#pragma once

#include "lv2/Ports.h"

#include <cstdint>

class ControlWatch {
public:
    // Host thread (or audio thread between runs), from connect_port: where
    // control input `port` lives; null forgets it. The next look reports a move.
    void Connect(uint32_t port, const float* data);
    // Audio thread, first thing in a run: whether any connected control
    // port's bits differ from the last look, or a port was connected since;
    // takes the new look. A port moved between this look and the readings
    // after it is reported at the next one.
    bool Moved();

private:
    // Ports First .. First + Count - 1 at consecutive floats from ports_[First].
    struct Stretch {
        uint8_t First;
        uint8_t Count;
    };
    static_assert(kPortCount <= 256, "a port's number fits a byte");
    void Lay();

    const float* ports_[kPortCount] = {};
    uint32_t seen_[kPortCount] = {};
    Stretch stretches_[kPortCount] = {};
    uint32_t stretchCount_ = 0;
    bool relaid_ = true; // connections changed: lay the stretches out again
};
