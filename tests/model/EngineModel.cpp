// The engine written out once more, as plainly as the laws read: one
// expression per step of each law, in double where a value is computed and
// rounded to float only where it is stored.
#include "tests/model/EngineModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo_model {

const int16_t WaveCycleTable[WaveCycle] = {
    253, 364, 428, 523, 636, 722, 847, 957, 1042, 1155, 1244, 1326, 1416, 1498, 1596, 1696,
    1788, 1879, 1965, 2048, 2138, 2239, 2331, 2425, 2526, 2609, 2688, 2766, 2840, 2927, 3017, 3104,
    3190, 3276, 3362, 3438, 3518, 3607, 3696, 3788, 3877, 3960, 4033, 4103, 4178, 4253, 4331, 4416,
    4505, 4587, 4660, 4739, 4821, 4908, 5000, 5086, 5171, 5254, 5322, 5384, 5449, 5517, 5588, 5665,
    5746, 5821, 5896, 5968, 6039, 6117, 6197, 6280, 6361, 6433, 6495, 6556, 6626, 6693, 6762, 6842,
    6916, 6988, 7066, 7132, 7195, 7269, 7343, 7416, 7498, 7569, 7621, 7680, 7738, 7792, 7864, 7942,
    8016, 8090, 8153, 8200, 8259, 8336, 8410, 8483, 8559, 8621, 8673, 8728, 8783, 8847, 8912, 8969,
    9027, 9098, 9163, 9225, 9299, 9356, 9405, 9490, 9570, 9614, 9664, 9718, 9754, 9800, 9866, 9914,
    9958, 10023, 10052, 9919, 9442, 8463, 6970, 5064, 2862, 499, -1850, -4052, -6054, -7820, -9322, -10567,
    -11564, -12323, -12882, -13290, -13558, -13700, -13759, -13738, -13629, -13486, -13354, -13211, -13046, -12880, -12702, -12506,
    -12314, -12121, -11935, -11767, -11588, -11390, -11214, -11048, -10865, -10687, -10529, -10367, -10207, -10055, -9899, -9740,
    -9582, -9422, -9266, -9122, -8976, -8823, -8677, -8516, -8330, -8153, -8003, -7874, -7750, -7616, -7472, -7324,
    -7178, -7042, -6916, -6791, -6656, -6524, -6393, -6248, -6110, -5983, -5855, -5731, -5612, -5493, -5370, -5254,
    -5131, -4998, -4881, -4775, -4663, -4551, -4434, -4306, -4178, -4054, -3931, -3826, -3731, -3621, -3513, -3403,
    -3281, -3170, -3058, -2947, -2850, -2743, -2631, -2524, -2410, -2286, -2175, -2075, -1969, -1874, -1781, -1680,
    -1574, -1453, -1350, -1255, -1145, -1051, -940, -832, -741, -614, -505, -412, -320, -238, -80, 107,
};

// ------------------------------------------------------------ process-wide

int Process::Rand() {
    RandState = RandState * 214013u + 2531011u;
    return int((RandState >> 16) & 0x7FFF);
}

void Process::LoadTables() {
    if (TablesLoaded) return;
    std::memcpy(Wave, WaveCycleTable, sizeof Wave);
    for (int i = 0; i < NoiseEntries; ++i) Noise[i] = int16_t(uint16_t(2 * Rand() - 32766));
    TablesLoaded = true;
}

// ------------------------------------------------------------ records

namespace {

double MsToSamples(double ms, int32_t sampleRate) { return (double(sampleRate) * ms) * 0.001; }

int Blocks(double ms, int32_t sampleRate) { return int(MsToSamples(ms, sampleRate) * 0.0078125); }

double TimeMs(int v) { return std::pow(10.0, v * 0.03359375); }

} // namespace

Record::Record(int32_t sampleRate) {
    SetAttack(Attack, sampleRate);
    SetDecay(Decay, sampleRate);
    SetSustain(Sustain);
    SetRelease(Release, sampleRate);
    SetScale(Scale);
    SetOffset(Offset);
}

void Record::SetAttack(int v, int32_t sampleRate) {
    Attack = v;
    int n = Blocks(TimeMs(v), sampleRate);
    AttackBlocks = n >= 1 ? n : 1;
}

void Record::SetDecay(int v, int32_t sampleRate) {
    Decay = v;
    DecayBlocks = Blocks(TimeMs(v) - 1.0, sampleRate);
}

