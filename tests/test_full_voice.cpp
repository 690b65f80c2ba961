// The full voice's sources against their closed forms, measured on what a
// user hears: pitch from zero crossings (wave x octave x detune), pulse width
// from the duty cycle, the second oscillator's partial, the LFOs' rate and
// depth from the pitch they swing. And the laws' edges: an LFO stands still
// once every envelope is idle, a note repeats exactly, noise off leaves no
// noise. The bit-exact agreement of paths and model is test_model's.
#include "frontend/MidiPlayer.h"
#include "patch/Voicing.h"
#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/model/EngineModel.h"
#include "tests/support/Dice.h"
#include "tests/support/MachineRig.h"
#include "tests/support/ModelRig.h"
#include "tests/support/Seed.h"
#include "tests/support/TestHost.h"
#include "voice/Bits.h"
#include "voice/Lfo.h"
#include "voice/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Defined in the test program, so it takes the place of libpeltadsp.so's.
extern "C" void DSP_Add(float* dst, const float* src, unsigned int count) {
    for (unsigned i = 0; i < count; ++i) dst[i] += src[i];
}

namespace {

constexpr int kRate = 44100;
constexpr uint8_t kA4 = MakeNote(4, 10); // 220 Hz
constexpr double kA4Hz = 220.0;

void SetRecord(ParamData& pd, int a, int d, int s, int r, int scale, int offset) {
    SetAttack(pd, a);
    SetDecay(pd, d);
    SetSustain(pd, s);
    SetRelease(pd, r);
    SetScale(pd, scale);
    SetOffset(pd, offset);
}

// One machine, one track, a steady sound to measure: amplitude 1 held for
// as long as the note plays, the filter wide open and steady, no
// resonance, no noise (every test voicing is thus a full voice), the pulse
// widths steady at a half.
struct Bench : support::MachineRig {
    Bench() : MachineRig(kRate, 1) {
        SetRecord(M->Patch.Osc[0].Amp, 0, 0, 127, 0, 127, 64);
        M->Patch.Osc[0].Amp.Hold = true;
        SetRecord(M->Patch.Osc[1].Amp, 0, 0, 127, 0, 127, 64);
        M->Patch.Osc[1].Amp.Hold = true;
        SetRecord(M->Patch.Osc[0].PulseWidth, 0, 0, 0, 0, 64, 96); // half a cycle, steady
        SetRecord(M->Patch.Osc[1].PulseWidth, 0, 0, 0, 0, 64, 96);
        SetRecord(M->Patch.Cutoff, 0, 0, 0, 0, 64, 127);
        SetRecord(M->Patch.Resonance, 0, 0, 0, 0, 64, 64);
        M->Voicing.Noise.store(0);
    }
    std::vector<float> Play(uint8_t note, int samples) {
        M->TrackData[0].Note = note;
        M->ApplyValues();
        M->TrackData[0].Note = NoNote;
        std::vector<float> out(static_cast<size_t>(samples));
        for (int at = 0; at < samples; at += 1000) M->Render(out.data() + at, std::min(1000, samples - at), 0);
        return out;
    }
};

// Times (in samples, interpolated) of the upward zero crossings.
std::vector<double> UpCrossings(const std::vector<float>& x, size_t from = 0) {
    std::vector<double> t;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) t.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    return t;
}

// Mean frequency from the upward crossings, skipping the first tenth second.
double Pitch(const std::vector<float>& x) {
    std::vector<double> t = UpCrossings(x, kRate / 10);
    if (t.size() < 2) return 0;
    return kRate * double(t.size() - 1) / (t.back() - t.front());
}

// Magnitude of the DFT at `hz` over the samples from `from` on.
double Partial(const std::vector<float>& x, double hz, size_t from) {
    double re = 0, im = 0;
    for (size_t i = from; i < x.size(); ++i) {
        const double w = 2 * M_PI * hz * double(i) / kRate;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return std::hypot(re, im) / double(x.size() - from);
}

double Semitones(double ratio) { return 12 * std::log2(ratio); }

} // namespace

