#include "patch/env.h"

#include "interface/AssertionReports.h"

// Divisions are done in double and the quotient stored in single precision.

void Envelope::Trigger() {
    SustainLength = ppd->Hold ? kHoldBlocks : 0;
    if (Relaxed(ppd->AttackBlocks) > 0)
        StartAttack();
    else if (Relaxed(ppd->DecayBlocks) > 0)
        StartDecay();
    else
        StartSustain();
}

void Envelope::Retrigger() {
    SustainLength = ppd->Hold ? kHoldBlocks : 0;
    const int32_t blocks = Relaxed(ppd->AttackBlocks);
    if (blocks <= 0) {
        Trigger();
        return;
    }
    Stage = StageAttack;
    Counter = blocks;
    Rate = float((1.0 - double(Level)) / blocks);
}

void Envelope::StartAttack() {
    int32_t blocks = Relaxed(ppd->AttackBlocks);
    LUMO_VERIFY(blocks > 0, reports::kAttackBlocks);
    Stage = StageAttack;
    Counter = blocks;
    Level = 0;
    Rate = float(1.0 / blocks);
}

void Envelope::StartDecay() {
    int32_t blocks = Relaxed(ppd->DecayBlocks);
    if (blocks <= 0) {
        StartSustain();
        return;
    }
    Stage = StageDecay;
    Counter = blocks;
    Level = 1.0f;
    Rate = float((double(Relaxed(ppd->SustainLevel)) - 1.0) / blocks);
}

void Envelope::StartSustain() {
    Level = Relaxed(ppd->SustainLevel);
    if (SustainLength == 0) {
        StartRelease();
        return;
    }
    Stage = StageSustain;
    Counter = SustainLength;
    Rate = 0;
}

void Envelope::StartRelease() {
    int32_t blocks = Relaxed(ppd->ReleaseBlocks);
    LUMO_VERIFY(blocks > 0, reports::kReleaseBlocks);
    Stage = StageRelease;
    Counter = blocks;
    Rate = float(-double(Level) / blocks);
}

// A note-off must end the sound. Without it a voice keeps its envelopes where
// they stand, so a note stopped on a rising or falling stretch would keep
// rising or falling without limit; releasing from the current level fades it
// out over the record's release time instead.
void Envelope::Release() {
    if (Stage == StageAttack || Stage == StageDecay || Stage == StageSustain) StartRelease();
}

void Envelope::NextStage() {
    switch (Stage) {
    case StageAttack: StartDecay(); break;
    case StageDecay: StartSustain(); break;
    case StageSustain: StartRelease(); break;
    case StageRelease:
        Level = 0;
        Rate = 0;
        Stage = StageIdle;
        break;
    case StageIdle: break;
    }
}

double Envelope::UnknownCurve() {
    LUMO_VERIFY(false, reports::kUnknownCurve);
    return 0;
}
