// The playing options of the voicing, each against its law and against the
// machine without it: velocity, and what each leaves exact when it is off.
#include "frontend/PatchFile.h"
#include "patch/Voicing.h"
#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/model/EngineModel.h"
#include "tests/support/Dice.h"
#include "tests/support/MachineRig.h"
#include "tests/support/ModelRig.h"
#include "tests/support/TestHost.h"
#include "tests/support/Seed.h"
#include "voice/Bits.h"
#include "voice/CleanWaves.h"
#include "voice/Random.h"
#include "voice/SampleChain.h"
#include "voice/SilentTail.h"
#include "voice/SoundState.h"
#include "voice/Tables.h"
#include "voice/Velocity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" void DSP_Add(float* dst, const float* src, unsigned int count) {
    for (unsigned i = 0; i < count; ++i) dst[i] += src[i];
}

namespace {

// A machine as a host drives it, with a patch from patches/ if named, and
// a noise generator of its own, so that two rigs play the same noise. The
// process's SampleRate is the rig's while it lives, 44100 after.
struct Rig : support::MachineRig {
    explicit Rig(int rate = 44100, const char* patch = nullptr, int tracks = 1)
        : MachineRig((SampleRate.store(rate), rate), tracks, 0.0f, true) {
        if (patch) {
            PatchFile file;
            std::string error;
            EXPECT_TRUE(LoadPatchFile(std::string(LUMO_SOURCE_DIR) + "/patches/" + patch + ".txt", file, error))
                << error;
            ApplyPatch(file, M->Patch, M->Voicing, rate); // the whole patch, its voicing too
        }
    }
    ~Rig() { SampleRate.store(44100); }
    void Note(uint8_t note, uint8_t velocity = NoVelocity, int track = 0) { MachineRig::Note(track, note, velocity); }
};

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Bits(a[i]) != Bits(b[i])) return false;
    return true;
}

double Rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return std::sqrt(sum / double(x.size()));
}

constexpr uint8_t kA4 = MakeNote(4, 10);

} // namespace

// ---------------------------------------------------------------- velocity

// LEVEL 127 is the LV2 build's v / 127 as one float division, for every
// velocity; LEVEL 0 leaves every note at 1; between, the straight line.
TEST(VelocityLaw, GainAtTheEndsAndBetween) {
    for (int v = 0; v <= 127; ++v) {
        EXPECT_EQ(Bits(VelocityGain(127, v)), Bits(v == 127 ? 1.0f : float(v) / 127.0f)) << v;
        EXPECT_EQ(VelocityGain(0, v), 1.0f) << v;
    }
    EXPECT_FLOAT_EQ(VelocityGain(64, 0), float(1 - 64.0 / 127));
    EXPECT_FLOAT_EQ(VelocityGain(64, 127), 1.0f);
    EXPECT_EQ(VelocityToneOffset(127, 127), 0.5);
    EXPECT_EQ(VelocityToneOffset(127, 64), 0.0);
    EXPECT_EQ(VelocityToneOffset(0, 127), 0.0);
    EXPECT_DOUBLE_EQ(VelocityToneOffset(127, 1), -0.5);
}

// The Velocity byte under LEVEL 127: the note's samples are its velocity's
// gain times those of a note at full velocity, to the bit; Empty keeps the
// track's velocity; no velocity at all is full velocity; LEVEL 0 ignores it.
TEST(Velocity, TheByteScalesTheNote) {
    Rig plain;
    plain.Note(kA4);
    const std::vector<float> full = plain.Render(2000);

    struct Case {
        int level;
        std::vector<uint8_t> bytes; // the Velocity byte of each note start, the last one rendered
        float gain;
    };
    const Case cases[] = {
        {127, {40}, 40.0f / 127.0f},
        {127, {NoVelocity}, 1.0f},               // never a velocity: 127
        {127, {40, NoVelocity}, 40.0f / 127.0f}, // Empty: no change
        {127, {40, 127}, 1.0f},
        {0, {40}, 1.0f}, // velocity ignored
        {64, {0}, VelocityGain(64, 0)},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.M->Voicing.VelocityLevel = c.level;
        for (uint8_t byte : c.bytes) rig.Note(kA4, byte);
        const std::vector<float> out = rig.Render(2000);
        bool same = true;
        for (size_t i = 0; i < out.size() && same; ++i) same = Bits(out[i]) == Bits(full[i] * c.gain);
        EXPECT_TRUE(same) << "level " << c.level << ", last byte " << int(c.bytes.back());
    }
}

