// The host boundary: every record, value block and class that crosses between
// the Pelta host and a machine library. Hosts and the plug-in both include this
// header, so its layout is the binary contract; the static_asserts at the end
// pin it for 32-bit and 64-bit targets alike.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- descriptors

// One parameter as the host shows it. Eight 32-bit fields on a 32-bit target.
struct ParamSpec {
    int ValueKind;           // 0 = note, 2 = byte; both take one byte in a value block
    const char* Label;       // short name
    const char* Description; // long description
    int Min;
    int Max;
    int Empty; // what the host writes when there is no new value
    int Flags;
    int Default;
};

enum : int { ValueKindNote = 0, ValueKindByte = 2 };

// The machine's constant self-description, returned by GetInfo.
struct PluginInfo {
    int Kind;
    int InterfaceVersion;
    int Flags;
    int MinTracks;
    int MaxTracks;
    int GlobalParamCount;
    int TrackParamCount;
    const ParamSpec* const* Params; // global parameters first, then track parameters
    int AttributeCount;
    const void* const* Attributes;
    const char* FullName;
    const char* ShortName;
    const char* Author;
    const char* Commands; // menu commands; index 0 reaches RunCommand(0)
};

// ---------------------------------------------------------------- value blocks

// Written by the host, one byte per global parameter; the machine never reads it.
struct GlobalValues {
    uint8_t Mod1, Mod2, Mod3, Mod4;
};

// Written by the host, one block per track; the machine reads Note and Velocity.
struct TrackValues {
    uint8_t Note, Velocity, Effect, EffectData;
};

// The Note byte: 0 nothing new, 255 note off, else octave << 4 | semitone (1 = C .. 12 = B).
constexpr uint8_t NoNote = 0;
constexpr uint8_t NoteOff = 255;
constexpr int NoteOctave(uint8_t note) { return note >> 4; }
constexpr int NoteSemitone(uint8_t note) { return note & 15; }
constexpr uint8_t MakeNote(int octave, int semitone) { return uint8_t(octave << 4 | semitone); }

// The Velocity byte: 0..127, or 255 (the parameter's Empty) for no new value.
constexpr uint8_t NoVelocity = 255;
constexpr int kMaxVelocity = 127; // a note without a velocity plays at this one

// ---------------------------------------------------------------- samples

// Every sample one voice renders lies within +-kVoicePeak (the limiter's
// ceiling); a machine's buffer holds the sum of its voices.
constexpr float kVoicePeak = 3276;

// ---------------------------------------------------------------- host objects

// Owned by the host. The machine reads only AudioRate, the third field.
struct HostTiming {
    int BeatsPerMinute;
    int TicksPerBeat;
    int AudioRate; // output sample rate, samples per second
    int SamplesPerTick;
    int PosInTick;
};

// Owned by the host. The machine calls only ScratchBuffer, vtable entry 7. No
// virtual destructor on purpose: the machine never deletes it, and a destructor
// would shift the entries. A host overrides the operations it offers.
class HostServices {
public:
    virtual void Message(const char*) {}             // 0
    virtual int SongPosition() { return 0; }         // 1
    virtual int PatternRow() { return 0; }           // 2
    virtual bool IsPlaying() { return true; }        // 3
    virtual int TrackCount() { return 0; }           // 4
    virtual const char* MachineName() { return ""; } // 5
    virtual void SetStatus(const char*) {}           // 6
    // 7: called by a machine's Render, on the audio thread, once per voice
    // after the first; at least as many samples as that Render asks for.
    virtual float* ScratchBuffer() = 0;

protected:
    ~HostServices() = default;
};

// ---------------------------------------------------------------- the machine interface

// The header every machine starts with, followed by its 19 slots. The host
// reads and writes the data members directly.
//
// Who calls: only the host, one call at a time per machine. Destroy,
// Initialize, SetTrackCount and RunCommand come from the host's own thread
// (RunCommand blocks it while the editor runs); ApplyValues, after the host
// wrote new values into the blocks, and Render, once per buffer, come from
// the thread that renders audio. Meanwhile the host may render the same
// machine on another thread. Different machines may be called at the same
// time, each from a thread of its own: what they share in the library (the
// node pool, the noise generator, the tables) takes no lock on the audio path
// and allocates nothing there. One editor runs at a time in the process: an
// Edit from another thread while a dialog is open returns at once.
// The numbered slots are the host's; the defaults answer fixed results and
// touch nothing.
//
// Slot 0 is the virtual destructor. On this platform's C++ ABI a virtual
// destructor takes two vtable entries (complete and deleting); a host built
// with the same ABI agrees on that, so every later slot still lines up.
class MachineBase {
public:
    virtual ~MachineBase() {}                                // 0  Destroy
    virtual void Initialize(int) {}                          // 1
    virtual void ApplyValues() {}                            // 2
    virtual bool Render(float*, int, int) { return false; }  // 3
    virtual bool Slot4(int, int, int, int) { return false; } // 4
    virtual void Slot5() {}                                  // 5
    virtual void Slot6(int) {}                               // 6
    virtual void Slot7() {}                                  // 7
    virtual void RunCommand(int) {}                          // 8
    virtual void SetTrackCount(int) {}                       // 9
    virtual void Slot10(int) {}                              // 10
    virtual bool Slot11(int) { return false; }               // 11
    virtual void Slot12(int, int, int) {}                    // 12
    virtual void Slot13(int) {}                              // 13
    virtual int Slot14(int, int) { return 0; }               // 14
    virtual int Slot15() { return 0; }                       // 15
    virtual bool Slot16(int, int, int) { return false; }     // 16
    virtual void Slot17() {}                                 // 17
    virtual int Slot18(int) { return -1; }                   // 18

