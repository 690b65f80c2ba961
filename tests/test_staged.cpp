// The staged (AVX2) render path against the voice-by-voice one, which stays
// the reference: the same host calls on two machines, one on each path, must
// give the same host buffers, the same scratch contents at every DSP_Add and
// the same voice state, to the bit, for any cut of the buffers, track count,
// note pattern and patch.
#include "patch/Parameter.h"
#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/model/EngineModel.h"
#include "tests/support/Dice.h"
#include "tests/support/MachineRig.h"
#include "tests/support/Seed.h"
#include "tests/support/TestHost.h"
#include "voice/Bits.h"
#include "voice/Random.h"
#include "voice/SampleChain.h"
#include "voice/StagedRender.h"
#include "voice/Tables.h"
#include "voice/TargetPragmas.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <vector>

namespace {
// Every DSP_Add's source while recording, one vector per call.
std::vector<std::vector<float>>* g_adds = nullptr;
} // namespace

// Defined in the test program, so it takes the place of libpeltadsp.so's.
extern "C" void DSP_Add(float* dst, const float* src, unsigned int count) {
    if (g_adds) g_adds->emplace_back(src, src + count);
    for (unsigned i = 0; i < count; ++i) dst[i] += src[i];
}

namespace {

// A machine with a generator of its own, so that two of them can be driven
// in lockstep and still draw the same noise positions; the same scratch
// memory every time, as hosts do it. No track count until a test sets one.
struct Rig : support::MachineRig {
    std::vector<std::vector<float>> adds;

    // skipRest false: every filter computed in full, even at rest.
    Rig(bool staged, int rate, bool skipRest = true) : MachineRig(rate, 0, 99.0f, true, 1 << 15) {
        M->Staged = staged;
        for (Voice& v : M->Voices) v.Tail.Skip = skipRest;
    }
    // One Render, every DSP_Add's source recorded in adds.
    std::vector<float> Render(int n) {
        adds.clear();
        g_adds = &adds;
        std::vector<float> out = MachineRig::Render(n);
        g_adds = nullptr;
        return out;
    }
};

// First sample whose bits differ, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (Bits(a[i]) != Bits(b[i])) return long(i);
    return -1;
}

// Everything a voice carries from one buffer to the next.
std::string VoiceDifference(const Voice& a, const Voice& b) {
    for (int k = 0; k < kFilterPoles; ++k) {
        if (Bits(a.Filter.FilterInputs[k]) != Bits(b.Filter.FilterInputs[k]))
            return "FilterInputs[" + std::to_string(k) + "]";
        if (Bits(a.Filter.FilterOutputs[k]) != Bits(b.Filter.FilterOutputs[k]))
            return "FilterOutputs[" + std::to_string(k) + "]";
    }
    if (Bits(a.Noise.NoiseLevel) != Bits(b.Noise.NoiseLevel)) return "NoiseLevel";
    if (a.Noise.NoiseIndex != b.Noise.NoiseIndex) return "NoiseIndex";
    if (Bits(a.Oscillators[0].Amplitude) != Bits(b.Oscillators[0].Amplitude)) return "Amplitude";
    if (a.Oscillators[0].Phase != b.Oscillators[0].Phase) return "Phase";
    if ((a.Events.Head == nullptr) != (b.Events.Head == nullptr)) return "pending update";
    if (a.Events.Head && a.Events.Head->Delay != b.Events.Head->Delay) return "update delay";
    return "";
}

// This suite's dice.
struct Dice : support::Dice {
    explicit Dice(uint32_t seed) : support::Dice(seed, 1) {}
};

uint8_t RandomNote(Dice& d) {
    int pick = d.Range(0, 9);
    if (pick == 0) return NoteOff;
    if (pick == 1) return NoNote;
    return MakeNote(d.Range(0, 9), d.Range(1, 12));
}

// One Render of n samples on both machines; what differs, or "".
std::string RenderBoth(Rig& staged, Rig& plain, int n, int tracks) {
    std::vector<float> a = staged.Render(n), b = plain.Render(n);
    const std::string where = std::to_string(n) + " samples, " + std::to_string(tracks) + " tracks: ";
    // A machine that mixes its voices itself makes no DSP_Add calls: its
    // host buffer alone shows the sum.
    if (!staged.M->MixesItself && staged.adds.size() != plain.adds.size()) return where + "DSP_Add calls differ";
    for (size_t i = 0; i < staged.adds.size(); ++i) {
        const long at = FirstDifference(staged.adds[i], plain.adds[i]);
        if (at >= 0) return where + "voice " + std::to_string(i + 1) + " differs at sample " + std::to_string(at);
    }
    for (int v = 0; v < kMaxTracks; ++v) {
        std::string diff = VoiceDifference(staged.M->Voices[v], plain.M->Voices[v]);
        if (!diff.empty()) return where + "voice " + std::to_string(v) + " " + diff;
    }
    if (staged.Generator().State != plain.Generator().State) return where + "generator drawn differently";
    const long mixed = FirstDifference(a, b);
    if (mixed >= 0) return where + "host buffer differs at sample " + std::to_string(mixed);
    return "";
}

// The playing options, the same on both machines: retrigger, filter law,
// velocity level and tone, glide, and now and then clean waves (a full
// voice, whose osc 1 the staged renderer's kernels read from the copies,
// lane by lane beside the classic cycle).
void DrawPlaying(Dice& d, Rig& a, Rig& b) {
    const int retrigger = d.Chance(50) ? kRetriggerSoft : kRetriggerHard;
    const int filter = d.Chance(50) ? kFilterHz : kFilterClassic;
    const int level = d.Chance(50) ? d.Range(0, 127) : 0, tone = d.Chance(50) ? d.Range(0, 127) : 0;
    const int glide = d.Chance(50) ? d.Range(0, 127) : kGlideOff;
    const int waves = d.Chance(10) ? kWavesClean : kWavesClassic;
    for (Rig* rig : {&a, &b}) {
        Voicing& v = rig->M->Voicing;
        v.RetriggerMode = retrigger;
        v.Filter = filter;
        v.VelocityLevel = level;
        v.VelocityTone = tone;
        v.Glide = glide;
        v.Waves = waves;
    }
}

