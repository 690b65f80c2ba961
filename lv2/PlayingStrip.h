// The LV2 window's "Playing" strip, below the dialog: the playing options and
// the MIDI player's settings, which the dialog of `lumo edit` has no place
// for. Each control shows one port and changes it through the window's port
// binding (EditorPorts.h), so what a port event brings shows on it and what
// the user changes goes out as that port's write. This is its layout (added
// below the dialog's own controls, which stay where they are) and its laws
// between a port's value and what a control shows, apart from any window.
#pragma once

#include "platform/ui/DialogTemplate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace strip {

// Its control ids, after the dialog's own.
enum StripId : int {
    kIdRetrigger = 1100,
    kIdWaves,
    kIdFilter,
    kIdVoices,
    kIdModwheel,
    kIdVelocityLevel,
    kIdVelocityTone,
    kIdGlide,
    kIdGlideBox,
    kIdBendRange,
    kIdTuning
};

enum class ControlKind : uint8_t {
    List,         // a drop-down list, one entry per value
    Knob,         // a knob whose 0..127 spreads over the port's Min..Max
    OptionalKnob, // a knob with a box beside it (id + 1): unticked is the port's Min, "off"
};

struct ListEntry {
    float Value;
    const char* Text;
};

struct StripControl {
    int Id; // the list's or the knob's control id
    uint32_t Port;
    ControlKind Kind;
    const char* Caption;            // the text above it (an optional knob's box says it)
    std::vector<ListEntry> Entries; // a list's, in list order
    float Min, Max;                 // a knob's values: its 0 and its 127
    const char* Unit;               // after a knob's value ("" for none)
};

// Every control of the strip, in tab order.
const std::vector<StripControl>& Controls();

// The strip's place in the window: every control added to `tmpl` and its
// lists to `init`, below the controls already there, and the template made
// as tall as it needs. Dialog thread, while the window's template is read.
void AppendTo(ui::DialogTemplate& tmpl, ui::DialogInit& init);

// The list entry that shows `value`, -1 for none.
int EntryOf(const StripControl& c, float value);
// The knob's position 0..127 for a port value, and the value a position
// writes: a whole step of the port's values (a whole Hz, a semitone).
int KnobOf(const StripControl& c, float value);
float ValueOfKnob(const StripControl& c, int knob);
// What the knob's caption shows for a port value: "440 Hz", "2 st", "off".
std::string ValueText(const StripControl& c, float value);

} // namespace strip
