// The patch editor: the knob's laws and widget, the envelope view's columns,
// the dialog's destinations and bindings, and the "Edit" command.
#include "editor/Destinations.h"
#include "editor/KnobLaw.h"
#include "editor/ViewColumns.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

struct PointerCase {
    int value;
    knob::Point end;
};

// A 38 by 49 client area, the size of every knob in the dialog.
const PointerCase kPointerCases[] = {
    {0, {0, 31}},   {1, {0, 30}},   {32, {5, 17}},  {63, {18, 12}},
    {64, {19, 12}}, {95, {32, 17}}, {127, {37, 30}},
};

} // namespace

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

TEST(KnobLaw, DragSaturatesWithoutWrapping) {
    // Pressed at y 20 with value 50: origin 70.
    EXPECT_EQ(knob::DragValue(70, 20), 50);
    EXPECT_EQ(knob::DragValue(70, 0), 70);
    EXPECT_EQ(knob::DragValue(70, -57), 127);
    EXPECT_EQ(knob::DragValue(70, -58), 127);
    EXPECT_EQ(knob::DragValue(70, -100000), 127);
    EXPECT_EQ(knob::DragValue(70, 70), 0);
    EXPECT_EQ(knob::DragValue(70, 71), 0);
    EXPECT_EQ(knob::DragValue(70, 100000), 0);
    EXPECT_EQ(knob::DragValue(INT_MAX, INT_MIN), 127);
    EXPECT_EQ(knob::DragValue(INT_MIN, INT_MAX), 0);
}


TEST(ViewColumns, DefaultRecordAt44100) {
    SampleRate = 44100;
    ParamData record;
    std::vector<uint8_t> columns(340, 0xEE);
    paramview::ComputeColumns(record, columns.data(), 340, 56);
    const int head[] = {55, 41, 1, 17, 31, 42, 49, 51, 52, 52, 52, 52, 53, 53, 53, 53, 53};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(columns[i], head[i]) << "column " << i;
    for (int i = 17; i <= 27; ++i) EXPECT_EQ(columns[i], 54) << "column " << i;
    for (int i = 28; i < 340; ++i) EXPECT_EQ(columns[i], 55) << "column " << i;
}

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

TEST(Destinations, TableInListOrder) {
    const int expected[] = {0, 3, -1, -1, -1, -1, 6, 4, 5};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(destinations::RecordOf(i), expected[i]) << "entry " << i;
    EXPECT_EQ(destinations::RecordOf(9), destinations::kNone);
    EXPECT_EQ(destinations::RecordOf(static_cast<unsigned>(-1)), destinations::kNone); // no selection
}
