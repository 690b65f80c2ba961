// How long the engine takes per voice and sample, on both render paths
// (staged: all voices at once with AVX2; plain: voice by voice), next to the
// bare chains they are measured against:
//   build/bench_render                 every figure (read ns_per_voice_sample)
//   bench/compare.sh [build]           the same, with the ratios the goals are stated in
// Render*: the machine's whole Render as a host calls it (timeline, control
// updates, envelopes, DSP_Add), 256-sample buffers at 44100 Hz.
#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/support/MachineRig.h"
#include "voice/SampleChain.h"
#include "voice/StagedRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kBuffer = 256;
constexpr int kRate = 44100;
// Notes are restarted this often so that every envelope stays busy (a
// default note fades out after about 218 blocks, some 0.63 s): every voice
// sounds all the time.
constexpr int kRetriggerSamples = 16384;
// RenderPlaying's other workload: notes restarted about once a second, so
// that each voice also spends a third of the time in the first part of its
// tail.
constexpr int kOnceASecond = kRate;
// How long silent voices have been left alone before they are timed: long
// past the release, deep in the filters' decay.
constexpr int kSilentSeconds = 120;

enum Path { Plain = 0, Staged = 1 };

// A machine on the chosen path and its workload's notes.
struct Bench {
    support::MachineRig rig;
    Machine* m;
    int tracks;
    std::vector<float> out = std::vector<float>(kStagedMaxBuffer);

    Bench(int trackCount, bool staged, int rate = kRate)
        : rig(rate, trackCount, 0.0f, false, kStagedMaxBuffer), m(rig.M), tracks(trackCount) {
        m->Staged = staged && StagedRenderSupported();
    }
    // Each track its own note, and each started at its own sample so that
    // every voice has its own 128-sample grid.
    void Notes(int stagger) {
        for (int t = 0; t < tracks; ++t) {
            m->TrackData[t].Note = MakeNote(2 + t % 5, 1 + (t * 5) % 12);
            m->ApplyValues();
            m->TrackData[t].Note = NoNote;
            if (stagger) m->Render(out.data(), stagger, 0);
        }
    }
    void NoteOffs() {
        for (int t = 0; t < tracks; ++t) m->TrackData[t].Note = NoteOff;
        m->ApplyValues();
        for (int t = 0; t < tracks; ++t) m->TrackData[t].Note = NoNote;
    }
};

