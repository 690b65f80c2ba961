#include "editor/ViewColumns.h"

#include "patch/env.h"

namespace paramview {

void ComputeColumns(const ParamData& source, uint8_t* columns, int width, int height) {
    Envelope envelope;
    envelope.SetParamData(&source);
    envelope.Trigger();
    for (int i = 0; i < width; ++i) {
        float v = envelope.Output(); // read before advancing: column 0 is the trigger's output
        for (int k = 0; k < kBlocksPerColumn; ++k) envelope.Advance();
        float p = static_cast<float>((2 - height) * v);
        int y = static_cast<int>((height - 1) + p);
        columns[i] = static_cast<uint8_t>(y); // low 8 bits
    }
}

} // namespace paramview
