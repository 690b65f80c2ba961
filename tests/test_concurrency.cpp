// The editor and the audio thread at once: one thread renders sixteen tracks
// without pause while the editor, running headless on the test's own thread,
// opens and closes the dialog a hundred times and drags every knob of every
// destination through its whole range. Run under ThreadSanitizer by
// scripts/test-sanitizers.sh (it selects the tests named Concurrency.*).
#include "editor/EditorDlg.h"
#include "patch/Parameter.h"
#include "platform/ui/headless/Headless.h"
#include "plugin/Entry.h"
#include "plugin/HostInterface.h"
#include "plugin/Machine.h"

#include <gtest/gtest.h>

#include <atomic>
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

class Services final : public HostServices {
public:
    float Scratch[kBuffer];
    float* ScratchBuffer() override { return Scratch; }
};

// The destinations the dialog can edit: list entry and the record it edits.
struct Destination {
    int Entry;
    int Record;
};
const Destination kDestinations[] = {{0, 0}, {1, 3}, {6, 6}, {7, 4}, {8, 5}};

// The six bound knobs, their fields and setters.
enum Field { Attack, Decay, Sustain, Release, Scale, Offset, kFields };
const int kKnobIds[kFields] = {EditorDlg::kIdAttack, EditorDlg::kIdDecay, EditorDlg::kIdSustain,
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
    const char* fixed = std::getenv("LUMO_TEST_SEED");
    const unsigned seed = fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::printf("Concurrency seed %u (set LUMO_TEST_SEED to repeat)\n", seed);
    std::mt19937 rng(seed);

    Machine* machine = static_cast<Machine*>(CreateMachine());
    ASSERT_NE(machine, nullptr);
    HostTiming timing{125, 4, 44100, 5292, 0};
    Services services;
    machine->Timing = &timing;
    machine->Services = &services;
    machine->Initialize(0);
    machine->SetTrackCount(kTracks);

    // The audio thread: ApplyValues and Render, as a host's audio thread does.
    std::atomic<bool> stop{false};
    std::atomic<long> buffers{0};
    std::string audioFailure;
    std::thread audio([&] {
        float out[kBuffer];
        for (long b = 0; !stop.load(std::memory_order_relaxed); ++b) {
            if (b % 40 == 0) { // a new note on every track now and then, note-offs in between
                for (int t = 0; t < kTracks; ++t)
                    machine->TrackData[t].Note = b % 80 == 0 ? MakeNote(1 + (t + int(b / 80)) % 8, 1 + t % 12) : NoteOff;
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

    // The editor: what each record's knob fields were last set to.
    int expected[Patch::kRecordCount][kFields];
    for (int r = 0; r < Patch::kRecordCount; ++r)
        for (int f = 0; f < kFields; ++f) expected[r][f] = FieldOf(machine->Patch.Record(r), f);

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
    // derived values their setters give; the records no destination reaches
    // keep their defaults.
    for (int r = 0; r < Patch::kRecordCount; ++r) {
        ParamData want;
        for (int f = 0; f < kFields; ++f) kSetters[f](want, expected[r][f]);
        EXPECT_EQ(Differences(machine->Patch.Record(r), want), "") << "record " << r;
    }
    delete machine;
}
