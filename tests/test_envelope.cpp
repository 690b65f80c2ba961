// The envelope's stage machine, its output stage and the note-off release.
#include "patch/Parameter.h"
#include "patch/env.h"
#include "platform/DebugReport.h"
#include "tests/support/AssertionCapture.h"
#include "tests/support/RateScope.h"

#include <gtest/gtest.h>

#include <vector>

// Drives an Envelope through attack, decay, optional sustain and release, and checks the output
// made from its level, the effect of a note-off and the reports broken settings raise. A typical
// test binds a ParamData record with SetParamData, enters the attack with Trigger, then calls
// Advance once per block and reads Stage, Counter, Level, Rate or Output. The default record gives
// 16 attack, 35 decay and 167 release blocks, so 51 Advances reach the release and 218 reach idle.
// The loop counts in these tests rest on those numbers, so a changed default breaks many of them
// at once.
TEST(Envelope, WorkedExampleRowByRow) {
    support::RateScope rate(44100);
    ParamData pd;
    Envelope e;
    EXPECT_EQ(e.Stage, StageIdle);
    EXPECT_EQ(e.Counter, 0);
    e.SetParamData(&pd);
    EXPECT_EQ(e.Output(), 0.0f) << "bound, never triggered";
    e.Trigger();
    // The field after counts Advances since Trigger, not since the previous row, and the envelope
    // is never rewound, so the rows must stay in ascending order.
    struct Row {
        int after;
        EnvelopeStage stage;
        int counter;
        float level, rate;
    };
    // Exact where the arithmetic makes it exact, the printed 7 digits elsewhere.
    const Row rows[] = {
        {0, StageAttack, 16, 0.0f, 0.0625f},
        {1, StageAttack, 15, 0.0625f, 0.0625f},
        {15, StageAttack, 1, 0.9375f, 0.0625f},
        {16, StageDecay, 35, 1.0f, -0.02131564f},
        {50, StageDecay, 1, 0.2752684f, -0.02131564f},
        {51, StageRelease, 167, 0.2539525f, -0.001520674f},
        {217, StageRelease, 1, 0.001520405f, -0.001520674f},
        {218, StageIdle, 0, 0.0f, 0.0f},
    };
    int advanced = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.after);
        while (advanced < r.after) {
            e.Advance();
            ++advanced;
        }
        EXPECT_EQ(e.Stage, r.stage);
        EXPECT_EQ(e.Counter, r.counter);
        EXPECT_FLOAT_EQ(e.Level, r.level);
        EXPECT_FLOAT_EQ(e.Rate, r.rate);
        EXPECT_EQ(e.Output(), float(double(e.Level) * e.Level)) << "output is Level squared";
        EXPECT_EQ(e.SustainLength, 0);
    }
    // Rates are double quotients stored once as float.
    EXPECT_EQ(e.Rate, 0.0f);
    Envelope f;
    f.SetParamData(&pd);
    f.Trigger();
    for (int i = 0; i < 16; ++i) f.Advance();
    // The default decay falls from 1 to the sustain level in 35 equal steps: (0.2539525 - 1) / 35
    // is about -0.0213156.
    EXPECT_EQ(f.Rate, float((double(Relaxed(pd.SustainLevel)) - 1.0) / 35));
    for (int i = 0; i < 35; ++i) f.Advance();
    // Exact equality holds because the last step sets the level instead of adding the rate once
    // more: 0.2752684 - 0.0213156 would give about 0.2539528, not 0.2539525.
    EXPECT_EQ(f.Level, Relaxed(pd.SustainLevel)) << "the decay's last step lands on the sustain level";
    EXPECT_EQ(f.Rate, float(-double(Relaxed(pd.SustainLevel)) / 167));
    EXPECT_FLOAT_EQ(f.Output(), 0.06449188f);
}