// Each source's pitch: the wave, osc 2's octave and either detune record.
TEST(FullVoice, PitchOfWaveOctaveAndDetune) {
    struct Case {
        const char* what;
        int osc1, osc2, octave;
        int detune1Offset, detune2Offset; // 96: no detune
        double hz;
    };
    const double semitone = std::exp2(1.0 / 12);
    const Case cases[] = {
        {"osc 1 saw", kWaveSaw, kWaveOff, 0, 96, 96, kA4Hz},
        {"osc 1 pulse", kWavePulse, kWaveOff, 0, 96, 96, kA4Hz},
        {"osc 2 saw alone, octave +1", kWaveOff, kWaveSaw, 1, 96, 96, 2 * kA4Hz},
        {"osc 2 pulse alone, octave -1", kWaveOff, kWavePulse, -1, 96, 96, kA4Hz / 2},
        {"osc 2 saw, octave 0", kWaveOff, kWaveSaw, 0, 96, 96, kA4Hz},
        // Offset 127 is output 0.984375: 0.96875 semitones up.
        {"osc 1 detuned up", kWaveSaw, kWaveOff, 0, 127, 96, kA4Hz * std::pow(semitone, 0.96875)},
        // Offset 64 is output 0: a semitone down.
        {"osc 2 detuned down", kWaveOff, kWaveSaw, 0, 96, 64, kA4Hz / semitone},
        {"osc 2 octave +1 detuned down", kWaveOff, kWaveSaw, 1, 96, 64, 2 * kA4Hz / semitone},
        // Osc 1's detune moves osc 1 only.
        {"osc 2 beside a detuned osc 1", kWaveOff, kWaveSaw, 0, 127, 96, kA4Hz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.M->Voicing.Osc1Wave.store(c.osc1);
        b.M->Voicing.Osc2Wave.store(c.osc2);
        b.M->Voicing.Osc2Octave.store(c.octave);
        SetOffset(b.M->Voicing.Detune[0], c.detune1Offset);
        SetOffset(b.M->Voicing.Detune[1], c.detune2Offset);
        const double hz = Pitch(b.Play(kA4, kRate));
        EXPECT_NEAR(Semitones(hz / c.hz), 0, 0.02) << hz << " Hz, expected " << c.hz;
    }
}

// Record 1 held at a quarter (`1 0 0 127 0 64 80`): the pulse is one level
// for a quarter of each cycle and the other for the rest; half and three
// quarters likewise. The duty cycle is the share of samples above the
// middle of the swing.
TEST(FullVoice, PulseWidthFromItsRecord) {
    struct Case {
        int offset;
        double width;
    };
    const Case cases[] = {{80, 0.25}, {96, 0.5}, {112, 0.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Bench b;
        b.M->Voicing.Osc1Wave.store(kWavePulse);
        SetRecord(b.M->Patch.Osc[0].PulseWidth, 0, 0, 127, 0, 64, c.offset);
        const std::vector<float> x = b.Play(kA4, kRate / 2);
        float lo = x[kRate / 10], hi = lo;
        for (size_t i = kRate / 10; i < x.size(); ++i) lo = std::min(lo, x[i]), hi = std::max(hi, x[i]);
        size_t above = 0;
        for (size_t i = kRate / 10; i < x.size(); ++i) above += x[i] > (lo + hi) / 2;
        const double duty = double(above) / double(x.size() - kRate / 10);
        EXPECT_NEAR(std::min(duty, 1 - duty), std::min(c.width, 1 - c.width), 0.03) << duty;
        EXPECT_NEAR(Pitch(x), kA4Hz, 0.5);
    }
}

// `osc 2 saw octave=+1` beside osc 1: a strong partial at twice the note.
TEST(FullVoice, SecondOscillatorAddsTheOctave) {
    double second[2];
    for (int on = 0; on < 2; ++on) {
        Bench b;
        b.M->Voicing.Osc2Wave.store(on ? kWaveSaw : kWaveOff);
        b.M->Voicing.Osc2Octave.store(1);
        const std::vector<float> x = b.Play(kA4, kRate / 2);
        second[on] = Partial(x, 2 * kA4Hz, kRate / 10) / Partial(x, kA4Hz, kRate / 10);
    }
    EXPECT_GT(20 * std::log10(second[1] / second[0]), 6) << second[0] << " " << second[1];
}

// An LFO on osc 1's detune swings its pitch: the swing's rate is 0.05 *
// 400^(v/127) Hz, and its depth d = v/127 moves the output by +-d, so the
// pitch by +-2d semitones, up to the record's clamp at +-1; measured from
// the intervals between zero crossings (`lfo 7 sine 64 20`: about 1 Hz).
TEST(FullVoice, LfoRateAndDepthFromThePitchSwing) {
    struct Case {
        int shape, rate, depth;
        double seconds;
        uint8_t note;
    };
    const Case cases[] = {
        {kLfoSine, 64, 20, 4, kA4},
        {kLfoTriangle, 40, 127, 10, kA4},
        {kLfoSquare, 100, 64, 2, MakeNote(6, 10)},
        {kLfoSaw, 127, 40, 1, MakeNote(7, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " rate " << c.rate << " depth " << c.depth);
        Bench b;
        LfoParams& lfo = b.M->Voicing.Lfo[kOsc1DetuneRecord];
        lfo.Shape.store(c.shape);
        lfo.Rate.store(c.rate);
        lfo.Depth.store(c.depth);
        lfo.Enabled.store(1);
        const std::vector<float> x = b.Play(c.note, int(c.seconds * kRate));
        const std::vector<double> t = UpCrossings(x);
        // Each cycle's pitch in semitones from the mean, at its midpoint.
        std::vector<double> mid, semis;
        double mean = 0;
        for (size_t i = 1; i < t.size(); ++i) mean += std::log2(kRate / (t[i] - t[i - 1]));
        mean /= double(t.size() - 1);
        for (size_t i = 1; i < t.size(); ++i) {
            mid.push_back((t[i] + t[i - 1]) / 2);
            semis.push_back(12 * (std::log2(kRate / (t[i] - t[i - 1])) - mean));
        }
        double lo = 0, hi = 0;
        for (double s : semis) lo = std::min(lo, s), hi = std::max(hi, s);
        EXPECT_NEAR((hi - lo) / 2, std::min(2 * c.depth / 127.0, 1.0), 0.03) << "depth in semitones";
        // The swing's rate: its rising passes through the middle.
        std::vector<double> rises;
        for (size_t i = 1; i < semis.size(); ++i)
            if (semis[i - 1] < (lo + hi) / 2 && semis[i] >= (lo + hi) / 2) rises.push_back(mid[i]);
        ASSERT_GE(rises.size(), 2u);
        const double hz = kRate * double(rises.size() - 1) / (rises.back() - rises.front());
        EXPECT_NEAR(hz / LfoRateHz(c.rate), 1, 0.03) << hz << " Hz";
    }
    EXPECT_NEAR(LfoRateHz(64), 1.0, 0.05);
    EXPECT_DOUBLE_EQ(LfoRateHz(0), 0.05);
    EXPECT_DOUBLE_EQ(LfoRateHz(127), 20.0);
}

// A note renders the same whatever came before it: the LFOs restart at
// phase 0 with their generator, the phases and filter at zero. (The noise
// is off: its position comes from the process-wide sequence.)
TEST(FullVoice, ANoteRepeatsExactly) {
    Bench b;
    Voicing& v = b.M->Voicing;
    v.Osc2Wave.store(kWavePulse);
    v.Osc2Octave.store(-1);
    const int records[] = {1, 3, 4, 7};
    const int shapes[] = {kLfoNoise, kLfoSine, kLfoNoise, kLfoTriangle};
    for (int k = 0; k < 4; ++k) {
        v.Lfo[records[k]].Shape.store(shapes[k]);
        v.Lfo[records[k]].Rate.store(100 + 7 * k);
        v.Lfo[records[k]].Depth.store(60);
        v.Lfo[records[k]].Enabled.store(1);
    }
    const std::vector<float> first = b.Play(kA4, 30000);
    b.Play(MakeNote(3, 2), 7777); // something else between
    const std::vector<float> again = b.Play(kA4, 30000);
    size_t differ = 0;
    for (size_t i = 0; i < first.size(); ++i) differ += Bits(first[i]) != Bits(again[i]);
    EXPECT_EQ(differ, 0u);
}

// What is heard is what is on: with the noise off and both oscillators off
// the chain's input is +0 throughout, so the output is +0; each source alone
// sounds.
TEST(FullVoice, OnlyTheSourcesThatAreOnSound) {
    struct Case {
        int osc1, osc2, noise;
        bool heard;
    };
    const Case cases[] = {{kWaveOff, kWaveOff, 0, false},
                          {kWaveOff, kWaveOff, 1, true},
                          {kWaveSaw, kWaveOff, 0, true},
                          {kWaveOff, kWavePulse, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.osc1 << " " << c.osc2 << " " << c.noise);
        Bench b;
        SetRecord(b.M->Patch.NoiseAmp, 0, 0, 127, 0, 127, 64);
        b.M->Patch.NoiseAmp.Hold = true;
        b.M->Voicing.Osc1Wave.store(c.osc1);
        b.M->Voicing.Osc2Wave.store(c.osc2);
        b.M->Voicing.Noise.store(c.noise);
        const std::vector<float> x = b.Play(kA4, 5000);
        size_t nonzero = 0;
        for (float f : x) nonzero += Bits(f) != 0;
        if (c.heard) {
            EXPECT_GT(nonzero, 4000u);
        } else {
            EXPECT_EQ(nonzero, 0u);
        }
    }
}

namespace {

// This suite's dice.
struct Dice : support::Dice {
    explicit Dice(uint32_t seed) : support::Dice(seed, 7) {}
};

// One engine machine with a generator of its own (drawn from as the model's
// process generator is, from the same start), on the path it was made for.
struct EngineRig : support::MachineRig {
    EngineRig(int rate, bool staged) : MachineRig(rate, 0, 0.0f, true) { M->Staged = M->Staged && staged; }
};

using support::ModelRig;

// One random setting of the voicing or a knob or flag of any record 0..8,
// the same on every engine machine and on the model.
void MoveSomething(Dice& d, std::vector<EngineRig*>& engines, ModelRig& model) {
    lumo_model::Voicing& mv = model.m.VoicingOf();
    const int what = d.Range(0, 9);
    if (what <= 3) { // a knob of a record
        const int record = d.Range(0, kVoicedRecordCount - 1), knob = d.Range(0, 5), value = d.Range(0, 127);
        const ParamSetter setters[] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};
        for (EngineRig* e : engines) setters[knob](VoicedRecord(e->M->Patch, e->M->Voicing, record), value);
        model.SetKnob(record, knob, value);
        return;
    }
    if (what == 4) { // a record's curve or hold
        const int record = d.Range(0, kVoicedRecordCount - 1), curve = d.Range(0, 2);
        const bool hold = d.Chance(30);
        for (EngineRig* e : engines) {
            ParamData& pd = VoicedRecord(e->M->Patch, e->M->Voicing, record);
            pd.Curve = curve;
            pd.Hold = hold;
        }
        model.m.RecordToSet(record).Curve = curve;
        model.m.RecordToSet(record).Hold = hold;
        return;
    }
    if (what <= 6) { // the waves, the octave, the noise
        // Often the default's sources, which the staged path renders.
        const bool plain = d.Chance(40);
        const int osc1 = plain ? kWaveSaw : d.Range(0, 2), osc2 = plain ? kWaveOff : d.Range(0, 2);
        const int octave = d.Range(-1, 1), noise = plain || d.Chance(70);
        for (EngineRig* e : engines) {
            e->M->Voicing.Osc1Wave.store(osc1);
            e->M->Voicing.Osc2Wave.store(osc2);
            e->M->Voicing.Osc2Octave.store(octave);
            e->M->Voicing.Noise.store(noise);
        }
        mv.Osc1Wave = osc1, mv.Osc2Wave = osc2, mv.Osc2Octave = octave, mv.Noise = noise;
        return;
    }
    // An LFO; a fast one now and then, so that noise values change often.
    const int record = d.Range(0, kVoicedRecordCount - 1), shape = d.Range(0, kLfoShapes - 1);
    const int rate = d.Chance(30) ? d.Range(110, 127) : d.Range(0, 127), depth = d.Range(0, 127);
    const bool on = d.Chance(75);
    for (EngineRig* e : engines) {
        LfoParams& lfo = e->M->Voicing.Lfo[record];
        lfo.Shape.store(shape);
        lfo.Rate.store(rate);
        lfo.Depth.store(depth);
        lfo.Enabled.store(on);
    }
    mv.Lfos[record] = lumo_model::Lfo{shape, rate, depth, on};
}

// Everything a voice carries from one buffer to the next, against the
// model's: "voice V FIELD", or "".
std::string StateDifference(const Machine& m, const lumo_model::Machine& model) {
    for (int v = 0; v < kMaxTracks; ++v) {
        const Voice& e = m.Voices[v];
        const lumo_model::Voice& w = model.VoiceAt(v);
        const std::string at = "voice " + std::to_string(v) + " ";
        for (int k = 0; k < kFilterPoles; ++k)
            if (Bits(e.Filter.FilterInputs[k]) != Bits(w.FilterIn[k]) ||
                Bits(e.Filter.FilterOutputs[k]) != Bits(w.FilterOut[k]))
                return at + "filter memory " + std::to_string(k);
        if (e.Noise.NoiseIndex != w.NoiseIndex || Bits(e.Noise.NoiseLevel) != Bits(w.NoiseLevel)) return at + "noise";
        for (int k = 0; k < kOscillators; ++k) {
            const Oscillator& o = e.Oscillators[k];
            const lumo_model::Oscillator& q = w.Osc[k];
            const std::string osc = at + "osc " + std::to_string(k + 1) + " ";
            if (o.Phase != q.Phase) return osc + "phase";
            if (o.PhaseStep != q.PhaseStep) return osc + "phase step";
            if (Bits(o.Amplitude) != Bits(q.Amplitude)) return osc + "amplitude";
            // The pulse phase moves only in the full voice.
            if (e.Full && (o.PulsePhase != q.PulsePhase || o.PulseStep != q.PulseStep)) return osc + "pulse phase";
        }
    }
    return "";
}

uint8_t RandomNote(Dice& d) {
    const int pick = d.Range(0, 9);
    if (pick == 0) return NoteOff;
    if (pick == 1) return NoNote;
    return MakeNote(d.Range(0, 9), d.Range(1, 12));
}

// A random host of one machine on the model, the plain path and the path
// this process renders by (staged at the width it takes, or plain again);
// the first render whose samples differ anywhere, or "". With `pulses`,
// sixteen tracks throughout, starting on both oscillators' pulses with the
// noise on: every lane of the staged path a full voice's.
std::string CompareWithModel(uint32_t seed, int renders, bool pulses = false) {
    Dice d(seed);
    const int rates[] = {22050, 44100, 48000, 96000};
    const int rate = rates[d.Range(0, 3)];
    SampleRate.store(rate);
    EngineRig plain(rate, false), staged(rate, true);
    ModelRig model(rate);
    std::vector<EngineRig*> engines = {&plain, &staged};
    int tracks = pulses ? kMaxTracks : d.Range(1, 16);
    for (int k = 0; k < 3; ++k) MoveSomething(d, engines, model); // a full voice from the start, mostly
    if (pulses) {
        for (EngineRig* e : engines) {
            e->M->Voicing.Osc1Wave.store(kWavePulse);
            e->M->Voicing.Osc2Wave.store(kWavePulse);
            e->M->Voicing.Noise.store(1);
        }
        lumo_model::Voicing& mv = model.m.VoicingOf();
        mv.Osc1Wave = kWavePulse, mv.Osc2Wave = kWavePulse, mv.Noise = 1;
    }
    for (int r = 0; r < renders; ++r) {
        if (d.Chance(4) && !pulses) tracks = d.Range(1, 16);
        for (EngineRig* e : engines) e->M->SetTrackCount(tracks);
        model.m.SetTrackCount(tracks);
        if (d.Chance(12)) MoveSomething(d, engines, model);
        if (d.Chance(25)) {
            for (int t = 0; t < kMaxTracks; ++t) {
                const uint8_t note = d.Chance(40) ? RandomNote(d) : NoNote;
                for (EngineRig* e : engines) e->M->TrackData[t].Note = note;
                model.m.SetNote(t, note);
            }
            for (EngineRig* e : engines) e->M->ApplyValues();
            model.m.ApplyValues();
            for (int t = 0; t < kMaxTracks; ++t) {
                for (EngineRig* e : engines) e->M->TrackData[t].Note = NoNote;
                model.m.SetNote(t, NoNote);
            }
        }
        const int n = d.Chance(10) ? d.Range(1, 8) : d.Range(1, 1500);
        std::vector<float> expect(static_cast<size_t>(n)), got(static_cast<size_t>(n));
        model.m.Render(expect.data(), n);
        for (EngineRig* e : engines) {
            e->M->Render(got.data(), n, 0);
            const std::string where = "render " + std::to_string(r) + " (" + std::to_string(n) + " samples, " +
                                      std::to_string(tracks) + " tracks, " + (e == &plain ? "plain" : "staged") +
                                      " path): ";
            for (int i = 0; i < n; ++i)
                if (Bits(got[size_t(i)]) != Bits(expect[size_t(i)]))
                    return where + "sample " + std::to_string(i) + " is " + std::to_string(got[size_t(i)]) +
                           ", the model's " + std::to_string(expect[size_t(i)]);
            const std::string state = StateDifference(*e->M, model.m);
            if (!state.empty()) return where + state + " differs from the model's";
        }
    }
    return "";
}

} // namespace

// Random voicings beside random knobs, flags, notes, track counts and
// buffer cuts: every path renders the model's samples to the bit. Thirty
// fixed seeds, and one more each run (printed).
TEST(FullVoice, EveryPathRendersTheModel) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(CompareWithModel(seed, 120), "");
    }
    const uint32_t seed = support::TestSeed("EveryPathRendersTheModel");
    EXPECT_EQ(CompareWithModel(seed, 300), "") << "seed " << seed;
}

