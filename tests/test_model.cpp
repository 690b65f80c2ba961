// The plug-in against an independent model of its engine. A host of our own
// loads build/lumo.so with dlopen, drives machines only through GetInfo,
// CreateMachine and their slots, hands out its own scratch buffer and mixes
// with its own DSP_Add (defined here, so the plug-in binds to it instead of
// libpeltadsp.so's). Every Render's samples, result, scratch requests and
// DSP_Add counts must equal the model's to the bit.
//
// The plug-in's process-wide state (rate, tables, generator) lives as long as
// this test process, so one model Process stands beside it for the whole run.
// A plug-in that draws a different number of values carries that into every
// later test of the same run; ctest runs each test in a process of its own.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface/HostInterface.h"
#include "tests/support/TestHost.h"
#include "tests/model/EngineModel.h"
#include "tests/model/Scenario.h"

using namespace lumo_model;

// ---------------------------------------------------------------- the host side

namespace {

constexpr size_t ScratchSize = MaxRenderCount + BufferGuard;
constexpr uint32_t ScratchSalt = 0x5C5C;

// What the host sees of the Render in progress; filled by ScratchBuffer and DSP_Add.
struct RenderWatch {
    bool Active = false;
    float* Buffer = nullptr;
    int Count = 0;
    int ScratchCalls = 0;
    std::vector<unsigned> AddCounts;
    std::string Problems;
};
RenderWatch Watch;

// The host's services: fresh junk in the scratch buffer every time it is
// handed out (so stale scratch data shows), and only inside a Render.
support::TestHost& Services() {
    static support::TestHost host = [] {
        support::TestHost h(44100, ScratchSize);
        h.BeforeScratch = [](support::TestHost& self) {
            if (!Watch.Active) Watch.Problems += "ScratchBuffer outside Render; ";
            ++Watch.ScratchCalls;
            FillJunk(self.Scratch.data(), size_t(std::clamp(Watch.Count, 0, MaxRenderCount)) + BufferGuard,
                     ScratchSalt);
        };
        return h;
    }();
    return host;
}

struct Library {
    void* Handle = nullptr;
    GetInfoFn GetInfo = nullptr;
    CreateMachineFn Create = nullptr;
    std::string Error;
};

Library& Lib() {
    static Library lib = [] {
        Library l;
        l.Handle = dlopen(LUMO_BUILD_DIR "/lumo.so", RTLD_NOW | RTLD_LOCAL);
        if (!l.Handle) {
            l.Error = dlerror();
            return l;
        }
        l.GetInfo = reinterpret_cast<GetInfoFn>(dlsym(l.Handle, "GetInfo"));
        l.Create = reinterpret_cast<CreateMachineFn>(dlsym(l.Handle, "CreateMachine"));
        if (!l.GetInfo || !l.Create) l.Error = "GetInfo or CreateMachine missing";
        return l;
    }();
    return lib;
}

// The model of the one lumo.so this process has loaded.
Process& ModelProcess() {
    static Process p;
    return p;
}

} // namespace

// The host's mixing routine, as the plug-in imports it: dst[i] += src[i].
extern "C" __attribute__((visibility("default"))) void DSP_Add(float* dst, const float* src, unsigned int count) {
    if (!Watch.Active) {
        Watch.Problems += "DSP_Add outside Render; ";
        return;
    }
    Watch.AddCounts.push_back(count);
    if (dst != Watch.Buffer) Watch.Problems += "DSP_Add into another buffer than the host's; ";
    const float* scratch = Services().Scratch.data();
    if (src != scratch) Watch.Problems += "DSP_Add from another buffer than the scratch buffer; ";
    if (Watch.Count <= 0 || count > unsigned(Watch.Count)) {
        Watch.Problems += "DSP_Add count " + std::to_string(count) + " beyond the Render's; ";
        return;
    }
    // Nothing may be written into the scratch buffer beyond the count.
    float junk[BufferGuard];
    FillJunk(junk, BufferGuard, ScratchSalt, count);
    if (std::memcmp(&scratch[count], junk, sizeof junk) != 0)
        Watch.Problems += "scratch buffer written beyond the count; ";
    for (unsigned i = 0; i < count; ++i) dst[i] += src[i];
}

