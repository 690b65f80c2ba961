// The patch editor: the knob's laws and widget, the envelope view's columns,
// the dialog's destinations and bindings, and the "Edit" command.
#include "editor/Destinations.h"
#include "editor/EditorDlg.h"
#include "editor/KnobLaw.h"
#include "editor/ViewColumns.h"
#include "frontend/PatchFile.h"
#include "platform/DebugReport.h"
#include "platform/ModuleState.h"
#include "platform/Resources.h"
#include "platform/ui/headless/Headless.h"
#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/support/AssertionCapture.h"
#include "tests/support/MachineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <atomic>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One knob value and where the tip of its pointer must land, in client coordinates. The pivot is
// (19,31), so value 0 ends at (0,31), level with it on the left edge, and 127 ends at (37,30). The
// pair 63 and 64 straddles the top, one pixel either side of the middle.
struct PointerCase {
    int value;
    knob::Point end;
};

// A 38 by 49 client area, the size of every knob in the dialog.
const PointerCase kPointerCases[] = {
    {0, {0, 31}}, {1, {0, 30}}, {32, {5, 17}}, {63, {18, 12}}, {64, {19, 12}}, {95, {32, 17}}, {127, {37, 30}},
};

} // namespace

// The law is checked here as plain arithmetic, with no window.
// KnobPointerEndPointsAsCallsAndPixels runs the same table through a painted knob, so a failure
// there alone points at the drawing and not at the law.
TEST(KnobLaw, PointerEndPoints) {
    knob::Point c = knob::PointerCentre(38, 49);
    EXPECT_EQ(c.x, 19);
    EXPECT_EQ(c.y, 31);
    for (const PointerCase& k : kPointerCases) {
        SCOPED_TRACE(k.value);
        knob::Point e = knob::PointerEnd(k.value, 38, 49);
        EXPECT_EQ(e.x, k.end.x);
        EXPECT_EQ(e.y, k.end.y);
    }
}

// The drag value is the origin minus the mouse's y, held to 0..127. The origin is the y of the
// press plus the value at that moment, so moving the mouse up raises the value.
TEST(KnobLaw, DragSaturatesWithoutWrapping) {
    // Pressed at y 20 with value 50: origin 70.
    EXPECT_EQ(knob::DragValue(70, 20), 50);
    EXPECT_EQ(knob::DragValue(70, 0), 70);
    // 70 + 57 is exactly 127, the last y that needs no limiting; one pixel further gives 128 and
    // is held. The low end has the same pair, y 70 for exactly 0 and y 71 for -1.
    EXPECT_EQ(knob::DragValue(70, -57), 127);
    EXPECT_EQ(knob::DragValue(70, -58), 127);
    EXPECT_EQ(knob::DragValue(70, -100000), 127);
    EXPECT_EQ(knob::DragValue(70, 70), 0);
    EXPECT_EQ(knob::DragValue(70, 71), 0);
    EXPECT_EQ(knob::DragValue(70, 100000), 0);
    // INT_MAX - INT_MIN does not fit in an int. A plain int subtraction would overflow, so the law
    // has to reach its limit without forming the difference that way.
    EXPECT_EQ(knob::DragValue(INT_MAX, INT_MIN), 127);
    EXPECT_EQ(knob::DragValue(INT_MIN, INT_MAX), 0);
}

// Checks the default envelope column by column. Each entry is a row counted from the top, so with
// a height of 56 the bottom is 55 and the peak, at column 2, is row 1.
TEST(ViewColumns, DefaultRecordAt44100) {
    // The rate is shared by the whole process and other tests change it, so it is set before the
    // record is made and drawn. The expected rows hold for 44100 only.
    SampleRate = 44100;
    ParamData record;
    // 0xEE is 238, far outside rows 0..55, so a column that ComputeColumns leaves unwritten fails
    // the comparison.
    std::vector<uint8_t> columns(340, 0xEE);
    paramview::ComputeColumns(record, columns.data(), 340, 56);
    const int head[] = {55, 41, 1, 17, 31, 42, 49, 51, 52, 52, 52, 52, 53, 53, 53, 53, 53};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(columns[i], head[i]) << "column " << i;
    for (int i = 17; i <= 27; ++i) EXPECT_EQ(columns[i], 54) << "column " << i;
    for (int i = 28; i < 340; ++i) EXPECT_EQ(columns[i], 55) << "column " << i;
}

