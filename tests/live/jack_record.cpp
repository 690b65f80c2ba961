// lumo-jack-record: a small JACK client for the live tests. It registers one
// input port, records every period from its activation until SIGTERM, SIGINT
// or its time limit, and writes the samples as a mono 32-bit float WAV file,
// so a recording can be compared bit for bit with `lumo render`.
#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr double kDefaultSeconds = 60.0;
// 5 ms in nanoseconds: how long main sleeps between looks at the stop flag and at full.
constexpr long kPollNs = 5 * 1000000;

// The handler does no more than set this flag, since little else is allowed inside a signal
// handler; main's loop polls it and does the shutting down.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
// Installed as JACK's error and info callback, so the library's own messages are dropped.
void Quiet(const char*) {}

struct Recorder {
    jack_port_t* port = nullptr;
    std::vector<float> samples; // sized before activation; the callback only copies
    // Samples recorded so far. Process alone stores it; main reads it for the size of the file.
    std::atomic<size_t> length{0};
    std::atomic<int> xruns{0};
    // Set by the first period that does not fit whole. A recording that ends exactly at the
    // buffer's end sets it one period later.
    std::atomic<bool> full{false};
};

// JACK's process thread.
int Process(jack_nframes_t frames, void* arg) {
    auto* r = static_cast<Recorder*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(r->port, frames));
    size_t at = r->length.load(std::memory_order_relaxed);
    // Takes only what still fits: with room for 48000 samples and 47616 held, a period of 512
    // gives 384 and sets full. Later periods then copy 0.
    size_t n = std::min<size_t>(frames, r->samples.size() - at);
    std::memcpy(r->samples.data() + at, in, n * sizeof(float));
    // Stored after the copy, with release, so that whoever acquires the length also sees the
    // samples below it.
    r->length.store(at + n, std::memory_order_release);
    if (n < frames) r->full.store(true, std::memory_order_release);
    return 0;
}

// JACK's notification thread.
int Xrun(void* arg) {
    static_cast<Recorder*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Writes the low byte first whatever the host's byte order, as WAV headers need: 16 becomes 10 00
// 00 00 in hex.
void Put32(FILE* f, uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void Put16(FILE* f, uint16_t v) {
    unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

bool WriteWav(const std::string& path, const float* s, size_t n, uint32_t rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    constexpr uint16_t kFloatFormat = 3;
    uint32_t bytes = uint32_t(n * sizeof(float));
    std::fwrite("RIFF", 1, 4, f);
    // The size of all that follows this field: WAVE, then the fmt, fact and data chunks with their
    // 8-byte headers, 48 + bytes. 100 samples give 448, in a file of 456 bytes.
    Put32(f, 4 + (8 + 16) + (8 + 4) + (8 + bytes));
    std::fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, kFloatFormat);
    Put16(f, 1);
    Put32(f, rate);
    // Bytes per second: one channel of 4-byte samples, so 192000 at 48000 Hz.
    Put32(f, rate * 4);
    Put16(f, 4);
    Put16(f, 32);
    std::fwrite("fact", 1, 4, f);
    Put32(f, 4);
    Put32(f, uint32_t(n));
    std::fwrite("data", 1, 4, f);
    Put32(f, bytes);
    std::fwrite(s, sizeof(float), n, f); // little-endian host
    return std::fclose(f) == 0;
}

int Usage() {
    std::fprintf(stderr, "usage: lumo-jack-record --out FILE.wav [--name CLIENT] [--seconds MAX] [--ready FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string out, name = "lumo-rec", ready;
    double seconds = kDefaultSeconds;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option takes a value, so an option in last place ends in the usage text.
        if (i + 1 >= argc) return Usage();
        if (a == "--out")
            out = argv[++i];
        else if (a == "--name")
            name = argv[++i];
        else if (a == "--ready")
            ready = argv[++i];
        else if (a == "--seconds")
            seconds = std::atof(argv[++i]);
        else
            return Usage();
    }
    // Written as a negation so that NaN is refused too; text that is no number reads as 0 and is
    // refused as well.
    if (out.empty() || !(seconds > 0)) return Usage();

    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackUseExactName), &status);
    if (!client) {
        std::fprintf(stderr, "lumo-jack-record: cannot open JACK client '%s' (status 0x%x)\n", name.c_str(), status);
        return 2;
    }
    Recorder r;
    uint32_t rate = jack_get_sample_rate(client);
    // Allocated in full here, so the process callback never has to: 60 s at 48000 Hz is 2880000
    // floats.
    r.samples.assign(size_t(seconds * rate), 0.0f);
    r.port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!r.port) {
        std::fprintf(stderr, "lumo-jack-record: cannot register the input port\n");
        jack_client_close(client);
        return 1;
    }
    // Both callbacks must be set before activation; r outlives the client, which is closed before
    // main returns.
    jack_set_process_callback(client, Process, &r);
    jack_set_xrun_callback(client, Xrun, &r);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "lumo-jack-record: cannot activate\n");
        jack_client_close(client);
        return 1;
    }
    // Created only after activation, so a script that waits for this file knows the client is
    // running.
    if (!ready.empty()) {
        if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
    }
    const timespec poll{0, kPollNs};
    while (!gStop && !r.full.load(std::memory_order_acquire)) nanosleep(&poll, nullptr);
    // Once this returns Process is no longer called, so the length and samples stay fixed while
    // the file is written.
    jack_deactivate(client);
    jack_client_close(client);
    size_t n = r.length.load(std::memory_order_acquire);
    if (!WriteWav(out, r.samples.data(), n, rate)) {
        std::fprintf(stderr, "lumo-jack-record: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "lumo-jack-record: %zu frames at %u Hz, %d xruns%s\n", n, rate,
                 r.xruns.load(std::memory_order_relaxed), r.full.load() ? " (time limit reached)" : "");
    return 0;
}
