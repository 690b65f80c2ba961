// A fixed amount of rendering for instruction counts, which unlike the
// wall clock do not drift on a shared machine:
//   valgrind --tool=callgrind build/profile_render [tracks] [staged] [seconds] [retrigger] [apart] [voicing]
// renders `seconds` (default 10) of 256-sample buffers at 44100 Hz with
// `tracks` (16) voices, their first notes 37 samples apart (as in the
// benchmark, so that each voice has its own grid of control updates), each
// note restarted every `retrigger` samples
// (44100, about once a second; 16384 keeps every voice sounding), on the
// staged (1, default) or plain (0) path, then prints a checksum of the
// output so that nothing is optimised away. With `apart` 1 the restarts
// come as bench_render's RenderStaggered strikes them: each track at a
// moment of its own, the buffer cut there, so that every voice keeps its
// own grid. With `voicing` 1 or 2 the voices take bench_render's
// RenderVoiced voicings: osc 2 on an octave down with both oscillators on
// pulse, or an LFO on every record; with 3 they play clean waves.
#include "plugin/Entry.h"
#include "plugin/Machine.h"
#include "tests/support/MachineRig.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kBuffer = 256;
constexpr int kRate = 44100;
constexpr int kStagger = 37;

} // namespace

int main(int argc, char** argv) {
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 16;
    const bool staged = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    const int retrigger = argc > 4 ? std::atoi(argv[4]) : kRate;
    const bool apart = argc > 5 && std::atoi(argv[5]) != 0;
    support::MachineRig rig(kRate, tracks, 0.0f, false, kStagedMaxBuffer);
    Machine* m = rig.M;
    m->Staged = staged && StagedRenderSupported();
    const int voicing = argc > 6 ? std::atoi(argv[6]) : 0;
    Voicing& v = m->Voicing;
    if (voicing == 1) {
        v.Osc1Wave.store(kWavePulse);
        v.Osc2Wave.store(kWavePulse);
        v.Osc2Octave.store(-1);
    }
    if (voicing == 2) {
        for (int r = 0; r < kVoicedRecordCount; ++r) {
            v.Lfo[r].Shape.store(r % kLfoShapes);
            v.Lfo[r].Rate.store(40 + 9 * r);
            v.Lfo[r].Depth.store(10);
            v.Lfo[r].Enabled.store(1);
        }
    }
    if (voicing == 3) v.Waves.store(kWavesClean);
    std::vector<float> out(kBuffer);
    uint32_t sum = 0;
    // Each track its own note; with a stagger, each started that many
    // samples after the one before (rendered, not counted).
    auto notes = [&](int stagger) {
        for (int t = 0; t < tracks; ++t) {
            m->TrackData[t].Note = MakeNote(2 + t % 5, 1 + (t * 5) % 12);
            m->ApplyValues();
            m->TrackData[t].Note = NoNote;
            if (stagger) m->Render(out.data(), stagger, 0);
        }
    };
    // As the benchmark does: the first notes 37 samples apart, so that every
    // voice has its own 128-sample grid; the restarts all at once.
    auto checksum = [&](int count) {
        for (int k = 0; k < count; ++k) {
            uint32_t u;
            std::memcpy(&u, &out[size_t(k)], sizeof u);
            sum = sum * 31 + u;
        }
    };
    if (apart) {
        // RenderStaggered's strikes: track t first at t / tracks of the
        // interval (and 37 t more), then every interval; the host's buffer
        // cut at each.
        std::vector<int64_t> due(static_cast<size_t>(tracks));
        for (int t = 0; t < tracks; ++t) due[size_t(t)] = (int64_t(retrigger) * t) / tracks + kStagger * t;
        int64_t now = 0;
        for (int n = 0; n < seconds * kRate; n += kBuffer) {
            for (int done = 0; done < kBuffer;) {
                int next = kBuffer;
                for (int64_t d : due) next = int(std::min<int64_t>(next, std::max<int64_t>(d - now, done)));
                if (next > done) {
                    m->Render(out.data(), next - done, 0);
                    checksum(next - done);
                }
                now += next - done;
                done = next;
                for (int t = 0; t < tracks; ++t)
                    if (due[size_t(t)] == now && done < kBuffer) {
                        m->TrackData[t].Note = MakeNote(2 + t % 5, 1 + (t * 5) % 12);
                        due[size_t(t)] += retrigger;
                    }
                m->ApplyValues();
                for (int t = 0; t < tracks; ++t) m->TrackData[t].Note = NoNote;
            }
        }
    } else {
        notes(kStagger);
        int sinceNotes = 0;
        for (int n = 0; n < seconds * kRate; n += kBuffer) {
            if (sinceNotes >= retrigger) {
                sinceNotes = 0;
                notes(0);
            }
            m->Render(out.data(), kBuffer, 0);
            sinceNotes += kBuffer;
            checksum(kBuffer);
        }
    }
    std::printf("%s path, %d tracks, %d s: checksum %08x\n", m->Staged ? "staged" : "plain", tracks, seconds, sum);
}
