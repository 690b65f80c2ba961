// The voice: pitch, pulse offsets, note start, control updates, note-off
// release, invalid notes and rendering across host buffer cuts.
#include "patch/Parameter.h"
#include "tests/support/AssertionCapture.h"
#include "voice/Bits.h"
#include "voice/EventPool.h"
#include "voice/Random.h"
#include "voice/Tables.h"
#include "voice/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A bound voice with its own patch and timing record.
struct BoundVoice {
    HostTiming timing{};
    Patch patch;
    Voice voice;
    explicit BoundVoice(int rate = 44100) {
        LoadTables();
        timing.AudioRate = rate;
        voice.Settings = &patch;
        voice.Timing = &timing;
        voice.BindPatch();
    }
    void Note(uint8_t note) {
        TrackValues v{note, 0, 0, 0};
        voice.ApplyTrack(&v);
    }
    std::vector<float> Render(int n) {
        std::vector<float> out(size_t(std::max(n, 0)), -1.0f);
        voice.RenderInto(out.data(), n);
        return out;
    }
};

// Renders `total` samples in host buffers of the given sizes, repeated.
std::vector<float> RenderCuts(BoundVoice& bv, int total, const std::vector<int>& cuts) {
    std::vector<float> out(static_cast<size_t>(total));
    int done = 0;
    for (size_t k = 0; done < total; ++k) {
        int n = std::min(cuts[k % cuts.size()], total - done);
        bv.voice.RenderInto(out.data() + done, n);
        done += n;
    }
    return out;
}

} // namespace

TEST(Voice, PeriodAndPhaseSteps) {
    struct Case {
        int rate;
        uint8_t note;
        uint32_t step;
    };
    const Case cases[] = {
        {44100, 0x4A, 21426140},  {44100, 0x41, 12740051}, {44100, 0x01, 796253},
        {44100, 0x9C, 769601106}, {48000, 0x4A, 19685266},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << int(c.note));
        BoundVoice bv(c.rate);
        bv.Note(c.note);
        EXPECT_EQ(bv.voice.Oscillators[0].PhaseStep, c.step);
        EXPECT_EQ(bv.voice.Oscillators[1].PhaseStep, c.step);
        EXPECT_EQ(bv.voice.Oscillators[0].PulseStep, c.step);
    }
    BoundVoice bv;
    bv.Note(0x4A);
    EXPECT_EQ(bv.voice.Period, 200.45454545454547);
}

TEST(Voice, PulseOffsets) {
    struct Case {
        float x;
        uint32_t offset;
    };
    const Case cases[] = {{0.0f, 16777216u}, {0.25f, 1073741824u}, {0.5f, 2130706432u}, {1.0f, 4261412864u}};
    for (const Case& c : cases) EXPECT_EQ(Voice::PulseOffset(c.x), c.offset) << c.x;
}

TEST(Voice, NeverPlayedRendersZeros) {
    LoadTables();
    Voice v;
    std::vector<float> out(777, 5.0f);
    v.RenderInto(out.data(), 777);
    for (float s : out) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(v.Events.Head, nullptr);
    EXPECT_EQ(v.NextUpdateDelay(), Voice::kNoUpdate);
}

TEST(Voice, NoteStartResetsAndSchedulesOneUpdate) {
    BoundVoice bv;
    bv.Note(0x4A);
    bv.Render(1000);
    bv.Note(0x31);
    bv.Note(0x4A); // two in a row: still one pending update, due at once
    Voice& v = bv.voice;
    ASSERT_NE(v.Events.Head, nullptr);
    EXPECT_EQ(v.Events.Head->Next, nullptr);
    EXPECT_EQ(v.Events.Head->Delay, 0);
    EXPECT_EQ(v.Oscillators[0].Phase, 0u);
    EXPECT_EQ(v.Oscillators[0].Amplitude, 0.0f);
    EXPECT_EQ(v.Noise.NoiseLevel, 0.0f);
    for (int k = 0; k < kFilterPoles; ++k) {
        EXPECT_EQ(v.Filter.FilterInputs[k], 0.0);
        EXPECT_EQ(v.Filter.FilterOutputs[k], 0.0);
    }
    EXPECT_EQ(v.Oscillators[0].AmpEnvelope.Stage, StageAttack);
    EXPECT_EQ(v.Oscillators[0].AmpEnvelope.Counter, 16);
    EXPECT_EQ(v.Oscillators[1].AmpEnvelope.Stage, StageIdle) << "oscillator 2 is never triggered";
    EXPECT_EQ(v.Oscillators[0].PulsePhase, Voice::PulseOffset(0.0f));
    EXPECT_EQ(v.Oscillators[1].PulsePhase, Voice::PulseOffset(0.0f));
}

