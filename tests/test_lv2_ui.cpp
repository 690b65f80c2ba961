// The editor as the LV2 plug-in's window, on the headless backend: port
// events from the host show on the dialog's controls, the user's changes go
// out as port writes (and nothing else does), and the window lives inside
// the host's loop without ever waiting in one of its own.
#include "editor/EditorDlg.h"
#include "editor/VoicingControls.h"
#include "lv2/EditorUi.h"
#include "lv2/PlayingStrip.h"
#include "lv2/Ports.h"
#include "platform/ui/headless/Headless.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#if LUMO_LV2_UI_BINARY
// Last: Xlib's macros (None, Bool ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

using Write = std::pair<uint32_t, float>;

struct Host {
    std::vector<Write> Writes;
    uint32_t BadProtocol = 0;
    static void WriteFn(void* controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
        auto* host = static_cast<Host*>(controller);
        if (protocol != 0 || size != sizeof(float)) {
            ++host->BadProtocol;
            return;
        }
        host->Writes.push_back({port, *static_cast<const float*>(buffer)});
    }
};

constexpr uintptr_t kParent = 0x2a;
constexpr int kRate = 48000;

// Every entry of the destination list, and the record it edits.
struct DestinationCase {
    int Entry;
    int Record;
};
const DestinationCase kDestinations[] = {
    {0, 0}, {1, 1}, {2, kOsc1DetuneRecord}, {3, 2}, {4, 3}, {5, kOsc2DetuneRecord}, {6, 6}, {7, 4}, {8, 5}};

// A control of the dialog that shows one port of the record being edited:
// the port of `Kind` and `Slot` for that record.
struct RecordControl {
    int Control;
    PortKind Kind;
    int Slot;
};
const RecordControl kKnobs[] = {
    {EditorDlg::kIdAttack, PortKind::Knob, kAttackKnob},   {EditorDlg::kIdDecay, PortKind::Knob, kDecayKnob},
    {EditorDlg::kIdSustain, PortKind::Knob, kSustainKnob}, {EditorDlg::kIdRelease, PortKind::Knob, kReleaseKnob},
    {EditorDlg::kIdScale, PortKind::Knob, kScaleKnob},     {EditorDlg::kIdOffset, PortKind::Knob, kOffsetKnob},
    {EditorDlg::kIdRate, PortKind::Lfo, kLfoRateSlot},     {EditorDlg::kIdDepth, PortKind::Lfo, kLfoDepthSlot},
};
// Lists whose entry n shows the value n, and boxes that show 0 or 1.
const RecordControl kLists[] = {{EditorDlg::kIdCurve, PortKind::Flag, kCurveFlag},
                                {EditorDlg::kIdLfoShape, PortKind::Lfo, kLfoShapeSlot}};
const RecordControl kBoxes[] = {{EditorDlg::kIdEnable, PortKind::Flag, kEnabledFlag},
                                {EditorDlg::kIdHold, PortKind::Flag, kHoldFlag},
                                {EditorDlg::kIdLfoEnable, PortKind::Lfo, kLfoEnabledSlot}};

uint32_t PortOf(const RecordControl& c, int record) { return FindPort(c.Kind, record, c.Slot); }

// The "Playing" strip's lists: entry n shows (and writes) the value n.
struct StripList {
    int Control;
    uint32_t Port;
    std::vector<std::string> Entries;
};
const StripList kStripLists[] = {
    {strip::kIdRetrigger, FindPort(PortKind::Voicing, -1, kRetriggerSlot), {"Hard", "Soft"}},
    {strip::kIdWaves, FindPort(PortKind::Voicing, -1, kWavesSlot), {"Classic", "Clean"}},
    {strip::kIdFilter, FindPort(PortKind::Voicing, -1, kFilterLawSlot), {"Classic", "Hz"}},
    {strip::kIdVoices, kVoicesPort, {"Poly 16", "Mono", "Legato"}},
    {strip::kIdModwheel, FindPort(PortKind::Voicing, -1, kModwheelLfoSlot), {"Off", "LFO"}},
};
// Its knobs: a port value in, the position and caption it shows, a drag of
// some pixels up and the value that writes (bend range and tuning spread
// their whole steps over the knob's 0..127).
struct StripKnob {
    int Control;
    uint32_t Port;
    float In;
    int Position;
    const char* Caption;
    int Drag;
    float Written;
};
const StripKnob kStripKnobs[] = {
    {strip::kIdVelocityLevel, FindPort(PortKind::Voicing, -1, kVelocityLevelSlot), 100, 100, "100", 5, 105},
    {strip::kIdVelocityTone, FindPort(PortKind::Voicing, -1, kVelocityToneSlot), 30, 30, "30", -10, 20},
    {strip::kIdGlide, FindPort(PortKind::Voicing, -1, kGlideSlot), 40, 40, "40", 5, 45},
    {strip::kIdBendRange, kBendRangePort, 12, 64, "12 st", 6, 13},
    {strip::kIdBendRange, kBendRangePort, 24, 127, "24 st", -127, 0},
    {strip::kIdTuning, kTuningPort, 432, 42, "432 Hz", 5, 434},
    {strip::kIdTuning, kTuningPort, 440.25f, 63, "440 Hz", -200, 415},
    {strip::kIdTuning, kTuningPort, 500, 127, "466 Hz", -3, 465},
};