// A velocity byte without a note sets the next note's velocity, not the
// sounding one's.
TEST(Velocity, AByteAloneWaitsForTheNextNote) {
    Rig plain, rig;
    rig.M->Voicing.VelocityLevel = 127;
    plain.Note(kA4);
    rig.Note(kA4);
    EXPECT_TRUE(SameBits(plain.Render(500), rig.Render(500)));
    rig.Note(NoNote, 20);
    EXPECT_TRUE(SameBits(plain.Render(500), rig.Render(500)));
    rig.Note(kA4);
    plain.Note(kA4);
    const std::vector<float> quiet = rig.Render(500), loud = plain.Render(500);
    EXPECT_NEAR(Rms(quiet) / Rms(loud), 20.0 / 127, 1e-6);
}

// TONE opens the cutoff by the note's velocity: the first control update's
// coefficient is that of the cutoff output (0 right after the trigger) plus
// the offset, held to 0..1; at 64 nothing moves (the very bits of TONE 0);
// a note above it is brighter, one below darker.
TEST(Velocity, ToneMovesTheCutoff) {
    auto coefficient = [](double c) { return c * c * c * 1.0799999999999998 + 0.08; };
    Rig plain;
    plain.Note(kA4);
    const std::vector<float> reference = plain.Render(4000);
    struct Case {
        int velocity;
        double cutoff; // the first update's cutoff output
    };
    for (Case c : {Case{127, 0.5}, Case{96, 0.5 * 32 / 63.0}, Case{64, 0}, Case{20, 0}}) {
        Rig rig;
        rig.M->Voicing.VelocityTone = 127;
        rig.Note(kA4, uint8_t(c.velocity));
        std::vector<float> out = rig.Render(1);
        EXPECT_EQ(rig.M->Voices[0].Filter.CutoffCoef, coefficient(c.cutoff)) << c.velocity;
        const std::vector<float> rest = rig.Render(3999);
        out.insert(out.end(), rest.begin(), rest.end());
        if (c.velocity == 64)
            EXPECT_TRUE(SameBits(out, reference));
        else
            EXPECT_EQ(c.velocity > 64, Rms(out) > Rms(reference)) << c.velocity;
    }
}

// ---------------------------------------------------------------- filter in Hz

namespace {

// The gain of the engine's own filter stage, coefficient a and feedback fb
// at `rate`, for a sine of `hz`: RMS out over RMS in once it has settled.
double FilterGainAt(double a, double fb, double hz, int rate) {
    FilterState filter;
    filter.CutoffCoef = a;
    filter.Feedback = fb;
    SilentTail tail;
    tail.Skip = false;
    constexpr int kChunk = 1024;
    float samples[kChunk];
    const int settle = rate / 8, measure = rate / 8;
    double in = 0, out = 0;
    for (int start = 0; start < settle + measure; start += kChunk) {
        for (int n = 0; n < kChunk; ++n) samples[n] = float(1000 * std::sin(2 * M_PI * hz * (start + n) / rate));
        double chunkIn = 0;
        for (float s : samples) chunkIn += double(s) * s;
        FilterStage(filter, tail, samples, kChunk);
        if (start < settle) continue;
        in += chunkIn;
        for (float s : samples) out += double(s) * s;
    }
    return std::sqrt(out / in);
}

// Where the gain has fallen to 1/sqrt(2) of the gain at DC (bisected in
// octaves), and the highest point of the gain (scanned in twelfths of an
// octave, then in cents around the best).
double MeasuredCornerHz(double a, int rate) {
    const double dc = FilterGainAt(a, 0, 5, rate);
    double lo = 20, hi = rate / 2.0;
    for (int i = 0; i < 24; ++i) {
        const double mid = std::sqrt(lo * hi);
        (FilterGainAt(a, 0, mid, rate) > dc / std::sqrt(2.0) ? lo : hi) = mid;
    }
    return std::sqrt(lo * hi);
}
struct Peak {
    double Hz, Db;
};
Peak MeasuredPeak(double a, double fb, int rate) {
    const double dc = FilterGainAt(a, fb, 5, rate);
    Peak best{0, -1e9};
    for (double hz = 50; hz < rate / 2.0; hz *= std::pow(2.0, 1 / 12.0)) {
        const double db = 20 * std::log10(FilterGainAt(a, fb, hz, rate) / dc);
        if (db > best.Db) best = {hz, db};
    }
    for (double hz = best.Hz / std::pow(2.0, 1 / 12.0); hz < best.Hz * std::pow(2.0, 1 / 12.0);
         hz *= std::pow(2.0, 1 / 1200.0)) {
        const double db = 20 * std::log10(FilterGainAt(a, fb, hz, rate) / dc);
        if (db > best.Db) best = {hz, db};
    }
    return best;
}

// A voice's coefficients at `rate` under a steady cutoff and resonance
// (scale 64: the offset alone), as its first control update sets them.
FilterState SteadyFilter(int rate, int law, int cutoffOffset, int resonanceOffset) {
    Rig rig(rate);
    rig.M->Voicing.Filter = law;
    SetScale(rig.M->Patch.Cutoff, 64);
    SetOffset(rig.M->Patch.Cutoff, cutoffOffset);
    SetScale(rig.M->Patch.Resonance, 64);
    SetOffset(rig.M->Patch.Resonance, resonanceOffset);
    rig.Note(kA4);
    rig.Render(1);
    return rig.M->Voices[0].Filter;
}

} // namespace

