// The modal "Lumo" dialog that the machine's "Edit" command opens: a
// destination list, six knobs writing the chosen patch record in place and a
// view of its envelope curve. Built from dialog template 102.
#pragma once

#include "editor/Knob.h"
#include "editor/ParamView.h"
#include "patch/Parameter.h"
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
    static constexpr const char* kNotImplemented = "not implemented";

    // Editor thread, from the "Edit" command. The caller sets Patch before DoModal.
    explicit EditorDlg(ui::Dialog* parent = nullptr);

    // Editor thread, when a confirmed selection or the initialisation picks an
    // entry of the destination list. Unmapped entries keep the record.
    void SelectDestination(int index);
    // Editor thread, from a bound knob on every drag step.
    void ApplyKnob(ParamSetter setter, int value);

    bool OnInitDialog() override;
    void DoDataExchange() override;
    bool OnCommand(int id, int code) override;

    ::Patch* Patch = nullptr;      // the machine's patch, edited in place
    ParamData* Current = nullptr;  // the record being edited
    ParamView View;
    ui::ComboBox Destination;
    Knob ScaleKnob;
    Knob OffsetKnob;
    Knob RateKnob;  // never bound
    Knob DepthKnob; // never bound
    Knob SustainKnob;
    Knob ReleaseKnob;
    Knob DecayKnob;
    Knob AttackKnob;
};
