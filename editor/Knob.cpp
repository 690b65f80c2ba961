#include "editor/Knob.h"

#include "editor/EditorDlg.h"
#include "interface/AssertionReports.h"

namespace {
constexpr ui::Color kStripColour = 0x000000;
constexpr ui::Color kCaptionColour = 0xFFFFFF;
constexpr int kCaptionPoints = 7;
constexpr const char* kCaptionFace = "Small Fonts";
} // namespace

void Knob::Bind(EditorDlg* owner, ParamSetter setter) {
    Owner = owner;
    Setter = setter;
}

void Knob::Bind(EditorDlg* owner, controls::LfoSetter setter) {
    Owner = owner;
    LfoSetter = setter;
}

// Editor thread, on every paint request. Paints the whole client area; the
// static control's own drawing never shows.
void Knob::OnPaint(ui::DrawContext& dc) {
    ui::Rect client = ClientRect();
    int w = client.Width(), h = client.Height();
    ui::Color face = GetSysColor(ui::SysColor::ButtonFace);
    ui::Font font(kCaptionFace, kCaptionPoints);
    const ui::Font* previousFont = dc.SelectFont(&font);

    dc.FillSolidRect({0, 0, w, knob::kStripHeight}, kStripColour);
    dc.FillSolidRect({0, knob::kStripHeight, w, h}, face);
    dc.SetTextColor(kCaptionColour);
    dc.SetBkColor(kStripColour);
    dc.DrawText(Caption, {0, 0, w, knob::kStripHeight},
                ui::kTextCenter | ui::kTextTop | ui::kTextSingleLine | ui::kTextClip);

    knob::Point c = knob::PointerCentre(w, h);
    knob::Point e = knob::PointerEnd(Value, w, h);
    dc.Ellipse({0, knob::kStripHeight, w, h}); // default pen and brush: black outline, white body
    dc.MoveTo({c.x, c.y});
    dc.LineTo({e.x, e.y});

    dc.SelectFont(previousFont);
}

// Editor thread: a press starts a drag and takes the capture.
void Knob::OnLButtonDown(unsigned, ui::Point p) {
    DragOrigin = p.y + Value;
    hasOrigin_ = true;
    SetCapture();
    Default();
}

// Editor thread. Any move with the left button held is a drag step, whoever
// holds the capture; the apply call comes on every step, changed or not.
void Knob::OnMouseMove(unsigned flags, ui::Point p) {
    if ((flags & ui::kLeftButtonDown) && hasOrigin_) {
        int old = Value;
        Value = knob::DragValue(DragOrigin, p.y);
        // A knob bound to nothing follows the mouse and applies nothing.
        if (Owner || Setter || LfoSetter) {
            const bool bound = Owner && Owner->Current && (Setter || LfoSetter);
            LUMO_VERIFY(bound, reports::kKnobBinding);
            if (bound && Setter) Owner->ApplyKnob(Setter, Value);
            if (bound && LfoSetter) Owner->ApplyLfoKnob(LfoSetter, Value);
        }
        if (Value != old) Invalidate(false);
    }
    Default();
}

// Editor thread: frees the capture even when the press happened elsewhere.
void Knob::OnLButtonUp(unsigned, ui::Point) {
    ReleaseCapture();
    Default();
}
