// One envelope modulator: an attack/decay/sustain/release stage machine that
// moves a level once per control block, and an output stage that shapes the
// level into a control value in 0..1 by the record's curve, scale and offset.
#pragma once

#include "patch/Parameter.h"

#include <xmmintrin.h>

#include <cstdint>

enum EnvelopeStage : int32_t {
    StageIdle = 0,
    StageAttack = 1,
    StageDecay = 2,
    StageSustain = 3,
    StageRelease = 4,
};

constexpr int32_t kHoldBlocks = 0x7fffffff; // sustain length with Hold: as good as forever

// Used by one thread at a time: a voice's envelopes by the thread that renders,
// the editor view's temporary one by the editor thread. Allocates nothing.
struct Envelope {
    int32_t Counter = 0; // control blocks left in the current stage
    float Level = 0;     // current linear level, 0..1
    float Rate = 0;      // added to Level at each Advance
    EnvelopeStage Stage = StageIdle;
    int32_t SustainLength = 0;      // chosen at the last Trigger
    const ParamData* ppd = nullptr; // the settings; not owned

    // Binds the settings record; a running stage keeps its Counter and Rate.
    // Voices call it when the machine is initialised, the view right after
    // construction.
    void SetParamData(const ParamData* record) { ppd = record; }
    // Starts from the beginning (attack from level 0), whatever the stage.
    // A voice at each note start, inside ApplyValues; the view once per curve.
    void Trigger();
    // Starts the attack again from the level where the envelope stands (a
    // soft retrigger): the attack's full length, rising by (1 - Level) /
    // AttackBlocks per block; a record without attack goes on as Trigger
    // does. A voice at a note start on a sounding voice, inside ApplyValues.
    void Retrigger();
    // Moves on by one control block. A voice's control update once per block,
    // inside Render; the view eight times per drawn column.
    void Advance();
    // Ends the note now: an attack, decay or sustain goes into its release from
    // the current level; a release under way or an idle envelope is left alone.
    // A voice calls it at a note-off.
    void Release();
    // The current control value in 0..1; changes nothing. Read by the voice's
    // note start and control update, and by the view.
    float Output() const;
    // Output, Advance, Output, as a voice's control update takes them (an
    // idle envelope does not move: one Output serves for both), with the
    // same values and reports; the record is read once for both.
    struct Move {
        float Before, After;
        bool Moved;
    };
    Move OutputsAroundAdvance();
    // What Output reports (a curve number out of range), without the output:
    // for a control update that needs no output of an idle envelope.
    void CheckCurve() const {
        if (ppd->Enabled && uint32_t(ppd->Curve) > kLastCurve) UnknownCurve();
    }
    // Whether a record's output equals `value` at every level: its curve is
    // scaled by zero (or the record is disabled, its curve then 0) and its
    // offset, held to 0..1, is `value`. A curve out of range, which each
    // Output reports, is not taken. For a voice that steps such an envelope
    // without asking for its output. Any thread; reads the record relaxed.
    static bool OutputIsAlways(const ParamData& record, float value);

private:
    void StartAttack();
    void StartDecay();
    void StartSustain();
    void StartRelease();
    void NextStage();                         // Advance, when the stage's last block is done
    static constexpr uint32_t kLastCurve = 2; // cube
    static double UnknownCurve();             // reports the curve number out of range; 0
    // The curve a record's Enabled and Curve give, at `level`.
    static double Curve(bool enabled, int32_t curve, double level);
    double CurveValue() const;
    // The output stage after the curve: scaled, offset, clamped to 0..1.
    static float Shape(double curve, float scale, float offset);
};

// Output and Advance run several times per voice and control block: inline,
// with the rare parts (a stage's end, a curve out of range) out of line.
inline double Envelope::Curve(bool enabled, int32_t curve, double level) {
    if (!enabled) return 0;
    switch (curve) {
    case 0: return level;
    case 1: return level * level;
    case 2: return level * level * level;
    default: return UnknownCurve();
    }
}

inline double Envelope::CurveValue() const { return Curve(ppd->Enabled, ppd->Curve, Level); }

// The clamp without branches: max_ss(0, u) is 0 > u ? 0 : u (u < 0: 0,
// and -0 or a NaN stays), min_ss(1, m) is 1 < m ? 1 : m.
inline float Envelope::Shape(double curve, float scale, float offset) {
    float c = float(curve);
    float s = float(double(scale) * c);
    const __m128 u = _mm_set_ss(float(double(s) + offset));
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(1.0f), _mm_max_ss(_mm_setzero_ps(), u)));
}

inline bool Envelope::OutputIsAlways(const ParamData& record, float value) {
    const float scale = Relaxed(record.ScaleFactor);
    if (record.Enabled && (uint32_t(Relaxed(record.Curve)) > kLastCurve || scale != 0)) return false;
    return Shape(0, scale, Relaxed(record.OffsetLevel)) == value;
}

inline float Envelope::Output() const {
    return Shape(CurveValue(), Relaxed(ppd->ScaleFactor), Relaxed(ppd->OffsetLevel));
}

// The editor may store into the record at any moment; one read for both
// sides gives what the two Outputs give when no store falls between them,
// as none can on the thread that renders. A curve out of range takes the
// two Outputs, for their two reports. Forced inline: left out of line, its
// call and returned struct cost more than the reads it saves.
__attribute__((always_inline)) inline Envelope::Move Envelope::OutputsAroundAdvance() {
    const bool enabled = ppd->Enabled;
    const int32_t curve = ppd->Curve;
    if (uint32_t(curve) > kLastCurve && enabled) { // the curve first: in range, one test decides
        const float before = Output();
        if (Stage == StageIdle) return {before, before, false};
        Advance();
        return {before, Output(), true};
    }
    const float scale = Relaxed(ppd->ScaleFactor);
    const float offset = Relaxed(ppd->OffsetLevel);
    auto output = [&](double level) { return Shape(Curve(enabled, curve, level), scale, offset); };
    const float before = output(Level);
    if (Stage == StageIdle) return {before, before, false};
    Advance();
    return {before, output(Level), true};
}

inline void Envelope::Advance() {
    if (Stage == StageIdle) return;
    Level = Level + Rate;
    Counter -= 1;
    if (Counter > 0) return;
    NextStage();
}
