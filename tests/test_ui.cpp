// The windowing layer: templates, unit mapping, the headless backend's pixel
// rules and event routing, modal runs and PNG output.
#include "platform/ModuleState.h"
#include "platform/Resources.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Image.h"
#include "platform/ui/PixelRules.h"
#include "platform/ui/headless/Headless.h"
#include "platform/ui/headless/Png.h"
#include "platform/ui/headless/Raster.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using ui::ControlKind;

// NotFoundOutsideThePluginModule looks for the text "102" in the error message, so this number and
// that string have to change together.
constexpr int kEditorDialog = 102;

// Keeps the parser's result and its error text together, so a test can assert Ok and print Error
// when loading fails.
struct Loaded {
    ui::DialogTemplate Tmpl;
    ui::DialogInit Init;
    bool Ok = false;
    std::string Error;
};

// The guard makes the plug-in's module current just for this call, because the dialog resources
// are looked up in the current module. With a null module the same lookup fails, as
// NotFoundOutsideThePluginModule shows. The result is returned by value, so it stays usable after
// the guard has ended.
Loaded LoadEditorDialog() {
    platform::ModuleStateGuard guard(platform::PluginModule());
    Loaded l;
    l.Ok = ui::LoadDialogResources(kEditorDialog, l.Tmpl, l.Init, &l.Error);
    return l;
}

TEST(DialogTemplate, EditorDialogHasTheTwentySevenControls) {
    Loaded l = LoadEditorDialog();
    ASSERT_TRUE(l.Ok) << l.Error;
    EXPECT_EQ(l.Tmpl.Caption, "Lumo");
    EXPECT_EQ(l.Tmpl.X, 0);
    EXPECT_EQ(l.Tmpl.Y, 0);
    EXPECT_EQ(l.Tmpl.Width, 357);
    EXPECT_EQ(l.Tmpl.Height, 206);
    EXPECT_EQ(l.Tmpl.FontFace, "MS Sans Serif");
    EXPECT_EQ(l.Tmpl.FontPoints, 8);
    EXPECT_EQ(l.Tmpl.Style, 0x80C800C0u);

    // One expected control, in dialog units as the template states them; no conversion to pixels
    // takes place here.
    struct Row {
        int Id;
        ControlKind Kind;
        const char* Text;
        int X, Y, W, H;
        unsigned Style;
    };
    const ControlKind PB = ControlKind::PushButton, CB = ControlKind::ComboBox, GB = ControlKind::GroupBox,
                      SR = ControlKind::StaticRect, ST = ControlKind::StaticText, CK = ControlKind::CheckBox;
    // The order of the rows is part of the expectation. Several group boxes and labels share the
    // id -1, so a row is matched to its control by position, not by id.
    const Row rows[] = {
        {1, PB, "OK", 100, 180, 50, 14, 0x50010001},       {2, PB, "Cancel", 195, 175, 50, 14, 0x50010000},
        {1000, CB, "", 15, 70, 55, 190, 0x50210003},       {-1, GB, "Envelope", 75, 65, 135, 60, 0x50000007},
        {1003, SR, "", 85, 90, 25, 30, 0x50000109},        {1004, SR, "", 115, 90, 25, 30, 0x50000109},
        {1005, SR, "", 145, 90, 25, 30, 0x50000109},       {1006, SR, "", 175, 90, 25, 30, 0x50000109},
        {-1, GB, "LFO", 215, 65, 110, 60, 0x50000007},     {1007, SR, "", 225, 90, 25, 30, 0x50000109},
        {1008, SR, "", 255, 90, 25, 30, 0x50000109},       {1009, CB, "", 85, 75, 55, 75, 0x50210003},
        {1010, CK, "Enable", 145, 75, 38, 10, 0x50010003}, {1011, CB, "", 225, 75, 55, 75, 0x50210003},
        {1012, SR, "", 15, 90, 25, 30, 0x50000109},        {1013, SR, "", 45, 90, 25, 30, 0x50000109},
        {1001, CB, "", 45, 4, 50, 190, 0x50210003},        {1014, CK, "Enable", 285, 75, 38, 10, 0x50010003},
        {1019, SR, "", 15, 130, 210, 35, 0x50001004},      {-1, ST, "Osc 1:", 10, 7, 22, 8, 0x50020000},
        {1002, CB, "", 45, 20, 50, 190, 0x50210003},       {-1, ST, "Osc 2:", 10, 23, 22, 8, 0x50020000},
        {1017, CK, "+1 /", 100, 21, 29, 10, 0x50010003},   {1018, CK, "-1 octave", 130, 21, 46, 10, 0x50010003},
        {-1, ST, "Noise:", 10, 41, 22, 8, 0x50020000},     {1020, CK, "Enable", 45, 40, 38, 10, 0x50010003},
        {1021, CK, "Hold", 183, 75, 25, 10, 0x50010003},
    };
    // This has to be an ASSERT: the loop below indexes Controls by row number, and a shorter list
    // would be read past its end.
    ASSERT_EQ(l.Tmpl.Controls.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ui::ControlTemplate& c = l.Tmpl.Controls[i];
        const Row& r = rows[i];
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        EXPECT_EQ(c.Id, r.Id);
        EXPECT_EQ(c.Kind, r.Kind) << ui::ControlKindName(c.Kind);
        EXPECT_EQ(c.Text, r.Text);
        EXPECT_EQ(c.X, r.X);
        EXPECT_EQ(c.Y, r.Y);
        EXPECT_EQ(c.Width, r.W);
        EXPECT_EQ(c.Height, r.H);
        EXPECT_EQ(c.Style, r.Style);
        EXPECT_EQ(c.ExStyle, 0u);
    }
}

TEST(DialogTemplate, ComboStringsInListOrder) {
    Loaded l = LoadEditorDialog();
    ASSERT_TRUE(l.Ok) << l.Error;
    using V = std::vector<std::string>;
    const V osc = {"<disable>", "Sawtooth", "Pulse"};
    // Combos keeps the lists in the order of the resource text, so the first entry is control
    // 1000.
    ASSERT_EQ(l.Init.Combos.size(), 5u);
    EXPECT_EQ(l.Init.Combos[0].Id, 1000);
    EXPECT_EQ(*l.Init.Strings(1000), (V{"Osc1 Amp", "Osc1 PW", "Osc1 Detune", "Osc2 Amp", "Osc2 PW", "Osc2 Detune",
                                        "Noise Amp", "Filter Cutoff", "Filter Q"}));
    EXPECT_EQ(*l.Init.Strings(1009), (V{"Linear", "Curve 1", "Curve 2"}));
    EXPECT_EQ(*l.Init.Strings(1011), (V{"Triangle", "Sine", "Sawtooth", "Square", "Noise"}));
    EXPECT_EQ(*l.Init.Strings(1001), osc);
    EXPECT_EQ(*l.Init.Strings(1002), osc);
    // Control 1003 exists in the template but has no list. The answer for it is a null pointer,
    // not an empty list, so callers have to test before they dereference.
    EXPECT_EQ(l.Init.Strings(1003), nullptr);
}

TEST(DialogTemplate, NotFoundOutsideThePluginModule) {
    ui::DialogTemplate t;
    ui::DialogInit i;
    std::string error;
    // A null module stands for "no plug-in current". The message must name the id that was not
    // found, since that is what a maintainer needs to trace a failed load.
    platform::ModuleStateGuard none(nullptr);
    EXPECT_FALSE(ui::LoadDialogResources(kEditorDialog, t, i, &error));
    EXPECT_NE(error.find("102"), std::string::npos) << error;
}

