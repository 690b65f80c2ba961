// The edge a control's template style asks for, drawn by the backend: a
// static control with the sunken style (0x1000) has a one-pixel edge, shadow
// at the top and left and highlight at the bottom and right, and its client
// area (what the program paints, where its mouse coordinates start) lies
// inside it. Both backends draw it with the same calls, so it looks the same.
#pragma once

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/DrawContext.h"

namespace ui {

constexpr std::uint32_t kStaticSunken = 0x1000;
constexpr Color kEdgeShadow = 0x808080, kEdgeHighlight = 0xFFFFFF;

// Pixels the edge takes on each side of the control: 1 for a sunken static, else 0.
int EdgeWidth(const ControlTemplate& control);

// The client area of a control whose rectangle is `outer` (in any coordinates).
Rect InsideEdge(const ControlTemplate& control, Rect outer);

// Backend thread, while painting the control: the edge just inside `outer`,
// the control's rectangle in dc's coordinates. Nothing for a control without one.
void DrawEdge(DrawContext& dc, const ControlTemplate& control, Rect outer);

} // namespace ui
