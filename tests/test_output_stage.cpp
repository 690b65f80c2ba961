// The output stage every front end shares: the host's 16-bit scale, the gain
// in dB and the DC-blocking high-pass, at the user's scale (dBFS, seconds).
#include "frontend/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

double Db(double v) { return 20 * std::log10(v); }

std::vector<float> Staged(OutputStage& stage, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    stage.Process(in.data(), out.data(), int(in.size()));
    return out;
}

std::vector<float> Sine(double hz, double amplitude, int rate, int count) {
    std::vector<float> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) s[size_t(i)] = float(amplitude * std::sin(2 * kPi * hz * i / rate));
    return s;
}

double Peak(const std::vector<float>& s, size_t from) {
    double p = 0;
    for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(double(s[i])));
    return p;
}

} // namespace

TEST(OutputStage, MachineSamplesOnTheHostsSixteenBitScale) {
    OutputStage stage;
    stage.Configure(44100, 0, false);
    struct Row {
        float in, out;
    };
    const Row rows[] = {{32768, 1.0f}, {-32768, -1.0f}, {16384, 0.5f},    {-8192, -0.25f},
                        {0, 0},        {65536, 2.0f},   {1, 1.0f / 32768}};
    for (const Row& r : rows) EXPECT_EQ(Staged(stage, {r.in})[0], r.out) << r.in;
    // One voice at its loudest is -20 dBFS; sixteen of them add up to +4.
    EXPECT_NEAR(Db(Staged(stage, {3276})[0]), -20.0, 0.01);
    EXPECT_NEAR(Db(Staged(stage, {16 * 3276})[0]), 4.1, 0.05);
}

TEST(OutputStage, GainInDecibels) {
    struct Row {
        double db, factor;
    };
    const Row rows[] = {{0, 1},   {20 * std::log10(2.0), 2}, {-20 * std::log10(2.0), 0.5}, {20, 10}, {-60, 0.001},
                        {40, 100}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.db);
        for (bool dc : {false, true}) {
            OutputStage stage;
            stage.Configure(48000, r.db, dc);
            // The first sample after a reset passes the high-pass untouched.
            float got = Staged(stage, {3276})[0];
            EXPECT_NEAR(got / (3276.0 / 32768), r.factor, r.factor * 1e-6) << "dc block " << dc;
        }
    }
}

TEST(OutputStage, DcBlockRemovesAnOffsetInTheSameTimeAtEveryRate) {
    for (int rate : {8000, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        OutputStage stage;
        stage.Configure(rate, 0, true);
        std::vector<float> out = Staged(stage, std::vector<float>(size_t(rate), 3276.0f)); // one second of offset
        const double level = 3276.0 / 32768;
        EXPECT_EQ(out[0], float(level));
        // A one-pole high-pass at 5 Hz: the step falls by e^-pi in 0.1 s,
        // and to nothing audible in a second.
        EXPECT_NEAR(out[size_t(rate / 10)] / level, std::exp(-kPi), 0.002);
        EXPECT_LT(std::fabs(out.back()), level * 1e-9);

        OutputStage off;
        off.Configure(rate, 0, false);
        std::vector<float> kept = Staged(off, std::vector<float>(size_t(rate), 3276.0f));
        EXPECT_EQ(kept.back(), float(level)) << "--no-dc-block keeps the offset";
    }
}

TEST(OutputStage, DcBlockLeavesNotesAlone) {
    const int rate = 44100;
    struct Row {
        double hz, minDb, maxDb;
    };
    const Row rows[] = {{16.35, -0.5, 0},
                        {55, -0.05, 0},
                        {440, -0.01, 0.01},
                        {7902, -0.01, 0.01},
                        {5, -3.2, -2.8}}; // the corner itself
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hz);
        OutputStage stage;
        stage.Configure(rate, 0, true);
        std::vector<float> out = Staged(stage, Sine(r.hz, 16384, rate, 4 * rate));
        double db = Db(Peak(out, size_t(2 * rate)) / 0.5); // after the step has died away
        EXPECT_GE(db, r.minDb);
        EXPECT_LE(db, r.maxDb);
    }
}

