#include "frontend/OutputStage.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
} // namespace

void OutputStage::Configure(int rate, double gainDb, bool dcBlock) {
    Gain = std::pow(10.0, gainDb / 20.0) / kHostFullScale;
    Pole = dcBlock && rate > 0 ? std::exp(-kTwoPi * kDcBlockHz / rate) : 0.0;
    Reset();
}

void OutputStage::Reset() {
    LastIn = 0;
    LastOut = 0;
}

// y[n] = x[n] - x[n-1] + Pole * y[n-1], a zero at DC and a pole just inside
// it; without the high-pass the output is the scaled input itself.
void OutputStage::Process(const float* in, float* out, int count) {
    const double gain = Gain, pole = Pole;
    if (pole == 0) {
        for (int i = 0; i < count; ++i) out[i] = float(double(in[i]) * gain);
        return;
    }
    double lastIn = LastIn, lastOut = LastOut;
    for (int i = 0; i < count; ++i) {
        const double x = double(in[i]) * gain;
        const double y = x - lastIn + pole * lastOut;
        lastIn = x;
        lastOut = y;
        out[i] = float(y);
    }
    LastIn = lastIn;
    LastOut = lastOut;
}