// Runs one random host on both paths and reports the first difference.
// With `playing`, the playing options and velocities are drawn too, from
// dice of their own, so the host's calls stay those of the seed without.
// With `ownMix` the staged machine adds its voices up itself, as the front
// ends' machines do.
std::string CompareRandomHost(uint32_t seed, int renders, int maxBuffer, bool playing = false, bool ownMix = false) {
    Dice d(seed), play(seed ^ 0x9E3779B9u);
    const int rates[] = {22050, 44100, 48000, 96000};
    const int rate = rates[d.Range(0, 3)];
    // Both patches take their block counts from the rate of this moment.
    SampleRate.store(rate);
    Rig staged(true, rate), plain(false, rate);
    staged.M->MixesItself = ownMix;
    int tracks = d.Range(1, 16);
    staged.M->SetTrackCount(tracks);
    plain.M->SetTrackCount(tracks);
    if (playing) DrawPlaying(play, staged, plain);
    for (int r = 0; r < renders; ++r) {
        if (playing && play.Chance(3)) DrawPlaying(play, staged, plain);
        if (d.Chance(5)) { // the host changes the track count
            tracks = d.Range(1, 16);
            staged.M->SetTrackCount(tracks);
            plain.M->SetTrackCount(tracks);
        }
        if (d.Chance(5)) { // a knob moves: every record and value law
            int record = d.Range(0, Patch::kRecordCount - 1), value = d.Range(0, 127);
            ParamSetter setters[] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};
            ParamSetter set = setters[d.Range(0, 5)];
            set(staged.M->Patch.Record(record), value);
            set(plain.M->Patch.Record(record), value);
        }
        if (d.Chance(30)) { // notes at whatever sample this buffer starts at
            for (int t = 0; t < kMaxTracks; ++t) {
                uint8_t note = d.Chance(40) ? RandomNote(d) : NoNote;
                staged.M->TrackData[t].Note = note;
                plain.M->TrackData[t].Note = note;
                const uint8_t velocity = playing && play.Chance(60) ? uint8_t(play.Range(0, 127)) : NoVelocity;
                staged.M->TrackData[t].Velocity = plain.M->TrackData[t].Velocity = velocity;
            }
            staged.M->ApplyValues();
            plain.M->ApplyValues();
            for (int t = 0; t < kMaxTracks; ++t) {
                staged.M->TrackData[t].Note = plain.M->TrackData[t].Note = NoNote;
                staged.M->TrackData[t].Velocity = plain.M->TrackData[t].Velocity = NoVelocity;
            }
        }
        const int n = d.Chance(10) ? d.Range(1, 8) : d.Range(1, maxBuffer);
        std::string diff = RenderBoth(staged, plain, n, tracks);
        if (!diff.empty()) return "render " + std::to_string(r) + ": " + diff;
    }
    return "";
}

class StagedPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!StagedRenderSupported()) GTEST_SKIP() << "no AVX2 here, or LUMO_FORCE_SCALAR is set";
    }
};

// The staged limiter and the fused span's against the scalar one, to the
// bit: the knees, the ends of the range and past them, zeros of both signs,
// infinities and NaN, a sweep over the whole range the chain gives, and
// random bit patterns.
TEST_F(StagedPath, LimiterSameBitsAsScalar) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> in = {0.0f,   -0.0f,   1,    -1,    3276, -3276, 3276.0001f, -3276.0001f, 1638,  -1638,
                             1e-40f, -1e-40f, 5000, -5000, inf,  -inf,  nan,        -nan,        1e30f, -1e30f};
    for (float x = -4000; x <= 4000; x += 0.37f) in.push_back(x);
    std::mt19937 random(15);
    for (int k = 0; k < 40000; ++k) {
        const uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        in.push_back(f);
    }
    while (in.size() % 8) in.push_back(0);
    std::vector<float> expect = in, got = in, flat = in, wide = in;
    LimiterStage(expect.data(), int32_t(expect.size()));
    StagedLimiter(got.data(), int32_t(got.size()));
    for (float& f : flat) f = LimitSampleFlat(f);
    const long at = FirstDifference(got, expect);
    EXPECT_EQ(at, -1) << "input " << (at >= 0 ? in[size_t(at)] : 0.0f);
    const long flatAt = FirstDifference(flat, expect);
    EXPECT_EQ(flatAt, -1) << "fused span's limiter, input " << (flatAt >= 0 ? in[size_t(flatAt)] : 0.0f);
    if (StagedRenderWide()) {
        StagedLimiterWide(wide.data(), int32_t(wide.size()));
        const long wideAt = FirstDifference(wide, expect);
        EXPECT_EQ(wideAt, -1) << "eight lanes, input " << (wideAt >= 0 ? in[size_t(wideAt)] : 0.0f);
    }
}

// Forty fixed seeds, and one more each run (printed; LUMO_TEST_SEED=N repeats it).
TEST_F(StagedPath, SameBitsAsVoiceByVoiceForRandomHosts) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(CompareRandomHost(seed, 120, 700), "");
    }
    const uint32_t seed = support::TestSeed("RandomHosts extra");
    RecordProperty("seed", std::to_string(seed));
    EXPECT_EQ(CompareRandomHost(seed, 300, 1500), "") << "seed " << seed;
}

// The playing options (soft retrigger, the filter in Hz, velocity, glide)
// and clean waves keep the staged path and its bits.
TEST_F(StagedPath, SameBitsWithThePlayingOptions) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(CompareRandomHost(seed, 120, 700, true), "");
    }
    const uint32_t seed = support::TestSeed("PlayingOptions extra");
    RecordProperty("seed", std::to_string(seed));
    EXPECT_EQ(CompareRandomHost(seed, 300, 1500, true), "") << "seed " << seed;
}