TEST(DialogTemplate, MalformedTextFailsCleanly) {
    const char* bad[] = {
        "",                                                                // no DIALOG line
        "DIALOG 0 0 10\n",                                                 // missing height
        "DIALOG 0 0 10 -5\n",                                              // negative size
        "DIALOG 0 0 10 10\nDIALOG 0 0 10 10\n",                            // twice
        "DIALOG 0 0 10 10\nCAPTION \"Lumo\n",                              // unterminated string
        "DIALOG 0 0 10 10\nCAPTION Lumo\n",                                // unquoted
        "DIALOG 0 0 10 10\nWINDOW 1\n",                                    // unknown statement
        "DIALOG 0 0 10 10\nCONTROL 1 SLIDER \"\" 0 0 1 1 0\n",             // unknown kind
        "DIALOG 0 0 10 10\nCONTROL 1 PUSHBUTTON \"OK\" 0 0 1 1\n",         // no style
        "DIALOG 0 0 10 10\nCONTROL 1 PUSHBUTTON \"OK\" 0 0 1 1 0x1 2 3\n", // extra
        "DIALOG 0 0 10 10\nCONTROL x PUSHBUTTON \"OK\" 0 0 1 1 0\n",       // bad id
        "DIALOG 0 0 10 10\nSTYLE 0x1FFFFFFFF\n",                           // style out of range
        "DIALOG 0 0 10 10\nCAPTION \"a\\q\"\n",                            // bad escape
        "DIALOG 0 0 1e3 10\n",                                             // not an integer
    };
    // Each text must fail, give a reason and leave the caller's template alone. The caption set
    // beforehand is the witness: a parser that cleared or filled its output before it found the
    // error would change it.
    for (const char* text : bad) {
        ui::DialogTemplate t;
        t.Caption = "untouched";
        std::string error;
        EXPECT_FALSE(ui::ParseDialogTemplate(text, std::strlen(text), t, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(t.Caption, "untouched") << text;
    }
    // The length is given because the text holds a NUL: 17 characters for the first line and 14
    // for the second make 31. Without it the string would end at the NUL and the case would fail
    // as an unterminated string instead, which is already covered above.
    const std::string withNul("DIALOG 0 0 10 10\nCAPTION \"a\0b\"\n", 31);
    ui::DialogTemplate t;
    // The error argument is left out here, so the parser has to cope with a caller that wants no
    // message.
    EXPECT_FALSE(ui::ParseDialogTemplate(withNul.data(), withNul.size(), t));

    const char* badInit[] = {"1000\n", "1000 Osc\n", "x \"a\"\n", "1000 \"a\" \"b\"\n", "1000 \"a\n"};
    for (const char* text : badInit) {
        ui::DialogInit i;
        std::string error;
        EXPECT_FALSE(ui::ParseDialogInit(text, std::strlen(text), i, &error)) << text;
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    }
}

TEST(DialogTemplate, EscapesAndComments) {
    const char text[] = "# c\nDIALOG 1 2 3 4 # size\nCAPTION \"say \\\"hi\\\" \\\\\"\n"
                        "CONTROL 7 CHECKBOX \"x\" 1 2 3 4 0x10 0x20\n";
    ui::DialogTemplate t;
    std::string error;
    // The size is reduced by one to leave out the literal's terminating NUL, which would otherwise
    // be passed to the parser as part of the text.
    ASSERT_TRUE(ui::ParseDialogTemplate(text, sizeof text - 1, t, &error)) << error;
    // Inside quotes, a backslash before a quote gives the quote and a doubled backslash gives one.
    // The "#" remarks, on a line of their own and after a statement, must leave no trace.
    EXPECT_EQ(t.Caption, "say \"hi\" \\");
    ASSERT_EQ(t.Controls.size(), 1u);
    // The second number after the rectangle is optional and lands in ExStyle.
    EXPECT_EQ(t.Controls[0].ExStyle, 0x20u);
}

TEST(DialogUnits, KnobClientIs38By49) {
    // A unit is 1.5 pixels across and 1.625 down. The left edge is 127.5, rounded to 128, and the
    // width 37.5, rounded to 38, so right is 128 + 38 = 166. Size and position are rounded
    // separately: converting the right edge itself, 110 units, would give 165 and a knob one pixel
    // too narrow.
    EXPECT_EQ(ui::UnitsToPixels(85, 90, 25, 30), (ui::Rect{128, 146, 166, 195}));
    // Every knob has the same client size wherever it sits.
    for (int x : {15, 45, 85, 115, 145, 175, 225, 255}) {
        ui::Rect r = ui::UnitsToPixels(x, 90, 25, 30);
        EXPECT_EQ(r.Width(), 38) << x;
        EXPECT_EQ(r.Height(), 49) << x;
    }
    ui::Rect view = ui::UnitsToPixels(15, 130, 210, 35);
    // 210 units give exactly 315 pixels; 35 units give 56.875, which rounds to 57.
    EXPECT_EQ(view.Width(), 315);
    EXPECT_EQ(view.Height(), 57);
    EXPECT_EQ(ui::UnitsToPixelsX(357), 536); // 535.5 rounds up
    EXPECT_EQ(ui::UnitsToPixelsY(206), 335); // 334.75
    EXPECT_EQ(ui::UnitsToPixelsY(4), 7);     // 6.5 rounds up
}

// --- pixel rules -----------------------------------------------------------

std::set<std::pair<int, int>> Lit(const ui::Image& img, ui::Color c) {
    // Collects the coordinates of the pixels that have exactly this colour. As a set, the result
    // does not depend on the order of drawing and compares directly with an expected shape.
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < img.Height; ++y)
        for (int x = 0; x < img.Width; ++x)
            if (img.Pixel(x, y) == c) out.insert({x, y});
    return out;
}

TEST(Raster, LinesLightBresenhamPixelsWithBothEnds) {
    struct Case {
        ui::Point A, B;
        std::set<std::pair<int, int>> Pixels;
    };
    // In the line from (0,0) to (6,2), y rises by a third per column: 0.33 at x = 1 stays on row
    // 0, 0.67 at x = 2 goes to row 1, and 1.67 at x = 5 goes to row 2. No column is a tie there,
    // so it tests plain rounding apart from the tie cases at the end.
    const Case cases[] = {
        {{2, 3}, {2, 3}, {{2, 3}}},
        {{1, 1}, {5, 1}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
        {{5, 4}, {5, 1}, {{5, 1}, {5, 2}, {5, 3}, {5, 4}}},
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {{0, 0}, {6, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
        {{19, 31}, {0, 31}, {}}, // the knob at value 0: 20 pixels of row 31
        // Ties (the ideal line halfway between two pixels): the minor
        // coordinate steps early, in every direction, as X draws them.
        {{0, 0}, {2, 1}, {{0, 0}, {1, 1}, {2, 1}}},
        {{0, 0}, {-2, -1}, {{0, 0}, {-1, -1}, {-2, -1}}},
        {{0, 0}, {1, -2}, {{0, 0}, {1, -1}, {1, -2}}},
        {{0, 0}, {-1, 2}, {{0, 0}, {-1, 1}, {-1, 2}}},
    };
    for (const Case& c : cases) {
        // Drawn at an origin of (10,10), so that lines may go negative.
        ui::Image img(60, 60);
        // The clip covers the whole image and the recorder is null, so this context just draws.
        // The pen is the stock one, which draws black, and a new image must not be black or Lit
        // would return the background too.
        ui::RasterContext dc(img, {10, 10}, {0, 0, 60, 60}, nullptr);
        dc.MoveTo(c.A);
        dc.LineTo(c.B);
        std::set<std::pair<int, int>> lit;
        // Taking the origin off again brings the lit pixels back to the coordinates the case is
        // written in.
        for (auto [x, y] : Lit(img, 0x000000)) lit.insert({x - 10, y - 10});
        // An empty set in the table is a marker for "row 31, columns 0 to 19", filled in here. A
        // case that expects no pixels at all can therefore not be written as an empty set.
        auto want = c.Pixels;
        if (want.empty())
            for (int x = 0; x <= 19; ++x) want.insert({x, 31});
        EXPECT_EQ(lit, want) << c.A.x << "," << c.A.y << " -> " << c.B.x << "," << c.B.y;
    }
    // Drawn from (30,30), the tie cases light different pixels the other
    // way round: the direction matters, as on X.
    ui::Image a(40, 40), b(40, 40);
    ui::RasterContext da(a, {30, 30}, {0, 0, 40, 40}, nullptr), db(b, {30, 30}, {0, 0, 40, 40}, nullptr);
    da.MoveTo({0, 0});
    da.LineTo({2, 1});
    db.MoveTo({2, 1});
    db.LineTo({0, 0});
    // From (0,0) to (2,1) the tie at x = 1 goes to row 1. Drawn backwards, y again steps early,
    // which now means row 0. The two images therefore differ in their middle pixel although the
    // end points are the same.
    EXPECT_NE(Lit(a, 0), Lit(b, 0));
}

TEST(Raster, FillsAreExactAndClipped) {
    ui::Image img(10, 10, 0xFFFFFF);
    ui::RasterContext dc(img, {2, 3}, {2, 3, 8, 9}, nullptr); // a 6 x 6 control at (2,3)
    // Coordinates are relative to the control, and right and bottom are exclusive. With the origin
    // at (2,3), the rectangle covers columns 3 and 4 and rows 4 to 6, six pixels in all.
    dc.FillSolidRect({1, 1, 3, 4}, 0x00003C);
    auto lit = Lit(img, 0x00003C);
    std::set<std::pair<int, int>> want;
    for (int y = 4; y < 7; ++y)
        for (int x = 3; x < 5; ++x) want.insert({x, y});
    EXPECT_EQ(lit, want);
    dc.FillSolidRect({-5, -5, 50, 50}, 0x0000C8); // clipped to the control
    // The oversized fill must cover the control's 6 x 6 pixels, including those of the first fill,
    // and nothing else. The two pixels checked next lie directly left and right of it.
    EXPECT_EQ(Lit(img, 0x0000C8).size(), 36u);
    EXPECT_EQ(img.Pixel(1, 3), 0xFFFFFFu);
    EXPECT_EQ(img.Pixel(8, 3), 0xFFFFFFu);
}

TEST(Raster, KnobEllipseOutlineAndInterior) {
    const ui::Rect body{0, 11, 38, 49}; // a knob's body
    ui::Image img(38, 49, 0xC0C0C0);
    ui::RasterContext dc(img, {0, 0}, {0, 0, 38, 49}, nullptr);
    dc.Ellipse(body);
    auto outline = Lit(img, 0x000000);
    auto interior = Lit(img, 0xFFFFFF);
    ASSERT_FALSE(outline.empty());
    int minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (auto [x, y] : outline) {
        // The bounds are gathered in the same pass as the symmetry checks. The mirror of column x
        // is 37 - x, and that of row y is 11 + 48 - y, as the body covers columns 0 to 37 and rows
        // 11 to 48.
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        // Symmetric about the body's centre lines.
        EXPECT_TRUE(outline.count({37 - x, y})) << x << "," << y;
        EXPECT_TRUE(outline.count({x, 11 + 48 - y})) << x << "," << y;
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxX, 37);
    EXPECT_EQ(minY, 11);
    EXPECT_EQ(maxY, 48);
    // Nothing outside the bounds; the centre and the middle row are inside.
    for (int x = 0; x < 38; ++x)
        for (int y = 0; y < 11; ++y) EXPECT_EQ(img.Pixel(x, y), 0xC0C0C0u);
    EXPECT_TRUE(interior.count({19, 30}));
    // Rows 29 and 30 are the two middle rows of 11 to 48. With column 1 already interior, the
    // outline is a single pixel wide where the ellipse touches the side.
    EXPECT_TRUE(interior.count({1, 29}) && interior.count({1, 30}));
    EXPECT_EQ(img.Pixel(0, 11), 0xC0C0C0u); // corners stay background
    // Each row is outline, interior, outline: one closed thin ring.
    for (int y = 12; y < 48; ++y) {
        std::string row;
        for (int x = 0; x < 38; ++x) {
            ui::Color c = img.Pixel(x, y);
            char ch = c == 0 ? 'o' : c == 0xFFFFFF ? 'i' : '.';
            // Runs of equal pixels shrink to one letter, so a row reads ".oio." where background
            // shows at the sides and "oio" where the ring reaches both edges. A gap in the ring,
            // or a stray pixel inside it, gives a different string.
            if (row.empty() || row.back() != ch) row += ch;
        }
        EXPECT_TRUE(row == ".oio." || row == "oio") << y << ": " << row;
    }
    // The rows the FLTK backend draws from are the same.
    auto rows = ui::EllipseRows(body);
    // One entry per pixel row, 49 - 11 = 38. A row without interior is marked by InnerLeft being
    // greater than InnerRight, so code that fills the inside has to check for that.
    ASSERT_EQ(rows.size(), 38u);
    EXPECT_EQ(rows.front().Y, 11);
    EXPECT_GT(rows.front().InnerLeft, rows.front().InnerRight); // top row: outline only
}

TEST(Raster, PenSelectionAndRecording) {
    ui::Image img(20, 20);
    std::vector<std::string> calls;
    ui::RasterContext dc(img, {0, 0}, {0, 0, 20, 20}, &calls);
    ui::Pen red(1, 0x0000C8);
    // Selecting returns the pen that was in use, here the shared stock pen, compared by address.
    // The caller keeps it in order to put it back, since the context refers to the pen object and
    // does not own it.
    const ui::Pen* old = dc.SelectPen(&red);
    EXPECT_EQ(old, &ui::DrawContext::StockPen());
    dc.MoveTo({0, 5});
    dc.LineTo({9, 5});
    dc.SelectPen(old);
    // There is no MoveTo before this line: drawing goes on from (9,5), where the previous line
    // ended. Pixel (9,8) is black because the stock pen is selected again.
    dc.LineTo({9, 9});
    EXPECT_EQ(img.Pixel(4, 5), 0x0000C8u);
    EXPECT_EQ(img.Pixel(9, 8), 0x000000u);
    // The log holds the arguments in the control's own coordinates, in call order. A pen is
    // written with its width and colour, the stock pen by name.
    const std::vector<std::string> want = {"SelectPen(1,0x0000C8)", "MoveTo(0,5)", "LineTo(9,5)", "SelectPen(stock)",
                                           "LineTo(9,9)"};
    EXPECT_EQ(calls, want);
    ui::Font small("Small Fonts", 7);
    // The heights fit points times 96/72, rounded: 7 points give 9.33 and so 9 pixels, 8 points
    // give 10.67 and so 11.
    EXPECT_EQ(small.PixelHeight(), 9);
    EXPECT_EQ(ui::Font("MS Sans Serif", 8).PixelHeight(), 11);
}

// --- PNG --------------------------------------------------------------------

std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Decodes the encoder's own output (stored blocks only), checking every CRC
// and the Adler sum, so that a reader would accept the file.
bool DecodeStoredPng(const std::vector<std::uint8_t>& f, ui::Image& out) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (f.size() < 8 || std::memcmp(f.data(), sig, 8) != 0) return false;
    std::size_t p = 8;
    std::vector<std::uint8_t> z;
    int w = 0, h = 0;
    bool end = false;
    // A chunk is a length, a type, the data and a CRC, which makes 12 bytes besides the data. The
    // loop stops at IEND or when no complete chunk can follow; without an IEND the function fails
    // further down.
    while (p + 12 <= f.size() && !end) {
        std::uint32_t len = Be32(&f[p]);
        std::string type(reinterpret_cast<const char*>(&f[p + 4]), 4);
        if (p + 12 + len > f.size()) return false;
        // The CRC covers the type and the data but not the length field, hence the range from p +
        // 4 up to p + 8 + len. It starts with all bits set and is inverted at the end.
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = p + 4; i < p + 8 + len; ++i) {
            crc ^= f[i];
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        if (~crc != Be32(&f[p + 8 + len])) return false;
        const std::uint8_t* d = &f[p + 8];
        if (type == "IHDR") {
            w = int(Be32(d)), h = int(Be32(d + 4));
            // Accepts 8 bits per sample and colour type 2, plain RGB, and nothing else. The size
            // checks below count on three bytes per pixel.
            if (d[8] != 8 || d[9] != 2) return false;
        } else if (type == "IDAT") {
            // The compressed stream may be spread over several IDAT chunks, so their data is
            // joined before any of it is interpreted.
            z.insert(z.end(), d, d + len);
        } else if (type == "IEND") {
            end = true;
        }
        p += 12 + len;
    }
    // Six bytes are the least a zlib stream can have here: two of header and four of checksum.
    if (!end || z.size() < 6 || z[0] != 0x78) return false;
    std::vector<std::uint8_t> raw;
    std::size_t q = 2;
    for (bool last = false; !last;) {
        // Bit 0 of a block's first byte marks the last block, bits 1 and 2 give its type, and type
        // 0 is stored. The length and its complement follow, low byte first, so five bytes must be
        // present before they are read.
        if (q + 5 > z.size() || (z[q] & 6) != 0) return false; // stored blocks only
        last = z[q] & 1;
        unsigned n = z[q + 1] | z[q + 2] << 8, nn = z[q + 3] | z[q + 4] << 8;
        // The second length must be the bitwise complement of the first, and the block's data must
        // lie within the stream.
        if ((n ^ 0xFFFF) != nn || q + 5 + n > z.size()) return false;
        raw.insert(raw.end(), z.begin() + std::ptrdiff_t(q + 5), z.begin() + std::ptrdiff_t(q + 5 + n));
        q += 5 + n;
    }
    std::uint32_t a = 1, b = 0;
    // The order matters: b adds the a that was just updated. Both sums are kept below 65521.
    for (std::uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    // The checksum must be the very last thing in the stream, so surplus bytes after the final
    // block fail as well.
    if (q + 4 != z.size() || Be32(&z[q]) != ((b << 16) | a)) return false;
    // Every row is preceded by one filter byte, which is why a row takes w * 3 + 1 bytes.
    if (raw.size() != std::size_t(h) * (std::size_t(w) * 3 + 1)) return false;
    out = ui::Image(w, h);
    for (int y = 0; y < h; ++y) {
        // Filter type 0 means that the row is stored unchanged. With any other type the bytes
        // copied below would be differences, not colours.
        if (raw[std::size_t(y) * (w * 3 + 1)] != 0) return false;
        std::memcpy(&out.Rgb[std::size_t(y) * w * 3], &raw[std::size_t(y) * (w * 3 + 1) + 1], std::size_t(w) * 3);
    }
    return true;
}

TEST(Png, WrittenFileRoundTrips) {
    // Large enough for several stored blocks.
    ui::Image img(300, 120, 0x00003C);
    // The coloured diagonal gives neighbouring rows and columns different content, so a shifted
    // row or swapped colour channels would show in the comparison.
    for (int x = 0; x < 300; ++x) img.SetPixel(x, x % 120, ui::MakeColor(x & 0xFF, 7, 200));
    const std::string path = LUMO_BUILD_DIR "/test_ui_roundtrip.png";
    ASSERT_TRUE(ui::SavePng(img, path));
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the reads of bytes 16 to 23 below. Those offsets come from the 8-byte signature
    // followed by the length and type of the first chunk, 4 bytes each.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(Be32(&bytes[16]), 300u); // IHDR width and height
    EXPECT_EQ(Be32(&bytes[20]), 120u);
    ui::Image back;
    ASSERT_TRUE(DecodeStoredPng(bytes, back));
    EXPECT_EQ(back.Width, 300);
    EXPECT_EQ(back.Height, 120);
    EXPECT_EQ(back.Rgb, img.Rgb);
    std::remove(path.c_str());
    EXPECT_FALSE(ui::SavePng(img, "/nonexistent-dir/x.png"));
}

// --- dialogs ----------------------------------------------------------------

// Records what reaches it; draws a filled square so paints show in pixels.
class Probe : public ui::Window {
public:
    std::vector<std::string> Events;
    bool CaptureOnDown = true;
    void OnPaint(ui::DrawContext& dc) override {
        Events.push_back("paint");
        // ClientRect starts at (0,0), so the green square fills the control wherever it sits in
        // the dialog.
        dc.FillSolidRect(ClientRect(), 0x00FF00);
    }
    void OnLButtonDown(unsigned flags, ui::Point p) override {
        Events.push_back("down " + Where(flags, p));
        // With the capture taken, moves and the release keep coming here after the pointer leaves
        // the control, until OnLButtonUp gives it back.
        if (CaptureOnDown) SetCapture();
        // Passes the press on to the control's own handling. The handlers for moves and the
        // release do not do this, so DefaultCount is 1 for a complete drag.
        Default();
    }
    void OnMouseMove(unsigned flags, ui::Point p) override {
        Events.push_back("move " + Where(flags, p));
        // A repaint is asked for just while the button is held; a plain move is logged and leaves
        // the pixels alone.
        if (flags & ui::kLeftButtonDown) Invalidate();
    }
    void OnLButtonUp(unsigned flags, ui::Point p) override {
        Events.push_back("up " + Where(flags, p));
        ReleaseCapture();
    }
    // Writes "x,y", followed by " L" when the flags say that the left button is down. Dial uses it
    // too, so both classes' logs read alike.
    static std::string Where(unsigned flags, ui::Point p) {
        return std::to_string(p.x) + "," + std::to_string(p.y) + ((flags & ui::kLeftButtonDown) ? " L" : "");
    }
};

class TestDialog : public ui::Dialog {
public:
    TestDialog() : ui::Dialog(kEditorDialog) {}
    Probe Knob;  // 1003
    Probe Other; // 1004
    ui::ComboBox Destination;
    std::vector<std::string> Commands;
    bool Bound = false;
    bool ShowBoxOnSelect = false;
    void DoDataExchange() override {
        // The && stops at the first control that cannot be bound, so Bound is true only when all
        // three succeeded.
        Bound = SubclassControl(1003, Knob) && SubclassControl(1004, Other) && SubclassControl(1000, Destination);
    }
    bool OnInitDialog() override {
        // The base class goes first; by the time SetCurSel is called, Destination must be bound to
        // its control.
        ui::Dialog::OnInitDialog();
        Destination.SetCurSel(0);
        return true;
    }
    bool OnCommand(int id, int code) override {
        // Logged before the base class acts on it, so the command that ends the dialog appears in
        // the list as well, such as "2:0" for Cancel.
        Commands.push_back(std::to_string(id) + ":" + std::to_string(code));
        if (id == 1000 && code == ui::kComboSelectionOk && ShowBoxOnSelect) MessageBox("not implemented");
        return ui::Dialog::OnCommand(id, code);
    }
};

// The module must stay current while the dialog runs, not just while it is constructed, because
// DoModal is what looks up the template.
int RunWith(TestDialog& d) {
    platform::ModuleStateGuard guard(platform::PluginModule());
    return d.DoModal();
}

TEST(HeadlessDialog, EndsOnOkCancelEnterEscapeAndClose) {
    using Step = ui::HeadlessBackend::Step;
    struct Case {
        const char* Name;
        Step Action;
        int Result;
    };
    const Case cases[] = {
        {"OK", [](ui::HeadlessBackend& h) { h.Click(ui::kIdOk); }, ui::kIdOk},
        {"Cancel", [](ui::HeadlessBackend& h) { h.Click(ui::kIdCancel); }, ui::kIdCancel},
        {"Enter", [](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Enter); }, ui::kIdOk},
        {"Escape", [](ui::HeadlessBackend& h) { h.Key(ui::HeadlessKey::Escape); }, ui::kIdCancel},
        {"close box", [](ui::HeadlessBackend& h) { h.CloseBox(); }, ui::kIdCancel},
    };
    for (const Case& c : cases) {
        // The backend is asked for anew in every pass. The step left over from a pass refers to
        // that pass's stepAfterEnd, so it must not still be queued when the next one runs.
        ui::HeadlessBackend& h = ui::UseHeadlessBackend();
        bool stepAfterEnd = false;
        h.Then(c.Action);
        h.Then([&](ui::HeadlessBackend&) { stepAfterEnd = true; });
        TestDialog d;
        EXPECT_EQ(RunWith(d), c.Result) << c.Name;
        EXPECT_FALSE(stepAfterEnd) << c.Name;
        // Steps stop being taken as soon as the dialog has ended, so the second one stays in the
        // queue.
        EXPECT_EQ(h.PendingSteps(), 1u); // kept for the next run
        EXPECT_FALSE(h.DialogOpen());
        // Result and caption can still be read after the run, while the dialog and its controls
        // are already detached.
        EXPECT_EQ(h.LastResult(), c.Result);
        EXPECT_EQ(h.Caption(), "Lumo");
        EXPECT_FALSE(d.IsAttached());
        EXPECT_FALSE(d.Knob.IsAttached());
    }
}

TEST(HeadlessDialog, NoTemplateOrNoInputEndsTheRun) {
    ui::HeadlessBackend& h = ui::UseHeadlessBackend();
    TestDialog outside;
    {
        platform::ModuleStateGuard none(nullptr);
        EXPECT_EQ(outside.DoModal(), -1); // the host's module has no template 102
    }
    // A missing template is noticed before the backend is started, so it does not count as a run.
    EXPECT_EQ(h.Runs(), 0);
    TestDialog d;
    // With the script empty, no input could ever end the dialog. The backend ends the run with -1
    // instead of waiting, and this one does count: the dialog was opened and its controls were
    // bound.
    EXPECT_EQ(RunWith(d), -1); // no scripted input left
    EXPECT_EQ(h.Runs(), 1);
    EXPECT_TRUE(d.Bound);
}

TEST(HeadlessDialog, SubclassedControlGetsPaintAndMouseWithCapture) {
    ui::HeadlessBackend& h = ui::UseHeadlessBackend();
    TestDialog d;
    int knobPaintsAfterInit = -1;
    // The script is cut into steps because a repaint asked for in one step is carried out before
    // the next. A count read in the same step as the move would still be the old one.
    h.Then([&](ui::HeadlessBackend& s) {
        EXPECT_EQ(s.Attached(1003), &d.Knob);
        EXPECT_EQ(d.Knob.ClientRect(), (ui::Rect{0, 0, 38, 49}));
        EXPECT_EQ(d.Knob.Id(), 1003);
        EXPECT_EQ(s.ControlRect(1003), (ui::Rect{128, 146, 166, 195}));
        knobPaintsAfterInit = s.PaintCount(1003);
        s.MouseDown(1003, {10, 30});
    });
    h.Then([&](ui::HeadlessBackend& s) {
        EXPECT_EQ(ui::Window::GetCapture(), &d.Knob);
        // Over the neighbour while captured: still the knob, in its coordinates.
        s.MouseMove(1004, {5, 20});
    });
    h.Then([&](ui::HeadlessBackend& s) {
        EXPECT_EQ(s.PaintCount(1003), knobPaintsAfterInit + 1); // invalidated by the move
        s.MouseMove(1003, {10, -40});                           // far above: negative
    });
    h.Then([&](ui::HeadlessBackend& s) { s.MouseUp(1004, {0, 0}); });
    h.Then([&](ui::HeadlessBackend& s) {
        EXPECT_EQ(ui::Window::GetCapture(), nullptr);
        // The flags argument is 0 here; without it, the moves above arrive with the left button
        // down. The release has ended the capture, so the control under the pointer gets the
        // event.
        s.MouseMove(1004, {3, 4}, 0); // no capture, no button: the neighbour
        s.Click(ui::kIdOk);
    });
    EXPECT_EQ(RunWith(d), ui::kIdOk);
    // Each of the two moves with the button down is followed by a paint. The press and the release
    // ask for none.
    const std::vector<std::string> want = {"paint",         "down 10,30 L", "move 50,20 L", "paint",
                                           "move 10,-40 L", "paint",        "up 45,0"};
    EXPECT_EQ(d.Knob.Events, want);
    EXPECT_EQ(d.Other.Events, (std::vector<std::string>{"paint", "move 3,4"}));
    EXPECT_EQ(knobPaintsAfterInit, 1);
    EXPECT_EQ(h.DefaultCount(1003), 1); // the press passed on
    // The probe's paint shows at the knob's place in the dialog's pixels.
    EXPECT_EQ(h.Screen().Pixel(128, 146), 0x00FF00u);
    EXPECT_EQ(h.Screen().Pixel(165, 194), 0x00FF00u);
    // The rectangle's right edge is exclusive: column 165 is the knob's last and 166 no longer
    // belongs to it.
    EXPECT_NE(h.Screen().Pixel(166, 194), 0x00FF00u);
    EXPECT_EQ(h.Calls(1003).back(), "FillSolidRect(0,0,38,49,0x00FF00)");
}

TEST(HeadlessDialog, ComboSelectionNotifiesWithCode9) {
    ui::HeadlessBackend& h = ui::UseHeadlessBackend();
    TestDialog d;
    h.Then([&](ui::HeadlessBackend& s) {
        EXPECT_EQ(s.ComboSelection(1000), 0);  // set by OnInitDialog
        EXPECT_EQ(s.ComboSelection(1009), -1); // others start empty
        EXPECT_EQ(s.ComboItems(1011).size(), 5u);
        // A refused selection must not send commands either: the list expected at the end has one
        // pair for control 1000, and that belongs to the selection that succeeds.
        EXPECT_FALSE(s.SelectCombo(1000, 9)); // no such entry
        EXPECT_FALSE(s.SelectCombo(1003, 0)); // not a combo box
        EXPECT_TRUE(s.SelectCombo(1000, 3));
        EXPECT_EQ(d.Destination.GetCurSel(), 3);
        EXPECT_EQ(d.Destination.GetLBText(3), "Osc2 Amp");
        EXPECT_EQ(d.Destination.GetCount(), 9);
        // The click changes the check mark and sends the command, so IsChecked already gives the
        // new state within the same step.
        EXPECT_TRUE(s.Click(1017));
        EXPECT_TRUE(d.IsChecked(1017));
        EXPECT_FALSE(d.IsChecked(1018));
        s.Click(ui::kIdCancel);
    });
    EXPECT_EQ(RunWith(d), ui::kIdCancel);
    // One selection sends two commands, code 1 and then code 9. The SetCurSel in OnInitDialog
    // sends none, or the list would begin with another pair.
    const std::vector<std::string> want = {"1000:1", "1000:9", "1017:0", "2:0"};
    EXPECT_EQ(d.Commands, want);
}

TEST(HeadlessDialog, MessageBoxIsModalAndRecorded) {
    ui::HeadlessBackend& h = ui::UseHeadlessBackend();
    TestDialog d;
    d.ShowBoxOnSelect = true;
    // Selecting sends code 9, on which TestDialog opens the box from inside OnCommand. The next
    // step runs while the box is still open.
    h.Then([](ui::HeadlessBackend& s) { s.SelectCombo(1000, 3); }); // opens the box
    h.Then([&](ui::HeadlessBackend& s) {
        EXPECT_EQ(s.OpenMessageBox(), "not implemented");
        EXPECT_FALSE(s.Click(ui::kIdOk)); // the dialog takes no input meanwhile
        EXPECT_FALSE(s.MouseDown(1003, {1, 1}));
        EXPECT_TRUE(s.DismissMessageBox());
    });
    h.Then([&](ui::HeadlessBackend& s) {
        // With no box open the text is empty and dismissing reports false, so a script can tell
        // whether there was one to close.
        EXPECT_EQ(s.OpenMessageBox(), "");
        EXPECT_FALSE(s.DismissMessageBox());
        EXPECT_EQ(s.ComboSelection(1000), 3);
        s.Key(ui::HeadlessKey::Enter);
    });
    EXPECT_EQ(RunWith(d), ui::kIdOk);
    EXPECT_EQ(h.MessageBoxes(), std::vector<std::string>{"not implemented"});
    // The call gave a text and no caption; the box takes over the dialog's own.
    EXPECT_EQ(h.LastMessageCaption(), "Lumo");
    EXPECT_TRUE(d.Knob.Events.size() == 1); // just the first paint
}

TEST(HeadlessDialog, DialogInvalidateRepaintsEveryControl) {
    ui::HeadlessBackend& h = ui::UseHeadlessBackend();
    TestDialog d;
    h.Then([&](ui::HeadlessBackend& s) {
        // The paint counts are cleared together with the calls, and this has to come before the
        // Invalidate. The first paint would otherwise be counted too and the next step would find
        // 2.
        s.ClearCalls();
        d.Invalidate();
    });
    h.Then([&](ui::HeadlessBackend& s) {
        EXPECT_EQ(s.PaintCount(1003), 1);
        EXPECT_EQ(s.PaintCount(1004), 1);
        EXPECT_EQ(s.PaintCount(1019), 1);
        EXPECT_EQ(s.Calls(1019), std::vector<std::string>{"Default"}); // not taken over
        s.Key(ui::HeadlessKey::Escape);
    });
    EXPECT_EQ(RunWith(d), ui::kIdCancel);
    // The snapshot of the whole dialog can be looked at.
    EXPECT_EQ(h.Screen().Width, 536);
    EXPECT_EQ(h.Screen().Height, 335);
    EXPECT_TRUE(ui::SavePng(h.Screen(), LUMO_BUILD_DIR "/test_ui_dialog.png"));
    EXPECT_EQ(h.ControlImage(1003).Width, 38);
}

// The view's template style asks for a sunken edge: the backend draws it (shadow
// above and left, highlight below and right) and leaves the program the client
// area inside it, where its paint and its mouse coordinates start.
TEST(HeadlessDialog, SunkenStaticGetsItsEdgeAndAClientInsideIt) {
    ui::HeadlessBackend& h = ui::UseHeadlessBackend();
    struct D : ui::Dialog {
        D() : ui::Dialog(kEditorDialog) {}
        Probe View, Knob;
        void DoDataExchange() override {
            SubclassControl(1019, View); // STATICRECT 0x50001004: black rectangle, sunken
            SubclassControl(1003, Knob); // STATICRECT 0x50000109: no edge
        }
    } d;
    const ui::Rect outer = ui::UnitsToPixels(15, 130, 210, 35);
    h.Then([&](ui::HeadlessBackend& s) {
        // The edge takes one pixel on each side: the control of 315 x 57 pixels leaves a client
        // area of 313 x 55.
        EXPECT_EQ(d.View.ClientRect(), (ui::Rect{0, 0, outer.Width() - 2, outer.Height() - 2}));
        EXPECT_EQ(s.ControlRect(1019), (ui::Rect{outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1}));
        EXPECT_EQ(d.Knob.ClientRect(), (ui::Rect{0, 0, 38, 49})) << "no edge, the whole control";
        const ui::Image& screen = s.Screen();
        for (int x = outer.left; x < outer.right; ++x) {
            EXPECT_EQ(screen.Pixel(x, outer.top), 0x808080u) << x;
            // The shadow owns the corners it shares with the highlight: the lower left and upper
            // right pixels are grey. The first column of the bottom row and the first row of the
            // right column are skipped for that reason.
            if (x > outer.left) {
                EXPECT_EQ(screen.Pixel(x, outer.bottom - 1), 0xFFFFFFu) << x;
            }
        }
        for (int y = outer.top; y < outer.bottom; ++y) {
            EXPECT_EQ(screen.Pixel(outer.left, y), 0x808080u) << y;
            if (y > outer.top) {
                EXPECT_EQ(screen.Pixel(outer.right - 1, y), 0xFFFFFFu) << y;
            }
        }
        EXPECT_EQ(screen.Pixel(outer.left + 1, outer.top + 1), 0x00FF00u) << "the program paints inside";
        EXPECT_EQ(screen.Pixel(outer.right - 2, outer.bottom - 2), 0x00FF00u);
        EXPECT_EQ(s.Calls(1019), (std::vector<std::string>{"FillSolidRect(0,0,313,55,0x00FF00)"}))
            << "the edge is the backend's, not in the program's calls";
        s.MouseDown(1019, {0, 0});
        // (312,54) is the last pixel of the 313 x 55 client area. Arriving unchanged, it shows
        // that mouse coordinates count from inside the edge, as painting does.
        s.MouseUp(1019, {312, 54});
    });
    h.Then([](ui::HeadlessBackend& s) { s.Click(ui::kIdOk); });
    platform::ModuleStateGuard guard(platform::PluginModule());
    EXPECT_EQ(d.DoModal(), ui::kIdOk);
    EXPECT_EQ(d.View.Events, (std::vector<std::string>{"paint", "down 0,0 L", "up 312,54"}));
}

TEST(HeadlessDialog, SubclassRefusesWrongOrTakenControls) {
    ui::HeadlessBackend& h = ui::UseHeadlessBackend();
    struct D : ui::Dialog {
        D() : ui::Dialog(kEditorDialog) {}
        ui::ComboBox Combo;
        Probe A, B;
        std::vector<bool> Results;
        void DoDataExchange() override {
            // The order matters, and a braced list is evaluated from left to right. 1003 is not a
            // combo box; 4242 does not exist; then A takes 1003. After that B is refused because
            // 1003 is taken, and A is refused for 1004 because it is already attached.
            Results = {SubclassControl(1003, Combo), SubclassControl(4242, A), SubclassControl(1003, A),
                       SubclassControl(1003, B), SubclassControl(1004, A)};
        }
    } d;
    h.Then([](ui::HeadlessBackend& s) { s.Click(ui::kIdOk); });
    platform::ModuleStateGuard guard(platform::PluginModule());
    EXPECT_EQ(d.DoModal(), ui::kIdOk);
    EXPECT_EQ(d.Results, (std::vector<bool>{false, false, true, false, false}));
}

// --- the FLTK backend ---------------------------------------------------------
#ifdef LUMO_UI_FLTK
} // namespace

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A DISPLAY that is set but empty counts as none. The FLTK tests use this to choose: one runs
// without a display, the others with one.
bool HaveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

// The registered default: FLTK in this program.
void UseFltk() {
    // A null backend brings back the default. The check matters because the headless tests replace
    // the backend for the whole process, and a comparison of headless with itself would prove
    // nothing.
    ui::SetBackend(nullptr);
    ASSERT_EQ(dynamic_cast<ui::HeadlessBackend*>(&ui::CurrentBackend()), nullptr);
}

// Draws lines in all directions and ellipses of many sizes, from a seed.
class Pattern : public ui::Window {
public:
    unsigned Seed = 1;
    void OnPaint(ui::DrawContext& dc) override {
        // The state is local and starts from Seed at every paint, so repeated paints and both
        // backends draw the same picture.
        unsigned s = Seed * 7919u + 12345u;
        // Unsigned arithmetic wraps by definition, so the sequence is fixed for a seed. The shift
        // and mask leave a number from 0 to 32767.
        auto rnd = [&s] { return (s = s * 1103515245u + 12345u) >> 16 & 0x7FFF; };
        dc.FillSolidRect(ClientRect(), 0x00003C);
        ui::Pen pen(1, 0x0000C8);
        const ui::Pen* old = dc.SelectPen(&pen);
        // Two rows of 15 cells, each 21 x 28 pixels. Shapes stay within 10 pixels of the cell's
        // centre, so neighbours do not cover each other and a wrong pixel can be traced to one
        // shape.
        for (int cell = 0; cell < 30; ++cell) {
            int bx = (cell % 15) * 21 + 10, by = (cell / 15) * 28 + 14;
            if (cell % 3 == 2) {
                int w = 1 + int(rnd() % 19), h = 1 + int(rnd() % 19);
                dc.Ellipse({bx - 10, by - 10, bx - 10 + w, by - 10 + h});
            } else {
                dc.MoveTo({bx, by});
                // Offsets run from -9 to 9, which gives lines in all directions, including single
                // points. The braces make x take its random number before y.
                dc.LineTo({bx + int(rnd() % 19) - 9, by + int(rnd() % 19) - 9});
            }
        }
        // The pen is a local object, so it must be deselected before it goes out of scope.
        dc.SelectPen(old);
    }
};

// A knob's body and pointer, as the editor draws them.
class Dial : public ui::Window {
public:
    int Value = 0;
    std::vector<std::string> Events;
    void OnPaint(ui::DrawContext& dc) override {
        ui::Rect r = ClientRect();
        dc.FillSolidRect({0, 0, r.right, 11}, 0x000000);
        dc.FillSolidRect({0, 11, r.right, r.bottom}, GetSysColor(ui::SysColor::ButtonFace));
        // For the 38 x 49 knob this gives (19,31): half of 38, and half of the 38 rows under the
        // strip plus 12.
        int cx = r.right / 2, cy = (r.bottom - 11) / 2 + 12;
        double a = Value * 3.14 / 127;
        dc.Ellipse({0, 11, r.right, r.bottom});
        dc.MoveTo({cx, cy});
        // Values 0 to 127 sweep half a turn from left over the top to right. Value 0 points to
        // (0,31), value 64 to (19,12), and 127 to (37,30), because 3.14 falls just short of a half
        // turn and int cuts off the fraction. The line for 0 is one of the cases in the Raster
        // line test.
        dc.LineTo({int(cx - cx * std::cos(a)), int(cy - (cy - 12) * std::sin(a))});
    }
    // Takes no capture of its own. TemplateWindowAndMotionBeforeRelease still expects the drag
    // outside the knob to arrive here, so with FLTK the pressed control keeps the mouse until the
    // release.
    void OnLButtonDown(unsigned f, ui::Point p) override { Events.push_back("down " + Probe::Where(f, p)); }
    void OnMouseMove(unsigned f, ui::Point p) override { Events.push_back("move " + Probe::Where(f, p)); }
    void OnLButtonUp(unsigned f, ui::Point p) override { Events.push_back("up " + Probe::Where(f, p)); }
};

class PixelDialog : public ui::Dialog {
public:
    PixelDialog() : ui::Dialog(kEditorDialog) {}
    Pattern View;
    Dial Dials[4];
    ui::ComboBox Destination;
    ui::Image Shot;
    // Tells whether Shot was really taken; the picture must not be compared when this is false.
    bool Shot_ = false;
    // Runs inside the modal loop (the display is open by then).
    Fl_Timeout_Handler Later = nullptr;
    void DoDataExchange() override {
        SubclassControl(1019, View);
        SubclassControl(1000, Destination);
        for (int i = 0; i < 4; ++i) SubclassControl(1003 + i, Dials[i]);
    }
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        const int values[4] = {0, 32, 64, 127};
        for (int i = 0; i < 4; ++i) Dials[i].Value = values[i];
        Destination.SetCurSel(0);
        // The timer fires once and gets the dialog as its argument. The handler has to bring the
        // dialog to an end, or DoModal does not return. Without a handler no timer is set, so the
        // headless run of this class does not touch FLTK's timers.
        if (Later) Fl::add_timeout(0.3, Later, this);
        return true;
    }
};

// Everything below the knobs' label strips and the whole view: no text.
std::vector<ui::Rect> CompareRegions() {
    std::vector<ui::Rect> out = {ui::UnitsToPixels(15, 130, 210, 35)};
    for (int x : {85, 115, 145, 175}) {
        ui::Rect k = ui::UnitsToPixels(x, 90, 25, 30);
        // The top 11 rows are the label strip that Dial fills separately; the comparison starts
        // below it.
        out.push_back({k.left, k.top + 11, k.right, k.bottom});
    }
    return out;
}

TEST(FltkNoDisplay, OpeningFailsCleanly) {
    if (HaveDisplay()) GTEST_SKIP() << "a display is available";
    UseFltk();
    PixelDialog d;
    platform::ModuleStateGuard guard(platform::PluginModule());
    EXPECT_EQ(d.DoModal(), -1);
    EXPECT_EQ(ui::MessageBox("not implemented"), -1);
    EXPECT_FALSE(d.IsAttached());
}

TEST(FltkDialog, SamePixelsAsHeadless) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        UseFltk();
        PixelDialog real;
        real.View.Seed = seed;
        real.Later = [](void* p) {
            auto* d = static_cast<PixelDialog*>(p);
            // The picture has to be taken before EndDialog, while the window still exists.
            d->Shot_ = ui::Snapshot(*d, d->Shot);
            d->EndDialog(ui::kIdOk);
        };
        {
            platform::ModuleStateGuard guard(platform::PluginModule());
            ASSERT_EQ(real.DoModal(), ui::kIdOk);
        }
        ASSERT_TRUE(real.Shot_);
        ASSERT_EQ(real.Shot.Width, 536);
        ASSERT_EQ(real.Shot.Height, 335);

        ui::HeadlessBackend& h = ui::UseHeadlessBackend();
        PixelDialog fake;
        fake.View.Seed = seed;
        // Both dialogs have the same seed and dial values, so any difference in the compared
        // regions comes from the backends.
        h.Then([&](ui::HeadlessBackend& s) { s.Click(ui::kIdOk); });
        platform::ModuleStateGuard guard(platform::PluginModule());
        ASSERT_EQ(fake.DoModal(), ui::kIdOk);

        int differ = 0;
        for (const ui::Rect& r : CompareRegions())
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    if (real.Shot.Pixel(x, y) != h.Screen().Pixel(x, y) && differ++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": fltk " << std::hex << real.Shot.Pixel(x, y)
                                      << " headless " << h.Screen().Pixel(x, y);
        // Every differing pixel is counted, but just the first five are reported one by one, so a
        // shifted picture does not flood the log.
        EXPECT_EQ(differ, 0);
        if (seed == 1) ui::SavePng(real.Shot, LUMO_BUILD_DIR "/test_ui_fltk.png");
    }
}