void Record::SetRelease(int v, int32_t sampleRate) {
    Release = v;
    int n = Blocks(TimeMs(v), sampleRate);
    ReleaseBlocks = n >= 1 ? n : 1;
}

void Record::SetSustain(int v) {
    Sustain = v;
    double q = v / 127.0;
    SustainLevel = float(q * double(float(q)));
}

void Record::SetScale(int v) {
    Scale = v;
    int d = v - 64;
    if (v >= 64) {
        double q = d * 0.015873015873015872;
        ScaleFactor = float(q * double(float(q)));
    } else {
        double q = d * 0.015625;
        ScaleFactor = float(-(q * double(float(q))));
    }
}

void Record::SetOffset(int v) {
    Offset = v;
    OffsetLevel = float((v - 64) * 0.015625);
}

// ------------------------------------------------------------ envelope

void Envelope::Trigger() {
    SustainLength = R->Hold ? 0x7fffffff : 0;
    if (R->AttackBlocks > 0) StartAttack();
    else if (R->DecayBlocks > 0) StartDecay();
    else StartSustain();
}

void Envelope::StartAttack() {
    St = Stage::Attack;
    Counter = R->AttackBlocks;
    Level = 0;
    Rate = float(1.0 / double(R->AttackBlocks));
}

void Envelope::StartDecay() {
    if (R->DecayBlocks <= 0) {
        StartSustain();
        return;
    }
    St = Stage::Decay;
    Counter = R->DecayBlocks;
    Level = 1.0f;
    Rate = float((double(R->SustainLevel) - 1.0) / double(R->DecayBlocks));
}

void Envelope::StartSustain() {
    Level = R->SustainLevel;
    if (SustainLength == 0) {
        StartRelease();
        return;
    }
    St = Stage::Sustain;
    Counter = SustainLength;
    Rate = 0;
}

void Envelope::StartRelease() {
    St = Stage::Release;
    Counter = R->ReleaseBlocks;
    Rate = float(-double(Level) / double(R->ReleaseBlocks));
}

void Envelope::ReleaseNow() {
    if (St == Stage::Attack || St == Stage::Decay || St == Stage::Sustain) StartRelease();
}

void Envelope::Advance() {
    if (St == Stage::Idle) return;
    Level = Level + Rate;
    --Counter;
    if (Counter > 0) return;
    switch (St) {
    case Stage::Attack: StartDecay(); break;
    case Stage::Decay: StartSustain(); break;
    case Stage::Sustain: StartRelease(); break;
    case Stage::Release:
        Level = 0;
        Rate = 0;
        St = Stage::Idle;
        break;
    case Stage::Idle: break;
    }
}

float Envelope::Output() const {
    double curve = 0;
    if (R->Enabled) {
        double l = Level;
        if (R->Curve == 0) curve = l;
        else if (R->Curve == 1) curve = l * l;
        else if (R->Curve == 2) curve = l * l * l;
    }
    float c = float(curve);
    float s = float(double(R->ScaleFactor) * double(c));
    float u = float(double(s) + double(R->OffsetLevel));
    if (u < 0) u = 0;
    if (u > 1) u = 1;
    return u;
}

// ------------------------------------------------------------ voice

namespace {

const double SemitoneHz[12] = {130.8127, 138.5913, 146.8324, 155.5635, 164.8138, 174.6141,
                               184.9972, 195.9977, 207.6523, 220.0,    233.0819, 246.9417};
const float OctaveFactor[10] = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};

uint32_t Low32(double x) { return uint32_t(int64_t(x)); } // truncates toward zero

} // namespace

// The soft limiter; a NaN takes the negative branches and ends at -3276.
float LimitSample(float sample) {
    double x = double(sample) * 0.00030525030525030525;
    if (!(x >= 0)) {
        if (!(x >= -1)) x = -1;
        else {
            x = (2 + x) * x;
            x = (2 + x) * x;
        }
    } else {
        if (x > 1) x = 1;
        else {
            x = (2 - x) * x;
            x = (2 - x) * x;
        }
    }
    return float(x * 3276);
}

uint32_t PulseOffset(float x) { return uint32_t(int64_t(double(x) * 253.0) + 1) << 24; }

void Voice::Bind(const Record* patch, const Voicing* voicing) {
    V = voicing;
    if (voicing) {
        Osc[0].DetuneEnv.R = &voicing->Detune[0];
        Osc[1].DetuneEnv.R = &voicing->Detune[1];
    }
    Osc[0].AmpEnv.R = &patch[0];
    Osc[0].PulseEnv.R = &patch[1];
    Osc[1].AmpEnv.R = &patch[2];
    Osc[1].PulseEnv.R = &patch[3];
    CutoffEnv.R = &patch[4];
    ResonanceEnv.R = &patch[5];
    NoiseEnv.R = &patch[6];
}

