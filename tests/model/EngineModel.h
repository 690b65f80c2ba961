// A second, deliberately plain implementation of the sound engine, written
// from the engine's value laws and stage orders, not from its code. Tests render the
// same host calls through it and through lumo.so and compare every bit, so a
// fast path in the plug-in can be checked against something obviously right.
//
// Everything here runs on the calling (test) thread; nothing is shared
// between Process objects, so one Process stands for one loaded lumo.so.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lumo_model {

constexpr int ControlBlock = 128; // samples per control update
constexpr int MaxTracks = 16;     // voices per machine
constexpr int PatchRecords = 7;
constexpr int WaveCycle = 256; // entries of the one cycle the oscillator reads
constexpr int NoiseEntries = 8192;
static_assert((NoiseEntries & (NoiseEntries - 1)) == 0, "noise index wraps with a mask");
static_assert((WaveCycle & (WaveCycle - 1)) == 0, "wave index wraps with a mask");

// The first cycle of the embedded wave resource.
extern const int16_t WaveCycleTable[WaveCycle];

struct CleanWaves;

// What one loaded library shares among all its machines.
struct Process {
    uint32_t RandState = 1;     // the library's own generator, seeded 1 at load
    int32_t SampleRate = 44100; // converts envelope times when a record is set
    bool TablesLoaded = false;
    int16_t Wave[WaveCycle] = {};
    int16_t Noise[NoiseEntries] = {};
    std::unique_ptr<CleanWaves> Clean; // made with the tables

    int Rand();        // 0..32767
    void LoadTables(); // once per process: wave copy, then 8192 noise draws
};

// One modulator's settings (knob values and their derived values).
struct Record {
    int Attack = 50, Decay = 60, Release = 80, Sustain = 64, Scale = 127, Offset = 64;
    int Curve = 1;
    bool Enabled = true;
    bool Hold = false;
    int AttackBlocks = 0, DecayBlocks = 0, ReleaseBlocks = 0;
    float SustainLevel = 0, ScaleFactor = 0, OffsetLevel = 0;

    explicit Record(int32_t sampleRate); // defaults, times converted at sampleRate
    void SetAttack(int v, int32_t sampleRate);
    void SetDecay(int v, int32_t sampleRate);
    void SetRelease(int v, int32_t sampleRate);
    void SetSustain(int v);
    void SetScale(int v);
    void SetOffset(int v);
};

enum class Stage { Idle, Attack, Decay, Sustain, Release };

struct Envelope {
    int Counter = 0;
    float Level = 0;
    float Rate = 0;
    Stage St = Stage::Idle;
    int SustainLength = 0;
    const Record* R = nullptr;

    void Trigger();
    void Retrigger(); // soft: the attack again, from the level it stands at
    void Advance();
    float Output() const;
    void ReleaseNow(); // note-off: release from the current level unless releasing or idle

private:
    void StartAttack();
    void StartDecay();
    void StartSustain();
    void StartRelease();
};

// The full voice's settings beside the patch, as plain values: which waves
// sound, osc 2's octave, the noise, records 7 and 8 (the detunes) and one
// LFO per record 0..8.
constexpr int VoicedRecords = 9;
enum Wave { WaveSaw = 0, WavePulse = 1, WaveOff = 2 };
enum LfoShape { LfoTriangle = 0, LfoSine = 1, LfoSaw = 2, LfoSquare = 3, LfoNoise = 4 };

struct Lfo {
    int Shape = LfoTriangle, Rate = 64, Depth = 0;
    bool Enabled = false;
};

struct Voicing {
    int Osc1Wave = WaveSaw, Osc2Wave = WaveOff, Osc2Octave = 0;
    bool Noise = true;
    Record Detune[2]; // knobs 50 60 64 80 64 96: output 0.5, no detune
    Lfo Lfos[VoicedRecords];
    // The playing options.
    bool SoftRetrigger = false;
    bool CleanWaves = false; // band-limited copies of the cycle (a source: the full voice)
    bool FilterHz = false;
    int VelocityLevel = 0, VelocityTone = 0;
    int Glide = -1; // off, or a knob by the attack's law

    explicit Voicing(int32_t sampleRate);
    // Every setting as above: the voice is the default one.
    bool SourcesAreDefault() const;
};

struct Oscillator {
    float Amplitude = 0, AmplitudeStep = 0;
    uint32_t Phase = 0, PhaseStep = 0, PulsePhase = 0, PulseStep = 0;
    Envelope AmpEnv, PulseEnv;
    Envelope DetuneEnv; // the full voice's
    int Wave = WaveSaw; // what the full voice renders, as its last update set it
};

uint32_t PulseOffset(float x);
float LimitSample(float sample);