// With the envelope disabled every column holds the same row, set by the offset. 64 already lies
// on the bottom row and 0 goes no lower; 96, about halfway from 64 to 127, gives row 28, and 127
// gives row 1.
TEST(ViewColumns, DisabledRecordDrawsItsOffsetAlone) {
    SampleRate = 44100;
    struct Case {
        int offset;
        int row;
    } cases[] = {{64, 55}, {0, 55}, {127, 1}, {96, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        ParamData record;
        record.Enabled = false;
        SetOffset(record, c.offset);
        uint8_t columns[40];
        paramview::ComputeColumns(record, columns, 40, 56);
        for (int i = 0; i < 40; ++i) ASSERT_EQ(columns[i], c.row) << "column " << i;
    }
}

// The order of the list is not the order of the records: entry 2 is record 7 and entry 5 is record
// 8. Code that holds a list index must go through RecordOf before it touches a record.
TEST(Destinations, TableInListOrder) {
    const int expected[] = {0, 1, 7, 2, 3, 8, 6, 4, 5}; // each entry the record of its name
    for (int i = 0; i < 9; ++i) EXPECT_EQ(destinations::RecordOf(i), expected[i]) << "entry " << i;
    EXPECT_EQ(destinations::RecordOf(9), destinations::kNone);
    // The cast turns -1 into the largest unsigned value, so the upper bound that refuses 9 refuses
    // a missing selection too.
    EXPECT_EQ(destinations::RecordOf(static_cast<unsigned>(-1)), destinations::kNone); // no selection
}

// ---------------------------------------------------------------- the widgets in the dialog

namespace {

constexpr int kIdView = EditorDlg::kIdView;
constexpr int kIdList = EditorDlg::kIdDestination;
constexpr int kIdAttack = EditorDlg::kIdAttack;
constexpr ui::Color kBlack = 0x000000;

// Every raw and derived field of every record, to see what changed.
std::vector<double> Snapshot(Patch& patch) {
    // Twelve numbers per record, nine integers and three floats, all of which a double holds
    // exactly, so two snapshots can be compared with ==. The curve, enable and hold flags are not
    // among them, nor is anything held by the Voicing.
    std::vector<double> v;
    for (int r = 0; r < Patch::kRecordCount; ++r) {
        const ParamData& p = patch.Record(r);
        for (const ParamInt* f : {&p.Attack, &p.Decay, &p.Release, &p.Sustain, &p.Scale, &p.Offset, &p.AttackBlocks,
                                  &p.DecayBlocks, &p.ReleaseBlocks})
            v.push_back(Relaxed(*f));
        for (const ParamFloat* f : {&p.SustainLevel, &p.ScaleFactor, &p.OffsetLevel}) v.push_back(Relaxed(*f));
    }
    return v;
}

// Matches the whole text of a recorded call, arguments included, so a changed coordinate or colour
// counts as a missing call.
bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Searches backwards for the newest call that starts with the prefix. A knob's pointer is the last
// line it draws, so this finds the pointer among its other strokes. Without a match it returns an
// empty string, which equals no recorded call and so fails the comparison.
std::string Last(const std::vector<std::string>& calls, const std::string& prefix) {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->rfind(prefix, 0) == 0) return *it;
    return "";
}

// Spells a call the way the headless backend records it, with no space after the comma; the tests
// compare these texts exactly.
std::string Call(const char* name, int x, int y) {
    return std::string(name) + "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// Runs the real dialog without a screen. A test queues its steps with Then, and Run then blocks in
// DoModal while the backend plays them in order. A step has to end the dialog with Enter, Escape
// or the close box. Steps run after the code that queued them has moved on, so what they capture
// by reference must live until Run returns, and loop variables are captured by value.
class EditorDialog : public ::testing::Test {
protected:
    void SetUp() override {
        SampleRate = 44100;
        ui = &ui::UseHeadlessBackend();
    }
    // Takes the headless backend away again, so that a test outside this fixture does not find it
    // still selected.
    void TearDown() override { ui::SetBackend(nullptr); }
    // Runs the dialog on `patch` as the "Edit" command does, with the steps queued so far.
    int Run(EditorDlg& dlg) {
        // The plugin's module has to be current while the dialog is made, as it is inside
        // RunCommand. The guard lives on the stack, so this lasts just as long as the call.
        platform::ModuleStateGuard module(platform::PluginModule());
        // The dialog works on the fixture's own patch and voicing through these pointers. Edits
        // therefore land at once, whatever button closes the dialog, and the tests can read them
        // after Run.
        dlg.Patch = &patch;
        dlg.Voicing = &voicing;
        return dlg.DoModal();
    }
    void Then(ui::HeadlessBackend::Step step) { ui->Then(std::move(step)); }

    // A variable named like the namespace is allowed here: lookup of a name before :: skips
    // variables, so ui::Rect and ui->Then both work inside the tests.
    ui::HeadlessBackend* ui = nullptr;
    support::AssertionCapture reports; // for the whole test
    Patch patch;
    Voicing voicing;
};

} // namespace

TEST_F(EditorDialog, OpensOnRecordZeroWithCaptionsShowingTheMachinesVoicing) {
    EditorDlg dlg;
    const std::pair<int, const char*> captions[] = {{1012, "SCALE"}, {1013, "OFFSET"}, {1003, "ATAK"}, {1004, "DEC"},
                                                    {1005, "SUS"},   {1006, "REL"},    {1007, "RATE"}, {1008, "DEPTH"}};
    Then([&](ui::HeadlessBackend& h) {
        EXPECT_EQ(h.Caption(), "Lumo");
        EXPECT_EQ(h.ComboSelection(kIdList), 0);
        EXPECT_EQ(h.ComboItems(kIdList).size(), 9u);
        // The default voicing and record 0: osc 1 a saw, osc 2 off, noise on,
        // curve 1, enabled, no hold, the LFO a triangle and off.
        const std::pair<int, int> lists[] = {{1001, 1}, {1002, 0}, {1009, 1}, {1011, 0}};
        // The lists are checked by entry number: for oscillator 1 entry 0 is off, 1 the saw and 2
        // the pulse, as the cases in ListsAndBoxesSetTheVoicingAndTheRecord show.
        for (auto& l : lists) EXPECT_EQ(h.ComboSelection(l.first), l.second) << l.first;
        for (int id : {1010, 1020}) EXPECT_TRUE(h.Checked(id)) << id;
        for (int id : {1014, 1017, 1018, 1021}) EXPECT_FALSE(h.Checked(id)) << id;
        EXPECT_EQ(h.Attached(kIdView), &dlg.View);
        EXPECT_EQ(h.Attached(kIdList), &dlg.Destination);
        for (auto& c : captions) {
            SCOPED_TRACE(c.second);
            ui::Rect r = h.ControlRect(c.first);
            EXPECT_EQ(r.Width(), 38);
            EXPECT_EQ(r.Height(), 49);
            // The caption fills the top 11 rows over the full width of 38. The knob's body starts
            // right below it, which is why its ellipse runs from y 11 to 49.
            EXPECT_TRUE(Has(h.Calls(c.first), "DrawText(\"" + std::string(c.second) + "\",0,0,38,11,0x1021)"));
            EXPECT_TRUE(Has(h.Calls(c.first), "SelectFont(Small Fonts,7)"));
        }
        h.Key(ui::HeadlessKey::Enter);
    });
    EXPECT_EQ(Run(dlg), ui::kIdOk);
    // The dialog object outlives its window, so its pointers and the knobs' values can still be
    // read once Run has returned.
    EXPECT_EQ(dlg.Current, &patch.Osc[0].Amp);
    EXPECT_EQ(dlg.CurrentLfo, &voicing.Lfo[0]);
    const std::pair<Knob*, int> shown[] = {{&dlg.AttackKnob, 50},  {&dlg.DecayKnob, 60},  {&dlg.SustainKnob, 64},
                                           {&dlg.ReleaseKnob, 80}, {&dlg.ScaleKnob, 127}, {&dlg.OffsetKnob, 64},
                                           {&dlg.RateKnob, 64},    {&dlg.DepthKnob, 0}};
    for (auto& s : shown) EXPECT_EQ(s.first->Value, s.second) << s.first->Caption;
    // A knob is bound either to a record setter or to an LFO setter, and the other pointer stays
    // null. RATE and DEPTH have only the LFO one, ATAK only the record one.
    EXPECT_EQ(dlg.RateKnob.Setter, nullptr);
    EXPECT_EQ(dlg.RateKnob.LfoSetter, &controls::SetLfoRate);
    EXPECT_EQ(dlg.DepthKnob.LfoSetter, &controls::SetLfoDepth);
    EXPECT_EQ(dlg.DepthKnob.Owner, &dlg);
    EXPECT_EQ(dlg.AttackKnob.Setter, &SetAttack);
    EXPECT_EQ(dlg.AttackKnob.LfoSetter, nullptr);
    EXPECT_EQ(dlg.OffsetKnob.Setter, &SetOffset);
    EXPECT_EQ(dlg.ScaleKnob.Owner, &dlg);
    EXPECT_TRUE(ui->MessageBoxes().empty());
    EXPECT_TRUE(reports.Reports.empty());
    EXPECT_TRUE(voicing.IsDefault()) << "opening and closing changes nothing";
}

TEST_F(EditorDialog, KnobPointerEndPointsAsCallsAndPixels) {
    EditorDlg dlg;
    std::map<int, ui::Image> images;
    for (const PointerCase& k : kPointerCases) {
        // Each value takes two steps. The repaint asked for by Invalidate happens between them, so
        // the calls and the image can only be read in the second.
        Then([&dlg, k](ui::HeadlessBackend& h) {
            // Drops the calls of earlier paints, so that what the next step finds comes from this
            // value's repaint.
            h.ClearCalls();
            // Sets the knob's field directly instead of dragging. No setter runs, so the record
            // keeps its attack and only the drawing is under test.
            dlg.AttackKnob.Value = k.value;
            dlg.AttackKnob.Invalidate(false);
        });
        Then([&images, k](ui::HeadlessBackend& h) {
            SCOPED_TRACE(k.value);
            std::vector<std::string> calls = h.Calls(kIdAttack);
            EXPECT_TRUE(Has(calls, "Ellipse(0,11,38,49)"));
            EXPECT_EQ(Last(calls, "MoveTo"), Call("MoveTo", 19, 31));
            EXPECT_EQ(Last(calls, "LineTo"), Call("LineTo", k.end.x, k.end.y));
            images[k.value] = h.ControlImage(kIdAttack);
        });
    }
    Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Escape); });
    Run(dlg);
    for (const PointerCase& k : kPointerCases) {
        SCOPED_TRACE(k.value);
        const ui::Image& img = images[k.value];
        ASSERT_EQ(img.Width, 38);
        ASSERT_EQ(img.Height, 49);
        EXPECT_EQ(img.Pixel(19, 31), kBlack);           // the pivot
        EXPECT_EQ(img.Pixel(k.end.x, k.end.y), kBlack); // the far end, included
    }
    // Ends below the top of the outline are lit by the pointer alone: white while it points elsewhere.
    for (int value : {63, 64}) {
        // These two tips, (18,12) and (19,12), are looked up in the image of value 0, whose
        // pointer lies flat to the left. White there proves that the outline does not cover them,
        // so the black found above for 63 and 64 is the pointer's own.
        knob::Point e = knob::PointerEnd(value, 38, 49);
        EXPECT_EQ(images[0].Pixel(e.x, e.y), 0xFFFFFFu) << value;
    }
    // Value 0: the whole row from the left edge to the pivot.
    for (int x = 0; x <= 19; ++x) EXPECT_EQ(images[0].Pixel(x, 31), kBlack) << x;
    EXPECT_EQ(images[0].Pixel(0, 0), kBlack);     // the caption strip
    EXPECT_EQ(images[0].Pixel(0, 48), 0xC0C0C0u); // button face outside the body
}