void Voice::ApplyNote(uint8_t note, int32_t audioRate) {
    if (note == 0) return;
    if (note == 255) { // release; the control update keeps running so the fade happens
        Osc[0].AmpEnv.ReleaseNow();
        Osc[0].PulseEnv.ReleaseNow();
        CutoffEnv.ReleaseNow();
        ResonanceEnv.ReleaseNow();
        NoiseEnv.ReleaseNow();
        Osc[1].AmpEnv.ReleaseNow();
        Osc[1].PulseEnv.ReleaseNow();
        if (V) {
            Osc[0].DetuneEnv.ReleaseNow();
            Osc[1].DetuneEnv.ReleaseNow();
        }
        return;
    }
    int octave = note >> 4, semitone = note & 15;
    if (semitone < 1 || semitone > 12 || octave > 9) return; // not a note the host sends

    UpdatePending = false;
    Period = double(audioRate) / (double(OctaveFactor[octave]) * SemitoneHz[semitone - 1]);
    for (Oscillator& o : Osc) {
        o.PhaseStep = Low32(16777216.0 / (Period / 256.0));
        o.PulseStep = o.PhaseStep;
    }
    if (Full) {
        NoteRate = audioRate;
        StartFull();
        return;
    }
    Osc[0].AmpEnv.Trigger();
    Osc[0].PulseEnv.Trigger();
    CutoffEnv.Trigger();
    ResonanceEnv.Trigger();
    NoiseEnv.Trigger();
    for (Oscillator& o : Osc) {
        o.Amplitude = 0;
        o.Phase = 0;
        o.PulsePhase = PulseOffset(o.PulseEnv.Output());
    }
    NoiseLevel = 0;
    for (int k = 0; k < 4; ++k) FilterIn[k] = FilterOut[k] = 0;
    UpdatePending = true;
    UpdateDelay = 0;
}

void Voice::ControlUpdate(Process& p) {
    UpdatePending = true;
    UpdateDelay = ControlBlock;
    if (Full) {
        ControlUpdateFull(p);
        return;
    }
    for (Oscillator& o : Osc) {
        o.Amplitude = o.AmpEnv.Output();
        o.AmpEnv.Advance();
        o.AmplitudeStep = float((double(o.AmpEnv.Output()) - double(o.Amplitude)) * 0.0078125);
        uint32_t o0 = PulseOffset(o.PulseEnv.Output());
        o.PulseEnv.Advance();
        uint32_t o1 = PulseOffset(o.PulseEnv.Output());
        o.PulseStep = o.PhaseStep + uint32_t(int64_t((double(o1) - double(o0)) * 0.0078125));
    }
    float y0 = NoiseEnv.Output();
    NoiseLevel = float(double(y0) * double(y0));
    NoiseEnv.Advance();
    float y1 = NoiseEnv.Output();
    NoiseStep = float((double(y1) * double(y1) - double(NoiseLevel)) * 0.0078125);
    NoiseIndex = p.Rand() & 0x1fff;
    double c = CutoffEnv.Output();
    CutoffEnv.Advance();
    double q = ResonanceEnv.Output();
    ResonanceEnv.Advance();
    CutoffCoef = c * c * c * 1.0799999999999998 + 0.08;
    Feedback = q * 3.3;
}

void Voice::Render(Process& p, float* out, int count) {
    while (count > 0) {
        if (!UpdatePending || UpdateDelay >= count) {
            if (UpdatePending) UpdateDelay -= count;
            RenderSpan(p, out, count);
            return;
        }
        if (UpdateDelay > 0) {
            RenderSpan(p, out, UpdateDelay);
            out += UpdateDelay;
            count -= UpdateDelay;
        }
        UpdatePending = false;
        ControlUpdate(p);
    }
}