class Lv2Ui : public ::testing::Test {
protected:
    void SetUp() override {
        h = &ui::UseHeadlessBackend();
        editor = std::make_unique<EditorUi>(Host::WriteFn, &host, kRate);
        ASSERT_TRUE(editor->Open(kParent));
    }

    int Shown(int control) const { return static_cast<Knob*>(h->Attached(control))->Value; }

    // A drag of `pixels` up on knob `control`, then the host's idle call.
    void Drag(int control, int pixels) {
        h->MouseDown(control, {19, 30});
        h->MouseMove(control, {19, 30 - pixels});
        h->MouseUp(control, {19, 30 - pixels});
        editor->Idle();
    }

    ui::HeadlessBackend* h = nullptr;
    Host host;
    std::unique_ptr<EditorUi> editor;
};

} // namespace

TEST_F(Lv2Ui, OpensInTheHostsWindowWithoutWriting) {
    EXPECT_EQ(h->OpenModeless(), 1u);
    EXPECT_EQ(h->Parent(), kParent);
    EXPECT_EQ(editor->Window(), ui::HeadlessBackend::kHeadlessWindow);
    EXPECT_EQ(h->Caption(), "Lumo");
    // A host sends every control port's value when it opens the window:
    // its defaults, a preset's values, values off the law. None comes back.
    for (const EditorPort& p : EditorPorts()) editor->PortEvent(p.Info->Index, p.Info->Default);
    editor->PortEvent(KnobPort(0, 0), 70.4f);
    editor->PortEvent(KnobPort(0, 1), 300);
    editor->PortEvent(KnobPort(0, 2), std::nanf(""));
    editor->PortEvent(FlagPort(0, kCurveFlag), 2.6f);
    editor->PortEvent(kLevelPort, -6);
    editor->PortEvent(kPortCount + 5, 1);
    editor->PortEvent(kTuningPort, 500);
    editor->PortEvent(kBendRangePort, 30.6f);
    editor->PortEvent(kVoicesPort, std::nanf(""));
    editor->PortEvent(FindPort(PortKind::Voicing, -1, kGlideSlot), -7);
    for (int i = 0; i < 3; ++i) editor->Idle();
    EXPECT_TRUE(host.Writes.empty());
    EXPECT_EQ(Shown(EditorDlg::kIdAttack), 70);
    EXPECT_EQ(Shown(EditorDlg::kIdDecay), 127);
    EXPECT_EQ(Shown(EditorDlg::kIdSustain), 64);
    EXPECT_EQ(Relaxed(editor->Model.Patch.Record(0).Curve), 2);
    EXPECT_EQ(h->ComboSelection(EditorDlg::kIdCurve), 2);
    EXPECT_EQ(static_cast<Knob*>(h->Attached(strip::kIdTuning))->Caption, "466 Hz");
    EXPECT_EQ(static_cast<Knob*>(h->Attached(strip::kIdBendRange))->Caption, "24 st");
    EXPECT_EQ(h->ComboSelection(strip::kIdVoices), 0);
    EXPECT_FALSE(h->Checked(strip::kIdGlideBox));
}

// The model starts as a fresh instance does: at the ports' defaults (hold on).
TEST_F(Lv2Ui, StartsAtThePortDefaults) {
    for (const EditorPort& p : EditorPorts()) {
        SCOPED_TRACE(p.Info->Symbol);
        EXPECT_EQ(p.Get(editor->Model, *p.Info), p.Info->Default);
    }
    EXPECT_TRUE(h->Checked(EditorDlg::kIdHold));
    EXPECT_EQ(h->ComboSelection(strip::kIdVoices), 0);
    EXPECT_FALSE(h->Checked(strip::kIdGlideBox));
    EXPECT_EQ(static_cast<Knob*>(h->Attached(strip::kIdGlide))->Caption, "off");
    EXPECT_EQ(static_cast<Knob*>(h->Attached(strip::kIdTuning))->Caption, "440 Hz");
}

