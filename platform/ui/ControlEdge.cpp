/*
 * Works out and paints the one-pixel sunken edge; the painting and the client-area arithmetic both
 * go by EdgeWidth, so they agree on which controls have one.
 */
#include "platform/ui/ControlEdge.h"

namespace ui {

int EdgeWidth(const ControlTemplate& control) {
    return control.Kind == ControlKind::StaticRect && (control.Style & kStaticSunken) ? 1 : 0;
}

Rect InsideEdge(const ControlTemplate& control, Rect outer) {
    const int e = EdgeWidth(control);
    return {outer.left + e, outer.top + e, outer.right - e, outer.bottom - e};
}

void DrawEdge(DrawContext& dc, const ControlTemplate& control, Rect r) {
    if (!EdgeWidth(control)) return;
    dc.FillSolidRect({r.left, r.top, r.right, r.top + 1}, kEdgeShadow);
    dc.FillSolidRect({r.left, r.top, r.left + 1, r.bottom}, kEdgeShadow);
    // The highlight starts one pixel in, so the top-right and bottom-left corners stay shadow.
    dc.FillSolidRect({r.left + 1, r.bottom - 1, r.right, r.bottom}, kEdgeHighlight);
    dc.FillSolidRect({r.right - 1, r.top + 1, r.right, r.bottom}, kEdgeHighlight);
}

} // namespace ui
