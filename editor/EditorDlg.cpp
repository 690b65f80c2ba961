#include "editor/EditorDlg.h"

#include "editor/Destinations.h"

EditorDlg::EditorDlg(ui::Dialog* parent) : ui::Dialog(kTemplateId, parent) {}

// Editor thread, inside the layer's initialisation: takes over the template
// controls so that their events reach these classes.
void EditorDlg::DoDataExchange() {
    Dialog::DoDataExchange();
    SubclassControl(kIdView, View);
    SubclassControl(kIdDestination, Destination);
    SubclassControl(kIdScale, ScaleKnob);
    SubclassControl(kIdOffset, OffsetKnob);
    SubclassControl(kIdRate, RateKnob);
    SubclassControl(kIdDepth, DepthKnob);
    SubclassControl(kIdSustain, SustainKnob);
    SubclassControl(kIdRelease, ReleaseKnob);
    SubclassControl(kIdDecay, DecayKnob);
    SubclassControl(kIdAttack, AttackKnob);
}

// Editor thread, once the window and its controls exist, before it shows.
bool EditorDlg::OnInitDialog() {
    Dialog::OnInitDialog(); // the layer has filled the lists; this takes over the controls

    ScaleKnob.Caption = "SCALE";
    OffsetKnob.Caption = "OFFSET";
    AttackKnob.Caption = "ATAK";
    DecayKnob.Caption = "DEC";
    SustainKnob.Caption = "SUS";
    ReleaseKnob.Caption = "REL";
    RateKnob.Caption = "RATE";
    DepthKnob.Caption = "DEPTH";

    AttackKnob.Bind(this, SetAttack);
    DecayKnob.Bind(this, SetDecay);
    SustainKnob.Bind(this, SetSustain);
    ReleaseKnob.Bind(this, SetRelease);
    ScaleKnob.Bind(this, SetScale);
    OffsetKnob.Bind(this, SetOffset);

    Destination.SetCurSel(0);
    SelectDestination(0);
    return true; // default focus: the first tab stop, OK
}

// Editor thread. Only the destination list's confirmed selection is ours; OK,
// Cancel and the rest get the default handling.
bool EditorDlg::OnCommand(int id, int code) {
    if (id == kIdDestination && code == ui::kComboSelectionOk) {
        SelectDestination(Destination.GetCurSel());
        return true;
    }
    return Dialog::OnCommand(id, code);
}

void EditorDlg::SelectDestination(int index) {
    int record = destinations::RecordOf(static_cast<unsigned>(index));
    if (record == destinations::kNone)
        MessageBox(kNotImplemented); // the list keeps showing the entry; the record stays
    else
        Current = &Patch->Record(record);
    if (!Current) return; // nothing chosen yet: nothing to show

    View.Source = Current;
    AttackKnob.Value = Relaxed(Current->Attack);
    DecayKnob.Value = Relaxed(Current->Decay);
    SustainKnob.Value = Relaxed(Current->Sustain);
    ReleaseKnob.Value = Relaxed(Current->Release);
    ScaleKnob.Value = Relaxed(Current->Scale);
    OffsetKnob.Value = Relaxed(Current->Offset);
    Invalidate(false); // the whole dialog with its knobs
    View.Refresh();
}

void EditorDlg::ApplyKnob(ParamSetter setter, int value) {
    setter(*Current, value);
    View.Refresh();
}
