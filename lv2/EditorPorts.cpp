/*
 * Binds rows of the port table to fields of the editor's model through a getter and a setter
 * chosen by the port's kind. MakePorts joins the two tables once, and callers then go through the
 * resulting list without knowing which field a port reaches. Values are read back as floats after
 * the setter has rounded or limited them, so a getter may return something other than what was
 * set. Only the knob setter uses the sample rate.
 */
#include "lv2/EditorPorts.h"

#include <algorithm>
#include <cmath>

namespace {

// Knob slot k of kKnobKinds among the record's fields (their order differs).
ParamInt& KnobField(ParamData& record, int knob) {
    switch (knob) {
    case kAttackKnob: return record.Attack;
    case kDecayKnob: return record.Decay;
    case kSustainKnob: return record.Sustain;
    case kReleaseKnob: return record.Release;
    case kScaleKnob: return record.Scale;
    default: return record.Offset;
    }
}

ParamData& RecordOf(EditorModel& model, const PortInfo& port) {
    return VoicedRecord(model.Patch, model.Voicing, port.Record);
}

// The knob field shows the nearest step of a value between the steps.
float GetKnob(EditorModel& model, const PortInfo& port) {
    return float(Relaxed(KnobField(RecordOf(model, port), port.Slot)));
}

void SetKnob(EditorModel& model, const PortInfo& port, float value, int32_t sampleRate) {
    ParamData& record = RecordOf(model, port);
    const double previous = Relaxed(KnobField(record, port.Slot));
    // NaN leaves before the setter runs: previous is only the nearest step, so storing it again
    // could shift a value that lies between steps.
    if (std::isnan(value)) return;
    kKnobSetters[port.Slot](record, KnobValue(value, previous), sampleRate);
}

int FlagValue(ParamData& record, int flag) {
    switch (flag) {
    case kHoldFlag: return Relaxed(record.Hold) ? 1 : 0;
    // Curve goes out as its own number, while the other two flags are reduced to 0 or 1.
    case kCurveFlag: return Relaxed(record.Curve);
    default: return Relaxed(record.Enabled) ? 1 : 0;
    }
}

float GetFlag(EditorModel& model, const PortInfo& port) { return float(FlagValue(RecordOf(model, port), port.Slot)); }

void SetFlagPort(EditorModel& model, const PortInfo& port, float value, int32_t) {
    ParamData& record = RecordOf(model, port);
    // The current value goes along as the one to keep when the port's float is NaN.
    SetFlag(record, port.Slot, PortInteger(value, FlagValue(record, port.Slot), int(port.Max)));
}

// The voicing's settings and the LFOs' fields: whole numbers in the port's range.
ParamInt& SettingOf(EditorModel& model, const PortInfo& port) {
    // For an LFO port Record picks the LFO and Slot its field; a voicing port needs the slot
    // alone.
    if (port.Kind == PortKind::Lfo) return LfoField(model.Voicing.Lfo[port.Record], port.Slot);
    return VoicingField(model.Voicing, port.Slot);
}

float GetSetting(EditorModel& model, const PortInfo& port) { return float(Relaxed(SettingOf(model, port))); }

void SetSetting(EditorModel& model, const PortInfo& port, float value, int32_t) {
    ParamInt& field = SettingOf(model, port);
    field.store(PortIntegerIn(value, Relaxed(field), int(port.Min), int(port.Max)), std::memory_order_relaxed);
}

// The MIDI player's settings: whole semitones and voice modes, the tuning in
// Hz as the instance holds it.
int& PlayerField(EditorModel& model, const PortInfo& port) {
    // Every kind but BendRange lands on Voices, so bind only these two kinds to the player
    // functions.
    return port.Kind == PortKind::BendRange ? model.BendRange : model.Voices;
}

float GetPlayer(EditorModel& model, const PortInfo& port) { return float(PlayerField(model, port)); }

void SetPlayer(EditorModel& model, const PortInfo& port, float value, int32_t) {
    int& field = PlayerField(model, port);
    field = PortIntegerIn(value, field, int(port.Min), int(port.Max));
}

float GetTuning(EditorModel& model, const PortInfo&) { return model.Tuning; }

void SetTuning(EditorModel& model, const PortInfo& port, float value, int32_t) {
    // Without the NaN test, max and min would both pass NaN through into the model, and since NaN
    // never equals itself, EditorUi would write the port at every idle call.
    if (!std::isnan(value)) model.Tuning = std::min(std::max(value, port.Min), port.Max);
}

// One row per port kind; Set takes the sample rate in every row so that all setters share one
// signature.
struct Binding {
    PortKind Kind;
    float (*Get)(EditorModel&, const PortInfo&);
    void (*Set)(EditorModel&, const PortInfo&, float, int32_t);
};
// The level has no control in the window; MIDI and audio are no controls.
constexpr Binding kBindings[] = {
    {PortKind::Knob, GetKnob, SetKnob},          {PortKind::Flag, GetFlag, SetFlagPort},
    {PortKind::Voicing, GetSetting, SetSetting}, {PortKind::Lfo, GetSetting, SetSetting},
    {PortKind::BendRange, GetPlayer, SetPlayer}, {PortKind::Voices, GetPlayer, SetPlayer},
    {PortKind::Tuning, GetTuning, SetTuning},
};

std::vector<EditorPort> MakePorts() {
    std::vector<EditorPort> ports;
    // Ports form the outer loop, which keeps the list in port order; a kind without a binding adds
    // no entry.
    for (const PortInfo& port : kPorts)
        for (const Binding& b : kBindings)
            if (b.Kind == port.Kind) ports.push_back({&port, b.Get, b.Set});
    return ports;
}

} // namespace

const std::vector<EditorPort>& EditorPorts() {
    // Built at the first call and constant afterwards, so entry pointers stay valid and EditorUi
    // can keep positions in this list as indices.
    static const std::vector<EditorPort> ports = MakePorts();
    return ports;
}

// Searches by the port's index in the table, which differs from its position here once an unbound
// port comes before it.
const EditorPort* FindEditorPort(uint32_t port) {
    for (const EditorPort& p : EditorPorts())
        if (p.Info->Index == port) return &p;
    return nullptr;
}
