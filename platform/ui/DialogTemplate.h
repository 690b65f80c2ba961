// Dialog templates and their initialisation data, as text resources.
//
// Template (type "DIALOG"), one statement per line, '#' starts a comment:
//   DIALOG x y width height          position and size in dialog units
//   STYLE 0x80C800C0                 window style bits
//   CAPTION "Lumo"
//   FONT 8 "MS Sans Serif"           points, face: the dialog units' base
//   CONTROL id KIND "text" x y w h style [exstyle]
// KIND is PUSHBUTTON, COMBOBOX, GROUPBOX, STATICRECT, STATICTEXT or CHECKBOX.
// Initialisation data (type "DLGINIT"): lines `id "string"`, appended to
// combo box id in file order. Strings take \" and \\ escapes.
#pragma once

#include "platform/ui/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

enum class ControlKind { PushButton, ComboBox, GroupBox, StaticRect, StaticText, CheckBox };

const char* ControlKindName(ControlKind kind); // "PUSHBUTTON", ...

struct ControlTemplate {
    int Id = 0;
    ControlKind Kind = ControlKind::StaticText;
    std::string Text;
    int X = 0, Y = 0, Width = 0, Height = 0; // dialog units
    std::uint32_t Style = 0;
    std::uint32_t ExStyle = 0;
};

struct DialogTemplate {
    int X = 0, Y = 0, Width = 0, Height = 0; // dialog units
    std::uint32_t Style = 0;
    std::string Caption;
    std::string FontFace;
    int FontPoints = 8;
    std::vector<ControlTemplate> Controls; // template order = tab order

    const ControlTemplate* Find(int id) const; // first control with id, or null
};

struct ComboInit {
    int Id = 0;
    std::vector<std::string> Strings;
};

struct DialogInit {
    std::vector<ComboInit> Combos;                         // in order of first appearance
    const std::vector<std::string>* Strings(int id) const; // null when none
};

// Both fail (false, with a line-numbered message in error) on anything
// malformed: unknown statement or kind, missing fields, bad numbers,
// unterminated strings, negative sizes, no DIALOG line.
bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate& out, std::string* error = nullptr);
bool ParseDialogInit(const void* data, std::size_t size, DialogInit& out, std::string* error = nullptr);

// Finds, loads and parses template id (and its optional DLGINIT) in the
// current module. False when missing or malformed.
bool LoadDialogResources(int id, DialogTemplate& tmpl, DialogInit& init, std::string* error = nullptr);

// Dialog units to pixels through the base units of the template font
// (6 by 13 pixels per 4 by 8 units for 8-point "MS Sans Serif"), rounded to
// nearest. Position and size are mapped separately, so that controls of equal
// size in units get equal sizes in pixels: a 25 x 30 unit knob is 38 x 49.
constexpr int kBaseUnitX = 6;  // pixels per 4 horizontal units
constexpr int kBaseUnitY = 13; // pixels per 8 vertical units
constexpr int UnitsToPixelsX(int units) { return (units * kBaseUnitX * 2 + (units >= 0 ? 4 : -4)) / 8; }
constexpr int UnitsToPixelsY(int units) { return (units * kBaseUnitY * 2 + (units >= 0 ? 8 : -8)) / 16; }
static_assert(UnitsToPixelsX(25) == 38 && UnitsToPixelsY(30) == 49, "knob client area");
// Pixel rectangle (in the dialog's client area) of x, y, w, h units.
Rect UnitsToPixels(int x, int y, int width, int height);

} // namespace ui