void Voice::RenderSpan(const Process& p, float* out, int n) {
    if (Full) {
        RenderSpanFull(p, out, n);
        return;
    }
    // noise: overwrites
    {
        int index = NoiseIndex;
        double level = NoiseLevel, step = NoiseStep;
        for (int i = 0; i < n; ++i) {
            out[i] = float(double(p.Noise[index]) * level);
            index = (index + 1) & (NoiseEntries - 1);
            level = level + step;
        }
        NoiseLevel = float(level);
        NoiseIndex = index;
    }
    // oscillator 1: adds
    {
        Oscillator& o = Osc[0];
        uint32_t phase = o.Phase, step = o.PhaseStep;
        double amp = o.Amplitude, ampStep = o.AmplitudeStep;
        for (int i = 0; i < n; ++i) {
            int e = int(phase >> 24);
            double frac = double(phase & 0xFFFFFF) * 5.960464477539063e-08;
            int w0 = p.Wave[e], w1 = p.Wave[(e + 1) & (WaveCycle - 1)];
            double s = double(w0) + double(w1 - w0) * frac;
            out[i] = float(s * amp + double(out[i]));
            amp = amp + ampStep;
            phase = phase + step;
        }
        o.Amplitude = float(amp);
        o.Phase = phase;
    }
    // four-pole low-pass with feedback
    {
        double a = CutoffCoef, fb = Feedback;
        for (int i = 0; i < n; ++i) {
            double u = double(out[i]) - fb * FilterOut[3];
            u = a * a * a * a * 0.3501277966457756 * u;
            double v = u;
            for (int k = 0; k < 4; ++k) {
                double y = (0.3 * FilterIn[k] + v) + (1.0 - a) * FilterOut[k];
                FilterOut[k] = y;
                FilterIn[k] = v;
                v = y;
            }
            out[i] = float(FilterOut[3]);
        }
    }
    for (int i = 0; i < n; ++i) out[i] = LimitSample(out[i]);
}

// ------------------------------------------------------------ the full voice

Voicing::Voicing(int32_t sampleRate) : Detune{Record(sampleRate), Record(sampleRate)} {
    for (Record& r : Detune) {
        r.SetScale(64);
        r.SetOffset(96);
    }
}

bool Voicing::SourcesAreDefault() const {
    if (Osc1Wave != WaveSaw || Osc2Wave != WaveOff || Osc2Octave != 0 || !Noise) return false;
    for (const Record& r : Detune)
        if (r.Attack != 50 || r.Decay != 60 || r.Sustain != 64 || r.Release != 80 || r.Scale != 64 || r.Offset != 96 ||
            r.Curve != 1 || !r.Enabled || r.Hold)
            return false;
    for (const Lfo& l : Lfos)
        if (l.Enabled) return false;
    return true;
}

namespace {

bool Sounds(int wave) { return wave == WaveSaw || wave == WavePulse; }

double Interpolated(const Process& p, uint32_t phase) {
    int e = int(phase >> 24);
    double frac = double(phase & 0xFFFFFF) * 5.960464477539063e-08;
    int w0 = p.Wave[e], w1 = p.Wave[(e + 1) & (WaveCycle - 1)];
    return double(w0) + double(w1 - w0) * frac;
}

// A record's output with its LFO's value l and depth d: o + d * l, held to 0..1.
float Modulated(float o, const Lfo& lfo, double l) {
    if (!lfo.Enabled) return o;
    double u = double(o) + (std::clamp(lfo.Depth, 0, 127) / 127.0) * l;
    u = std::clamp(u, 0.0, 1.0);
    return float(u);
}

// The step from the note: (o - 0.5) * 2 semitones.
uint32_t Detuned(double step, float o) {
    return Low32(step * std::exp2((double(o) - 0.5) * 2.0 / 12.0));
}

} // namespace

double Voice::LfoDraw() {
    LfoRand = LfoRand * 214013u + 2531011u;
    int r = int((LfoRand >> 16) & 0x7FFF);
    return (r - 16383.5) / 16383.5;
}

// The shapes at x = phase / 2^32: all but the square and the noise start at
// 0 and rise; the sine steps 4096 times a cycle.
double Voice::LfoAt(int record) const {
    const uint32_t phase = LfoPhase[record];
    const double x = double(phase) / 4294967296.0;
    switch (V->Lfos[record].Shape) {
    case LfoTriangle: return x < 0.25 ? 4 * x : x < 0.75 ? 2 - 4 * x : 4 * x - 4;
    case LfoSine: return std::sin(6.283185307179586 * (phase >> 20) / 4096); // in 4096 steps
    case LfoSaw: return x < 0.5 ? 2 * x : 2 * x - 2;
    case LfoSquare: return x < 0.5 ? 1 : -1;
    case LfoNoise: return LfoHeld[record];
    default: return 0;
    }
}

