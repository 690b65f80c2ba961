// The process-wide tables, the wave resource copy and the four chain stages.
#include "platform/DebugReport.h"
#include "platform/Resources.h"
#include "tests/support/AssertionCapture.h"
#include "voice/Random.h"
#include "voice/SampleChain.h"
#include "voice/Tables.h"
#include "voice/Voice.h"
#include "voice/loadres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// True for n = 0 too. LoadTables tests use it to show that a failed load wrote nothing, which
// relies on both tables still being zero when the process starts.
bool AllZero(const int16_t* t, int n) {
    for (int i = 0; i < n; ++i)
        if (t[i] != 0) return false;
    return true;
}

} // namespace

// Must run before anything else in this program loads the tables.
TEST(LoadTables, FailedResourceCopiesNothingAndRetries) {
    // Once the flag is set, a LoadTables call draws and copies nothing more, so the failure cases
    // below could not be reached; the assertion stops the test there.
    ASSERT_FALSE(TablesLoaded) << "this test needs a process whose tables are not loaded yet";
    // 1022 bytes are the 511 samples of the table. The leading 1, 2, 3 are non-zero so that even a
    // partial copy would show up in AllZero.
    static const unsigned char data[1022] = {1, 2, 3};
    struct Case {
        platform::ResourceEntry entry;
        int line;
    };
    // Each entry breaks one step of the load. The number is compared with the line carried by the
    // assertion report, so it has to follow when the reporting code moves. The last entry holds
    // 1020 bytes, one sample short.
    const Case cases[] = {
        {{"RAW", 999, data, sizeof data}, 26},              // not found
        {{"RAW", 101, data, sizeof data, true, false}, 29}, // not loadable
        {{"RAW", 101, data, sizeof data, false, true}, 32}, // not lockable
        {{"RAW", 101, data, 1020}, 33},                     // too short to hold the table
    };
    HostTiming timing{};
    timing.AudioRate = 44100;
    Patch patch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Lives for one pass and is handed over by address; the next pass, or the reset after the
        // loop, replaces it before LoadTables runs again.
        const platform::ResourceModule module = {"broken", &c.entry, 1};
        SetWaveModuleForTest(&module);
        uint32_t state = RandomState();
        support::AssertionCapture cap;
        LoadTables();
        // Exactly one report means the load stopped at its first failure; it must be an ASSERT
        // because Reports[0] is read next.
        ASSERT_EQ(cap.Reports.size(), 1u);
        EXPECT_STREQ(cap.Reports[0].Module, "loadres");
        EXPECT_EQ(cap.Reports[0].Line, c.line);
        EXPECT_FALSE(TablesLoaded);
        EXPECT_TRUE(AllZero(WaveTable, kWaveTableSize));
        EXPECT_TRUE(AllZero(NoiseTable, kNoiseTableSize));
        EXPECT_EQ(RandomState(), state) << "no noise drawn";
    }
    SetWaveModuleForTest(nullptr);

    // A voice playing on unusable tables renders exact silence.
    {
        Voice v;
        v.Settings = &patch;
        v.Timing = &timing;
        v.BindPatch();
        TrackValues note{0x4A, 0, 0, 0};
        v.ApplyTrack(&note);
        // Filled with 7 so that a sample the voice leaves unwritten fails as well as one that
        // sounds.
        std::vector<float> out(1000, 7.0f);
        v.RenderInto(out.data(), int32_t(out.size()));
        for (float s : out) ASSERT_EQ(s, 0.0f);
    }

    // The retry fills both tables; the noise is the generator's sequence from here.
    uint32_t state = RandomState();
    support::AssertionCapture cap;
    LoadTables();
    EXPECT_TRUE(cap.Reports.empty());
    ASSERT_TRUE(TablesLoaded);
    // Rewinds to the state the load started from, so the loop replays the draws that filled the
    // noise table.
    SetRandomState(state);
    for (int i = 0; i < kNoiseTableSize; ++i) {
        int r = NextRandom();
        // A draw of 41 gives 82 - 32766 = -32684. The largest draw, 32767, gives 32768, which
        // wraps to -32768 through the 16-bit casts.
        ASSERT_EQ(NoiseTable[i], int16_t(uint16_t(2 * r - 32766))) << i;
    }
    uint32_t after = RandomState();
    LoadTables();
    EXPECT_EQ(RandomState(), after) << "a second call draws nothing";
}