// Sends a synthetic mouse event to the dialog's window.
void Mouse(int event, int x, int y) {
    Fl_Window* win = Fl::first_window();
    ASSERT_NE(win, nullptr);
    // FLTK handlers read the current event from these globals, not from arguments, so they must
    // all be filled in before handle is called. The root coordinates add the window's position on
    // the screen.
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = win->x() + x;
    Fl::e_y_root = win->y() + y;
    Fl::e_keysym = FL_Button + 1;
    // The button state is already clear at the release, which is why the knob logs "up" without "
    // L".
    Fl::e_state = event == FL_RELEASE ? 0 : FL_BUTTON1;
    Fl::handle(event, win);
}

TEST(FltkDialog, TemplateWindowAndMotionBeforeRelease) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    UseFltk();
    PixelDialog d;
    // Static because a timeout handler is a plain function pointer: the lambda cannot capture, so
    // what it finds out has to be kept where it can reach it.
    static std::string caption;
    static int w, h;
    d.Later = [](void* p) {
        auto* dlg = static_cast<PixelDialog*>(p);
        Fl_Window* win = Fl::first_window();
        caption = win->label() ? win->label() : "";
        w = win->w(), h = win->h();
        // Knob 1003 sits at (128,146): press, drag, then a release 4 pixels
        // higher than the last motion, as X delivers a folded motion.
        Mouse(FL_PUSH, 140, 180);
        Mouse(FL_DRAG, 140, 170);
        Mouse(FL_DRAG, 300, 100); // outside the knob: still its events
        Mouse(FL_RELEASE, 300, 96);
        Mouse(FL_PUSH, 140, 180); // and a click without motion
        Mouse(FL_RELEASE, 140, 180);
        dlg->EndDialog(ui::kIdCancel);
    };
    platform::ModuleStateGuard guard(platform::PluginModule());
    ASSERT_EQ(d.DoModal(), ui::kIdCancel);
    EXPECT_EQ(caption, "Lumo");
    EXPECT_EQ(w, 536);
    EXPECT_EQ(h, 335);
    // Window coordinates minus (128,146): the press at (140,180) is (12,34). The release at
    // (300,96) differs from the last motion at (300,100), so a move to (172,-50) must come before
    // the "up". The second click did not move, so it has no such extra move.
    const std::vector<std::string> want = {"down 12,34 L", "move 12,24 L", "move 172,-46 L", "move 172,-50 L",
                                           "up 172,-50",   "down 12,34 L", "up 12,34"};
    EXPECT_EQ(d.Dials[0].Events, want);
    EXPECT_EQ(d.Destination.GetCount(), 0); // detached after the run
}
void Key(int key) {
    Fl_Window* win = Fl::first_window();
    ASSERT_NE(win, nullptr);
    Fl::e_keysym = key;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>(key == FL_Enter ? "\r" : key == FL_Escape ? "\033" : "");
    Fl::e_length = 1;
    Fl::handle(FL_KEYBOARD, win);
}

