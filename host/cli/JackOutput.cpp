#include "host/cli/JackOutput.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

namespace cli {

namespace {

constexpr int kPlaybackPortsConnected = 2; // a mono output feeds left and right
constexpr int64_t kPpm = 1000000;

// libjack prints its own diagnostics (several lines when no server runs);
// this host reports failures itself, in one line.
void Quiet(const char*) {}

int64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t); // vDSO: no system call, safe in the callback
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string StatusText(jack_status_t status) {
    if (status & JackNameNotUnique) return "the client name is taken";
    if (status & JackVersionError) return "the JACK server speaks another protocol version";
    if (status & JackShmFailure) return "no access to JACK's shared memory";
    if (status & JackInitFailure) return "the client could not be initialised";
    return "the JACK server refused the client";
}

} // namespace

JackOutput::~JackOutput() { Close(); }

JackOpen JackOutput::Open(const std::string& name, std::string& error) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client_) {
        if (status & JackServerFailed) {
            error = "no JACK server is running (start one first, e.g. 'jackd -d alsa'; see the README)";
            return JackOpen::NoServer;
        }
        error = StatusText(status);
        return JackOpen::Failed;
    }
    rate_ = int(jack_get_sample_rate(client_));
    int period = int(jack_get_buffer_size(client_));
    maxBuffer_ = std::max(kMaxPeriod, period);
    bufferSize_.store(period, std::memory_order_relaxed);
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!port_) {
        error = "could not register the output port";
        Close();
        return JackOpen::Failed;
    }
    portName_ = jack_port_name(port_);
    jack_set_process_callback(client_, Process, this);
    jack_set_buffer_size_callback(client_, BufferSizeChanged, this);
    jack_set_sample_rate_callback(client_, SampleRateChanged, this);
    jack_on_shutdown(client_, Shutdown, this);
    return JackOpen::Ok;
}

void JackOutput::SetRender(RenderFn fn, void* client) {
    renderClient_ = client;
    render_.store(fn, std::memory_order_release);
}

bool JackOutput::Activate(std::string& error) {
    if (!client_ || jack_activate(client_) != 0) {
        error = "the JACK server did not activate the client";
        return false;
    }
    active_ = true;
    return true;
}

bool JackOutput::Connect(const std::vector<std::string>& ports, std::vector<std::string>& connected,
                         std::string& error) {
    std::vector<std::string> targets = ports;
    if (targets.empty()) {
        const char** physical =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        for (int i = 0; physical && physical[i] && i < kPlaybackPortsConnected; ++i) targets.push_back(physical[i]);
        if (physical) jack_free(physical);
    }
    for (const std::string& t : targets) {
        int rc = jack_connect(client_, portName_.c_str(), t.c_str());
        if (rc != 0 && rc != EEXIST) {
            error = "could not connect " + portName_ + " to '" + t + "' (list the ports with jack_lsp)";
            return false;
        }
        connected.push_back(t);
    }
    return true;
}

JackStats JackOutput::Stats() const {
    JackStats s;
    s.Periods = periods_.load(std::memory_order_relaxed);
    s.Xruns = xruns_.load(std::memory_order_relaxed);
    s.PeakLoad = double(peakLoadPpm_.load(std::memory_order_relaxed)) / kPpm;
    s.BufferSize = bufferSize_.load(std::memory_order_relaxed);
    return s;
}

void JackOutput::Close() {
    if (!client_) return;
    if (active_) jack_deactivate(client_);
    active_ = false;
    jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
}

bool JackOutput::CloseWithin(int ms) {
    if (!client_) return true;
    // From here a late callback renders silence: the render side may be gone.
    render_.store(nullptr, std::memory_order_release);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([this, done] {
        Close();
        done->store(true, std::memory_order_release);
    }).detach();
    const timespec step{0, 1000000};
    for (int waited = 0; waited < ms; ++waited) {
        if (done->load(std::memory_order_acquire)) return true;
        nanosleep(&step, nullptr);
    }
    return done->load(std::memory_order_acquire);
}

// JACK's process thread, once per period. A cycle that does not start where
// the last one ended follows periods that went by without this client.
int JackOutput::Process(uint32_t frames, void* self) {
    auto* o = static_cast<JackOutput*>(self);
    int64_t start = NowNs();
    const uint32_t cycleStart = jack_last_frame_time(o->client_);
    if (o->started_ && cycleStart != o->nextFrame_)
        o->xruns_.store(o->xruns_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    o->started_ = true;
    o->nextFrame_ = cycleStart + frames;
    auto* out = static_cast<float*>(jack_port_get_buffer(o->port_, frames));
    if (RenderFn render = o->render_.load(std::memory_order_acquire))
        render(o->renderClient_, out, int(frames));
    else
        std::memset(out, 0, sizeof(float) * frames);
    int64_t spent = NowNs() - start;
    int64_t periodNs = int64_t(frames) * 1000000000 / std::max(o->rate_, 1);
    if (periodNs > 0) {
        int64_t load = spent * kPpm / periodNs;
        if (load > o->peakLoadPpm_.load(std::memory_order_relaxed))
            o->peakLoadPpm_.store(load, std::memory_order_relaxed);
    }
    o->periods_.store(o->periods_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return 0;
}

// JACK's notification thread, with the process thread held. The render side
// was prepared for MaxBuffer() frames and cuts longer periods itself, so a
// new period needs nothing but noting.
int JackOutput::BufferSizeChanged(uint32_t frames, void* self) {
    static_cast<JackOutput*>(self)->bufferSize_.store(int(frames), std::memory_order_relaxed);
    return 0;
}

// JACK's notification thread. The machine's rate is fixed at Initialize; the
// host stops rather than play at the wrong pitch.
int JackOutput::SampleRateChanged(uint32_t rate, void* self) {
    auto* o = static_cast<JackOutput*>(self);
    if (int(rate) != o->rate_) o->rateChanged_.store(true, std::memory_order_release);
    return 0;
}

// A JACK thread, when the server goes away; the client may only be closed now.
void JackOutput::Shutdown(void* self) { static_cast<JackOutput*>(self)->gone_.store(true, std::memory_order_release); }

} // namespace cli
