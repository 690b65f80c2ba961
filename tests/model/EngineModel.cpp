// The engine written out once more, as plainly as the laws read: one
// expression per step of each law, in double where a value is computed and
// rounded to float only where it is stored.
#include "tests/model/EngineModel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace lumo_model {

// One cycle of the waveform. Readers take the top 8 bits of a 32-bit phase as the index and wrap
// the following point with WaveCycle - 1, so the length must stay a power of two that matches
// those 8 bits. The last point, 107, interpolates toward the first, 253.
const int16_t WaveCycleTable[WaveCycle] = {
    253,    364,    428,    523,    636,    722,    847,    957,    1042,   1155,   1244,   1326,   1416,   1498,
    1596,   1696,   1788,   1879,   1965,   2048,   2138,   2239,   2331,   2425,   2526,   2609,   2688,   2766,
    2840,   2927,   3017,   3104,   3190,   3276,   3362,   3438,   3518,   3607,   3696,   3788,   3877,   3960,
    4033,   4103,   4178,   4253,   4331,   4416,   4505,   4587,   4660,   4739,   4821,   4908,   5000,   5086,
    5171,   5254,   5322,   5384,   5449,   5517,   5588,   5665,   5746,   5821,   5896,   5968,   6039,   6117,
    6197,   6280,   6361,   6433,   6495,   6556,   6626,   6693,   6762,   6842,   6916,   6988,   7066,   7132,
    7195,   7269,   7343,   7416,   7498,   7569,   7621,   7680,   7738,   7792,   7864,   7942,   8016,   8090,
    8153,   8200,   8259,   8336,   8410,   8483,   8559,   8621,   8673,   8728,   8783,   8847,   8912,   8969,
    9027,   9098,   9163,   9225,   9299,   9356,   9405,   9490,   9570,   9614,   9664,   9718,   9754,   9800,
    9866,   9914,   9958,   10023,  10052,  9919,   9442,   8463,   6970,   5064,   2862,   499,    -1850,  -4052,
    -6054,  -7820,  -9322,  -10567, -11564, -12323, -12882, -13290, -13558, -13700, -13759, -13738, -13629, -13486,
    -13354, -13211, -13046, -12880, -12702, -12506, -12314, -12121, -11935, -11767, -11588, -11390, -11214, -11048,
    -10865, -10687, -10529, -10367, -10207, -10055, -9899,  -9740,  -9582,  -9422,  -9266,  -9122,  -8976,  -8823,
    -8677,  -8516,  -8330,  -8153,  -8003,  -7874,  -7750,  -7616,  -7472,  -7324,  -7178,  -7042,  -6916,  -6791,
    -6656,  -6524,  -6393,  -6248,  -6110,  -5983,  -5855,  -5731,  -5612,  -5493,  -5370,  -5254,  -5131,  -4998,
    -4881,  -4775,  -4663,  -4551,  -4434,  -4306,  -4178,  -4054,  -3931,  -3826,  -3731,  -3621,  -3513,  -3403,
    -3281,  -3170,  -3058,  -2947,  -2850,  -2743,  -2631,  -2524,  -2410,  -2286,  -2175,  -2075,  -1969,  -1874,
    -1781,  -1680,  -1574,  -1453,  -1350,  -1255,  -1145,  -1051,  -940,   -832,   -741,   -614,   -505,   -412,
    -320,   -238,   -80,    107,
};

// ------------------------------------------------------------ process-wide

int Process::Rand() {
    // The update relies on unsigned wraparound, and bits 16 to 30 form the result, 0 to 32767. The
    // state is shared by the noise table and the control updates of all voices, so one added or
    // dropped draw shifts the values that follow.
    RandState = RandState * 214013u + 2531011u;
    return int((RandState >> 16) & 0x7FFF);
}

// A second call returns before it draws random numbers, so the shared sequence does not move. Wave
// has to be filled before the clean copies are built from it.
void Process::LoadTables() {
    if (TablesLoaded) return;
    std::memcpy(Wave, WaveCycleTable, sizeof Wave);
    Clean = std::make_unique<CleanWaves>(Wave);
    // The values run from -32766 in steps of two. The largest draw, 32767, gives 32768, which the
    // cast through uint16_t wraps to -32768.
    for (int i = 0; i < NoiseEntries; ++i) Noise[i] = int16_t(uint16_t(2 * Rand() - 32766));
    TablesLoaded = true;
}

// ------------------------------------------------------------ records

namespace {

double MsToSamples(double ms, int32_t sampleRate) { return (double(sampleRate) * ms) * 0.001; }

// Converts a time to whole blocks of 128 samples and drops the remainder: 1000 ms at 44100 Hz is
// 44100 samples, or 344.5 blocks, and yields 344. Short times can therefore yield 0, which the
// callers have to handle.
int Blocks(double ms, int32_t sampleRate) { return int(MsToSamples(ms, sampleRate) * 0.0078125); }

// The times grow exponentially: 0 gives 1 ms, 64 gives about 141 ms and 127 about 18.5 seconds.
double TimeMs(int v) { return std::pow(10.0, v * 0.03359375); }

} // namespace

