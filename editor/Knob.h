// A labelled rotary control showing one value 0..127, changed by dragging
// vertically, one unit per pixel. A bound knob hands each new value and its
// setter to the dialog that owns it; the dialog writes the record.
#pragma once

#include "editor/KnobLaw.h"
#include "patch/Parameter.h"
#include "platform/ui/Window.h"

#include <string>

class EditorDlg;

class Knob : public ui::Window {
public:
    // Constructed as a member of the dialog, before its window exists.
    Knob() = default;

    // Editor thread, during the dialog's initialisation: stores the owner and
    // the setter, nothing else. RATE and DEPTH are never bound.
    void Bind(EditorDlg* owner, ParamSetter setter);

    // Editor thread, from the layer's event dispatch.
    void OnPaint(ui::DrawContext& dc) override;
    void OnLButtonDown(unsigned flags, ui::Point p) override;
    void OnMouseMove(unsigned flags, ui::Point p) override;
    void OnLButtonUp(unsigned flags, ui::Point p) override;

    int Value = 0;         // the value shown, 0..127
    int DragOrigin = 0;    // press y plus Value at the last left-button press
    std::string Caption;   // drawn in the top strip
    ParamSetter Setter = nullptr;
    EditorDlg* Owner = nullptr;

private:
    bool hasOrigin_ = false; // DragOrigin holds a press: moves before any press are ignored
};