// The origin is fixed at the press, 30 + 50 = 80, and is not moved when the value hits a limit.
// After -5000 has given 127, y -46 gives 126 at once; likewise y 81 gives 0 and y 79 gives 1. A
// drag that shifted its origin at the limit would fail here.
TEST_F(EditorDialog, DragSaturatesBothWaysAndAppliesOnEveryMove) {
    EditorDlg dlg;
    ParamData& rec = patch.Osc[0].Amp;
    std::vector<int> seen;
    // Queues the move and the reading as separate steps, so each entry of seen is the record's
    // value right after one move. The y is captured by value because the parameter is gone when
    // the step runs.
    auto move = [&](int y) {
        Then([y](ui::HeadlessBackend& h) { h.MouseMove(kIdAttack, {19, y}); });
        Then([&](ui::HeadlessBackend&) { seen.push_back(Relaxed(rec.Attack)); });
    };
    Then([](ui::HeadlessBackend& h) { h.MouseDown(kIdAttack, {19, 30}); }); // origin 80
    move(10);                                                               // up 20
    move(-47);                                                              // 127 exactly
    move(-5000);                                                            // far above
    move(-46);                                                              // back inside the band
    move(5000);                                                             // far below
    move(81);                                                               // still below
    move(79);                                                               // back inside
    Then([](ui::HeadlessBackend& h) {
        h.MouseUp(kIdAttack, {19, 79});
        h.Key(ui::HeadlessKey::Enter);
    });
    Run(dlg);
    EXPECT_EQ(seen, (std::vector<int>{70, 127, 127, 126, 0, 0, 1}));
    // The block count is derived from the attack, so it is compared with that of a new record set
    // to the final value, 1. This shows that the last move ran the whole setter and did not just
    // store the raw number.
    ParamData fresh;
    SetAttack(fresh, 1);
    EXPECT_EQ(Relaxed(rec.AttackBlocks), Relaxed(fresh.AttackBlocks));
    EXPECT_EQ(ui::Window::GetCapture(), nullptr);
}

// A press only notes the origin; the setter belongs to the move. The false block count 9999 would
// be overwritten by a setter call, and the view's paint count would rise with a refresh, so both
// stay as they were if nothing was applied.
TEST_F(EditorDialog, PressReleaseWithoutMoveAppliesNothing) {
    EditorDlg dlg;
    ParamData& rec = patch.Osc[0].Amp;
    int viewPaints = -1;
    Then([&](ui::HeadlessBackend& h) {
        rec.AttackBlocks.store(9999); // only a setter call would put 16 back
        viewPaints = h.PaintCount(kIdView);
        h.MouseDown(kIdAttack, {19, 30});
    });
    Then([](ui::HeadlessBackend& h) { h.MouseUp(kIdAttack, {19, 30}); });
    Then([&](ui::HeadlessBackend& h) {
        EXPECT_EQ(h.PaintCount(kIdView), viewPaints);
        h.Key(ui::HeadlessKey::Enter);
    });
    Run(dlg);
    EXPECT_EQ(Relaxed(rec.Attack), 50);
    EXPECT_EQ(Relaxed(rec.AttackBlocks), 9999);
}