TEST(Envelope, StageEdgeCases) {
    ParamData pd;
    Envelope e;
    e.SetParamData(&pd);

    // DecayBlocks 0: the attack's end jumps to the sustain level and releases.
    SetDecay(pd, 0);
    e.Trigger();
    for (int i = 0; i < 16; ++i) e.Advance();
    EXPECT_EQ(e.Stage, StageRelease);
    EXPECT_EQ(e.Level, Relaxed(pd.SustainLevel));
    EXPECT_EQ(e.Counter, Relaxed(pd.ReleaseBlocks));

    // AttackBlocks 1: the first Advance ends the attack.
    SetAttack(pd, 0);
    SetDecay(pd, 60);
    e.Trigger();
    // Knob value 0 still gives one attack block, so the rate is 1 / 1 and a single step reaches
    // full level.
    EXPECT_EQ(e.Rate, 1.0f);
    e.Advance();
    EXPECT_EQ(e.Stage, StageDecay);
    EXPECT_EQ(e.Level, 1.0f);

    // Trigger during the release restarts from level 0.
    SetAttack(pd, 50);
    // The envelope is still in the decay left by the case above; 40 blocks outlast it and stop
    // inside the release.
    for (int i = 0; i < 40; ++i) e.Advance();
    ASSERT_EQ(e.Stage, StageRelease);
    e.Trigger();
    EXPECT_EQ(e.Stage, StageAttack);
    EXPECT_EQ(e.Level, 0.0f);
    EXPECT_EQ(e.Counter, 16);

    // Advance on an idle envelope changes nothing.
    Envelope idle;
    idle.SetParamData(&pd);
    idle.Advance();
    EXPECT_EQ(idle.Stage, StageIdle);
    EXPECT_EQ(idle.Level, 0.0f);
    EXPECT_EQ(idle.Counter, 0);
}

TEST(Envelope, HoldSustainsForTheLongestCount) {
    ParamData pd;
    pd.Hold = true; // no operation sets it; the stage machine still honours it
    Envelope e;
    e.SetParamData(&pd);
    e.Trigger();
    // Trigger has already set the sustain length here; without Hold it is 0 and the decay passes
    // straight into the release.
    EXPECT_EQ(e.SustainLength, kHoldBlocks);
    for (int i = 0; i < 16 + 35; ++i) e.Advance();
    EXPECT_EQ(e.Stage, StageSustain);
    EXPECT_EQ(e.Counter, 0x7fffffff);
    EXPECT_EQ(e.Rate, 0.0f);
    EXPECT_EQ(e.Level, Relaxed(pd.SustainLevel));
    e.Counter = 1; // skip the 2^31 blocks
    e.Advance();
    EXPECT_EQ(e.Stage, StageRelease);
    // The sustain's rate is 0, so the release starts from exactly the level the decay landed on.
    EXPECT_EQ(e.Level, Relaxed(pd.SustainLevel));
}

TEST(Envelope, OutputCurveScaleOffsetAndClamp) {
    ParamData pd;
    Envelope e;
    e.SetParamData(&pd);
    // Level is written directly, without Trigger: Output works from the level and the record even
    // while the stage is idle.
    e.Level = 0.5f;
    struct Case {
        int curve;
        bool enabled;
        int scale, offset;
        float expect;
    };
    // With level 0.5, curves 0, 1 and 2 give 0.5, 0.25 and 0.125. Scale 127 multiplies by 1, 64 by
    // 0 and 0 by -1, and an offset knob k adds (k - 64) / 64, so 96 adds 0.5. Switching the curve
    // off drops only the curve's part; the offset still counts. These values are exact in binary,
    // which allows exact comparison.
    const Case cases[] = {
        {0, true, 127, 64, 0.5f},     {1, true, 127, 64, 0.25f}, {2, true, 127, 64, 0.125f},
        {1, false, 127, 64, 0.0f},    {1, false, 127, 0, 0.0f},  {1, false, 127, 127, 0.984375f},
        {1, true, 64, 96, 0.5f},      // scale 0: the offset alone
        {1, true, 0, 127, 0.734375f}, // inverted: 0.984375 - 0.25
        {1, true, 127, 127, 1.0f},    // 1.234375 clamped to 1
        {1, true, 0, 64, 0.0f},       // -0.25 clamped to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.curve << c.enabled << " " << c.scale << " " << c.offset);
        // The envelope keeps reading the bound record, so these changes show in the next Output
        // without another SetParamData.
        pd.Curve = c.curve;
        pd.Enabled = c.enabled;
        SetScale(pd, c.scale);
        SetOffset(pd, c.offset);
        EXPECT_EQ(e.Output(), c.expect);
    }
    // Rounding points: c, s and u each single.
    pd.Curve = 2;
    pd.Enabled = true;
    SetScale(pd, 96);
    SetOffset(pd, 70);
    // Unlike 0.5, 0.7 has no exact binary form, so a rounding step left out or added can change
    // the last bit. The sum stays inside 0 to 1, so the clamp plays no part.
    e.Level = 0.7f;
    float c = float(double(e.Level) * e.Level * e.Level);
    float s = float(double(Relaxed(pd.ScaleFactor)) * c);
    EXPECT_EQ(e.Output(), float(double(s) + Relaxed(pd.OffsetLevel)));
}

