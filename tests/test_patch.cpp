// Patch records: time and level laws at 44100 and 48000 (on the engine and on
// the model alike), defaults, and the setters.
#include "patch/Parameter.h"
#include "patch/env.h"
#include "platform/DebugReport.h"
#include "tests/model/EngineModel.h"
#include "tests/support/RateScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The published value laws, each row checked on the engine's records and on
// the model's (tests/model), so the two cannot drift apart.

struct TimeRow {
    // The release knob follows the same law as the attack, so attackBlocks is also the expected
    // release count. A count is the length in samples divided by 128, rounded down, and an attack
    // or release below one block is raised to 1.
    int v, attackBlocks, decayBlocks;
    // The decay law is the attack law less 1 ms, which is 44.1 samples at 44100: knob 50 gives
    // 2109.240 for the attack and 2065.140 for the decay. That millisecond can cost a whole block,
    // as at knob 63, where 5765.604 / 128 gives 45 and 5721.504 / 128 gives 44.
    double attackSamples, decaySamples;
};

// The published table at 44100: knob value, blocks, samples (to 3 decimals);
// the rows for 13, 14 and 22 (the edges of one block and of none) are worked
// out from the same law.
const TimeRow kTimes44100[] = {
    {0, 1, 0, 44.100, 0.000},
    {1, 1, 0, 47.647, 3.547},
    {13, 1, 0, 120.547, 76.447},
    {14, 1, 0, 130.242, 86.142},
    {17, 1, 0, 164.260, 120.160},
    {18, 1, 1, 177.470, 133.370},
    {22, 1, 1, 241.825, 197.725},
    {23, 2, 1, 261.273, 217.173},
    {50, 16, 16, 2109.240, 2065.140},
    {60, 35, 35, 4571.551, 4527.451},
    {63, 45, 44, 5765.604, 5721.504},
    {64, 48, 48, 6229.291, 6185.191},
    {80, 167, 167, 21475.268, 21431.168},
    {100, 788, 787, 100881.978, 100837.878},
    {127, 6362, 6362, 814413.266, 814369.166},
};

// A default record's blocks at the rate it was built with.
struct DefaultBlocksRow {
    int rate, attack, decay, release;
};
// The counts belong to the default knobs, attack 50, decay 60 and release 80. Attack 50 is about
// 47.83 ms, so 2109 samples or 16.5 blocks at 44100, and 2296 samples or 17.9 blocks at 48000,
// rounded down to 16 and 17.
const DefaultBlocksRow kDefaultBlocks[] = {{44100, 16, 35, 167}, {48000, 17, 38, 182}};

struct LevelRow {
    int v;
    // Sustain is (v / 127) squared. Scale is a square that keeps its sign around 64, with
    // distances divided by 64 below the centre and by 63 above it, so that both ends reach exactly
    // -1 and 1. Offset is (v - 64) / 64 throughout, so its upper end stops at 63/64.
    double sustain, scale, offset;
};
// The rows at 63, 64 and 65 hold the centre in place, where the divisor of the scale law changes:
// one step down is -(1/64) squared, one step up is (1/63) squared.
const LevelRow kLevels[] = {
    {0, 0.0, -1.0, -1.0},
    {1, 0.0000620001, -0.968994140625, -0.984375},
    {32, 0.06348813, -0.25, -0.5},
    {63, 0.2460785, -0.000244140625, -0.015625},
    {64, 0.2539525, 0.0, 0.0},
    {65, 0.2619505, 0.0002519526, 0.015625},
    {96, 0.5713931, 0.2579995, 0.5},
    {127, 1.0, 1.0, 0.984375},
};

} // namespace