// The front ends' mix, without the host's scratch buffer and DSP_Add: the
// same sums, whatever the velocities, the track count and the buffer's
// length (whole stretches of sixteen samples and the few after them).
TEST_F(StagedPath, OwnMixSameBitsAsTheHostsAdds) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(CompareRandomHost(seed, 120, 700, true, true), "");
    }
}

// Buffers up to and past the longest the staged path takes (longer ones go
// voice by voice, and the two must hand over to each other seamlessly).
TEST_F(StagedPath, SameBitsForLongBuffersAndTheHandOver) {
    for (uint32_t seed = 100; seed <= 105; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(CompareRandomHost(seed, 40, kStagedMaxBuffer + 300), "");
    }
}

// The independent model (tests/model) beside an engine machine, driven with
// the same notes and buffer cuts: its voices render as a machine renders
// them, voice after voice, from a generator that starts where the engine
// rig's does.
struct ModelRig {
    lumo_model::Process process;
    std::vector<lumo_model::Record> patch;
    lumo_model::Voice voices[kMaxTracks];
    std::vector<float> buffer;

    explicit ModelRig(int rate) : patch(Patch::kRecordCount, lumo_model::Record(rate)) {
        process.SampleRate = rate;
        process.LoadTables();
        process.RandState = kRandomInitialState; // the rig's own generator, fresh
        for (lumo_model::Voice& v : voices) v.Bind(patch.data());
    }
    void Render(int n) {
        buffer.resize(size_t(n));
        for (lumo_model::Voice& v : voices) v.Render(process, buffer.data(), n);
    }
};

// The first filter memory, over all voices, whose bits differ from the
// model's: "voice V FilterOutputs[K]: engine BITS, model BITS", or "".
std::string FilterMemoryDifference(const Machine& m, const ModelRig& model) {
    char text[160];
    for (int v = 0; v < kMaxTracks; ++v) {
        const FilterState& f = m.Voices[v].Filter;
        const lumo_model::Voice& w = model.voices[v];
        for (int k = 0; k < kFilterPoles; ++k) {
            struct Field {
                const char* name;
                double engine, model;
            };
            for (Field x : {Field{"FilterInputs", f.FilterInputs[k], w.FilterIn[k]},
                            Field{"FilterOutputs", f.FilterOutputs[k], w.FilterOut[k]}}) {
                if (Bits(x.engine) == Bits(x.model)) continue;
                std::snprintf(text, sizeof text, "voice %d %s[%d]: engine %a (%016llx), model %a (%016llx)", v, x.name,
                              k, x.engine, (unsigned long long)Bits(x.engine), x.model,
                              (unsigned long long)Bits(x.model));
                return text;
            }
        }
    }
    return "";
}

// A fixed script (sixteen voices, the feedback sweeping its range, notes,
// note-offs and buffer cuts of 1 to 1024 samples) on one render path,
// checking every voice's filter memories against the model's after every
// Render. A multiply-add contracted anywhere in a filter changes these
// doubles long before it changes a float sample. The first difference, or "".
std::string FilterMemoriesAgainstModel(bool staged) {
    SampleRate.store(44100);
    Rig rig(staged, 44100);
    ModelRig model(44100);
    rig.M->SetTrackCount(kMaxTracks);
    SetAttack(rig.M->Patch.Resonance, 20); // the feedback sweeps through its range
    SetSustain(rig.M->Patch.Resonance, 127);
    SetOffset(rig.M->Patch.Resonance, 100);
    lumo_model::Record& resonance = model.patch[5];
    resonance.SetAttack(20, 44100);
    resonance.SetSustain(127);
    resonance.SetOffset(100);
    const int cuts[] = {256, 1, 127, 129, 500, 64, 1024, 3, 256, 700};
    long at = 0;
    for (int r = 0; r < 40; ++r) {
        if (r % 8 == 0 || r % 8 == 5) {
            for (int t = 0; t < kMaxTracks; ++t) {
                const uint8_t note = (r + t) % 5 == 0           ? NoNote
                                     : r % 8 == 5 && t % 3 == 0 ? NoteOff
                                                                : MakeNote(1 + t % 7, 1 + (t * 7 + r) % 12);
                rig.M->TrackData[t].Note = note;
                model.voices[t].ApplyNote(note, 44100);
            }
            rig.M->ApplyValues();
            for (int t = 0; t < kMaxTracks; ++t) rig.M->TrackData[t].Note = NoNote;
        }
        const int n = cuts[r % 10];
        rig.Render(n);
        model.Render(n);
        const std::string diff = FilterMemoryDifference(*rig.M, model);
        if (!diff.empty())
            return "after sample " + std::to_string(at + n - 1) + " (render " + std::to_string(r) + ", samples " +
                   std::to_string(at) + ".." + std::to_string(at + n - 1) + "): " + diff;
        at += n;
    }
    return "";
}

// No multiply-add on either path: both keep the model's filter memories.
TEST(FilterMemories, SameBitsAsTheModelOnBothPaths) {
    EXPECT_EQ(FilterMemoriesAgainstModel(false), "") << "voice by voice";
    if (StagedRenderSupported()) {
        EXPECT_EQ(FilterMemoriesAgainstModel(true), "") << "staged";
    }
}