namespace {

// Plays the scenario on lumo.so, exactly as RunOnModel plays it on the model.
Trace RunOnPlugin(const Scenario& s, std::string* problems) {
    Trace trace;
    std::vector<std::unique_ptr<HostTiming>> timings;
    std::vector<MachineBase*> machines;
    Library& lib = Lib();
    for (size_t i = 0; i < s.Ops.size(); ++i) {
        const Op& op = s.Ops[i];
        switch (op.K) {
        case Op::NewTiming:
            timings.push_back(std::make_unique<HostTiming>(HostTiming{126, 4, op.A, op.A / 8, 0}));
            break;
        case Op::SetRate: timings[op.Target]->AudioRate = op.A; break;
        case Op::Create: {
            MachineBase* m = lib.Create();
            if (!m) {
                *problems += "CreateMachine returned null; ";
                return trace;
            }
            m->Timing = timings[op.A].get();
            m->Services = &Services();
            *m->GlobalData = GlobalValues{0x11, 0x7F, 0xFF, 0x00}; // never read
            // The machine leaves its blocks as allocated; a host writes the empty
            // value into every track before its first delivery.
            for (int t = 0; t < MaxTracks; ++t) m->TrackData[t] = TrackValues{NoNote, 0x40, 0x00, 0xFF};
            machines.push_back(m);
            break;
        }
        case Op::Destroy:
            delete machines[op.Target];
            machines[op.Target] = nullptr;
            break;
        case Op::Initialize: machines[op.Target]->Initialize(op.A); break;
        case Op::SetTrackCount: machines[op.Target]->SetTrackCount(op.A); break;
        case Op::SetTrack: {
            TrackValues& t = machines[op.Target]->TrackData[op.A];
            t = TrackValues{uint8_t(op.B), uint8_t(op.B >> 8), uint8_t(op.B >> 16), uint8_t(op.B >> 24)};
            *machines[op.Target]->GlobalData =
                GlobalValues{uint8_t(op.B >> 24), uint8_t(op.B >> 16), uint8_t(op.B >> 8), 0};
            break;
        }
        case Op::ApplyValues: machines[op.Target]->ApplyValues(); break;
        case Op::Slot5: machines[op.Target]->Slot5(); break;
        case Op::Render: {
            RenderRecord r;
            r.OpIndex = i;
            r.Machine = op.Target;
            r.Count = op.A;
            r.Buffer.resize(size_t(std::max(op.A, 0)) + BufferGuard);
            FillJunk(r.Buffer.data(), r.Buffer.size(), uint32_t(i));
            Watch = RenderWatch{};
            Watch.Active = true;
            Watch.Buffer = r.Buffer.data();
            Watch.Count = op.A;
            r.Result = machines[op.Target]->Render(r.Buffer.data(), op.A, int(op.B));
            Watch.Active = false;
            r.ScratchCalls = Watch.ScratchCalls;
            r.AddCounts = Watch.AddCounts;
            if (!Watch.Problems.empty()) *problems += "op " + std::to_string(i) + ": " + Watch.Problems;
            trace.push_back(std::move(r));
            break;
        }
        }
    }
    for (MachineBase* m : machines) delete m;
    return trace;
}

// Plays the scenario on both and reports the first difference.
void ExpectSameAsModel(const Scenario& s) {
    ASSERT_TRUE(Lib().Error.empty()) << Lib().Error;
    Trace expected = RunOnModel(ModelProcess(), s);
    std::string problems;
    Trace actual = RunOnPlugin(s, &problems);
    EXPECT_EQ(problems, "");
    size_t at = 0;
    std::string difference = FirstDifference(expected, actual, &at);
    EXPECT_EQ(difference, "");
    if (!difference.empty()) {
        std::string ops;
        for (size_t i = at > 40 ? at - 40 : 0; i <= at && i < s.Ops.size(); ++i)
            ops += std::to_string(i) + ": " + Describe(s.Ops[i]) + "\n";
        ADD_FAILURE() << "the ops up to the difference:\n" << ops;
    }
}

// A small script builder for the hand-written scenarios.
struct Script {
    Scenario S;
    int Timings = 0, Machines = 0;
    int Timing(int rate) {
        S.Ops.push_back({Op::NewTiming, 0, rate});
        return Timings++;
    }
    int NewMachine(int timing, int tracks) {
        int id = Machines++;
        S.Ops.push_back({Op::Create, 0, timing});
        S.Ops.push_back({Op::Initialize, id, 0});
        S.Ops.push_back({Op::SetTrackCount, id, tracks});
        return id;
    }
    void Op_(Op::Kind k, int target, int a = 0, uint32_t b = 0) { S.Ops.push_back({k, target, a, b}); }
    // Writes the notes (track, byte) into the blocks, delivers them, writes the empty value back.
    void Notes(int m, std::initializer_list<std::pair<int, uint8_t>> notes) {
        for (auto [track, note] : notes) Op_(Op::SetTrack, m, track, note);
        Op_(Op::ApplyValues, m);
        for (auto [track, note] : notes) Op_(Op::SetTrack, m, track, 0);
    }
    void Render(int m, int total, int buffer) {
        for (int done = 0; done < total; done += buffer) Op_(Op::Render, m, std::min(buffer, total - done));
    }
};

} // namespace