// A move has two separate effects. The setter and the view's refresh follow every move of a drag,
// while the knob repaints itself only when its value changes. With the origin at 80, y 30 keeps 50
// and y 29 gives 51.
TEST_F(EditorDialog, MoveKeepingTheValueAppliesButDoesNotRepaint) {
    EditorDlg dlg;
    ParamData& rec = patch.Osc[0].Amp;
    int knobPaints = -1, viewPaints = -1;
    Then([](ui::HeadlessBackend& h) { h.MouseDown(kIdAttack, {19, 30}); });
    Then([&](ui::HeadlessBackend& h) {
        rec.AttackBlocks.store(9999);
        knobPaints = h.PaintCount(kIdAttack);
        viewPaints = h.PaintCount(kIdView);
        h.MouseMove(kIdAttack, {25, 30}); // sideways: same value
    });
    Then([&](ui::HeadlessBackend& h) {
        EXPECT_EQ(Relaxed(rec.AttackBlocks), 16); // the setter ran again
        EXPECT_EQ(h.PaintCount(kIdAttack), knobPaints);
        EXPECT_EQ(h.PaintCount(kIdView), viewPaints + 1); // the view was refreshed
        h.MouseMove(kIdAttack, {25, 29});
    });
    Then([&](ui::HeadlessBackend& h) {
        EXPECT_EQ(h.PaintCount(kIdAttack), knobPaints + 1);
        EXPECT_EQ(Last(h.Calls(kIdAttack), "LineTo"),
                  Call("LineTo", knob::PointerEnd(51, 38, 49).x, knob::PointerEnd(51, 38, 49).y));
        h.MouseUp(kIdAttack, {25, 29});
        h.Key(ui::HeadlessKey::Enter);
    });
    Run(dlg);
    EXPECT_EQ(Relaxed(rec.Attack), 51);
}

// Without a press the knob holds no origin worth using, so a move must be ignored rather than
// turned into a value: DEC keeps its 60 and is not repainted.
TEST_F(EditorDialog, MoveOnAKnobNeverPressedIsIgnoredAndAnyReleaseFreesTheCapture) {
    EditorDlg dlg;
    int paints = -1;
    Then([&](ui::HeadlessBackend& h) {
        paints = h.PaintCount(1004);
        h.MouseMove(1004, {19, -40}); // a drag begun outside any knob
    });
    Then([&](ui::HeadlessBackend& h) {
        EXPECT_EQ(dlg.DecayKnob.Value, 60);
        EXPECT_EQ(h.PaintCount(1004), paints);
        h.MouseDown(kIdAttack, {19, 30});
    });
    Then([&](ui::HeadlessBackend& h) {
        ASSERT_EQ(ui::Window::GetCapture(), &dlg.AttackKnob);
        // Calls the handler of DEC directly while ATAK holds the capture. The release must free
        // the capture whichever knob receives it, or later mouse input would keep going to ATAK.
        dlg.DecayKnob.OnLButtonUp(0, {19, 30}); // released over another knob
        EXPECT_EQ(ui::Window::GetCapture(), nullptr);
        h.Key(ui::HeadlessKey::Enter);
    });
    Run(dlg);
    EXPECT_EQ(Relaxed(patch.Osc[0].Amp.Decay), 60);
}

// Within a record no two knobs share a number, so a control reading the wrong field shows up, and
// the numbers move with the record, so a wrong record does too. Entry 2, for instance, is record
// 7: attack 17, decay 27, rate 97, depth 12, curve 1, and the enable, hold and LFO boxes clear.
TEST_F(EditorDialog, EveryDestinationLoadsItsRecordAndLfo) {
    // Distinct values per record and LFO, so that each control shows where it reads from.
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        ParamData& p = VoicedRecord(patch, voicing, r);
        SetAttack(p, 10 + r);
        SetDecay(p, 20 + r);
        SetSustain(p, 30 + r);
        SetRelease(p, 40 + r);
        SetScale(p, 100 + r);
        SetOffset(p, 70 + r);
        p.Curve = r % 3;
        p.Enabled = r % 2 == 0;
        p.Hold = r % 4 == 1;
        voicing.Lfo[r].Shape = r % kLfoShapes;
        voicing.Lfo[r].Rate = 90 + r;
        voicing.Lfo[r].Depth = 5 + r;
        voicing.Lfo[r].Enabled = r % 3 == 0;
    }
    const int expected[] = {0, 1, 7, 2, 3, 8, 6, 4, 5};
    EditorDlg dlg;
    for (int entry = 0; entry < 9; ++entry) {
        const int r = expected[entry];
        Then([entry](ui::HeadlessBackend& h) { h.SelectCombo(kIdList, entry); });
        // Checked one step after the selection, when the dialog has handled it. The entry and
        // record are captured by value, since the loop has finished before any step runs.
        Then([&, entry, r](ui::HeadlessBackend& h) {
            SCOPED_TRACE(entry);
            EXPECT_EQ(h.ComboSelection(kIdList), entry);
            EXPECT_EQ(dlg.Current, &VoicedRecord(patch, voicing, r));
            EXPECT_EQ(dlg.CurrentLfo, &voicing.Lfo[r]);
            EXPECT_EQ(dlg.View.Source, dlg.Current);
            const std::pair<const Knob*, int> knobs[] = {{&dlg.AttackKnob, 10 + r},  {&dlg.DecayKnob, 20 + r},
                                                         {&dlg.SustainKnob, 30 + r}, {&dlg.ReleaseKnob, 40 + r},
                                                         {&dlg.ScaleKnob, 100 + r},  {&dlg.OffsetKnob, 70 + r},
                                                         {&dlg.RateKnob, 90 + r},    {&dlg.DepthKnob, 5 + r}};
            for (auto& k : knobs) EXPECT_EQ(k.first->Value, k.second) << k.first->Caption;
            EXPECT_EQ(h.ComboSelection(EditorDlg::kIdCurve), r % 3);
            EXPECT_EQ(h.Checked(EditorDlg::kIdEnable), r % 2 == 0);
            EXPECT_EQ(h.Checked(EditorDlg::kIdHold), r % 4 == 1);
            EXPECT_EQ(h.ComboSelection(EditorDlg::kIdLfoShape), r % kLfoShapes);
            EXPECT_EQ(h.Checked(EditorDlg::kIdLfoEnable), r % 3 == 0);
        });
    }
    // Beyond the list (no selection): the one message left, and the record stays.
    Then([&](ui::HeadlessBackend&) { dlg.SelectDestination(-1); });
    // This step plays while the message box is open and has to dismiss it, or the dialog
    // underneath would not go on to the next step.
    Then([](ui::HeadlessBackend& h) {
        EXPECT_EQ(h.OpenMessageBox(), "not implemented");
        h.DismissMessageBox();
    });
    Then([&](ui::HeadlessBackend& h) {
        // The last selection of the loop, entry 8, is record 5, the resonance. The refused
        // selection must leave both the pointer and the record alone.
        EXPECT_EQ(dlg.Current, &patch.Resonance);
        h.Key(ui::HeadlessKey::Enter);
    });
    Run(dlg);
    EXPECT_EQ(ui->MessageBoxes(), std::vector<std::string>{"not implemented"});
}

