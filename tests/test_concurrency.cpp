// Several threads at once. The editor and the audio thread: one thread
// renders sixteen tracks without pause while the editor, running headless on
// the test's own thread, opens and closes the dialog a hundred times and drags
// every knob of every destination through its whole range. Several machines,
// each rendering on its own thread, sharing the process-wide node pool and
// noise generator. Run under ThreadSanitizer by scripts/test-sanitizers.sh
// (it selects the tests named Concurrency.*).
#include "editor/EditorDlg.h"
#include "patch/Parameter.h"
#include "platform/ui/headless/Headless.h"
#include "plugin/Entry.h"
#include "interface/HostInterface.h"
#include "plugin/Machine.h"
#include "tests/support/MachineRig.h"
#include "tests/support/Seed.h"
#include "tests/support/TestHost.h"
#include "voice/EventPool.h"
#include "voice/Random.h"
#include "voice/Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTracks = 16;
constexpr int kBuffer = 256;
constexpr float kVoiceLimit = 3276.0f;
constexpr int kDialogRuns = 100;

// The destinations the dialog can edit: list entry and the record it edits.
struct Destination {
    int Entry;
    int Record;
};
const Destination kDestinations[] = {{0, 0}, {1, 1}, {2, 7}, {3, 2}, {4, 3}, {5, 8}, {6, 6}, {7, 4}, {8, 5}};

// The six bound knobs, their fields and setters.
enum Field { Attack, Decay, Sustain, Release, Scale, Offset, kFields };
const int kKnobIds[kFields] = {EditorDlg::kIdAttack,  EditorDlg::kIdDecay, EditorDlg::kIdSustain,
                               EditorDlg::kIdRelease, EditorDlg::kIdScale, EditorDlg::kIdOffset};
const ParamSetter kSetters[kFields] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};

int FieldOf(const ParamData& r, int f) {
    switch (f) {
    case Attack: return Relaxed(r.Attack);
    case Decay: return Relaxed(r.Decay);
    case Sustain: return Relaxed(r.Sustain);
    case Release: return Relaxed(r.Release);
    case Scale: return Relaxed(r.Scale);
    default: return Relaxed(r.Offset);
    }
}

// Every field, derived ones included, bit for bit.
std::string Differences(const ParamData& got, const ParamData& want) {
    std::string d;
    auto cmp = [&](const char* name, double a, double b) {
        if (a != b) d += std::string(name) + " " + std::to_string(a) + " not " + std::to_string(b) + "; ";
    };
    for (int f = 0; f < kFields; ++f) cmp(("field " + std::to_string(f)).c_str(), FieldOf(got, f), FieldOf(want, f));
    cmp("AttackBlocks", Relaxed(got.AttackBlocks), Relaxed(want.AttackBlocks));
    cmp("DecayBlocks", Relaxed(got.DecayBlocks), Relaxed(want.DecayBlocks));
    cmp("ReleaseBlocks", Relaxed(got.ReleaseBlocks), Relaxed(want.ReleaseBlocks));
    cmp("SustainLevel", Relaxed(got.SustainLevel), Relaxed(want.SustainLevel));
    cmp("ScaleFactor", Relaxed(got.ScaleFactor), Relaxed(want.ScaleFactor));
    cmp("OffsetLevel", Relaxed(got.OffsetLevel), Relaxed(want.OffsetLevel));
    return d;
}

// Queues a drag on knob `id` from its value `from`: down to 0, up to 127,
// then to `to`, one pixel (one unit) per move, so that every value of the
// range passes through the setter.
void QueueSweep(ui::HeadlessBackend& ui, int id, int from, int to, bool whole) {
    const int x = 19, y0 = 30; // inside the knob's body
    ui.Then([=](ui::HeadlessBackend& h) { h.MouseDown(id, {x, y0}); });
    int v = from;
    auto moveTo = [&](int target) {
        while (v != target) {
            v += v < target ? 1 : -1;
            const int y = y0 + from - v; // one unit per pixel moved up
            ui.Then([=](ui::HeadlessBackend& h) { h.MouseMove(id, {x, y}); });
        }
    };
    if (whole) {
        moveTo(0);
        moveTo(127);
    }
    moveTo(to);
    const int y = y0 + from - to;
    ui.Then([=](ui::HeadlessBackend& h) { h.MouseUp(id, {x, y}); });
}

} // namespace

