// The patch: seven modulator settings records, each knob value paired with the
// derived value the envelope works in, and the process-wide sample rate that
// the time laws use.
#pragma once

#include <atomic>
#include <cstdint>

// One control block: the period of a voice's control update and the unit of
// every envelope duration.
constexpr int kControlBlock = 128;
constexpr double kPerControlBlock = 0.0078125; // 1 / kControlBlock, as a multiplication
static_assert(kControlBlock == 128, "envelope durations are counted in blocks of 128 samples");
static_assert(kControlBlock * kPerControlBlock == 1.0, "block length and its inverse agree");

// The editor writes these fields while the host may render on another thread.
// Each is one 32-bit atomic with relaxed loads and stores: the reader sees the
// old or the new whole value, never a torn one, and costs nothing extra.
using ParamInt = std::atomic<int32_t>;
using ParamFloat = std::atomic<float>;
static_assert(ParamInt::is_always_lock_free && sizeof(ParamInt) == 4, "knob fields are plain 32-bit words");
static_assert(ParamFloat::is_always_lock_free && sizeof(ParamFloat) == 4, "level fields are plain 32-bit words");
static_assert(std::atomic<bool>::is_always_lock_free && sizeof(std::atomic<bool>) == 1, "flags are plain bytes");

template <class T>
inline T Relaxed(const std::atomic<T>& field) {
    return field.load(std::memory_order_relaxed);
}

// Samples per second, shared by every machine of the process: 44100 until a
// machine's Initialize stores the host's rate. The time laws read it when a
// setter runs; block counts already computed keep their value.
extern std::atomic<int32_t> SampleRate;
static_assert(std::atomic<int32_t>::is_always_lock_free, "SampleRate is a plain 32-bit word");
constexpr int32_t kInitialSampleRate = 44100;

// Milliseconds to samples at the current SampleRate: (SampleRate * ms) * 0.001.
double MsToSamples(double ms);

// The settings of one envelope modulator.
struct ParamData {
    // Knob values, 0..127, as the editor's knobs show them.
    ParamInt Attack;
    ParamInt Decay;
    ParamInt Release;
    ParamInt Sustain;
    ParamInt Scale;  // 64 is zero
    ParamInt Offset; // 64 is zero
    // Flags, written by the constructor, a patch file, a control port and
    // the editor's check boxes and curve list (the editor while the host
    // renders): atomic like the knobs, read as whole values.
    ParamInt Curve;            // 0 linear, 1 square, 2 cube
    std::atomic<bool> Enabled; // false makes the curve output 0
    std::atomic<bool> Hold;    // true makes the sustain stage last 0x7fffffff blocks
    // Derived values, in the envelope's units.
    ParamInt AttackBlocks;   // 1 and more
    ParamInt DecayBlocks;    // 0 and more; 0 skips the decay stage
    ParamInt ReleaseBlocks;  // 1 and more
    ParamFloat SustainLevel; // 0..1
    ParamFloat ScaleFactor;  // -1..1
    ParamFloat OffsetLevel;  // -1..0.984375

    // Any thread that owns the record: the defaults with their derived values
    // at the SampleRate of this moment.
    ParamData();
    ParamData(const ParamData&) = delete;
    ParamData& operator=(const ParamData&) = delete;
};

// A setter stores one knob value, then its derived value by that value's law.
// Called by the record's constructor and by the editor thread on every knob
// drag step; never on the audio path (the time laws call pow).
using ParamSetter = void (*)(ParamData& record, int value);
void SetAttack(ParamData& record, int value);
void SetDecay(ParamData& record, int value);
void SetSustain(ParamData& record, int value);
void SetRelease(ParamData& record, int value);
void SetScale(ParamData& record, int value);
void SetOffset(ParamData& record, int value);

// The three time setters at a given rate instead of the process-wide
// SampleRate, by the same laws; SetAttack(r, v) is SetAttackAt(r, v,
// SampleRate). For a machine whose rate differs from other machines' in the
// same process (an LV2 instance). Any thread that owns the record.
void SetAttackAt(ParamData& record, int value, int32_t sampleRate);
// The attack's law alone: the blocks a knob value gives at a rate (1 and
// more), for the settings that borrow it (the voicing's glide). Any
// thread; calls pow.
int32_t AttackBlocksAt(int value, int32_t sampleRate);
void SetDecayAt(ParamData& record, int value, int32_t sampleRate);
void SetReleaseAt(ParamData& record, int value, int32_t sampleRate);

// The same laws for a value between the knob's steps, 0..127 (an automated
// LV2 control): the knob field holds the nearest step, as a knob would show
// it; the derived field follows the value itself, so a sweep moves it on
// between the steps (the time laws still in whole control blocks). A whole
// value gives exactly what the int setter gives. Any thread that owns the
// record; never on the audio path.
void SetAttackFine(ParamData& record, double value, int32_t sampleRate);
void SetDecayFine(ParamData& record, double value, int32_t sampleRate);
void SetReleaseFine(ParamData& record, double value, int32_t sampleRate);
void SetSustainFine(ParamData& record, double value);
void SetScaleFine(ParamData& record, double value);
void SetOffsetFine(ParamData& record, double value);

struct OscParams {
    ParamData Amp;
    ParamData PulseWidth;
};

// The machine-wide patch, records 0 to 6 in this order.
struct Patch {
    OscParams Osc[2];    // records 0, 1 (oscillator 1) and 2, 3 (oscillator 2)
    ParamData Cutoff;    // record 4
    ParamData Resonance; // record 5
    ParamData NoiseAmp;  // record 6

    static constexpr int kRecordCount = 7;
    // Record by number, 0..6 (the editor's destinations and the voice's binding).
    ParamData& Record(int index);
};
static_assert(sizeof(Patch) == Patch::kRecordCount * sizeof(ParamData), "seven records back to back");