// Sixteen voices on two pulses and the noise, which the staged path renders
// without masks, most of the time, until a random move changes the waves.
TEST(FullVoice, SixteenVoicesOnPulsesRenderTheModel) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(CompareWithModel(seed, 60, true), "");
    }
}

namespace {

// Machines on the plain path and on the staged one (fused for one track)
// beside the model, moved and rendered in lockstep.
struct Lockstep {
    EngineRig plain, staged;
    ModelRig model;
    int tracks;
    Lockstep(int rate, int t) : plain(rate, false), staged(rate, true), model(rate), tracks(t) {
        for (EngineRig* e : {&plain, &staged}) e->M->SetTrackCount(tracks);
        model.m.SetTrackCount(tracks);
    }
    std::vector<EngineRig*> Engines() { return {&plain, &staged}; }
    void Knob(int record, int knob, int value) {
        const ParamSetter setters[] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};
        for (EngineRig* e : Engines()) setters[knob](VoicedRecord(e->M->Patch, e->M->Voicing, record), value);
        model.SetKnob(record, knob, value);
    }
    void Hold(int record, bool hold) {
        for (EngineRig* e : Engines()) VoicedRecord(e->M->Patch, e->M->Voicing, record).Hold = hold;
        model.m.RecordToSet(record).Hold = hold;
    }
    void Enable(int record, bool on) {
        for (EngineRig* e : Engines()) VoicedRecord(e->M->Patch, e->M->Voicing, record).Enabled = on;
        model.m.RecordToSet(record).Enabled = on;
    }
    void Osc2(int wave) {
        for (EngineRig* e : Engines()) e->M->Voicing.Osc2Wave.store(wave);
        model.m.VoicingOf().Osc2Wave = wave;
    }
    void Playing(int glide, bool soft) {
        for (EngineRig* e : Engines()) {
            e->M->Voicing.Glide.store(glide);
            e->M->Voicing.RetriggerMode.store(soft ? kRetriggerSoft : kRetriggerHard);
        }
        model.m.VoicingOf().Glide = glide;
        model.m.VoicingOf().SoftRetrigger = soft;
    }
    // Every track's note, one semitone apart from `first` up (or NoteOff).
    void Notes(int octave, int first) {
        for (int t = 0; t < tracks; ++t) {
            const uint8_t note = octave < 0 ? NoteOff : MakeNote(octave, (first + t - 1) % 12 + 1);
            for (EngineRig* e : Engines()) e->M->TrackData[t].Note = note;
            model.m.SetNote(t, note);
        }
        for (EngineRig* e : Engines()) e->M->ApplyValues();
        model.m.ApplyValues();
        for (int t = 0; t < tracks; ++t) {
            for (EngineRig* e : Engines()) e->M->TrackData[t].Note = NoNote;
            model.m.SetNote(t, NoNote);
        }
    }
    // `n` samples in renders of `cut`: where the first differs from the model's, or "".
    std::string Render(int n, int cut) {
        for (int at = 0; at < n; at += cut) {
            const int count = std::min(cut, n - at);
            std::vector<float> expect(static_cast<size_t>(count)), got(static_cast<size_t>(count));
            model.m.Render(expect.data(), count);
            for (EngineRig* e : Engines()) {
                e->M->Render(got.data(), count, 0);
                const std::string where = std::string(e == &plain ? "plain" : "staged") + " path, " +
                                          std::to_string(at) + " samples into the step: ";
                for (int i = 0; i < count; ++i)
                    if (Bits(got[size_t(i)]) != Bits(expect[size_t(i)])) return where + "sample " + std::to_string(i);
                const std::string state = StateDifference(*e->M, model.m);
                if (!state.empty()) return where + state;
            }
        }
        return "";
    }
};

} // namespace