// ---------------------------------------------------------------- the model on the worked examples

// The value laws are checked on the model beside the engine, in test_patch.

TEST(Model, EnvelopeWorkedExample) {
    Record rec(44100);
    Envelope e;
    e.R = &rec;
    e.Trigger();
    struct Row {
        int after;
        Stage st;
        int counter;
        double level, rate;
    };
    const Row rows[] = {{0, Stage::Attack, 16, 0, 0.0625},
                        {1, Stage::Attack, 15, 0.0625, 0.0625},
                        {15, Stage::Attack, 1, 0.9375, 0.0625},
                        {16, Stage::Decay, 35, 1.0, -0.02131564},
                        {50, Stage::Decay, 1, 0.2752684, -0.02131564},
                        {51, Stage::Release, 167, 0.2539525, -0.001520674},
                        {217, Stage::Release, 1, 0.001520405, -0.001520674},
                        {218, Stage::Idle, 0, 0, 0}};
    int advanced = 0;
    for (const Row& r : rows) {
        while (advanced < r.after) {
            e.Advance();
            ++advanced;
        }
        EXPECT_EQ(e.St, r.st) << r.after;
        EXPECT_EQ(e.Counter, r.counter) << r.after;
        EXPECT_NEAR(e.Level, r.level, 5e-7 * r.level) << r.after;
        EXPECT_NEAR(e.Rate, r.rate, 5e-7 * std::fabs(r.rate)) << r.after;
        if (r.after == 51) {
            EXPECT_NEAR(e.Output(), 0.06449188, 5e-8);
        }
    }
}

TEST(Model, PitchAndPulseOffsets) {
    Record patch[7] = {Record(44100), Record(44100), Record(44100), Record(44100),
                       Record(44100), Record(44100), Record(44100)};
    struct Row {
        int rate;
        uint8_t note;
        uint32_t step;
    };
    const Row rows[] = {{44100, 0x4A, 21426140},
                        {44100, 0x41, 12740051},
                        {44100, 0x01, 796253},
                        {44100, 0x9C, 769601106},
                        {48000, 0x4A, 19685266}};
    for (const Row& r : rows) {
        Voice v;
        v.Bind(patch);
        v.ApplyNote(r.note, r.rate);
        EXPECT_EQ(v.Osc[0].PhaseStep, r.step) << int(r.note);
        EXPECT_EQ(v.Osc[1].PhaseStep, r.step) << int(r.note);
        if (r.note == 0x4A && r.rate == 44100) {
            EXPECT_EQ(v.Period, 200.45454545454547);
        }
    }
    EXPECT_EQ(PulseOffset(0.0f), 16777216u);
    EXPECT_EQ(PulseOffset(0.25f), 1073741824u);
    EXPECT_EQ(PulseOffset(0.5f), 2130706432u);
    EXPECT_EQ(PulseOffset(1.0f), 4261412864u);
}

TEST(Model, Limiter) {
    EXPECT_EQ(LimitSample(0.0f), 0.0f);
    EXPECT_NEAR(LimitSample(1.0f), 3.998, 0.001);
    EXPECT_NEAR(LimitSample(100.0f), 382.05, 0.01);
    EXPECT_EQ(LimitSample(1638.0f), 3071.25f);
    EXPECT_EQ(LimitSample(-1638.0f), -3071.25f);
    for (float big : {3276.0f, 3277.0f, 1e30f, INFINITY}) {
        EXPECT_EQ(LimitSample(big), 3276.0f) << big;
        EXPECT_EQ(LimitSample(-big), -3276.0f) << big;
    }
    EXPECT_EQ(LimitSample(NAN), -3276.0f);
}