TEST(Voice, ControlUpdateValues) {
    BoundVoice bv;
    bv.Note(0x4A);
    Voice& v = bv.voice;
    uint32_t state = RandomState();
    bv.Render(1);
    // Before any sample: amplitude from the output right after the trigger,
    // ramps towards the output after one Advance.
    Oscillator& o = v.Oscillators[0];
    float after = o.AmpEnvelope.Output(); // 0.0625^2
    EXPECT_EQ(after, 0.00390625f);
    EXPECT_EQ(o.AmplitudeStep, float(after * 0.0078125));
    EXPECT_EQ(o.Amplitude, float(0.0 + double(o.AmplitudeStep))) << "one sample rendered from 0";
    EXPECT_EQ(v.Noise.NoiseStep, float(double(after) * after * 0.0078125));
    EXPECT_EQ(v.Filter.CutoffCoef, 0.08);
    EXPECT_EQ(v.Filter.Feedback, 0.0);
    uint32_t s = state * 214013u + 2531011u;
    EXPECT_EQ(v.Noise.NoiseIndex, int(((s >> 16) & 0x7FFF) & 0x1fff) + 1) << "one draw, then one sample";
    EXPECT_EQ(RandomState(), s);
    // Pulse drift: the offset changes by 0.0625^2 * 253 -> trunc 0, so no drift yet.
    EXPECT_EQ(o.PulseStep, o.PhaseStep);

    // Cutoff and resonance at full output.
    Voice w;
    w.Settings = &bv.patch;
    w.Timing = &bv.timing;
    w.BindPatch();
    w.CutoffEnvelope.Level = 1;
    w.ResonanceEnvelope.Level = 1;
    w.ControlUpdate();
    EXPECT_EQ(w.Filter.CutoffCoef, 1.0 * 1.0 * 1.0 * 1.0799999999999998 + 0.08);
    EXPECT_EQ(w.Filter.CutoffCoef, 1.16);
    EXPECT_EQ(w.Filter.Feedback, 3.3);
    // Pulse drift with a falling width: the difference is negative, the sum wraps.
    w.Oscillators[1].PulseWidthEnvelope.Level = 1; // idle: stays at 1, no drift
    w.Oscillators[0].PhaseStep = 5;
    w.Oscillators[0].PulseWidthEnvelope.Trigger();
    for (int i = 0; i < 20; ++i) w.Oscillators[0].PulseWidthEnvelope.Advance(); // decaying
    float o0 = w.Oscillators[0].PulseWidthEnvelope.Output();
    w.Events.Clear();
    w.ControlUpdate();
    float o1 = w.Oscillators[0].PulseWidthEnvelope.Output();
    double drift = std::trunc((double(Voice::PulseOffset(o1)) - double(Voice::PulseOffset(o0))) * 0.0078125);
    ASSERT_LT(drift, 0);
    EXPECT_EQ(w.Oscillators[0].PulseStep, uint32_t(int64_t(5) + int64_t(drift)));
    EXPECT_EQ(w.Oscillators[1].PulseStep, w.Oscillators[1].PhaseStep);
    w.Events.Clear();
}