TEST(TimeLaws, PublishedValuesAt44100) {
    // SetAttack, SetRelease, SetDecay and MsToSamples take no rate argument, so the rate has to be
    // in force before any of them is called.
    support::RateScope rate(44100);
    ParamData pd;
    for (const TimeRow& r : kTimes44100) {
        SCOPED_TRACE(r.v);
        SetAttack(pd, r.v);
        SetRelease(pd, r.v);
        SetDecay(pd, r.v);
        EXPECT_EQ(Relaxed(pd.Attack), r.v);
        EXPECT_EQ(Relaxed(pd.Release), r.v);
        EXPECT_EQ(Relaxed(pd.Decay), r.v);
        EXPECT_EQ(Relaxed(pd.AttackBlocks), r.attackBlocks);
        // Compared with the attack column on purpose, since the two knobs share one law.
        EXPECT_EQ(Relaxed(pd.ReleaseBlocks), r.attackBlocks);
        EXPECT_EQ(Relaxed(pd.DecayBlocks), r.decayBlocks);
        // The knob is an exponent: 10^(v * 0.03359375) milliseconds, from 1 ms at 0 to about 18.5
        // s at 127. The table is rounded to three decimals, which alone can be off by 0.0005,
        // hence the tolerance.
        EXPECT_NEAR(MsToSamples(std::pow(10.0, r.v * 0.03359375)), r.attackSamples, 0.0006);
        EXPECT_NEAR(MsToSamples(std::pow(10.0, r.v * 0.03359375) - 1.0), r.decaySamples, 0.0006);

        // The model is handed its rate explicitly, both when built and at each time setter, so it
        // does not lean on the RateScope above.
        lumo_model::Record rec(44100);
        rec.SetAttack(r.v, 44100);
        rec.SetRelease(r.v, 44100);
        rec.SetDecay(r.v, 44100);
        EXPECT_EQ(rec.AttackBlocks, r.attackBlocks) << "model";
        EXPECT_EQ(rec.ReleaseBlocks, r.attackBlocks) << "model";
        EXPECT_EQ(rec.DecayBlocks, r.decayBlocks) << "model";
    }
}

TEST(TimeLaws, DefaultRecordBlocksAtTwoRates) {
    for (const DefaultBlocksRow& r : kDefaultBlocks) {
        SCOPED_TRACE(r.rate);
        support::RateScope rate(r.rate);
        // The record has to be built after the scope opens, because its default block counts are
        // worked out at construction from the rate then in force.
        ParamData pd;
        EXPECT_EQ(Relaxed(pd.AttackBlocks), r.attack);
        EXPECT_EQ(Relaxed(pd.DecayBlocks), r.decay);
        EXPECT_EQ(Relaxed(pd.ReleaseBlocks), r.release);
        lumo_model::Record rec(r.rate);
        EXPECT_EQ(std::vector<int>({rec.AttackBlocks, rec.DecayBlocks, rec.ReleaseBlocks}),
                  std::vector<int>({r.attack, r.decay, r.release}))
            << "model";
    }
}

TEST(TimeLaws, EdgeRangesAt44100) {
    support::RateScope rate(44100);
    ParamData pd;
    // Two reasons give the same 1 here: up to 13 the count comes to 0 and is raised, from 14 to 22
    // it really is 1. At 22 there are 241.825 samples, or 1.89 blocks.
    for (int v = 0; v <= 22; ++v) {
        SetAttack(pd, v);
        SetRelease(pd, v);
        EXPECT_EQ(Relaxed(pd.AttackBlocks), 1) << v;
        EXPECT_EQ(Relaxed(pd.ReleaseBlocks), 1) << v;
    }
    // 261.273 samples are 2.04 blocks, the first count of 2.
    SetAttack(pd, 23);
    EXPECT_EQ(Relaxed(pd.AttackBlocks), 2);
    // Decay has no lower limit of one block, so short decays stay at 0. At 17 the length is
    // 120.160 samples, or 0.94 of a block.
    for (int v = 0; v <= 17; ++v) {
        SetDecay(pd, v);
        EXPECT_EQ(Relaxed(pd.DecayBlocks), 0) << v;
    }
    // 133.370 samples are 1.04 blocks.
    SetDecay(pd, 18);
    EXPECT_EQ(Relaxed(pd.DecayBlocks), 1);
    // 13 computes 0 blocks (raised to 1), 14 is the first to compute 1.
    EXPECT_LT(MsToSamples(std::pow(10.0, 13 * 0.03359375)) * 0.0078125, 1.0);
    // 0.0078125 is 1/128, so this is the count before rounding down: 120.547 samples give 0.94 at
    // 13, and 130.242 give 1.02 at 14.
    EXPECT_GE(MsToSamples(std::pow(10.0, 14 * 0.03359375)) * 0.0078125, 1.0);
}

