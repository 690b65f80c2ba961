// The machine's slots: Initialize, SetTrackCount, ApplyValues, Render, slot 5,
// with the host's scratch buffers and DSP_Add counted, and no allocation on
// the render path.
#include "patch/Parameter.h"
#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/support/AssertionCapture.h"
#include "tests/support/MachineRig.h"
#include "tests/support/TestHost.h"
#include "voice/EventPool.h"
#include "voice/Random.h"
#include "voice/Tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// ---------------------------------------------------------------- counting hooks

namespace {
// Process-wide, so a test that checks the call count must zero it first through ResetCounts.
int g_dspAddCalls = 0;
// ResetCounts leaves this alone, so it means something only when the call count shows that a call
// was made.
unsigned g_dspAddLastCount = 0;
bool g_countAllocations = false;
long g_allocations = 0;
} // namespace

// Defined in the test program, so it takes the place of libpeltadsp.so's.
extern "C" void DSP_Add(float* dst, const float* src, unsigned int count) {
    ++g_dspAddCalls;
    g_dspAddLastCount = count;
    for (unsigned i = 0; i < count; ++i) dst[i] += src[i];
}

// g++ cannot see that these frees pair with the mallocs above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_countAllocations) ++g_allocations;
    // malloc(0) may return null, which would look like a failed allocation here, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_countAllocations) ++g_allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Each test's machine is a support::MachineRig whose scratch buffer starts
// as 99s, so samples left in it show.
constexpr float kScratchFill = 99.0f;

void ResetCounts() { g_dspAddCalls = 0; }

} // namespace