    GlobalValues* GlobalData; // the machine's own global block
    TrackValues* TrackData;   // the first of its 16 track blocks
    void* AttributeData;      // always null: no attributes
    HostTiming* Timing;       // set by the host before Initialize
    HostServices* Services;   // set by the host before the first Render
};

// ---------------------------------------------------------------- exports and imports

#if defined(__GNUC__)
#define LUMO_EXPORT __attribute__((visibility("default")))
#else
#define LUMO_EXPORT
#endif

extern "C" {
// From the host's DSP helper library: dst[i] += src[i] for i in 0..count-1.
// Called by a machine's Render on the audio thread.
void DSP_Add(float* dst, const float* src, unsigned int count);

// The machine library's two entry points, called by the host on any thread,
// also on several at once: GetInfo whenever it wants the descriptor,
// CreateMachine once per machine it places.
LUMO_EXPORT const PluginInfo* GetInfo();
LUMO_EXPORT MachineBase* CreateMachine();
}

using GetInfoFn = const PluginInfo* (*)();
using CreateMachineFn = MachineBase* (*)();

// ---------------------------------------------------------------- layout checks

namespace hostlayout {
constexpr size_t P = sizeof(void*);
constexpr size_t Up(size_t n, size_t a) { return (n + a - 1) / a * a; }
} // namespace hostlayout

static_assert(sizeof(int) == 4 && sizeof(unsigned) == 4 && sizeof(bool) == 1, "32-bit int, 1-byte bool");
static_assert(sizeof(GlobalValues) == 4 && sizeof(TrackValues) == 4, "value blocks are 4 bytes");
static_assert(offsetof(TrackValues, Note) == 0 && offsetof(TrackValues, EffectData) == 3, "track block order");
static_assert(offsetof(HostTiming, AudioRate) == 8, "AudioRate is the third 32-bit field");

static_assert(offsetof(ParamSpec, ValueKind) == 0, "");
static_assert(offsetof(ParamSpec, Label) == hostlayout::Up(4, hostlayout::P), "");
static_assert(offsetof(ParamSpec, Description) == offsetof(ParamSpec, Label) + hostlayout::P, "");
static_assert(offsetof(ParamSpec, Min) == offsetof(ParamSpec, Description) + hostlayout::P, "");
static_assert(offsetof(ParamSpec, Max) == offsetof(ParamSpec, Min) + 4, "");
static_assert(offsetof(ParamSpec, Empty) == offsetof(ParamSpec, Min) + 8, "");
static_assert(offsetof(ParamSpec, Flags) == offsetof(ParamSpec, Min) + 12, "");
static_assert(offsetof(ParamSpec, Default) == offsetof(ParamSpec, Min) + 16, "");

// On a 32-bit target every field of the two tables is one 32-bit word.
static_assert(hostlayout::P != 4 || sizeof(ParamSpec) == 8 * 4, "ParamSpec: eight 32-bit fields");
static_assert(hostlayout::P != 4 || sizeof(PluginInfo) == 14 * 4, "PluginInfo: fourteen 32-bit fields");
static_assert(offsetof(PluginInfo, TrackParamCount) == 24, "seven integers first");
static_assert(offsetof(PluginInfo, Params) == hostlayout::Up(28, hostlayout::P), "");
static_assert(offsetof(PluginInfo, AttributeCount) == offsetof(PluginInfo, Params) + hostlayout::P, "");
static_assert(offsetof(PluginInfo, Attributes) ==
                  hostlayout::Up(offsetof(PluginInfo, AttributeCount) + 4, hostlayout::P),
              "");
static_assert(offsetof(PluginInfo, FullName) == offsetof(PluginInfo, Attributes) + hostlayout::P, "");
static_assert(offsetof(PluginInfo, Commands) == offsetof(PluginInfo, FullName) + 3 * hostlayout::P, "");

// MachineBase has virtual functions, so offsetof is only conditionally
// supported; g++ gives the ABI's real offsets, which is what a host sees.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Header: vptr, then GlobalData, TrackData, AttributeData, Timing, Services.
static_assert(offsetof(MachineBase, GlobalData) == 1 * hostlayout::P, "");
static_assert(offsetof(MachineBase, TrackData) == 2 * hostlayout::P, "");
static_assert(offsetof(MachineBase, AttributeData) == 3 * hostlayout::P, "");
static_assert(offsetof(MachineBase, Timing) == 4 * hostlayout::P, "");
static_assert(offsetof(MachineBase, Services) == 5 * hostlayout::P, "");
static_assert(sizeof(MachineBase) == 6 * hostlayout::P, "");
static_assert(sizeof(HostServices) == hostlayout::P, "one vtable pointer, no data");
#pragma GCC diagnostic pop