TEST(OutputStage, AnyCutIntoBuffersGivesTheSameSamples) {
    const int rate = 48000;
    std::vector<float> in = Sine(110, 20000, rate, 20000);
    for (size_t i = 0; i < in.size(); ++i) in[i] += 1500; // an offset for the high-pass to work on
    for (bool dc : {false, true}) {
        OutputStage whole;
        whole.Configure(rate, 6, dc);
        std::vector<float> expected = Staged(whole, in);
        for (int cut : {1, 7, 128, 256, 4096}) {
            OutputStage stage;
            stage.Configure(rate, 6, dc);
            std::vector<float> got(in.size());
            for (size_t at = 0; at < in.size(); at += size_t(cut)) {
                int n = int(std::min(in.size() - at, size_t(cut)));
                std::copy(in.begin() + long(at), in.begin() + long(at) + n, got.begin() + long(at));
                stage.Process(got.data() + at, got.data() + at, n); // in place, as the CLI does
            }
            for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "cut " << cut << " at " << i;
        }
    }
}

TEST(OutputStage, ResetStartsANewStreamWithTheSameSettings) {
    OutputStage stage;
    stage.Configure(44100, -6, true);
    std::vector<float> in = Sine(220, 10000, 44100, 1000);
    std::vector<float> first = Staged(stage, in);
    stage.Reset();
    EXPECT_EQ(Staged(stage, in), first);
    stage.Configure(44100, -6, true); // Configure clears the memory too
    EXPECT_EQ(Staged(stage, in), first);
}

// A glide, measured on a steady input without the high-pass: the gain moves
// by the same factor at every sample, never more than the whole step over its
// length, lands exactly on the target and stays there; every cut of the
// stream into buffers, and silence skipped as the players skip it, give the
// same gain.
TEST(OutputStage, GlideMovesTheGainInEqualStepsOfDecibels) {
    const int rate = 48000, samples = 960; // 20 ms
    struct Row {
        double fromDb, toDb;
    };
    const Row rows[] = {{0, 12}, {0, -12}, {-60, 24}, {24, -60}, {-6.5, -6.25}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.fromDb) + " to " + std::to_string(r.toDb));
        const double target = std::pow(10.0, r.toDb / 20.0) / kHostFullScale;
        OutputStage whole;
        whole.Configure(rate, r.fromDb, false);
        whole.GlideTo(target, samples);
        std::vector<float> out = Staged(whole, std::vector<float>(2000, 32768.0f)); // out[i] is the gain at i
        const double most = std::fabs(r.toDb - r.fromDb) / samples;
        double before = Db(std::pow(10.0, r.fromDb / 20.0));
        for (int i = 0; i < samples; ++i) {
            const double db = Db(out[size_t(i)]);
            ASSERT_LE(std::fabs(db - before), most * 1.001 + 1e-5) << i;
            ASSERT_GT((db - before) * (r.toDb - r.fromDb), 0) << "towards the target at " << i;
            before = db;
        }
        for (size_t i = samples - 1; i < out.size(); ++i) ASSERT_EQ(out[i], float(target * kHostFullScale)) << i;
        EXPECT_EQ(whole.GlideLeft, 0);

        for (int cut : {1, 7, 256}) {
            OutputStage stage;
            stage.Configure(rate, r.fromDb, false);
            stage.GlideTo(target, samples);
            for (size_t at = 0; at < out.size(); at += size_t(cut)) {
                const int n = int(std::min(out.size() - at, size_t(cut)));
                if (at / size_t(cut) % 3 == 1) {
                    stage.SkipGlide(n); // a span of silence
                    continue;
                }
                std::vector<float> got = Staged(stage, std::vector<float>(size_t(n), 32768.0f));
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(got[size_t(i)], out[at + size_t(i)]) << "cut " << cut << " at " << at + i;
            }
        }
    }
}

// What starts a glide and what ends one: from a silent stream (the high-pass
// memory empty) the gain is taken at once; a reset ends a glide on its target;
// a glide to the gain it has is no glide.
TEST(OutputStage, GlideOnlyWhereSomethingSounds) {
    const double half = 0.5 / kHostFullScale;
    OutputStage stage;
    stage.Configure(48000, 0, true);
    stage.GlideTo(half, 960);
    EXPECT_EQ(stage.GlideLeft, 0) << "nothing heard yet";
    EXPECT_EQ(stage.Gain, half);
    Staged(stage, {1000, 2000});
    stage.GlideTo(stage.Gain, 960);
    EXPECT_EQ(stage.GlideLeft, 0) << "no change";
    stage.GlideTo(1 / kHostFullScale, 960);
    EXPECT_EQ(stage.GlideLeft, 960) << "the stream sounds";
    stage.Reset();
    EXPECT_EQ(stage.GlideLeft, 0);
    EXPECT_EQ(stage.Gain, 1 / kHostFullScale);
}