void PerVoiceSample(benchmark::State& state, double voiceSamples) {
    state.SetItemsProcessed(int64_t(voiceSamples));
    // Seconds per voice-sample, printed with an SI prefix ("4.2n" is 4.2 ns).
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SkipWithoutAvx2(benchmark::State& state, bool staged) {
    if (staged && !StagedRenderSupported()) state.SkipWithError("no AVX2 (or LUMO_FORCE_SCALAR is set)");
}

// The staggered first notes, then buffer after buffer, every voice struck
// again each `every` samples.
void RenderRestarting(benchmark::State& state, Bench& b, int64_t every) {
    b.Notes(37);
    int sinceNotes = 0;
    for (auto _ : state) {
        b.m->Render(b.out.data(), kBuffer, 0);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
        sinceNotes += kBuffer;
        if (sinceNotes >= every) {
            sinceNotes = 0;
            b.Notes(0);
        }
    }
    PerVoiceSample(state, double(state.iterations()) * b.tracks * kBuffer);
}

// Voices playing, notes restarted every range(2) samples.
void RenderPlaying(benchmark::State& state) {
    const bool staged = state.range(1) == Staged;
    SkipWithoutAvx2(state, staged);
    Bench b(int(state.range(0)), staged);
    RenderRestarting(state, b, state.range(2));
}

// RenderPlaying's sixteen voices with the full voice's sources: range(2) 0
// the default voicing, 1 osc 2 on (an octave down) with both oscillators on
// pulse, 2 an LFO on every record (each shape in turn, small depths), 3
// the detune records held, as the players hold every record (no detune).
enum FullVoicing { DefaultVoicing = 0, TwoPulses = 1, LfosEverywhere = 2, HeldDetune = 3 };
void SetVoicing(Voicing& v, int64_t voicing) {
    if (voicing == HeldDetune)
        for (ParamData& pd : v.Detune) pd.Hold = true;
    if (voicing == TwoPulses) {
        v.Osc1Wave.store(kWavePulse);
        v.Osc2Wave.store(kWavePulse);
        v.Osc2Octave.store(-1);
    }
    if (voicing == LfosEverywhere) {
        for (int r = 0; r < kVoicedRecordCount; ++r) {
            v.Lfo[r].Shape.store(r % kLfoShapes);
            v.Lfo[r].Rate.store(40 + 9 * r);
            v.Lfo[r].Depth.store(10);
            v.Lfo[r].Enabled.store(1);
        }
    }
}

void RenderVoiced(benchmark::State& state) {
    const bool staged = state.range(1) == Staged;
    SkipWithoutAvx2(state, staged);
    Bench b(int(state.range(0)), staged);
    SetVoicing(b.m->Voicing, state.range(2));
    RenderRestarting(state, b, kRetriggerSamples);
}

// Notes as a pattern plays them: each voice struck again about once a
// second (range(2) samples apart), each at a moment of its own, so that
// every voice runs on its own 128-sample grid and is silent part of the
// time. The host cuts its buffer where a note falls, as at a row's start.
void Staggered(benchmark::State& state, int waves) {
    const bool staged = state.range(1) == Staged;
    SkipWithoutAvx2(state, staged);
    Bench b(int(state.range(0)), staged);
    b.m->Voicing.Waves.store(waves);
    const int64_t interval = state.range(2);
    std::vector<int64_t> due(size_t(b.tracks));
    for (int t = 0; t < b.tracks; ++t) due[size_t(t)] = (interval * t) / b.tracks + 37 * t; // apart, off any grid
    int64_t now = 0;
    for (auto _ : state) {
        int done = 0;
        while (done < kBuffer) {
            int next = kBuffer;
            for (int64_t d : due) next = int(std::min<int64_t>(next, std::max<int64_t>(d - now, done)));
            if (next > done) b.m->Render(b.out.data() + done, next - done, 0);
            now += next - done;
            done = next;
            for (int t = 0; t < b.tracks; ++t)
                if (due[size_t(t)] == now && done < kBuffer) {
                    b.m->TrackData[t].Note = MakeNote(2 + t % 5, 1 + (t * 5) % 12);
                    due[size_t(t)] += interval;
                }
            b.m->ApplyValues();
            for (int t = 0; t < b.tracks; ++t) b.m->TrackData[t].Note = NoNote;
        }
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    PerVoiceSample(state, double(state.iterations()) * b.tracks * kBuffer);
}
void RenderStaggered(benchmark::State& state) { Staggered(state, kWavesClassic); }
// The same on clean waves: the voices above C-4 read the copies, their
// tails rest and ring as the classic ones do.
void RenderStaggeredCleanWaves(benchmark::State& state) { Staggered(state, kWavesClean); }

// Voices left alone for minutes after their note-offs: still rendered (the
// filters ring down to nothing), and they must cost no more than playing ones.
// The same patch otherwise as RenderPlaying's. With `tones`, each voice's
// velocity moves its cutoff (velocity tone), so each filter rings round a
// cycle of its own.
void Silent(benchmark::State& state, bool tones) {
    const bool staged = state.range(1) == Staged;
    SkipWithoutAvx2(state, staged);
    Bench b(int(state.range(0)), staged);
    SetOffset(b.m->Patch.Resonance, int(state.range(2)));
    if (tones) {
        b.m->Voicing.VelocityTone.store(127);
        for (int t = 0; t < b.tracks; ++t) b.m->TrackData[t].Velocity = uint8_t(60 + 4 * t);
    }
    b.Notes(37);
    b.m->Render(b.out.data(), kBuffer, 0);
    b.NoteOffs();
    for (int n = 0; n < kSilentSeconds * kRate; n += kBuffer) b.m->Render(b.out.data(), kBuffer, 0);
    int atRest = 0;
    for (const Voice& v : b.m->Voices) atRest += v.Tail.Rest.Known && v.Tail.Rest.AtRest;
    state.counters["filters_at_rest"] = atRest;
    int cycling = 0;
    for (const Voice& v : b.m->Voices) cycling += v.Tail.Replays();
    state.counters["filters_cycling"] = cycling;
    for (auto _ : state) {
        b.m->Render(b.out.data(), kBuffer, 0);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    PerVoiceSample(state, double(state.iterations()) * b.tracks * kBuffer);
}
void RenderSilent(benchmark::State& state) { Silent(state, false); }
void RenderSilentTones(benchmark::State& state) { Silent(state, true); }

// The first seconds after the note-offs, while the filters decay into the
// subnormals and settle (or start ringing round a cycle): each iteration
// plays the notes for a second and renders range(3) seconds of tail, with
// the skip of filters at rest and of ringing cycles on (1) or off (0).
void RenderFading(benchmark::State& state) {
    const bool staged = state.range(1) == Staged;
    SkipWithoutAvx2(state, staged);
    const int seconds = int(state.range(3));
    double samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench b(int(state.range(0)), staged);
        for (Voice& v : b.m->Voices) v.Tail.Skip = state.range(4) != 0;
        SetOffset(b.m->Patch.Resonance, int(state.range(2)));
        b.Notes(37);
        for (int n = 0; n < kRate; n += kBuffer) b.m->Render(b.out.data(), kBuffer, 0);
        b.NoteOffs();
        state.ResumeTiming();
        for (int n = 0; n < seconds * kRate; n += kBuffer) b.m->Render(b.out.data(), kBuffer, 0);
        benchmark::DoNotOptimize(b.out.data());
        samples += double(b.tracks) * seconds * kRate;
    }
    PerVoiceSample(state, samples);
}

// The control updates alone, with the timeline that runs them: what the
// staged Render does before any sample (Machine::PlanVoices, its noise
// positions from one reservation of the generator; the plain path runs the
// same updates between its spans, each drawing on its own).
void ControlUpdates(benchmark::State& state) {
    Bench b(int(state.range(0)), false);
    if (state.range(1) != DefaultVoicing) SetVoicing(b.m->Voicing, state.range(1));
    b.Notes(37);
    StagedVoice parts[kMaxTracks];
    int sinceNotes = 0;
    for (auto _ : state) {
        b.m->PlanVoices(kBuffer, b.tracks, parts);
        benchmark::ClobberMemory();
        sinceNotes += kBuffer;
        if (sinceNotes >= kRetriggerSamples) {
            sinceNotes = 0;
            b.Notes(0);
        }
    }
    PerVoiceSample(state, double(state.iterations()) * b.tracks * kBuffer);
}

// RenderPlaying's sixteen voices at 48 kHz with the playing options:
// range(2) 0 none, 1 soft retrigger, glide and velocity (level and tone), 2
// the filter in Hz, 3 clean waves.
enum PlayingOption { NoOption = 0, SoftGlideVelocity = 1, FilterHz = 2, CleanWaves = 3 };
void RenderOptions(benchmark::State& state) {
    const bool staged = state.range(1) == Staged;
    SkipWithoutAvx2(state, staged);
    Bench b(int(state.range(0)), staged, 48000);
    Voicing& v = b.m->Voicing;
    if (state.range(2) == SoftGlideVelocity) {
        v.RetriggerMode.store(kRetriggerSoft);
        v.Glide.store(60);
        v.VelocityLevel.store(127);
        v.VelocityTone.store(127);
        for (int t = 0; t < b.tracks; ++t) b.m->TrackData[t].Velocity = uint8_t(60 + 4 * t);
    }
    if (state.range(2) == FilterHz) v.Filter.store(kFilterHz);
    if (state.range(2) == CleanWaves) v.Waves.store(kWavesClean);
    RenderRestarting(state, b, kRetriggerSamples);
}

// The anchors. The bare staged chain: the 16 voices' noise and oscillator,
// interleaved filters and limiter over whole buffers of one span each; no
// timeline, no control updates, no copies, no DSP_Add.
void AnchorStagedChain(benchmark::State& state) {
    SkipWithoutAvx2(state, true);
    Bench b(kStagedVoices, true);
    b.Notes(37);
    StagedVoice parts[kStagedVoices];
    for (int t = 0; t < kStagedVoices; ++t) parts[t] = b.m->Voices[t].PlanSpans(kBuffer, b.m->Renderer.Plans[t]);
    for (int t = 0; t < kStagedVoices; ++t) { // one span over the buffer, from the state reached
        SpanPlan& p = b.m->Renderer.Plans[t];
        p.Span[0] = p.Span[p.Spans - 1];
        p.Span[0].Start = 0;
        p.Spans = 1;
    }
    for (auto _ : state) {
        b.m->Renderer.Render(parts, kStagedVoices, kBuffer);
        benchmark::ClobberMemory();
    }
    PerVoiceSample(state, double(state.iterations()) * kStagedVoices * kBuffer);
}

// The bare scalar chain of one voice: its four stages over whole buffers.
void AnchorScalarChain(benchmark::State& state) {
    Bench b(1, false);
    b.Notes(0);
    b.m->Render(b.out.data(), kBuffer, 0);
    Voice& v = b.m->Voices[0];
    for (auto _ : state) {
        v.Out = b.out.data();
        v.RenderSpan(kBuffer);
        benchmark::DoNotOptimize(b.out.data());
        benchmark::ClobberMemory();
    }
    PerVoiceSample(state, double(state.iterations()) * kBuffer);
}

} // namespace

BENCHMARK(AnchorStagedChain);
BENCHMARK(AnchorScalarChain);
BENCHMARK(RenderPlaying)
    ->ArgNames({"tracks", "staged", "retrigger"})
    ->ArgsProduct({{16, 4, 2, 1}, {Staged, Plain}, {kRetriggerSamples}});
BENCHMARK(RenderPlaying)
    ->ArgNames({"tracks", "staged", "retrigger"})
    ->ArgsProduct({{16}, {Staged, Plain}, {kOnceASecond}});
BENCHMARK(RenderVoiced)
    ->ArgNames({"tracks", "staged", "voicing"})
    ->ArgsProduct({{16}, {Staged, Plain}, {DefaultVoicing, TwoPulses, LfosEverywhere}});
BENCHMARK(RenderOptions)
    ->ArgNames({"tracks", "staged", "option"})
    ->ArgsProduct({{16}, {Staged, Plain}, {NoOption, SoftGlideVelocity, FilterHz, CleanWaves}});
BENCHMARK(RenderStaggered)
    ->ArgNames({"tracks", "staged", "retrigger"})
    ->ArgsProduct({{16}, {Staged, Plain}, {kOnceASecond}});
BENCHMARK(RenderStaggeredCleanWaves)
    ->ArgNames({"tracks", "staged", "retrigger"})
    ->ArgsProduct({{16}, {Staged}, {kOnceASecond}});
// Resonance offset 64 (none, the default) lets the filters come to rest;
// 127 keeps them ringing among the subnormals.
// One track renders voice by voice whatever the switch says.
BENCHMARK(RenderSilent)->ArgNames({"tracks", "staged", "resonance"})->ArgsProduct({{16}, {Staged, Plain}, {64, 127}});
BENCHMARK(RenderSilent)->ArgNames({"tracks", "staged", "resonance"})->ArgsProduct({{1}, {Plain}, {64, 127}});
BENCHMARK(RenderSilentTones)->ArgNames({"tracks", "staged", "resonance"})->ArgsProduct({{16}, {Staged}, {127}});
BENCHMARK(RenderFading)
    ->ArgNames({"tracks", "staged", "resonance", "seconds", "skip"})
    ->ArgsProduct({{16}, {Staged, Plain}, {64, 100, 127}, {10}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
// range(1): RenderVoiced's voicings, the control updates alone.
BENCHMARK(ControlUpdates)->ArgNames({"tracks", "voicing"})->ArgsProduct({{16, 1}, {DefaultVoicing}});
BENCHMARK(ControlUpdates)->ArgNames({"tracks", "voicing"})->ArgsProduct({{16}, {TwoPulses, LfosEverywhere, HeldDetune}});

// Which path the staged benchmarks measure, beside the machine's own context.
int main(int argc, char** argv) {
    benchmark::AddCustomContext("staged path", !StagedRenderSupported() ? "none (no AVX2, or LUMO_FORCE_SCALAR)"
                                               : StagedRenderWide() ? "eight lanes to a register where fused (AVX-512)"
                                                                    : "four lanes to a register (AVX2)");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
