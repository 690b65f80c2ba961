// One JACK client with one mono output port: the host's real-time audio
// output. Its process callback hands the port's buffer to a render function,
// measures how much of the period that took and counts the periods missed
// (from the cycles' frame times: a registered xrun callback is a notification
// the server waits on, and a stopped client would wedge it). Period changes
// arrive on JACK's notification thread and are only noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace cli {

enum class JackOpen { Ok, NoServer, Failed };

struct JackStats {
    int64_t Periods = 0; // process callbacks run
    int Xruns = 0;       // times one or more periods went by without a callback
    double PeakLoad = 0; // longest callback, as a fraction of its period
    int BufferSize = 0;  // the period at the end, in frames
};

class JackOutput {
public:
    // Audio thread: fill out[0 .. frames). Must not allocate, lock or block.
    using RenderFn = void (*)(void* client, float* out, int frames);

    // JACK's largest period. The render side is prepared for this many
    // frames at once, so a later period change needs no new memory.
    static constexpr int kMaxPeriod = 8192;

    JackOutput() = default;
    ~JackOutput(); // Close()
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    // Host thread. Opens client `name` (JACK may add a suffix when the name
    // is taken) on the server JACK_DEFAULT_SERVER names, or the default one;
    // never starts a server. On failure `error` is one line.
    JackOpen Open(const std::string& name, std::string& error);

    int Rate() const { return rate_; }
    // The longest block the render function is ever asked for in one piece
    // when prepared for it: the larger of kMaxPeriod and the period at Open.
    int MaxBuffer() const { return maxBuffer_; }
    const std::string& PortName() const { return portName_; }

    // Host thread, before Activate. `fn` runs on JACK's process thread.
    void SetRender(RenderFn fn, void* client);
    bool Activate(std::string& error);

    // Host thread, after Activate: connects the output to each of `ports`,
    // or, when `ports` is empty, to the first two physical playback ports if
    // there are any. `connected` lists what it reached.
    bool Connect(const std::vector<std::string>& ports, std::vector<std::string>& connected, std::string& error);

    // Any thread. The server shut down, or changed its sample rate, under us.
    bool ServerGone() const { return gone_.load(std::memory_order_acquire); }
    bool RateChanged() const { return rateChanged_.load(std::memory_order_acquire); }

    // Host thread. Best read after Close, when the counters are final.
    JackStats Stats() const;

    // Host thread: deactivates (the process callback has returned for good
    // when this returns) and closes the client.
    void Close();
    // Host thread: Close, given at most `ms` milliseconds. False when the
    // server did not answer in time: the client is then abandoned (its
    // callbacks render silence and touch nothing else) and the object must
    // be left alive for the rest of the process.
    bool CloseWithin(int ms);

private:
    static int Process(uint32_t frames, void* self);
    static int BufferSizeChanged(uint32_t frames, void* self);
    static int SampleRateChanged(uint32_t rate, void* self);
    static void Shutdown(void* self);

    _jack_client* client_ = nullptr;
    _jack_port* port_ = nullptr;
    bool active_ = false;
    int rate_ = 0;
    int maxBuffer_ = 0;
    std::string portName_;
    std::atomic<RenderFn> render_{nullptr};
    void* renderClient_ = nullptr;

    // Written by the process thread only.
    std::atomic<int64_t> periods_{0};
    std::atomic<int> xruns_{0};
    bool started_ = false;                // a cycle ran: nextFrame_ holds its successor's start
    uint32_t nextFrame_ = 0;              // the frame time the next cycle starts at when none is missed
    std::atomic<int64_t> peakLoadPpm_{0}; // parts per million of a period
    // Written by the notification thread only.
    std::atomic<int> bufferSize_{0};
    std::atomic<bool> gone_{false};
    std::atomic<bool> rateChanged_{false};
};

} // namespace cli