// Detune records that differ from the default while every other source is
// the default's (the players hold every record): their envelopes run and
// keep a voice sounding (a glide or a soft retrigger takes effect on it),
// their hold goes off and on again mid-note (the default records then make
// the voice the default one), osc 2 comes on later and goes off again (its
// width still moving), on the plain, staged and fused paths as the model
// renders them, samples and state.
TEST(FullVoice, DetuneRecordsAloneRenderTheModel) {
    struct Case {
        const char* what;
        bool holdPatch;                     // records 0..6 held too, as the players hold them
        int scale, offset, attack, enabled; // both detune records'; -1 leaves the default
    };
    const Case cases[] = {
        {"held, output one half: the players' default", true, -1, -1, -1, -1},
        {"held alone, the patch's envelopes end", false, -1, -1, -1, -1},
        {"held, an attack of their own, output one half", true, -1, -1, 20, -1},
        {"held, a steady detune of a semitone", true, -1, 127, -1, -1},
        {"held and disabled, offset one half", false, 100, -1, -1, 0},
        {"held, an envelope that moves the pitch", false, 100, 60, 30, -1},
    };
    for (const Case& c : cases) {
        for (int tracks : {1, 5}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(tracks) + " tracks");
            SampleRate.store(48000);
            Lockstep rigs(48000, tracks);
            for (int r = 0; r < kVoicedRecordCount; ++r) rigs.Hold(r, c.holdPatch || r >= kOsc1DetuneRecord);
            for (int r : {kOsc1DetuneRecord, kOsc2DetuneRecord}) {
                if (c.scale >= 0) rigs.Knob(r, 4, c.scale);
                if (c.offset >= 0) rigs.Knob(r, 5, c.offset);
                if (c.attack >= 0) rigs.Knob(r, 0, c.attack);
                if (c.enabled >= 0) rigs.Enable(r, c.enabled != 0);
            }
            rigs.Playing(40, false);
            rigs.Notes(4, 1);
            ASSERT_EQ(rigs.Render(12000, 700), "") << "a note";
            for (int r : {kOsc1DetuneRecord, kOsc2DetuneRecord}) rigs.Hold(r, false);
            ASSERT_EQ(rigs.Render(2000, 1300), "") << "hold off";
            for (int r : {kOsc1DetuneRecord, kOsc2DetuneRecord}) rigs.Hold(r, true);
            ASSERT_EQ(rigs.Render(2000, 333), "") << "hold on again";
            rigs.Osc2(kWaveSaw);
            ASSERT_EQ(rigs.Render(3000, 1000), "") << "osc 2 on";
            rigs.Osc2(kWaveOff);
            ASSERT_EQ(rigs.Render(2000, 512), "") << "osc 2 off";
            rigs.Notes(3, 5);
            ASSERT_EQ(rigs.Render(4000, 900), "") << "notes on sounding voices glide";
            rigs.Notes(-1, 0);
            ASSERT_EQ(rigs.Render(40000, 1500), "") << "the release";
            rigs.Osc2(kWavePulse);
            rigs.Notes(5, 2);
            ASSERT_EQ(rigs.Render(1500, 256), "") << "a note with osc 2";
            rigs.Osc2(kWaveOff);
            ASSERT_EQ(rigs.Render(3000, 700), "") << "osc 2 off mid-note";
            rigs.Playing(kGlideOff, true);
            rigs.Notes(4, 9);
            ASSERT_EQ(rigs.Render(3000, 1100), "") << "a soft retrigger";
        }
    }
}

