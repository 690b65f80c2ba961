// Sets the process's SampleRate for one scope and restores the value it had.
#pragma once

#include "patch/Parameter.h"

namespace support {

struct RateScope {
    int32_t Saved;
    explicit RateScope(int32_t rate) : Saved(SampleRate.load()) { SampleRate.store(rate); }
    ~RateScope() { SampleRate.store(Saved); }
    RateScope(const RateScope&) = delete;
    RateScope& operator=(const RateScope&) = delete;
};

} // namespace support