// At 44.1 kHz the filter in Hz is the classic filter, to the bit, with a
// resonant patch and every render path.
TEST(FilterInHz, ClassicBitsAt44100) {
    for (int tracks : {1, 3}) {
        Rig classic(44100, "lead", tracks), hz(44100, "lead", tracks);
        hz.M->Voicing.Filter = kFilterHz;
        for (Rig* rig : {&classic, &hz})
            for (int t = 0; t < tracks; ++t) rig->Note(MakeNote(3 + t, 1 + 3 * t), NoVelocity, t);
        EXPECT_TRUE(SameBits(classic.Render(20000), hz.Render(20000))) << tracks << " tracks";
    }
}

// The corner of the engine's filter, measured, at 48 and 96 kHz within 5%
// of the corner at 44.1 kHz, from a dark cutoff to a fully open one; the
// classic law's corner moves with the rate.
TEST(FilterInHz, CornerInHzAtEveryRate) {
    for (int offset : {64, 80, 96, 112, 127}) {
        const double at44 = MeasuredCornerHz(SteadyFilter(44100, kFilterClassic, offset, 64).CutoffCoef, 44100);
        for (int rate : {48000, 96000}) {
            const double hz = MeasuredCornerHz(SteadyFilter(rate, kFilterHz, offset, 64).CutoffCoef, rate);
            EXPECT_NEAR(hz / at44, 1.0, 0.05)
                << "cutoff offset " << offset << " at " << rate << ": " << hz << " Hz against " << at44 << " Hz";
        }
        const double classic96 = MeasuredCornerHz(SteadyFilter(96000, kFilterClassic, offset, 64).CutoffCoef, 96000);
        if (offset < 127) {
            EXPECT_GT(classic96 / at44, 1.5) << offset;
        }
    }
}

// With the resonance up, the peak stands where it stands at 44.1 kHz and
// rises as high.
TEST(FilterInHz, ResonancePeakAtEveryRate) {
    for (int offset : {80, 96, 112}) {
        const FilterState f44 = SteadyFilter(44100, kFilterClassic, offset, 110);
        const Peak at44 = MeasuredPeak(f44.CutoffCoef, f44.Feedback, 44100);
        for (int rate : {48000, 96000}) {
            const FilterState f = SteadyFilter(rate, kFilterHz, offset, 110);
            const Peak p = MeasuredPeak(f.CutoffCoef, f.Feedback, rate);
            EXPECT_NEAR(p.Hz / at44.Hz, 1.0, 0.03)
                << offset << " at " << rate << ": " << p.Hz << " Hz against " << at44.Hz << " Hz";
            EXPECT_NEAR(p.Db, at44.Db, 0.25) << offset << " at " << rate;
        }
    }
}

// ---------------------------------------------------------------- retrigger

namespace {

// One track playing an arpeggio up and down, a note every `spacing`
// samples; the rendered samples and each note's first sample.
struct Arpeggio {
    std::vector<float> Samples;
    std::vector<size_t> Starts;
};
Arpeggio PlayArpeggio(const char* patch, int mode, int spacing, int glide = kGlideOff) {
    Rig rig(44100, patch);
    rig.M->Voicing.RetriggerMode = mode;
    rig.M->Voicing.Glide = glide;
    const uint8_t notes[] = {MakeNote(4, 1), MakeNote(4, 5), MakeNote(4, 8), MakeNote(5, 1),
                             MakeNote(4, 8), MakeNote(4, 5), MakeNote(4, 1), MakeNote(3, 8)};
    Arpeggio a;
    for (uint8_t note : notes) {
        a.Starts.push_back(a.Samples.size());
        rig.Note(note);
        // Off the control grid, as a host's rows fall.
        const std::vector<float> out = rig.Render(spacing);
        a.Samples.insert(a.Samples.end(), out.begin(), out.end());
    }
    return a;
}

double LargestStep(const std::vector<float>& x, size_t from, size_t to) {
    double most = 0;
    for (size_t n = from < 1 ? 1 : from; n < to && n < x.size(); ++n)
        most = std::max(most, std::fabs(double(x[n]) - x[n - 1]));
    return most;
}

} // namespace

