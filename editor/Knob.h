// A labelled rotary control showing one value 0..127, changed by dragging
// vertically, one unit per pixel. A bound knob hands each new value and its
// target to the dialog that owns it: a record's setter (the six envelope
// knobs) or an LFO's (RATE and DEPTH); the dialog writes the record or LFO
// being edited.
#pragma once

#include "editor/KnobLaw.h"
#include "editor/VoicingControls.h"
#include "patch/Parameter.h"
#include "platform/ui/Window.h"

#include <string>

class EditorDlg;

class Knob : public ui::Window {
public:
    // Constructed as a member of the dialog, before its window exists.
    Knob() = default;

    // Editor thread, during the dialog's initialisation: stores the owner and
    // the target, nothing else.
    void Bind(EditorDlg* owner, ParamSetter setter);
    void Bind(EditorDlg* owner, controls::LfoSetter setter);

    // Editor thread, from the layer's event dispatch.
    void OnPaint(ui::DrawContext& dc) override;
    void OnLButtonDown(unsigned flags, ui::Point p) override;
    void OnMouseMove(unsigned flags, ui::Point p) override;
    void OnLButtonUp(unsigned flags, ui::Point p) override;

    int Value = 0;                           // the value shown, 0..127
    int DragOrigin = 0;                      // press y plus Value at the last left-button press
    std::string Caption;                     // drawn in the top strip
    ParamSetter Setter = nullptr;            // target: the record being edited
    controls::LfoSetter LfoSetter = nullptr; // target: that record's LFO
    EditorDlg* Owner = nullptr;

private:
    bool hasOrigin_ = false; // DragOrigin holds a press: moves before any press are ignored
};