TEST(TimeLaws, RecordsKeepTheRateTheyWereBuiltWith) {
    // Held by pointer so that the record outlives the scope of the rate it was built with.
    ParamData* pd;
    {
        support::RateScope rate(48000);
        pd = new ParamData;
        EXPECT_EQ(Relaxed(pd->AttackBlocks), 17);
        EXPECT_EQ(Relaxed(pd->DecayBlocks), 38);
        EXPECT_EQ(Relaxed(pd->ReleaseBlocks), 182);
    }
    {
        support::RateScope rate(44100);
        EXPECT_EQ(Relaxed(pd->AttackBlocks), 17) << "a rate change alone recomputes nothing";
        // A setter works out its own block count at the rate now in force and leaves the others
        // alone. After this call one record holds an attack counted at 44100 (16) beside a release
        // still counted at 48000 (182).
        SetAttack(*pd, 50);
        EXPECT_EQ(Relaxed(pd->AttackBlocks), 16);
        EXPECT_EQ(Relaxed(pd->ReleaseBlocks), 182);
    }
    // The checks above are EXPECTs, which carry on after a failure, so the record is freed
    // whatever they find.
    delete pd;
}

TEST(Defaults, RecordAndPatchAt44100) {
    support::RateScope rate(44100);
    Patch patch;
    // Each record of a patch starts from the same defaults; no oscillator, filter or noise record
    // has values of its own.
    for (int i = 0; i < Patch::kRecordCount; ++i) {
        SCOPED_TRACE(i);
        const ParamData& pd = patch.Record(i);
        EXPECT_EQ(Relaxed(pd.Attack), 50);
        EXPECT_EQ(Relaxed(pd.Decay), 60);
        EXPECT_EQ(Relaxed(pd.Release), 80);
        EXPECT_EQ(Relaxed(pd.Sustain), 64);
        EXPECT_EQ(Relaxed(pd.Scale), 127);
        EXPECT_EQ(Relaxed(pd.Offset), 64);
        EXPECT_EQ(pd.Curve, 1);
        EXPECT_TRUE(pd.Enabled);
        EXPECT_FALSE(pd.Hold);
        EXPECT_EQ(Relaxed(pd.AttackBlocks), 16);
        EXPECT_EQ(Relaxed(pd.DecayBlocks), 35);
        EXPECT_EQ(Relaxed(pd.ReleaseBlocks), 167);
        EXPECT_FLOAT_EQ(Relaxed(pd.SustainLevel), 0.2539525f);
        EXPECT_EQ(Relaxed(pd.ScaleFactor), 1.0f);
        EXPECT_EQ(Relaxed(pd.OffsetLevel), 0.0f);
    }
    // Addresses are compared, not values: Record(i) must hand out the patch's own member, and this
    // order is what gives a record number its meaning. Reordering would send a numbered setting to
    // another record while the default values still matched.
    EXPECT_EQ(&patch.Record(0), &patch.Osc[0].Amp);
    EXPECT_EQ(&patch.Record(1), &patch.Osc[0].PulseWidth);
    EXPECT_EQ(&patch.Record(2), &patch.Osc[1].Amp);
    EXPECT_EQ(&patch.Record(3), &patch.Osc[1].PulseWidth);
    EXPECT_EQ(&patch.Record(4), &patch.Cutoff);
    EXPECT_EQ(&patch.Record(5), &patch.Resonance);
    EXPECT_EQ(&patch.Record(6), &patch.NoiseAmp);
}