// Every knob of every destination: the port's value shows on it at once,
// other records' ports leave it alone, and a drag writes exactly its port.
TEST_F(Lv2Ui, EveryKnobShowsItsPortAndWritesIt) {
    for (const DestinationCase& d : kDestinations) {
        h->SelectCombo(EditorDlg::kIdDestination, d.Entry);
        editor->Idle();
        for (std::size_t i = 0; i < std::size(kKnobs); ++i) {
            const RecordControl& k = kKnobs[i];
            const uint32_t port = PortOf(k, d.Record);
            SCOPED_TRACE(testing::Message() << "entry " << d.Entry << ", port " << port);
            ASSERT_NE(port, kNoPort);
            const int value = 20 + 10 * int(i) + d.Record;
            editor->PortEvent(port, float(value));
            EXPECT_EQ(Shown(k.Control), value);
            editor->PortEvent(PortOf(k, (d.Record + 1) % kVoicedRecordCount), 1);
            EXPECT_EQ(Shown(k.Control), value);
            host.Writes.clear();
            Drag(k.Control, 5);
            ASSERT_EQ(host.Writes.size(), 1u);
            EXPECT_EQ(host.Writes[0], Write(port, float(value + 5)));
        }
    }
    EXPECT_EQ(host.BadProtocol, 0u);
}

// The Envelope and LFO groups' lists and boxes show and write the record's
// flags and its LFO's shape and switch.
TEST_F(Lv2Ui, EveryListAndBoxOfARecordShowsItsPortAndWritesIt) {
    for (const DestinationCase& d : kDestinations) {
        SCOPED_TRACE(testing::Message() << "entry " << d.Entry);
        h->SelectCombo(EditorDlg::kIdDestination, d.Entry);
        editor->Idle();
        for (const RecordControl& list : kLists) {
            const uint32_t port = PortOf(list, d.Record);
            ASSERT_NE(port, kNoPort);
            const int entries = int(h->ComboItems(list.Control).size());
            ASSERT_GT(entries, 1);
            for (int v = 0; v < entries; ++v) {
                editor->PortEvent(port, float(v));
                EXPECT_EQ(h->ComboSelection(list.Control), v);
                host.Writes.clear();
                h->SelectCombo(list.Control, (v + 1) % entries);
                editor->Idle();
                ASSERT_EQ(host.Writes.size(), 1u);
                EXPECT_EQ(host.Writes[0], Write(port, float((v + 1) % entries)));
            }
        }
        for (const RecordControl& box : kBoxes) {
            const uint32_t port = PortOf(box, d.Record);
            ASSERT_NE(port, kNoPort);
            for (int on = 0; on < 2; ++on) {
                editor->PortEvent(port, float(on));
                EXPECT_EQ(h->Checked(box.Control), on == 1);
                host.Writes.clear();
                h->Click(box.Control);
                editor->Idle();
                ASSERT_EQ(host.Writes.size(), 1u);
                EXPECT_EQ(host.Writes[0], Write(port, float(1 - on)));
            }
        }
    }
}

// The voice's own controls, the same whatever the destination: the wave
// lists (an entry per wave, in the lists' order), osc 2's octave boxes and
// the noise box.
TEST_F(Lv2Ui, TheVoicesListsAndBoxesShowTheirPortsAndWriteThem) {
    for (auto [list, slot] :
         {std::pair{EditorDlg::kIdOsc1Wave, kOsc1WaveSlot}, std::pair{EditorDlg::kIdOsc2Wave, kOsc2WaveSlot}}) {
        const uint32_t port = FindPort(PortKind::Voicing, -1, slot);
        for (int wave : {kWaveSaw, kWavePulse, kWaveOff}) {
            SCOPED_TRACE(testing::Message() << "port " << port << ", wave " << wave);
            editor->PortEvent(port, float(wave));
            EXPECT_EQ(h->ComboSelection(list), controls::WaveEntry(wave));
            host.Writes.clear();
            const int next = (controls::WaveEntry(wave) + 1) % controls::kWaveEntries;
            h->SelectCombo(list, next);
            editor->Idle();
            ASSERT_EQ(host.Writes.size(), 1u);
            EXPECT_EQ(host.Writes[0], Write(port, float(controls::WaveOfEntry(next))));
        }
    }
    const uint32_t octave = FindPort(PortKind::Voicing, -1, kOsc2OctaveSlot);
    struct OctaveCase {
        int Octave;
        bool Up, Down;
        int Click;   // the box then clicked
        int Written; // what that writes
    };
    const OctaveCase octaves[] = {
        {-1, false, true, EditorDlg::kIdOctaveDown, 0},
        {0, false, false, EditorDlg::kIdOctaveUp, 1},
        {1, true, false, EditorDlg::kIdOctaveDown, 0}, // both ticked: on the note
    };
    for (const OctaveCase& c : octaves) {
        SCOPED_TRACE(testing::Message() << "octave " << c.Octave);
        editor->PortEvent(octave, float(c.Octave));
        EXPECT_EQ(h->Checked(EditorDlg::kIdOctaveUp), c.Up);
        EXPECT_EQ(h->Checked(EditorDlg::kIdOctaveDown), c.Down);
        host.Writes.clear();
        h->Click(c.Click);
        editor->Idle();
        ASSERT_EQ(host.Writes.size(), 1u);
        EXPECT_EQ(host.Writes[0], Write(octave, float(c.Written)));
    }
    const uint32_t noise = FindPort(PortKind::Voicing, -1, kNoiseSlot);
    for (int on = 0; on < 2; ++on) {
        editor->PortEvent(noise, float(on));
        EXPECT_EQ(h->Checked(EditorDlg::kIdNoise), on == 1);
        host.Writes.clear();
        h->Click(EditorDlg::kIdNoise);
        editor->Idle();
        ASSERT_EQ(host.Writes.size(), 1u);
        EXPECT_EQ(host.Writes[0], Write(noise, float(1 - on)));
    }
}