// Edits go straight into the patch, so Cancel has nothing to undo. REL starts at 80 and is pressed
// at y 30, origin 110, so y 40 gives 70. The second dialog is a new object and can know that 70
// only from the patch.
TEST_F(EditorDialog, CancelKeepsEditsAndAReopenedDialogShowsThem) {
    {
        EditorDlg dlg;
        Then([](ui::HeadlessBackend& h) { h.MouseDown(1006, {19, 30}); }); // REL, 80
        Then([](ui::HeadlessBackend& h) { h.MouseMove(1006, {19, 40}); });
        Then([](ui::HeadlessBackend& h) {
            h.MouseUp(1006, {19, 40});
            h.Key(ui::HeadlessKey::Escape);
        });
        EXPECT_EQ(Run(dlg), ui::kIdCancel);
    }
    EXPECT_EQ(Relaxed(patch.Osc[0].Amp.Release), 70);
    {
        EditorDlg dlg;
        Then([&](ui::HeadlessBackend& h) {
            EXPECT_EQ(dlg.ReleaseKnob.Value, 70);
            knob::Point e = knob::PointerEnd(70, 38, 49);
            EXPECT_EQ(Last(h.Calls(1006), "LineTo"), Call("LineTo", e.x, e.y));
            h.CloseBox();
        });
        EXPECT_EQ(Run(dlg), ui::kIdCancel);
    }
    EXPECT_EQ(Relaxed(patch.Osc[0].Amp.Release), 70);
}

