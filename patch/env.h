// One envelope modulator: an attack/decay/sustain/release stage machine that
// moves a level once per control block, and an output stage that shapes the
// level into a control value in 0..1 by the record's curve, scale and offset.
#pragma once

#include "patch/Parameter.h"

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
    int32_t Counter = 0;  // control blocks left in the current stage
    float Level = 0;      // current linear level, 0..1
    float Rate = 0;       // added to Level at each Advance
    EnvelopeStage Stage = StageIdle;
    int32_t SustainLength = 0; // chosen at the last Trigger
    const ParamData* ppd = nullptr; // the settings; not owned

    // Binds the settings record; a running stage keeps its Counter and Rate.
    // Voices call it when the machine is initialised, the view right after
    // construction.
    void SetParamData(const ParamData* record) { ppd = record; }
    // Starts from the beginning (attack from level 0), whatever the stage.
    // A voice at each note start, inside ApplyValues; the view once per curve.
    void Trigger();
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

private:
    void StartAttack();
    void StartDecay();
    void StartSustain();
    void StartRelease();
    void NextStage();                 // Advance, when the stage's last block is done
    static double UnknownCurve();     // reports the curve number out of range; 0
    double CurveValue() const;
};

// Output and Advance run several times per voice and control block: inline,
// with the rare parts (a stage's end, a curve out of range) out of line.
inline double Envelope::CurveValue() const {
    if (!ppd->Enabled) return 0;
    double level = Level;
    switch (ppd->Curve) {
    case 0: return level;
    case 1: return level * level;
    case 2: return level * level * level;
    default: return UnknownCurve();
    }
}

inline float Envelope::Output() const {
    float c = float(CurveValue());
    float s = float(double(Relaxed(ppd->ScaleFactor)) * c);
    float u = float(double(s) + Relaxed(ppd->OffsetLevel));
    if (u < 0) u = 0;
    if (u > 1) u = 1;
    return u;
}

inline void Envelope::Advance() {
    if (Stage == StageIdle) return;
    Level = Level + Rate;
    Counter -= 1;
    if (Counter > 0) return;
    NextStage();
}