// FLTK's sans face is wider than the template's: every closed list's entries
// must still show whole ("Filter Cutoff", not "Filter Cuto"), beside the arrow.
TEST(FltkDialog, ClosedListsShowTheirWholeEntries) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    UseFltk();
    PixelDialog d;
    static int lists, checked;
    // The counters are static and keep their values when the test is repeated in one process, so
    // they are set to zero here.
    lists = checked = 0;
    d.Later = [](void* p) {
        auto* dlg = static_cast<PixelDialog*>(p);
        Fl_Window* win = Fl::first_window();
        for (int i = 0; win && i < win->children(); ++i) {
            auto* choice = dynamic_cast<Fl_Choice*>(win->child(i));
            if (!choice) continue;
            ++lists;
            // What FLTK 1.3 leaves for the entry: the arrow box and the frame take the rest.
            const int dx = Fl::box_dx(FL_DOWN_BOX), dy = Fl::box_dy(FL_DOWN_BOX);
            // The arrow box is as high as the inside of the frame but at most 20 pixels; the frame
            // on both sides of it, the left frame and 3 more pixels also come off the width.
            const int room = choice->w() - (std::min(20, choice->h() - 2 * dy) + 2 * dx) - dx - 3;
            EXPECT_GE(choice->textsize(), 8) << "still readable";
            // fl_width measures with the font selected last, so the list's own font has to be set
            // first.
            fl_font(choice->textfont(), choice->textsize());
            // FLTK's size counts the empty item that ends a menu, hence the minus one.
            for (int k = 0; k < choice->size() - 1; ++k) {
                const char* text = choice->menu()[k].label();
                if (!text) continue;
                EXPECT_LE(fl_width(text), room) << "'" << text << "' at " << choice->textsize() << " px";
                ++checked;
            }
        }
        dlg->EndDialog(ui::kIdOk);
    };
    platform::ModuleStateGuard guard(platform::PluginModule());
    ASSERT_EQ(d.DoModal(), ui::kIdOk);
    // Without these two counts the test would pass if no list or no entry had been found, since
    // the loops would simply check nothing.
    EXPECT_GE(lists, 4);
    EXPECT_GE(checked, 5) << "the destination list's entries at least";
}