bool Voice::AllIdle() const {
    const Envelope* all[] = {&Osc[0].AmpEnv, &Osc[0].PulseEnv, &Osc[1].AmpEnv, &Osc[1].PulseEnv, &CutoffEnv,
                             &ResonanceEnv, &NoiseEnv, &Osc[0].DetuneEnv, &Osc[1].DetuneEnv};
    for (const Envelope* e : all)
        if (e->St != Stage::Idle) return false;
    return true;
}

void Voice::StartFull() {
    Osc[0].AmpEnv.Trigger();
    Osc[0].PulseEnv.Trigger();
    if (Sounds(V->Osc2Wave)) {
        Osc[1].AmpEnv.Trigger();
        Osc[1].PulseEnv.Trigger();
    }
    CutoffEnv.Trigger();
    ResonanceEnv.Trigger();
    NoiseEnv.Trigger();
    Osc[0].DetuneEnv.Trigger();
    Osc[1].DetuneEnv.Trigger();
    LfoRand = 1;
    for (int r = 0; r < VoicedRecords; ++r) {
        LfoPhase[r] = 0;
        LfoHeld[r] = LfoDraw();
    }
    LfoMoving = true;
    for (int k = 0; k < 2; ++k) {
        const int width = k == 0 ? 1 : 3;
        Osc[k].Amplitude = 0;
        Osc[k].Phase = 0;
        Osc[k].PulsePhase = PulseOffset(Modulated(Osc[k].PulseEnv.Output(), V->Lfos[width], LfoAt(width)));
    }
    NoiseLevel = 0;
    for (int k = 0; k < 4; ++k) FilterIn[k] = FilterOut[k] = 0;
    UpdatePending = true;
    UpdateDelay = 0;
}

void Voice::ControlUpdateFull(Process& p) {
    Envelope* env[VoicedRecords] = {&Osc[0].AmpEnv, &Osc[0].PulseEnv, &Osc[1].AmpEnv, &Osc[1].PulseEnv, &CutoffEnv,
                                    &ResonanceEnv, &NoiseEnv, &Osc[0].DetuneEnv, &Osc[1].DetuneEnv};
    float o0[VoicedRecords], o1[VoicedRecords];
    for (int r = 0; r < VoicedRecords; ++r) {
        o0[r] = env[r]->Output();
        env[r]->Advance();
        o1[r] = env[r]->Output();
    }
    const bool moving = !AllIdle();
    for (int r = 0; r < VoicedRecords; ++r) {
        const Lfo& lfo = V->Lfos[r];
        if (!lfo.Enabled) continue;
        double l0 = LfoMoving ? LfoAt(r) : 0.0;
        double l1 = 0;
        if (moving) {
            double hz = 0.05 * std::pow(400.0, std::clamp(lfo.Rate, 0, 127) / 127.0);
            double step = NoteRate > 0 ? hz * (4294967296.0 * 128 / NoteRate) : 0; // no rate: no movement
            uint32_t next = LfoPhase[r] + (step < 4294967296.0 ? uint32_t(step) : 0u); // a cycle or more: none
            if (next < LfoPhase[r]) LfoHeld[r] = LfoDraw(); // a new cycle
            LfoPhase[r] = next;
            l1 = LfoAt(r);
        }
        o0[r] = Modulated(o0[r], lfo, l0);
        o1[r] = Modulated(o1[r], lfo, l1);
    }
    LfoMoving = moving;

    const double step = 16777216.0 / (Period / 256.0);
    const double octave = V->Osc2Octave < 0 ? 0.5 : V->Osc2Octave > 0 ? 2.0 : 1.0;
    Osc[0].PhaseStep = Detuned(step, o0[7]);
    Osc[1].PhaseStep = Detuned(step * octave, o0[8]);
    const int waves[2] = {V->Osc1Wave, V->Osc2Wave};
    for (int k = 0; k < 2; ++k) {
        Oscillator& o = Osc[k];
        const int amp = 2 * k, width = 2 * k + 1;
        o.Wave = Sounds(waves[k]) ? waves[k] : WaveOff;
        if (o.Wave == WaveOff) {
            o.Amplitude = 0;
            o.AmplitudeStep = 0;
        } else {
            o.Amplitude = o0[amp];
            o.AmplitudeStep = float((double(o1[amp]) - double(o.Amplitude)) * 0.0078125);
        }
        uint32_t w0 = PulseOffset(o0[width]), w1 = PulseOffset(o1[width]);
        o.PulseStep = o.PhaseStep + uint32_t(int64_t((double(w1) - double(w0)) * 0.0078125));
    }
    NoiseOn = V->Noise;
    if (NoiseOn) {
        NoiseLevel = float(double(o0[6]) * double(o0[6]));
        NoiseStep = float((double(o1[6]) * double(o1[6]) - double(NoiseLevel)) * 0.0078125);
    } else {
        NoiseLevel = 0;
        NoiseStep = 0;
    }
    NoiseIndex = p.Rand() & 0x1fff;
    double c = o0[4], q = o0[5];
    CutoffCoef = c * c * c * 1.0799999999999998 + 0.08;
    Feedback = q * 3.3;
}