// The "Playing" strip below the dialog: each list shows its port's value and
// writes the entry chosen; each knob shows its port's value (its position
// and its caption) and a drag writes exactly that port.
TEST_F(Lv2Ui, ThePlayingStripShowsItsPortsAndWritesThem) {
    for (const StripList& list : kStripLists) {
        SCOPED_TRACE(testing::Message() << "port " << list.Port);
        ASSERT_EQ(h->ComboItems(list.Control), list.Entries);
        const int entries = int(list.Entries.size());
        for (int v = 0; v < entries; ++v) {
            editor->PortEvent(list.Port, float(v));
            EXPECT_EQ(h->ComboSelection(list.Control), v);
            host.Writes.clear();
            h->SelectCombo(list.Control, (v + 1) % entries);
            editor->Idle();
            ASSERT_EQ(host.Writes.size(), 1u);
            EXPECT_EQ(host.Writes[0], Write(list.Port, float((v + 1) % entries)));
        }
    }
    for (const StripKnob& k : kStripKnobs) {
        SCOPED_TRACE(testing::Message() << "port " << k.Port << " at " << k.In);
        editor->PortEvent(k.Port, k.In);
        EXPECT_EQ(Shown(k.Control), k.Position);
        EXPECT_EQ(static_cast<Knob*>(h->Attached(k.Control))->Caption, k.Caption);
        host.Writes.clear();
        Drag(k.Control, k.Drag);
        ASSERT_EQ(host.Writes.size(), 1u);
        EXPECT_EQ(host.Writes[0], Write(k.Port, k.Written));
    }
}

// Glide's box: off (-1) unticks it and keeps the knob where it was; ticking
// it brings that time back; a drag of the knob switches it on.
TEST_F(Lv2Ui, TheGlideBoxSwitchesItOffAndOn) {
    const uint32_t glide = FindPort(PortKind::Voicing, -1, kGlideSlot);
    editor->PortEvent(glide, 30);
    editor->PortEvent(glide, -1);
    EXPECT_FALSE(h->Checked(strip::kIdGlideBox));
    EXPECT_EQ(Shown(strip::kIdGlide), 30);
    EXPECT_EQ(static_cast<Knob*>(h->Attached(strip::kIdGlide))->Caption, "off");
    EXPECT_TRUE(host.Writes.empty());
    h->Click(strip::kIdGlideBox);
    editor->Idle();
    h->Click(strip::kIdGlideBox);
    editor->Idle();
    Drag(strip::kIdGlide, 2);
    EXPECT_EQ(host.Writes, (std::vector<Write>{{glide, 30}, {glide, -1}, {glide, 32}}));
    EXPECT_TRUE(h->Checked(strip::kIdGlideBox));
}

TEST_F(Lv2Ui, ARecordChangedWhileHiddenShowsWhenChosen) {
    editor->PortEvent(KnobPort(4, 3), 11); // cutoff release, while Osc1 Amp shows
    EXPECT_EQ(Shown(EditorDlg::kIdRelease), 80);
    h->SelectCombo(EditorDlg::kIdDestination, 7);
    editor->Idle();
    EXPECT_EQ(Shown(EditorDlg::kIdRelease), 11);
    EXPECT_TRUE(host.Writes.empty());
}

// A port event during a drag moves the knob; the drag goes on from where the
// mouse is, and what it writes is the knob's value then.
TEST_F(Lv2Ui, APortEventDuringADrag) {
    h->MouseDown(EditorDlg::kIdAttack, {19, 30}); // origin 80
    editor->PortEvent(KnobPort(0, 0), 100);
    EXPECT_EQ(Shown(EditorDlg::kIdAttack), 100);
    h->MouseMove(EditorDlg::kIdAttack, {19, 20});
    editor->Idle();
    ASSERT_EQ(host.Writes.size(), 1u);
    EXPECT_EQ(host.Writes[0], Write(KnobPort(0, 0), 60));
}