TEST(Model, ControlUpdatesFollowTheNoteNotTheBuffers) {
    Process p;
    int32_t rate = 44100;
    Machine m(p, &rate);
    m.Initialize();
    m.SetTrackCount(1);
    m.SetNote(0, 0x4A);
    m.ApplyValues();
    std::vector<float> buf(300);
    m.Render(buf.data(), 300); // updates at 0, 128, 256
    EXPECT_EQ(m.VoiceAt(0).UpdateDelay, 84);
    m.Render(buf.data(), 100); // and at 84 into this call
    EXPECT_EQ(m.VoiceAt(0).UpdateDelay, 112);
    EXPECT_EQ(p.RandState, [] { // 8192 table draws, then one per update
        Process q;
        for (int i = 0; i < 8192 + 4; ++i) q.Rand();
        return q.RandState;
    }());
}

TEST(Model, NoteOffFadesToExactSilence) {
    Process p;
    int32_t rate = 44100;
    Machine m(p, &rate);
    m.Initialize();
    m.SetTrackCount(1);
    m.SetNote(0, 0x4A);
    m.ApplyValues();
    std::vector<float> buf(4096);
    m.Render(buf.data(), 3000);
    m.SetNote(0, NoteOff);
    m.ApplyValues();
    m.Render(buf.data(), 1000);
    EXPECT_TRUE(std::any_of(buf.begin(), buf.begin() + 1000, [](float x) { return x != 0; }));
    for (int done = 0; done < (167 + 2) * 128 + 8192; done += 1024) m.Render(buf.data(), 1024);
    m.Render(buf.data(), 4096);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](float x) { return x == 0; }));
}

// ---------------------------------------------------------------- the plug-in against the model

TEST(ModelVsPlugin, WaveResourceHoldsTheCycle) {
    std::ifstream f(LUMO_SOURCE_DIR "/resources/wave101.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1022u);
    for (int i = 0; i < WaveCycle; ++i) {
        int16_t v = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
        EXPECT_EQ(v, WaveCycleTable[i]) << i;
    }
}

TEST(ModelVsPlugin, OurDspAddIsTheOneThePluginCalls) {
    ASSERT_TRUE(Lib().Error.empty()) << Lib().Error;
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "DSP_Add"), reinterpret_cast<void*>(&DSP_Add));
}

TEST(ModelVsPlugin, OneNoteThroughOddBuffersAndItsRelease) {
    Script s;
    int m = s.NewMachine(s.Timing(44100), 1);
    s.Notes(m, {{0, 0x4A}});
    s.Op_(Op::Render, m, 300);
    for (int n : {1, 127, 128, 129, 84, 4096, 1, 1, 3}) s.Op_(Op::Render, m, n);
    s.Notes(m, {{0, NoteOff}});
    s.Render(m, (167 + 4) * 128 + 9000, 1000);
    ExpectSameAsModel(s.S);
}

TEST(ModelVsPlugin, SixteenTracksRetriggersAndInvalidBytes) {
    Script s;
    int m = s.NewMachine(s.Timing(48000), 16);
    s.Notes(m, {{0, 0x01},
                {1, 0x4A},
                {2, 0x9C},
                {3, 0x31},
                {4, 0x55},
                {5, 0x66},
                {6, 0x77},
                {7, 0x88},
                {8, 0x12},
                {9, 0x23},
                {10, 0x34},
                {11, 0x45},
                {12, 0x56},
                {13, 0x67},
                {14, 0x78},
                {15, 0x89}});
    s.Render(m, 5000, 256);
    s.Notes(m, {{0, 0x40}, {1, 0x4D}, {2, 0xA1}, {3, 0xF5}, {4, 0x0F}, {5, NoteOff}, {6, 0x4A}, {7, 0x4A}});
    s.Render(m, 3000, 129);
    s.Notes(m, {{6, 0x4A}, {5, 0x4A}, {8, NoteOff}});
    s.Notes(m, {{8, NoteOff}, {9, 0x11}}); // a second delivery before any render
    s.Render(m, 6000, 4096);
    ExpectSameAsModel(s.S);
}