TEST(FltkDialog, KeysCloseBoxAndMessageBox) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* Name;
        Fl_Timeout_Handler Action;
        int Result;
    };
    static std::string boxCaption;
    static std::vector<std::string> boxTexts;
    static int boxResult;
    const Case cases[] = {
        {"Enter", [](void*) { Key(FL_Enter); }, ui::kIdOk},
        {"Escape", [](void*) { Key(FL_Escape); }, ui::kIdCancel},
        // What a window manager's close box sends: the window's callback.
        {"close box", [](void*) { Fl::first_window()->do_callback(); }, ui::kIdCancel},
        {"message box",
         [](void* p) {
             // Has to be set before MessageBox is called: that call blocks in its own event loop,
             // and this timer, running inside it, is what presses Enter to close the box.
             Fl::add_timeout(0.3, [](void*) {
                 Fl_Window* box = Fl::first_window(); // the message box, on top
                 boxCaption = box && box->label() ? box->label() : "";
                 for (int i = 0; box && i < box->children(); ++i) {
                     const char* l = box->child(i)->label();
                     if (l) boxTexts.push_back(l);
                 }
                 Key(FL_Enter);
             });
             // Returns once the box has been closed. The Enter sent afterwards therefore reaches
             // the dialog and ends it with OK.
             boxResult = static_cast<PixelDialog*>(p)->MessageBox("not implemented");
             Key(FL_Enter); // then the dialog's default button
         },
         ui::kIdOk},
    };
    for (const Case& c : cases) {
        UseFltk();
        PixelDialog d;
        d.Later = c.Action;
        platform::ModuleStateGuard guard(platform::PluginModule());
        EXPECT_EQ(d.DoModal(), c.Result) << c.Name;
    }
    // Checked after the loop because the values are filled in by the "message box" case, the last
    // of the table.
    EXPECT_EQ(boxCaption, "Lumo");
    // The text and one button, "OK" (the other buttons are hidden).
    EXPECT_NE(std::find(boxTexts.begin(), boxTexts.end(), "not implemented"), boxTexts.end());
    EXPECT_NE(std::find(boxTexts.begin(), boxTexts.end(), "OK"), boxTexts.end());
    EXPECT_EQ(boxResult, ui::kIdOk);
}
#endif

} // namespace
