// Stop signals turned into a flag for as long as the object lives, so a long
// job (a render, live playback) ends cleanly instead of dying half-written.
#pragma once

#include <csignal>
#include <initializer_list>

namespace cli {

class StopSignals {
public:
    // Host thread, before the job starts: clears the flag and catches
    // `signals`. `restart` restarts system calls a signal interrupts. One
    // object at a time: the flag is the process's.
    StopSignals(std::initializer_list<int> signals, bool restart);
    // Host thread, after the job: each signal's disposition from before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Any thread: nonzero once one of the signals arrived.
    static const volatile std::sig_atomic_t* Flag();
    static bool Requested() { return *Flag() != 0; }

private:
    static constexpr int kMaxSignals = 4;
    int count_ = 0;
    int signals_[kMaxSignals] = {};
    struct sigaction old_[kMaxSignals] = {};
};

} // namespace cli