TEST(LoadTables, WaveAndNoiseContents) {
    LoadTables();
    ASSERT_TRUE(TablesLoaded);
    struct Entry {
        // Entry 256 lies past the 256-entry cycle and is expected to hold the truncated mean of
        // entries 0 and 1: 617 / 2 = 308.
        int index, value;
    } wave[] = {
        {0, 253},     {1, 364},      {15, 1696},   {33, 3276}, {127, 9914}, {130, 10052},           {137, 499},
        {138, -1850}, {150, -13759}, {200, -6110}, {254, -80}, {255, 107},  {256, (253 + 364) / 2},
    };
    for (const Entry& e : wave) EXPECT_EQ(WaveTable[e.index], e.value) << e.index;
    for (int i = 0; i < kNoiseTableSize; ++i) {
        // Doubling a draw and subtracting 32766 leaves an even number, and the 16-bit wrap keeps
        // it even.
        ASSERT_EQ(NoiseTable[i] % 2, 0) << i;
        ASSERT_LE(NoiseTable[i], 32766);
    }
}

TEST(Random, SequenceFromStateOne) {
    // The generator state is shared by the whole process, so it is put back at the end for the
    // tests that follow.
    uint32_t saved = RandomState();
    SetRandomState(1);
    // state = state * 214013 + 2531011; result = (state >> 16) & 0x7FFF.
    const int expect[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expect) EXPECT_EQ(NextRandom(), e);
    SetRandomState(0xFFFFFFFFu);
    // Unsigned arithmetic wraps modulo 2^32: this state acts as -1, giving 2531011 - 214013 =
    // 2316998 and a result of 35.
    uint32_t s = 0xFFFFFFFFu * 214013u + 2531011u;
    EXPECT_EQ(NextRandom(), int((s >> 16) & 0x7FFF));
    SetRandomState(saved);
}

// A reservation gives the values the same number of NextRandom calls would,
// and leaves the shared state where they would leave it.
TEST(Random, ReservationDrawsWhatSingleDrawsWould) {
    const uint32_t saved = RandomState();
    for (int count : {0, 1, 5, 33, 528}) { // 528: sixteen voices over the longest staged buffer
        SCOPED_TRACE(count);
        // The seed differs per count and wraps for the larger ones: 33 gives 17. The same
        // expression must be used again before the reservation.
        SetRandomState(0xFFFFFFF0u + uint32_t(count));
        std::vector<int> single;
        for (int i = 0; i < count; ++i) single.push_back(NextRandom());
        const uint32_t after = RandomState();
        SetRandomState(0xFFFFFFF0u + uint32_t(count));
        // The shared state moves on by count draws right here, before any reserved value is taken;
        // a count of 0 leaves it where it was.
        RandomGenerator reserved = ReserveRandom(count);
        EXPECT_EQ(RandomState(), after);
        for (int i = 0; i < count; ++i) EXPECT_EQ(reserved.Next(), single[size_t(i)]) << i;
        EXPECT_EQ(reserved.State, after);
    }
    SetRandomState(saved);
}

TEST(LoadWaveResource, CopiesTheFirst1022Bytes) {
    // One element more than the resource fills, as a guard against a copy that runs too far.
    int16_t dest[kWaveResourceSamples + 1];
    dest[kWaveResourceSamples] = 12345;
    ASSERT_TRUE(LoadWaveResource(dest, 101));
    EXPECT_EQ(dest[0], 253);
    EXPECT_EQ(dest[150], -13759);
    EXPECT_EQ(dest[kWaveResourceSamples], 12345) << "nothing beyond 511 samples";
}

