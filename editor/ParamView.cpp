/*
 * Caches one curve row per pixel column and paints from that cache, so edits to the source show
 * only after Refresh.
 */
#include "editor/ParamView.h"

#include "editor/ViewColumns.h"

#include <algorithm>

namespace {
constexpr ui::Color kBackground = 0x00003C; // red 60: dark red
constexpr ui::Color kCurve = 0x0000C8;      // red 200
constexpr int kCurveWidth = 1;
} // namespace

void ParamView::Recompute() {
    ui::Rect client = ClientRect();
    if (!Columns) {
        columnCount_ = std::max(client.Width(), 0);
        // A zero-width view still gets one byte, but columnCount_ stays 0 and no curve is drawn.
        Columns.reset(new uint8_t[columnCount_ > 0 ? columnCount_ : 1]);
    }
    paramview::ComputeColumns(*Source, Columns.get(), columnCount_, client.bottom);
}

void ParamView::Refresh() {
    Recompute();
    Invalidate(false);
}

void ParamView::OnPaint(ui::DrawContext& dc) {
    ui::Rect client = ClientRect();
    if (!Columns) Recompute();
    dc.FillSolidRect(client, kBackground);
    ui::Pen pen(kCurveWidth, kCurve);
    const ui::Pen* previous = dc.SelectPen(&pen);
    // Columns keeps its first width, so a wider client must not read past it.
    int w = std::min(client.Width(), columnCount_);
    if (w > 0) {
        dc.MoveTo({0, Columns[0]});
        for (int i = 1; i < w; ++i) dc.LineTo({i, Columns[i]});
    }
    // Deselects the local pen before it is destroyed.
    dc.SelectPen(previous);
}