namespace {

// MIDI messages at their frames, as MidiPlayer::Run takes them.
struct MidiList {
    struct Event {
        int64_t Frame;
        uint8_t Bytes[3];
    };
    std::vector<Event> List;
    size_t At = 0;
    bool Done() const { return At >= List.size(); }
    int64_t Frame() const { return List[At].Frame; }
    const uint8_t* Bytes() const { return List[At].Bytes; }
    uint32_t Size() const { return 3; }
    void Next() { ++At; }
};

// Keys struck and released over two seconds, then four seconds of tails.
std::vector<float> PlayKeys(MidiPlayer& player, int* soundingAtEnd) {
    std::vector<MidiList::Event> all;
    for (int k = 0; k < 6; ++k) {
        const uint8_t key = uint8_t(40 + 7 * k);
        all.push_back({int64_t(k) * 7000, {0x90, key, 100}});
        all.push_back({int64_t(k) * 7000 + 20000, {0x80, key, 0}});
    }
    std::sort(all.begin(), all.end(),
              [](const MidiList::Event& a, const MidiList::Event& b) { return a.Frame < b.Frame; });
    std::vector<float> out(static_cast<size_t>(6 * kRate));
    const int64_t block = 256;
    for (int64_t at = 0; at < int64_t(out.size()); at += block) {
        MidiList midi;
        for (const MidiList::Event& e : all)
            if (e.Frame >= at && e.Frame < at + block)
                midi.List.push_back({e.Frame - at, {e.Bytes[0], e.Bytes[1], e.Bytes[2]}});
        player.Run(out.data() + at, uint32_t(std::min<int64_t>(block, int64_t(out.size()) - at)), midi);
    }
    *soundingAtEnd = player.LastSounding();
    return out;
}

// Two renders of one player's keys: every sample's bits the same, and they sound.
void ExpectSameBitsAndSound(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    size_t differ = 0;
    float peak = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        differ += Bits(a[i]) != Bits(b[i]);
        peak = std::max(peak, std::fabs(a[i]));
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(peak, 0.01f) << "it sounds";
}

} // namespace