// An idle width envelope (oscillator 2's always, oscillator 1's once its
// release is over) gives no drift whatever its record says, and its curve
// out of range still reports once per update, as its one Output did; moving
// envelopes report on both sides of their Advance. A new note moves the
// width again, and its drift comes back.
TEST(Voice, IdleWidthsDriftNotAndReportAsTheirOutputs) {
    BoundVoice bv;
    Voice& v = bv.voice;
    bv.Note(0x4A);
    for (int r = 0; r < Patch::kRecordCount; ++r) bv.patch.Record(r).Curve = 7;
    {
        support::AssertionCapture cap;
        bv.Render(1);
        EXPECT_EQ(cap.Reports.size(), 2u + 2 + 1 + 1 + 2 + 1 + 1) << "five moving envelopes, two idle";
        // Oscillator 2's width record changed mid-note: still no drift.
        SetScale(bv.patch.Osc[1].PulseWidth, 127);
        SetOffset(bv.patch.Osc[1].PulseWidth, 100);
        bv.Render(2 * kControlBlock);
        EXPECT_EQ(v.Oscillators[1].PulseStep, v.Oscillators[1].PhaseStep);
        for (int r = 0; r < Patch::kRecordCount; ++r) bv.patch.Record(r).Curve = 1;
    }

    bv.Render(230 * kControlBlock); // past every release
    ASSERT_TRUE(v.EnvelopesIdle());
    for (Oscillator& osc : v.Oscillators) {
        osc.PulseStep = 0;
        osc.PulseWidthEnvelope.Level = 0.75f; // idle: stays where it is, however it got there
    }
    bv.Render(kControlBlock);
    for (const Oscillator& osc : v.Oscillators) EXPECT_EQ(osc.PulseStep, osc.PhaseStep);
    bv.patch.Record(1).Curve = 7;
    bv.patch.Record(3).Curve = 7;
    {
        support::AssertionCapture cap;
        bv.Render(kControlBlock);
        EXPECT_EQ(cap.Reports.size(), 2u);
    }
    bv.patch.Record(1).Curve = 1;
    bv.patch.Record(3).Curve = 1;

    bv.Note(0x4A);
    bv.Render(20 * kControlBlock); // into the decay: the width falls block by block
    Envelope width = v.Oscillators[0].PulseWidthEnvelope;
    const float o0 = width.Output();
    width.Advance();
    const float o1 = width.Output();
    bv.Render(kControlBlock);
    const int64_t drift = (int64_t(Voice::PulseOffset(o1)) - int64_t(Voice::PulseOffset(o0))) / kControlBlock;
    ASSERT_NE(drift, 0);
    EXPECT_EQ(v.Oscillators[0].PulseStep, uint32_t(int64_t(v.Oscillators[0].PhaseStep) + drift));
}

TEST(Voice, UpdatesAtZero128And256ThenEightyFourIntoTheNextCall) {
    BoundVoice bv;
    bv.Note(0x4A);
    Envelope& amp = bv.voice.Oscillators[0].AmpEnvelope;
    uint32_t state = RandomState();
    bv.Render(300);
    EXPECT_EQ(amp.Counter, 16 - 3) << "three updates: at 0, 128 and 256";
    for (int i = 0; i < 3; ++i) state = state * 214013u + 2531011u;
    EXPECT_EQ(RandomState(), state);
    ASSERT_NE(bv.voice.Events.Head, nullptr);
    EXPECT_EQ(bv.voice.Events.Head->Delay, 84);
    EXPECT_EQ(bv.voice.NextUpdateDelay(), 84);
    bv.Render(84);
    EXPECT_EQ(amp.Counter, 13) << "due at the very end: not yet";
    EXPECT_EQ(bv.voice.NextUpdateDelay(), 0) << "due first thing in the next call";
    bv.Render(1);
    EXPECT_EQ(amp.Counter, 12) << "fires before the first sample of the next call";
}

TEST(Voice, NoNoteAndInvalidNotesChangeNothing) {
    BoundVoice bv;
    bv.Note(0x4A);
    bv.Render(500);
    const uint8_t ignored[] = {0x00, 0x40, 0x4D, 0x4E, 0x4F, 0xA1, 0xB5, 0xF1, 0xFE, 0x0D};
    for (uint8_t n : ignored) {
        std::vector<unsigned char> before(sizeof(Voice));
        std::memcpy(before.data(), static_cast<void*>(&bv.voice), sizeof(Voice));
        bv.Note(n);
        EXPECT_EQ(std::memcmp(before.data(), static_cast<void*>(&bv.voice), sizeof(Voice)), 0) << int(n);
    }
    const uint8_t played[] = {0x01, 0x0C, 0x91, 0x9C};
    for (uint8_t n : played) {
        bv.Render(10);
        bv.Note(n);
        EXPECT_EQ(bv.voice.Events.Head->Delay, 0) << int(n);
    }
}

