#include "lv2/WindowDlg.h"

#include "lv2/PlayingStrip.h"

namespace {
const strip::StripControl& StripAt(std::size_t i) { return strip::Controls()[i]; }
} // namespace

WindowDlg::WindowDlg()
    : StripKnobs(strip::Controls().size()), StripLists(strip::Controls().size()),
      shownKnob_(strip::Controls().size(), -1) {}

// Host's UI thread, from Create: the dialog's template, the strip below it.
bool WindowDlg::LoadTemplate(ui::DialogTemplate& tmpl, ui::DialogInit& init) {
    if (!EditorDlg::LoadTemplate(tmpl, init)) return false;
    strip::AppendTo(tmpl, init);
    return true;
}

// Host's UI thread, inside the layer's initialisation: the dialog's controls,
// then the strip's lists and knobs (unbound: TakeKnobMoves reads them).
void WindowDlg::DoDataExchange() {
    EditorDlg::DoDataExchange();
    for (std::size_t i = 0; i < strip::Controls().size(); ++i) {
        const strip::StripControl& s = StripAt(i);
        if (s.Kind == strip::ControlKind::List)
            SubclassControl(s.Id, StripLists[i]);
        else
            SubclassControl(s.Id, StripKnobs[i]);
    }
}

// Host's UI thread, once the window and its controls exist, before it shows.
bool WindowDlg::OnInitDialog() {
    EditorDlg::OnInitDialog();
    ShowStrip();
    return true;
}

// Host's UI thread, from the window's events: the strip's own, else the dialog's.
bool WindowDlg::OnCommand(int id, int code) { return StripCommand(id, code) || EditorDlg::OnCommand(id, code); }

void WindowDlg::ShowAll() {
    ShowCurrent();
    ShowStrip();
}

float WindowDlg::PortValue(std::size_t i) {
    const EditorPort* p = FindEditorPort(StripAt(i).Port);
    return p && Model ? p->Get(*Model, *p->Info) : 0;
}

void WindowDlg::SetPort(std::size_t i, float value) {
    const EditorPort* p = FindEditorPort(StripAt(i).Port);
    if (p && Model) p->Set(*Model, *p->Info, value, PortRate);
}

void WindowDlg::ShowStrip() {
    for (std::size_t i = 0; i < strip::Controls().size(); ++i) {
        const strip::StripControl& s = StripAt(i);
        const float value = PortValue(i);
        if (s.Kind == strip::ControlKind::List)
            StripLists[i].SetCurSel(strip::EntryOf(s, value));
        else
            ShowKnob(i, value);
    }
}

// An optional knob that is off keeps its position, so that ticking the box
// again brings back the time it had.
void WindowDlg::ShowKnob(std::size_t i, float value) {
    const strip::StripControl& s = StripAt(i);
    Knob& knob = StripKnobs[i];
    const bool off = s.Kind == strip::ControlKind::OptionalKnob && value < s.Min;
    if (s.Kind == strip::ControlKind::OptionalKnob) SetChecked(s.Id + 1, !off);
    if (!off) knob.Value = strip::KnobOf(s, value);
    shownKnob_[i] = knob.Value;
    knob.Caption = strip::ValueText(s, value);
    knob.Invalidate(false);
}

// A list's confirmed choice writes its entry's value; an optional knob's box
// switches it off (the port's Min) or on at the knob's position.
bool WindowDlg::StripCommand(int id, int code) {
    for (std::size_t i = 0; i < strip::Controls().size(); ++i) {
        const strip::StripControl& s = StripAt(i);
        if (s.Kind == strip::ControlKind::List && id == s.Id && code == ui::kComboSelectionOk) {
            const int entry = StripLists[i].GetCurSel();
            if (entry >= 0 && entry < int(s.Entries.size())) SetPort(i, s.Entries[std::size_t(entry)].Value);
            return true;
        }
        if (s.Kind == strip::ControlKind::OptionalKnob && id == s.Id + 1 && code == ui::kButtonClicked) {
            const EditorPort* p = FindEditorPort(s.Port);
            if (p) SetPort(i, IsChecked(id) ? strip::ValueOfKnob(s, StripKnobs[i].Value) : p->Info->Min);
            ShowKnob(i, PortValue(i));
            return true;
        }
    }
    return false;
}

// Moving an optional knob switches it on.
void WindowDlg::TakeKnobMoves() {
    for (std::size_t i = 0; i < strip::Controls().size(); ++i) {
        if (StripAt(i).Kind == strip::ControlKind::List || StripKnobs[i].Value == shownKnob_[i]) continue;
        SetPort(i, strip::ValueOfKnob(StripAt(i), StripKnobs[i].Value));
        ShowKnob(i, PortValue(i));
    }
}