void Voice::RenderSpanFull(const Process& p, float* out, int n) {
    if (NoiseOn) {
        int index = NoiseIndex;
        double level = NoiseLevel, step = NoiseStep;
        for (int i = 0; i < n; ++i) {
            out[i] = float(double(p.Noise[index]) * level);
            index = (index + 1) & (NoiseEntries - 1);
            level = level + step;
        }
        NoiseLevel = float(level);
        NoiseIndex = index;
    } else {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        NoiseIndex = (NoiseIndex + n) & (NoiseEntries - 1);
    }
    for (Oscillator& o : Osc) {
        uint32_t phase = o.Phase, pulse = o.PulsePhase;
        double amp = o.Amplitude;
        for (int i = 0; i < n; ++i) {
            if (o.Wave == WaveSaw) out[i] = float(Interpolated(p, phase) * amp + double(out[i]));
            if (o.Wave == WavePulse)
                out[i] = float((Interpolated(p, phase) - Interpolated(p, pulse)) * amp + double(out[i]));
            if (o.Wave != WaveOff) amp = amp + double(o.AmplitudeStep);
            phase = phase + o.PhaseStep;
            pulse = pulse + o.PulseStep;
        }
        if (o.Wave != WaveOff) o.Amplitude = float(amp);
        o.Phase = phase;
        o.PulsePhase = pulse;
    }
    double a = CutoffCoef, fb = Feedback;
    for (int i = 0; i < n; ++i) {
        double u = double(out[i]) - fb * FilterOut[3];
        u = a * a * a * a * 0.3501277966457756 * u;
        double v = u;
        for (int k = 0; k < 4; ++k) {
            double y = (0.3 * FilterIn[k] + v) + (1.0 - a) * FilterOut[k];
            FilterOut[k] = y;
            FilterIn[k] = v;
            v = y;
        }
        out[i] = float(FilterOut[3]);
    }
    for (int i = 0; i < n; ++i) out[i] = LimitSample(out[i]);
}

// ------------------------------------------------------------ machine

Machine::Machine(Process& p, const int32_t* audioRate)
    : P(p), AudioRate(audioRate),
      Patch{Record(p.SampleRate), Record(p.SampleRate), Record(p.SampleRate), Record(p.SampleRate),
            Record(p.SampleRate), Record(p.SampleRate), Record(p.SampleRate)},
      Voiced(p.SampleRate) {}

// The records' times are derived again at the machine's own rate.
void Machine::Initialize() {
    P.SampleRate = *AudioRate;
    for (int i = 0; i < PatchRecords + 2; ++i) {
        Record& r = RecordToSet(i);
        r.SetAttack(r.Attack, *AudioRate);
        r.SetDecay(r.Decay, *AudioRate);
        r.SetRelease(r.Release, *AudioRate);
    }
    P.LoadTables();
    for (Voice& v : Voices) v.Bind(Patch, &Voiced);
}

void Machine::ApplyValues() {
    for (Voice& v : Voices) v.Full = !Voiced.SourcesAreDefault();
    for (int i = 0; i < ActiveTracks(); ++i) Voices[i].ApplyNote(Notes[i], *AudioRate);
}

bool Machine::Render(float* buffer, int count, Mixing* mix) {
    int n = ActiveTracks();
    if (count <= 0) return n >= 1;
    for (Voice& v : Voices) v.Full = !Voiced.SourcesAreDefault();
    if (n >= 2 && int(Scratch.size()) < count) Scratch.resize(count);
    for (int i = 0; i < n; ++i) {
        if (i == 0) {
            Voices[0].Render(P, buffer, count);
            continue;
        }
        if (mix) ++mix->ScratchCalls;
        Voices[i].Render(P, Scratch.data(), count);
        for (int j = 0; j < count; ++j) buffer[j] += Scratch[j];
        if (mix) mix->AddCounts.push_back(unsigned(count));
    }
    return n >= 1;
}

} // namespace lumo_model
