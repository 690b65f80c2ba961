/*
 * Points a set of signals at one handler that raises a flag for loops to poll, and gives each
 * signal its earlier action back when the object is destroyed.
 */
#include "host/cli/StopSignals.h"

namespace cli {

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
} // namespace

StopSignals::StopSignals(std::initializer_list<int> signals, bool restart) {
    gStop = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    // Without SA_RESTART a signal can make a blocking call return with EINTR, so a waiting loop
    // gets to look at the flag.
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&sa.sa_mask);
    for (int s : signals) {
        if (count_ == kMaxSignals) break;
        signals_[count_] = s;
        sigaction(s, &sa, &old_[count_]);
        ++count_;
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < count_; ++i) sigaction(signals_[i], &old_[i], nullptr);
}

const volatile std::sig_atomic_t* StopSignals::Flag() { return &gStop; }

} // namespace cli