TEST(LevelLaws, PublishedValues) {
    ParamData pd;
    for (const LevelRow& r : kLevels) {
        SCOPED_TRACE(r.v);
        SetSustain(pd, r.v);
        SetScale(pd, r.v);
        SetOffset(pd, r.v);
        EXPECT_FLOAT_EQ(Relaxed(pd.SustainLevel), float(r.sustain));
        EXPECT_FLOAT_EQ(Relaxed(pd.ScaleFactor), float(r.scale));
        EXPECT_EQ(Relaxed(pd.OffsetLevel), float(r.offset)); // exact: (v - 64) / 64
        // The rounding points: one factor single, the product rounded once.
        double q = r.v / 127.0;
        EXPECT_EQ(Relaxed(pd.SustainLevel), float(q * float(q)));

        lumo_model::Record rec(44100);
        rec.SetSustain(r.v);
        rec.SetScale(r.v);
        rec.SetOffset(r.v);
        // The tolerance is relative, so it shrinks to nothing where the expected value is 0:
        // sustain at knob 0 and, below, scale at knob 64 must come out exactly 0.
        EXPECT_NEAR(rec.SustainLevel, r.sustain, 5e-7 * r.sustain) << "model";
        EXPECT_NEAR(rec.ScaleFactor, r.scale, 5e-7 * std::fabs(r.scale)) << "model";
        EXPECT_EQ(rec.OffsetLevel, float(r.offset)) << "model";
        EXPECT_EQ(rec.SustainLevel, float(q * float(q))) << "model";
        // Engine and model must agree to the last bit, a closer match than either is held to
        // against the rounded table.
        EXPECT_EQ(rec.ScaleFactor, Relaxed(pd.ScaleFactor)) << "model and engine";
    }
    // Exact ends and centre.
    SetSustain(pd, 127);
    EXPECT_EQ(Relaxed(pd.SustainLevel), 1.0f);
    SetScale(pd, 0);
    EXPECT_EQ(Relaxed(pd.ScaleFactor), -1.0f);
    SetScale(pd, 63);
    // (63 - 64) / 64 is -1/64; its square is 1/4096 and the minus sign is kept.
    EXPECT_EQ(Relaxed(pd.ScaleFactor), -1.0f / 4096);
    SetScale(pd, 64);
    EXPECT_EQ(Relaxed(pd.ScaleFactor), 0.0f);
    SetScale(pd, 127);
    EXPECT_EQ(Relaxed(pd.ScaleFactor), 1.0f);
    lumo_model::Record rec(44100);
    rec.SetSustain(127);
    EXPECT_EQ(rec.SustainLevel, 1.0f) << "model";
    rec.SetScale(0);
    EXPECT_EQ(rec.ScaleFactor, -1.0f) << "model";
}

TEST(Setters, TouchOnlyTheirTwoFieldsAndRepeatIsANoOp) {
    struct Case {
        ParamSetter set;
        int value;
    };
    // Each value differs from the knob's default, and far enough that the derived field moves as
    // well. A value equal to the default would leave the count below at 0.
    const Case cases[] = {{SetAttack, 90}, {SetDecay, 3},  {SetSustain, 100},
                          {SetRelease, 7}, {SetScale, 10}, {SetOffset, 120}};
    for (const Case& c : cases) {
        // Record a is set once and b twice, so any difference between them means that repeating a
        // setter has an effect.
        ParamData a, b;
        c.set(a, c.value);
        c.set(b, c.value);
        c.set(b, c.value);
        int changed = 0;
        ParamData ref;
        // Each comparison does two jobs: it checks that a and b agree, and counts the field if it
        // has moved away from the untouched record.
        auto cmpI = [&](const ParamInt& x, const ParamInt& y, const ParamInt& r) {
            EXPECT_EQ(Relaxed(x), Relaxed(y));
            changed += Relaxed(x) != Relaxed(r);
        };
        auto cmpF = [&](const ParamFloat& x, const ParamFloat& y, const ParamFloat& r) {
            EXPECT_EQ(Relaxed(x), Relaxed(y));
            changed += Relaxed(x) != Relaxed(r);
        };
        cmpI(a.Attack, b.Attack, ref.Attack);
        cmpI(a.Decay, b.Decay, ref.Decay);
        cmpI(a.Release, b.Release, ref.Release);
        cmpI(a.Sustain, b.Sustain, ref.Sustain);
        cmpI(a.Scale, b.Scale, ref.Scale);
        cmpI(a.Offset, b.Offset, ref.Offset);
        cmpI(a.AttackBlocks, b.AttackBlocks, ref.AttackBlocks);
        cmpI(a.DecayBlocks, b.DecayBlocks, ref.DecayBlocks);
        cmpI(a.ReleaseBlocks, b.ReleaseBlocks, ref.ReleaseBlocks);
        cmpF(a.SustainLevel, b.SustainLevel, ref.SustainLevel);
        cmpF(a.ScaleFactor, b.ScaleFactor, ref.ScaleFactor);
        cmpF(a.OffsetLevel, b.OffsetLevel, ref.OffsetLevel);
        // Of the twelve fields compared, only the knob and the value derived from it may differ
        // from a default record.
        EXPECT_EQ(changed, 2) << "a setter changes its knob field and its derived field";
    }
}

