// Stop signals turned into a flag for as long as the object lives, so a long
// job (a render, live playback) ends cleanly instead of dying half-written.
#pragma once

#include <csignal>
#include <initializer_list>
#include <string>

namespace cli {

// Every signal whose default action ends the process and that a handler may
// catch: a job writing a file stops cleanly on any of them.
inline constexpr int kTerminatingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

class StopSignals {
public:
    // Host thread, before the job starts: clears the flag and catches
    // `signals`. `restart` restarts system calls a signal interrupts. One
    // object at a time: the flag is the process's. A second signal while the
    // flag is set (a job stuck where it cannot look at it, as in a machine's
    // Render that never returns) ends the process at once, as other tools
    // do, after removing the files Track names.
    StopSignals(std::initializer_list<int> signals, bool restart);
    // The same for every signal of kTerminatingSignals.
    explicit StopSignals(bool restart);
    // Host thread, after the job: each signal's disposition from before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Any thread: nonzero once one of the signals arrived.
    static const volatile std::sig_atomic_t* Flag();
    static bool Requested() { return *Flag() != 0; }

    // Host thread: a named temporary file that a process ended by a second
    // signal must not leave behind (Track), and once it is gone or renamed
    // (Untrack). At most kMaxTracked at once; further ones are not tracked.
    static void Track(const std::string& path);
    static void Untrack(const std::string& path);
    static constexpr int kMaxTracked = 4;

private:
    void Catch(const int* signals, int count, bool restart);
    static constexpr int kMaxSignals = int(sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]);
    int count_ = 0;
    int signals_[kMaxSignals] = {};
    struct sigaction old_[kMaxSignals] = {};
};

} // namespace cli
