// A Lumo machine as a host drives it, for tests and benchmarks: created
// through CreateMachine, given the test host's timing and services,
// initialised, its track count set. Notes go in as the host writes them
// (the track's Note and Velocity bytes, ApplyValues, then the host's Empty
// values again); Render returns a fresh buffer that starts as a marker, so
// samples a machine leaves unwritten show.
//
//   support::MachineRig rig(48000, 4);
//   rig.Note(0, MakeNote(4, 10));
//   std::vector<float> out = rig.Render(1024);
//
// Everything runs on the test's thread.
#pragma once

#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/support/TestHost.h"
#include "voice/Random.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace support {

class MachineRig {
public:
    // scratchFill 99 makes samples left in the scratch buffer show. With
    // ownGenerator the voices draw noise positions from a generator of the
    // rig's own, so two rigs driven in lockstep play the same noise whatever
    // else runs.
    explicit MachineRig(int rate = 44100, int tracks = 1, float scratchFill = 0.0f, bool ownGenerator = false,
                        std::size_t scratchSamples = TestHost::kScratchSamples)
        : Host(rate, scratchSamples, scratchFill) {
        M = static_cast<Machine*>(CreateMachine());
        if (!M) return; // no pool nodes left: M stays null for the test to see
        Host.Attach(M);
        M->Initialize(0);
        M->SetTrackCount(tracks);
        if (ownGenerator) {
            generator_ = std::make_unique<RandomGenerator>();
            for (Voice& v : M->Voices) v.Generator = generator_.get();
        }
    }
    ~MachineRig() { delete static_cast<MachineBase*>(M); }
    MachineRig(const MachineRig&) = delete;
    MachineRig& operator=(const MachineRig&) = delete;

    // One track's note (and velocity), delivered at once.
    void Note(int track, uint8_t note, uint8_t velocity = NoVelocity) {
        M->TrackData[track].Note = note;
        M->TrackData[track].Velocity = velocity;
        Apply();
    }
    // Notes for tracks 0, 1, ... in order, delivered together.
    void Notes(std::initializer_list<uint8_t> notes) {
        int track = 0;
        for (uint8_t n : notes) M->TrackData[track++].Note = n;
        Apply();
    }
    // ApplyValues, then every block back to the host's Empty values.
    void Apply() {
        M->ApplyValues();
        for (int t = 0; t < kMaxTracks; ++t) {
            M->TrackData[t].Note = NoNote;
            M->TrackData[t].Velocity = NoVelocity;
        }
    }
    // One Render of n samples into a buffer of 42s; `result` gets what
    // Render returned. `third` is Render's unread third argument.
    std::vector<float> Render(int n, bool* result = nullptr, int third = 0) {
        std::vector<float> out(std::size_t(n > 0 ? n : 0), 42.0f);
        const bool r = M->Render(out.data(), n, third);
        if (result) *result = r;
        return out;
    }

    // The rig's own generator (made with ownGenerator only).
    const RandomGenerator& Generator() const { return *generator_; }

    TestHost Host;
    Machine* M = nullptr;

private:
    std::unique_ptr<RandomGenerator> generator_;
};

} // namespace support
