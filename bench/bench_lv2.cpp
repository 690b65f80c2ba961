// What an LV2 host pays for Lumo's run(), next to Debian's mda JX10 (an
// 8-voice LV2 synth, package mda-lv2) in the same host on the same notes:
//   build/bench_lv2        (read cpu_ms_per_s: milliseconds of run() per second of audio)
//   bench/compare-lv2.sh   the same, with the ratios:
//     idle / sixteen playing      (an instance with no note sounding costs next to nothing;
//                                  idle after notes: half a minute after sixteen were released)
//     Lumo eight / JX10 eight     (eight held keys; EightSideBySide plays both
//                                  in turns of a millisecond, for a ratio the
//                                  machine's changing load moves less)
//     keys as played              (eight or sixteen keys struck again every
//                                  0.25 s, at 64 and 256 frames; velocity 127
//                                  against 100)
//     an idle run() call, and one instance's heap and instantiate time
// Both plug-ins are loaded with liblilv from build/lumo.lv2 and /usr/lib/lv2,
// run at 48 kHz in 256-frame blocks; every record's hold is on for Lumo, so
// held keys sound for as long as they are held, as JX10's do.
#include "tests/support/Lv2HostSide.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256; // frames per run() but where a benchmark says otherwise
constexpr size_t kAtomCapacity = 8192;
constexpr const char* kLumo = "urn:vornik:lumo";
constexpr const char* kJx10 = "http://drobilla.net/plugins/mda/JX10";
// Blocks run before timing starts: past every attack and decay.
constexpr int kSettleBlocks = 400;
constexpr int kTurnBlocks = 64;             // about a millisecond of run() each
constexpr uint32_t kRestrikeFrames = 12000; // keys played: struck again every 0.25 s

using support::g_features;

LilvWorld* World() {
    static LilvWorld* world = [] {
        LilvWorld* w = lilv_world_new();
        LilvNode* path = lilv_new_string(w, LUMO_BUILD_DIR ":/usr/lib/lv2");
        lilv_world_set_option(w, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(w);
        return w;
    }();
    return world;
}

// One instance with every port connected as a generic host connects it:
// controls at their defaults (or as `set`), audio to buffers, the first atom
// input to a MIDI sequence, atom outputs to empty sequences.
class Host {
public:
    Host(const char* uri, const std::vector<std::pair<std::string, float>>& set, uint32_t block = kBlock)
        : block_(block) {
        LilvWorld* w = World();
        LilvNode* u = lilv_new_uri(w, uri);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), u);
        lilv_node_free(u);
        if (!plugin_) return;
        instance_ = lilv_plugin_instantiate(plugin_, kRate, g_features);
        if (!instance_) return;
        uint32_t n = lilv_plugin_get_num_ports(plugin_);
        controls_.assign(n, 0);
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, controls_.data());
        audio_.resize(n);
        atoms_.resize(n);
        LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
        LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
        LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < n; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
            std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
            for (const auto& [name, value] : set)
                if (name == symbol) controls_[i] = value;
            if (lilv_port_is_a(plugin_, port, control)) {
                if (controls_[i] != controls_[i]) controls_[i] = 0;
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            } else if (lilv_port_is_a(plugin_, port, audio)) {
                audio_[i].assign(block_, 0);
                lilv_instance_connect_port(instance_, i, audio_[i].data());
            } else if (lilv_port_is_a(plugin_, port, atom)) {
                atoms_[i].assign(kAtomCapacity, 0);
                if (lilv_port_is_a(plugin_, port, input) && midi_ < 0)
                    midi_ = int(i);
                else
                    outputs_.push_back(i);
                lilv_instance_connect_port(instance_, i, atoms_[i].data());
            }
        }
        for (LilvNode* node : {control, audio, atom, input}) lilv_node_free(node);
        if (midi_ >= 0) midiIn_.emplace(atoms_[midi_].data(), kAtomCapacity);
        lilv_instance_activate(instance_);
    }
    ~Host() {
        if (!instance_) return;
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    bool Ok() const { return instance_ && midi_ >= 0; }

    // One block, with these note-offs and then note-ons at its first frame.
    void Run(const std::vector<int>& keys = {}, const std::vector<int>& offs = {}, uint8_t velocity = 100) {
        support::MidiSequence& seq = *midiIn_;
        seq.Clear();
        for (size_t k = 0; k < offs.size() + keys.size(); ++k) { // the offs first: a key struck again
            const bool on = k >= offs.size();
            const uint8_t bytes[3] = {uint8_t(on ? 0x90 : 0x80), uint8_t(on ? keys[k - offs.size()] : offs[k]),
                                      velocity};
            if (!seq.Add(0, bytes)) std::abort(); // the notes of one block always fit
        }
        // Atom outputs: room for the plug-in to write into. The host knows
        // them from the start: a run() call is timed with what a host does
        // for every block, not with a search through the plug-in's ports.
        for (uint32_t i : outputs_) {
            auto* out = reinterpret_cast<LV2_Atom*>(atoms_[i].data());
            out->type = 0;
            out->size = uint32_t(kAtomCapacity - sizeof(LV2_Atom));
        }
        lilv_instance_run(instance_, block_);
    }
    uint32_t Block() const { return block_; }

private:
    uint32_t block_;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    std::vector<float> controls_;
    std::vector<std::vector<float>> audio_;
    std::vector<std::vector<uint8_t>> atoms_;
    int midi_ = -1;
    std::vector<uint32_t> outputs_; // the atom outputs
    std::optional<support::MidiSequence> midiIn_;
};