TEST(Concurrency, EditorDragsEveryKnobWhileSixteenTracksRender) {
    const unsigned seed = support::TestSeed("Concurrency");
    std::mt19937 rng(seed);

    support::MachineRig rig(44100, kTracks, 0.0f, false, kBuffer);
    Machine* machine = rig.M;
    ASSERT_NE(machine, nullptr);

    // The audio thread: ApplyValues and Render, as a host's audio thread does.
    std::atomic<bool> stop{false};
    std::atomic<long> buffers{0};
    std::string audioFailure;
    std::thread audio([&] {
        float out[kBuffer];
        for (long b = 0; !stop.load(std::memory_order_relaxed); ++b) {
            if (b % 40 == 0) { // a new note on every track now and then, note-offs in between
                for (int t = 0; t < kTracks; ++t)
                    machine->TrackData[t].Note =
                        b % 80 == 0 ? MakeNote(1 + (t + int(b / 80)) % 8, 1 + t % 12) : NoteOff;
                machine->ApplyValues();
                for (int t = 0; t < kTracks; ++t) machine->TrackData[t].Note = NoNote;
            }
            machine->Render(out, kBuffer, 0);
            for (float s : out)
                if (!std::isfinite(s) || std::fabs(s) > kTracks * kVoiceLimit) {
                    audioFailure = "sample " + std::to_string(s) + " in buffer " + std::to_string(b);
                    return;
                }
            buffers.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // The editor: what each record's knob fields, curve and LFO rate were last set to.
    auto record = [&](int r) -> ParamData& { return VoicedRecord(machine->Patch, machine->Voicing, r); };
    int expected[kVoicedRecordCount][kFields];
    int curves[kVoicedRecordCount], rates[kVoicedRecordCount];
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        for (int f = 0; f < kFields; ++f) expected[r][f] = FieldOf(record(r), f);
        curves[r] = Relaxed(record(r).Curve);
        rates[r] = Relaxed(machine->Voicing.Lfo[r].Rate);
    }

    ui::HeadlessBackend& ui = ui::UseHeadlessBackend();
    const int kDestinationCount = int(sizeof(kDestinations) / sizeof(kDestinations[0]));
    for (int run = 0; run < kDialogRuns; ++run) {
        ui.Reset();
        // The first runs sweep all knobs of one destination each through the
        // whole range; the others move one knob of a random destination.
        const bool whole = run < kDestinationCount;
        const Destination d = kDestinations[whole ? run : int(rng() % unsigned(kDestinationCount))];
        ui.Then([=](ui::HeadlessBackend& h) { h.SelectCombo(EditorDlg::kIdDestination, d.Entry); });
        for (int f = 0; f < kFields; ++f) {
            if (!whole && f != int(rng() % kFields)) continue;
            const int to = int(rng() % 128);
            QueueSweep(ui, kKnobIds[f], expected[d.Record][f], to, whole);
            expected[d.Record][f] = to;
        }
        // The flags and the LFO the voices read at every control update too.
        const int curve = int(rng() % 3), rate = int(rng() % 128);
        ui.Then([=](ui::HeadlessBackend& h) { h.SelectCombo(EditorDlg::kIdCurve, curve); });
        QueueSweep(ui, EditorDlg::kIdRate, rates[d.Record], rate, false);
        curves[d.Record] = curve;
        rates[d.Record] = rate;
        switch (run % 3) { // every way the dialog closes
        case 0: ui.Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Enter); }); break;
        case 1: ui.Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Escape); }); break;
        default: ui.Then([](ui::HeadlessBackend& h) { h.CloseBox(); }); break;
        }
        machine->RunCommand(0);
        ASSERT_EQ(ui.Runs(), 1) << "run " << run;
        ASSERT_FALSE(ui.DialogOpen());
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(audioFailure, "");
    EXPECT_GT(buffers.load(), 0);
    std::printf("Concurrency: %ld buffers of %d tracks rendered during %d dialog runs\n", buffers.load(), kTracks,
                kDialogRuns);

    // Afterwards the patch holds exactly the last values set, with the
    // derived values their setters give, every record 0..8 alike, and the
    // last curve and LFO rate chosen.
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        ParamData want;
        for (int f = 0; f < kFields; ++f) kSetters[f](want, expected[r][f]);
        EXPECT_EQ(Differences(record(r), want), "") << "record " << r;
        EXPECT_EQ(Relaxed(record(r).Curve), curves[r]) << "record " << r;
        EXPECT_EQ(Relaxed(machine->Voicing.Lfo[r].Rate), rates[r]) << "record " << r;
    }
}