TEST(ModelVsPlugin, TrackCountsOutsideTheRange) {
    Script s;
    int m = s.NewMachine(s.Timing(44100), 3);
    s.Notes(m, {{0, 0x4A}, {1, 0x41}, {2, 0x51}, {3, 0x61}});
    s.Render(m, 700, 128);
    for (int count : {0, -1, -40, 17, 100, 16, 1, 2}) {
        s.Op_(Op::SetTrackCount, m, count);
        s.Notes(m, {{15, 0x42}, {3, 0x43}});
        s.Op_(Op::Slot5, m);
        s.Render(m, 300, 256);
        s.Op_(Op::Render, m, 0);
        s.Op_(Op::Render, m, -5);
    }
    ExpectSameAsModel(s.S);
}

TEST(ModelVsPlugin, MachinesShareRateTablesAndGenerator) {
    Script s;
    int a = s.NewMachine(s.Timing(44100), 2);
    int fast = s.Timing(96000);
    int b = s.NewMachine(fast, 4); // overwrites the process's rate
    int slow = s.Timing(22050);
    s.Op_(Op::Create, 0, slow); // constructed while the rate is 96000
    int c = s.Machines++;
    s.Op_(Op::Initialize, c, 7);
    s.Op_(Op::SetTrackCount, c, 5);
    for (int m : {a, b, c}) s.Notes(m, {{0, 0x4A}, {1, 0x31}, {2, 0x5C}, {3, 0x21}, {4, 0x66}});
    for (int round = 0; round < 30; ++round)
        for (int m : {c, a, b}) s.Op_(Op::Render, m, 100 + 37 * round % 300);
    s.Op_(Op::SetRate, 0, 48000); // the host changes a's rate without a new Initialize
    s.Notes(a, {{0, 0x4A}, {1, NoteOff}});
    s.Op_(Op::Destroy, b);
    for (int round = 0; round < 20; ++round)
        for (int m : {a, c}) s.Op_(Op::Render, m, 1 + 211 * round % 500);
    ExpectSameAsModel(s.S);
}

TEST(ModelVsPlugin, RandomHosts) {
    struct Case {
        uint32_t seed;
        Shape shape;
    };
    std::vector<Case> cases = {
        {1, Shape{}},
        {2, Shape{}},
        {3, Shape{30, 3, 0.5, 16, 600}},
        {4, Shape{25, 2, 0.04, 2000, 12000}}, // sparse notes, long rows: envelopes run out
        {5, Shape{60, 3, 0.15, 1, 400}},
        {6, Shape{20, 1, 0.3, 4000, 8000}},
        {7, Shape{30, 5, 0.3, 100, 2000, 5}}, // more machines than one pool block serves
        {8, Shape{50, 2, 0.6, 1, 1500}},
    };
    // For longer hunts: LUMO_MODEL_SEED=first seed (or "time"), LUMO_MODEL_SEEDS=how many.
    if (const char* extra = std::getenv("LUMO_MODEL_SEED")) {
        uint32_t first =
            std::strcmp(extra, "time") == 0 ? uint32_t(std::time(nullptr)) : uint32_t(std::strtoul(extra, nullptr, 0));
        const char* n = std::getenv("LUMO_MODEL_SEEDS");
        for (uint32_t i = 0, count = n ? uint32_t(std::strtoul(n, nullptr, 0)) : 1; i < count; ++i) {
            Dice d(first + i);
            cases.push_back(
                {first + i, Shape{d.Range(5, 60), d.Range(1, 5), d.Range(1, 60) / 100.0, 1, d.Range(100, 12000)}});
        }
    }
    for (const Case& c : cases) {
        std::printf("random host seed %u\n", c.seed);
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        auto t0 = std::chrono::steady_clock::now();
        Scenario s = RandomScenario(c.seed, c.shape);
        ExpectSameAsModel(s);
        int machines = 0, renders = 0;
        long samples = 0;
        for (const Op& op : s.Ops) {
            machines += op.K == Op::Create;
            renders += op.K == Op::Render;
            samples += op.K == Op::Render ? std::max(op.A, 0) : 0;
        }
        std::printf("  %d machines, %d renders, %ld samples, %.0f ms\n", machines, renders, samples,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
}