std::vector<std::pair<std::string, float>> LumoHolds() {
    std::vector<std::pair<std::string, float>> set;
    for (const char* record : {"osc1_amp", "osc1_pw", "osc2_amp", "osc2_pw", "cutoff", "resonance", "noise_amp"})
        set.push_back({std::string(record) + "_hold", 1});
    return set;
}

std::vector<int> Keys(int count) {
    std::vector<int> keys;
    for (int i = 0; i < count; ++i) keys.push_back(48 + 3 * i);
    return keys;
}

// `keys` go down at once and stay down (or, with `release`, go up again at
// once and are left `settle` blocks to fade); the blocks after that are timed.
void Play(benchmark::State& state, const char* uri, const std::vector<std::pair<std::string, float>>& set, int keys,
          bool release = false, int settle = kSettleBlocks) {
    Host host(uri, set);
    if (!host.Ok()) {
        state.SkipWithError("plug-in not found (build/lumo.lv2, mda-lv2)");
        return;
    }
    host.Run(Keys(keys));
    if (release) host.Run({}, Keys(keys));
    for (int i = 0; i < settle; ++i) host.Run();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) host.Run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double audio = double(state.iterations()) * kBlock / kRate;
    state.counters["cpu_ms_per_s"] = 1000 * seconds / audio; // milliseconds of run() per second of audio
}

// `keys` struck every kRestrikeFrames (up and down again in one block), at
// range(0) frames a block and velocity range(1); timed from the first strike.
void Played(benchmark::State& state, const char* uri, const std::vector<std::pair<std::string, float>>& set, int keys) {
    Host host(uri, set, uint32_t(state.range(0)));
    if (!host.Ok()) {
        state.SkipWithError("plug-in not found (build/lumo.lv2, mda-lv2)");
        return;
    }
    const std::vector<int> struck = Keys(keys);
    const uint8_t velocity = uint8_t(state.range(1));
    uint32_t sinceStrike = kRestrikeFrames;
    int64_t blocks = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (sinceStrike >= kRestrikeFrames) {
            host.Run(struck, struck, velocity);
            sinceStrike = 0;
        } else {
            host.Run();
        }
        sinceStrike += host.Block();
        ++blocks;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_ms_per_s"] = 1000 * seconds / (double(blocks) * host.Block() / kRate);
}

// What one idle run() call costs at range(0) frames, in ns: no key ever
// struck, or (range(1) = 1) sixteen struck and released half a minute before.
void IdleCall(benchmark::State& state) {
    Host host(kLumo, LumoHolds(), uint32_t(state.range(0)));
    if (!host.Ok()) {
        state.SkipWithError("plug-in not found (build/lumo.lv2)");
        return;
    }
    if (state.range(1)) {
        host.Run(Keys(16));
        host.Run({}, Keys(16));
        for (uint32_t n = 0; n < 30 * uint32_t(kRate); n += host.Block()) host.Run();
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) host.Run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_run"] = 1e9 * seconds / double(state.iterations());
}