TEST(Envelope, UnknownCurveReportsAndGivesZero) {
    ParamData pd;
    SetOffset(pd, 80);
    pd.Curve = 3;
    Envelope e;
    e.SetParamData(&pd);
    e.Level = 0.5f;
    support::AssertionCapture cap;
    EXPECT_EQ(e.Output(), 0.25f) << "curve 0 plus the offset 0.25";
    // ASSERT stops the test here if nothing was reported, since Reports[0] is read next.
    ASSERT_EQ(cap.Reports.size(), 1u);
    EXPECT_STREQ(cap.Reports[0].Expression, "false");
    EXPECT_STREQ(cap.Reports[0].Module, "env");
    EXPECT_EQ(cap.Reports[0].Line, 38);
}

TEST(Envelope, ZeroBlockCountsReportTheirAssertions) {
    ParamData pd;
    pd.ReleaseBlocks.store(0); // only a broken record can hold this
    Envelope e;
    e.SetParamData(&pd);
    support::AssertionCapture cap;
    e.Trigger();
    // The zero is met only when the 51st Advance ends the decay and enters the release, hence one
    // report for the whole run.
    for (int i = 0; i < 16 + 35; ++i) e.Advance();
    ASSERT_EQ(cap.Reports.size(), 1u);
    EXPECT_STREQ(cap.Reports[0].Expression, "ppd->Release > 0");
    EXPECT_EQ(cap.Reports[0].Line, 140);
}

TEST(Envelope, ReleaseFromEveryStage) {
    ParamData pd;
    Envelope e;
    e.SetParamData(&pd);
    // Idle: left alone.
    e.Release();
    EXPECT_EQ(e.Stage, StageIdle);
    // Attack: from the level reached.
    e.Trigger();
    for (int i = 0; i < 5; ++i) e.Advance();
    // Five of 16 attack steps give 5 / 16 = 0.3125. The release still takes all 167 blocks, so its
    // rate is -0.3125 / 167, about -0.00187: a lower start means a slower fall, not a shorter one.
    float level = e.Level;
    e.Release();
    EXPECT_EQ(e.Stage, StageRelease);
    EXPECT_EQ(e.Level, level);
    EXPECT_EQ(e.Counter, 167);
    EXPECT_EQ(e.Rate, float(-double(level) / 167));
    // Already releasing: left alone.
    e.Advance();
    // One block into the release the counter is 166, so a second Release that started over would
    // show as 167.
    int counter = e.Counter;
    float rate = e.Rate;
    e.Release();
    EXPECT_EQ(e.Counter, counter);
    EXPECT_EQ(e.Rate, rate);
    for (int i = 0; i < counter; ++i) e.Advance();
    EXPECT_EQ(e.Stage, StageIdle);
    EXPECT_EQ(e.Level, 0.0f);
    EXPECT_EQ(e.Output(), 0.0f);
    // Decay.
    e.Trigger();
    for (int i = 0; i < 20; ++i) e.Advance();
    ASSERT_EQ(e.Stage, StageDecay);
    e.Release();
    EXPECT_EQ(e.Stage, StageRelease);
    // Sustain (only reachable with Hold).
    pd.Hold = true;
    // Hold is set before Trigger because Trigger takes the sustain length from it; the call also
    // restarts the envelope from the release it was in.
    e.Trigger();
    for (int i = 0; i < 51; ++i) e.Advance();
    ASSERT_EQ(e.Stage, StageSustain);
    e.Release();
    EXPECT_EQ(e.Stage, StageRelease);
    EXPECT_EQ(e.Level, Relaxed(pd.SustainLevel));
}

