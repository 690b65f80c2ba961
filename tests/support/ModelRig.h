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
};

} // namespace support