namespace {

// Threads that stop making progress for this long are taken as hung.
constexpr auto kStallLimit = std::chrono::seconds(20);

// Runs `work(i)` for i in 0..n-1, each on its own thread, and waits for all
// of them while each keeps counting its steps in progress[i]. A stall of
// every thread fails the test and ends the process: a hung thread cannot be
// joined.
template <class Work>
void RunOnThreads(int n, std::vector<std::atomic<long>>& progress, Work work) {
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            work(i);
            done.fetch_add(1);
        });
    long last = -1;
    auto lastChange = std::chrono::steady_clock::now();
    while (done.load() < n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        long sum = 0;
        for (int i = 0; i < n; ++i) sum += progress[size_t(i)].load(std::memory_order_relaxed);
        const auto now = std::chrono::steady_clock::now();
        if (sum != last) {
            last = sum;
            lastChange = now;
        } else if (now - lastChange > kStallLimit) {
            ADD_FAILURE() << n << " threads made no progress for " << kStallLimit.count() << " s: hung";
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    for (std::thread& t : threads) t.join();
}

constexpr int kRate = 44100;
constexpr int kMaxRender = 512;

// One machine's whole life on the calling thread, as a host that gives each
// machine a thread of its own runs it: created, fed notes on all sixteen
// tracks and rendered for `samples` samples in buffers of 1 to 512 samples,
// destroyed. Machine `which` has its own notes and buffer sizes (from a
// generator seeded with it). Its noise is switched off, so what it renders
// does not depend on what other machines draw from the shared generator
// meanwhile; every other path (node pool, timelines, control updates) runs as
// usual.
std::vector<float> RenderMachine(int which, int samples, std::atomic<long>& progress) {
    std::vector<float> out(size_t(samples), 0.0f);
    support::MachineRig rig(kRate, kTracks, 0.0f, false, kMaxRender);
    Machine* m = rig.M;
    if (!m) return {};
    m->Patch.NoiseAmp.Enabled = false;
    std::mt19937 rng{unsigned(which)};
    for (int at = 0, buffer = 0; at < samples; ++buffer) {
        if (buffer % 24 == 0) {
            for (int t = 0; t < kTracks; ++t) {
                const unsigned r = rng() % 8;
                m->TrackData[t].Note = r < 5   ? MakeNote(1 + int(rng() % 8), 1 + int(rng() % 12))
                                       : r < 7 ? NoteOff
                                               : NoNote;
            }
            m->ApplyValues();
            for (int t = 0; t < kTracks; ++t) m->TrackData[t].Note = NoNote;
        }
        const int n = std::min(samples - at, 1 + int(rng() % kMaxRender));
        if (!m->Render(out.data() + at, n, 0)) std::fill_n(out.data() + at, n, 0.0f);
        at += n;
        progress.fetch_add(1, std::memory_order_relaxed);
    }
    return out;
}

// The number of draws that lead the generator from `from` to `to`.
long DrawsBetween(uint32_t from, uint32_t to, long limit) {
    SetRandomState(from);
    for (long n = 0; n <= limit; ++n) {
        if (RandomState() == to) return n;
        NextRandom();
    }
    return -1;
}

} // namespace

// Two machines for a minute of audio each, then four for half a minute, each
// machine on its own thread: none hangs, each renders bit for bit what it
// renders alone, and the shared generator has made exactly the draws their
// control updates asked for, none lost to a race.
TEST(Concurrency, MachinesRenderOnTheirOwnThreads) {
    LoadTables(); // its draws, once per process, are no machine's
    for (auto [machines, seconds] : {std::pair{2, 60}, std::pair{4, 30}}) {
        const int samples = seconds * kRate;
        SCOPED_TRACE(std::to_string(machines) + " machines");
        std::vector<std::atomic<long>> progress(static_cast<size_t>(machines));
        std::vector<std::vector<float>> alone(static_cast<size_t>(machines)), together(static_cast<size_t>(machines));
        long draws = 0;
        for (int i = 0; i < machines; ++i) {
            const uint32_t before = RandomState();
            alone[size_t(i)] = RenderMachine(i, samples, progress[size_t(i)]);
            const uint32_t after = RandomState();
            const long n = DrawsBetween(before, after, 10L * samples);
            ASSERT_GT(n, 0) << "machine " << i << " drew from the generator";
            draws += n;
            float peak = 0;
            for (float s : alone[size_t(i)]) peak = std::max(peak, std::fabs(s));
            ASSERT_GT(peak, 1000.0f) << "machine " << i << " sounds";
            ASSERT_LE(peak, kTracks * kVoiceLimit);
        }
        const uint32_t start = RandomState();
        const auto t0 = std::chrono::steady_clock::now();
        RunOnThreads(machines, progress,
                     [&](int i) { together[size_t(i)] = RenderMachine(i, samples, progress[size_t(i)]); });
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const uint32_t end = RandomState();
        for (int i = 0; i < machines; ++i) {
            ASSERT_EQ(together[size_t(i)].size(), alone[size_t(i)].size()) << "machine " << i;
            const auto diff =
                std::mismatch(alone[size_t(i)].begin(), alone[size_t(i)].end(), together[size_t(i)].begin());
            EXPECT_TRUE(diff.first == alone[size_t(i)].end())
                << "machine " << i << " (notes seeded with " << i << ") differs first at sample "
                << (diff.first - alone[size_t(i)].begin()) << ": " << *diff.second << " not " << *diff.first;
        }
        EXPECT_EQ(DrawsBetween(start, end, 2 * draws), draws) << "draws lost or repeated";
        std::printf("Concurrency: %d machines, %d s of audio each, on their own threads in %.2f s\n", machines,
                    samples / kRate, wall);
    }
}

