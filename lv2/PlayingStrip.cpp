/*
 * Lays out ten playing controls as a table of rows and adds them to a dialog template. Each row
 * ties a control id to a port, a kind and either list entries or a value range. AppendTo walks the
 * table once, filling one row of lists and one of knobs, and grows the template's height. The
 * functions after it convert between a port's value and a list index, knob position or caption,
 * using the same table rows and keeping no state.
 */
#include "lv2/PlayingStrip.h"

#include "lv2/Ports.h"

#include <algorithm>
#include <cmath>

namespace strip {

namespace {

// Styles as the dialog's own controls of each kind have them.
constexpr uint32_t kGroupStyle = 0x50000007;
constexpr uint32_t kTextStyle = 0x50020000;
constexpr uint32_t kListStyle = 0x50210003;
constexpr uint32_t kKnobStyle = 0x50000109;
constexpr uint32_t kBoxStyle = 0x50010003;

// The layout, in dialog units below the dialog's own controls: a group, then
// a row of lists and a row of knobs, each under its caption, in columns.
constexpr int kMargin = 5;
constexpr int kColumnLeft = 15, kColumnWidth = 67, kListWidth = 60, kListDrop = 60;
constexpr int kCaptionHeight = 8, kBoxHeight = 10;
constexpr int kListRow = 12, kKnobRow = 42; // each caption's top, from the group's
constexpr int kCaptionGap = 10;             // from a caption's top to its control's
constexpr int kKnobWidth = 25, kKnobHeight = 30;
constexpr int kGroupHeight = kKnobRow + kCaptionGap + kKnobHeight + 6;
// Five lists and five knobs fill both rows. A sixth of either kind would end at 15 + 6 * 67 = 417,
// past the dialog's 357; the assert below checks this constant, not the table, so raise it when
// adding one.
constexpr int kColumns = 5;
constexpr int kDialogWidth = 357; // the dialog's template, which the strip goes below
static_assert(kColumnLeft + kColumns * kColumnWidth <= kDialogWidth - kMargin, "the columns fit the dialog's width");

static_assert(kIdGlideBox == kIdGlide + 1, "an optional knob's box is the next id");
constexpr int kMaxKnob = 127;

// Table order sets the column within each kind's row. Glide's range starts at 0 although its port
// goes down to -1, which leaves -1 below the knob's range to mean "off".
const std::vector<StripControl> kControls = {
    {kIdRetrigger,
     FindPort(PortKind::Voicing, -1, kRetriggerSlot),
     ControlKind::List,
     "Retrigger",
     {{0, "Hard"}, {1, "Soft"}},
     0,
     0,
     ""},
    {kIdWaves,
     FindPort(PortKind::Voicing, -1, kWavesSlot),
     ControlKind::List,
     "Waves",
     {{0, "Classic"}, {1, "Clean"}},
     0,
     0,
     ""},
    {kIdFilter,
     FindPort(PortKind::Voicing, -1, kFilterLawSlot),
     ControlKind::List,
     "Filter",
     {{0, "Classic"}, {1, "Hz"}},
     0,
     0,
     ""},
    {kIdVoices,
     kVoicesPort,
     ControlKind::List,
     "Voices",
     {{kVoicesPoly, "Poly 16"}, {kVoicesMono, "Mono"}, {kVoicesLegato, "Legato"}},
     0,
     0,
     ""},
    {kIdModwheel,
     FindPort(PortKind::Voicing, -1, kModwheelLfoSlot),
     ControlKind::List,
     "Mod wheel",
     {{0, "Off"}, {1, "LFO"}},
     0,
     0,
     ""},
    {kIdVelocityLevel,
     FindPort(PortKind::Voicing, -1, kVelocityLevelSlot),
     ControlKind::Knob,
     "Velocity level",
     {},
     0,
     127,
     ""},
    {kIdVelocityTone,
     FindPort(PortKind::Voicing, -1, kVelocityToneSlot),
     ControlKind::Knob,
     "Velocity tone",
     {},
     0,
     127,
     ""},
    {kIdGlide, FindPort(PortKind::Voicing, -1, kGlideSlot), ControlKind::OptionalKnob, "Glide", {}, 0, 127, ""},
    {kIdBendRange,
     kBendRangePort,
     ControlKind::Knob,
     "Bend range",
     {},
     float(kMinBendRange),
     float(kMaxBendRange),
     " st"},
    {kIdTuning, kTuningPort, ControlKind::Knob, "A-4 tuning", {}, float(kMinTuning), float(kMaxTuning), " Hz"},
};

// Captions and the group pass -1 as their id, having no port to show.
ui::ControlTemplate Control(int id, ui::ControlKind kind, const char* text, int x, int y, int w, int h,
                            uint32_t style) {
    ui::ControlTemplate c;
    c.Id = id;
    c.Kind = kind;
    c.Text = text;
    c.X = x, c.Y = y, c.Width = w, c.Height = h;
    c.Style = style;
    return c;
}

// One column: a list or a knob under its caption (a knob's box is its caption).
void AppendColumn(const StripControl& s, int x, int top, ui::DialogTemplate& tmpl, ui::DialogInit& init) {
    using K = ui::ControlKind;
    auto& out = tmpl.Controls;
    if (s.Kind == ControlKind::List) {
        out.push_back(Control(-1, K::StaticText, s.Caption, x, top + kListRow, kListWidth, kCaptionHeight, kTextStyle));
        out.push_back(
            Control(s.Id, K::ComboBox, "", x, top + kListRow + kCaptionGap, kListWidth, kListDrop, kListStyle));
        // The strings go in the order of Entries, because EntryOf answers with an index into that
        // order.
        ui::ComboInit list{s.Id, {}};
        for (const ListEntry& e : s.Entries) list.Strings.push_back(e.Text);
        init.Combos.push_back(list);
        return;
    }
    // The box starts one unit above a plain caption and is two taller: it spans 41..51 from the
    // group's top, so it stays centred on the caption line and clear of the knob at 52.
    if (s.Kind == ControlKind::OptionalKnob)
        out.push_back(
            Control(s.Id + 1, K::CheckBox, s.Caption, x, top + kKnobRow - 1, kListWidth, kBoxHeight, kBoxStyle));
    else
        out.push_back(Control(-1, K::StaticText, s.Caption, x, top + kKnobRow, kListWidth, kCaptionHeight, kTextStyle));
    out.push_back(
        Control(s.Id, K::StaticRect, "", x, top + kKnobRow + kCaptionGap, kKnobWidth, kKnobHeight, kKnobStyle));
}

} // namespace

const std::vector<StripControl>& Controls() { return kControls; }

void AppendTo(ui::DialogTemplate& tmpl, ui::DialogInit& init) {
    // The old height is where the strip begins, so it is read before being replaced. From a height
    // of 200 the group fills 200..288 and the new height is 293.
    const int top = tmpl.Height;
    tmpl.Controls.push_back(Control(-1, ui::ControlKind::GroupBox, "Playing", kMargin, top,
                                    std::max(tmpl.Width - 2 * kMargin, 0), kGroupHeight, kGroupStyle));
    int lists = 0, knobs = 0;
    for (const StripControl& s : kControls) {
        // Each kind counts its own columns, whatever the order of the table: Glide, the eighth
        // control but third knob, gets column 2, at x = 15 + 2 * 67 = 149.
        int& column = s.Kind == ControlKind::List ? lists : knobs;
        AppendColumn(s, kColumnLeft + kColumnWidth * column++, top, tmpl, init);
    }
    tmpl.Height = top + kGroupHeight + kMargin;
}

int EntryOf(const StripControl& c, float value) {
    // The match is exact, so a value between entries, such as 0.5, or a NaN shows no entry.
    for (std::size_t i = 0; i < c.Entries.size(); ++i)
        if (c.Entries[i].Value == value) return int(i);
    return -1;
}

int KnobOf(const StripControl& c, float value) {
    const double at = (double(value) - c.Min) * kMaxKnob / (double(c.Max) - c.Min);
    // Written as a negated test because every comparison with NaN is false; at <= 0 would let it
    // through to lround.
    if (!(at > 0)) return 0; // below the range, "off", NaN
    return int(std::lround(std::min(at, double(kMaxKnob))));
}

float ValueOfKnob(const StripControl& c, int knob) {
    const int k = std::min(std::max(knob, 0), kMaxKnob);
    // Rounding the distance from Min makes neighbouring positions share a value. Over a range of
    // 0..12, positions 60 and 64 both give 6, and KnobOf(6) gives 64.
    return c.Min + float(std::lround(double(k) * (double(c.Max) - c.Min) / kMaxKnob));
}

std::string ValueText(const StripControl& c, float value) {
    // Tested against the knob's own Min, so glide at 0 reads "0" and only values below it read
    // "off".
    if (c.Kind == ControlKind::OptionalKnob && value < c.Min) return "off";
    return std::to_string(std::lround(value)) + c.Unit;
}

} // namespace strip
