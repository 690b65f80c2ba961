// Draws the curve of the record being edited: a freshly triggered envelope
// sampled every 8 control blocks, bright red on dark red, one pixel column
// per sample.
#pragma once

#include "patch/Parameter.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <memory>

class ParamView : public ui::Window {
public:
    // Constructed as a member of the dialog, before its window exists.
    ParamView() = default;

    // Editor thread. Fills Columns from Source; allocates them at the first
    // call, as wide as the client area then (the view is never resized).
    void Recompute();
    // Editor thread, after every destination change and knob apply.
    void Refresh();

    // Editor thread, on every paint request; computes first if nothing has been.
    void OnPaint(ui::DrawContext& dc) override;

    const ParamData* Source = nullptr;  // set by the dialog before the first computation
    std::unique_ptr<uint8_t[]> Columns; // one client row per column
    int ColumnCount() const { return columnCount_; }

private:
    int columnCount_ = 0;
};
