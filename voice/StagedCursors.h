// Which span each lane of a staged buffer is in and where it ends, as the
// staged passes walk the buffer. Internal to each unit that includes it.
#pragma once

#include "voice/SpanPlan.h"

#include <cstdint>

namespace {

// Which span each lane is in and where it ends.
template <int L>
struct Cursors {
    const SpanPlan* const* Plans;
    int Span[L];
    int32_t End[L];

    explicit Cursors(const SpanPlan* const* plans) : Plans(plans) {
        for (int l = 0; l < L; ++l) {
            Span[l] = 0;
            End[l] = plans[l]->End(0);
        }
    }
    int32_t NextEnd() const {
        int32_t next = End[0];
        for (int l = 1; l < L; ++l) next = End[l] < next ? End[l] : next;
        return next;
    }
    // Moves lane l on to its next span if its span ends at pos; true then.
    bool Advance(int l, int32_t pos) {
        if (End[l] != pos) return false;
        ++Span[l];
        End[l] = Plans[l]->End(Span[l]);
        return true;
    }
    const SpanStart& Current(int l) const { return Plans[l]->Span[Span[l]]; }
};

} // namespace
