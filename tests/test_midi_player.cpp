// The MIDI player every front end shares: the performance controllers
// (CC 1, 7, 11, 74, 121), program changes, bend range and tuning, and the
// mono and legato voice modes, each against the voices' state and the output.
#include "frontend/FactoryPatches.h"
#include "frontend/MidiPlayer.h"
#include "frontend/PatchFile.h"
#include "voice/Bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 256;

// One message at the start of the next block.
struct Message {
    uint8_t Bytes[3];
    uint32_t Size;
};

struct Events {
    const std::vector<Message>* List;
    size_t At = 0;
    bool Done() const { return At == List->size(); }
    int64_t Frame() const { return 0; }
    const uint8_t* Bytes() const { return (*List)[At].Bytes; }
    uint32_t Size() const { return (*List)[At].Size; }
    void Next() { ++At; }
};

Message Cc(uint8_t controller, uint8_t value) { return {{0xB0, controller, value}, 3}; }
Message On(uint8_t key, uint8_t velocity = 100) { return {{0x90, key, velocity}, 3}; }
Message Off(uint8_t key) { return {{0x80, key, 0}, 3}; }
Message Program(uint8_t n) { return {{0xC0, n, 0}, 2}; }
Message Bend(int value) { // -8192..8191
    const int raw = value + 8192;
    return {{0xE0, uint8_t(raw & 0x7F), uint8_t(raw >> 7)}, 3};
}

class Rig {
public:
    Rig() : player_(std::make_unique<MidiPlayer>(kRate)) {}
    MidiPlayer& Player() { return *player_; }
    const Voice& VoiceAt(int v) const { return player_->Engine().Voices[v]; }

    // The messages, then `samples` samples, appended to Out.
    void Play(const std::vector<Message>& messages, uint32_t samples = kBlock) {
        Events events{&messages};
        std::vector<float> block(samples);
        player_->Run(block.data(), samples, events);
        Out.insert(Out.end(), block.begin(), block.end());
    }
    std::vector<float> Out;

private:
    std::unique_ptr<MidiPlayer> player_;
};

// Samples per cycle of a MIDI key at kRate: A-4 (key 69) is `a4` Hz.
double PeriodOfKey(int key, double a4 = 440) { return kRate / (a4 * std::exp2((key - 69) / 12.0)); }