// Sets an environment variable for one test; puts back what it was.
struct ScopedEnv {
    const char* name;
    bool had;
    std::string saved;
    ScopedEnv(const char* variable, const char* value) : name(variable) {
        const char* before = std::getenv(name);
        had = before != nullptr;
        saved = had ? before : "";
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had) {
            setenv(name, saved.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
};

TEST(RenderPathSwitch, EnvironmentForcesVoiceByVoice) {
    ScopedEnv force("LUMO_FORCE_SCALAR", "1");
    EXPECT_FALSE(StagedRenderSupported());
    {
        Rig rig(true, 44100);
        auto* fresh = static_cast<Machine*>(CreateMachine());
        EXPECT_FALSE(fresh->Staged) << "a machine made now renders voice by voice";
        delete static_cast<MachineBase*>(fresh);
    }
    setenv("LUMO_FORCE_SCALAR", "0", 1);
    EXPECT_EQ(StagedRenderSupported(), bool(__builtin_cpu_supports("avx2")));
}

TEST(RenderPathSwitch, EnvironmentForcesFourLanes) {
    ScopedEnv force("LUMO_FORCE_AVX2", "1");
    EXPECT_FALSE(StagedRenderWide());
    {
        Rig rig(true, 44100);
        EXPECT_FALSE(rig.M->Renderer.Wide) << "a machine initialised now takes four lanes to a register";
    }
    setenv("LUMO_FORCE_AVX2", "0", 1);
    EXPECT_EQ(StagedRenderWide(), StagedRenderSupported() && bool(__builtin_cpu_supports("avx512f")) &&
                                      bool(__builtin_cpu_supports("avx512dq")));
}

// Notes left to fade for a minute: the filter memories come to rest among
// the subnormals, where both paths stop computing them. Every sample and
// every memory must stay as the full computation (the plain path with the
// skip off) has them, through the rest and after a knob and then new notes
// wake the filters; with and without feedback (the two ways the first
// pole's input comes out), on the plain path (also with buffers too long for
// the staged one) and, given AVX2, on the staged path with the skip on and off
// (sixteen voices in lanes; a voice alone, whose spans run fused). High
// notes on clean waves too, whose copies' signs are not always the cycle's
// (the sign of a silent input's zero reaches the first pole's memory).
TEST(FiltersAtRest, SilentTailsKeepEveryBitOnBothPaths) {
    // Offsets up to about 90 come to rest; strong feedback keeps the
    // subnormal memories ringing round a cycle (94 to 148 samples here),
    // which both paths replay once they have been round it.
    struct Case {
        int resonance;
        bool rests;
        bool clean = false; // clean waves, octaves 4 to 9
    };
    const bool staged = StagedRenderSupported();
    for (int tracks : {kMaxTracks, 1})
        for (Case c : {Case{64, true}, Case{80, true}, Case{95, false}, Case{110, false}, Case{127, false},
                       Case{64, true, true}, Case{110, false, true}}) {
            const int resonance = c.resonance;
            SCOPED_TRACE("resonance offset " + std::to_string(resonance) + ", " + std::to_string(tracks) + " tracks" +
                         (c.clean ? ", clean waves" : ""));
            SampleRate.store(44100);
            Rig full(false, 44100, false), plain(false, 44100), stagedSkip(true, 44100), stagedFull(true, 44100, false);
            std::vector<Rig*> rigs = {&full, &plain};
            if (staged) rigs.insert(rigs.end(), {&stagedSkip, &stagedFull});
            for (Rig* rig : rigs) {
                rig->M->SetTrackCount(tracks);
                SetOffset(rig->M->Patch.Resonance, resonance);
                rig->M->Voicing.Waves = c.clean ? kWavesClean : kWavesClassic;
            }
            const int lowest = c.clean ? 4 : 1;
            auto notes = [&](uint8_t base) {
                for (Rig* rig : rigs) {
                    for (int t = 0; t < kMaxTracks; ++t)
                        rig->M->TrackData[t].Note =
                            base == NoteOff ? NoteOff : MakeNote(lowest + t % 6, 1 + (t * 5 + base) % 12);
                    rig->M->ApplyValues();
                    for (int t = 0; t < kMaxTracks; ++t) rig->M->TrackData[t].Note = NoNote;
                }
            };
            // Every rig against the full computation, one Render of n samples.
            auto renderAll = [&](int n) {
                std::string diff;
                std::vector<float> expect = full.Render(n);
                std::vector<std::vector<float>> expectAdds = full.adds;
                for (size_t i = 1; i < rigs.size() && diff.empty(); ++i) {
                    Rig& r = *rigs[i];
                    const std::string who = (i == 1   ? "plain"
                                             : i == 2 ? "staged"
                                                      : "staged, skip off") +
                                            std::string(", ") + std::to_string(n) + " samples: ";
                    std::vector<float> got = r.Render(n);
                    if (r.adds.size() != expectAdds.size()) diff = who + "DSP_Add calls differ";
                    for (size_t k = 0; k < expectAdds.size() && diff.empty(); ++k) {
                        const long at = FirstDifference(r.adds[k], expectAdds[k]);
                        if (at >= 0)
                            diff = who + "voice " + std::to_string(k + 1) + " differs at " + std::to_string(at);
                    }
                    for (int v = 0; v < kMaxTracks && diff.empty(); ++v) {
                        const std::string d = VoiceDifference(r.M->Voices[v], full.M->Voices[v]);
                        if (!d.empty()) diff = who + "voice " + std::to_string(v) + " " + d;
                    }
                    if (diff.empty() && FirstDifference(got, expect) >= 0) diff = who + "host buffer differs";
                    if (diff.empty() && r.Generator().State != full.Generator().State) diff = who + "generator differs";
                }
                return diff;
            };
            auto resting = [&] {
                int plainRest = 0, stagedRest = 0;
                for (const Voice& v : plain.M->Voices) plainRest += v.Tail.Rest.Known && v.Tail.Rest.AtRest;
                for (const Voice& v : stagedSkip.M->Voices) stagedRest += v.Tail.Rest.Known && v.Tail.Rest.AtRest;
                return std::make_pair(plainRest, stagedRest);
            };
            auto cycling = [&](const Rig& rig) {
                int n = 0;
                for (const Voice& v : rig.M->Voices) n += v.Tail.Replays();
                return n;
            };
            Dice d{uint32_t(resonance)};
            notes(0);
            long samples = 0;
            std::string diff;
            for (; samples < 44100 && diff.empty(); samples += 300) diff = renderAll(300);
            notes(NoteOff);
            for (; samples < 44100 * 60 && diff.empty();) {
                const int n = d.Chance(3) ? d.Range(kStagedMaxBuffer + 1, 6000) : d.Range(1, 2000);
                diff = renderAll(n);
                samples += n;
            }
            ASSERT_EQ(diff, "") << "at " << samples;
            EXPECT_EQ(resting().first, c.rests ? tracks : 0) << "plain path";
            if (staged && tracks > 1) {
                EXPECT_EQ(resting().second, c.rests ? tracks : 0) << "staged path";
            }
            EXPECT_EQ(cycling(plain), c.rests ? 0 : tracks) << "plain path replays the ringing filters";
            if (staged) {
                EXPECT_EQ(cycling(stagedSkip), c.rests ? 0 : tracks) << "staged path replays the ringing filters";
            }
            // A knob wakes them without a note: the amplitude offset gives the
            // oscillator a level at the next control update of each voice.
            for (Rig* rig : rigs) SetOffset(rig->M->Patch.Osc[0].Amp, 90);
            for (int r = 0; r < 50 && diff.empty(); ++r) diff = renderAll(d.Range(1, 600));
            EXPECT_EQ(diff, "") << "after a knob woke the filters";
            EXPECT_EQ(resting(), std::make_pair(0, 0));
            EXPECT_EQ(cycling(plain), 0);
            for (Rig* rig : rigs) SetOffset(rig->M->Patch.Osc[0].Amp, 64);
            notes(3);
            for (int r = 0; r < 200 && diff.empty(); ++r) diff = renderAll(d.Range(1, 600));
            EXPECT_EQ(diff, "") << "after notes woke the filters";
        }
}

// Groups whose every lane is silent take their filters alone on the staged
// path, with +0 for the input, and go back to the whole chain in a stretch
// where the input's sign could show (a filter of zeros, say: a voice never
// started, or one whose levels are all zero). Each case against the plain
// path, skip on and off, through notes, their tails and a knob: all groups
// silent at once, pairs of them (six tracks, and half of sixteen), a loud
// group beside a silent one, idle lanes beside silent voices, feedback zero
// and not; and with clean waves, whose copies' signs are not the cycle's.
TEST_F(StagedPath, SilentGroupsSameBitsAsVoiceByVoice) {
    struct Case {
        const char* what;
        int tracks, playing; // tracks 0 .. playing-1 take a note every 10000 samples, the others one
        int resonance;
        bool levelsZero; // oscillator and noise levels held at zero: silent from the note on
        bool started;    // false: no note at all, the filters hold zeros
        bool clean = false;
        int octave = 1; // track t plays octave octave + t % 6
    };
    const Case cases[] = {
        {"sixteen tracks, levels zero", kMaxTracks, 0, 110, true, true},
        {"half of sixteen in their tails", kMaxTracks, 8, 64, false, true},
        {"half of sixteen in their tails, feedback", kMaxTracks, 8, 100, false, true},
        {"eight tracks, pairs of groups", 8, 0, 95, false, true},
        {"a loud group beside one in its tail", kMaxTracks, 4, 64, false, true},
        {"a loud group beside one in its tail, feedback", 8, 4, 100, false, true},
        {"six tracks, idle lanes in a pair", 6, 0, 80, false, true},
        {"fourteen tracks, idle lanes", 14, 0, 80, false, true},
        {"sixteen tracks, feedback zero", kMaxTracks, 0, 64, false, true},
        {"sixteen tracks, no note started", kMaxTracks, 0, 64, false, false},
        {"eight tracks, no note started", 8, 0, 110, false, false},
        {"sixteen tracks, levels zero, clean waves", kMaxTracks, 0, 64, true, true, true},
        {"half of sixteen in their tails, clean waves", kMaxTracks, 8, 64, false, true, true},
        {"high notes in their tails, clean waves", kMaxTracks, 8, 64, false, true, true, 4},
        {"half of sixteen in their tails, feedback, clean waves", kMaxTracks, 8, 100, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleRate.store(44100);
        Rig stagedSkip(true, 44100), plainSkip(false, 44100), stagedFull(true, 44100, false),
            plainFull(false, 44100, false);
        Rig* rigs[] = {&stagedSkip, &plainSkip, &stagedFull, &plainFull};
        for (Rig* rig : rigs) {
            rig->M->SetTrackCount(c.tracks);
            SetOffset(rig->M->Patch.Resonance, c.resonance);
            rig->M->Voicing.Waves = c.clean ? kWavesClean : kWavesClassic;
            if (c.levelsZero) {
                SetScale(rig->M->Patch.Osc[0].Amp, 64);
                SetScale(rig->M->Patch.NoiseAmp, 64);
            }
        }
        auto notes = [&](int from, int to, uint8_t note) {
            for (Rig* rig : rigs) {
                for (int t = from; t < to; ++t)
                    rig->M->TrackData[t].Note = note == NoteOff ? NoteOff : MakeNote(c.octave + t % 6, note);
                rig->M->ApplyValues();
                for (int t = 0; t < kMaxTracks; ++t) rig->M->TrackData[t].Note = NoNote;
            }
        };
        Dice d(uint32_t(c.tracks * 131 + c.resonance));
        std::string diff;
        long samples = 0, nextNotes = 10000;
        auto play = [&](long until) {
            while (samples < until && diff.empty()) {
                const int n = d.Chance(10) ? d.Range(1, 8) : d.Range(1, 1500);
                diff = RenderBoth(stagedSkip, plainSkip, n, c.tracks);
                if (diff.empty()) diff = RenderBoth(stagedFull, plainFull, n, c.tracks);
                samples += n;
                if (samples >= nextNotes) {
                    notes(0, c.playing, uint8_t(1 + d.Range(0, 11)));
                    nextNotes += 10000;
                }
            }
        };
        if (c.started) notes(0, c.tracks, 5);
        play(44100);
        notes(c.playing, c.tracks, NoteOff);
        play(4 * 44100);
        for (Rig* rig : rigs) SetOffset(rig->M->Patch.Osc[0].Amp, 90); // wakes them, levels zero or not
        play(5 * 44100);
        EXPECT_EQ(diff, "") << "at sample " << samples;
    }
}

// The plain filter stage alone, over random coefficients and silent input
// whose zeros take either sign (the sign matters wherever fb * out4 is a zero
// too), cut into random spans, a knob moving halfway: with the skip on it
// must give the samples and memories of the full computation to the bit,
// through rests, cycles and the changes between them.
// Notes as a pattern plays them: sixteen plucks, each struck every two
// seconds at a moment of its own (its own grid of control updates), the
// host's buffer cut there and at random lengths between, so that at every
// moment some voices play while others fade, rest or ring; staged against
// voice by voice, every buffer. Each resonance must have shown what it is
// there for: filters at rest, or ringing round their cycles.
TEST_F(StagedPath, StaggeredNotesSameBitsAsVoiceByVoice) {
    struct Case {
        int resonance;
        bool rests;
    };
    for (Case c : {Case{64, true}, Case{100, false}}) {
        SCOPED_TRACE("resonance offset " + std::to_string(c.resonance));
        SampleRate.store(44100);
        Rig staged(true, 44100), plain(false, 44100);
        for (Rig* rig : {&staged, &plain}) {
            rig->M->SetTrackCount(kMaxTracks);
            SetOffset(rig->M->Patch.Resonance, c.resonance);
        }
        constexpr long kInterval = 2 * 44100; // long enough for the filters' tails to settle
        long due[kMaxTracks];
        for (int t = 0; t < kMaxTracks; ++t) due[t] = kInterval * t / kMaxTracks + 37 * t;
        Dice d{uint32_t(c.resonance)};
        int shown = 0; // voice-buffers with a filter at rest (or replaying its cycle)
        std::string diff;
        for (long now = 0; now < 3 * kInterval && diff.empty();) {
            long next = now + d.Range(1, 600);
            for (long at : due) next = at > now && at < next ? at : next;
            diff = RenderBoth(staged, plain, int(next - now), kMaxTracks);
            now = next;
            for (const Voice& v : staged.M->Voices)
                shown += c.rests ? v.Tail.Rest.Known && v.Tail.Rest.AtRest : v.Tail.Replays();
            for (int t = 0; t < kMaxTracks; ++t) {
                const uint8_t note = due[t] == now ? MakeNote(2 + t % 5, 1 + (t * 5) % 12) : NoNote;
                if (due[t] == now) due[t] += kInterval;
                staged.M->TrackData[t].Note = plain.M->TrackData[t].Note = note;
            }
            staged.M->ApplyValues();
            plain.M->ApplyValues();
        }
        EXPECT_EQ(diff, "");
        EXPECT_GT(shown, 1000) << (c.rests ? "filters at rest" : "filters replaying their cycles");
    }
}

TEST(FiltersAtRest, PlainStageOverZerosOfEitherSign) {
    const uint32_t extra = support::TestSeed("PlainStageOverZerosOfEitherSign extra");
    int rested = 0, cycled = 0;
    for (uint32_t seed = 1; seed <= 41; ++seed) {
        const uint32_t s = seed == 41 ? extra : seed;
        SCOPED_TRACE("seed " + std::to_string(s));
        Dice d(s);
        TailRecords records;
        Voice full, skip;
        full.Tail.Skip = false;
        skip.Tail.Records = &records;
        auto knob = [&] {
            const double a = 0.08 + 1.08 * d.Range(0, 1000) / 1000.0, fb = 3.3 * d.Range(0, 1000) / 1000.0;
            full.Filter.CutoffCoef = skip.Filter.CutoffCoef = a;
            full.Filter.Feedback = skip.Filter.Feedback = fb;
        };
        knob();
        std::vector<float> in(600), a(600), b(600);
        const long length = 400000;
        for (long at = 0; at < length;) {
            if (at >= length / 2 && at - length / 2 < 600) knob();
            const int n = d.Chance(10) ? d.Range(1, 4) : d.Range(1, 600);
            const int mode = d.Range(0, 2); // +0, -0, either
            for (int k = 0; k < n; ++k) {
                const bool loud = at + k < 100;
                const bool negative = mode == 1 || (mode == 2 && d.Chance(50));
                in[k] = loud ? float(d.Range(-1000, 1000)) : negative ? -0.0f : 0.0f;
            }
            a = in;
            b = in;
            FilterStage(full.Filter, full.Tail, a.data(), n);
            FilterStage(skip.Filter, skip.Tail, b.data(), n);
            for (int k = 0; k < n; ++k) ASSERT_EQ(Bits(a[k]), Bits(b[k])) << "sample " << at + k;
            ASSERT_EQ(VoiceDifference(full, skip), "") << "after sample " << at + n;
            at += n;
        }
        rested += skip.Tail.Rest.Known && skip.Tail.Rest.AtRest;
        cycled += skip.Tail.Replays();
    }
    // Both ways of not computing were taken.
    EXPECT_GT(rested, 0);
    EXPECT_GT(cycled, 0);
    std::printf("rested %d cycled %d\n", rested, cycled);
}

// Filters that ring with the same coefficients go round the same cycle:
// their voices share one record, recorded once. With more cycles than
// records some voices find none free and are computed; every sample and
// memory stays the full computation's either way.
TEST(FiltersAtRest, VoicesShareTheirCycleRecords) {
    struct Coefficients {
        double a, fb;
    };
    // Two cycles (94 and 126 samples, as long-released notes at high
    // resonance leave them), each rung by a pair of voices.
    const Coefficients filters[] = {
        {0.08, 3.2484374999999996}, {0.08, 3.2484374999999996}, {0.08, 1.85625}, {0.08, 1.85625}};
    constexpr int kVoices = 4;
    TailRecords records;
    Voice full[kVoices], skip[kVoices];
    for (int v = 0; v < kVoices; ++v) {
        for (Voice* voice : {&full[v], &skip[v]}) {
            voice->Filter.CutoffCoef = filters[v].a;
            voice->Filter.Feedback = filters[v].fb;
        }
        full[v].Tail.Skip = false;
        skip[v].Tail.Records = &records;
    }
    const uint32_t seed = support::TestSeed("VoicesShareTheirCycleRecords");
    Dice d(seed);
    std::vector<float> a(256), b(256);
    for (long at = 0; at < 20 * 44100; at += 256) {
        for (int v = 0; v < kVoices; ++v) {
            for (int k = 0; k < 256; ++k) {
                const bool loud = at == 0 && k < 100 + 20 * v;
                a[k] = loud ? float(d.Range(-1000, 1000)) : d.Chance(50) ? -0.0f : 0.0f;
            }
            b = a;
            FilterStage(full[v].Filter, full[v].Tail, a.data(), 256);
            FilterStage(skip[v].Filter, skip[v].Tail, b.data(), 256);
            for (int k = 0; k < 256; ++k) ASSERT_EQ(Bits(a[k]), Bits(b[k])) << "voice " << v << " sample " << at + k;
            ASSERT_EQ(VoiceDifference(full[v], skip[v]), "") << "voice " << v << " after sample " << at + 256;
        }
    }
    // Whichever cycle came first holds a record, and both its voices replay it.
    int pairs = 0;
    for (int v : {0, 2}) {
        EXPECT_EQ(skip[v].Tail.Replays(), skip[v + 1].Tail.Replays()) << "voices " << v << " and " << v + 1;
        if (!skip[v].Tail.Replays() || !skip[v + 1].Tail.Replays()) continue;
        ++pairs;
        EXPECT_EQ(skip[v].Tail.Cycle, skip[v + 1].Tail.Cycle) << "voices " << v << " and " << v + 1;
    }
    EXPECT_EQ(pairs, std::min(TailRecords::kRecords, 2)) << "a record for each cycle, while there are records";
}

// A filter whose cycle is longer than a record (a low cutoff, a = 0.03)
// holds the one record while it looks for it, and lets it go after
// kRecordLimit samples, for a filter that does come round to record it.
TEST(FiltersAtRest, AFilterThatNeverComesRoundLetsTheRecordGo) {
    TailRecords records;
    Voice full[2], skip[2];
    const double a[2] = {0.03, 0.08}, fb = 3.2484374999999996;
    for (int v = 0; v < 2; ++v) {
        for (Voice* voice : {&full[v], &skip[v]}) {
            voice->Filter.CutoffCoef = a[v];
            voice->Filter.Feedback = fb;
        }
        full[v].Tail.Skip = false;
        skip[v].Tail.Records = &records;
    }
    std::vector<float> x(256), y(256);
    long struck = -1; // the second filter's burst: once the first holds the record
    for (long at = 0; at < 44100L * 40; at += 256) {
        if (struck < 0 && skip[0].Tail.Cycle) struck = at;
        for (int v = 0; v < 2; ++v) {
            const bool loud = v == 0 ? at == 0 : at == struck;
            for (int k = 0; k < 256; ++k) x[k] = loud && k < 100 ? 500.0f : 0.0f;
            y = x;
            FilterStage(full[v].Filter, full[v].Tail, x.data(), 256);
            FilterStage(skip[v].Filter, skip[v].Tail, y.data(), 256);
            for (int k = 0; k < 256; ++k) ASSERT_EQ(Bits(x[k]), Bits(y[k])) << "filter " << v << " sample " << at + k;
            ASSERT_EQ(VoiceDifference(full[v], skip[v]), "") << "filter " << v << " after sample " << at + 256;
        }
    }
    ASSERT_GE(struck, 0) << "the first filter took the record";
    EXPECT_NE(skip[0].Tail.Unclosed, 0u) << "and gave it up";
    EXPECT_FALSE(skip[0].Tail.Replays());
    EXPECT_TRUE(skip[1].Tail.Replays()) << "the second recorded its cycle";
}

} // namespace

// The lane types the staged kernels are written over, held to the scalar
// operations they stand for. Their helpers below are built for the lanes'
// instruction sets and called only where the processor has them.
LUMO_TARGET_AVX2_BEGIN
#include "voice/Lanes4.h"
LUMO_TARGET_AVX2_END
LUMO_TARGET_AVX512_BEGIN
#include "voice/Lanes8.h"
LUMO_TARGET_AVX512_END

namespace {

enum class LaneOp { Add, Sub, Mul, Max, Min, Abs, RoundToFloat, FloatToDouble, IntToDouble, AddInt, AndInt, Blend };

// One operation over W lanes of a, b (and mask, all ones or zeros, for
// Blend); the results as doubles, floats or integers as the operation gives.
struct LaneResults {
    alignas(64) double D[8];
    alignas(64) float F[8];
    alignas(64) uint32_t I[8];
};

// The body of RunLanes4 and RunLanes8: one operation over the lanes of a,
// b (and mask, all ones or zeros, for Blend). A macro, as each copy must be
// built for its own instruction set.
#define LUMO_RUN_LANES(V)                                                                                              \
    alignas(64) double da[8], db[8];                                                                                   \
    alignas(64) float fa[8], fb[8], fm[8];                                                                             \
    alignas(64) uint32_t ua[8], ub[8];                                                                                 \
    for (int k = 0; k < V::kWidth; ++k) {                                                                              \
        da[k] = a[k], db[k] = b[k], ua[k] = ia[k], ub[k] = ib[k];                                                      \
        fa[k] = float(a[k]), fb[k] = float(b[k]);                                                                      \
        std::memcpy(&fm[k], &mask[k], sizeof(float));                                                                  \
    }                                                                                                                  \
    switch (op) {                                                                                                      \
    case LaneOp::Add: V::Store(r.D, V::Add(V::Load(da), V::Load(db))); break;                                          \
    case LaneOp::Sub: V::Store(r.D, V::Sub(V::Load(da), V::Load(db))); break;                                          \
    case LaneOp::Mul: V::Store(r.D, V::Mul(V::Load(da), V::Load(db))); break;                                          \
    case LaneOp::Max: V::Store(r.D, V::Max(V::Load(da), V::Load(db))); break;                                          \
    case LaneOp::Min: V::Store(r.D, V::Min(V::Load(da), V::Load(db))); break;                                          \
    case LaneOp::Abs: V::Store(r.D, V::Abs(V::Load(da))); break;                                                       \
    case LaneOp::RoundToFloat: V::StoreF(r.F, V::ToFloat(V::Load(da))); break;                                         \
    case LaneOp::FloatToDouble: V::Store(r.D, V::ToDouble(V::LoadF(fa))); break;                                       \
    case LaneOp::IntToDouble: V::Store(r.D, V::ToDouble(V::LoadI(ua))); break;                                         \
    case LaneOp::AddInt: V::StoreI(r.I, V::AddI(V::LoadI(ua), V::LoadI(ub))); break;                                   \
    case LaneOp::AndInt: V::StoreI(r.I, V::AndI(V::LoadI(ua), V::LoadI(ub))); break;                                   \
    case LaneOp::Blend: V::StoreF(r.F, V::Blend(V::LoadF(fa), V::LoadF(fb), V::LoadF(fm))); break;                     \
    }

LUMO_TARGET_AVX2_BEGIN
void RunLanes4(LaneOp op, const double* a, const double* b, const uint32_t* ia, const uint32_t* ib,
               const uint32_t* mask,
               LaneResults& r){LUMO_RUN_LANES(Lanes4)} LUMO_TARGET_AVX2_END LUMO_TARGET_AVX512_BEGIN
    void RunLanes8(LaneOp op, const double* a, const double* b, const uint32_t* ia, const uint32_t* ib,
                   const uint32_t* mask, LaneResults& r){LUMO_RUN_LANES(Lanes8)} LUMO_TARGET_AVX512_END
#undef LUMO_RUN_LANES

    // Each operation on every pair of a table of values (zeros of both signs,
    // infinities, NaNs of both signs, subnormals, values that round to float's
    // infinity or zero), lane by lane against its scalar form, to the bit.
    TEST(LaneTypes, SameBitsAsTheScalarOperations) {
    if (!StagedRenderSupported()) GTEST_SKIP() << "no AVX2 here, or LUMO_FORCE_SCALAR is set";
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 2.5,    -0.3,    1e308, -1e308, 5e-324,  -5e-324,
                                        inf, -inf, nan, -nan, 3.5e38, -3.5e38, 1e-46, 3276.5, 1.0 / 3, 0x1.000001p0};
    const std::vector<uint32_t> ints = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFu, 0x12345678u, 2};
    struct Width {
        int Lanes;
        bool Here;
        void (*Run)(LaneOp, const double*, const double*, const uint32_t*, const uint32_t*, const uint32_t*,
                    LaneResults&);
    };
    const Width widths[] = {{4, true, RunLanes4}, {8, StagedRenderWide(), RunLanes8}};
    const LaneOp ops[] = {LaneOp::Add,         LaneOp::Sub,    LaneOp::Mul,          LaneOp::Max,
                          LaneOp::Min,         LaneOp::Abs,    LaneOp::RoundToFloat, LaneOp::FloatToDouble,
                          LaneOp::IntToDouble, LaneOp::AddInt, LaneOp::AndInt,       LaneOp::Blend};
    const size_t n = values.size();
    for (const Width& w : widths) {
        if (!w.Here) continue;
        for (LaneOp op : ops) {
            // Lane k of round i takes pair (i + k) of the table's n * n pairs.
            for (size_t i = 0; i < n * n; i += size_t(w.Lanes)) {
                double a[8], b[8];
                uint32_t ia[8], ib[8], mask[8];
                for (int k = 0; k < w.Lanes; ++k) {
                    const size_t p = (i + size_t(k)) % (n * n);
                    a[k] = values[p / n], b[k] = values[p % n];
                    ia[k] = ints[p % ints.size()], ib[k] = ints[(p / ints.size()) % ints.size()];
                    mask[k] = (p & 1) ? 0xFFFFFFFFu : 0;
                }
                LaneResults r;
                w.Run(op, a, b, ia, ib, mask, r);
                for (int k = 0; k < w.Lanes; ++k) {
                    SCOPED_TRACE(::testing::Message() << w.Lanes << " lanes, op " << int(op) << ", lane " << k << ": "
                                                      << a[k] << ", " << b[k]);
                    const double x = a[k], y = b[k];
                    // Of two NaN operands, which one an addition passes on is
                    // the compiler's choice (it may swap them): any NaN then.
                    const auto same = [](double got, double want) {
                        return std::isnan(want) ? std::isnan(got) : Bits(got) == Bits(want);
                    };
                    switch (op) {
                    case LaneOp::Add: EXPECT_TRUE(same(r.D[k], x + y)) << r.D[k]; break;
                    case LaneOp::Sub: EXPECT_TRUE(same(r.D[k], x - y)) << r.D[k]; break;
                    case LaneOp::Mul: EXPECT_TRUE(same(r.D[k], x * y)) << r.D[k]; break;
                    case LaneOp::Max: EXPECT_EQ(Bits(r.D[k]), Bits(x > y ? x : y)); break;
                    case LaneOp::Min: EXPECT_EQ(Bits(r.D[k]), Bits(x < y ? x : y)); break;
                    case LaneOp::Abs: EXPECT_EQ(Bits(r.D[k]), Bits(x) & 0x7FFFFFFFFFFFFFFFull); break;
                    case LaneOp::RoundToFloat: EXPECT_EQ(Bits(r.F[k]), Bits(float(x))); break;
                    case LaneOp::FloatToDouble: EXPECT_EQ(Bits(r.D[k]), Bits(double(float(x)))); break;
                    case LaneOp::IntToDouble: EXPECT_EQ(Bits(r.D[k]), Bits(double(int32_t(ia[k])))); break;
                    case LaneOp::AddInt: EXPECT_EQ(r.I[k], ia[k] + ib[k]); break;
                    case LaneOp::AndInt: EXPECT_EQ(r.I[k], ia[k] & ib[k]); break;
                    case LaneOp::Blend: EXPECT_EQ(Bits(r.F[k]), Bits(mask[k] ? float(y) : float(x))); break;
                    }
                }
            }
        }
    }
}

} // namespace