// Each list and box, used as a user does, and what it leaves in the
// machine's voicing or in the record being edited ("Osc1 Detune", record 7,
// and its LFO); every other setting stays as it was.
TEST_F(EditorDialog, ListsAndBoxesSetTheVoicingAndTheRecord) {
    using Step = std::function<void(ui::HeadlessBackend&)>;
    using Check = std::function<bool()>;
    // List entry 2 is record 7, which lives in the voicing and not in the patch: it is the first
    // of the detune records.
    ParamData& rec = voicing.Detune[0];
    const LfoParams& lfo = voicing.Lfo[kOsc1DetuneRecord];
    // What a case must leave behind in the patch as text: a difference from the defaults, a
    // difference together with a redrawn curve, or the very text of the defaults.
    enum After { kChanges, kRedraws, kPrintsAsDefault }; // the record's flags redraw the curve
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Check holds;
        After after = kChanges;
    };
    // The helpers only build a step; it is queued later in the loop. They copy id and entry,
    // because their parameters are gone by the time the step runs.
    auto combo = [](int id, int entry) { return Step([=](ui::HeadlessBackend& h) { h.SelectCombo(id, entry); }); };
    auto click = [](int id) { return Step([=](ui::HeadlessBackend& h) { h.Click(id); }); };
    const Case cases[] = {
        {"osc 1 pulse", {combo(1001, 2)}, [&] { return voicing.Osc1Wave == kWavePulse; }},
        {"osc 1 off", {combo(1001, 0)}, [&] { return voicing.Osc1Wave == kWaveOff; }},
        {"osc 2 saw", {combo(1002, 1)}, [&] { return voicing.Osc2Wave == kWaveSaw; }},
        {"osc 2 pulse", {combo(1002, 2)}, [&] { return voicing.Osc2Wave == kWavePulse; }},
        {"+1", {click(1017)}, [&] { return voicing.Osc2Octave == 1; }},
        {"-1", {click(1018)}, [&] { return voicing.Osc2Octave == -1; }},
        {"both ticked", {click(1017), click(1018)}, [&] { return voicing.Osc2Octave == 0; }, kPrintsAsDefault},
        {"+1 then -1 alone", {click(1017), click(1018), click(1017)}, [&] { return voicing.Osc2Octave == -1; }},
        {"noise off", {click(1020)}, [&] { return voicing.Noise == 0; }},
        {"noise on again", {click(1020), click(1020)}, [&] { return voicing.Noise == 1; }, kPrintsAsDefault},
        {"linear", {combo(1009, 0)}, [&] { return rec.Curve == 0; }, kRedraws},
        {"curve 2", {combo(1009, 2)}, [&] { return rec.Curve == 2; }, kRedraws},
        {"disabled", {click(1010)}, [&] { return !rec.Enabled; }, kRedraws},
        {"hold", {click(1021)}, [&] { return bool(rec.Hold); }, kRedraws},
        // An LFO that is off prints nothing, whatever its shape.
        {"lfo square", {combo(1011, 3)}, [&] { return lfo.Shape == kLfoSquare && !lfo.Enabled; }, kPrintsAsDefault},
        {"lfo square, on", {combo(1011, 3), click(1014)}, [&] { return lfo.Shape == kLfoSquare && lfo.Enabled == 1; }},
        {"lfo on", {click(1014)}, [&] { return lfo.Enabled == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Patch freshPatch;
        Voicing freshVoicing;
        // The text of an untouched patch and voicing is the yardstick. Comparing whole texts
        // afterwards also catches a control that changed some setting it does not own.
        const std::string untouched = FormatPatchFile(ReadPatch(freshPatch, freshVoicing));
        ApplyPatch(PatchFile(), patch, voicing, 44100); // each case from the defaults
        EditorDlg dlg;
        int viewPaints = -1;
        Then([](ui::HeadlessBackend& h) { h.SelectCombo(kIdList, 2); }); // "Osc1 Detune"
        // Counted only after the destination has been chosen, because that choice refreshes the
        // view itself and would otherwise pass for the redraw.
        Then([&](ui::HeadlessBackend& h) { viewPaints = h.PaintCount(kIdView); });
        for (const Step& step : c.steps) Then(step);
        Then([&](ui::HeadlessBackend& h) {
            if (c.after == kRedraws) {
                EXPECT_GT(h.PaintCount(kIdView), viewPaints) << "the curve is redrawn";
            }
            h.Key(ui::HeadlessKey::Enter);
        });
        Run(dlg);
        EXPECT_TRUE(c.holds()) << FormatPatchFile(ReadPatch(patch, voicing));
        const std::string now = FormatPatchFile(ReadPatch(patch, voicing));
        // Works in both directions: a case marked kPrintsAsDefault must give the default text, and
        // any other must not. Ticking both octave boxes adds +1 and -1 to 0 and so prints as the
        // default, while clearing +1 again leaves -1 and does not.
        EXPECT_EQ(now == untouched, c.after == kPrintsAsDefault) << now;
        EXPECT_TRUE(ui->MessageBoxes().empty());
        EXPECT_TRUE(reports.Reports.empty());
        // Clears what the backend has gathered, so the next case starts with no steps or message
        // boxes from this one.
        ui->Reset();
    }
}

// RATE and DEPTH are bound to the LFO of the record being edited; the
// envelope knobs keep writing the record.
TEST_F(EditorDialog, RateAndDepthDragTheCurrentRecordsLfo) {
    EditorDlg dlg;
    // Turns a change of value into mouse positions: y falls by one for each unit gained. From 64
    // to 100 the mouse goes from y 30 to y -6, so the origin 94 gives 94 + 6 = 100. The from
    // argument must match the value the knob shows at that point.
    auto drag = [&](int id, int from, int to) {
        Then([=](ui::HeadlessBackend& h) { h.MouseDown(id, {19, 30}); });
        Then([=](ui::HeadlessBackend& h) { h.MouseMove(id, {19, 30 - (to - from)}); });
        Then([=](ui::HeadlessBackend& h) { h.MouseUp(id, {19, 30 - (to - from)}); });
    };
    Then([](ui::HeadlessBackend& h) { h.SelectCombo(kIdList, 7); }); // "Filter Cutoff", record 4
    drag(EditorDlg::kIdRate, 64, 100);
    drag(EditorDlg::kIdDepth, 0, 30);
    Then([](ui::HeadlessBackend& h) { h.SelectCombo(kIdList, 5); }); // "Osc2 Detune", record 8
    drag(EditorDlg::kIdDepth, 0, 127);
    Then([](ui::HeadlessBackend& h) { h.SelectCombo(kIdList, 7); });
    Then([&](ui::HeadlessBackend& h) {
        EXPECT_EQ(dlg.RateKnob.Value, 100); // shown again from record 4's LFO
        EXPECT_EQ(dlg.DepthKnob.Value, 30);
        h.Key(ui::HeadlessKey::Enter);
    });
    // The steps above are only queued, so this still sees the patch before any drag.
    std::vector<double> before = Snapshot(patch);
    Run(dlg);
    EXPECT_EQ(Snapshot(patch), before) << "the records are left alone";
    EXPECT_EQ(voicing.Lfo[4].Rate, 100);
    EXPECT_EQ(voicing.Lfo[4].Depth, 30);
    EXPECT_EQ(voicing.Lfo[8].Depth, 127);
    EXPECT_EQ(voicing.Lfo[8].Rate, 64);
    // The LFOs of the other records keep depth 0, so changing the destination redirected the knobs
    // and did not spread their edits.
    for (int r : {0, 1, 2, 3, 5, 6, 7}) EXPECT_EQ(voicing.Lfo[r].Depth, 0) << r;
    EXPECT_TRUE(reports.Reports.empty());
}

// What the machine holds when the dialog opens is what its controls show.
TEST_F(EditorDialog, ControlsShowAVoicingSetBeforeOpening) {
    voicing.Osc1Wave = kWavePulse;
    voicing.Osc2Wave = kWaveSaw;
    voicing.Osc2Octave = -1;
    voicing.Noise = 0;
    EditorDlg dlg;
    Then([](ui::HeadlessBackend& h) {
        EXPECT_EQ(h.ComboSelection(1001), 2);
        EXPECT_EQ(h.ComboSelection(1002), 1);
        EXPECT_FALSE(h.Checked(1017));
        EXPECT_TRUE(h.Checked(1018));
        EXPECT_FALSE(h.Checked(1020));
        h.Key(ui::HeadlessKey::Escape);
    });
    Run(dlg);
    // Both signs are tried because the octave is one number shown by two boxes: -1 ticks the
    // second alone, +1 the first alone.
    voicing.Osc2Octave = 1;
    EditorDlg again;
    Then([](ui::HeadlessBackend& h) {
        EXPECT_TRUE(h.Checked(1017));
        EXPECT_FALSE(h.Checked(1018));
        h.Key(ui::HeadlessKey::Escape);
    });
    Run(again);
}

// The recorded calls must equal the list exactly, so a missing, extra or reordered call fails. A
// view w pixels wide takes one MoveTo for column 0 and w - 1 LineTo calls, and the stock pen is
// selected again at the end.
TEST_F(EditorDialog, ViewDrawsTheColumnsOfTheRecord) {
    EditorDlg dlg;
    const uint8_t* firstBuffer = nullptr;
    Then([&](ui::HeadlessBackend& h) {
        ui::Rect r = h.ControlRect(kIdView);
        int w = r.Width(), hgt = r.Height();
        ASSERT_EQ(dlg.View.ColumnCount(), w);
        std::vector<uint8_t> cols(w);
        paramview::ComputeColumns(patch.Osc[0].Amp, cols.data(), w, hgt);
        std::vector<std::string> expected = {"FillSolidRect(0,0," + std::to_string(w) + "," + std::to_string(hgt) +
                                                 ",0x00003C)",
                                             "SelectPen(1,0x0000C8)", Call("MoveTo", 0, cols[0])};
        for (int i = 1; i < w; ++i) expected.push_back(Call("LineTo", i, cols[i]));
        expected.push_back("SelectPen(stock)");
        EXPECT_EQ(h.Calls(kIdView), expected);
        ui::Image img = h.ControlImage(kIdView);
        EXPECT_EQ(img.Pixel(0, 0), 0x00003Cu);
        EXPECT_EQ(img.Pixel(2, cols[2]), 0x0000C8u);
        // Remembers the column buffer, then forces a refresh with another destination. The next
        // step expects the same address, so a refresh must fill the buffer in place.
        firstBuffer = dlg.View.Columns.get();
        h.SelectCombo(kIdList, 7); // refresh
    });
    Then([&](ui::HeadlessBackend& h) {
        EXPECT_EQ(dlg.View.Columns.get(), firstBuffer); // allocated once
        h.Key(ui::HeadlessKey::Enter);
    });
    Run(dlg);
}

TEST_F(EditorDialog, DisabledRecordDrawsAFlatLineAtItsOffset) {
    patch.Osc[0].Amp.Enabled = false;
    EditorDlg dlg;
    Then([&](ui::HeadlessBackend& h) {
        // The default offset of 64 puts a disabled record on the lowest row, which is the height
        // less one.
        int bottom = h.ControlRect(kIdView).Height() - 1;
        std::vector<std::string> calls = h.Calls(kIdView);
        int lines = 0;
        for (const std::string& c : calls)
            if (c.rfind("LineTo(", 0) == 0) {
                ++lines;
                // The text from the first comma on is the y with its closing bracket, so the
                // comparison ignores x and checks only that the line stays level.
                EXPECT_EQ(c.substr(c.find(',')), "," + std::to_string(bottom) + ")");
            }
        EXPECT_EQ(lines, h.ControlRect(kIdView).Width() - 1);
        h.Key(ui::HeadlessKey::Enter);
    });
    Run(dlg);
}

// The dialog is never run, so the knob has an owner but no record to write. The move must report
// that and still carry on: pressed at y 10 with value 0 the origin is 10, so y 5 gives 5.
TEST(KnobWidget, DragStepWithoutACurrentRecordReportsTheBinding) {
    std::vector<std::string> reports;
    EditorDlg owner; // never run: no current record
    Knob k;
    k.Bind(&owner, SetAttack);
    {
        support::AssertionCapture capture;
        k.OnLButtonDown(0, {0, 10});
        k.OnMouseMove(ui::kLeftButtonDown, {0, 5});
        reports = capture.Lines();
    }
    ASSERT_EQ(reports.size(), 1u);
    // The report carries the asserted condition as text, so rewording that condition in the knob
    // means changing this line as well.
    EXPECT_EQ(reports[0], "Owner && Owner->Current && Setter|Knob|106");
    EXPECT_EQ(k.Value, 5);
    // With the button flag missing the move is not part of a drag; otherwise y -50 would have set
    // 10 + 50 = 60.
    k.OnMouseMove(0, {0, -50}); // no button: not a drag
    EXPECT_EQ(k.Value, 5);
}

// ---------------------------------------------------------------- the "Edit" command

namespace {
struct MachineDeleter {
    void operator()(MachineBase* m) const { delete m; }
};
} // namespace

// Goes through the machine's own command instead of the fixture's Run, so the command itself must
// make the plugin's module current and put the previous state back. No module is current before,
// ours is during the dialog, and none is afterwards. The drag of 20 pixels takes the attack from
// 50 to 70.
TEST_F(EditorDialog, RunCommandZeroEditsTheMachinesPatchInOurModule) {
    std::unique_ptr<MachineBase, MachineDeleter> base(CreateMachine());
    auto* machine = static_cast<Machine*>(base.get());
    const platform::ResourceModule* during = nullptr;
    Then([&](ui::HeadlessBackend& h) {
        during = platform::CurrentModule();
        h.MouseDown(kIdAttack, {19, 30});
    });
    Then([](ui::HeadlessBackend& h) { h.MouseMove(kIdAttack, {19, 10}); });
    Then([](ui::HeadlessBackend& h) {
        h.MouseUp(kIdAttack, {19, 10});
        h.Key(ui::HeadlessKey::Enter);
    });
    ASSERT_EQ(platform::CurrentModule(), nullptr);
    machine->RunCommand(0);
    EXPECT_EQ(ui->Runs(), 1);
    EXPECT_EQ(ui->LastResult(), ui::kIdOk);
    EXPECT_EQ(during, platform::PluginModule());
    EXPECT_EQ(platform::CurrentModule(), nullptr);
    EXPECT_EQ(Relaxed(machine->Patch.Osc[0].Amp.Attack), 70);
}

// A knob drag sets the times at the machine's own rate, not at the rate the
// last Initialize of another machine left in the process.
TEST_F(EditorDialog, TimeKnobsAtTheMachinesOwnRate) {
    // The second rig changes the rate for the whole process, so the old one is kept and put back
    // at the end of the test.
    const int32_t saved = SampleRate.load();
    support::MachineRig rig(48000, 0);
    support::MachineRig second(96000, 0); // the process's rate is 96000 now
    for (int id : {EditorDlg::kIdAttack, EditorDlg::kIdDecay, EditorDlg::kIdRelease})
        Then([id](ui::HeadlessBackend& h) {
            // One step holds the whole drag, 10 pixels up. The three knobs go from their defaults
            // of 50, 60 and 80 to 60, 70 and 90, the values given to the expected record below.
            h.MouseDown(id, {19, 30});
            h.MouseMove(id, {19, 20});
            h.MouseUp(id, {19, 20});
        });
    Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Enter); });
    rig.M->RunCommand(0);
    ParamData at48k;
    SetAttackAt(at48k, 60, 48000);
    SetDecayAt(at48k, 70, 48000);
    SetReleaseAt(at48k, 90, 48000);
    const ParamData& edited = rig.M->Patch.Osc[0].Amp;
    EXPECT_EQ(Relaxed(edited.Attack), 60);
    EXPECT_EQ(Relaxed(edited.AttackBlocks), Relaxed(at48k.AttackBlocks));
    EXPECT_EQ(Relaxed(edited.DecayBlocks), Relaxed(at48k.DecayBlocks));
    EXPECT_EQ(Relaxed(edited.ReleaseBlocks), Relaxed(at48k.ReleaseBlocks));
    SampleRate.store(saved);
}