// A one-track arpeggio with every factory patch: with soft retrigger the
// largest step where a note starts (its first samples) is no larger than
// the largest step of the same note's steady second half; with hard
// retrigger the lead and the pad click well above it.
TEST(Retrigger, SoftStartsStepNoMoreThanTheSteadyPart) {
    constexpr int kSpacing = 11025 + 37; // a quarter second, off the block grid
    constexpr size_t kAround = 16;       // samples of the start looked at
    std::vector<std::string> patches;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(LUMO_SOURCE_DIR) + "/patches"))
        if (entry.path().extension() == ".txt") patches.push_back(entry.path().stem().string());
    ASSERT_FALSE(patches.empty());
    for (const std::string& patch : patches) {
        for (int mode : {kRetriggerSoft, kRetriggerHard}) {
            const Arpeggio a = PlayArpeggio(patch.c_str(), mode, kSpacing);
            double worst = -1e9; // start step over steady step, in dB
            for (size_t k = 1; k < a.Starts.size(); ++k) {
                const size_t start = a.Starts[k], end = start + kSpacing;
                const double atStart = LargestStep(a.Samples, start, start + kAround);
                const double steady = LargestStep(a.Samples, start + kSpacing / 2, end);
                if (steady > 0) worst = std::max(worst, 20 * std::log10(atStart / steady));
            }
            if (mode == kRetriggerSoft) {
                EXPECT_LE(worst, 0.0) << patch;
            } else if (patch == "lead" || patch == "pad") {
                EXPECT_GT(worst, 3.0) << patch;
            }
        }
    }
}

// Soft retrigger only changes notes on a sounding voice: a note on a silent
// one (the first, and one after the last has faded) starts as hard.
TEST(Retrigger, SilentVoiceStartsAsHard) {
    Rig hard, soft;
    soft.M->Voicing.RetriggerMode = kRetriggerSoft;
    for (Rig* rig : {&hard, &soft}) rig->Note(kA4);
    EXPECT_TRUE(SameBits(hard.Render(60000), soft.Render(60000))); // the default note fades in 0.6 s
    ASSERT_FALSE(soft.M->Voices[0].Sounding());
    for (Rig* rig : {&hard, &soft}) rig->Note(MakeNote(5, 3));
    EXPECT_TRUE(SameBits(hard.Render(3000), soft.Render(3000)));
}

// The envelope's soft retrigger: the attack's length again, from the level
// it stands at up to 1.
TEST(Retrigger, EnvelopeRestartsItsAttackFromItsLevel) {
    ParamData record;
    Envelope e;
    e.SetParamData(&record);
    e.Trigger();
    for (int i = 0; i < 30; ++i) e.Advance(); // into the decay
    const float level = e.Level;
    ASSERT_EQ(e.Stage, StageDecay);
    e.Retrigger();
    EXPECT_EQ(e.Stage, StageAttack);
    EXPECT_EQ(e.Level, level);
    EXPECT_EQ(e.Counter, Relaxed(record.AttackBlocks));
    EXPECT_EQ(e.Rate, float((1.0 - level) / Relaxed(record.AttackBlocks)));
    for (int i = 0; i < Relaxed(record.AttackBlocks); ++i) e.Advance();
    EXPECT_EQ(e.Stage, StageDecay);
    EXPECT_EQ(e.Level, 1.0f);
}

// ---------------------------------------------------------------- glide

namespace {

// The pitch, in semitones from A-4 (220 Hz), that a phase step plays at `rate`.
double SemitonesFromA4(uint32_t step, int rate) {
    const double hz = double(step) / 4294967296.0 * rate;
    return 12 * std::log2(hz / 220.0);
}

// A-4, then A-5 on the sounding voice; the pitch at each control update
// from the second note on, one entry per block.
std::vector<double> GlideCurve(int rate, int glide, int blocks, int mode = kRetriggerHard) {
    Rig rig(rate, "lead");
    rig.M->Voicing.Glide = glide;
    rig.M->Voicing.RetriggerMode = mode;
    rig.Note(kA4);
    rig.Render(5000);
    rig.Note(MakeNote(5, 10));
    std::vector<double> pitch;
    for (int b = 0; b < blocks; ++b) {
        rig.Render(kControlBlock); // the update due first thing, then its block
        pitch.push_back(SemitonesFromA4(rig.M->Voices[0].Oscillators[0].PhaseStep, rate));
    }
    return pitch;
}

} // namespace

