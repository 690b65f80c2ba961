// How long the engine takes per voice and sample: a machine with 1 or 16
// tracks, every track playing, rendered in host buffers as a host would.
//   build/bench_render            (ns_per_voice_sample is the figure to read)
#include "plugin/Entry.h"
#include "plugin/Machine.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct ScratchOnly : HostServices {
    std::vector<float> scratch;
    explicit ScratchOnly(size_t n) : scratch(n) {}
    void Message(const char*) override {}
    int SongPosition() override { return 0; }
    int PatternRow() override { return 0; }
    bool IsPlaying() override { return true; }
    int TrackCount() override { return 0; }
    const char* MachineName() override { return "bench"; }
    void SetStatus(const char*) override {}
    float* ScratchBuffer() override { return scratch.data(); }
};

// Notes are restarted this often so that every envelope stays busy (a
// default note fades out after about 218 blocks).
constexpr int kRetriggerSamples = 16384;

void RenderTracks(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const int buffer = int(state.range(1));
    HostTiming timing{};
    timing.AudioRate = 44100;
    ScratchOnly services{static_cast<size_t>(buffer)};
    auto* m = static_cast<Machine*>(CreateMachine());
    m->Timing = &timing;
    m->Services = &services;
    m->Initialize(0);
    m->SetTrackCount(tracks);
    auto notes = [&] {
        for (int t = 0; t < tracks; ++t) m->TrackData[t].Note = MakeNote(2 + t % 5, 1 + (t * 5) % 12);
        m->ApplyValues();
        for (int t = 0; t < tracks; ++t) m->TrackData[t].Note = NoNote;
    };
    notes();
    std::vector<float> out(static_cast<size_t>(buffer));
    int sinceNotes = 0;
    for (auto _ : state) {
        m->Render(out.data(), buffer, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        sinceNotes += buffer;
        if (sinceNotes >= kRetriggerSamples) {
            sinceNotes = 0;
            notes();
        }
    }
    const double voiceSamples = double(state.iterations()) * tracks * buffer;
    state.SetItemsProcessed(int64_t(voiceSamples));
    // Seconds per voice-sample, printed with an SI prefix ("4.2n" is 4.2 ns).
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete static_cast<MachineBase*>(m);
}

} // namespace

BENCHMARK(RenderTracks)->ArgNames({"tracks", "buffer"})->Args({16, 256})->Args({1, 256});

BENCHMARK_MAIN();