// Each factory patch, set on a machine as lumo edit sets it: the dialog shows
// its voicing, and closing it leaves the patch exactly as it was.
TEST_F(EditorDialog, EveryFactoryPatchOpensAndClosesUnchanged) {
    const std::string dir = std::string(LUMO_SOURCE_DIR) + "/patches/";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int patches = 0;
    while (dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        // The length is tested first: for a name shorter than four characters, such as the entries
        // . and .., size() - 4 would wrap to a huge number and substr would throw.
        if (file.size() < 5 || file.substr(file.size() - 4) != ".txt") continue;
        SCOPED_TRACE(file);
        ++patches;
        PatchFile loaded;
        std::string error;
        ASSERT_TRUE(LoadPatchFile(dir + file, loaded, error)) << error;
        std::unique_ptr<MachineBase, MachineDeleter> base(CreateMachine());
        auto* machine = static_cast<Machine*>(base.get());
        ApplyPatch(loaded, machine->Patch, machine->Voicing, 44100);
        // Precedes the queueing, so that the step below and the result checked after RunCommand
        // belong to this patch alone.
        ui->Reset();
        Then([&](ui::HeadlessBackend& h) {
            EXPECT_EQ(h.ComboSelection(EditorDlg::kIdOsc1Wave), controls::WaveEntry(loaded.Voicing.Osc1Wave));
            EXPECT_EQ(h.ComboSelection(EditorDlg::kIdOsc2Wave), controls::WaveEntry(loaded.Voicing.Osc2Wave));
            EXPECT_EQ(h.Checked(EditorDlg::kIdNoise), loaded.Voicing.Noise);
            EXPECT_EQ(h.Checked(EditorDlg::kIdHold), loaded.Records[0].Hold);
            EXPECT_EQ(h.Checked(EditorDlg::kIdLfoEnable), loaded.Voicing.Lfo[0].Enabled);
            h.Key(ui::HeadlessKey::Enter);
        });
        machine->RunCommand(0);
        EXPECT_EQ(ui->LastResult(), ui::kIdOk);
        // Compared as text, which covers the records and the voicing together. Filling the
        // controls on opening must not write back through their handlers, or a setting would
        // change here without any user action.
        EXPECT_EQ(FormatPatchFile(ReadPatch(machine->Patch, machine->Voicing)), FormatPatchFile(loaded));
    }
    closedir(d);
    // Guards against passing with nothing tested, should the folder be empty or its files carry
    // another ending.
    EXPECT_GE(patches, 16);
    EXPECT_TRUE(ui->MessageBoxes().empty());
}