// A glide of knob v takes the attack's time for v, at every rate: the first
// update after the note plays the previous note's pitch, the pitch then
// moves in equal steps of semitones, and the T-th update plays the new
// note exactly as a note without glide does.
TEST(Glide, PitchSlidesOverTheAttacksTime) {
    const int knob = 80; // 10^(80 * 0.03359375) = 487 ms
    const double ms = std::pow(10.0, knob * 0.03359375);
    for (int rate : {44100, 96000}) {
        const int blocks = AttackBlocksAt(knob, rate);
        EXPECT_NEAR(blocks * kControlBlock * 1000.0 / rate, ms, 1000.0 * kControlBlock / rate) << rate;
        const std::vector<double> curve = GlideCurve(rate, knob, blocks + 3);
        const std::vector<double> plain = GlideCurve(rate, kGlideOff, 1);
        EXPECT_NEAR(curve[0], 0, 1e-4) << rate; // from A-4
        for (int k = 0; k <= blocks; ++k)
            EXPECT_NEAR(curve[size_t(k)], 12.0 * k / blocks, 1e-4) << rate << " block " << k;
        EXPECT_EQ(curve[size_t(blocks)], plain[0]) << rate;
        EXPECT_EQ(curve.back(), plain[0]) << rate;
    }
}

// Glide only moves between notes on a sounding voice: the first note, and
// a note after silence, start at their own pitch; the voicing off is today.
TEST(Glide, OnlyFromASoundingNote) {
    Rig off, on;
    on.M->Voicing.Glide = 100;
    for (Rig* rig : {&off, &on}) rig->Note(kA4);
    EXPECT_TRUE(SameBits(off.Render(60000), on.Render(60000)));
    ASSERT_FALSE(on.M->Voices[0].Sounding());
    for (Rig* rig : {&off, &on}) rig->Note(MakeNote(6, 2));
    EXPECT_TRUE(SameBits(off.Render(2000), on.Render(2000)));
}

// With soft retrigger too, the glide goes on without a jump: the pitch
// moves, the envelopes restart from where they stand.
TEST(Glide, WithSoftRetrigger) {
    const std::vector<double> curve = GlideCurve(44100, 60, 4, kRetriggerSoft);
    EXPECT_NEAR(curve[0], 0, 1e-4);
    EXPECT_NEAR(curve[1], 12.0 / AttackBlocksAt(60, 44100), 1e-4);
}

// The legato entry point: the pitch moves, the note goes on (its
// envelopes are not restarted); without glide it takes the new pitch at
// the next update.
TEST(Glide, LegatoMovesThePitchOnly) {
    for (int glide : {kGlideOff, 40}) {
        Rig rig(44100, "lead");
        rig.M->Voicing.Glide = glide;
        rig.Note(kA4);
        rig.Render(5000 - 5000 % kControlBlock);
        Voice& voice = rig.M->Voices[0];
        const Envelope amp = voice.Oscillators[0].AmpEnvelope;
        voice.Legato(MakeNote(5, 10));
        EXPECT_EQ(voice.Oscillators[0].AmpEnvelope.Stage, amp.Stage);
        EXPECT_EQ(voice.Oscillators[0].AmpEnvelope.Counter, amp.Counter);
        const int blocks = glide == kGlideOff ? 0 : AttackBlocksAt(glide, 44100);
        for (int b = 0; b <= blocks; ++b) rig.Render(kControlBlock);
        EXPECT_NEAR(SemitonesFromA4(voice.Oscillators[0].PhaseStep, 44100), 12, 1e-4) << glide;
    }
}

// ---------------------------------------------------------------- clean waves

namespace {

// In place, radix 2; n a power of two.
void Fft(std::vector<double>& re, std::vector<double>& im) {
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / double(len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const double wr = std::cos(angle * double(k)), wi = std::sin(angle * double(k));
                const size_t a = i + k, b = i + k + len / 2;
                const double xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - xr;
                im[b] = im[a] - xi;
                re[a] += xr;
                im[a] += xi;
            }
    }
}