TEST(MachineRender, MixingRulesByTrackCount) {
    struct Case {
        int tracks;
        int scratch;
        bool result;
    };
    const Case cases[] = {{0, 0, false},  {1, 0, true},   {2, 1, true},  {5, 4, true},
                          {16, 15, true}, {40, 15, true}, {-3, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tracks);
        support::MachineRig h(44100, c.tracks, kScratchFill);
        EXPECT_EQ(h.M->TrackCount, c.tracks) << "stored as given";
        ResetCounts();
        bool result = !c.result;
        std::vector<float> out = h.Render(300, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(h.Host.ScratchCalls, c.scratch);
        EXPECT_EQ(g_dspAddCalls, c.scratch);
        if (c.scratch) {
            EXPECT_EQ(g_dspAddLastCount, 300u);
        }
        // Silent voices: voice 0 overwrites, the rest add zeros. No voice: untouched.
        for (float s : out) ASSERT_EQ(s, c.result ? 0.0f : 42.0f);
    }
}

TEST(MachineRender, CountOfZeroOrLessTouchesNothing) {
    for (int count : {0, -1, -4096}) {
        SCOPED_TRACE(count);
        support::MachineRig h(44100, 4, kScratchFill);
        h.Notes({0x4A, 0x4A, 0x4A, 0x4A});
        ResetCounts();
        uint32_t state = RandomState();
        float guard[4] = {7, 7, 7, 7};
        EXPECT_TRUE(h.M->Render(guard, count, 0));
        EXPECT_EQ(guard[0], 7.0f);
        EXPECT_EQ(h.Host.ScratchCalls, 0);
        EXPECT_EQ(g_dspAddCalls, 0);
        EXPECT_EQ(RandomState(), state) << "no control update ran";
        EXPECT_EQ(h.M->Voices[0].Events.Head->Delay, 0);
    }
    support::MachineRig none(44100, 0, kScratchFill);
    float guard[1] = {7};
    EXPECT_FALSE(none.M->Render(guard, 0, 0));
}

TEST(MachineRender, SumOfVoicesOverwritingTheBuffer) {
    // Three tracks rendered by the machine equal the three voices rendered
    // alone and added in track order.
    const int n = 1000;
    LoadTables(); // so that the first Initialize draws no noise after the seed
    SetRandomState(777);
    support::MachineRig h(44100, 3, kScratchFill);
    h.Notes({0x4A, 0x31, 0x55});
    std::vector<float> mixed = h.Render(n);

    SetRandomState(777);
    support::MachineRig solo(44100, 3, kScratchFill);
    solo.Notes({0x4A, 0x31, 0x55});
    std::vector<float> v0(n), v1(n), v2(n);
    // Render runs voice 0 over the whole buffer, then voice 1, then voice 2;
    // doing the same by hand draws the same random numbers in the same order.
    solo.M->Voices[0].RenderInto(v0.data(), n);
    solo.M->Voices[1].RenderInto(v1.data(), n);
    solo.M->Voices[2].RenderInto(v2.data(), n);
    for (int i = 0; i < n; ++i) {
        float expect = v0[size_t(i)];
        expect += v1[size_t(i)];
        expect += v2[size_t(i)];
        ASSERT_EQ(mixed[size_t(i)], expect) << i;
    }
}

TEST(MachineApply, OnlyActiveTracksAndOnlyTheNoteByte) {
    LoadTables();
    SetRandomState(5);
    support::MachineRig a(44100, 3, kScratchFill);
    for (int t = 0; t < kMaxTracks; ++t) a.M->TrackData[t] = TrackValues{0, 0, 0, 0};
    a.M->TrackData[3].Note = 0x4A; // beyond the track count: not delivered
    a.M->ApplyValues();
    EXPECT_EQ(a.M->Voices[3].Events.Head, nullptr);
    for (int t = 0; t < 3; ++t) a.M->TrackData[t].Note = uint8_t(0x41 + t);
    a.M->ApplyValues();
    for (int t = 0; t < 3; ++t) EXPECT_NE(a.M->Voices[t].Events.Head, nullptr) << t;
    std::vector<float> clean = a.Render(2000);

    SetRandomState(5);
    support::MachineRig b(44100, 3, kScratchFill);
    *b.M->GlobalData = GlobalValues{1, 2, 3, 4};
    for (int t = 0; t < kMaxTracks; ++t) b.M->TrackData[t] = TrackValues{0, 127, 15, 255};
    for (int t = 0; t < 3; ++t) b.M->TrackData[t].Note = uint8_t(0x41 + t);
    b.M->ApplyValues();
    b.M->Slot5();
    EXPECT_EQ(b.Render(2000, nullptr, 12345), clean) << "velocity, effects, global bytes, slot 5, third argument";
}

TEST(MachineApply, ClampedTrackCountNeverPassesSixteen) {
    support::MachineRig h(44100, 1000, kScratchFill);
    for (int t = 0; t < kMaxTracks; ++t) h.M->TrackData[t].Note = 0x4A;
    h.M->ApplyValues();
    for (int t = 0; t < kMaxTracks; ++t) EXPECT_NE(h.M->Voices[t].Events.Head, nullptr) << t;
    h.M->Slot5();
    ResetCounts();
    h.Render(64);
    EXPECT_EQ(g_dspAddCalls, 15);
}

TEST(MachineInitialize, BindsAllSixteenVoicesWithoutATrackCount) {
    HostTiming timing{};
    timing.AudioRate = 44100;
    Machine* m = static_cast<Machine*>(CreateMachine());
    m->Timing = &timing;
    // Host passes 0 here; an odd argument must give the same bindings.
    m->Initialize(-99);
    for (int i = 0; i < kMaxTracks; ++i) {
        SCOPED_TRACE(i);
        const Voice& v = m->Voices[i];
        EXPECT_EQ(v.Timing, &timing);
        // All sixteen voices point into the machine's one Patch instead of holding copies, so a
        // change to it reaches each of them.
        EXPECT_EQ(v.Settings, &m->Patch);
        EXPECT_EQ(v.Oscillators[0].AmpEnvelope.ppd, &m->Patch.Osc[0].Amp);
        EXPECT_EQ(v.Oscillators[0].PulseWidthEnvelope.ppd, &m->Patch.Osc[0].PulseWidth);
        EXPECT_EQ(v.Oscillators[1].AmpEnvelope.ppd, &m->Patch.Osc[1].Amp);
        EXPECT_EQ(v.Oscillators[1].PulseWidthEnvelope.ppd, &m->Patch.Osc[1].PulseWidth);
        EXPECT_EQ(v.CutoffEnvelope.ppd, &m->Patch.Cutoff);
        EXPECT_EQ(v.ResonanceEnvelope.ppd, &m->Patch.Resonance);
        EXPECT_EQ(v.NoiseEnvelope.ppd, &m->Patch.NoiseAmp);
    }
    delete static_cast<MachineBase*>(m);
}

TEST(MachineInitialize, EachMachineTakesItsOwnRateTablesStay) {
    int32_t savedRate = SampleRate.load();
    SampleRate.store(44100);
    {
        support::MachineRig first(44100, 1, kScratchFill);
        ASSERT_TRUE(TablesLoaded);
        EXPECT_EQ(Relaxed(first.M->Patch.Cutoff.AttackBlocks), 16);
        std::vector<int16_t> noise(NoiseTable, NoiseTable + kNoiseTableSize);
        uint32_t state = RandomState();
        support::MachineRig second(48000, 1, kScratchFill);
        EXPECT_EQ(SampleRate.load(), 48000);
        EXPECT_EQ(RandomState(), state) << "tables are not filled again";
        EXPECT_EQ(std::vector<int16_t>(NoiseTable, NoiseTable + kNoiseTableSize), noise);
        EXPECT_EQ(Relaxed(second.M->Patch.Cutoff.AttackBlocks), 17) << "built at 44100, derived at its own 48000";
        support::MachineRig third(48000, 1, kScratchFill);
        EXPECT_EQ(Relaxed(third.M->Patch.Cutoff.AttackBlocks), 17);
        EXPECT_EQ(Relaxed(third.M->Patch.Cutoff.DecayBlocks), 38);
        EXPECT_EQ(Relaxed(third.M->Patch.Cutoff.ReleaseBlocks), 182);
        EXPECT_EQ(Relaxed(third.M->Voicing.Detune[1].ReleaseBlocks), 182) << "the voicing's records too";
        EXPECT_EQ(Relaxed(first.M->Patch.Cutoff.AttackBlocks), 16) << "another machine's rate changes nothing";
        // The pitch follows each machine's own host rate.
        first.Notes({0x4A});
        third.Notes({0x4A});
        EXPECT_EQ(first.M->Voices[0].Oscillators[0].PhaseStep, 21426140u);
        EXPECT_EQ(third.M->Voices[0].Oscillators[0].PhaseStep, 19685266u);
    }
    SampleRate.store(savedRate);
}

// A machine sounds the same at its rate whatever the process held before it:
// a fresh process (44100), a machine at another rate initialised before it,
// or one built and initialised after it. Each machine draws its noise from
// a generator of its own here, so the samples can be compared to the bit.
TEST(MachineInitialize, MachinesAtOneRateSoundAlikeWhateverElseThereIs) {
    int32_t savedRate = SampleRate.load();
    auto play = [](support::MachineRig& rig) {
        rig.Notes({0x4A, 0x31});
        return rig.Render(48000);
    };
    for (int rate : {48000, 96000, 22050}) {
        SCOPED_TRACE(rate);
        SampleRate.store(rate);
        support::MachineRig alone(rate, 2, 0, true);
        const std::vector<float> want = play(alone);
        for (int other : {44100, 192000, 8000}) {
            SCOPED_TRACE(other);
            SampleRate.store(other); // the last Initialize of another machine
            support::MachineRig rig(rate, 2, 0, true);
            support::MachineRig after(other, 2, 0, true); // sets the process's rate again
            EXPECT_TRUE(play(rig) == want);
            EXPECT_EQ(Relaxed(rig.M->Patch.Osc[0].Amp.ReleaseBlocks), Relaxed(alone.M->Patch.Osc[0].Amp.ReleaseBlocks));
        }
    }
    SampleRate.store(savedRate);
}

TEST(MachineRender, InactiveVoicesKeepTheirState) {
    support::MachineRig h(44100, 2, kScratchFill);
    h.Notes({0x4A, 0x4A});
    h.Render(100);
    h.M->SetTrackCount(1);
    h.Render(1000);
    EXPECT_EQ(h.M->Voices[1].Events.Head->Delay, 28) << "voice 1 did not advance";
    EXPECT_EQ(h.M->Voices[0].Events.Head->Delay, 28 + 128 * 8 - 1000);
    h.M->SetTrackCount(2);
    h.Render(28);
    EXPECT_EQ(h.M->Voices[1].Events.Head->Delay, 0);
}

TEST(MachineRender, NoteOffThroughTheMachineFadesOut) {
    support::MachineRig h(44100, 1, kScratchFill);
    h.Notes({0x4A});
    h.Render(30 * kControlBlock);
    h.Notes({NoteOff});
    h.Render((167 + 1) * kControlBlock + 8192);
    std::vector<float> tail = h.Render(8192);
    for (float s : tail) ASSERT_EQ(s, 0.0f);
}

TEST(MachineRender, NoAllocationAfterTheFirstNote) {
    support::MachineRig h(44100, 16, kScratchFill);
    std::initializer_list<uint8_t> notes = {0x4A, 0x41, 0x01, 0x9C, 0x55, 0x31, 0x62, 0x73,
                                            0x4A, 0x41, 0x01, 0x9C, 0x55, 0x31, 0x62, 0x73};
    h.Notes(notes);
    std::vector<float> buf(4096);
    h.M->Render(buf.data(), 256, 0);
    g_allocations = 0;
    g_countAllocations = true;
    int* volatile probe = new int(1); // volatile: the pair must not be optimised away
    delete probe;
    ASSERT_EQ(g_allocations, 1) << "the counting operator new is the one in use";
    g_allocations = 0;
    for (int block = 0; block < 200; ++block) {
        if (block % 50 == 10) h.Notes(notes);
        if (block % 50 == 30) h.Notes({NoteOff, NoteOff, NoteOff, 0, NoteOff, 0, 0, NoteOff});
        h.M->Render(buf.data(), 1 + (block * 37) % 4000, 0);
    }
    g_countAllocations = false;
    EXPECT_EQ(g_allocations, 0);
}

TEST(MachineDestroy, GivesThePendingNodesBack) {
    const TimelineEvent* front;
    {
        support::MachineRig h(44100, 2, kScratchFill);
        h.Notes({0x4A, 0x4A});
        front = h.M->Voices[0].Events.Head;
    }
    // Voices are destroyed 15 down to 0: voice 0's node is last back, so first out.
    EXPECT_EQ(EventPool::FreeListFront(), front);
}

TEST(MachineCreate, ValueBlocksStartAsNoNewValue) {
    // Whatever the allocation held, blocks the host never wrote start no note.
    alignas(Machine) static unsigned char storage[sizeof(Machine)];
    // 0x4A is a playable note, so a note byte the constructor failed to set would start a voice.
    std::memset(storage, 0x4A, sizeof storage);
    Machine* m = new (storage) Machine();
    HostTiming timing{};
    timing.AudioRate = 44100;
    m->Timing = &timing;
    m->Initialize(0);
    // Makes all sixteen tracks active, so ApplyValues looks at each value block.
    m->SetTrackCount(16);
    for (int t = 0; t < kMaxTracks; ++t) EXPECT_EQ(m->TrackData[t].Note, NoNote);
    EXPECT_EQ(m->GlobalData->Mod1, 0);
    m->ApplyValues();
    for (int t = 0; t < kMaxTracks; ++t) EXPECT_EQ(m->Voices[t].Events.Head, nullptr) << t;
    // The object lives in static storage, so it is destroyed in place; delete would pass that
    // storage to free.
    m->~Machine();
}

// A host that breaks the slots' order or hands in nothing where a buffer or
// its services belong: the broken precondition is reported like the others,
// and the call does nothing it cannot do (no sample lands anywhere else).
TEST(MachineMisuse, ReportedAndTheCallDoesNothing) {
    class NoScratch final : public HostServices {
    public:
        float* ScratchBuffer() override { return nullptr; }
    };
    struct Case {
        const char* Name;
        bool Initialize;
        int Tracks;
        bool NullBuffer, NullServices, NullScratch, Staged;
        const char* Expression;
        int Reports;
        bool Result;
    };
    const Case cases[] = {
        {"ApplyValues before Initialize", false, 2, false, false, false, true, "Voices[0].Timing != nullptr", 1, true},
        {"a null buffer", true, 1, true, false, false, true, "buffer != nullptr", 1, false},
        {"a null buffer, two tracks", true, 2, true, false, false, true, "buffer != nullptr", 1, false},
        {"no services, two tracks", true, 2, false, true, false, true, "Services != nullptr", 1, false},
        {"a null scratch buffer, voice by voice", true, 4, false, false, true, false, "scratch != nullptr", 3, true},
        {"a null scratch buffer, staged", true, 4, false, false, true, true, "scratch != nullptr", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        support::TestHost host(44100);
        NoScratch none;
        Machine* m = static_cast<Machine*>(CreateMachine());
        ASSERT_NE(m, nullptr);
        host.Attach(m);
        if (c.NullServices) m->Services = nullptr;
        if (c.NullScratch) m->Services = &none;
        m->Staged = m->Staged && c.Staged;
        support::AssertionCapture reports;
        if (c.Initialize) m->Initialize(0);
        m->SetTrackCount(c.Tracks);
        for (int t = 0; t < c.Tracks; ++t) m->TrackData[t].Note = MakeNote(4, uint8_t(1 + t));
        m->ApplyValues();
        std::vector<float> out(256, kScratchFill);
        const bool result = m->Render(c.NullBuffer ? nullptr : out.data(), int(out.size()), 0);
        EXPECT_EQ(result, c.Result);
        ASSERT_EQ(int(reports.Reports.size()), c.Reports);
        for (const auto& r : reports.Reports) {
            EXPECT_STREQ(r.Expression, c.Expression);
            EXPECT_STREQ(r.Module, "Machine");
        }
        if (!c.Result) {
            for (float x : out) ASSERT_EQ(x, kScratchFill) << "the buffer is left as it was";
        }
        delete static_cast<MachineBase*>(m);
    }
}