TEST(NoiseStage, WrapsAndCarriesTheLevelInDouble) {
    LoadTables();
    NoiseState v;
    // Starts two entries before the end of the table, so four samples cross the wrap.
    v.NoiseIndex = 8190;
    v.NoiseLevel = 0.1f;
    v.NoiseStep = 0.001f;
    float out[4];
    NoiseStage(v, out, 4);
    // Widened from the float 0.1f, not the double 0.1, since the stage starts from the stored
    // float. Rounding the level to float at each sample could give different results.
    double level = 0.1f;
    const int idx[4] = {8190, 8191, 0, 1};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(out[n], float(NoiseTable[idx[n]] * level)) << n;
        level += double(0.001f);
    }
    EXPECT_EQ(v.NoiseIndex, 2);
    EXPECT_EQ(v.NoiseLevel, float(level));
}

TEST(OscillatorStage, ReadsInterpolatesAndAdds) {
    LoadTables();
    Oscillator o;
    // One entry per sample with fraction 0 reads the table itself.
    o.Phase = 0;
    // The top 8 bits of the phase pick the entry and the low 24 are the fraction. After 257 such
    // steps the 32-bit phase has wrapped once and stands at 1 << 24.
    o.PhaseStep = 1u << 24;
    o.Amplitude = 1;
    o.AmplitudeStep = 0;
    std::vector<float> out(kWaveCycle + 1, 0.0f);
    OscillatorStage(o, out.data(), int32_t(out.size()));
    for (int n = 0; n < kWaveCycle; ++n) ASSERT_EQ(out[n], float(WaveTable[n])) << n;
    EXPECT_EQ(out[kWaveCycle], float(WaveTable[0])) << "the phase wraps after entry 255";
    EXPECT_EQ(o.Phase, 1u << 24);

    // Entry 255 interpolates towards entry 0; the sample is added to.
    o.Phase = (255u << 24) | 0x800000u;
    o.PhaseStep = 0;
    o.Amplitude = 0.5f;
    float s = 10.0f;
    OscillatorStage(o, &s, 1);
    // Halfway from 107 to 253 is 180; at amplitude 0.5 that is 90, plus the 10 already there makes
    // 100.
    EXPECT_EQ(s, float((107 + (253 - 107) * 0.5) * 0.5 + 10.0));

    // The amplitude ramps in double and is stored once as float.
    o.Phase = 5u << 24;
    o.Amplitude = 0.3f;
    o.AmplitudeStep = 0.0001f;
    std::vector<float> buf(100, 0.0f);
    OscillatorStage(o, buf.data(), 100);
    double amp = 0.3f;
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(buf[n], float(WaveTable[5] * amp + 0.0)) << n;
        amp += double(0.0001f);
    }
    EXPECT_EQ(o.Amplitude, float(amp));
}

TEST(FilterStage, GainAndRoundingPoints) {
    SilentTail tail;
    FilterState v;
    // a = 1, fb = 0: each pole is y = v + 0.3 v'; a constant passes at gain 1.
    v.CutoffCoef = 1;
    v.Feedback = 0;
    std::vector<float> x(64, 1000.0f);
    FilterStage(v, tail, x.data(), 64);
    EXPECT_EQ(x[0], float(1000.0 * 0.3501277966457756)) << "first sample: every memory is zero";
    EXPECT_FLOAT_EQ(x[63], 1000.0f);
    EXPECT_NEAR(x[63], 1000.0f, 1e-3);
    EXPECT_EQ(v.FilterInputs[0], 1000.0 * 0.3501277966457756);

    // a^4 * k * u, left to right, on zero memories.
    FilterState w;
    w.CutoffCoef = 0.08;
    w.Feedback = 3.3;
    float s = 1234.5f;
    FilterStage(w, tail, &s, 1);
    EXPECT_EQ(s, float(0.08 * 0.08 * 0.08 * 0.08 * 0.3501277966457756 * 1234.5));
    // Second sample: feedback from the last pole's previous output.
    double u = 1234.5 - 3.3 * w.FilterOutputs[3];
    u = 0.08 * 0.08 * 0.08 * 0.08 * 0.3501277966457756 * u;
    double y = u, in = u;
    double prevIn[4], prevOut[4];
    for (int k = 0; k < 4; ++k) prevIn[k] = w.FilterInputs[k], prevOut[k] = w.FilterOutputs[k];
    for (int k = 0; k < 4; ++k) {
        // The grouping of the sum matters, because the result is compared exactly and another
        // order may round differently.
        y = (0.3 * prevIn[k] + in) + (1 - 0.08) * prevOut[k];
        in = y;
    }
    float t = 1234.5f;
    FilterStage(w, tail, &t, 1);
    EXPECT_EQ(t, float(y));
}

