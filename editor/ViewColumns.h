// The envelope view's curve, apart from any window: one row per pixel column,
// sampled from a freshly triggered envelope every 8 control blocks.
#pragma once

#include "patch/Parameter.h"

#include <cstdint>

namespace paramview {

constexpr int kBlocksPerColumn = 8; // 8 x 128 = 1024 samples between columns
constexpr int kMaxHeight = 256;     // a column holds its row in one byte

// Fills columns[0..width-1] with the client row (0 = top) of the curve of
// `source` in a view `height` pixels high: output 0 lands on row height-1,
// output 1 on row 1. Editor thread; allocates nothing.
void ComputeColumns(const ParamData& source, uint8_t* columns, int width, int height);

} // namespace paramview
