/*
 * Lets a first signal request a clean stop through a flag and a second one end the process. The
 * constructor clears the flag and installs the handler, jobs poll Flag, and the destructor
 * restores the old dispositions. Flag and tracked names are process-wide, because a signal handler
 * receives no object.
 */
#include "host/cli/StopSignals.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace cli {

namespace {
volatile std::sig_atomic_t gStop = 0;
// The tracked files: each name complete before its slot is marked used, so
// the handler reads only whole names.
char gTracked[StopSignals::kMaxTracked][PATH_MAX];
volatile std::sig_atomic_t gUsed[StopSignals::kMaxTracked] = {};

// Only async-signal-safe calls: unlink, signal, raise.
void OnSignal(int sig) {
    // Any caught signal counts as the second one, even if it differs from the first.
    if (!gStop) {
        gStop = 1;
        return;
    }
    for (int i = 0; i < StopSignals::kMaxTracked; ++i)
        if (gUsed[i]) unlink(gTracked[i]);
    // The default action must be back before raise, or this handler would run again.
    signal(sig, SIG_DFL);
    raise(sig); // delivered as the handler returns
}
} // namespace

StopSignals::StopSignals(std::initializer_list<int> signals, bool restart) {
    Catch(signals.begin(), int(signals.size()), restart);
}

StopSignals::StopSignals(bool restart) { Catch(kTerminatingSignals, kMaxSignals, restart); }

void StopSignals::Catch(const int* signals, int count, bool restart) {
    // Cleared before the handlers go in; afterwards, it could erase a signal that had just
    // arrived.
    gStop = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < count && count_ < kMaxSignals; ++i) {
        signals_[count_] = signals[i];
        sigaction(signals[i], &sa, &old_[count_]);
        ++count_;
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < count_; ++i) sigaction(signals_[i], &old_[i], nullptr);
}

const volatile std::sig_atomic_t* StopSignals::Flag() { return &gStop; }

void StopSignals::Track(const std::string& path) {
    // The slot also needs room for the terminating zero, so a path of PATH_MAX characters or more
    // is not tracked.
    if (path.size() >= PATH_MAX) return;
    for (int i = 0; i < kMaxTracked; ++i)
        if (!gUsed[i]) {
            std::memcpy(gTracked[i], path.c_str(), path.size() + 1);
            gUsed[i] = 1;
            return;
        }
}

void StopSignals::Untrack(const std::string& path) {
    for (int i = 0; i < kMaxTracked; ++i)
        if (gUsed[i] && path == gTracked[i]) gUsed[i] = 0;
}

} // namespace cli
