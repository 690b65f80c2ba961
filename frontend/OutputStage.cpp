#include "frontend/OutputStage.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586;
} // namespace

void OutputStage::Configure(int rate, double gainDb, bool dcBlock) {
    Gain = std::pow(10.0, gainDb / 20.0) / kHostFullScale;
    Pole = dcBlock && rate > 0 ? std::exp(-kTwoPi * kDcBlockHz / rate) : 0.0;
    GlideLeft = 0;
    Reset();
}

void OutputStage::Reset() {
    LastIn = 0;
    LastOut = 0;
    if (GlideLeft > 0) Gain = GlideTarget;
    GlideLeft = 0;
}

void OutputStage::GlideTo(double gain, int samples) {
    const bool silent = Pole != 0 && LastIn == 0 && LastOut == 0;
    if (silent || samples <= 1 || gain == Gain) {
        Gain = gain;
        GlideLeft = 0;
        return;
    }
    GlideTarget = gain;
    GlideFactor = std::pow(gain / Gain, 1.0 / samples);
    GlideLeft = samples;
}

void OutputStage::SkipGlide(int count) {
    for (; GlideLeft > 0 && count > 0; --count) Gain = --GlideLeft == 0 ? GlideTarget : Gain * GlideFactor;
}

// The gain steps before each sample, so the first sample of a glide already
// moves and its last is at the target.
void OutputStage::ProcessGliding(const float* in, float* out, int count) {
    const double pole = Pole, factor = GlideFactor, target = GlideTarget;
    double gain = Gain, lastIn = LastIn, lastOut = LastOut;
    int left = GlideLeft;
    for (int i = 0; i < count; ++i) {
        gain = --left == 0 ? target : gain * factor;
        const double x = double(in[i]) * gain;
        const double y = pole == 0 ? x : x - lastIn + pole * lastOut;
        lastIn = x;
        lastOut = y;
        out[i] = float(y);
    }
    Gain = gain;
    GlideLeft = left;
    if (pole != 0) {
        LastIn = lastIn;
        LastOut = lastOut;
    }
}

// y[n] = x[n] - x[n-1] + Pole * y[n-1], a zero at DC and a pole just inside
// it; without the high-pass the output is the scaled input itself.
void OutputStage::Process(const float* in, float* out, int count) {
    if (GlideLeft > 0) {
        const int gliding = count < GlideLeft ? count : GlideLeft;
        ProcessGliding(in, out, gliding);
        in += gliding;
        out += gliding;
        count -= gliding;
    }
    if (Pole == 0) {
        const double gain = Gain;
        for (int i = 0; i < count; ++i) out[i] = float(double(in[i]) * gain);
        return;
    }
    Steady steady = Take();
    for (int i = 0; i < count; ++i) out[i] = float(steady.Step(in[i]));
    Keep(steady);
}