// A control update's reading around an Advance, against Output, Advance,
// Output one after another: the same two values, the same state after and
// the same reports in the same order, for every curve (and one out of range),
// the curve off, clamps at both ends, and Advances that end a stage, including
// one whose next stage reports. CheckCurve reports exactly when Output does.
TEST(Envelope, OutputsAroundAdvanceAreOutputAdvanceOutput) {
    // A count of -1 means Trigger is never called. The last-block cases stop one short of a
    // boundary, at 15 of 16, 50 of 51 and 217 of 218, so the Advance under test is the one that
    // changes stage.
    struct Situation {
        const char* name;
        int advances;
        bool brokenRelease;
    };
    const Situation situations[] = {
        {"idle, never triggered", -1, false},
        {"attack", 3, false},
        {"attack's last block", 15, false},
        {"decay's last block", 50, false},
        {"release", 60, false},
        {"release's last block", 217, false},
        {"idle after the release", 218, false},
        {"decay into a release of 0 blocks", 50, true},
    };
    struct Shape {
        int scale, offset;
    };
    const Shape shapes[] = {{127, 64}, {0, 127}, {96, 70}, {127, 127}, {0, 64}};
    for (int curve : {0, 1, 2, 5}) {
        for (bool enabled : {true, false}) {
            for (const Shape& shape : shapes) {
                for (const Situation& at : situations) {
                    SCOPED_TRACE(testing::Message() << "curve " << curve << (enabled ? "" : " off") << ", scale "
                                                    << shape.scale << ", offset " << shape.offset << ", " << at.name);
                    ParamData pd;
                    pd.Curve = curve;
                    pd.Enabled = enabled;
                    SetScale(pd, shape.scale);
                    SetOffset(pd, shape.offset);
                    if (at.brokenRelease) pd.ReleaseBlocks.store(0);
                    Envelope e;
                    e.SetParamData(&pd);
                    if (at.advances < 0) {
                        // An idle envelope normally sits at level 0, where the curves all agree;
                        // 0.3 makes them differ.
                        e.Level = 0.3f;
                    } else {
                        e.Trigger();
                        for (int i = 0; i < at.advances; ++i) e.Advance();
                    }
                    // Copied before either side is read or advanced, so both start from the same
                    // state.
                    Envelope reference = e;
                    std::vector<std::string> expected, got;
                    float before, after;
                    bool moved;
                    {
                        support::AssertionCapture cap;
                        before = reference.Output();
                        // The stage must be read before Advance: on the release's last block the
                        // envelope ends up idle, yet it did move.
                        moved = reference.Stage != StageIdle;
                        if (moved) reference.Advance();
                        // An idle envelope is read only once, so an out-of-range curve is expected
                        // to report once there and twice when the envelope moves.
                        after = moved ? reference.Output() : before;
                        expected = cap.Lines();
                    }
                    Envelope::Move move;
                    {
                        support::AssertionCapture cap;
                        move = e.OutputsAroundAdvance();
                        got = cap.Lines();
                    }
                    EXPECT_EQ(move.Before, before);
                    EXPECT_EQ(move.After, after);
                    EXPECT_EQ(move.Moved, moved);
                    // For curve 5 switched on with a zero release, the order is curve report,
                    // release report, curve report.
                    EXPECT_EQ(got, expected);
                    EXPECT_EQ(e.Stage, reference.Stage);
                    EXPECT_EQ(e.Counter, reference.Counter);
                    EXPECT_EQ(e.Level, reference.Level);
                    EXPECT_EQ(e.Rate, reference.Rate);
                    support::AssertionCapture check;
                    e.CheckCurve();
                    EXPECT_EQ(check.Reports.size(), size_t(enabled && curve == 5));
                }
            }
        }
    }
}