TEST_F(EditorDialog, OtherCommandIndicesOpenNothing) {
    std::unique_ptr<MachineBase, MachineDeleter> machine(CreateMachine());
    std::vector<double> before = Snapshot(static_cast<Machine*>(machine.get())->Patch);
    for (int index : {1, -1, 2, 1000}) machine->RunCommand(index);
    EXPECT_EQ(ui->Runs(), 0);
    EXPECT_FALSE(ui->DialogOpen());
    EXPECT_TRUE(ui->MessageBoxes().empty());
    EXPECT_EQ(Snapshot(static_cast<Machine*>(machine.get())->Patch), before);
}

// A program with neither the FLTK backend nor a selected one (lumo.so built
// without FLTK) gets the null backend: the dialog fails to open, as when a
// backend cannot make its window, and the patch is left alone.
TEST_F(EditorDialog, WithoutABackendTheDialogDoesNotOpen) {
    ui::SetBackend(nullptr); // this program registers no default backend
    Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Enter); });
    EditorDlg dlg(nullptr);
    EXPECT_EQ(Run(dlg), -1);
    std::unique_ptr<MachineBase, MachineDeleter> machine(CreateMachine());
    std::vector<double> before = Snapshot(static_cast<Machine*>(machine.get())->Patch);
    machine->RunCommand(0);
    EXPECT_EQ(platform::CurrentModule(), nullptr);
    EXPECT_EQ(Snapshot(static_cast<Machine*>(machine.get())->Patch), before);
    EXPECT_EQ(ui->Runs(), 0);
    EXPECT_EQ(ui->PendingSteps(), 1u); // the headless backend saw nothing
    EXPECT_TRUE(reports.Reports.empty());
}

// The host may render on another thread while the dialog writes the patch.
// Each side runs a fixed amount of work, so the test is short and its outcome
// does not depend on scheduling; ThreadSanitizer checks the overlap it sees.
TEST_F(EditorDialog, RenderingWhileTheDialogAppliesSetters) {
    support::MachineRig rig(44100, 2, 0.0f, false, 256);
    Machine* machine = rig.M;
    machine->TrackData[0].Note = MakeNote(4, 1);
    machine->TrackData[1].Note = MakeNote(5, 8);
    machine->ApplyValues();

    constexpr int kBuffers = 400, kMoves = 100;
    // Holds the renderer back until the dialog plays its first step, so that the rendering starts
    // with the dialog already open. That step has to stay ahead of the knob moves.
    std::atomic<bool> go{false};
    // A plain double is enough: only the renderer writes it, and the test reads it after the join.
    double sum = 0;
    std::thread renderer([&] {
        while (!go.load()) std::this_thread::yield();
        float buffer[256];
        for (int b = 0; b < kBuffers; ++b) {
            machine->Render(buffer, 256, 0);
            for (float s : buffer) sum += std::fabs(s);
        }
    });
    Then([&](ui::HeadlessBackend& h) {
        (void)h;
        go.store(true);
    });
    // Alternately one step up on the attack knob and one down on the offset
    // knob, whose field every control update reads.
    for (int i = 0; i < kMoves; ++i)
        Then([i](ui::HeadlessBackend& h) {
            // Even steps raise ATAK by one (y 29), odd steps lower OFFSET by one (y 31). With 100
            // moves each knob gets 50, ending at 100 and 14. Both stay inside 0..127, so no limit
            // can hide a lost move.
            int id = i % 2 ? 1013 : kIdAttack, y = i % 2 ? 31 : 29;
            h.MouseDown(id, {19, 30});
            h.MouseMove(id, {19, y});
            h.MouseUp(id, {19, y});
        });
    Then([](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Enter); });
    machine->RunCommand(0);
    // The join must come before sum is read and before the rig goes away, since the thread uses
    // both by reference.
    renderer.join();
    // The sum of absolute samples turns a single NaN or infinity into a failure, and a sum above 0
    // shows that the two notes really sounded.
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_GT(sum, 0);
    const Patch& p = machine->Patch;
    EXPECT_EQ(Relaxed(p.Osc[0].Amp.Attack), 50 + kMoves / 2);
    EXPECT_EQ(Relaxed(p.Osc[0].Amp.Offset), 64 - kMoves / 2);
}
