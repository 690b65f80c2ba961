// The engine model's machine as a random host drives it beside engine
// machines: a process of its own at `rate`, initialised, its generator
// starting where the engine rigs' own generators start (MachineRig with
// ownGenerator).
//
//   support::ModelRig model(48000);
//   model.m.SetTrackCount(4);
//
// Everything runs on the test's thread.
#pragma once

#include "tests/model/EngineModel.h"
#include "voice/Random.h"

#include <cstdint>

namespace support {

struct ModelRig {
    int32_t rate;
    lumo_model::Process process;
    lumo_model::Machine m;
    explicit ModelRig(int r) : rate(r), m((process.SampleRate = r, process), &rate) {
        m.Initialize();
        process.RandState = kRandomInitialState; // as the engine rigs' own generators start
    }
    // Knob `knob` (0..5: attack, decay, sustain, release, scale, offset) of
    // record `record` to `value`, as an editor sets it.
    void SetKnob(int record, int knob, int value) {
        lumo_model::Record& r = m.RecordToSet(record);
        switch (knob) {
        case 0: r.SetAttack(value, process.SampleRate); break;
        case 1: r.SetDecay(value, process.SampleRate); break;
        case 2: r.SetSustain(value); break;
        case 3: r.SetRelease(value, process.SampleRate); break;
        case 4: r.SetScale(value); break;
        default: r.SetOffset(value); break;
        }
    }
};

} // namespace support
