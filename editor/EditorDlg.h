// The modal "Lumo" dialog that the machine's "Edit" command opens: the
// voice's waves, octave and noise at the top; a destination list choosing
// one of the nine records, six knobs, the curve list and the Enable and Hold
// boxes writing that record in place, the LFO group writing its LFO, and a
// view of its envelope curve. Built from dialog template 102. What the
// lists and boxes mean is editor/VoicingControls.h.
#pragma once

#include "editor/Knob.h"
#include "editor/ParamView.h"
#include "editor/VoicingControls.h"
#include "patch/Parameter.h"
#include "patch/Voicing.h"
#include "platform/ui/Dialog.h"

#include <string>

class EditorDlg : public ui::Dialog {
public:
    static constexpr int kTemplateId = 102;
    // Template control ids.
    static constexpr int kIdView = 1019;
    static constexpr int kIdDestination = 1000;
    static constexpr int kIdAttack = 1003, kIdDecay = 1004, kIdSustain = 1005, kIdRelease = 1006;
    static constexpr int kIdRate = 1007, kIdDepth = 1008, kIdScale = 1012, kIdOffset = 1013;
    static constexpr int kIdOsc1Wave = 1001, kIdOsc2Wave = 1002, kIdOctaveUp = 1017, kIdOctaveDown = 1018;
    static constexpr int kIdNoise = 1020;
    static constexpr int kIdCurve = 1009, kIdEnable = 1010, kIdHold = 1021; // the Envelope group's
    static constexpr int kIdLfoShape = 1011, kIdLfoEnable = 1014;           // the LFO group's
    static constexpr const char* kNotImplemented = "not implemented";

    // Editor thread, from the "Edit" command. The caller sets Patch and
    // Voicing before DoModal.
    explicit EditorDlg(ui::Dialog* parent = nullptr);

    // Editor thread, when a confirmed selection or the initialisation picks an
    // entry of the destination list. An entry beyond the list keeps the record.
    void SelectDestination(int index);
    // Editor thread: loads every control from the voicing and the record
    // being edited and repaints them with the view, as a destination change
    // does. Its owner calls it when something other than the dialog changed
    // the patch or the voicing.
    void ShowCurrent();
    // Editor thread, from a bound knob on every drag step.
    void ApplyKnob(ParamSetter setter, int value);
    void ApplyLfoKnob(controls::LfoSetter setter, int value);

    bool OnInitDialog() override;
    void DoDataExchange() override;
    bool OnCommand(int id, int code) override;

    ::Patch* Patch = nullptr; // the machine's patch, edited in place
    // The rate the time knobs are set at: the machine's own. 0: the
    // process-wide SampleRate, as the plain setters use.
    int32_t Rate = 0;
    ::Voicing* Voicing = nullptr;    // the machine's voicing, edited in place
    ParamData* Current = nullptr;    // the record being edited
    LfoParams* CurrentLfo = nullptr; // its LFO
    ParamView View;
    ui::ComboBox Destination;
    Knob ScaleKnob;
    Knob OffsetKnob;
    Knob RateKnob;
    Knob DepthKnob;
    Knob SustainKnob;
    Knob ReleaseKnob;
    Knob DecayKnob;
    Knob AttackKnob;
    ui::ComboBox Osc1Wave;
    ui::ComboBox Osc2Wave;
    ui::ComboBox Curve;
    ui::ComboBox LfoShape;

private:
    void ShowVoice();         // the waves, octave boxes and noise box from Voicing
    void ShowRecord();        // the knobs, curve list, boxes and LFO group from Current
    bool ComboChosen(int id); // a confirmed choice in a list other than the destination's
    bool BoxClicked(int id);  // a click on a check box
};