// With the host's ui:touch, a drag is one gesture on its port from its
// first change until the mouse lets go, over as many idle calls as it
// takes; a box's click is a gesture of its own; a press that changes
// nothing tells nothing.
TEST_F(Lv2Ui, TheHostHearsWhichControlTheUserHolds) {
    struct Touches {
        const Host* Written;
        std::vector<std::pair<uint32_t, bool>> Events;
        std::size_t WritesAtFirst = 0;
    } touches{&host, {}};
    LV2UI_Touch touch{&touches, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                          auto* t = static_cast<Touches*>(h);
                          if (t->Events.empty()) t->WritesAtFirst = t->Written->Writes.size();
                          t->Events.push_back({port, grabbed});
                      }};
    editor->SetTouch(&touch);
    const uint32_t attack = KnobPort(0, kAttackKnob);
    h->MouseDown(EditorDlg::kIdAttack, {19, 30});
    editor->Idle();
    EXPECT_TRUE(touches.Events.empty());
    for (int y : {28, 25, 22}) {
        h->MouseMove(EditorDlg::kIdAttack, {19, y});
        editor->Idle();
    }
    ASSERT_EQ(touches.Events.size(), 1u);
    EXPECT_EQ(touches.Events[0], (std::pair{attack, true}));
    EXPECT_EQ(touches.WritesAtFirst, 0u); // told before the first write
    EXPECT_EQ(host.Writes.size(), 3u);
    h->MouseUp(EditorDlg::kIdAttack, {19, 22});
    editor->Idle();
    ASSERT_EQ(touches.Events.size(), 2u);
    EXPECT_EQ(touches.Events[1], (std::pair{attack, false}));

    touches.Events.clear();
    h->Click(EditorDlg::kIdNoise);
    editor->Idle();
    const uint32_t noise = FindPort(PortKind::Voicing, -1, kNoiseSlot);
    EXPECT_EQ(touches.Events, (std::vector<std::pair<uint32_t, bool>>{{noise, true}, {noise, false}}));

    touches.Events.clear();
    h->MouseDown(EditorDlg::kIdAttack, {19, 30});
    h->MouseUp(EditorDlg::kIdAttack, {19, 30});
    editor->Idle();
    EXPECT_TRUE(touches.Events.empty());
}

// "not implemented" (a destination beyond the list) shows beside the
// window; nothing waits for its answer.
TEST_F(Lv2Ui, AMessageBoxDoesNotWait) {
    editor->Dialog.SelectDestination(12);
    editor->Idle();
    ASSERT_EQ(h->MessageBoxes().size(), 1u);
    EXPECT_EQ(h->MessageBoxes()[0], "not implemented");
    EXPECT_EQ(h->OpenMessageBox(), "");
    Drag(EditorDlg::kIdAttack, 3); // still the previous record
    ASSERT_EQ(host.Writes.size(), 1u);
    EXPECT_EQ(host.Writes[0], Write(KnobPort(0, 0), 53));
}

// OK and Cancel end nothing here: the window goes on working until the
// host closes it.
TEST_F(Lv2Ui, OkAndCancelLeaveTheWindowToTheHost) {
    int steps = 0;
    for (int button : {ui::kIdOk, ui::kIdCancel}) {
        h->Click(button);
        editor->Idle();
        EXPECT_EQ(h->OpenModeless(), 1u);
        Drag(EditorDlg::kIdAttack, 2);
        steps += 2;
        ASSERT_FALSE(host.Writes.empty());
        EXPECT_EQ(host.Writes.back(), Write(KnobPort(0, kAttackKnob), float(50 + steps)));
    }
    editor.reset();
    EXPECT_EQ(h->OpenModeless(), 0u);
}

TEST_F(Lv2Ui, ResizeNeverShrinksBelowTheTemplate) {
    const ui::Point size = h->WindowSize();
    EXPECT_TRUE(editor->Resize(size.x + 40, size.y + 10));
    EXPECT_EQ(h->WindowSize(), (ui::Point{size.x + 40, size.y + 10}));
    EXPECT_TRUE(editor->Resize(10, 10));
    EXPECT_EQ(h->WindowSize(), size);
}

// The host opens and closes the window again and again; each time it starts
// from the host's values and leaves none behind.
TEST_F(Lv2Ui, OpenAndCloseAHundredTimes) {
    editor.reset();
    for (int i = 0; i < 100; ++i) {
        EditorUi again(Host::WriteFn, &host, kRate);
        ASSERT_TRUE(again.Open(kParent));
        again.PortEvent(KnobPort(0, 0), float(i));
        EXPECT_EQ(Shown(EditorDlg::kIdAttack), i);
        again.Idle();
    }
    EXPECT_EQ(h->OpenModeless(), 0u);
    EXPECT_TRUE(host.Writes.empty());
}