// The energy off the harmonics of `hz` against the energy on them, in dB:
// a four-term Blackman-Harris window (side lobes below -92 dB), and each
// harmonic (and DC) taking the bins within kLobe of it.
double OffHarmonicDb(const std::vector<float>& x, double hz, int rate) {
    constexpr double kLobe = 8;
    const size_t n = x.size();
    std::vector<double> re(n), im(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2 * M_PI * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        re[i] = x[i] * w;
    }
    Fft(re, im);
    const double binHz = double(rate) / double(n);
    double on = 0, off = 0;
    for (size_t k = 0; k <= n / 2; ++k) {
        const double f = double(k) * binHz;
        const double harmonic = std::round(f / hz) * hz;
        const double power = re[k] * re[k] + im[k] * im[k];
        (std::fabs(f - harmonic) <= kLobe * binHz ? on : off) += power;
    }
    return 10 * std::log10(off / on);
}

// The oscillator alone, amplitude 1, through its stage as the full voice
// renders it: a saw, or a pulse a quarter cycle wide; clean reads the copy
// the voice would choose.
std::vector<float> OscillatorAlone(uint8_t note, int rate, bool clean, bool pulse, double* hz) {
    static const double kSemitoneHz[12] = {130.8127, 138.5913, 146.8324, 155.5635, 164.8138, 174.6141,
                                           184.9972, 195.9977, 207.6523, 220.0,    233.0819, 246.9417};
    const double noteHz = kSemitoneHz[NoteSemitone(note) - 1] * std::exp2(NoteOctave(note) - 4);
    Oscillator osc;
    osc.PhaseStep = uint32_t(int64_t(16777216.0 / ((rate / noteHz) / 256)));
    osc.PulseStep = osc.PhaseStep;
    osc.PulsePhase = 64u << 24;
    osc.Amplitude = 1;
    osc.Wave = pulse ? kWavePulse : kWaveSaw;
    osc.Band = clean ? CleanBandFor(osc.PhaseStep, CleanClassicBelow(rate)) : nullptr;
    *hz = double(osc.PhaseStep) / 4294967296.0 * rate;
    std::vector<float> out(1 << 15, 0.0f);
    if (clean && osc.Band)
        pulse ? CleanPulseStage(osc, out.data(), int32_t(out.size()))
              : CleanSawStage(osc, out.data(), int32_t(out.size()));
    else
        pulse ? PulseStage(osc, out.data(), int32_t(out.size())) : SawStage(osc, out.data(), int32_t(out.size()));
    return out;
}

} // namespace

// Off-harmonic energy of every note C-4..B-8, saw and pulse, at 44.1, 48
// and 96 kHz: clean waves keep it at -60 dB of the harmonics or below,
// where the classic cycle aliases loudly from the sixth octave up.
TEST(CleanWaves, NoAliasesFromC4ToB8) {
    LoadTables();
    for (int rate : {44100, 48000, 96000}) {
        for (bool pulse : {false, true}) {
            double worst = -1e9, classicC7 = 0, cleanC7 = 0;
            for (int octave = 4; octave <= 8; ++octave)
                for (int semitone = 1; semitone <= 12; ++semitone) {
                    const uint8_t note = MakeNote(octave, semitone);
                    double hz = 0;
                    const std::vector<float> clean = OscillatorAlone(note, rate, true, pulse, &hz);
                    const double db = OffHarmonicDb(clean, hz, rate);
                    EXPECT_LE(db, -60.0) << rate << (pulse ? " pulse " : " saw ") << octave << ":" << semitone;
                    worst = std::max(worst, db);
                    if (octave == 7 && semitone == 1) {
                        cleanC7 = db;
                        const std::vector<float> classic = OscillatorAlone(note, rate, false, pulse, &hz);
                        classicC7 = OffHarmonicDb(classic, hz, rate);
                    }
                }
            std::printf("%d Hz %s: worst %.1f dB; C-7 clean %.1f dB, classic %.1f dB\n", rate, pulse ? "pulse" : "saw",
                        worst, cleanC7, classicC7);
            if (rate < 96000) {
                EXPECT_GT(classicC7, -50.0) << rate;
            }
        }
    }
}