// The setters for values between the knob's steps (the LV2 controls). A
// whole value sets exactly what the int setter sets, knob field and derived
// field, at every value and two rates; between two steps the knob field shows
// the nearest step and the derived value lies between the steps' values,
// strictly for the level laws, so that a sweep moves it on at every change.
TEST(Setters, FineValuesFollowTheLawsBetweenTheSteps) {
    // One row for each knob, so that a single loop can drive all six laws: the int setter, the
    // fine setter, the knob field as a pointer to member, and a reader that widens the derived
    // field to double.
    struct Law {
        const char* Name;
        void (*Whole)(ParamData&, int, int32_t);
        void (*Fine)(ParamData&, double, int32_t);
        const ParamInt ParamData::*Knob;
        double (*Derived)(const ParamData&);
        // True where the derived value is continuous and must move between steps; false for whole
        // block counts, where neighbouring steps can give the same number.
        bool Strict;
    };
    // The time setters fit the function pointers as they are. The level setters take no rate, so
    // small lambdas accept one and drop it.
    const Law laws[] = {
        {"attack", SetAttackAt, SetAttackFine, &ParamData::Attack,
         [](const ParamData& r) { return double(Relaxed(r.AttackBlocks)); }, false},
        {"decay", SetDecayAt, SetDecayFine, &ParamData::Decay,
         [](const ParamData& r) { return double(Relaxed(r.DecayBlocks)); }, false},
        {"release", SetReleaseAt, SetReleaseFine, &ParamData::Release,
         [](const ParamData& r) { return double(Relaxed(r.ReleaseBlocks)); }, false},
        {"sustain", [](ParamData& r, int v, int32_t) { SetSustain(r, v); },
         [](ParamData& r, double v, int32_t) { SetSustainFine(r, v); }, &ParamData::Sustain,
         [](const ParamData& r) { return double(Relaxed(r.SustainLevel)); }, true},
        {"scale", [](ParamData& r, int v, int32_t) { SetScale(r, v); },
         [](ParamData& r, double v, int32_t) { SetScaleFine(r, v); }, &ParamData::Scale,
         [](const ParamData& r) { return double(Relaxed(r.ScaleFactor)); }, true},
        {"offset", [](ParamData& r, int v, int32_t) { SetOffset(r, v); },
         [](ParamData& r, double v, int32_t) { SetOffsetFine(r, v); }, &ParamData::Offset,
         [](const ParamData& r) { return double(Relaxed(r.OffsetLevel)); }, true},
    };
    for (const Law& law : laws)
        for (int32_t rate : {44100, 48000}) {
            SCOPED_TRACE(std::string(law.Name) + " at " + std::to_string(rate));
            for (int v = 0; v <= 127; ++v) {
                ParamData whole, fine;
                law.Whole(whole, v, rate);
                law.Fine(fine, double(v), rate);
                const double a = law.Derived(whole), b = law.Derived(fine);
                ASSERT_EQ(Relaxed(whole.*law.Knob), Relaxed(fine.*law.Knob)) << v;
                // Compares the bit patterns, which is stricter than ==: a zero and a negative zero
                // would count as different.
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << v << ": " << a << " " << b;
            }
            // Stops at 126 because the upper neighbour, v + 1, must still be a knob value.
            for (int v = 0; v < 127; ++v)
                for (double f : {0.25, 0.5, 0.75}) {
                    ParamData low, high, between;
                    law.Fine(low, v, rate);
                    law.Fine(high, v + 1, rate);
                    law.Fine(between, v + f, rate);
                    // lround takes halves away from zero, so 10.5 has to show as step 11, not 10.
                    EXPECT_EQ(Relaxed(between.*law.Knob), int(std::lround(v + f))) << v + f;
                    const double a = law.Derived(low), b = law.Derived(between), c = law.Derived(high);
                    if (law.Strict)
                        EXPECT_TRUE(a < b && b < c) << v + f << ": " << a << " " << b << " " << c;
                    else
                        EXPECT_TRUE(a <= b && b <= c) << v + f << ": " << a << " " << b << " " << c;
                }
        }
}