#if LUMO_LV2_UI_BINARY
// ---------------------------------------------------------------------------
// The built binary, lumo_ui.so, with its FLTK backend on a real X display
// (ctest runs these under xvfb-run; without a display they skip).

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizer's allocator keeps freed memory on purpose
#else
constexpr bool kSanitized = false;
#endif
constexpr long kMaxGrowthPerRound = 8 * 1024;

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * long(sysconf(_SC_PAGESIZE));
}

int OpenFiles() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink();
    return n;
}

int g_hostErrors = 0; // X errors that reached the host's handler
int HostErrors(Display*, XErrorEvent*) {
    ++g_hostErrors;
    return 0;
}

// Whether the host's X error handler is the one in place (Xlib has one for
// the process: the UI may take it only while it is called).
bool HostHandlerInPlace() {
    XErrorHandler current = XSetErrorHandler(HostErrors);
    return current == HostErrors;
}

// A host's side of the UI: an X window to embed in, the features, the writes.
class WindowHost {
public:
    WindowHost() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 700, 500, 0, 0, 0);
        XMapWindow(display_, parent_);
        XSync(display_, False);
        XSetErrorHandler(HostErrors);
        resize_ = {this, [](LV2UI_Feature_Handle h, int w, int hgt) {
                       static_cast<WindowHost*>(h)->Requested = {w, hgt};
                       return 0;
                   }};
        parentFeature_ = {LV2_UI__parent, reinterpret_cast<void*>(parent_)};
        idleFeature_ = {LV2_UI__idleInterface, nullptr};
        resizeFeature_ = {LV2_UI__resize, &resize_};
        features_[0] = &parentFeature_;
        features_[1] = &idleFeature_;
        features_[2] = &resizeFeature_;
        features_[3] = nullptr;
    }
    ~WindowHost() {
        if (display_) XCloseDisplay(display_);
    }
    bool HasDisplay() const { return display_ != nullptr; }

    // The X window ids below the parent, once the server has them all (the
    // UI talks to the server on a connection of its own).
    std::vector<::Window> Children(std::size_t expect) {
        std::vector<::Window> out;
        for (int i = 0; i < 100; ++i) {
            out.clear();
            ::Window root, parent, *children = nullptr;
            unsigned count = 0;
            XSync(display_, False);
            if (XQueryTree(display_, parent_, &root, &parent, &children, &count))
                out.assign(children, children + count);
            if (children) XFree(children);
            if (out.size() == expect) break;
            usleep(10000);
        }
        return out;
    }

    // A host that takes its window down before the UI's cleanup.
    void DestroyParent() {
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
        parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 700, 500, 0, 0, 0);
        XMapWindow(display_, parent_);
        XSync(display_, False);
        parentFeature_.data = reinterpret_cast<void*>(parent_);
    }

    // Loads the binary, instantiates its UI, idles it, feeds it a port
    // event, cleans it up; with `reload` it also closes the binary (which
    // stays loaded: the next load finds the same copy).
    // An instance of the binary's UI inside the parent, loading the binary
    // first when `lib` is null; ui is null (and why says so) on failure.
    struct Opened {
        const LV2UI_Descriptor* d = nullptr;
        const LV2UI_Idle_Interface* idle = nullptr;
        LV2UI_Handle ui = nullptr;
        LV2UI_Widget widget = nullptr;
    };
    Opened Open(void*& lib, std::string& why) {
        Opened o;
        if (!lib) lib = dlopen(kUiBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            why = dlerror();
            return o;
        }
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(lib, "lv2ui_descriptor"));
        o.d = entry ? entry(0) : nullptr;
        if (!o.d) {
            why = "no lv2ui_descriptor";
            return o;
        }
        o.idle = static_cast<const LV2UI_Idle_Interface*>(o.d->extension_data(LV2_UI__idleInterface));
        o.ui = o.d->instantiate(o.d, "urn:vornik:lumo", kBundle.c_str(), Host::WriteFn, &host, &o.widget, features_);
        if (!o.ui || !o.idle) {
            why = "no UI";
            o.ui = nullptr;
        }
        return o;
    }

    Display* Connection() const { return display_; }

    void Round(void*& lib, bool reload, std::string& why, bool parentGoesFirst = false) {
        const Opened o = Open(lib, why);
        if (!o.ui) return;
        const LV2UI_Descriptor* d = o.d;
        const LV2UI_Idle_Interface* idle = o.idle;
        LV2UI_Handle ui = o.ui;
        LV2UI_Widget widget = o.widget;
        if (!HostHandlerInPlace()) why = "instantiate kept the X error handler";
        const std::vector<::Window> children = Children(1);
        if (children.size() != 1 || children[0] != reinterpret_cast<::Window>(widget)) why = "not inside the parent";
        const float attack = 99;
        d->port_event(ui, KnobPort(0, kAttackKnob), sizeof attack, 0, &attack);
        for (int i = 0; i < 5; ++i)
            if (idle->idle(ui) != 0) why = "closed by itself";
        if (!HostHandlerInPlace()) why = "idle kept the X error handler";
        if (parentGoesFirst) DestroyParent();
        d->cleanup(ui);
        if (!HostHandlerInPlace()) why = "cleanup kept the X error handler";
        if (!Children(0).empty()) why = "its window stayed";
        if (reload) {
            dlclose(lib);
            lib = nullptr;
        }
    }

    Host host;
    ui::Point Requested;