namespace {

// A steady quiet tone of `note` (the limiter all but straight, the filter
// open and still, no noise) from a machine with the given waves; the last
// 2^15 samples of its first second.
std::vector<float> SteadyTone(uint8_t note, int rate, int waves, int tracks) {
    Rig rig(rate, nullptr, tracks);
    rig.M->Voicing.Waves = waves;
    rig.M->Voicing.Noise = 0;
    ParamData& amp = rig.M->Patch.Osc[0].Amp;
    amp.Hold = true;
    SetSustain(amp, 127);
    SetScale(amp, 66); // (2/63)^2: about 14 of the cycle's 13759
    SetScale(rig.M->Patch.Cutoff, 64);
    SetOffset(rig.M->Patch.Cutoff, 127);
    SetScale(rig.M->Patch.Resonance, 64);
    rig.Note(note);
    std::vector<float> out = rig.Render(rate);
    return std::vector<float>(out.end() - (1 << 15), out.end());
}

} // namespace

// The copy for a phase step: the one with the most harmonics that all stay
// below half the rate (h * step < 2^31), the fundamental alone where none
// does, the classic cycle below C-4; at each copy's edges and between them,
// forwards and backwards.
TEST(CleanWaves, TheCopyForAStep) {
    LoadTables();
    const uint32_t below = CleanClassicBelow(48000);
    std::vector<uint32_t> steps = {below, below + 1, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu};
    for (int b = 0; b < kCleanBands; ++b) {
        const uint64_t edge = ((uint64_t(1) << 31) + uint64_t(CleanBandHarmonics(b)) - 1) / CleanBandHarmonics(b);
        for (uint64_t s : {edge - 1, edge, edge + 1})
            if (s >= below && s <= 0xFFFFFFFFu) steps.push_back(uint32_t(s));
    }
    for (uint32_t s = below; s < 0x7FFFFFFFu - 9999991u; s += 9999991u) steps.push_back(s);
    EXPECT_EQ(CleanBandFor(below - 1, below), nullptr);
    for (uint32_t step : steps) {
        const uint64_t speed = step > 0x80000000u ? uint64_t(0x100000000) - step : step;
        int expect = kCleanBands - 1;
        for (int b = kCleanBands - 1; b >= 0; --b)
            if (uint64_t(CleanBandHarmonics(b)) * speed < (uint64_t(1) << 31)) expect = b;
        EXPECT_EQ(CleanBandFor(step, below), CleanBandTable(expect)) << "step " << step;
    }
}

// Through the whole voice and the machine's render path: clean waves keep
// C-7 clean, and below C-4 they are the classic sound to the bit.
TEST(CleanWaves, TheVoiceAtC7AndBelowC4) {
    for (int rate : {44100, 48000}) {
        for (int tracks : {1, 2}) {
            const uint8_t c7 = MakeNote(7, 1);
            const double hz = 130.8127 * 8;
            const double clean = OffHarmonicDb(SteadyTone(c7, rate, kWavesClean, tracks), hz, rate);
            const double classic = OffHarmonicDb(SteadyTone(c7, rate, kWavesClassic, tracks), hz, rate);
            EXPECT_LE(clean, -60.0) << rate;
            EXPECT_GT(classic, clean + 20) << rate;
            for (uint8_t low : {MakeNote(3, 12), MakeNote(2, 5), MakeNote(0, 1)})
                EXPECT_TRUE(
                    SameBits(SteadyTone(low, rate, kWavesClean, tracks), SteadyTone(low, rate, kWavesClassic, tracks)))
                    << rate << " note " << int(low);
        }
    }
}

// ---------------------------------------------------------------- against the model

namespace {

// This suite's dice.
struct Dice : support::Dice {
    explicit Dice(uint32_t seed) : support::Dice(seed, 11) {}
};

using support::ModelRig;

// The playing options, a record's knob now and then, and the waves (clean
// waves with a pulse as well as the saw, osc 2 now and then), the same on
// the engines and the model.
void DrawOptions(Dice& d, std::vector<Rig*>& engines, ModelRig& model) {
    lumo_model::Voicing& mv = model.m.VoicingOf();
    if (d.Chance(30)) {
        const int record = d.Range(0, Patch::kRecordCount - 1), knob = d.Range(0, 5), value = d.Range(0, 127);
        const ParamSetter setters[] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};
        for (Rig* e : engines) setters[knob](e->M->Patch.Record(record), value);
        model.SetKnob(record, knob, value);
        const bool hold = d.Chance(40);
        for (Rig* e : engines) e->M->Patch.Record(record).Hold = hold;
        model.m.RecordToSet(record).Hold = hold;
        return;
    }
    mv.SoftRetrigger = d.Chance(50);
    mv.FilterHz = d.Chance(50);
    mv.VelocityLevel = d.Chance(60) ? d.Range(0, 127) : 0;
    mv.VelocityTone = d.Chance(60) ? d.Range(0, 127) : 0;
    mv.Glide = d.Chance(50) ? d.Range(0, 127) : -1;
    mv.CleanWaves = d.Chance(40);
    mv.Osc1Wave = d.Chance(30) ? kWavePulse : kWaveSaw;
    mv.Osc2Wave = d.Chance(30) ? d.Range(0, 1) : kWaveOff; // osc 2 and its envelopes, an octave away or not
    mv.Osc2Octave = d.Range(-1, 1);
    for (Rig* e : engines) {
        Voicing& v = e->M->Voicing;
        v.RetriggerMode = mv.SoftRetrigger ? kRetriggerSoft : kRetriggerHard;
        v.Filter = mv.FilterHz ? kFilterHz : kFilterClassic;
        v.VelocityLevel = mv.VelocityLevel;
        v.VelocityTone = mv.VelocityTone;
        v.Glide = mv.Glide;
        v.Waves = mv.CleanWaves ? kWavesClean : kWavesClassic;
        v.Osc1Wave = mv.Osc1Wave;
        v.Osc2Wave = mv.Osc2Wave;
        v.Osc2Octave = mv.Osc2Octave;
    }
}