// Passing the fields through their own setters fills in the derived block counts and levels, which
// the envelopes read in place of the raw values.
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
    // At least one block, because the envelope divides by this count to get its slope.
    AttackBlocks = n >= 1 ? n : 1;
}

void Record::SetDecay(int v, int32_t sampleRate) {
    Decay = v;
    // Taking off 1 ms makes value 0 last exactly 0 ms. The count may be 0 here, unlike attack and
    // release: StartDecay then goes straight to sustain and never divides by it.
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
    // A squared curve, so 64 gives about 0.254. One factor is rounded to float before the product
    // and the other is not; changing either precision can change the last bit of the level.
    SustainLevel = float(q * double(float(q)));
}

void Record::SetScale(int v) {
    Scale = v;
    // The value is centred on 64 and has 63 steps above and 64 below, hence the two factors, 1/63
    // and 1/64. Both ends reach full scale: 127 gives 1, 64 gives 0 and 0 gives -1. Squaring loses
    // the sign, so the lower branch puts it back.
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
    // Linear around 64: 0 gives -1, 64 gives 0, 96 gives 0.5 and 127 gives 63/64, just short of 1.
    OffsetLevel = float((v - 64) * 0.015625);
}

// ------------------------------------------------------------ envelope

void Envelope::Trigger() {
    // With Hold the sustain lasts so many blocks that in practice ReleaseNow ends it. Without Hold
    // the length is 0, which StartSustain takes as an order to release at once.
    SustainLength = R->Hold ? 0x7fffffff : 0;
    if (R->AttackBlocks > 0)
        StartAttack();
    else if (R->DecayBlocks > 0)
        StartDecay();
    else
        StartSustain();
}

// Unlike StartAttack, this keeps the current Level and spreads the remaining distance to 1 over
// the full attack time, so a sounding voice does not drop to silence. From 0.25 with 10 blocks the
// rate is 0.075 a block.
void Envelope::Retrigger() {
    SustainLength = R->Hold ? 0x7fffffff : 0;
    if (R->AttackBlocks <= 0) {
        Trigger();
        return;
    }
    St = Stage::Attack;
    Counter = R->AttackBlocks;
    Rate = float((1.0 - double(Level)) / double(R->AttackBlocks));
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
    // Setting the level outright discards the rounding error that the repeated float additions of
    // the attack have gathered.
    Level = 1.0f;
    Rate = float((double(R->SustainLevel) - 1.0) / double(R->DecayBlocks));
}

void Envelope::StartSustain() {
    Level = R->SustainLevel;
    // A length of 0 passes through sustain without spending a block in it; the release then starts
    // from the sustain level just stored.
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
    // The slope starts from the level reached so far, so a note let go during its attack fades
    // from there and still takes the full release time.
    Rate = float(-double(Level) / double(R->ReleaseBlocks));
}

void Envelope::ReleaseNow() {
    // Idle and releasing envelopes are left alone, so a repeated note-off does not stretch a fade
    // that is already running.
    if (St == Stage::Attack || St == Stage::Decay || St == Stage::Sustain) StartRelease();
}

// Moves the envelope on by one control block. When the counter runs out, the next stage's start
// method sets the new counter and rate, and can itself pass on to a later stage when that one has
// no length.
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
        // The summed steps need not land exactly on 0, so the end of the release sets it.
        Level = 0;
        Rate = 0;
        St = Stage::Idle;
        break;
    case Stage::Idle: break;
    }
}