private:
    const std::string kBundle = std::string(LUMO_BUILD_DIR) + "/lumo.lv2/";
    const std::string kUiBinary = kBundle + "lumo_ui.so";
    Display* display_;
    ::Window parent_ = 0;
    LV2UI_Resize resize_{};
    LV2_Feature parentFeature_{}, idleFeature_{}, resizeFeature_{};
    const LV2_Feature* features_[4] = {};
};

} // namespace

// The window embeds in the parent each time, asks for the dialog's size,
// goes with its cleanup, gives the host's X error handler back after every
// call, and a hundred rounds leave neither memory, nor
// files, nor a port write behind; as many again with the binary unloaded
// after each, as a host that loads it for every window does.
TEST(Lv2UiWindow, OpenAndCloseAHundredTimesInsideTheHostsWindow) {
    WindowHost host;
    if (!host.HasDisplay()) GTEST_SKIP() << "no X display";
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "unloaded after each round" : "loaded once");
        void* lib = nullptr;
        std::string why;
        for (int i = 0; i < 20; ++i) host.Round(lib, reload, why); // the allocator and the X caches settle
        ASSERT_EQ(why, "");
        const long memory = ResidentBytes();
        const int files = OpenFiles();
        for (int i = 0; i < 100 && why.empty(); ++i) host.Round(lib, reload, why);
        ASSERT_EQ(why, "");
        const long growth = (ResidentBytes() - memory) / 100;
        std::printf("Lv2UiWindow: resident memory grew %ld bytes a round\n", growth);
        EXPECT_EQ(OpenFiles(), files);
        if (!kSanitized) {
            EXPECT_LE(growth, kMaxGrowthPerRound);
        }
        if (lib) dlclose(lib);
    }
    EXPECT_EQ(host.Requested, (ui::Point{536, 486}));
    EXPECT_TRUE(host.host.Writes.empty());
}

// The host may take its window (and so the UI's, inside it) down before it
// cleans the UI up: the UI's errors over its own connection stay its own.
TEST(Lv2UiWindow, TheHostsWindowGoesFirst) {
    WindowHost host;
    if (!host.HasDisplay()) GTEST_SKIP() << "no X display";
    void* lib = nullptr;
    std::string why;
    g_hostErrors = 0;
    for (int i = 0; i < 3 && why.empty(); ++i) host.Round(lib, false, why, true);
    EXPECT_EQ(why, "");
    EXPECT_EQ(g_hostErrors, 0);
    host.Round(lib, false, why); // and it opens again as before
    EXPECT_EQ(why, "");
    if (lib) dlclose(lib);
}

namespace {
// XTest, from its run-time library (its header need not be installed).
using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
using FakeButton = int (*)(Display*, unsigned, int, unsigned long);
using FakeKey = int (*)(Display*, unsigned, int, unsigned long);

[[noreturn]] void Stuck(int) {
    const char message[] = "Lv2UiWindow: an idle call did not return: the UI waited in a loop of its own\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(1);
}
} // namespace

