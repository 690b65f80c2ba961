#include "editor/EditorDlg.h"

#include "editor/Destinations.h"

namespace {
void Store(ParamInt& field, int value) { field.store(value, std::memory_order_relaxed); }
} // namespace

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
    SubclassControl(kIdOsc1Wave, Osc1Wave);
    SubclassControl(kIdOsc2Wave, Osc2Wave);
    SubclassControl(kIdCurve, Curve);
    SubclassControl(kIdLfoShape, LfoShape);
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
    RateKnob.Bind(this, controls::SetLfoRate);
    DepthKnob.Bind(this, controls::SetLfoDepth);

    ShowVoice();
    Destination.SetCurSel(0);
    SelectDestination(0);
    return true; // default focus: the first tab stop, OK
}

// Editor thread. The lists' confirmed choices and the boxes' clicks are
// ours; OK, Cancel and the rest get the default handling.
bool EditorDlg::OnCommand(int id, int code) {
    if (id == kIdDestination && code == ui::kComboSelectionOk) {
        SelectDestination(Destination.GetCurSel());
        return true;
    }
    if (code == ui::kComboSelectionOk && ComboChosen(id)) return true;
    if (code == ui::kButtonClicked && BoxClicked(id)) return true;
    return Dialog::OnCommand(id, code);
}

bool EditorDlg::ComboChosen(int id) {
    if (id == kIdOsc1Wave || id == kIdOsc2Wave) {
        ui::ComboBox& list = id == kIdOsc1Wave ? Osc1Wave : Osc2Wave;
        const int wave = controls::WaveOfEntry(list.GetCurSel());
        if (wave >= 0) Store(id == kIdOsc1Wave ? Voicing->Osc1Wave : Voicing->Osc2Wave, wave);
        return true;
    }
    if (id == kIdCurve) {
        const int curve = controls::CurveOfEntry(Curve.GetCurSel());
        if (curve >= 0 && Current) {
            Store(Current->Curve, curve);
            View.Refresh();
        }
        return true;
    }
    if (id == kIdLfoShape) {
        const int shape = controls::ShapeOfEntry(LfoShape.GetCurSel());
        if (shape >= 0 && CurrentLfo) Store(CurrentLfo->Shape, shape);
        return true;
    }
    return false;
}

bool EditorDlg::BoxClicked(int id) {
    const bool ticked = IsChecked(id);
    switch (id) {
    case kIdOctaveUp:
    case kIdOctaveDown:
        Store(Voicing->Osc2Octave, controls::OctaveOfBoxes(IsChecked(kIdOctaveUp), IsChecked(kIdOctaveDown)));
        return true;
    case kIdNoise: Store(Voicing->Noise, ticked); return true;
    case kIdEnable:
    case kIdHold:
        if (Current) {
            (id == kIdEnable ? Current->Enabled : Current->Hold).store(ticked, std::memory_order_relaxed);
            View.Refresh();
        }
        return true;
    case kIdLfoEnable:
        if (CurrentLfo) Store(CurrentLfo->Enabled, ticked);
        return true;
    default: return false;
    }
}

void EditorDlg::ShowVoice() {
    Osc1Wave.SetCurSel(controls::WaveEntry(Relaxed(Voicing->Osc1Wave)));
    Osc2Wave.SetCurSel(controls::WaveEntry(Relaxed(Voicing->Osc2Wave)));
    const controls::OctaveBoxes boxes = controls::BoxesOfOctave(Relaxed(Voicing->Osc2Octave));
    SetChecked(kIdOctaveUp, boxes.Up);
    SetChecked(kIdOctaveDown, boxes.Down);
    SetChecked(kIdNoise, Relaxed(Voicing->Noise) != 0);
}

void EditorDlg::SelectDestination(int index) {
    int record = destinations::RecordOf(static_cast<unsigned>(index));
    if (record == destinations::kNone) {
        MessageBox(kNotImplemented); // the list keeps showing the entry; the record stays
    } else {
        Current = &VoicedRecord(*Patch, *Voicing, record);
        CurrentLfo = &Voicing->Lfo[record];
    }
    if (!Current) return; // nothing chosen yet: nothing to show
    ShowRecord();
    Invalidate(false); // the whole dialog with its knobs
    View.Refresh();
}

void EditorDlg::ShowCurrent() {
    ShowVoice();
    if (!Current) return; // nothing chosen yet: nothing to show
    ShowRecord();
    Invalidate(false); // the whole dialog with its knobs
    View.Refresh();
}

void EditorDlg::ShowRecord() {
    View.Source = Current;
    AttackKnob.Value = Relaxed(Current->Attack);
    DecayKnob.Value = Relaxed(Current->Decay);
    SustainKnob.Value = Relaxed(Current->Sustain);
    ReleaseKnob.Value = Relaxed(Current->Release);
    ScaleKnob.Value = Relaxed(Current->Scale);
    OffsetKnob.Value = Relaxed(Current->Offset);
    Curve.SetCurSel(Relaxed(Current->Curve)); // a curve beyond the list shows none
    SetChecked(kIdEnable, Relaxed(Current->Enabled));
    SetChecked(kIdHold, Relaxed(Current->Hold));
    RateKnob.Value = Relaxed(CurrentLfo->Rate);
    DepthKnob.Value = Relaxed(CurrentLfo->Depth);
    LfoShape.SetCurSel(controls::ShapeOfEntry(Relaxed(CurrentLfo->Shape)));
    SetChecked(kIdLfoEnable, Relaxed(CurrentLfo->Enabled) != 0);
}

// The time knobs at the machine's own rate, which another machine's
// Initialize leaves alone; the other laws take no rate.
void EditorDlg::ApplyKnob(ParamSetter setter, int value) {
    if (Rate > 0 && setter == SetAttack)
        SetAttackAt(*Current, value, Rate);
    else if (Rate > 0 && setter == SetDecay)
        SetDecayAt(*Current, value, Rate);
    else if (Rate > 0 && setter == SetRelease)
        SetReleaseAt(*Current, value, Rate);
    else
        setter(*Current, value);
    View.Refresh();
}

void EditorDlg::ApplyLfoKnob(controls::LfoSetter setter, int value) { setter(*CurrentLfo, value); }
