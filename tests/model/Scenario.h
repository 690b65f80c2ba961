// A script of host calls (machines, timing records, note bytes, renders) that
// can be played on the model or on the real plug-in, and the trace of every
// Render it produces. Both sides fill their buffers with the same junk first,
// so a trace also shows what a Render left untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/model/EngineModel.h"

namespace lumo_model {

struct Op {
    enum Kind : uint8_t {
        NewTiming,     // a = AudioRate; timing ids count up from 0
        SetRate,       // target = timing id, a = AudioRate (the host changes its record)
        Create,        // a = timing id; machine ids count up from 0
        Destroy,       // target = machine
        Initialize,    // target = machine, a = the ignored argument
        SetTrackCount, // target = machine, a = count as the host passes it
        SetTrack,      // target = machine, a = track 0..15, b = Note | Velocity << 8 | Effect << 16 | Data << 24
        ApplyValues,   // target = machine
        Render,        // target = machine, a = sample count, b = the ignored third argument
        Slot5,         // target = machine
    };
    Kind K;
    int Target = 0;
    int A = 0;
    uint32_t B = 0;
};

struct Scenario {
    std::vector<Op> Ops;
};

constexpr int BufferGuard = 8; // junk samples after the count that must survive
constexpr int MaxRenderCount = 4096;

struct RenderRecord {
    size_t OpIndex = 0;
    int Machine = 0;
    int Count = 0;
    bool Result = false;
    int ScratchCalls = 0;
    std::vector<unsigned> AddCounts;
    std::vector<float> Buffer; // max(count, 0) + BufferGuard samples after the call
};
using Trace = std::vector<RenderRecord>;

// The junk a host buffer holds before Render: quiet NaNs with a varying
// payload, so that adding into it instead of overwriting shows.
// first is the index of buffer[0] within the whole junk-filled buffer.
void FillJunk(float* buffer, size_t n, uint32_t salt, size_t first = 0);

// Plays the scenario on the model. The process carries over between calls,
// as the library's process-wide state does.
Trace RunOnModel(Process& process, const Scenario& s);

// Random host behaviour from a seed: 1 to 3 machines created in sequence and
// rendered interleaved, rates 22050..96000, 1 to 16 tracks and odd counts,
// notes, re-triggers, note-offs and bytes no host sends, buffers of 1..4096.
struct Shape {
    int Rows = 40;
    int MaxMachines = 3;
    double NoteChance = 0.25;       // per track and row
    int MinRow = 64, MaxRow = 3000; // samples per row
    int MinMachines = 1;            // live at once, at the most
};
Scenario RandomScenario(uint32_t seed, const Shape& shape);

// The small generator behind RandomScenario, so a seed means the same script everywhere.
struct Dice {
    uint64_t S;
    explicit Dice(uint32_t seed) : S(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t Next() {
        S ^= S << 13;
        S ^= S >> 7;
        S ^= S << 17;
        return uint32_t(S >> 16);
    }
    int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); } // inclusive
    bool Chance(double p) { return (Next() % 1000000u) < uint32_t(p * 1000000.0); }
    template <class T, size_t N>
    T Pick(const T (&v)[N]) {
        return v[Next() % N];
    }
};

// One line per op, for failure reports.
std::string Describe(const Op& op);

// Compares two traces; empty when they agree to the bit, else the first difference.
std::string FirstDifference(const Trace& expected, const Trace& actual, size_t* opIndex = nullptr);

} // namespace lumo_model