TEST(MidiControllers, MessagesAgainstThePlayersState) {
    struct Case {
        const char* Name;
        std::vector<Message> Messages;
        double Gain, Cutoff, Wheel;
    } cases[] = {
        {"nothing", {}, 1, 0, 0},
        {"volume 50", {Cc(7, 50)}, 0.25, 0, 0},
        {"volume 127, over its default", {Cc(7, 127)}, 1.27 * 1.27, 0, 0},
        {"expression 64", {Cc(11, 64)}, (64.0 / 127) * (64.0 / 127), 0, 0},
        {"volume and expression multiply", {Cc(7, 50), Cc(11, 0)}, 0, 0, 0},
        {"brightness 0", {Cc(74, 0)}, 1, -0.5, 0},
        {"brightness 127", {Cc(74, 127)}, 1, 0.5, 0},
        {"brightness 96", {Cc(74, 96)}, 1, 0.5 * 32 / 63, 0},
        {"brightness 32", {Cc(74, 32)}, 1, -0.25, 0},
        {"wheel up", {Cc(1, 127)}, 1, 0, 1},
        {"wheel half", {Cc(1, 64)}, 1, 0, 64.0 / 127},
        {"a reset restores all of it", {Cc(7, 20), Cc(11, 30), Cc(74, 0), Cc(1, 127), Bend(4000), Cc(121, 0)}, 1, 0, 0},
        {"other controllers change nothing", {Cc(10, 0), Cc(71, 0), Cc(91, 127)}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig;
        rig.Play({On(60)});
        rig.Play(c.Messages);
        EXPECT_NEAR(rig.Player().GainTarget(), c.Gain, 1e-15);
        for (int v = 0; v < kMaxTracks; ++v) {
            EXPECT_NEAR(rig.VoiceAt(v).ControllerCutoff, c.Cutoff, 1e-15) << v;
            EXPECT_NEAR(rig.VoiceAt(v).LfoWheel, c.Wheel, 1e-15) << v;
        }
        if (c.Gain == 1) {
            EXPECT_EQ(rig.Player().GainNow(), 1.0) << "exactly";
        }
    }
}

// The controllers at their defaults, sent or not, leave every bit as it is;
// away from them they do what they say to the output.
TEST(MidiControllers, DefaultsLeaveTheBitsAndVolumeScalesTheOutput) {
    const std::vector<Message> notes = {On(48, 90), On(55, 127), On(64, 40)};
    Rig plain, defaults, quieter;
    // Without the DC block, whose memory would carry the ramp a while, the
    // scaled output is the plain one times the gain.
    for (Rig* rig : {&plain, &defaults, &quieter}) rig->Player().Stage().Configure(kRate, 0, false);
    plain.Play(notes);
    defaults.Play({Cc(7, 100), Cc(11, 127), Cc(74, 64), Cc(1, 0), Bend(0), Cc(121, 0)});
    defaults.Play(notes);
    quieter.Play({Cc(7, 50)});
    quieter.Play(notes);
    for (int i = 0; i < 100; ++i) {
        plain.Play({});
        defaults.Play({});
        quieter.Play({});
    }
    ASSERT_EQ(plain.Out.size(), defaults.Out.size() - kBlock);
    size_t differ = 0;
    for (size_t i = 0; i < plain.Out.size(); ++i) differ += Bits(plain.Out[i]) != Bits(defaults.Out[i + kBlock]);
    EXPECT_EQ(differ, 0u);
    // Past the 20 ms ramp the output is a quarter (-12 dB) of the plain one.
    const size_t ramp = size_t(kGainRampSeconds * kRate);
    double worst = 0, peak = 0;
    for (size_t i = ramp + kBlock; i < plain.Out.size(); ++i) {
        worst = std::max(worst, std::fabs(quieter.Out[i + kBlock] - 0.25 * plain.Out[i]));
        peak = std::max(peak, std::fabs(double(plain.Out[i])));
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(worst, 1e-6 * peak);
    EXPECT_EQ(quieter.Player().GainNow(), 0.25);
}

// A steady gain away from 1 (CC 7 at 127 after its ramp) scales the engine's
// samples in double and the DC block takes them from there, to the bit: the
// engine's samples are those of a player without the DC block, which only
// moves them to full scale (a power of two).
TEST(MidiControllers, SteadyGainThroughTheOutputStageToTheBit) {
    const std::vector<Message> notes = {On(48, 90), On(55, 127), On(64, 40)};
    Rig engine, loud;
    engine.Player().Stage().Configure(kRate, 0, false);
    loud.Play({Cc(7, 127)});
    const uint32_t before = 8; // blocks of silence past the ramp
    for (uint32_t b = 0; b < before; ++b) loud.Play({});
    const double gain = loud.Player().GainNow();
    ASSERT_EQ(gain, 1.27 * 1.27);
    engine.Play(notes);
    loud.Play(notes);
    for (int b = 0; b < 60; ++b) {
        engine.Play({});
        loud.Play({});
    }
    std::vector<float> want(engine.Out.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = float(double(engine.Out[i] * float(kHostFullScale)) * gain);
    OutputStage stage;
    stage.Configure(kRate, 0, true);
    stage.Process(want.data(), want.data(), int(want.size()));
    for (float& sample : want) sample = std::fabs(sample) < kSilentBelow ? 0.0f : sample;
    const size_t offset = (1 + before) * kBlock;
    ASSERT_EQ(loud.Out.size(), offset + want.size());
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i) differ += Bits(want[i]) != Bits(loud.Out[offset + i]);
    EXPECT_EQ(differ, 0u);
    double peak = 0;
    for (float sample : want) peak = std::max(peak, std::fabs(double(sample)));
    EXPECT_GT(peak, 0.01);
}

// The ramp: no step in the gain, and it arrives in 20 ms.
TEST(MidiControllers, VolumeMovesTheGainOverTwentyMilliseconds) {
    Rig rig;
    rig.Play({On(60)});
    rig.Play({Cc(7, 0)}, uint32_t(kGainRampSeconds * kRate / 2));
    EXPECT_NEAR(rig.Player().GainNow(), 0.5, 1e-3);
    rig.Play({}, uint32_t(kGainRampSeconds * kRate / 2) + 1);
    EXPECT_EQ(rig.Player().GainNow(), 0.0);
}

// Under `modwheel lfo` the wheel takes every LFO from no depth (down) to the
// patch's own (up): to the bit, the same patch with depth 0, and without
// the wheel.
TEST(MidiControllers, ModWheelScalesTheLfosDepth) {
    auto play = [](const char* text, std::vector<Message> before) {
        PatchFile file;
        std::string error;
        EXPECT_TRUE(ParsePatchFile(text, "p.txt", file, error)) << error;
        Rig rig;
        rig.Player().LoadPatch(file);
        rig.Play(before);
        rig.Play({On(57), On(64)});
        for (int i = 0; i < 60; ++i) rig.Play({});
        return rig.Out;
    };
    const char* lfos = "0 30 60 127 70 127 64 hold\nlfo 4 sine 100 90\nlfo 0 triangle 90 40\n";
    const std::string wheel = std::string(lfos) + "modwheel lfo\n";
    const std::vector<float> full = play(lfos, {});
    const std::vector<float> none = play("0 30 60 127 70 127 64 hold\nlfo 4 sine 100 0\nlfo 0 triangle 90 0\n", {});
    EXPECT_EQ(play(wheel.c_str(), {Cc(1, 127)}), full) << "wheel up: the patch's depth";
    EXPECT_EQ(play(wheel.c_str(), {}), none) << "wheel down, as it starts: no depth";
    EXPECT_EQ(play(wheel.c_str(), {Cc(1, 127), Cc(121, 0)}), none) << "a reset puts the wheel down";
    const std::vector<float> half = play(wheel.c_str(), {Cc(1, 64)});
    EXPECT_NE(half, full);
    EXPECT_NE(half, none);
    EXPECT_EQ(play(lfos, {Cc(1, 0)}), full) << "without modwheel lfo the wheel does nothing";
}

TEST(MidiPitch, BendRangeAndTuningSetTheSoundingPitch) {
    struct Case {
        const char* Name;
        int Range;
        double Tuning;
        int Bend;
        double Period; // of key 69
    } cases[] = {
        {"as it comes", kDefaultBendRange, 440, 0, PeriodOfKey(69)},
        {"default range, bent up", kDefaultBendRange, 440, 8191, PeriodOfKey(69) / std::exp2(2.0 / 12 * 8191 / 8192)},
        {"an octave range, bent down", 12, 440, -8192, PeriodOfKey(69) * 2},
        {"no range", 0, 440, 8191, PeriodOfKey(69)},
        {"range held to 24", 99, 440, -8192, PeriodOfKey(69) * 4},
        {"tuned to 415", kDefaultBendRange, 415, 0, PeriodOfKey(69, 415)},
        {"tuned to 466 and bent", 12, 466, -8192, PeriodOfKey(69, 466) * 2},
        {"tuning held to 415", kDefaultBendRange, 300, 0, PeriodOfKey(69, 415)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig;
        rig.Player().SetBendRange(c.Range);
        rig.Player().SetTuning(c.Tuning);
        rig.Play({On(69)});
        rig.Play({Bend(c.Bend)}, 2 * kControlBlock); // the voice takes it at its next update
        EXPECT_NEAR(rig.VoiceAt(0).Period / c.Period, 1, 1e-12);
        // and a note started afterwards starts there
        rig.Play({On(69 - 12)});
        EXPECT_NEAR(rig.VoiceAt(1).Period / (2 * c.Period), 1, 1e-12);
    }
}

// Program change n loads factory patch n, records and voicing, as LoadPatch
// loads that file; past the last one nothing changes.
TEST(MidiProgram, ProgramChangeLoadsTheFactoryPatch) {
    ASSERT_GE(FactoryPatchCount(), 2);
    for (int n : {0, 1, FactoryPatchCount() - 1}) {
        SCOPED_TRACE(FactoryPatchName(n));
        Rig byProgram, byFile;
        byProgram.Play({Program(uint8_t(n))});
        byFile.Player().LoadPatch(*FactoryPatch(n));
        EXPECT_EQ(byProgram.Player().PatchLoads(), 1u);
        EXPECT_EQ(FormatPatchFile(ReadPatch(byProgram.Player().Patch(), byProgram.Player().Voicing())),
                  FormatPatchFile(ReadPatch(byFile.Player().Patch(), byFile.Player().Voicing())));
        PatchFile expected = *FactoryPatch(n);
        PatchFile loaded = ReadPatch(byProgram.Player().Patch(), byProgram.Player().Voicing());
        for (int r = 0; r < kVoicedRecordCount; ++r)
            for (int k = 0; k < kPatchFileKnobs; ++k)
                EXPECT_EQ(loaded.Records[r].Knobs[k], expected.Records[r].Knobs[k]);
        EXPECT_EQ(loaded.Voicing.VelocityLevel, expected.Voicing.VelocityLevel || expected.Voicing.VelocityTone
                                                    ? expected.Voicing.VelocityLevel
                                                    : 127)
            << "a patch that names no velocity keeps MIDI velocity";
    }
    Rig none;
    const std::string before = FormatPatchFile(ReadPatch(none.Player().Patch(), none.Player().Voicing()));
    none.Play({Program(uint8_t(FactoryPatchCount()))});
    EXPECT_EQ(none.Player().PatchLoads(), 0u);
    EXPECT_EQ(FormatPatchFile(ReadPatch(none.Player().Patch(), none.Player().Voicing())), before);
}

// Mono and legato: one voice, the last key held; back to a key still held.
// Mono starts the note again, legato changes only its pitch.
TEST(MidiVoiceModes, KeySequences) {
    struct Step {
        Message Event;
        int Key;             // the key voice 0 then sounds (-1: released)
        EnvelopeStage Stage; // its amplitude envelope right after
    };
    struct Case {
        const char* Name;
        VoiceMode Mode;
        std::vector<Step> Steps;
    } cases[] = {
        {"mono: the last key, back to the one held, then up",
         kVoicesMono,
         {{On(60), 60, StageAttack},
          {On(64), 64, StageAttack},
          {On(67), 67, StageAttack},
          {Off(64), 67, StageSustain},
          {Off(67), 60, StageAttack},
          {Off(60), -1, StageRelease}}},
        {"legato: the envelopes go on",
         kVoicesLegato,
         {{On(60), 60, StageAttack},
          {On(64), 64, StageSustain},
          {Off(64), 60, StageSustain},
          {On(72), 72, StageSustain},
          {Off(60), 72, StageSustain},
          {Off(72), -1, StageRelease},
          {On(48), 48, StageAttack}}},
        {"legato: a key struck again goes on top",
         kVoicesLegato,
         {{On(60), 60, StageAttack},
          {On(62), 62, StageSustain},
          {On(60), 60, StageSustain},
          {Off(60), 62, StageSustain}}},
        {"mono under the pedal: the last note held on",
         kVoicesMono,
         {{Cc(64, 127), -2, StageIdle},
          {On(60), 60, StageAttack},
          {Off(60), 60, StageSustain},
          {On(62), 62, StageAttack},
          {Off(62), 62, StageSustain},
          {Cc(64, 0), -1, StageRelease}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig rig;
        rig.Player().SetVoiceMode(c.Mode);
        for (size_t s = 0; s < c.Steps.size(); ++s) {
            const Step& step = c.Steps[s];
            SCOPED_TRACE(s);
            rig.Play({step.Event}, 1);
            if (step.Key == -2) continue; // nothing sounds yet
            EXPECT_EQ(rig.VoiceAt(0).Oscillators[0].AmpEnvelope.Stage, step.Stage);
            if (step.Key >= 0) {
                rig.Play({}, 2 * kControlBlock); // a glide off: the pitch at the next update
                EXPECT_NEAR(rig.VoiceAt(0).Period / PeriodOfKey(step.Key), 1, 1e-5); // the table's tuning
            }
            rig.Play({}, uint32_t(kRate)); // into the sustain
            for (int v = 1; v < kMaxTracks; ++v) EXPECT_FALSE(rig.VoiceAt(v).HasNote()) << "voice " << v;
        }
    }
}

// Legato under the patch's glide: the pitch slides to the new key while the
// envelopes go on.
TEST(MidiVoiceModes, LegatoGlides) {
    PatchFile file;
    std::string error;
    ASSERT_TRUE(ParsePatchFile("0 30 60 127 70 127 64 hold\nglide 70\n", "p.txt", file, error)) << error;
    Rig rig;
    rig.Player().LoadPatch(file);
    rig.Player().SetVoiceMode(kVoicesLegato);
    rig.Play({On(60)}, kRate / 2);
    rig.Play({On(72)}, 4 * kControlBlock);
    const double between = rig.VoiceAt(0).Period;
    EXPECT_LT(between, PeriodOfKey(60) * 0.999);
    EXPECT_GT(between, PeriodOfKey(72) * 1.001);
    EXPECT_EQ(rig.VoiceAt(0).Oscillators[0].AmpEnvelope.Stage, StageSustain);
    rig.Play({}, 2 * kRate);
    EXPECT_NEAR(rig.VoiceAt(0).Period / PeriodOfKey(72), 1, 1e-5);
}

// Poly is the default; a change of mode lets every held key go.
TEST(MidiVoiceModes, ChangingModeReleasesTheKeys) {
    Rig rig;
    rig.Play({On(60), On(64)});
    EXPECT_TRUE(rig.VoiceAt(1).HasNote()) << "poly: a voice each";
    rig.Player().SetVoiceMode(kVoicesMono);
    rig.Play({}, 1);
    EXPECT_EQ(rig.VoiceAt(0).Oscillators[0].AmpEnvelope.Stage, StageRelease);
    EXPECT_EQ(rig.VoiceAt(1).Oscillators[0].AmpEnvelope.Stage, StageRelease);
}

} // namespace

// ---------------------------------------------------------------- sleeping

// A player asleep moves its voices over the samples slept in one step when
// it wakes; a player that never sleeps moves them span by span. After a long
// sleep both stand alike (phases, noise positions, pending updates) and go
// on alike: the noise of the notes that wake them is drawn from the same
// place in the generator. Keys struck in blocks off the control grid leave
// the voices' updates at different offsets, some at the same one.
TEST(MidiSleep, WakesWhereTheSpansWouldLeaveTheVoices) {
    struct Case {
        const char* Name;
        uint32_t Block;
        bool Full;       // osc 2 sounds: the full voice moves both oscillators' phases
        bool Bend;       // the wheel wakes them, and bends the notes after
        bool KnobOnWake; // a patch change before the notes
    } cases[] = {
        {"256-frame blocks", 256, false, false, false},         {"blocks off the grid", 100, false, false, false},
        {"odd blocks, the full voice", 37, true, false, false}, {"woken by the wheel", 64, false, true, false},
        {"a knob moved while asleep", 256, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig sleeping, awake;
        awake.Player().Sleeps = false;
        for (Rig* rig : {&sleeping, &awake}) {
            if (c.Full) rig->Player().Voicing().Osc2Wave.store(kWavePulse, std::memory_order_relaxed);
            rig->Player().PatchChanged();
            // Keys in three blocks, two each time at the same frame, then all up.
            for (int k = 0; k < 6; k += 2) rig->Play({On(uint8_t(40 + 5 * k)), On(uint8_t(45 + 5 * k))}, c.Block);
            rig->Play({}, 9000);
            rig->Play({Off(40), Off(45), Off(50), Off(55), Off(60), Off(65)}, c.Block);
        }
        // Long enough for the tails to come to rest, and a minute asleep.
        bool slept = false;
        for (uint32_t n = 0; n < 90u * kRate; n += c.Block) {
            sleeping.Play({}, c.Block);
            awake.Play({}, c.Block);
            slept = slept || sleeping.Player().Asleep();
        }
        EXPECT_TRUE(slept);
        EXPECT_TRUE(sleeping.Player().Asleep());
        EXPECT_FALSE(awake.Player().Asleep());
        for (int v = 0; v < kMaxTracks; ++v) {
            const Voice& a = sleeping.VoiceAt(v);
            const Voice& b = awake.VoiceAt(v);
            SCOPED_TRACE(v);
            EXPECT_EQ(a.Oscillators[0].Phase, b.Oscillators[0].Phase);
            EXPECT_EQ(a.Oscillators[0].PulsePhase, b.Oscillators[0].PulsePhase);
            EXPECT_EQ(a.Oscillators[1].Phase, b.Oscillators[1].Phase);
            EXPECT_EQ(a.Noise.NoiseIndex, b.Noise.NoiseIndex);
            EXPECT_EQ(a.NextUpdateDelay(), b.NextUpdateDelay());
        }
        EXPECT_FALSE(sleeping.Player().Asleep()) << "a look at the engine wakes it";
        for (Rig* rig : {&sleeping, &awake}) {
            for (uint32_t n = 0; n < 5000; n += c.Block) rig->Play({}, c.Block); // asleep again
            if (c.KnobOnWake) {
                SetOffset(rig->Player().Patch().Cutoff, 20);
                rig->Player().PatchChanged();
            }
            if (c.Bend) rig->Play({Bend(3000)}, c.Block);
            for (int k = 0; k < 4; ++k) rig->Play({On(uint8_t(50 + 7 * k))}, c.Block);
            rig->Play({}, 20000);
        }
        ASSERT_EQ(sleeping.Out.size(), awake.Out.size());
        size_t first = 0;
        while (first < sleeping.Out.size() && Bits(sleeping.Out[first]) == Bits(awake.Out[first])) ++first;
        EXPECT_EQ(first, sleeping.Out.size()) << "first difference";
        float peak = 0;
        for (size_t i = sleeping.Out.size() - 20000; i < sleeping.Out.size(); ++i)
            peak = std::max(peak, std::fabs(sleeping.Out[i]));
        EXPECT_GT(peak, 0.01f);
    }
}