// The filter in Hz at one rate: for cutoff outputs k / 256, the coefficient
// whose corner (no feedback) is the 44.1 kHz corner, and the factor on the
// feedback that gives the loop its 44.1 kHz gain at the 180-degree point.
struct HzFilter {
    int32_t Rate = 0;
    double Coef[257] = {}, Scale[257] = {};
    explicit HzFilter(int32_t rate);
};

// The clean waves: the cycle's harmonics summed up to each limit at 2048 points.
struct CleanWaves {
    int Limit[19] = {};
    float Band[19][2049] = {};
    explicit CleanWaves(const int16_t* cycle);
};

struct Voice {
    double Period = 0, CutoffCoef = 0, Feedback = 0;
    double FilterIn[4] = {}, FilterOut[4] = {};
    Oscillator Osc[2];
    const float* Band[2] = {};         // clean waves: each oscillator's copy, null the classic cycle
    const HzFilter* Hz = nullptr;      // the filter in Hz at the machine's rate; null at 44.1 kHz
    const CleanWaves* Clean = nullptr; // the process's copies
    double NotePeriod = 0, GlideFactor = 1, GlideFrom = 1;
    int GlideBlocks = -1, GlideAt = 0;
    double Tone = 0;            // the note's velocity on the cutoff output
    int32_t LastRate = 0;       // the host's rate at the last note start
    bool UpdatePending = false; // at most one control update is ever pending
    int32_t UpdateDelay = 0;
    int NoiseIndex = 0;
    float NoiseLevel = 0, NoiseStep = 0;
    Envelope CutoffEnv, ResonanceEnv, NoiseEnv;
    // The full voice: taken while Full (its owner sets it from the voicing).
    const Voicing* V = nullptr;
    bool Full = false;
    bool NoiseOn = true;
    int32_t NoteRate = 0; // the host's rate at the note start
    uint32_t LfoPhase[VoicedRecords] = {};
    double LfoHeld[VoicedRecords] = {}; // the noise shape's value for the cycle
    uint32_t LfoRand = 1;               // the voice's own generator, for the noise shape
    bool LfoMoving = false;             // some envelope was not idle after the last update

    Voice() { Osc[1].Wave = WaveOff; } // osc 2 silent until a full voice's update says otherwise
    void Bind(const Record* patch, const Voicing* voicing = nullptr);
    void ApplyNote(uint8_t note, int32_t audioRate, int velocity = 127);
    void Render(Process& p, float* out, int count);
    void ControlUpdate(Process& p);
    void RenderSpan(const Process& p, float* out, int n);

private:
    void StartFull();
    void ControlUpdateFull(Process& p);
    void RenderSpanFull(const Process& p, float* out, int n);
    void FilterAndLimit(float* out, int n);
    bool AllIdle() const;
    void StepGlide();
    void SetSteps();
    void SetFilter(double c, double q);
    void PickBands();
    double LfoAt(int record) const;
    double LfoDraw();
};

// One machine as the host sees it through its slots.
class Machine {
public:
    // What Render asked of the host.
    struct Mixing {
        int ScratchCalls = 0;
        std::vector<unsigned> AddCounts;
    };

    // Construction reads the process's SampleRate of this moment; audioRate
    // points at the host's timing field, read at Initialize and at every note.
    Machine(Process& p, const int32_t* audioRate);

    void Initialize();
    void SetTrackCount(int n) { TrackCount = n; }
    void SetNote(int track, uint8_t note) { Notes[track] = note; } // host writes a block
    void SetVelocity(int track, uint8_t velocity) { Velocities[track] = velocity; }
    void ApplyValues();
    bool Render(float* buffer, int count, Mixing* mix = nullptr);

    int ActiveTracks() const { return TrackCount < 0 ? 0 : TrackCount > MaxTracks ? MaxTracks : TrackCount; }
    const Record& PatchRecord(int i) const { return Patch[i]; }
    ::lumo_model::Voicing& VoicingOf() { return Voiced; }
    // Record 0..8 to set: the patch's, then the voicing's two detune records.
    Record& RecordToSet(int i) { return i < PatchRecords ? Patch[i] : Voiced.Detune[i - PatchRecords]; }
    const Voice& VoiceAt(int i) const { return Voices[i]; }

private:
    Process& P;
    const int32_t* AudioRate;
    int TrackCount = 0;
    Voice Voices[MaxTracks];
    Record Patch[PatchRecords];
    ::lumo_model::Voicing Voiced;
    uint8_t Notes[MaxTracks] = {};
    uint8_t Velocities[MaxTracks]; // as written: 255 none
    int TrackVelocity[MaxTracks];  // the last one written, 127 before any
    float Gain[MaxTracks];         // each voice's, from its note's velocity
    std::unique_ptr<HzFilter> Hz;
    std::vector<float> Scratch;
};

} // namespace lumo_model