// A random host of one machine on the model, the plain path and the path
// this process renders by, with the playing options drawn; the first render
// whose samples differ, or "".
std::string ComparePlayingWithModel(uint32_t seed, int renders) {
    Dice d(seed);
    const int rates[] = {22050, 44100, 48000, 96000};
    const int rate = rates[d.Range(0, 3)];
    Rig plain(rate, nullptr, 1), staged(rate, nullptr, 1);
    plain.M->Staged = false;
    ModelRig model(rate);
    std::vector<Rig*> engines = {&plain, &staged};
    int tracks = d.Range(1, 16);
    for (int k = 0; k < 3; ++k) DrawOptions(d, engines, model);
    for (int r = 0; r < renders; ++r) {
        if (d.Chance(4)) tracks = d.Range(1, 16);
        for (Rig* e : engines) e->M->SetTrackCount(tracks);
        model.m.SetTrackCount(tracks);
        if (d.Chance(8)) DrawOptions(d, engines, model);
        if (d.Chance(25)) {
            for (int t = 0; t < kMaxTracks; ++t) {
                const int pick = d.Range(0, 9);
                const uint8_t note = !d.Chance(40) || pick == 1 ? NoNote
                                     : pick == 0                ? NoteOff
                                                                : MakeNote(d.Range(0, 9), d.Range(1, 12));
                const uint8_t velocity = d.Chance(50) ? uint8_t(d.Range(0, 127)) : NoVelocity;
                for (Rig* e : engines) e->M->TrackData[t].Note = note, e->M->TrackData[t].Velocity = velocity;
                model.m.SetNote(t, note);
                model.m.SetVelocity(t, velocity);
            }
            for (Rig* e : engines) e->M->ApplyValues();
            model.m.ApplyValues();
            for (int t = 0; t < kMaxTracks; ++t) {
                for (Rig* e : engines) e->M->TrackData[t].Note = NoNote, e->M->TrackData[t].Velocity = NoVelocity;
                model.m.SetNote(t, NoNote);
                model.m.SetVelocity(t, NoVelocity);
            }
        }
        const int n = d.Chance(10) ? d.Range(1, 8) : d.Range(1, 1500);
        std::vector<float> expect(static_cast<size_t>(n));
        model.m.Render(expect.data(), n);
        for (Rig* e : engines) {
            const std::vector<float> got = e->Render(n);
            for (int i = 0; i < n; ++i)
                if (Bits(got[size_t(i)]) != Bits(expect[size_t(i)]))
                    return "render " + std::to_string(r) + " (" + std::to_string(n) + " samples, " +
                           std::to_string(tracks) + " tracks, " + (e == &plain ? "plain" : "staged") +
                           " path): sample " + std::to_string(i) + " is " + std::to_string(got[size_t(i)]) +
                           ", the model's " + std::to_string(expect[size_t(i)]);
        }
    }
    return "";
}

} // namespace

// The model, written from the options' laws, renders what every path
// renders, to the bit, under random playing options, velocities, knobs,
// notes and buffer cuts. Thirty fixed seeds, and one more each run (printed).
TEST(PlayingOptions, EveryPathRendersTheModel) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(ComparePlayingWithModel(seed, 120), "");
    }
    const uint32_t seed = support::TestSeed("PlayingOptions model");
    EXPECT_EQ(ComparePlayingWithModel(seed, 300), "") << "seed " << seed;
}
