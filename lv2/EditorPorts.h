// The ports the editor window shows and edits, and where each one lives in
// the window's own copy of the controls (EditorModel). The window talks to
// the instance only through the host: a port's value comes in as a port
// event and goes into the model; what the dialog changes in the model goes
// out as a port write. Every port of the port table (Ports.h) whose kind has
// a binding here is bound; a new kind of port needs one entry in kBindings.
#pragma once

#include "lv2/Ports.h"
#include "patch/Parameter.h"
#include "patch/Voicing.h"

#include <cstdint>
#include <vector>

// What the dialog edits, in the window's process: a copy of the instance's
// controls, kept in step with the host's port values.
struct EditorModel {
    ::Patch Patch;
    ::Voicing Voicing;
    // The MIDI player's settings, which only the ports hold.
    int BendRange = kDefaultBendRange;
    float Tuning = float(kDefaultTuning);
    int Voices = kVoicesPoly;
};

struct EditorPort {
    const PortInfo* Info; // its row of kPorts
    // The port's value as the model holds it.
    float (*Get)(EditorModel& model, const PortInfo& port);
    // The model takes a port's value by the port's own law (as the instance
    // reads it, at `sampleRate`); NaN keeps the field.
    void (*Set)(EditorModel& model, const PortInfo& port, float value, int32_t sampleRate);
};

// Every port the window binds, in port order.
const std::vector<EditorPort>& EditorPorts();
// The binding of port `port`, or null when the window does not bind it.
const EditorPort* FindEditorPort(uint32_t port);