// The pool on its own: threads take and give back nodes as fast as they can,
// each holding up to eight at once and stamping each node it takes. A node
// handed to two threads at once shows as a stamp changed under its holder; a
// node lost or put back twice, as a free list that does not hold every node
// of the pool exactly once at the end.
TEST(Concurrency, PoolNodeBelongsToOneThreadAtATime) {
    constexpr int kThreads = 4, kHeld = 8, kRounds = 200000;
    std::vector<std::atomic<long>> progress(kThreads);
    std::atomic<long> stolen{0}, missing{0};
    RunOnThreads(kThreads, progress, [&](int id) {
        std::mt19937 rng{unsigned(id)};
        TimelineEvent* held[kHeld] = {};
        int32_t stamp[kHeld] = {};
        for (int round = 0; round < kRounds; ++round) {
            const int k = int(rng() % kHeld);
            if (held[k]) {
                EventPool::Give(held[k]);
                held[k] = nullptr;
            } else if ((held[k] = EventPool::Take())) {
                stamp[k] = id * 1000000 + round;
                held[k]->Delay = stamp[k];
                if (rng() % 4 == 0) std::this_thread::yield();
            } else {
                missing.fetch_add(1);
            }
            for (int j = 0; j < kHeld; ++j)
                if (held[j] && held[j]->Delay != stamp[j]) stolen.fetch_add(1);
            progress[size_t(id)].fetch_add(1, std::memory_order_relaxed);
        }
        for (TimelineEvent*& node : held)
            if (node) EventPool::Give(node);
    });
    EXPECT_EQ(stolen.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    const size_t nodes = EventPool::BlockCount() * EventPool::kBlockNodes;
    std::vector<const TimelineEvent*> free;
    for (const TimelineEvent* e = EventPool::FreeListFront(); e && free.size() <= nodes; e = e->Next) free.push_back(e);
    std::sort(free.begin(), free.end());
    EXPECT_EQ(free.size(), nodes) << "every node of the pool is free again";
    EXPECT_TRUE(std::adjacent_find(free.begin(), free.end()) == free.end()) << "no node is free twice";
}

// One editor at a time in the process: an Edit of another machine from
// another thread while a dialog is open returns at once and opens nothing;
// once the dialog has closed, Edit opens it again.
TEST(Concurrency, SecondEditWhileADialogIsOpenReturns) {
    Machine* first = static_cast<Machine*>(CreateMachine());
    Machine* second = static_cast<Machine*>(CreateMachine());
    ASSERT_TRUE(first && second);
    ui::HeadlessBackend& ui = ui::UseHeadlessBackend();
    ui.Reset();
    std::atomic<bool> secondReturned{false};
    ui.Then([&](ui::HeadlessBackend&) {
        std::thread other([&] {
            second->RunCommand(0);
            secondReturned.store(true);
        });
        other.join();
    });
    ui.Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Escape); });
    first->RunCommand(0);
    EXPECT_TRUE(secondReturned.load());
    EXPECT_EQ(ui.Runs(), 1) << "the second Edit opened no dialog";
    ui.Reset();
    ui.Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Escape); });
    second->RunCommand(0);
    EXPECT_EQ(ui.Runs(), 1);
    delete first;
    delete second;
}