TEST(Voice, NoteOffReleasesToExactSilence) {
    BoundVoice bv;
    bv.Note(0x4A);
    bv.Render(20 * kControlBlock); // in the decay
    Voice& v = bv.voice;
    ASSERT_EQ(v.Oscillators[0].AmpEnvelope.Stage, StageDecay);
    float level = v.Oscillators[0].AmpEnvelope.Level;
    bv.Note(NoteOff);
    Envelope* five[] = {&v.Oscillators[0].AmpEnvelope, &v.Oscillators[0].PulseWidthEnvelope, &v.CutoffEnvelope,
                        &v.ResonanceEnvelope, &v.NoiseEnvelope};
    for (Envelope* e : five) {
        EXPECT_EQ(e->Stage, StageRelease);
        EXPECT_EQ(e->Counter, 167);
    }
    EXPECT_EQ(v.Oscillators[0].AmpEnvelope.Level, level) << "from the current level";
    EXPECT_EQ(v.Oscillators[1].AmpEnvelope.Stage, StageIdle);
    ASSERT_NE(v.Events.Head, nullptr) << "the control update keeps running";

    // A second note-off changes nothing more.
    bv.Note(NoteOff);
    EXPECT_EQ(v.Oscillators[0].AmpEnvelope.Counter, 167);

    std::vector<float> fade = bv.Render(167 * kControlBlock);
    float early = 0, late = 0;
    for (int i = 0; i < 4 * kControlBlock; ++i) early = std::max(early, std::fabs(fade[size_t(i)]));
    for (size_t i = fade.size() - 4 * kControlBlock; i < fade.size(); ++i) late = std::max(late, std::fabs(fade[i]));
    EXPECT_GT(early, 0.0f);
    EXPECT_LT(late, early);
    for (Envelope* e : five) EXPECT_EQ(e->Stage, StageIdle);
    bv.Render(kControlBlock);
    EXPECT_EQ(v.Oscillators[0].Amplitude, 0.0f);
    EXPECT_EQ(v.Oscillators[0].AmplitudeStep, 0.0f);
    EXPECT_EQ(v.Noise.NoiseLevel, 0.0f);
    EXPECT_EQ(v.Noise.NoiseStep, 0.0f);
    // The filter rings down; after that, nothing but zeros for ever.
    bv.Render(4096);
    std::vector<float> tail = bv.Render(1 << 16);
    for (float s : tail) ASSERT_EQ(s, 0.0f);
}

TEST(Voice, NoteOffWithoutANoteDoesNothing) {
    BoundVoice bv;
    bv.Note(NoteOff);
    EXPECT_EQ(bv.voice.Events.Head, nullptr);
    EXPECT_EQ(bv.voice.Oscillators[0].AmpEnvelope.Stage, StageIdle);
}

// A span's ramps run in double and are stored as float at its end, so the
// output depends on where spans are cut: exactly on the set of cut points.
// Buffers that are multiples of 128 cut only where control updates cut
// anyway and must agree to the bit; other sizes add cuts and may differ in
// the last bits, but equal the same cuts made by any other buffer sequence.
TEST(Voice, HostBufferCuts) {
    const int total = 40 * kControlBlock + 77;
    auto run = [&](const std::vector<int>& cuts) {
        BoundVoice bv;
        SetRandomState(12345);
        bv.Note(0x4A);
        return RenderCuts(bv, total, cuts);
    };
    const std::vector<float> whole = run({total});
    EXPECT_GT(*std::max_element(whole.begin(), whole.end()), 100.0f) << "the note sounds";
    EXPECT_EQ(run({128}), whole);
    EXPECT_EQ(run({4096}), whole);
    EXPECT_EQ(run({256, 384, 128}), whole);

    // 127: cuts at every multiple of 127 and of 128. The same cut points made
    // by buffers that end at each of them in turn give the same samples.
    for (int c : {1, 127, 129}) {
        SCOPED_TRACE(c);
        std::vector<int> points;
        for (int p = c; p < total; p += c) points.push_back(p);
        for (int p = kControlBlock; p < total; p += kControlBlock) points.push_back(p);
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
        std::vector<int> exact;
        int prev = 0;
        for (int p : points) exact.push_back(p - prev), prev = p;
        exact.push_back(total - prev);
        std::vector<float> cut = run({c});
        EXPECT_EQ(run(exact), cut);
        // And they stay within the last bits of the uncut rendering.
        double worst = 0;
        for (size_t i = 0; i < cut.size(); ++i) worst = std::max(worst, double(std::fabs(cut[i] - whole[i])));
        EXPECT_LT(worst, 1e-4 * 3276) << "cut " << c;
    }
}