TEST(LimiterStage, PublishedValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in, out;
        double tol;
    };
    // A tolerance of 0 asks for the exact float. For 1638, x = 0.5 becomes 0.75, then 0.9375, and
    // 0.9375 * 3276 = 3071.25. NaN must come out as the lower limit.
    const Case cases[] = {
        {0, 0, 0},       {1, 3.998f, 0.0005}, {100, 382.05f, 0.005}, {1638, 3071.25f, 0}, {-1638, -3071.25f, 0},
        {3276, 3276, 0}, {5000, 3276, 0},     {-3276, -3276, 0},     {-1e9f, -3276, 0},   {nan, -3276, 0},
        {inf, 3276, 0},  {-inf, -3276, 0},
    };
    for (const Case& c : cases) {
        float s = c.in;
        LimiterStage(&s, 1);
        if (c.tol == 0)
            EXPECT_EQ(s, c.out) << c.in;
        else
            EXPECT_NEAR(s, c.out, c.tol) << c.in;
    }
    // Odd symmetry and the exact law for a value inside the range.
    float p = 777.0f, m = -777.0f;
    LimiterStage(&p, 1);
    LimiterStage(&m, 1);
    EXPECT_EQ(p, -m);
    // The factor is 1 / 3276, which scales the range to -1 to 1; the curve (2 - x) * x is then
    // applied twice.
    double x = 777.0 * 0.00030525030525030525;
    x = (2 - x) * x;
    x = (2 - x) * x;
    EXPECT_EQ(p, float(x * 3276));
}

TEST(RenderSpan, OneSampleRunsEveryStageOnceAndStoresState) {
    LoadTables();
    Voice v;
    v.Noise.NoiseIndex = 8191;
    v.Noise.NoiseLevel = 0.5f;
    v.Noise.NoiseStep = 0.25f;
    v.Oscillators[0].Amplitude = 0.5f;
    v.Oscillators[0].AmplitudeStep = 0.125f;
    v.Oscillators[0].PhaseStep = 3u << 24;
    v.Filter.CutoffCoef = 1;
    // The second element is a guard: a one-sample span must leave its 9 alone.
    float buf[2] = {9, 9};
    v.Out = buf;
    v.RenderSpan(1);
    EXPECT_EQ(v.Out, buf + 1);
    EXPECT_EQ(buf[1], 9.0f);
    EXPECT_EQ(v.Noise.NoiseIndex, 0);
    EXPECT_EQ(v.Noise.NoiseLevel, 0.75f);
    EXPECT_EQ(v.Oscillators[0].Amplitude, 0.625f);
    EXPECT_EQ(v.Oscillators[0].Phase, 3u << 24);
    // Follows the sample through the stages in order: noise is stored, the oscillator adds entry 0
    // (253) at half amplitude, the filter with empty memories applies its input gain, and the
    // limiter comes last. Each step is cast to float because the stages pass a float buffer along.
    float expect = float(NoiseTable[8191] * 0.5);
    expect = float(253 * 0.5 + expect);
    expect = float(expect * 0.3501277966457756);
    LimiterStage(&expect, 1);
    EXPECT_EQ(buf[0], expect);
}