// A player (the LV2 plug-in's and the MIDI files') moves voices it finds at
// rest on without rendering them, and gives an idle voice only the part of
// its update that changes anything. A full voice must be found sounding
// whenever it sounds (osc 2 alone, an LFO on a level, no noise), and at rest
// once it has faded and its LFOs stand still: the samples are those of
// rendering every voice in full.
TEST(FullVoice, PlayerFindsFullVoicesSoundingAndAtRest) {
    struct Case {
        const char* what;
        void (*set)(Voicing&);
    };
    const Case cases[] = {
        {"osc 2 alone",
         [](Voicing& v) {
             v.Osc1Wave.store(kWaveOff);
             v.Osc2Wave.store(kWaveSaw);
             v.Noise.store(0);
         }},
        {"both pulses an octave apart",
         [](Voicing& v) {
             v.Osc1Wave.store(kWavePulse);
             v.Osc2Wave.store(kWavePulse);
             v.Osc2Octave.store(-1);
         }},
        {"an LFO on osc 2's level",
         [](Voicing& v) {
             v.Osc2Wave.store(kWaveSaw);
             v.Lfo[2].Shape.store(kLfoSquare), v.Lfo[2].Rate.store(90), v.Lfo[2].Depth.store(127),
                 v.Lfo[2].Enabled.store(1);
         }},
        {"noise LFOs on the noise and the cutoff",
         [](Voicing& v) {
             for (int r : {4, 6}) {
                 v.Lfo[r].Shape.store(kLfoNoise), v.Lfo[r].Rate.store(120), v.Lfo[r].Depth.store(80);
                 v.Lfo[r].Enabled.store(1);
             }
         }},
        {"the playing options",
         [](Voicing& v) {
             v.RetriggerMode.store(kRetriggerSoft), v.Glide.store(50), v.Waves.store(kWavesClean);
             v.Filter.store(kFilterHz), v.VelocityTone.store(127);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> out[2];
        int sounding[2];
        for (int skip = 0; skip < 2; ++skip) {
            auto player = std::make_unique<MidiPlayer>(kRate);
            c.set(player->Voicing());
            player->PatchChanged();
            player->SkipResting = skip == 1;
            out[skip] = PlayKeys(*player, &sounding[skip]);
        }
        ExpectSameBitsAndSound(out[0], out[1]);
        EXPECT_EQ(sounding[1], 0) << "every voice at rest once the notes have faded";
    }
}

// The players hold every record, the detune records too. Detune records that
// alone differ render as the full voice renders them whatever the player
// skips: a DEPTH-0 LFO on osc 1's detune (which adds nothing to its output)
// keeps the reference on the full voice's every law. Their hold goes off and
// on mid-note (their attack keeps the voicing full), osc 2 comes on and
// goes off again; the voices are found at rest once the notes have faded.
TEST(FullVoice, PlayerRendersDetuneRecordsAloneAsTheFullVoice) {
    struct Case {
        const char* what;
        int scale, offset; // both detune records'
    };
    const Case cases[] = {{"output one half", 64, 96}, {"a steady detune", 64, 30}, {"a moving one", 90, 64}};
    constexpr int64_t kBlock = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> out[2];
        int sounding[2];
        for (int reference = 0; reference < 2; ++reference) {
            auto player = std::make_unique<MidiPlayer>(kRate);
            Voicing& v = player->Voicing();
            for (ParamData& pd : v.Detune) SetRecord(pd, 20, 60, 64, 80, c.scale, c.offset);
            if (reference) v.Lfo[kOsc1DetuneRecord].Enabled.store(1); // DEPTH 0
            player->PatchChanged();
            std::vector<MidiList::Event> keys;
            for (int k = 0; k < 6; ++k) {
                keys.push_back({int64_t(k) * 7000, {0x90, uint8_t(40 + 7 * k), 100}});
                keys.push_back({int64_t(k) * 7000 + 30000, {0x80, uint8_t(40 + 7 * k), 0}});
            }
            std::sort(keys.begin(), keys.end(),
                      [](const MidiList::Event& a, const MidiList::Event& b) { return a.Frame < b.Frame; });
            out[reference].assign(static_cast<size_t>(8 * kRate), 0);
            for (int64_t at = 0, block = 0; at < int64_t(out[reference].size()); at += kBlock, ++block) {
                if (block == 30 || block == 60) // hold off, then on again
                    for (ParamData& pd : v.Detune) pd.Hold = block == 60;
                if (block == 80 || block == 140) v.Osc2Wave.store(block == 80 ? kWaveSaw : kWaveOff);
                if (block % 30 == 0) player->PatchChanged();
                MidiList midi;
                for (const MidiList::Event& e : keys)
                    if (e.Frame >= at && e.Frame < at + kBlock)
                        midi.List.push_back({e.Frame - at, {e.Bytes[0], e.Bytes[1], e.Bytes[2]}});
                player->Run(out[reference].data() + at,
                            uint32_t(std::min<int64_t>(kBlock, int64_t(out[reference].size()) - at)), midi);
            }
            sounding[reference] = player->LastSounding();
        }
        ExpectSameBitsAndSound(out[0], out[1]);
        EXPECT_EQ(sounding[0], 0) << "every voice at rest once the notes have faded";
        EXPECT_EQ(sounding[1], 0);
    }
}