// The heap one instance takes (fresh, and after sixteen keys have played
// for a second: nothing more) and the time lilv_plugin_instantiate takes,
// in microseconds; the host's own buffers are not counted.
void LumoInstance(benchmark::State& state) {
    Host warm(kLumo, {}); // the world loaded and the binary mapped before timing
    if (!warm.Ok()) {
        state.SkipWithError("plug-in not found (build/lumo.lv2)");
        return;
    }
    LilvNode* uri = lilv_new_uri(World(), kLumo);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), uri);
    lilv_node_free(uri);
    auto heap = [] {
        struct mallinfo2 m = mallinfo2();
        return double(m.uordblks + m.hblkhd);
    };
    double bytes = 0, micros = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double before = heap();
        auto start = std::chrono::steady_clock::now();
        LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, g_features);
        micros += 1e6 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += heap() - before;
        lilv_instance_free(instance);
        ++n;
    }
    state.counters["instance_kB"] = bytes / double(n) / 1024;
    state.counters["instantiate_us"] = micros / double(n);
    // After playing: sixteen keys for a second through a host.
    {
        Host host(kLumo, LumoHolds());
        const double fresh = heap();
        host.Run(Keys(16));
        for (int i = 0; i < int(kRate) / int(kBlock); ++i) host.Run();
        state.counters["grown_after_playing_kB"] = (heap() - fresh) / 1024;
    }
}

// Eight keys on both plug-ins, in turns of kTurnBlocks blocks each, each turn
// timed on its own: both see the same load, which on a shared machine moves
// within seconds, so their ratio holds better than that of two benchmarks run
// apart. A turn is long enough for each to run from warm caches, as it does
// alone, and short enough for the load not to move during it.
void EightSideBySide(benchmark::State& state) {
    Host lumo(kLumo, LumoHolds()), jx10(kJx10, {});
    if (!lumo.Ok() || !jx10.Ok()) {
        state.SkipWithError("plug-in not found (build/lumo.lv2, mda-lv2)");
        return;
    }
    for (Host* host : {&lumo, &jx10}) {
        host->Run(Keys(8));
        for (int i = 0; i < kSettleBlocks; ++i) host->Run();
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration lumoTime{}, jx10Time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kTurnBlocks; ++i) lumo.Run();
        const auto between = Clock::now();
        for (int i = 0; i < kTurnBlocks; ++i) jx10.Run();
        lumoTime += between - start;
        jx10Time += Clock::now() - between;
    }
    const double audio = double(state.iterations()) * kTurnBlocks * kBlock / kRate;
    state.counters["cpu_ms_per_s"] = 1000 * std::chrono::duration<double>(lumoTime).count() / audio;
    state.counters["jx10_ms_per_s"] = 1000 * std::chrono::duration<double>(jx10Time).count() / audio;
    state.counters["ratio"] = std::chrono::duration<double>(lumoTime) / std::chrono::duration<double>(jx10Time);
}

void LumoIdle(benchmark::State& state) { Play(state, kLumo, LumoHolds(), 0); }
// Sixteen notes played and released half a minute before: their voices at rest.
void LumoIdleAfterNotes(benchmark::State& state) {
    Play(state, kLumo, LumoHolds(), 16, true, 30 * int(kRate) / kBlock);
}
void LumoEight(benchmark::State& state) { Play(state, kLumo, LumoHolds(), 8); }
void LumoSixteen(benchmark::State& state) { Play(state, kLumo, LumoHolds(), 16); }
void Jx10Idle(benchmark::State& state) { Play(state, kJx10, {}, 0); }
void Jx10Eight(benchmark::State& state) { Play(state, kJx10, {}, 8); }

void LumoPlayedEight(benchmark::State& state) { Played(state, kLumo, LumoHolds(), 8); }
void LumoPlayedSixteen(benchmark::State& state) { Played(state, kLumo, LumoHolds(), 16); }
void Jx10PlayedEight(benchmark::State& state) { Played(state, kJx10, {}, 8); }

// First: the CSV output's columns are the counters of its first benchmark.
BENCHMARK(EightSideBySide);
BENCHMARK(LumoIdle);
BENCHMARK(LumoIdleAfterNotes);
BENCHMARK(LumoEight);
BENCHMARK(LumoSixteen);
BENCHMARK(Jx10Idle);
BENCHMARK(Jx10Eight);
BENCHMARK(LumoPlayedEight)->ArgNames({"frames", "velocity"})->Args({64, 100})->Args({256, 100})->Args({256, 127});
BENCHMARK(Jx10PlayedEight)->ArgNames({"frames", "velocity"})->Args({64, 100})->Args({256, 100});
BENCHMARK(LumoPlayedSixteen)->ArgNames({"frames", "velocity"})->Args({256, 100});
BENCHMARK(IdleCall)->ArgNames({"frames", "after_notes"})->ArgsProduct({{64, 256}, {0, 1}});
BENCHMARK(LumoInstance)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
