// The editor as the LV2 plug-in's window, on the headless backend: port
// events from the host show on the dialog's controls, the user's changes go
// out as port writes (and nothing else does), and the window lives inside
// the host's loop without ever waiting in one of its own.
#include "editor/EditorDlg.h"
#include "lv2/EditorUi.h"
#include "lv2/Ports.h"
#include "platform/ui/headless/Headless.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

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

// Every destination of the list that edits a record, and the record.
struct DestinationCase {
    int Entry;
    int Record;
};
const DestinationCase kDestinations[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {6, 6}, {7, 4}, {8, 5}};

// Every bound knob of the dialog, and the knob kind of its ports.
struct KnobCase {
    int Control;
    int Kind; // index into kKnobKinds
};
const KnobCase kKnobs[] = {
    {EditorDlg::kIdAttack, 0}, {EditorDlg::kIdDecay, 1}, {EditorDlg::kIdSustain, 2},
    {EditorDlg::kIdRelease, 3}, {EditorDlg::kIdScale, 4}, {EditorDlg::kIdOffset, 5},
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
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(editor->Idle());
    EXPECT_TRUE(host.Writes.empty());
    EXPECT_EQ(Shown(EditorDlg::kIdAttack), 70);
    EXPECT_EQ(Shown(EditorDlg::kIdDecay), 127);
    EXPECT_EQ(Shown(EditorDlg::kIdSustain), 64);
    EXPECT_EQ(Relaxed(editor->Model.Patch.Record(0).Curve), 2);
    EXPECT_EQ(h->ComboSelection(EditorDlg::kIdCurve), 2);
}

// The model starts as a fresh instance does: at the ports' defaults (hold on).
TEST_F(Lv2Ui, StartsAtThePortDefaults) {
    for (const EditorPort& p : EditorPorts()) {
        SCOPED_TRACE(p.Info->Symbol);
        EXPECT_EQ(p.Get(editor->Model, *p.Info), p.Info->Default);
    }
    EXPECT_TRUE(h->Checked(EditorDlg::kIdHold));
}

// Every knob of every destination: the port's value shows on it at once,
// other records' ports leave it alone, and a drag writes exactly its port.
TEST_F(Lv2Ui, EveryKnobShowsItsPortAndWritesIt) {
    for (const DestinationCase& d : kDestinations) {
        h->SelectCombo(EditorDlg::kIdDestination, d.Entry);
        editor->Idle();
        for (const KnobCase& k : kKnobs) {
            SCOPED_TRACE(testing::Message() << "entry " << d.Entry << ", knob " << kKnobKinds[k.Kind].Symbol);
            const int value = 20 + 10 * k.Kind + d.Record;
            editor->PortEvent(KnobPort(d.Record, k.Kind), float(value));
            EXPECT_EQ(Shown(k.Control), value);
            editor->PortEvent(KnobPort((d.Record + 1) % Patch::kRecordCount, k.Kind), 1);
            EXPECT_EQ(Shown(k.Control), value);
            host.Writes.clear();
            Drag(k.Control, 5);
            ASSERT_EQ(host.Writes.size(), 1u);
            EXPECT_EQ(host.Writes[0], Write(KnobPort(d.Record, k.Kind), float(value + 5)));
        }
    }
    EXPECT_EQ(host.BadProtocol, 0u);
}

// The Envelope group's list and boxes show and write the record's flags.
TEST_F(Lv2Ui, EveryFlagControlShowsItsPortAndWritesIt) {
    for (const DestinationCase& d : kDestinations) {
        SCOPED_TRACE(testing::Message() << "entry " << d.Entry);
        h->SelectCombo(EditorDlg::kIdDestination, d.Entry);
        editor->Idle();
        for (int curve = 0; curve < 3; ++curve) {
            editor->PortEvent(FlagPort(d.Record, kCurveFlag), float(curve));
            EXPECT_EQ(h->ComboSelection(EditorDlg::kIdCurve), curve);
            host.Writes.clear();
            h->SelectCombo(EditorDlg::kIdCurve, (curve + 1) % 3);
            editor->Idle();
            ASSERT_EQ(host.Writes.size(), 1u);
            EXPECT_EQ(host.Writes[0], Write(FlagPort(d.Record, kCurveFlag), float((curve + 1) % 3)));
        }
        for (auto [box, flag] : {std::pair{EditorDlg::kIdEnable, kEnabledFlag}, std::pair{EditorDlg::kIdHold, kHoldFlag}}) {
            for (int on = 0; on < 2; ++on) {
                editor->PortEvent(FlagPort(d.Record, flag), float(on));
                EXPECT_EQ(h->Checked(box), on == 1);
                host.Writes.clear();
                h->Click(box);
                editor->Idle();
                ASSERT_EQ(host.Writes.size(), 1u);
                EXPECT_EQ(host.Writes[0], Write(FlagPort(d.Record, flag), float(1 - on)));
            }
        }
    }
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

// "not implemented" (a destination beyond the list) shows beside the
// window; nothing waits for its answer.
TEST_F(Lv2Ui, AMessageBoxDoesNotWait) {
    editor->Dialog.SelectDestination(12);
    EXPECT_TRUE(editor->Idle());
    ASSERT_EQ(h->MessageBoxes().size(), 1u);
    EXPECT_EQ(h->MessageBoxes()[0], "not implemented");
    EXPECT_EQ(h->OpenMessageBox(), "");
    Drag(EditorDlg::kIdAttack, 3); // still the previous record
    ASSERT_EQ(host.Writes.size(), 1u);
    EXPECT_EQ(host.Writes[0], Write(KnobPort(0, 0), 53));
}

TEST_F(Lv2Ui, OkAndCancelCloseTheWindowForTheHost) {
    for (int button : {ui::kIdOk, ui::kIdCancel}) {
        editor = std::make_unique<EditorUi>(Host::WriteFn, &host, kRate);
        ASSERT_TRUE(editor->Open(kParent));
        EXPECT_TRUE(editor->Idle());
        h->Click(button);
        EXPECT_FALSE(editor->Idle());
        EXPECT_EQ(h->OpenModeless(), 1u); // the window stays until the host cleans up
        editor.reset();
        EXPECT_EQ(h->OpenModeless(), 0u);
    }
    EXPECT_TRUE(host.Writes.empty());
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