// Shapes the level, then scales, offsets and clamps it to 0..1. A disabled record, or a Curve
// outside 0 to 2, leaves the shaped part at 0, so the output rests at the offset. An idle envelope
// does the same and need not be silent.
float Envelope::Output() const {
    double curve = 0;
    if (R->Enabled) {
        double l = Level;
        if (R->Curve == 0)
            curve = l;
        else if (R->Curve == 1)
            curve = l * l;
        else if (R->Curve == 2)
            curve = l * l * l;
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
// Whether the seven envelopes are idle, and the detunes too in the full voice.
bool IdleButDetune(const Voice& v, bool full) {
    const Envelope* seven[] = {&v.Osc[0].AmpEnv, &v.Osc[0].PulseEnv, &v.Osc[1].AmpEnv, &v.Osc[1].PulseEnv,
                               &v.CutoffEnv,     &v.ResonanceEnv,    &v.NoiseEnv};
    for (const Envelope* e : seven)
        if (e->St != Stage::Idle) return false;
    // The classic control update does not advance the detune envelopes, so counting them there
    // could make a finished voice look as if it still sounded.
    return !full || (v.Osc[0].DetuneEnv.St == Stage::Idle && v.Osc[1].DetuneEnv.St == Stage::Idle);
}
} // namespace

namespace {

// Frequencies for the octave whose factor is 1, index 4 in the next table. Octave 4 with semitone
// 10 is 220 Hz, and octave 5 doubles it to 440.
const double SemitoneHz[12] = {130.8127, 138.5913, 146.8324, 155.5635, 164.8138, 174.6141,
                               184.9972, 195.9977, 207.6523, 220.0,    233.0819, 246.9417};
const float OctaveFactor[10] = {0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};

// Going through int64_t keeps the low 32 bits of a value of 2^32 or more; a direct conversion to
// uint32_t would be undefined there.
uint32_t Low32(double x) { return uint32_t(int64_t(x)); } // truncates toward zero

bool Sounds(int wave) { return wave == WaveSaw || wave == WavePulse; }

// The glide's time: the attack's law, 10^(v * 0.03359375) ms.
double TimeMsForGlide(int v) { return std::pow(10.0, v * 0.03359375); }

} // namespace

// The soft limiter; a NaN takes the negative branches and ends at -3276.
float LimitSample(float sample) {
    // Scales by 1/3276, so full level becomes 1. Each half then applies its parabola twice, which
    // for positive x equals 1 - (1 - x)^4: a sample of 1638 goes from 0.5 to 0.75 to 0.9375 and
    // leaves as about 3071. Larger inputs stop at 3276.
    double x = double(sample) * 0.00030525030525030525;
    if (!(x >= 0)) {
        if (!(x >= -1))
            x = -1;
        else {
            x = (2 + x) * x;
            x = (2 + x) * x;
        }
    } else {
        if (x > 1)
            x = 1;
        else {
            x = (2 - x) * x;
            x = (2 - x) * x;
        }
    }
    return float(x * 3276);
}

// Maps 0..1 to a distance of 1 to 254 table points, held in the phase's top byte; 0.5 gives 127.
// It reaches neither 0 nor 255, so the two readings of a pulse do not coincide even at the
// extremes.
uint32_t PulseOffset(float x) { return uint32_t(int64_t(double(x) * 253.0) + 1) << 24; }

// Points the envelopes at shared records without copying them, so edits to a record reach sounding
// notes and the records must outlive the voice. The order of the patch entries is the same one the
// LFOs and the full control update use for their indices.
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

// Note 0 changes nothing, 255 releases, and other values hold the octave in the high four bits and
// the semitone, 1 to 12, in the low four. An invalid note returns before any state is touched, so
// the previous note plays on.
void Voice::ApplyNote(uint8_t note, int32_t audioRate, int velocity) {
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
    LastRate = audioRate;

    // A note on a voice that sounds: soft retrigger goes on from where the
    // voice stands, glide slides from the pitch it sounds at.
    const bool sounding = NotePeriod != 0 && !IdleButDetune(*this, Full);
    const bool soft = sounding && V && V->SoftRetrigger;
    // The period heard right now, including an unfinished glide. It has to be taken before
    // NotePeriod and GlideFactor are overwritten below.
    const double from = NotePeriod * GlideFactor;
    UpdatePending = false;
    // The period is in samples: 220 Hz at 44100 Hz is about 200.45.
    Period = double(audioRate) / (double(OctaveFactor[octave]) * SemitoneHz[semitone - 1]);
    NotePeriod = Period;
    GlideFactor = 1;
    // -1 means no glide: ControlUpdate steps while GlideAt <= GlideBlocks, which a GlideAt of 0 or
    // more then fails.
    GlideBlocks = -1;
    if (sounding && V && V->Glide >= 0) {
        // A ratio of periods, not of frequencies: sliding from 220 Hz up to 440 Hz starts at 2 and
        // falls to 1.
        GlideFrom = from / NotePeriod;
        int n = int(double(audioRate) * TimeMsForGlide(V->Glide) * 0.001 * 0.0078125);
        GlideBlocks = n >= 1 ? n : 1;
        GlideAt = 0;
        GlideFactor = GlideFrom;
        Period = NotePeriod * GlideFactor;
    }
    SetSteps();
    // Velocity 64 is neutral. With VelocityTone at 127, velocity 127 moves the cutoff up by 0.5
    // and velocity 0 moves it down by about 0.508; SetFilter clamps the sum.
    Tone = V ? 0.5 * (V->VelocityTone / 127.0) * ((velocity - 64) / 63.0) : 0;
    // A soft retrigger restarts envelopes and leaves the oscillator phases, filter memory and LFOs
    // as they are, which avoids a jump in the signal. The order of the array matters, since the
    // tests below pick out oscillator 2 and the detunes by index.
    if (soft) {
        Envelope* all[] = {&Osc[0].AmpEnv, &Osc[0].PulseEnv, &Osc[1].AmpEnv,    &Osc[1].PulseEnv, &CutoffEnv,
                           &ResonanceEnv,  &NoiseEnv,        &Osc[0].DetuneEnv, &Osc[1].DetuneEnv};
        for (int r = 0; r < VoicedRecords; ++r) {
            const bool osc2 = r == 2 || r == 3, detune = r >= 7;
            if (osc2 && !(Full && Sounds(V->Osc2Wave))) continue;
            if (detune && !Full) continue;
            all[r]->Retrigger();
        }
        // A pending update with no delay makes Render run ControlUpdate before the next sample, so
        // the new envelope stages take effect at once.
        UpdatePending = true;
        UpdateDelay = 0;
        return;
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
    // Without clearing the filter's memory, the tail of the previous note would ring into this
    // one.
    for (int k = 0; k < 4; ++k) FilterIn[k] = FilterOut[k] = 0;
    UpdatePending = true;
    UpdateDelay = 0;
}

void Voice::ControlUpdate(Process& p) {
    UpdatePending = true;
    UpdateDelay = ControlBlock;
    // The glide comes first because it rewrites the oscillator steps that the pulse steps below
    // are built on.
    if (GlideAt <= GlideBlocks) StepGlide();
    if (Full) {
        ControlUpdateFull(p);
        return;
    }
    for (Oscillator& o : Osc) {
        // The outputs before and after Advance are the two ends of a straight ramp over 128
        // samples: from 0.2 to 0.3 the step is 0.00078125. The next update begins at the value
        // this ramp was heading for.
        o.Amplitude = o.AmpEnv.Output();
        o.AmpEnv.Advance();
        o.AmplitudeStep = float((double(o.AmpEnv.Output()) - double(o.Amplitude)) * 0.0078125);
        uint32_t o0 = PulseOffset(o.PulseEnv.Output());
        o.PulseEnv.Advance();
        uint32_t o1 = PulseOffset(o.PulseEnv.Output());
        // The second phase runs at the oscillator's speed plus the change of width spread over 128
        // samples. A width shrinking by one table point adds -131072 a sample, which unsigned
        // wraparound carries correctly.
        o.PulseStep = o.PhaseStep + uint32_t(int64_t((double(o1) - double(o0)) * 0.0078125));
    }
    float y0 = NoiseEnv.Output();
    // The ends of the ramp are squared, not the samples between them, so the noise level moves in
    // straight lines from block to block.
    NoiseLevel = float(double(y0) * double(y0));
    NoiseEnv.Advance();
    float y1 = NoiseEnv.Output();
    NoiseStep = float((double(y1) * double(y1) - double(NoiseLevel)) * 0.0078125);
    // Each block starts at a fresh place among 8192 table entries, so the noise does not simply
    // loop through the table.
    NoiseIndex = p.Rand() & 0x1fff;
    // Cutoff and resonance use the output from before the advance and hold it for the block;
    // unlike the amplitudes they are not ramped.
    double c = CutoffEnv.Output();
    CutoffEnv.Advance();
    double q = ResonanceEnv.Output();
    ResonanceEnv.Advance();
    SetFilter(c, q);
}

// At the k-th update of a glide of T blocks the period is the note's times
// from^((T - k) / T); at the T-th, the note's own.
void Voice::StepGlide() {
    // The last step sets exactly 1 instead of trusting pow. From 2 over 4 blocks the factors are
    // 2, 1.68, 1.41, 1.19 and 1: five updates for four blocks, since the first one applies the
    // starting ratio.
    GlideFactor =
        GlideAt >= GlideBlocks ? 1.0 : std::pow(GlideFrom, double(GlideBlocks - GlideAt) / double(GlideBlocks));
    ++GlideAt;
    Period = NotePeriod * GlideFactor;
    SetSteps();
}

void Voice::SetSteps() {
    for (Oscillator& o : Osc) {
        // This is 2^32 divided by the period, so the 32-bit phase wraps once a cycle. A period of
        // 256 samples gives 16777216, one table point a sample.
        o.PhaseStep = Low32(16777216.0 / (Period / 256.0));
        o.PulseStep = o.PhaseStep;
    }
}

// The cutoff output moved by the note's velocity and held to 0..1; then the
// classic law, or the filter in Hz's points, interpolated.
void Voice::SetFilter(double c, double q) {
    if (Tone != 0) c = std::clamp(c + Tone, 0.0, 1.0);
    if (Hz && V && V->FilterHz) {
        double at = c * 256;
        int k = int(at);
        // At c = 1 the index would be 256 and the read of k + 1 would pass the end. Holding k at
        // 255 makes t equal 1, which yields the last point exactly.
        if (k > 255) k = 255;
        double t = at - k;
        CutoffCoef = Hz->Coef[k] + (Hz->Coef[k + 1] - Hz->Coef[k]) * t;
        Feedback = q * 3.3 * (Hz->Scale[k] + (Hz->Scale[k + 1] - Hz->Scale[k]) * t);
        return;
    }
    // The coefficient runs from 0.08 at c = 0 to 1.16 at c = 1, with a cubic curve that gives the
    // low end finer control.
    CutoffCoef = c * c * c * 1.0799999999999998 + 0.08;
    Feedback = q * 3.3;
}

void Voice::Render(Process& p, float* out, int count) {
    while (count > 0) {
        // Cuts the request at control updates. With 200 samples wanted and 50 until the next
        // update, it renders 50, updates, renders 128, updates, renders 22 and leaves 106 waiting.
        // A delay equal to count becomes 0, and the update runs at the start of the next call.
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
        // The ramp is summed in double within a span and rounded to float here, so where a span is
        // cut can show in the last bits.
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
            // The top 8 bits choose the table point and the low 24, scaled by 2^-24, give the
            // position between it and the next.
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
    FilterAndLimit(out, n);
}

// The four-pole low-pass with feedback, then the limiter, in place.
void Voice::FilterAndLimit(float* out, int n) {
    double a = CutoffCoef, fb = Feedback;
    for (int i = 0; i < n; ++i) {
        // The feedback takes the last pole's output from the previous sample, as this sample's is
        // not known yet.
        double u = double(out[i]) - fb * FilterOut[3];
        // The constant is 1/1.3^4. Each pole passes DC with gain 1.3/a, so this factor brings the
        // four together back to 1 when there is no feedback.
        u = a * a * a * a * 0.3501277966457756 * u;
        double v = u;
        for (int k = 0; k < 4; ++k) {
            double y = (0.3 * FilterIn[k] + v) + (1.0 - a) * FilterOut[k];
            FilterOut[k] = y;
            // The pole's old input is replaced only after it has been used, and the output then
            // becomes the next pole's input.
            FilterIn[k] = v;
            v = y;
        }
        out[i] = float(FilterOut[3]);
    }
    // The limiter works on the finished samples, so the filter's memory and feedback keep their
    // unlimited values.
    for (int i = 0; i < n; ++i) out[i] = LimitSample(out[i]);
}

// ------------------------------------------------------------ the full voice

Voicing::Voicing(int32_t sampleRate) : Detune{Record(sampleRate), Record(sampleRate)} {
    // A scale of 64 removes the envelope's effect and an offset of 96 holds the output at 0.5,
    // which Detuned treats as no shift.
    for (Record& r : Detune) {
        r.SetScale(64);
        r.SetOffset(96);
    }
}

// Decides between the classic and the full voice. A setting that just the full voice honours has
// to be tested here, or changing it would have no effect while the rest is at its defaults.
bool Voicing::SourcesAreDefault() const {
    if (Osc1Wave != WaveSaw || Osc2Wave != WaveOff || Osc2Octave != 0 || !Noise) return false;
    for (const Record& r : Detune)
        if (r.Attack != 50 || r.Decay != 60 || r.Sustain != 64 || r.Release != 80 || r.Scale != 64 || r.Offset != 96 ||
            r.Curve != 1 || !r.Enabled || r.Hold)
            return false;
    for (const Lfo& l : Lfos)
        if (l.Enabled) return false;
    return !CleanWaves;
}

namespace {

double CleanAt(const float* band, uint32_t phase) {
    // The top 11 bits select one of 2048 points. Reading e + 1 needs no wrap because each band
    // repeats its first point at index 2048.
    uint32_t e = phase >> 21;
    double frac = double(phase & 0x1FFFFF) * 4.76837158203125e-07;
    return double(band[e]) + (double(band[e + 1]) - double(band[e])) * frac;
}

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

// The step from the note: (o - 0.5) * 2 semitones, o in steps of 1/65536,
// the power of 2 as a product of a coarse and a fine one.
uint32_t Detuned(double step, float o) {
    // 0.5 becomes 32768, coarse 128 and fine 0, so the factor is exactly 1. An output of 1 raises
    // the pitch by one semitone and 0 lowers it by one.
    const int q = int(std::clamp(double(o), 0.0, 1.0) * 65536);
    const int coarse = q >> 8, fine = q & 255;
    const double factor =
        std::exp2((double(coarse * 256) / 65536 - 0.5) * 2 / 12) * std::exp2((double(fine) / 65536) * 2 / 12);
    return Low32(step * factor);
}

} // namespace

double Voice::LfoDraw() {
    // The voice has its own generator, so LFO draws do not disturb the shared sequence that places
    // the noise. Results run from -1 to 1.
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
    const Envelope* all[] = {&Osc[0].AmpEnv, &Osc[0].PulseEnv, &Osc[1].AmpEnv,    &Osc[1].PulseEnv, &CutoffEnv,
                             &ResonanceEnv,  &NoiseEnv,        &Osc[0].DetuneEnv, &Osc[1].DetuneEnv};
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
    // A fixed seed gives each hard-started note the same LFO noise. One value is drawn per record,
    // enabled or not, so switching one LFO does not change the starting values of the others.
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
        // This needs the pulse envelope triggered and the LFO phase and held value reset, all done
        // above; otherwise the starting width would come from the previous note.
        Osc[k].PulsePhase = PulseOffset(Modulated(Osc[k].PulseEnv.Output(), V->Lfos[width], LfoAt(width)));
    }
    NoiseLevel = 0;
    for (int k = 0; k < 4; ++k) FilterIn[k] = FilterOut[k] = 0;
    UpdatePending = true;
    UpdateDelay = 0;
}

void Voice::ControlUpdateFull(Process& p) {
    Envelope* env[VoicedRecords] = {&Osc[0].AmpEnv, &Osc[0].PulseEnv, &Osc[1].AmpEnv,    &Osc[1].PulseEnv, &CutoffEnv,
                                    &ResonanceEnv,  &NoiseEnv,        &Osc[0].DetuneEnv, &Osc[1].DetuneEnv};
    float o0[VoicedRecords], o1[VoicedRecords];
    for (int r = 0; r < VoicedRecords; ++r) {
        o0[r] = env[r]->Output();
        env[r]->Advance();
        o1[r] = env[r]->Output();
    }
    // Tested after the advance, so the LFOs stop with the block in which the last envelope goes
    // idle.
    const bool moving = !AllIdle();
    for (int r = 0; r < VoicedRecords; ++r) {
        const Lfo& lfo = V->Lfos[r];
        if (!lfo.Enabled) continue;
        // LfoMoving still holds the previous block's answer, so l0 repeats the value that block
        // ended on and the ramps join up.
        double l0 = LfoMoving ? LfoAt(r) : 0.0;
        double l1 = 0;
        if (moving) {
            // Rate 0 is 0.05 Hz and rate 127 is 20 Hz, with equal steps giving equal ratios. At
            // 44100 Hz the fastest LFO moves about 0.058 of a cycle per block.
            double hz = 0.05 * std::pow(400.0, std::clamp(lfo.Rate, 0, 127) / 127.0);
            double step = NoteRate > 0 ? hz * (4294967296.0 * 128 / NoteRate) : 0;     // no rate: no movement
            uint32_t next = LfoPhase[r] + (step < 4294967296.0 ? uint32_t(step) : 0u); // a cycle or more: none
            if (next < LfoPhase[r]) LfoHeld[r] = LfoDraw();                            // a new cycle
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
        // A silent oscillator gets zero amplitude here, while its phases go on running in
        // RenderSpanFull.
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
    // Drawn even with the noise off, so that switch does not alter the random sequence seen by
    // other voices.
    NoiseIndex = p.Rand() & 0x1fff;
    SetFilter(o0[4], o0[5]);
    // This has to come last: it reads the wave kind and both steps set above.
    PickBands();
}

// Clean waves: below the step of C-4 the classic cycle; above, the copy
// with the most harmonics whose top one, times the step (the faster of a
// pulse's two), stays below half the phase's range.
void Voice::PickBands() {
    for (int k = 0; k < 2; ++k) {
        Band[k] = nullptr;
        if (!V->CleanWaves) continue;
        uint32_t step = Osc[k].PhaseStep;
        if (Osc[k].Wave == WavePulse) {
            uint32_t pulse = Osc[k].PulseStep;
            // A step above half the range is a phase running backwards, so its size is what counts
            // for the harmonics.
            if (pulse > 0x80000000u) pulse = uint32_t(0) - pulse;
            if (pulse > step) step = pulse;
        }
        if (step < Low32(16777216.0 / ((double(LastRate) / 130.8127) / 256.0))) continue;
        if (step > 0x80000000u) step = uint32_t(0) - step;
        // A step of 16777216 rejects the 128-harmonic copy, whose product is exactly 2^31, and
        // takes the next, with 101. The search stops at copy 18, the fundamental alone, even if
        // that one does not meet the limit.
        int b = 0;
        while (b < 18 && uint64_t(Clean->Limit[b]) * step >= 0x80000000ull) ++b;
        Band[k] = Clean->Band[b];
    }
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
        // The oscillators add to the buffer, so it must be cleared when no noise overwrites it.
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        NoiseIndex = (NoiseIndex + n) & (NoiseEntries - 1);
    }
    for (Oscillator& o : Osc) {
        uint32_t phase = o.Phase, pulse = o.PulsePhase;
        double amp = o.Amplitude;
        const float* band = Band[&o - Osc];
        auto wave = [&](uint32_t at) { return band ? CleanAt(band, at) : Interpolated(p, at); };
        for (int i = 0; i < n; ++i) {
            if (o.Wave == WaveSaw) out[i] = float(wave(phase) * amp + double(out[i]));
            // A pulse is the difference of two readings of the same cycle, a pulse width apart;
            // any constant part of the cycle cancels.
            if (o.Wave == WavePulse) out[i] = float((wave(phase) - wave(pulse)) * amp + double(out[i]));
            if (o.Wave != WaveOff) amp = amp + double(o.AmplitudeStep);
            phase = phase + o.PhaseStep;
            pulse = pulse + o.PulseStep;
        }
        if (o.Wave != WaveOff) o.Amplitude = float(amp);
        o.Phase = phase;
        o.PulsePhase = pulse;
    }
    FilterAndLimit(out, n);
}

// ------------------------------------------------------------ machine

Machine::Machine(Process& p, const int32_t* audioRate)
    : P(p), AudioRate(audioRate), Patch{Record(p.SampleRate), Record(p.SampleRate), Record(p.SampleRate),
                                        Record(p.SampleRate), Record(p.SampleRate), Record(p.SampleRate),
                                        Record(p.SampleRate)},
      Voiced(p.SampleRate) {
    for (int i = 0; i < MaxTracks; ++i) {
        // 255 lies outside 0 to 127, so ApplyValues takes it as no new velocity and keeps the
        // track's stored one.
        Velocities[i] = 255;
        TrackVelocity[i] = 127;
        Gain[i] = 1;
    }
}

// The records' times are derived again at the machine's own rate.
void Machine::Initialize() {
    P.SampleRate = *AudioRate;
    // The two extra records are the detunes. Setting each time to its own raw value recomputes its
    // block count at the new rate.
    for (int i = 0; i < PatchRecords + 2; ++i) {
        Record& r = RecordToSet(i);
        r.SetAttack(r.Attack, *AudioRate);
        r.SetDecay(r.Decay, *AudioRate);
        r.SetRelease(r.Release, *AudioRate);
    }
    // The tables must exist before the loop below hands their clean copies to the voices as a bare
    // pointer.
    P.LoadTables();
    if (*AudioRate != 44100 && *AudioRate > 0) Hz = std::make_unique<HzFilter>(*AudioRate);
    for (Voice& v : Voices) {
        v.Bind(Patch, &Voiced);
        v.Hz = Hz.get();
        v.Clean = P.Clean.get();
    }
}

void Machine::ApplyValues() {
    // The mode must be settled before ApplyNote, which uses it to choose what to trigger.
    for (Voice& v : Voices) v.Full = !Voiced.SourcesAreDefault();
    for (int i = 0; i < ActiveTracks(); ++i) {
        if (Velocities[i] <= 127) TrackVelocity[i] = Velocities[i];
        const uint8_t note = Notes[i];
        const bool playable = (note & 15) >= 1 && (note & 15) <= 12 && (note >> 4) <= 9;
        // The gain changes with a playable note alone, so a velocity that arrives with a release
        // does not make the fading note jump. With VelocityLevel and velocity both 64 the gain is
        // about 0.75; level 0 ignores velocity.
        if (playable) {
            const int l = Voiced.VelocityLevel, v = TrackVelocity[i];
            Gain[i] = l == 127 ? (v == 127 ? 1.0f : float(v) / 127.0f) : float(1.0 - l / 127.0 * (1.0 - v / 127.0));
        }
        Voices[i].ApplyNote(note, *AudioRate, TrackVelocity[i]);
    }
}

bool Machine::Render(float* buffer, int count, Mixing* mix) {
    int n = ActiveTracks();
    if (count <= 0) return n >= 1;
    // Checked again for each buffer, so changed source settings apply to notes already sounding.
    for (Voice& v : Voices) v.Full = !Voiced.SourcesAreDefault();
    if (n >= 2 && int(Scratch.size()) < count) Scratch.resize(count);
    for (int i = 0; i < n; ++i) {
        if (i == 0) {
            // The first track renders straight into the caller's buffer and overwrites it, so the
            // others can be added to it. With no active tracks the buffer is left untouched and
            // the result is false.
            Voices[0].Render(P, buffer, count);
            if (Gain[0] != 1)
                for (int j = 0; j < count; ++j) buffer[j] = buffer[j] * Gain[0];
            continue;
        }
        if (mix) ++mix->ScratchCalls;
        Voices[i].Render(P, Scratch.data(), count);
        if (Gain[i] != 1)
            for (int j = 0; j < count; ++j) Scratch[j] = Scratch[j] * Gain[i];
        for (int j = 0; j < count; ++j) buffer[j] += Scratch[j];
        if (mix) mix->AddCounts.push_back(unsigned(count));
    }
    return n >= 1;
}

} // namespace lumo_model

// ------------------------------------------------------------ the playing options' tables

namespace lumo_model {

namespace {

const double Pi = 3.14159265358979323846;

// The four poles' -3 dB corner at feedback 0, in Hz. Each pole
// (1 + 0.3 z^-1) / (1 - p z^-1), p = 1 - a, is to fall to g = 10^(-0.3/4) of
// its power at DC; with x = cos w that is the line
// (1 + m^2 + 2mx)(1 - p)^2 = (1 + m)^2 g (1 + p^2 - 2px), m = 0.3. A filter
// still above it at half the rate has its corner there.
double Corner(double a, double rate) {
    const double p = 1 - a, m = 0.3;
    const double line = (1 + m) * (1 + m) * std::pow(10.0, -0.3 / 4);
    if ((1 + m * m + 2 * m * -1.0) * (1 - p) * (1 - p) - line * (1 + p * p - 2 * p * -1.0) >= 0) return rate / 2;
    double x = (line * (1 + p * p) - (1 + m * m) * (1 - p) * (1 - p)) / (2 * m * (1 - p) * (1 - p) + 2 * p * line);
    // Rounding could push x slightly outside -1..1, where acos gives NaN.
    x = std::clamp(x, -1.0, 1.0);
    return std::acos(x) * rate / (2 * Pi);
}

std::complex<double> PoleAt(double a, double w) {
    const std::complex<double> z = std::polar(1.0, -w);
    return (1.0 + 0.3 * z) / (1.0 - (1.0 - a) * z);
}

// The loop (one sample's delay, then the poles) at its first -180 degrees:
// bracketed in 512 steps up to half the rate, then halved 60 times; its gain there.
double TurnGain(double a) {
    // One pole's angle is multiplied by 4 instead of taking the angle of the fourth power, which
    // would wrap at 180 degrees and hide the crossing. Adding Pi puts the crossing at 0.
    auto phase = [&](double w) { return -w + 4 * std::arg(PoleAt(a, w)) + Pi; };
    double lo = 0, hi = Pi;
    for (int k = 1; k <= 512; ++k) {
        const double w = Pi * k / 512;
        if (phase(w) <= 0) {
            hi = w;
            break;
        }
        lo = w;
    }
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        if (phase(mid) > 0)
            lo = mid;
        else
            hi = mid;
    }
    const double w = (lo + hi) / 2;
    // The same input gain as in FilterAndLimit is included, so this is the loop's gain for a
    // feedback of 1.
    return a * a * a * a * 0.3501277966457756 * std::pow(std::abs(PoleAt(a, w)), 4);
}

} // namespace

HzFilter::HzFilter(int32_t rate) : Rate(rate) {
    for (int k = 0; k <= 256; ++k) {
        const double c = double(k) / 256;
        const double a = c * c * c * 1.0799999999999998 + 0.08;
        // The corner this cutoff has at 44100 Hz is the target. The halving relies on the corner
        // rising with the coefficient. If a lower rate cannot reach the target, lo climbs each
        // time and the result ends at the upper bound, 1.16.
        const double want = Corner(a, 44100);
        double lo = 1e-4, hi = 1.0799999999999998 + 0.08; // the classic law's most open
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            if (Corner(mid, rate) < want)
                lo = mid;
            else
                hi = mid;
        }
        Coef[k] = (lo + hi) / 2;
        // Multiplying the feedback by this ratio gives the loop the same gain at its turning point
        // as at 44100 Hz, so resonance builds up at the same setting.
        Scale[k] = TurnGain(a) / TurnGain(Coef[k]);
    }
}

// The cycle's Fourier series (the last harmonic, at half its 256 points'
// rate, a cosine counted once), then each copy's harmonics up to
// 128 * 2^(-k/3) (rounded down; the last copy the fundamental alone)
// summed at 2048 points, the first point repeated at the end.
CleanWaves::CleanWaves(const int16_t* cycle) {
    double re[129], im[129];
    for (int h = 0; h <= 128; ++h) {
        double sr = 0, si = 0;
        for (int n = 0; n < 256; ++n) {
            const double w = 2 * Pi * h * n / 256;
            sr += cycle[n] * std::cos(w);
            si -= cycle[n] * std::sin(w);
        }
        // The constant and harmonic 128 have no mirrored partner in a 256-point transform, so they
        // are not doubled.
        const double weight = (h == 0 || h == 128 ? 1.0 : 2.0) / 256;
        re[h] = sr * weight;
        im[h] = si * weight;
    }
    // One cycle of each function is tabulated so the sums below can look up harmonic h at h * n
    // modulo 2048 instead of calling cos and sin.
    std::vector<double> cosine(2048), sine(2048);
    for (int n = 0; n < 2048; ++n) {
        cosine[size_t(n)] = std::cos(2 * Pi * n / 2048);
        sine[size_t(n)] = std::sin(2 * Pi * n / 2048);
    }
    for (int b = 0; b < 19; ++b) {
        // Three copies to the octave: copy 0 keeps 128 harmonics, copy 3 keeps 64 and copy 6 keeps
        // 32. The formula would give 2 for the last copy, which is set to 1 instead.
        Limit[b] = b == 18 ? 1 : int(std::floor(128 * std::exp2(-double(b) / 3)));
        for (int n = 0; n < 2048; ++n) {
            double sum = re[0];
            for (int h = 1; h <= Limit[b]; ++h) {
                const int at = (h * n) % 2048;
                sum += re[h] * cosine[size_t(at)] - im[h] * sine[size_t(at)];
            }
            Band[b][n] = float(sum);
        }
        Band[b][2048] = Band[b][0];
    }
}

} // namespace lumo_model