// A click opens a drop-down list and the idle call returns with it open (a
// list running a loop of its own would keep the host waiting until the
// choice); the choice, made in later events, goes out as the port's write.
TEST(Lv2UiWindow, AListOpensWithoutWaiting) {
    WindowHost host;
    if (!host.HasDisplay()) GTEST_SKIP() << "no X display";
    void* xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xtest) GTEST_SKIP() << "no libXtst";
    auto motion = reinterpret_cast<FakeMotion>(dlsym(xtest, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<FakeButton>(dlsym(xtest, "XTestFakeButtonEvent"));
    auto key = reinterpret_cast<FakeKey>(dlsym(xtest, "XTestFakeKeyEvent"));
    ASSERT_TRUE(motion && button && key);
    void* lib = nullptr;
    std::string why;
    const WindowHost::Opened o = host.Open(lib, why);
    ASSERT_TRUE(o.ui) << why;
    auto idleFor = [&](int turns) {
        for (int i = 0; i < turns; ++i) {
            alarm(10);
            o.idle->idle(o.ui);
            alarm(0);
            usleep(20000);
        }
    };
    signal(SIGALRM, Stuck);
    idleFor(10); // mapped and painted; the parent sits at the screen's corner
    Display* d = host.Connection();
    // The curve list (85, 75 dialog units: pixels 128, 122), showing "Curve 1".
    motion(d, -1, 160, 131, 0);
    button(d, 1, True, 0);
    button(d, 1, False, 0);
    XFlush(d);
    idleFor(10);
    EXPECT_TRUE(host.host.Writes.empty());
    const unsigned down = XKeysymToKeycode(d, XStringToKeysym("Down"));
    const unsigned enter = XKeysymToKeycode(d, XStringToKeysym("Return"));
    for (unsigned k : {down, enter}) {
        key(d, k, True, 0);
        key(d, k, False, 0);
    }
    XFlush(d);
    idleFor(10);
    signal(SIGALRM, SIG_DFL);
    ASSERT_EQ(host.host.Writes.size(), 1u);
    EXPECT_EQ(host.host.Writes[0], Write(FlagPort(0, kCurveFlag), 2));
    o.d->cleanup(o.ui);
    dlclose(lib); // libXtst stays: closing the display calls back into it
}

// The "Playing" strip is drawn inside the window, below the dialog: each of
// its knobs' black caption strips where the headless layout puts it, on the
// dialog's grey face.
TEST(Lv2UiWindow, ThePlayingStripIsDrawnInsideTheWindow) {
    WindowHost host;
    if (!host.HasDisplay()) GTEST_SKIP() << "no X display";
    std::vector<ui::Rect> knobs;
    {
        ui::HeadlessBackend& h = ui::UseHeadlessBackend();
        Host quiet;
        EditorUi layout(Host::WriteFn, &quiet, kRate);
        ASSERT_TRUE(layout.Open(kParent));
        for (int id :
             {strip::kIdVelocityLevel, strip::kIdVelocityTone, strip::kIdGlide, strip::kIdBendRange, strip::kIdTuning})
            knobs.push_back(h.ControlRect(id));
    }
    void* lib = nullptr;
    std::string why;
    const WindowHost::Opened o = host.Open(lib, why);
    ASSERT_TRUE(o.ui) << why;
    for (int i = 0; i < 10; ++i) {
        o.idle->idle(o.ui);
        usleep(20000);
    }
    XSync(host.Connection(), False);
    XImage* image =
        XGetImage(host.Connection(), reinterpret_cast<::Window>(o.widget), 0, 0, 536, 486, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    for (const ui::Rect& r : knobs) {
        SCOPED_TRACE(testing::Message() << "knob at " << r.left << "," << r.top);
        ASSERT_GT(r.top, 335); // below the dialog's own controls
        EXPECT_EQ(XGetPixel(image, r.left + 2, r.top + 2) & 0xFFFFFF, 0x000000u);
        EXPECT_EQ(XGetPixel(image, r.left + 2, r.top - 4) & 0xFFFFFF, 0xC0C0C0u);
    }
    XDestroyImage(image);
    EXPECT_TRUE(host.host.Writes.empty());
    o.d->cleanup(o.ui);
    dlclose(lib);
}

// The host may make the window larger (the dialog stays at its top left),
// never smaller than the dialog.
TEST(Lv2UiWindow, ResizesAsTheHostAsks) {
    WindowHost host;
    if (!host.HasDisplay()) GTEST_SKIP() << "no X display";
    void* lib = nullptr;
    std::string why;
    const WindowHost::Opened o = host.Open(lib, why);
    ASSERT_TRUE(o.ui) << why;
    auto* resize = static_cast<const LV2UI_Resize*>(o.d->extension_data(LV2_UI__resize));
    ASSERT_TRUE(resize);
    auto size = [&] {
        XWindowAttributes a{};
        XSync(host.Connection(), False);
        XGetWindowAttributes(host.Connection(), reinterpret_cast<::Window>(o.widget), &a);
        return ui::Point{a.width, a.height};
    };
    struct Case {
        int W, H;
        ui::Point Got;
    };
    const Case cases[] = {{700, 560, {700, 560}}, {10, 10, {536, 486}}, {600, 100, {600, 486}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        EXPECT_EQ(resize->ui_resize(o.ui, c.W, c.H), 0);
        o.idle->idle(o.ui);
        ui::Point got{};
        for (int i = 0; i < 50 && !(got == c.Got); ++i) {
            usleep(10000);
            got = size();
        }
        EXPECT_EQ(got, c.Got);
    }
    o.d->cleanup(o.ui);
    dlclose(lib);
}
#endif // LUMO_LV2_UI_BINARY