// The pitch wheel's entry: the note's period divided by the factor, the
// phase steps from it by the note start's law; each bend starts from the
// note's own period, so bending back to 1 gives the note's steps exactly.
// A voice without a note stays silent.
TEST(Voice, BendPitchFromTheNotesPeriod) {
    const double notePeriod = 200.45454545454547; // 0x4A at 44100 Hz
    const double factors[] = {2, 0.5, 1.0594630943592953, 0.9438743126816935, 1};
    BoundVoice bv;
    bv.Note(0x4A);
    for (double factor : factors) {
        SCOPED_TRACE(factor);
        bv.voice.BendPitch(factor);
        const double period = factor == 1 ? notePeriod : notePeriod / factor;
        EXPECT_EQ(bv.voice.Period, period);
        const uint32_t step = uint32_t(uint64_t(int64_t(16777216.0 / (period / 256))));
        EXPECT_EQ(bv.voice.Oscillators[0].PhaseStep, step);
        EXPECT_EQ(bv.voice.Oscillators[1].PhaseStep, step);
    }
    EXPECT_EQ(bv.voice.Oscillators[0].PhaseStep, 21426140u);
    BoundVoice silent;
    silent.voice.BendPitch(2);
    EXPECT_FALSE(silent.voice.HasNote());
    EXPECT_EQ(silent.voice.Oscillators[0].PhaseStep, 0u);
    EXPECT_EQ(silent.voice.Period, 0);
}

// A voice reset after playing renders silence with no update pending, and
// plays its next note exactly as a voice built afresh with the same timing,
// patch, pool and generator: Reset keeps every link it had.
TEST(Voice, ResetForgetsTheSoundAndKeepsItsLinks) {
    FixedEventPool pool, freshPool;
    RandomGenerator generator, freshGenerator;
    const Voicing voicing; // the default's
    BoundVoice bv, fresh;
    bv.voice.Attach(&bv.timing, &bv.patch, &voicing);
    bv.voice.AttachPoolAndGenerator(&pool, &generator);
    fresh.voice.AttachPoolAndGenerator(&freshPool, &freshGenerator);
    bv.Note(0x4A);
    bv.Render(1000);
    bv.voice.BendPitch(2);
    bv.voice.Reset();
    EXPECT_FALSE(bv.voice.HasNote());
    EXPECT_EQ(bv.voice.NextUpdateDelay(), Voice::kNoUpdate);
    EXPECT_EQ(bv.voice.Timing, &bv.timing);
    EXPECT_EQ(bv.voice.Settings, &bv.patch);
    EXPECT_EQ(bv.voice.Voiced, &voicing);
    EXPECT_EQ(bv.voice.Events.Pool, &pool);
    EXPECT_EQ(bv.voice.Generator, &generator);
    for (float s : bv.Render(300)) ASSERT_EQ(Bits(s), 0u);
    freshGenerator = generator; // the draws the first note made
    bv.Note(0x37);
    fresh.Note(0x37);
    const std::vector<float> got = bv.Render(2000), want = fresh.Render(2000);
    for (size_t n = 0; n < got.size(); ++n) ASSERT_EQ(Bits(got[n]), Bits(want[n])) << "sample " << n;
}
