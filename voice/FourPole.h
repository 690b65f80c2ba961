// The four-pole low-pass's arithmetic for one sample, spelled once for the
// scalar places that compute it (the plain filter stage, the fused span, the
// silent tails' records and rest checks). The vector lanes of the staged
// renderer do the same operations in the same order.
#pragma once

constexpr int kFilterPoles = 4;
constexpr double kInputMemory = 0.3;               // each pole's zero: y = (0.3 in' + v) + (1 - a) y'
constexpr double kFilterGain = 0.3501277966457756; // 1 / 1.3^4: unity gain at a = 1, fb = 0

// a^4 / 1.3^4, multiplied left to right as the chain does.
inline double FilterGain(double a) { return a * a * a * a * kFilterGain; }

// The first pole's input: the sample less the feedback of the last pole's
// previous output, times the gain.
inline double FilterInput(double x, double gain, double fb, double out4) { return gain * (x - fb * out4); }

// One pole's new output from its previous input and output and its input v;
// hold = 1 - a.
inline double PoleOutput(double in, double v, double hold, double out) { return (kInputMemory * in + v) + hold * out; }

// One sample through the four poles in series from the first pole's input
// u: each pole computed and stored before the next; returns the last output.
inline double FourPoleStep(double u, double hold, double in[kFilterPoles], double out[kFilterPoles]) {
    double v = u;
#pragma GCC unroll 4
    for (int k = 0; k < kFilterPoles; ++k) {
        const double y = PoleOutput(in[k], v, hold, out[k]);
        in[k] = v;
        out[k] = y;
        v = y;
    }
    return v;
}

// The chain's memories as five locals, for the scalar loops that keep them
// in registers across their steps: In1 the first pole's previous input,
// OutK pole K's previous output (pole K+1's previous input).
struct FourPoleRegs {
    double In1, Out1, Out2, Out3, Out4;

    static FourPoleRegs Load(const double in[kFilterPoles], const double out[kFilterPoles]) {
        return {in[0], out[0], out[1], out[2], out[3]};
    }
    void Store(double in[kFilterPoles], double out[kFilterPoles]) const {
        in[0] = In1;
        in[1] = out[0] = Out1;
        in[2] = out[1] = Out2;
        in[3] = out[2] = Out3;
        out[3] = Out4;
    }
    // One sample from the first pole's input u, the same operations in the
    // same order as FourPoleStep; returns the last output.
    double Step(double u, double hold) {
        const double y1 = PoleOutput(In1, u, hold, Out1);
        const double y2 = PoleOutput(Out1, y1, hold, Out2);
        const double y3 = PoleOutput(Out2, y2, hold, Out3);
        const double y4 = PoleOutput(Out3, y3, hold, Out4);
        In1 = u;
        Out1 = y1;
        Out2 = y2;
        Out3 = y3;
        Out4 = y4;
        return y4;
    }
};
