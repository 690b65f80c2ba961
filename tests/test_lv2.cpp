// The LV2 bundle as an LV2 host sees it: loaded with liblilv from a temporary
// LV2 path, fed MIDI and knob changes, and compared sample for sample with the
// engine driven the way the Pelta host drives it (note bytes in track blocks,
// ApplyValues, Render), cut at the same sample positions, and put through the
// same output stage.
//
// The reference engine runs in a forked child, so every reference render
// starts from a fresh process: fresh tables, generator and node pool, as in a
// host process that has just loaded lumo.so. This process itself never
// changes the statically linked engine's process-wide state.
#include "frontend/FactoryPatches.h"
#include "frontend/OutputStage.h"
#include "frontend/PatchFile.h"
#include "lv2/Instance.h"
#include "lv2/Ports.h"
#include "patch/Parameter.h"
#include "plugin/Machine.h"
#include "tests/support/Seed.h"
#include "host/cli/MidiFile.h"
#include "host/cli/MidiSequencer.h"
#include "tests/support/Lv2HostSide.h"
#include "tests/support/Run.h"
#include "tests/support/SmfWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "voice/Bits.h"
#include "voice/EventPool.h"
#include "voice/Random.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <sndfile.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------- counting allocator

// Counts allocations and mutex locks made on a thread while it is inside run().
// Every allocation in the process (lilv, the plug-in, libstdc++'s operator
// new) comes here, since the executable's definitions come first. Sanitizer
// builds bring their own malloc, so there the counting is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMO_COUNTING_ALLOCATOR 0
#else
#define LUMO_COUNTING_ALLOCATOR 1
#endif

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_locks{0};
using MutexLockFn = int (*)(pthread_mutex_t*);
MutexLockFn g_realMutexLock = nullptr;

#if LUMO_COUNTING_ALLOCATOR
void CountAllocation() {
    if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
#endif
} // namespace

#if LUMO_COUNTING_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

#define LUMO_TEST_EXPORT extern "C" __attribute__((visibility("default")))
LUMO_TEST_EXPORT void* malloc(size_t n) {
    CountAllocation();
    return __libc_malloc(n);
}
LUMO_TEST_EXPORT void* calloc(size_t n, size_t size) {
    CountAllocation();
    return __libc_calloc(n, size);
}
LUMO_TEST_EXPORT void* realloc(void* p, size_t n) {
    CountAllocation();
    return __libc_realloc(p, n);
}
LUMO_TEST_EXPORT void* memalign(size_t align, size_t n) {
    CountAllocation();
    return __libc_memalign(align, n);
}
LUMO_TEST_EXPORT void* aligned_alloc(size_t align, size_t n) {
    CountAllocation();
    return __libc_memalign(align, n);
}
LUMO_TEST_EXPORT int posix_memalign(void** out, size_t align, size_t n) {
    CountAllocation();
    *out = __libc_memalign(align, n);
    return *out ? 0 : ENOMEM;
}
LUMO_TEST_EXPORT int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (t_counting) g_locks.fetch_add(1, std::memory_order_relaxed);
    if (!g_realMutexLock) g_realMutexLock = reinterpret_cast<MutexLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return g_realMutexLock(mutex);
}
#endif

namespace {

// ---------------------------------------------------------------- the host side

constexpr const char* kUri = "urn:vornik:lumo";
constexpr int kRate = 48000;
constexpr size_t kAtomCapacity = 8192;

using support::g_features;
using support::g_map;
using support::MapUri;

// The bundle, copied from the build into a temporary LV2 path of its own, with
// the system's LV2 schema bundles beside it.
class Lv2World {
public:
    Lv2World() {
        std::filesystem::copy(std::string(LUMO_BUILD_DIR) + "/lumo.lv2", dir_.Path("lumo.lv2"),
                              std::filesystem::copy_options::recursive);
        world_ = lilv_world_new();
        LilvNode* path = lilv_new_string(world_, (dir_.Dir() + ":/usr/lib/lv2").c_str());
        lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world_);
        LilvNode* uri = lilv_new_uri(world_, kUri);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
    }
    ~Lv2World() { lilv_world_free(world_); }
    LilvWorld* World() const { return world_; }
    const LilvPlugin* Plugin() const { return plugin_; }

private:
    support::TempDir dir_; // removed after the world is freed
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
};

Lv2World& World() {
    static Lv2World world;
    return world;
}

// ---------------------------------------------------------------- what a test plays

struct NoteWrite {
    int Track;
    uint8_t Note;
};

struct MidiEvent {
    uint32_t Frame;
    uint8_t Bytes[3];
    std::vector<NoteWrite> Expect; // what the engine must receive for it
    bool Silence = false;          // all sound off: every voice starts afresh
};

struct KnobEvent {
    uint32_t Frame;
    uint32_t Port;
    float PortValue;
    double Knob; // the value the record's setter must get, fractions kept
};

struct Script {
    uint32_t Frames;
    std::vector<MidiEvent> Midi;
    std::vector<KnobEvent> Knobs;
};

std::vector<uint32_t> Blocks(uint32_t frames, uint32_t size) {
    std::vector<uint32_t> runs;
    for (uint32_t at = 0; at < frames; at += size) runs.push_back(std::min(size, frames - at));
    return runs;
}

// The same runs with a run of 0 samples before each of them and after the last.
std::vector<uint32_t> WithEmptyRuns(const std::vector<uint32_t>& runs) {
    std::vector<uint32_t> out;
    for (uint32_t n : runs) {
        out.push_back(0);
        out.push_back(n);
    }
    out.push_back(0);
    return out;
}

// Whether an event at `frame` is delivered with the run [start, start + n):
// the first run that covers it, or a run of 0 samples right at it.
bool InRun(uint32_t frame, uint32_t start, uint32_t n) { return n == 0 ? frame == start : frame < start + n; }

// What a Synth's controls start with: a fresh Pelta machine's patch (every
// hold off), which the comparisons with a plain machine need, or the bundle's
// defaults, as a host starts a new instance.
enum class Start { MachinePatch, PortDefaults };

// One instance of the plug-in with its ports, as a host holds it.
class Synth {
public:
    explicit Synth(double rate = kRate, Start start = Start::MachinePatch,
                   const LV2_Feature* const* features = g_features) {
        instance_ = lilv_plugin_instantiate(World().Plugin(), rate, features);
        if (!instance_) return;
        std::vector<float> defaults(kPortCount);
        lilv_plugin_get_port_ranges_float(World().Plugin(), nullptr, nullptr, defaults.data());
        for (int i = 0; i < kKnobPortCount; ++i) {
            knobs_[i] = defaults[kFirstKnobPort + i];
            lilv_instance_connect_port(instance_, kFirstKnobPort + i, &knobs_[i]);
        }
        level_ = defaults[kLevelPort];
        lilv_instance_connect_port(instance_, kLevelPort, &level_);
        for (int i = 0; i < kFlagPortCount; ++i) {
            flags_[i] = defaults[kFirstFlagPort + i];
            if (start == Start::MachinePatch && i % kFlagsPerRecord == kHoldFlag) flags_[i] = 0;
            lilv_instance_connect_port(instance_, kFirstFlagPort + i, &flags_[i]);
        }
        // The player's settings and the voicing's ports (settings, detune
        // records, LFOs) at their defaults too, by port number.
        for (uint32_t i = kBendRangePort; i < kPortCount; ++i) {
            settings_[i] = defaults[i];
            if (start == Start::MachinePatch && kPorts[i].Kind == PortKind::Flag && kPorts[i].Slot == kHoldFlag)
                settings_[i] = 0;
            lilv_instance_connect_port(instance_, i, &settings_[i]);
        }
        lilv_instance_connect_port(instance_, kMidiInPort, atoms_);
        lilv_instance_activate(instance_);
    }
    ~Synth() {
        if (!instance_) return;
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    bool Ok() const { return instance_ != nullptr; }
    void SetLevel(float db) { level_ = db; }
    // The plug-in's own Instance behind the handle: the same class, built
    // from the same sources into the bundle's binary.
    Instance& Plugin() { return *static_cast<Instance*>(lilv_instance_get_handle(instance_)); }
    void SetFlag(int record, int flag, float value) { flags_[FlagPort(record, flag) - kFirstFlagPort] = value; }
    // A knob, flag or level port by index.
    void SetSetting(uint32_t port, float value) { settings_[port] = value; } // bend range, tuning, voices
    void SetControl(uint32_t port, float value) {
        if (port == kLevelPort)
            level_ = value;
        else if (port >= kBendRangePort)
            settings_[port] = value;
        else if (port >= kFirstFlagPort)
            flags_[port - kFirstFlagPort] = value;
        else
            knobs_[port - kFirstKnobPort] = value;
    }
    void Reactivate() {
        lilv_instance_deactivate(instance_);
        lilv_instance_activate(instance_);
    }

    // Plays the script through the given runs; returns all frames rendered.
    std::vector<float> Play(const Script& script, const std::vector<uint32_t>& runs) {
        for (size_t i = 1; i < script.Midi.size(); ++i) EXPECT_LE(script.Midi[i - 1].Frame, script.Midi[i].Frame);
        for (size_t i = 1; i < script.Knobs.size(); ++i) EXPECT_LE(script.Knobs[i - 1].Frame, script.Knobs[i].Frame);
        std::vector<float> out(script.Frames + 1, std::nanf(""));
        size_t e = 0, k = 0;
        uint32_t start = 0;
        for (uint32_t n : runs) {
            while (k < script.Knobs.size() && InRun(script.Knobs[k].Frame, start, n)) {
                SetControl(script.Knobs[k].Port, script.Knobs[k].PortValue);
                ++k;
            }
            ClearAtoms();
            while (e < script.Midi.size() && InRun(script.Midi[e].Frame, start, n)) {
                AddMidi(script.Midi[e].Frame - start, script.Midi[e].Bytes);
                ++e;
            }
            lilv_instance_connect_port(instance_, kAudioOutPort, out.data() + start);
            t_counting = true;
            lilv_instance_run(instance_, n);
            t_counting = false;
            start += n;
        }
        EXPECT_EQ(start, script.Frames);
        EXPECT_TRUE(std::isnan(out[script.Frames])) << "wrote past the block";
        out.pop_back();
        return out;
    }

    // The same with the MIDI input and the audio output in one buffer, as
    // LV2 lets a host connect them: the run writes its samples over its events.
    std::vector<float> PlayInPlace(const Script& script, const std::vector<uint32_t>& runs) {
        std::vector<float> out;
        size_t e = 0;
        uint32_t start = 0;
        for (uint32_t n : runs) {
            std::vector<uint64_t> shared(std::max<size_t>(kAtomCapacity, n * sizeof(float)) / sizeof(uint64_t) + 1);
            uint8_t* bytes = reinterpret_cast<uint8_t*>(shared.data());
            support::MidiSequence midi(bytes, shared.size() * sizeof(uint64_t));
            midi.Clear();
            while (e < script.Midi.size() && InRun(script.Midi[e].Frame, start, n)) {
                EXPECT_TRUE(midi.Add(script.Midi[e].Frame - start, script.Midi[e].Bytes));
                ++e;
            }
            lilv_instance_connect_port(instance_, kMidiInPort, bytes);
            lilv_instance_connect_port(instance_, kAudioOutPort, bytes);
            lilv_instance_run(instance_, n);
            const float* samples = reinterpret_cast<const float*>(bytes);
            out.insert(out.end(), samples, samples + n);
            start += n;
        }
        lilv_instance_connect_port(instance_, kMidiInPort, atoms_);
        return out;
    }

private:
    void ClearAtoms() { midi_.Clear(); }
    void AddMidi(uint32_t frame, const uint8_t* bytes) { ASSERT_TRUE(midi_.Add(frame, bytes)) << "MIDI buffer full"; }

    LilvInstance* instance_ = nullptr;
    float knobs_[kKnobPortCount];
    float level_;
    float flags_[kFlagPortCount];
    float settings_[kPortCount]; // by port number, from kBendRangePort on
    alignas(8) uint8_t atoms_[kAtomCapacity];
    support::MidiSequence midi_{atoms_, kAtomCapacity};
};

// ---------------------------------------------------------------- the Pelta way

const ParamSetter kSetters[kKnobsPerRecord] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};

// The patch's own law for knob `slot`, at the process's rate, for a value
// that may lie between the steps.
void SetKnobFine(ParamData& record, int slot, double value) {
    const int32_t rate = Relaxed(SampleRate);
    switch (slot) {
    case kAttackKnob: SetAttackFine(record, value, rate); break;
    case kDecayKnob: SetDecayFine(record, value, rate); break;
    case kSustainKnob: SetSustainFine(record, value); break;
    case kReleaseKnob: SetReleaseFine(record, value, rate); break;
    case kScaleKnob: SetScaleFine(record, value); break;
    case kOffsetKnob: SetOffsetFine(record, value); break;
    }
}

// Runs `body` in a forked child and returns the `count` floats it wrote.
template <class Body>
std::vector<float> InFreshProcess(size_t count, Body body) {
    size_t bytes = count * sizeof(float);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(shared, MAP_FAILED);
    pid_t child = fork();
    if (child == 0) {
        body(static_cast<float*>(shared));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reference render failed";
    std::vector<float> out(static_cast<float*>(shared), static_cast<float*>(shared) + count);
    munmap(shared, bytes);
    return out;
}

// The engine as the Pelta host drives it: a new machine in a fresh process,
// its knobs set at the host's rate, sixteen tracks; each note a byte in its
// track block for one ApplyValues; Render cut wherever the plug-in cuts: at
// the host's block ends, at events, on the 256-sample grid and wherever some
// voice's control update falls. Then the output stage at `levelDb` with the
// DC block, cleared by all sound off, and what is below kSilentBelow is 0.
std::vector<float> Reference(const Script& script, const std::vector<uint32_t>& runs, int rate = kRate,
                             double levelDb = kDefaultLevelDb) {
    return InFreshProcess(script.Frames, [&](float* out) {
        support::TestHost host(rate, kSpanGrid);
        Machine* machine = new Machine();
        host.Attach(machine);
        machine->Initialize(0);
        machine->SetTrackCount(kMaxTracks);
        machine->Voicing.VelocityLevel = 127; // as the plug-in plays velocity
        for (int r = 0; r < Patch::kRecordCount; ++r)
            for (int k = 0; k < kKnobsPerRecord; ++k) kSetters[k](machine->Patch.Record(r), kKnobKinds[k].Default);
        uint32_t pos = 0;
        auto renderTo = [&](uint32_t end) {
            while (pos < end) {
                uint32_t count = std::min(end - pos, kSpanGrid - pos % kSpanGrid);
                for (const Voice& voice : machine->Voices) {
                    if (!voice.Events.Head) continue;
                    int32_t due = voice.Events.Head->Delay;
                    count = std::min(count, due > 0 ? uint32_t(due) : uint32_t(kControlBlock));
                }
                machine->Render(out + pos, int(count), 0);
                pos += count;
            }
        };
        OutputStage stage;
        stage.Configure(rate, levelDb, true);
        uint32_t staged = 0; // samples through the stage so far
        auto stageTo = [&](uint32_t end) {
            stage.Process(out + staged, out + staged, int(end - staged));
            staged = end;
        };
        size_t e = 0, k = 0;
        uint32_t start = 0;
        for (uint32_t n : runs) {
            for (; k < script.Knobs.size() && InRun(script.Knobs[k].Frame, start, n); ++k) {
                const KnobEvent& knob = script.Knobs[k];
                SetKnobFine(machine->Patch.Record(kPorts[knob.Port].Record), kPorts[knob.Port].Slot, knob.Knob);
            }
            for (; e < script.Midi.size() && InRun(script.Midi[e].Frame, start, n); ++e) {
                const MidiEvent& ev = script.Midi[e];
                renderTo(ev.Frame);
                const bool noteOn = (ev.Bytes[0] & 0xF0) == 0x90 && ev.Bytes[2] > 0;
                for (const NoteWrite& w : ev.Expect) {
                    if (noteOn && w.Note != NoteOff) machine->TrackBlocks[w.Track].Velocity = ev.Bytes[2];
                    machine->TrackBlocks[w.Track].Note = w.Note;
                    machine->ApplyValues();
                    machine->TrackBlocks[w.Track].Note = NoNote;
                    machine->TrackBlocks[w.Track].Velocity = NoVelocity;
                }
                if (ev.Silence) {
                    stageTo(ev.Frame);
                    stage.Reset();
                    for (float& gain : machine->VoiceGain) gain = 1;
                }
                if (ev.Silence)
                    for (Voice& voice : machine->Voices) {
                        voice.~Voice();
                        new (&voice) Voice();
                        voice.Timing = &host.Timing;
                        voice.Settings = &machine->Patch;
                        voice.Voiced = &machine->Voicing;
                        voice.BindPatch();
                    }
            }
            start += n;
            renderTo(start);
        }
        delete machine;
        stageTo(script.Frames);
        for (uint32_t i = 0; i < script.Frames; ++i)
            if (std::fabs(out[i]) < kSilentBelow) out[i] = 0;
    });
}

// ---------------------------------------------------------------- scripts

MidiEvent On(uint32_t frame, int key, std::vector<NoteWrite> expect, int channel = 0, int velocity = 100) {
    return {frame, {uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity)}, std::move(expect)};
}
MidiEvent Off(uint32_t frame, int key, std::vector<NoteWrite> expect) {
    return {frame, {0x80, uint8_t(key), 64}, std::move(expect)};
}
MidiEvent Pedal(uint32_t frame, int value) { return {frame, {0xB0, 64, uint8_t(value)}, {}}; }
MidiEvent Bend(uint32_t frame, int value) { // -8192..8191
    return {frame, {0xE0, uint8_t((value + 8192) & 0x7F), uint8_t((value + 8192) >> 7)}, {}};
}

// Polyphony, velocities, note-off in both spellings, an unplayable key, a
// held key struck again (a voice at rest takes it, the old one is released),
// all notes off, sixteen keys held (the voices at rest first, then the ones
// released longest ago) and a seventeenth that takes the oldest voice, a
// note-off for a key that lost its voice, all sound off.
Script MainScript() {
    Script s;
    s.Frames = 14000;
    s.Midi = {
        On(0, 57, {{0, MakeNote(4, 10)}}), // 220 Hz
        On(0, 60, {{1, MakeNote(5, 1)}}),
        On(100, 120, {}), // above octave 9: ignored
        On(1000, 45, {{2, MakeNote(3, 10)}}, 5, 1),
        {1200, {0xD0, 80, 0}, {}},  // channel pressure: ignored
        {1300, {0xB0, 7, 100}, {}}, // channel volume: ignored
        Off(1500, 60, {{1, NoteOff}}),
        On(2000, 64, {{3, MakeNote(5, 5)}}), // a voice at rest, not the one released at 1500
        On(2600, 57, {{0, NoteOff}}, 0, 0),  // velocity 0
        On(3000, 57, {{4, MakeNote(4, 10)}}),
        On(3500, 64, {{3, NoteOff}, {5, MakeNote(5, 5)}}), // struck again: a voice at rest, the old one fades
        {4097, {0xB3, 123, 0}, {{2, NoteOff}, {4, NoteOff}, {5, NoteOff}}},
    };
    // The ten voices at rest, then the six released, oldest release first.
    const int tracks[] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 0, 3, 2, 4, 5};
    for (int i = 0; i < 16; ++i) {
        int key = 30 + i; // octave key / 12, semitone key % 12 + 1
        s.Midi.push_back(On(5000 + i, key, {{tracks[i], MakeNote(key / 12, key % 12 + 1)}}));
    }
    s.Midi.push_back(On(5016, 80, {{6, MakeNote(6, 9)}})); // all held: the oldest (key 30 on track 6) gives way
    s.Midi.push_back(Off(6000, 30, {}));                   // key 30 has no voice any more
    s.Midi.push_back(Off(6500, 80, {{6, NoteOff}}));
    MidiEvent silence{8000, {0xB0, 120, 0}, {}};
    silence.Silence = true;
    s.Midi.push_back(silence);
    s.Midi.push_back(On(9000, 119, {{0, MakeNote(9, 12)}})); // voices start afresh from track 0
    s.Midi.push_back(On(9500, 0, {{1, MakeNote(0, 1)}}));
    s.Midi.push_back(On(12000, 72, {{2, MakeNote(6, 1)}}, 15));
    return s;
}

// A note, then knob changes while it sounds: rounded, held to 0..127, NaN ignored.
Script KnobScript() {
    Script s;
    s.Frames = 12000;
    s.Midi = {On(0, 50, {{0, MakeNote(4, 3)}}), On(700, 62, {{1, MakeNote(5, 3)}})};
    s.Knobs = {
        {3000, KnobPort(4, 4), 90.4f, double(90.4f)}, // cutoff scale, between two steps
        {3000, KnobPort(6, 0), -3, 0},                // noise attack
        {3000, KnobPort(0, 1), 20, 20},               // osc 1 amp decay, before the second note's decay starts
        {5000, KnobPort(5, 2), 300, 127},             // resonance sustain
        {5000, KnobPort(0, 3), 99.6f, double(99.6f)}, // osc 1 amp release
        {5000, KnobPort(4, 5), 70.25f, 70.25},        // cutoff offset
        {7000, KnobPort(4, 4), std::nanf(""), double(90.4f)},
    };
    return s;
}

double Peak(const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX) {
    double peak = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) peak = std::max(peak, std::fabs(double(samples[i])));
    return peak;
}

uint32_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return uint32_t(i);
    return a.size() == b.size() ? UINT32_MAX : uint32_t(n);
}

// ---------------------------------------------------------------- tests

TEST(Lv2Bundle, LilvSeesAnInstrumentWithTheExpectedPorts) {
    const LilvPlugin* plugin = World().Plugin();
    ASSERT_NE(plugin, nullptr) << "urn:vornik:lumo not found in the bundle";
    LilvWorld* w = World().World();
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Lumo");
    lilv_node_free(name);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))),
                 "http://lv2plug.in/ns/lv2core#InstrumentPlugin");
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kPortCount);

    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(w, LV2_CORE__OutputPort);
    LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* midi = lilv_new_uri(w, LV2_MIDI__MidiEvent);
    LilvNode* integer = lilv_new_uri(w, LV2_CORE__integer);

    const LilvPort* midiIn = lilv_plugin_get_port_by_index(plugin, kMidiInPort);
    EXPECT_TRUE(lilv_port_is_a(plugin, midiIn, input) && lilv_port_is_a(plugin, midiIn, atom));
    EXPECT_TRUE(lilv_port_supports_event(plugin, midiIn, midi));
    const LilvPort* out = lilv_plugin_get_port_by_index(plugin, kAudioOutPort);
    EXPECT_TRUE(lilv_port_is_a(plugin, out, output) && lilv_port_is_a(plugin, out, audio));

    // Every knob port: its record, its knob, 0..127, integer, and the default
    // a freshly constructed record holds.
    ParamData fresh;
    const int freshKnobs[kKnobsPerRecord] = {Relaxed(fresh.Attack),  Relaxed(fresh.Decay), Relaxed(fresh.Sustain),
                                             Relaxed(fresh.Release), Relaxed(fresh.Scale), Relaxed(fresh.Offset)};
    for (int r = 0; r < Patch::kRecordCount; ++r)
        for (int k = 0; k < kKnobsPerRecord; ++k) {
            uint32_t index = KnobPort(r, k);
            SCOPED_TRACE(index);
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            EXPECT_TRUE(lilv_port_is_a(plugin, port, input) && lilv_port_is_a(plugin, port, control));
            EXPECT_FALSE(lilv_port_has_property(plugin, port, integer)) << "a knob takes values between its steps";
            EXPECT_EQ(std::string(lilv_node_as_string(lilv_port_get_symbol(plugin, port))),
                      std::string(kRecordPorts[r].Symbol) + "_" + kKnobKinds[k].Symbol);
            LilvNode* portName = lilv_port_get_name(plugin, port);
            EXPECT_EQ(std::string(lilv_node_as_string(portName)),
                      std::string(kRecordPorts[r].Name) + " " + kKnobKinds[k].Name);
            lilv_node_free(portName);
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            ASSERT_TRUE(def && min && max);
            EXPECT_EQ(lilv_node_as_float(def), freshKnobs[k]);
            EXPECT_EQ(kKnobKinds[k].Default, freshKnobs[k]);
            EXPECT_EQ(lilv_node_as_float(min), 0);
            EXPECT_EQ(lilv_node_as_float(max), 127);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            // Scale and offset: 64 is their zero, and says so.
            LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
            bool centred =
                kKnobKinds[k].Symbol == std::string("scale") || kKnobKinds[k].Symbol == std::string("offset");
            ASSERT_EQ(points ? lilv_scale_points_size(points) : 0, centred ? 1u : 0u);
            if (points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, lilv_scale_points_begin(points));
                EXPECT_EQ(lilv_node_as_float(lilv_scale_point_get_value(point)), 64);
                EXPECT_STREQ(lilv_node_as_string(lilv_scale_point_get_label(point)), "0");
                lilv_scale_points_free(points);
            }
        }

    // The flags: hold and enabled toggle, curve picks one of three; the
    // defaults are a fresh record's but for hold, which starts on.
    LilvNode* toggled = lilv_new_uri(w, LV2_CORE__toggled);
    LilvNode* enumeration = lilv_new_uri(w, LV2_CORE__enumeration);
    const int freshFlags[kFlagsPerRecord] = {fresh.Hold, fresh.Curve, fresh.Enabled};
    for (int r = 0; r < Patch::kRecordCount; ++r)
        for (int f = 0; f < kFlagsPerRecord; ++f) {
            uint32_t index = FlagPort(r, f);
            SCOPED_TRACE(index);
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            EXPECT_TRUE(lilv_port_is_a(plugin, port, input) && lilv_port_is_a(plugin, port, control));
            EXPECT_EQ(std::string(lilv_node_as_string(lilv_port_get_symbol(plugin, port))),
                      std::string(kRecordPorts[r].Symbol) + "_" + kFlagKinds[f].Symbol);
            EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), f != kCurveFlag);
            EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), f == kCurveFlag);
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            ASSERT_TRUE(def && min && max);
            EXPECT_EQ(lilv_node_as_float(def), kFlagKinds[f].Default);
            EXPECT_EQ(kFlagKinds[f].Default, f == kHoldFlag ? 1 : freshFlags[f]) << "hold on, else a fresh record's";
            EXPECT_EQ(lilv_node_as_float(min), 0);
            EXPECT_EQ(lilv_node_as_float(max), kFlagKinds[f].Max);
            for (LilvNode* n : {def, min, max}) lilv_node_free(n);
            LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
            EXPECT_EQ(points ? lilv_scale_points_size(points) : 0, f == kCurveFlag ? 3u : 0u);
            lilv_scale_points_free(points);
        }
    lilv_node_free(toggled);
    lilv_node_free(enumeration);

    // The level: dB, -60..+24, 0 by default.
    const LilvPort* level = lilv_plugin_get_port_by_index(plugin, kLevelPort);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, level)), "level");
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, level, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(lilv_node_as_float(def), kDefaultLevelDb);
    EXPECT_EQ(lilv_node_as_float(min), kMinLevelDb);
    EXPECT_EQ(lilv_node_as_float(max), kMaxLevelDb);
    for (LilvNode* n : {def, min, max}) lilv_node_free(n);
    LilvNode* unitProperty = lilv_new_uri(w, "http://lv2plug.in/ns/extensions/units#unit");
    LilvNodes* units = lilv_port_get_value(plugin, level, unitProperty);
    ASSERT_EQ(units ? lilv_nodes_size(units) : 0, 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), "http://lv2plug.in/ns/extensions/units#db");
    lilv_nodes_free(units);

    // What a host shows about the plug-in itself: a released version (even
    // minor), a license and a description.
    auto value = [&](const char* property) {
        LilvNode* uri = lilv_new_uri(w, property);
        LilvNodes* values = lilv_plugin_get_value(plugin, uri);
        lilv_node_free(uri);
        std::string text =
            values && lilv_nodes_size(values) == 1 ? lilv_node_as_string(lilv_nodes_get_first(values)) : "";
        lilv_nodes_free(values);
        return text;
    };
    EXPECT_EQ(value("http://usefulinc.com/ns/doap#license"), "http://opensource.org/licenses/isc");
    EXPECT_GT(value("http://www.w3.org/2000/01/rdf-schema#comment").size(), 40u);
    std::string minor = value(LV2_CORE__minorVersion);
    ASSERT_FALSE(minor.empty());
    EXPECT_EQ(std::stoi(minor) % 2, 0) << "an odd minor version marks a development release";
    for (LilvNode* n : {input, output, atom, audio, control, midi, integer, unitProperty}) lilv_node_free(n);
}

// What a host shows beside the controls: the maker's name, every port's
// comment and every record group's as the port table says, and the numbers
// the knobs' comments give ("30 is 10 ms") those of the records' laws.
TEST(Lv2Bundle, EveryControlExplainedAndTheMakerNamed) {
    const LilvPlugin* plugin = World().Plugin();
    ASSERT_NE(plugin, nullptr);
    LilvWorld* w = World().World();
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr) << "no foaf:name of a maintainer";
    EXPECT_GT(std::strlen(lilv_node_as_string(author)), 0u);
    lilv_node_free(author);

    LilvNode* comment = lilv_new_uri(w, "http://www.w3.org/2000/01/rdf-schema#comment");
    auto only = [](LilvNodes* nodes) {
        std::string text = nodes && lilv_nodes_size(nodes) == 1 ? lilv_node_as_string(lilv_nodes_get_first(nodes)) : "";
        lilv_nodes_free(nodes);
        return text;
    };
    for (const PortInfo& info : kPorts) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, info.Index);
        EXPECT_EQ(only(lilv_port_get_value(plugin, port, comment)), info.Comment) << info.Symbol;
    }
    for (const RecordPorts& record : kRecordPorts) {
        LilvNode* group = lilv_new_uri(w, (std::string(kUri) + "#" + record.Symbol).c_str());
        EXPECT_EQ(only(lilv_world_find_nodes(w, group, comment, nullptr)), record.Comment) << record.Symbol;
        lilv_node_free(group);
    }
    lilv_node_free(comment);

    // Each "v is x" of a knob's comment against the record's law: the time
    // laws at a rate whose control block is 0.032 ms, the levels exactly as
    // the setters give them, to the digits the comment shows.
    constexpr int32_t kFineRate = 4000000;
    const std::regex pair(R"((\d+) is (-?[0-9.]+)( ms| s)?)");
    for (int k = 0; k < kKnobsPerRecord; ++k) {
        const std::string text = kKnobKinds[k].Comment;
        int pairs = 0;
        for (std::sregex_iterator m(text.begin(), text.end(), pair), end; m != end; ++m, ++pairs) {
            const int v = std::stoi((*m)[1]);
            const double stated = std::stod((*m)[2]) * ((*m)[3] == " s" ? 1000 : 1);
            ParamData record;
            kKnobSetters[k](record, v, kFineRate);
            const double blockMs = kControlBlock * 1000.0 / kFineRate;
            double law = 0;
            switch (k) {
            case kAttackKnob: law = Relaxed(record.AttackBlocks) * blockMs; break;
            case kDecayKnob: law = Relaxed(record.DecayBlocks) * blockMs; break;
            case kReleaseKnob: law = Relaxed(record.ReleaseBlocks) * blockMs; break;
            case kSustainKnob: law = Relaxed(record.SustainLevel); break;
            case kScaleKnob: law = Relaxed(record.ScaleFactor); break;
            case kOffsetKnob: law = Relaxed(record.OffsetLevel); break;
            }
            const bool time = k == kAttackKnob || k == kDecayKnob || k == kReleaseKnob;
            // Two significant digits for times, two decimals for levels.
            EXPECT_NEAR(stated, law, time ? std::fabs(law) * 0.06 + blockMs : 0.006)
                << kKnobKinds[k].Symbol << " " << v;
        }
        EXPECT_GE(pairs, 4) << kKnobKinds[k].Symbol;
    }
}

// The engine's pieces an instance keeps of its own. None of them touches the
// process-wide state.
TEST(Lv2Pieces, TimeSettersAtAGivenRate) {
    ParamData record;
    SetAttackAt(record, 50, 48000);
    SetDecayAt(record, 60, 48000);
    SetReleaseAt(record, 80, 48000);
    EXPECT_EQ(Relaxed(record.AttackBlocks), 17);
    EXPECT_EQ(Relaxed(record.DecayBlocks), 38);
    EXPECT_EQ(Relaxed(record.ReleaseBlocks), 182);
    SetAttackAt(record, 13, 44100); // 0 blocks by the law, raised to 1
    SetDecayAt(record, 63, 44100);
    SetReleaseAt(record, 63, 44100);
    EXPECT_EQ(Relaxed(record.AttackBlocks), 1);
    EXPECT_EQ(Relaxed(record.DecayBlocks), 44);
    EXPECT_EQ(Relaxed(record.ReleaseBlocks), 45);
    EXPECT_EQ(Relaxed(record.Attack), 13);
    EXPECT_EQ(Relaxed(SampleRate), kInitialSampleRate);
}

TEST(Lv2Pieces, OwnGeneratorFollowsTheLawFromState1) {
    RandomGenerator generator;
    for (int want : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(generator.Next(), want);
}

TEST(Lv2Pieces, FixedPoolHandsOutItsNodesLastInFirstOut) {
    FixedEventPool pool;
    std::vector<TimelineEvent*> taken;
    for (int i = 0; i < FixedEventPool::kNodes; ++i) taken.push_back(pool.Take());
    for (TimelineEvent* node : taken) EXPECT_NE(node, nullptr);
    EXPECT_EQ(pool.Take(), nullptr) << "a fixed pool never grows";
    pool.Give(taken[5]);
    pool.Give(taken[9]);
    EXPECT_EQ(pool.Take(), taken[9]);
    EXPECT_EQ(pool.Take(), taken[5]);
}

TEST(Lv2Bundle, RefusesWhatItCannotRun) {
    ASSERT_NE(World().Plugin(), nullptr);
    const LV2_Feature* none[] = {nullptr};
    EXPECT_EQ(lilv_plugin_instantiate(World().Plugin(), kRate, none), nullptr) << "MIDI needs the URID map";
    for (double rate : {0.0, -44100.0, std::nan(""), 1e12})
        EXPECT_EQ(lilv_plugin_instantiate(World().Plugin(), rate, g_features), nullptr) << rate;
}

// MIDI plays exactly what the Pelta host's note bytes play, voices allocated
// as the script expects, at every block size. Render calls end at the host's
// block ends, at events and on the 256-sample grid; the reference is cut at
// the same places, and two block sizes that are multiples of the grid give
// the same cuts, so the same samples.
TEST(Lv2Render, MidiPlaysWhatTheMachinePlaysAtEveryBlockSize) {
    Script script = MainScript();
    for (uint32_t size : {1u, 17u, 256u, 4096u}) {
        SCOPED_TRACE(size);
        Synth synth;
        ASSERT_TRUE(synth.Ok());
        std::vector<float> got = synth.Play(script, Blocks(script.Frames, size));
        std::vector<float> want = Reference(script, Blocks(script.Frames, size));
        EXPECT_EQ(FirstDifference(got, want), UINT32_MAX);
        // All sound off: silence until the next note.
        for (uint32_t i = 8000; i < 9000; ++i) ASSERT_EQ(got[i], 0.0f) << i;
        EXPECT_GT(Peak(got), 0.01) << "the notes are heard";
    }
}

TEST(Lv2Render, BlockSizesAgree) {
    Script script = MainScript();
    auto play = [&](const std::vector<uint32_t>& runs) {
        Synth synth;
        return synth.Play(script, runs);
    };
    std::vector<float> grid = play(Blocks(script.Frames, 4096));
    // Multiples of the grid cut Render at the same places: the same samples.
    EXPECT_EQ(FirstDifference(play(Blocks(script.Frames, 256)), grid), UINT32_MAX);
    EXPECT_EQ(FirstDifference(play(Blocks(script.Frames, 1024)), grid), UINT32_MAX);
    // Runs of 0 samples render nothing and change nothing.
    EXPECT_EQ(FirstDifference(play(WithEmptyRuns(Blocks(script.Frames, 256))), grid), UINT32_MAX);
    // Other sizes cut the amplitude ramps into more spans, which round to
    // float at every cut; the noise stays the same, since the voices draw in
    // the order of time whatever the cuts. So the same sound within rounding:
    // 0.5 engine units is 1/6552 of one voice's full scale (at block size 1,
    // where every sample rounds, the worst is about 0.2). A misplaced event or
    // a noise draw out of order is off by hundreds.
    for (uint32_t size : {1u, 17u, 100u}) {
        std::vector<float> got = play(Blocks(script.Frames, size));
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(double(got[i]) - grid[i]));
        EXPECT_LT(worst, 0.5 / kHostFullScale) << "block size " << size;
    }
}

// A host's block, where its options give it, sizes the voices' buffers (to
// whole rows, at most a control block: the player renders no more at once);
// the samples stay those of an instance sized by default, at the host's
// block and past it.
TEST(Lv2Render, TheHostsBlockSizesTheBuffers) {
    const LV2_URID intType = support::MapUri(nullptr, LV2_ATOM__Int);
    const LV2_URID maxKey = support::MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = support::MapUri(nullptr, LV2_BUF_SIZE__nominalBlockLength);
    struct Case {
        const char* Name;
        LV2_URID Key;
        LV2_URID Type;
        int32_t Block;
        int32_t Capacity;
    } cases[] = {
        {"maximum 64", maxKey, intType, 64, 64},
        {"nominal 100", nominalKey, intType, 100, 112},
        {"maximum 8192", maxKey, intType, 8192, kControlBlock},
        {"maximum 0", maxKey, intType, 0, kControlBlock},
        {"not an int", maxKey, support::MapUri(nullptr, LV2_ATOM__Float), 64, kControlBlock},
    };
    Script script = MainScript();
    std::vector<float> want[2];
    for (int b = 0; b < 2; ++b) {
        Synth plain;
        ASSERT_TRUE(plain.Ok());
        EXPECT_EQ(plain.Plugin().Player().Engine().Renderer.Capacity, kControlBlock) << "no options";
        want[b] = plain.Play(script, Blocks(script.Frames, b ? 300 : 64));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t block = c.Block;
        const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, c.Key, sizeof(int32_t), c.Type, &block},
                                              {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        LV2_Feature optionsFeature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
        const LV2_Feature* features[] = {&support::g_mapFeature, &optionsFeature, nullptr};
        for (int b = 0; b < 2; ++b) {
            Synth sized(kRate, Start::MachinePatch, features);
            ASSERT_TRUE(sized.Ok());
            EXPECT_EQ(sized.Plugin().Player().Engine().Renderer.Capacity, c.Capacity);
            EXPECT_EQ(FirstDifference(sized.Play(script, Blocks(script.Frames, b ? 300 : 64)), want[b]), UINT32_MAX);
        }
    }
}

// Every MIDI message of a block is read, however many, where the MIDI
// input and the audio output are apart; where they share memory, the first
// kHeldMidiEvents are (held before the samples overwrite them). The last
// message of the block sets the volume the player ends with.
TEST(Lv2Render, EveryMessageOfABlockIsRead) {
    constexpr uint32_t kBlockFrames = 4096;
    for (int messages : {kHeldMidiEvents, 5000}) {
        for (bool shared : {false, true}) {
            SCOPED_TRACE(std::to_string(messages) + (shared ? " in place" : " apart"));
            std::unique_ptr<Instance> instance(Instance::Create(kRate, MapUri(nullptr, LV2_MIDI__MidiEvent)));
            ASSERT_TRUE(instance);
            std::vector<uint64_t> buffer(size_t(messages) * 3 + kBlockFrames);
            std::vector<float> out(kBlockFrames);
            support::MidiSequence midi(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * sizeof(uint64_t));
            midi.Clear();
            for (int m = 0; m < messages; ++m) {
                const uint8_t volume[3] = {0xB0, 7, uint8_t(m + 1 == messages ? 10 : 100)};
                ASSERT_TRUE(midi.Add(uint32_t(m) * kBlockFrames / uint32_t(messages), volume));
            }
            instance->ConnectPort(kMidiInPort, buffer.data());
            instance->ConnectPort(kAudioOutPort, shared ? reinterpret_cast<float*>(buffer.data()) : out.data());
            instance->Run(kBlockFrames);
            const bool last = !shared || messages <= kHeldMidiEvents;
            EXPECT_EQ(instance->Player().Controllers().Volume, last ? 10 : 100);
        }
    }
}

// A host may connect the MIDI input and the audio output in place: every
// event of a block it holds (a MIDI wire's many times over) takes effect as
// with separate buffers.
TEST(Lv2Render, MidiAndAudioInOneBufferPlayAsApart) {
    Script script = MainScript();
    for (uint32_t size : {64u, 4096u}) {
        SCOPED_TRACE(size);
        Synth apart, shared;
        ASSERT_TRUE(apart.Ok() && shared.Ok());
        std::vector<float> want = apart.Play(script, Blocks(script.Frames, size));
        EXPECT_EQ(FirstDifference(shared.PlayInPlace(script, Blocks(script.Frames, size)), want), UINT32_MAX);
    }
}

// A host that deactivates and activates an instance (a DAW stopping and
// restarting its engine, a bounce) hears it start afresh: silent, and then
// exactly what a new instance would play (voices, noise and span grid).
TEST(Lv2Render, ReactivationStartsAfresh) {
    Script script = MainScript();
    std::vector<uint32_t> runs = Blocks(script.Frames, 100);
    Synth synth;
    std::vector<float> first = synth.Play(script, runs);
    synth.Reactivate();
    EXPECT_EQ(FirstDifference(synth.Play(script, runs), first), UINT32_MAX);
}

// Events delivered in a run of 0 samples take effect at the next sample: a
// note-off there is not lost.
TEST(Lv2Render, EventsInAnEmptyRunTakeEffectAtTheNextSample) {
    Script script;
    script.Frames = 4096;
    script.Midi = {On(0, 57, {{0, MakeNote(4, 10)}}), Off(1024, 57, {{0, NoteOff}}),
                   On(1024, 69, {{1, MakeNote(5, 10)}})};
    std::vector<uint32_t> runs = {1024, 0, 3072};
    Synth synth;
    EXPECT_EQ(FirstDifference(synth.Play(script, runs), Reference(script, runs)), UINT32_MAX);
}

// A knob port that changes goes through its record's setter at the start of
// the block; from there on the sound differs from the unchanged patch's.
TEST(Lv2Render, KnobChangesAreHeardAndMatchTheSetters) {
    Script script = KnobScript();
    Script still = script;
    still.Knobs.clear();
    for (uint32_t size : {17u, 4096u}) {
        SCOPED_TRACE(size);
        std::vector<uint32_t> runs = Blocks(script.Frames, size);
        Synth changed, unchanged;
        std::vector<float> got = changed.Play(script, runs);
        EXPECT_EQ(FirstDifference(got, Reference(script, runs)), UINT32_MAX);
        // Set at the start of the block the first change arrives with; the
        // voices read it at their next control update.
        uint32_t set = 3000 / size * size;
        uint32_t heard = FirstDifference(got, unchanged.Play(still, runs));
        EXPECT_GE(heard, set);
        EXPECT_LE(heard, set + kControlBlock);
    }
}

// What a host hears with the default patch: one key well within full scale,
// sixteen keys at once within 2.0 (+6 dBFS). The level port is the output
// stage's gain in dB, held to -60..+24: +6 dB is twice the peak, to the
// sample what the stage makes of the engine's output at that level.
TEST(Lv2Level, KeysWithinFullScaleAndTheLevelScalesThem) {
    Script one;
    one.Frames = kRate * 3 / 2;
    one.Midi = {On(0, 57, {{0, MakeNote(4, 10)}})};
    Script sixteen;
    sixteen.Frames = kRate;
    for (int i = 0; i < kMaxTracks; ++i) sixteen.Midi.push_back(On(uint32_t(i), 40 + i * 3, {}));
    std::vector<uint32_t> runs = Blocks(one.Frames, 256);
    auto play = [&](const Script& script, float level) {
        Synth synth;
        synth.SetLevel(level);
        return synth.Play(script, Blocks(script.Frames, 256));
    };
    std::vector<float> plain = play(one, kDefaultLevelDb);
    double peak = Peak(plain);
    EXPECT_GT(peak, 0.01);
    EXPECT_LE(peak, 1.0);
    EXPECT_LE(Peak(play(sixteen, kDefaultLevelDb)), 2.0);
    EXPECT_EQ(FirstDifference(play(one, 6), Reference(one, runs, kRate, 6)), UINT32_MAX);

    const struct {
        float Port;
        double Db; // what the stage applies
    } levels[] = {{6, 6}, {-12.5f, -12.5}, {100, kMaxLevelDb}, {-1000, kMinLevelDb}};
    for (const auto& level : levels) {
        SCOPED_TRACE(level.Port);
        EXPECT_NEAR(Peak(play(one, level.Port)) / peak, std::pow(10.0, level.Db / 20),
                    1e-5 * std::pow(10.0, level.Db / 20));
    }
}

// The level moves smoothly: a jump of 12 dB in a host's 1024-sample block,
// while a held key sounds, changes the gain by at most 1.5 dB in any
// millisecond and reaches +12 dB within 25 ms; before it the samples are the
// same as without the jump, to the bit. The gain is read as the loudness of
// each millisecond against that of the same key at the old level.
TEST(Lv2Level, AJumpGlidesSampleBySample) {
    constexpr uint32_t kJump = kRate / 2 + 300, kMs = kRate / 1000;
    Script script;
    script.Frames = kRate;
    script.Midi = {On(0, 57, {})};
    Synth steady(kRate, Start::PortDefaults);
    const std::vector<float> before = steady.Play(script, Blocks(script.Frames, 1024));
    script.Knobs = {{kJump, kLevelPort, 12, 0}};
    Synth moved(kRate, Start::PortDefaults);
    const std::vector<float> after = moved.Play(script, Blocks(script.Frames, 1024));
    const uint32_t block = kJump / 1024 * 1024; // where the host's block with the change starts
    EXPECT_EQ(FirstDifference(before, after), block);
    auto gainDb = [&](uint32_t from) {
        double a = 0, b = 0;
        for (uint32_t i = from; i < from + kMs; ++i) {
            a += double(after[i]) * after[i];
            b += double(before[i]) * before[i];
        }
        return 10 * std::log10(a / b);
    };
    double last = gainDb(block - kMs);
    EXPECT_NEAR(last, 0, 1e-9);
    for (uint32_t at = block; at < block + 40 * kMs; at += kMs) {
        const double db = gainDb(at);
        EXPECT_LE(std::fabs(db - last), 1.5) << at - block << " samples into the block";
        last = db;
    }
    EXPECT_NEAR(gainDb(block + 25 * kMs), 12, 0.05) << "the DC block's memory still settling";
    EXPECT_NEAR(gainDb(script.Frames - kMs), 12, 0.01);
}

// The flag ports reach the records: with every record's hold on, a held key
// still sounds after 1.5 s and a released one has faded by then; without hold
// (the default patch) the note rings out by itself. Turning off oscillator
// 1's loudness and the noise silences the voice; another curve changes it.
TEST(Lv2Flags, HoldEnabledAndCurveReachTheRecords) {
    constexpr uint32_t kHeard = kRate * 3 / 2, kWindow = kRate / 10;
    constexpr uint32_t kNever = UINT32_MAX;
    struct Setting {
        int Record, Flag;
        float Value;
    };
    auto everyHold = [] {
        std::vector<Setting> all;
        for (int r = 0; r < Patch::kRecordCount; ++r) all.push_back({r, kHoldFlag, 1});
        return all;
    };
    const struct {
        const char* What;
        std::vector<Setting> Flags;
        uint32_t Release; // the key's note-off
        double From, To;  // where the peak after 1.5 s must lie
    } cases[] = {
        {"held with hold", everyHold(), kNever, 0.01, 1.0},
        {"released with hold", everyHold(), kRate / 4, 0, 1e-5},
        {"held without hold", {}, kNever, 0, 1e-5},
        {"osc 1 and noise off", {{0, kEnabledFlag, 0}, {6, kEnabledFlag, 0}}, kNever, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Script script;
        script.Frames = kHeard + kWindow;
        script.Midi = {On(0, 57, {})};
        if (c.Release != kNever) script.Midi.push_back(Off(c.Release, 57, {}));
        Synth synth;
        for (const Setting& f : c.Flags) synth.SetFlag(f.Record, f.Flag, f.Value);
        std::vector<float> got = synth.Play(script, Blocks(script.Frames, 512));
        double late = Peak(got, kHeard);
        EXPECT_GE(late, c.From);
        EXPECT_LE(late, c.To);
        if (c.To == 0) {
            EXPECT_EQ(Peak(got), 0);
        }
    }
    Script script;
    script.Frames = kRate / 2;
    script.Midi = {On(0, 57, {})};
    Synth square, linear;
    linear.SetFlag(0, kCurveFlag, 0);
    std::vector<float> a = square.Play(script, Blocks(script.Frames, 512));
    EXPECT_LT(FirstDifference(linear.Play(script, Blocks(script.Frames, 512)), a), uint32_t(kControlBlock))
        << "a linear loudness curve is heard from the first control update";
}

// A new instance, its controls at the bundle's defaults, holds a key as long
// as it is down: from the end of the decay to 3 s every 100 ms has the same
// loudness within 0.5 dB, well above silence; once up, the note fades.
TEST(Lv2Flags, AFreshInstanceHoldsAKeyAtASteadyLevel) {
    constexpr uint32_t kUp = kRate * 3, kWindow = kRate / 10, kSteadyFrom = kRate / 2;
    Script script;
    script.Frames = kUp + kRate * 5 / 4;
    script.Midi = {On(0, 57, {}), Off(kUp, 57, {})};
    Synth synth(kRate, Start::PortDefaults);
    std::vector<float> got = synth.Play(script, Blocks(script.Frames, 512));
    auto rmsDb = [&](uint32_t from) {
        double sum = 0;
        for (uint32_t i = from; i < from + kWindow; ++i) sum += double(got[i]) * got[i];
        return 10 * std::log10(sum / kWindow);
    };
    const double first = rmsDb(kSteadyFrom);
    EXPECT_GT(first, -40) << "dBFS";
    for (uint32_t at = kSteadyFrom; at + kWindow <= kUp; at += kWindow)
        EXPECT_NEAR(rmsDb(at), first, 0.5) << "dB, " << at * 1000 / kRate << " ms after the key went down";
    EXPECT_LT(Peak(got, script.Frames - kWindow), 1e-5) << "a second after it went up";
}

// ---------------------------------------------------------------- playing

// The allocator on its own, step by step: which voice a key takes and which
// one it lets go. `resting` marks the voices at rest for every step.
TEST(Lv2Playing, VoiceAllocationTable) {
    struct Step {
        const char* What;
        int Key; // down (>= 0) or up (-1 - key)
        std::vector<int> Resting;
        int Voice;    // taken (down) or freed (up); -1 for none
        int Released; // the key's old voice, let go (down only)
    };
    const std::vector<Step> steps = {
        {"the lowest voice at rest", 60, {0, 1, 2}, 0, -1},
        {"the next one", 62, {1, 2}, 1, -1},
        {"up frees its voice", -1 - 60, {}, 0, -1},
        {"a voice at rest before the one released", 64, {2}, 2, -1},
        {"struck again: a voice at rest, the old one released", 62, {3}, 3, 1},
        {"none at rest: a voice never used counts as released first", 65, {}, 4, -1},
        {"a key that no voice holds", -1 - 70, {}, -1, -1},
    };
    VoiceAllocator voices;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        bool resting[kMaxTracks] = {};
        for (int v : step.Resting) resting[v] = true;
        if (step.Key >= 0) {
            VoiceAllocator::Choice choice = voices.NoteOn(step.Key, resting);
            EXPECT_EQ(choice.Voice, step.Voice);
            EXPECT_EQ(choice.Released, step.Released);
        } else {
            EXPECT_EQ(voices.NoteOff(-1 - step.Key), step.Voice);
        }
    }
    // All sixteen held: a new key takes the oldest key's voice, a held key
    // struck again keeps its own.
    VoiceAllocator full;
    bool none[kMaxTracks] = {};
    for (int v = 0; v < kMaxTracks; ++v) EXPECT_EQ(full.NoteOn(40 + v, none).Voice, v);
    EXPECT_EQ(full.NoteOn(40 + 5, none).Voice, 5);
    EXPECT_EQ(full.NoteOn(40 + 5, none).Released, -1);
    VoiceAllocator::Choice stolen = full.NoteOn(90, none);
    EXPECT_EQ(stolen.Voice, 0) << "key 40 is the oldest";
    EXPECT_EQ(full.NoteOff(40), -1) << "key 40 lost its voice";
    // Two let go, none at rest: the one released first.
    EXPECT_EQ(full.NoteOff(43), 3);
    EXPECT_EQ(full.NoteOff(42), 2);
    EXPECT_EQ(full.NoteOn(91, none).Voice, 3);
    // The pedal: a sustained key stays held, and up again does nothing more.
    EXPECT_EQ(full.Sustain(41), 1);
    EXPECT_TRUE(full.Holds(1));
    EXPECT_EQ(full.NoteOff(41), -1);
}

// Every record's hold on: a held key sounds for as long as it is held.
void HoldEverything(Synth& synth) {
    for (int r = 0; r < Patch::kRecordCount; ++r) synth.SetFlag(r, kHoldFlag, 1);
}

// Velocity scales its voice before the mix: v / 127 of what that voice adds
// at 127, the other voice untouched; 127 is the engine's own sound, to the
// bit. (No noise here, so that each voice's samples are its own.)
TEST(Lv2Playing, VelocityScalesItsVoice) {
    Script both;
    both.Frames = kRate / 2;
    both.Midi = {On(0, 57, {{0, MakeNote(4, 10)}}, 0, 127), On(0, 64, {{1, MakeNote(5, 5)}}, 0, 127)};
    std::vector<uint32_t> runs = Blocks(both.Frames, 256);
    auto play = [&](const Script& script) {
        Synth synth;
        synth.SetFlag(6, kEnabledFlag, 0);
        return synth.Play(script, runs);
    };
    Script alone = both;
    alone.Midi.pop_back();
    const std::vector<float> full = play(both), first = play(alone);
    double full127 = 0;
    for (size_t i = 0; i < full.size(); ++i) full127 = std::max(full127, std::fabs(double(full[i]) - first[i]));
    EXPECT_GT(full127, 0.01);
    for (int velocity : {1, 64, 127}) {
        SCOPED_TRACE(velocity);
        Script script = both;
        script.Midi[1].Bytes[2] = uint8_t(velocity);
        std::vector<float> got = play(script);
        double added = 0;
        for (size_t i = 0; i < got.size(); ++i) added = std::max(added, std::fabs(double(got[i]) - first[i]));
        EXPECT_NEAR(added / full127, velocity / 127.0, 1e-4);
        if (velocity == 127) {
            EXPECT_EQ(FirstDifference(got, full), UINT32_MAX);
        }
    }
    // Velocity 0 is the key going up: the second key never sounds.
    Script zero = both;
    zero.Midi[1].Bytes[2] = 0;
    EXPECT_EQ(FirstDifference(play(zero), first), UINT32_MAX);
    Synth noisy;
    EXPECT_EQ(FirstDifference(noisy.Play(both, runs), Reference(both, runs)), UINT32_MAX);
}

// The sustain pedal holds what goes up while it is down, until it rises (or
// CC 121 lifts it). Every record holds, so a held note sounds at 1.5 s; a
// released one has faded by then.
TEST(Lv2Playing, SustainPedalDefersNoteOffs) {
    constexpr uint32_t kLate = kRate * 3 / 2, kOff = kRate / 4;
    const struct {
        const char* What;
        std::vector<MidiEvent> Events; // besides the key, down at 0 and up at kOff
        bool Sounds;
    } cases[] = {
        {"no pedal", {}, false},
        {"down before the note-off", {Pedal(kOff / 2, 127)}, true},
        {"down at 64, the lowest that holds", {Pedal(kOff / 2, 64)}, true},
        {"63 is up", {Pedal(kOff / 2, 63)}, false},
        {"down after the note-off", {Pedal(kOff + 100, 127)}, false},
        {"down, then up again", {Pedal(kOff / 2, 127), Pedal(kRate / 2, 0)}, false},
        {"down, then CC 121", {Pedal(kOff / 2, 127), {kRate / 2, {0xB0, 121, 0}, {}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Script script;
        script.Frames = kLate + kRate / 10;
        script.Midi = {On(0, 57, {}), Off(kOff, 57, {})};
        for (const MidiEvent& e : c.Events) script.Midi.push_back(e);
        std::sort(script.Midi.begin(), script.Midi.end(),
                  [](const MidiEvent& a, const MidiEvent& b) { return a.Frame < b.Frame; });
        Synth synth;
        HoldEverything(synth);
        double late = Peak(synth.Play(script, Blocks(script.Frames, 256)), kLate);
        if (c.Sounds)
            EXPECT_GT(late, 0.01);
        else
            EXPECT_LT(late, 1e-5);
    }
}

// The period of a steady tone, in samples: the lag of the autocorrelation's
// highest peak between `shortest` and `longest`, refined between its
// neighbours by a parabola.
double Period(const std::vector<float>& x, size_t from, size_t to, int shortest, int longest) {
    auto corr = [&](int lag) {
        double sum = 0;
        for (size_t i = from; i + size_t(lag) < to; ++i) sum += double(x[i]) * x[i + size_t(lag)];
        return sum / double(to - from - size_t(lag));
    };
    int best = shortest;
    double bestValue = corr(shortest);
    for (int lag = shortest + 1; lag <= longest; ++lag) {
        double v = corr(lag);
        if (v > bestValue) best = lag, bestValue = v;
    }
    double l = corr(best - 1), r = corr(best + 1);
    return best + 0.5 * (l - r) / (l - 2 * bestValue + r);
}

// Pitch bend: +-2 semitones at the ends, measured as a frequency. A bend
// before the note is taken by it; one while it sounds retunes it at its next
// control update, and the note goes on (no restart: the samples before that
// update are the unbent note's).
TEST(Lv2Playing, PitchBendTwoSemitones) {
    constexpr uint32_t kFrames = kRate;
    const double unbent = kRate / 220.0; // key 57
    const struct {
        int Value;
        double Factor; // of the frequency
    } bends[] = {{-8192, std::pow(2.0, -2.0 / 12)}, {0, 1}, {8191, std::pow(2.0, 2.0 / 12 * 8191 / 8192)}};
    auto play = [&](const std::vector<MidiEvent>& events) {
        Script script;
        script.Frames = kFrames;
        script.Midi = events;
        Synth synth;
        HoldEverything(synth);
        synth.SetFlag(6, kEnabledFlag, 0); // no noise: a clean period
        return synth.Play(script, Blocks(kFrames, 256));
    };
    const std::vector<float> plain = play({On(0, 57, {})});
    const double plainPeriod = Period(plain, kRate / 2, kFrames, int(unbent / 1.3), int(unbent * 1.3));
    EXPECT_NEAR(plainPeriod, unbent, 0.05);
    for (const auto& bend : bends) {
        SCOPED_TRACE(bend.Value);
        std::vector<float> before = play({Bend(0, bend.Value), On(0, 57, {})});
        double period = Period(before, kRate / 2, kFrames, int(unbent / 1.3), int(unbent * 1.3));
        EXPECT_NEAR(plainPeriod / period, bend.Factor, 1e-3);
        // While it sounds, at frame 10000: heard from the next control update on.
        std::vector<float> during = play({On(0, 57, {}), Bend(10000, bend.Value)});
        uint32_t heard = FirstDifference(during, plain);
        if (bend.Value == 0) {
            EXPECT_EQ(heard, UINT32_MAX);
            continue;
        }
        EXPECT_GE(heard, 10000u);
        EXPECT_LT(heard, 10000u + kControlBlock);
        EXPECT_NEAR(plainPeriod / Period(during, kRate / 2, kFrames, int(unbent / 1.3), int(unbent * 1.3)), bend.Factor,
                    1e-3);
    }
    // CC 121 takes the bend back to the centre.
    std::vector<float> reset = play({Bend(0, 8191), {0, {0xB0, 121, 0}, {}}, On(0, 57, {})});
    EXPECT_EQ(FirstDifference(reset, plain), UINT32_MAX);
}

// A key struck again while it sounds takes another voice and the old one
// fades: no jump at the new note start larger than the tone's own steps. The
// engine's restart would drop the voice to zero in one sample.
TEST(Lv2Playing, KeyStruckAgainDoesNotClick) {
    constexpr uint32_t kAgain = 12000;
    Script script;
    script.Frames = 16000;
    script.Midi = {On(0, 57, {}), On(kAgain, 57, {})};
    Synth synth;
    HoldEverything(synth);
    std::vector<float> got = synth.Play(script, Blocks(script.Frames, 256));
    auto steepest = [&](uint32_t from, uint32_t to) {
        double worst = 0;
        for (uint32_t i = from; i + 1 < to; ++i) worst = std::max(worst, std::fabs(double(got[i + 1]) - got[i]));
        return worst;
    };
    EXPECT_LE(steepest(kAgain - 2, kAgain + 4), 1.05 * steepest(kAgain - 2000, kAgain - 2));
}

// Voices at rest are not rendered; the output is the same to the bit as
// rendering every voice, over a minute of notes, bends, knob moves (an
// offset wakes idle envelopes; strong resonance keeps filters ringing, or
// growing, among the subnormals, which must not pass for rest) and silences
// long enough for every tail to come to rest. After the silences before any
// strong resonance no voice is rendered at all.
TEST(Lv2Playing, RestingVoicesSkippedToTheBit) {
    const unsigned seed = support::TestSeed("RestingVoicesSkippedToTheBit");
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    constexpr uint32_t kSecond = kRate;
    Script script;
    script.Frames = 60 * kSecond;
    std::vector<uint32_t> silences; // ends of the silent stretches before strong resonance
    for (uint32_t t = 0; t + 12 * kSecond < script.Frames; t += 12 * kSecond) {
        const bool early = t < 24 * kSecond;
        for (int n = 0; n < 40; ++n) {
            uint32_t at = t + random() % (4 * kSecond);
            int key = 24 + int(random() % 80);
            script.Midi.push_back(On(at, key, {}, 0, 1 + int(random() % 127)));
            script.Midi.push_back(Off(at + random() % kSecond, key, {}));
        }
        if (random() % 2) script.Midi.push_back(Bend(t + random() % (4 * kSecond), int(random() % 16384) - 8192));
        script.Knobs.push_back({t + 2 * kSecond, KnobPort(4, 5), float(random() % 128), 0}); // cutoff offset
        if (early)
            silences.push_back(t + 12 * kSecond - 1);
        else
            script.Knobs.push_back({t + 3 * kSecond, KnobPort(5, 5), float(64 + random() % 64), 0}); // resonance offset
    }
    std::sort(script.Midi.begin(), script.Midi.end(),
              [](const MidiEvent& a, const MidiEvent& b) { return a.Frame < b.Frame; });
    std::sort(script.Knobs.begin(), script.Knobs.end(),
              [](const KnobEvent& a, const KnobEvent& b) { return a.Frame < b.Frame; });
    // Then a knob wakes the idle envelopes of silent voices: offset 100 on
    // osc 1's loudness keeps every voice sounding after its note.
    script.Knobs.push_back({script.Frames - 2 * kSecond, KnobPort(0, 5), 100, 0});
    std::vector<uint32_t> runs = Blocks(script.Frames, 1000);
    Synth skipping, rendering;
    rendering.Plugin().Player().SkipResting = false;
    std::vector<float> got = skipping.Play(script, runs);
    EXPECT_EQ(FirstDifference(got, rendering.Play(script, runs)), UINT32_MAX);
    EXPECT_GT(Peak(got), 0.01);
    EXPECT_GT(Peak(got, script.Frames - kSecond), 0.01) << "the offset wakes them";
    // The tails' last, tiny samples leave the port as 0: nothing the host
    // adds them to takes the processor's slow path.
    size_t tiny = 0;
    for (float v : got) tiny += v != 0 && std::fabs(v) < kSilentBelow;
    EXPECT_EQ(tiny, 0u);
    // Where each silence ends, nothing sounds and nothing is rendered.
    for (uint32_t end : silences) {
        SCOPED_TRACE(end);
        Synth synth;
        Script upTo = script;
        upTo.Frames = end;
        upTo.Midi.erase(
            std::remove_if(upTo.Midi.begin(), upTo.Midi.end(), [&](const MidiEvent& e) { return e.Frame >= end; }),
            upTo.Midi.end());
        upTo.Knobs.erase(
            std::remove_if(upTo.Knobs.begin(), upTo.Knobs.end(), [&](const KnobEvent& k) { return k.Frame >= end; }),
            upTo.Knobs.end());
        std::vector<float> part = synth.Play(upTo, Blocks(end, 1000));
        EXPECT_EQ(Peak(part, end - kRate / 10), 0);
        EXPECT_EQ(synth.Plugin().Player().LastSounding(), 0);
    }
}

// A fresh instance holds every record, the detune records too: they differ
// from the default there and nowhere else. It renders as the full voice's
// every law renders it (a DEPTH-0 LFO on osc 1's detune adds nothing to
// its output and keeps the reference on them), while their hold goes off
// and on mid-note (an attack of their own keeps them apart from the
// default) and osc 2 comes on and goes off again; and its voices rest once
// the keys are up.
TEST(Lv2Playing, HeldDetuneRecordsRenderAsTheFullVoice) {
    constexpr uint32_t kSecond = kRate;
    constexpr uint32_t kOsc1DetuneAttack = 73, kOsc2DetuneAttack = 79, kOsc1DetuneHold = 85, kOsc2DetuneHold = 88;
    constexpr uint32_t kOsc2Wave = 70, kOsc1DetuneLfoEnabled = 122;
    Script script;
    script.Frames = 6 * kSecond;
    for (int k = 0; k < 8; ++k) {
        script.Midi.push_back(On(uint32_t(k) * 9000, 40 + 5 * k, {}));
        script.Midi.push_back(Off(uint32_t(k) * 9000 + 2 * kSecond, 40 + 5 * k, {}));
    }
    std::sort(script.Midi.begin(), script.Midi.end(),
              [](const MidiEvent& a, const MidiEvent& b) { return a.Frame < b.Frame; });
    script.Knobs = {{kSecond / 2, kOsc1DetuneHold, 0, 0},      {kSecond / 2, kOsc2DetuneHold, 0, 0},
                    {kSecond, kOsc1DetuneHold, 1, 0},          {kSecond, kOsc2DetuneHold, 1, 0},
                    {kSecond + kSecond / 4, kOsc2Wave, 0, 0}, {2 * kSecond, kOsc2Wave, 2, 0}};
    const std::vector<uint32_t> runs = Blocks(script.Frames, 500);
    std::vector<float> out[2];
    for (int reference = 0; reference < 2; ++reference) {
        Synth synth(kRate, Start::PortDefaults);
        synth.SetControl(kOsc1DetuneAttack, 20);
        synth.SetControl(kOsc2DetuneAttack, 20);
        if (reference) synth.SetControl(kOsc1DetuneLfoEnabled, 1); // DEPTH 0
        out[reference] = synth.Play(script, runs);
        EXPECT_EQ(synth.Plugin().Player().LastSounding(), 0) << "every voice at rest at the end";
    }
    EXPECT_EQ(FirstDifference(out[0], out[1]), UINT32_MAX);
    EXPECT_GT(Peak(out[0]), 0.01);
}

// ---------------------------------------------------------------- control watch

// The watch reports every move of every control port, once, however the
// host lays its values out: in one array in port order, each port apart,
// or an array with one port connected elsewhere; and a port connected anew.
TEST(Lv2ControlWatch, EveryMoveOnceWhateverTheLayout) {
    enum Layout { kOneArray, kApart, kOneElsewhere };
    for (Layout layout : {kOneArray, kApart, kOneElsewhere}) {
        SCOPED_TRACE(int(layout));
        std::vector<float> values(kPortCount * 4, 1.0f);
        ControlWatch watch;
        auto at = [&](uint32_t p) -> float& {
            if (layout == kApart) return values[4 * p];
            if (layout == kOneElsewhere && p == 60) return values[kPortCount + 7];
            return values[p];
        };
        for (uint32_t p = 2; p < kPortCount; ++p) watch.Connect(p, &at(p));
        EXPECT_TRUE(watch.Moved()) << "the first look";
        EXPECT_FALSE(watch.Moved());
        for (uint32_t p = 2; p < kPortCount; ++p) {
            at(p) = -0.0f; // a change of bits alone
            EXPECT_TRUE(watch.Moved()) << p;
            EXPECT_FALSE(watch.Moved()) << p;
        }
        watch.Connect(70, &at(71));
        EXPECT_TRUE(watch.Moved()) << "connected anew";
        EXPECT_FALSE(watch.Moved());
        at(71) = 3;
        EXPECT_TRUE(watch.Moved()) << "both ports on one float";
        watch.Connect(90, nullptr);
        at(90) = 5;
        EXPECT_TRUE(watch.Moved()) << "disconnected";
        EXPECT_FALSE(watch.Moved()) << "nor watched any longer";
    }
}

// ---------------------------------------------------------------- presets

// The port values of every preset the bundle lists, by label, as a host
// loads them (lilv's state from the world); the port index for each symbol.
std::map<std::string, std::map<uint32_t, float>> Presets() {
    LilvWorld* w = World().World();
    const LilvPlugin* plugin = World().Plugin();
    std::map<std::string, uint32_t> ports;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
        ports[lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, i)))] = i;
    std::map<std::string, std::map<uint32_t, float>> out;
    LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
    LilvNode* labelProperty = lilv_new_uri(w, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w, preset);
        LilvNodes* labels = lilv_world_find_nodes(w, preset, labelProperty, nullptr);
        std::string label = labels ? lilv_node_as_string(lilv_nodes_get_first(labels)) : "";
        lilv_nodes_free(labels);
        LilvState* state = lilv_state_new_from_world(w, &g_map, preset);
        EXPECT_NE(state, nullptr) << label;
        if (!state) continue;
        struct Collect {
            std::map<std::string, uint32_t>* Ports;
            std::map<uint32_t, float>* Values;
        } collect{&ports, &out[label]};
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
                auto* c = static_cast<Collect*>(data);
                EXPECT_EQ(c->Ports->count(symbol), 1u) << symbol;
                EXPECT_EQ(size, sizeof(float));
                EXPECT_EQ(type, MapUri(nullptr, LV2_ATOM__Float)) << "hosts take floats";
                float v;
                std::memcpy(&v, value, sizeof v);
                (*c->Values)[(*c->Ports)[symbol]] = v;
            },
            &collect);
        lilv_state_free(state);
    }
    lilv_nodes_free(presets);
    lilv_node_free(labelProperty);
    lilv_node_free(presetClass);
    return out;
}

// One preset for each patch file, named after it, setting every knob and
// flag port (and not the level) to what the file says.
TEST(Lv2Presets, EqualTheirPatchFiles) {
    std::map<std::string, std::map<uint32_t, float>> presets = Presets();
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(LUMO_SOURCE_DIR) + "/patches")) {
        if (entry.path().extension() != ".txt") continue;
        ++files;
        std::string label = entry.path().stem().string();
        label[0] = char(std::toupper(label[0]));
        SCOPED_TRACE(label);
        PatchFile patch;
        std::string error;
        ASSERT_TRUE(LoadPatchFile(entry.path().string(), patch, error)) << error;
        ASSERT_EQ(presets.count(label), 1u);
        const std::map<uint32_t, float>& values = presets[label];
        size_t sound = 0; // the records' and the voicing's ports: not the level, nor how the player plays
        for (const PortInfo& port : kPorts)
            sound += port.Kind == PortKind::Knob || port.Kind == PortKind::Flag || port.Kind == PortKind::Voicing ||
                     port.Kind == PortKind::Lfo;
        EXPECT_EQ(values.size(), sound);
        EXPECT_EQ(values.count(kLevelPort), 0u);
        for (int r = 0; r < kVoicedRecordCount; ++r) {
            const PatchFileRecord& rec = patch.Records[r];
            for (int k = 0; k < kKnobsPerRecord; ++k)
                EXPECT_EQ(values.at(KnobPort(r, k)), rec.Knobs[k]) << r << " " << k;
            EXPECT_EQ(values.at(FlagPort(r, kHoldFlag)), rec.Hold) << r;
            EXPECT_EQ(values.at(FlagPort(r, kCurveFlag)), rec.Curve) << r;
            EXPECT_EQ(values.at(FlagPort(r, kEnabledFlag)), rec.Enabled) << r;
        }
        // Loaded into an instance, the preset is the file's patch and voicing,
        // velocity aside: without a velocity line the LV2 build plays
        // velocity as it always has (LEVEL 127).
        Synth synth;
        for (const auto& [port, value] : values) synth.SetControl(port, value);
        synth.Play(Script{0, {}, {}}, {0});
        MidiPlayer& player = synth.Plugin().Player();
        PatchFile expected = patch;
        if (patch.Voicing.VelocityLevel == 0 && patch.Voicing.VelocityTone == 0) expected.Voicing.VelocityLevel = 127;
        EXPECT_EQ(FormatPatchFile(ReadPatch(player.Patch(), player.Voicing())), FormatPatchFile(expected));
    }
    EXPECT_GT(files, 0u);
    EXPECT_EQ(presets.size(), files);
}

// The voicing's ports, appended after the patch's, reach the voicing: each
// held to its range, a NaN keeping the last value; and osc 2 on changes the sound.
TEST(Lv2Ports, VoicingPortsSetTheVoicing) {
    struct Case {
        uint32_t port;
        float value;
        int want;
        int (*field)(MidiPlayer&);
    };
    const Case cases[] = {
        {FindPort(PortKind::Voicing, -1, kOsc1WaveSlot), 1, kWavePulse,
         [](MidiPlayer& p) { return int(p.Voicing().Osc1Wave); }},
        {FindPort(PortKind::Voicing, -1, kOsc2WaveSlot), 0, kWaveSaw,
         [](MidiPlayer& p) { return int(p.Voicing().Osc2Wave); }},
        {FindPort(PortKind::Voicing, -1, kOsc2OctaveSlot), -7, -1,
         [](MidiPlayer& p) { return int(p.Voicing().Osc2Octave); }},
        {FindPort(PortKind::Voicing, -1, kNoiseSlot), 0, 0, [](MidiPlayer& p) { return int(p.Voicing().Noise); }},
        {FindPort(PortKind::Voicing, -1, kGlideSlot), 200, 127, [](MidiPlayer& p) { return int(p.Voicing().Glide); }},
        {FindPort(PortKind::Voicing, -1, kVelocityLevelSlot), std::nanf(""), 127,
         [](MidiPlayer& p) { return int(p.Voicing().VelocityLevel); }},
        {FindPort(PortKind::Lfo, 4, kLfoRateSlot), 99.6f, 100,
         [](MidiPlayer& p) { return int(p.Voicing().Lfo[4].Rate); }},
        {FindPort(PortKind::Lfo, 8, kLfoEnabledSlot), 1, 1,
         [](MidiPlayer& p) { return int(p.Voicing().Lfo[8].Enabled); }},
        {KnobPort(kOsc1DetuneRecord, kOffsetKnob), 127, 127,
         [](MidiPlayer& p) { return int(p.Voicing().Detune[0].Offset); }},
        {FlagPort(kOsc2DetuneRecord, kCurveFlag), 0, 0, [](MidiPlayer& p) { return int(p.Voicing().Detune[1].Curve); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kPorts[c.port].Symbol);
        ASSERT_GE(c.port, kFirstSettingPort);
        Synth synth;
        synth.SetControl(c.port, c.value);
        synth.Play(Script{0, {}, {}}, {0});
        EXPECT_EQ(c.field(synth.Plugin().Player()), c.want);
    }
    Script script;
    script.Frames = 4096;
    script.Midi = {On(0, 60, {})};
    Synth plain, duo;
    duo.SetControl(FindPort(PortKind::Voicing, -1, kOsc2WaveSlot), kWaveSaw);
    EXPECT_NE(FirstDifference(plain.Play(script, {4096}), duo.Play(script, {4096})), UINT32_MAX);
}

// Every control a host shows changes what the instance plays, for one of
// its extremes: under the bundle's defaults or, for a control that acts only
// on a sound that uses it (a pulse's width, an LFO's shape, a glide), with
// every source, LFO and mode in use. The keys overlap, one is struck again,
// one is held past its attack and decay,
// one lies above C-4 (where clean waves differ), velocities are not 127 or
// 64, the wheel is part-way and the pitch bent.
TEST(Lv2Ports, EveryControlChangesTheSound) {
    Script script;
    script.Frames = 24000;
    script.Midi = {{0, {0xB0, 1, 40}, {}}, On(0, 57, {}, 0, 100),    On(3000, 84, {}, 0, 40),
                   Bend(4000, 3000),       On(6000, 57, {}, 0, 120), Off(9000, 84, {}),
                   Off(12000, 57, {}),     On(14000, 64, {}, 0, 90), Off(23500, 64, {})};
    using Settings = std::vector<std::pair<uint32_t, float>>;
    Settings full = {{FindPort(PortKind::Voicing, -1, kOsc1WaveSlot), kWavePulse},
                     {FindPort(PortKind::Voicing, -1, kOsc2WaveSlot), kWavePulse},
                     {FindPort(PortKind::Voicing, -1, kModwheelLfoSlot), 1},
                     {kVoicesPort, kVoicesMono}};
    for (int r = 0; r < kVoicedRecordCount; ++r) {
        full.push_back({FindPort(PortKind::Lfo, r, kLfoEnabledSlot), 1});
        full.push_back({FindPort(PortKind::Lfo, r, kLfoDepthSlot), 30});
    }
    for (int r : {kOsc1DetuneRecord, kOsc2DetuneRecord}) full.push_back({KnobPort(r, kScaleKnob), 100});
    auto play = [&](const Settings& settings, uint32_t port, float value) {
        Synth synth(kRate, Start::PortDefaults);
        for (const auto& [p, v] : settings) synth.SetControl(p, v);
        if (port < kPortCount) synth.SetControl(port, value);
        return synth.Play(script, Blocks(script.Frames, 256));
    };
    const std::vector<float> plain = play({}, kPortCount, 0), voiced = play(full, kPortCount, 0);
    for (const PortInfo& port : kPorts) {
        if (port.Kind == PortKind::MidiIn || port.Kind == PortKind::AudioOut) continue;
        bool heard = false;
        for (float value : {port.Min, port.Max})
            heard = heard || FirstDifference(play({}, port.Index, value), plain) != UINT32_MAX ||
                    FirstDifference(play(full, port.Index, value), voiced) != UINT32_MAX;
        EXPECT_TRUE(heard) << port.Symbol << " changes nothing at " << port.Min << " or " << port.Max;
    }
}

// A preset loaded into an instance plays its patch; the pad holds a key for
// as long as it is down.
TEST(Lv2Presets, APresetHolds) {
    std::map<std::string, std::map<uint32_t, float>> presets = Presets();
    ASSERT_EQ(presets.count("Pad"), 1u);
    Script script;
    script.Frames = kRate * 2;
    script.Midi = {On(0, 57, {})};
    Synth pad;
    for (const auto& [port, value] : presets["Pad"]) pad.SetControl(port, value);
    std::vector<float> got = pad.Play(script, Blocks(script.Frames, 512));
    EXPECT_GT(Peak(got, kRate * 3 / 2), 0.01);
}

// Each instance's envelopes last what its knobs say at its own rate, also
// when another instance at another rate was made after it (and so set the
// process-wide rate last).
TEST(Lv2Render, EachInstanceKeepsItsOwnRate) {
    Script script = KnobScript();
    std::vector<uint32_t> runs = Blocks(script.Frames, 256);
    Synth high(96000);
    Synth low(44100);
    EXPECT_EQ(FirstDifference(high.Play(script, runs), Reference(script, runs, 96000)), UINT32_MAX);
    EXPECT_EQ(FirstDifference(low.Play(script, runs), Reference(script, runs, 44100)), UINT32_MAX);
}

// Hosts run instances on several threads at once; each must render exactly
// what it renders alone.
TEST(Lv2Render, TwoInstancesOnTwoThreadsRenderWhatEachRendersAlone) {
    Script a = MainScript();
    Script b = KnobScript();
    std::vector<uint32_t> runsA = Blocks(a.Frames, 64), runsB = Blocks(b.Frames, 100);
    std::vector<float> aloneA, aloneB;
    {
        Synth synth;
        aloneA = synth.Play(a, runsA);
    }
    {
        Synth synth;
        aloneB = synth.Play(b, runsB);
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Synth synthA, synthB;
        std::vector<float> gotA, gotB;
        std::atomic<int> ready{0};
        auto play = [&](Synth& synth, const Script& s, const std::vector<uint32_t>& runs, std::vector<float>& got) {
            ready.fetch_add(1);
            while (ready.load() < 2) {}
            got = synth.Play(s, runs);
        };
        std::thread ta(play, std::ref(synthA), std::cref(a), std::cref(runsA), std::ref(gotA));
        std::thread tb(play, std::ref(synthB), std::cref(b), std::cref(runsB), std::ref(gotB));
        ta.join();
        tb.join();
        EXPECT_EQ(FirstDifference(gotA, aloneA), UINT32_MAX);
        EXPECT_EQ(FirstDifference(gotB, aloneB), UINT32_MAX);
    }
}

// Every run() of the plays above, counted: no allocation and no mutex lock,
// with notes starting on all sixteen voices, stealing, all sound off and knob
// changes (the setters) among them. The runs happen on a thread of their own,
// as a host's audio thread is not the one that instantiated the plug-in.
TEST(Lv2Render, RunAllocatesNothingAndLocksNothing) {
    if (!LUMO_COUNTING_ALLOCATOR) GTEST_SKIP() << "a sanitizer owns malloc in this build";
    g_realMutexLock = reinterpret_cast<MutexLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    Synth first, second;
    Script main = MainScript(), knobs = KnobScript();
    std::vector<uint32_t> mainRuns = Blocks(main.Frames, 17);
    std::vector<uint32_t> knobRuns = WithEmptyRuns(Blocks(knobs.Frames, 4096));
    g_allocations = 0;
    g_locks = 0;
    std::thread audio([&] {
        first.Play(main, mainRuns);
        second.Play(knobs, knobRuns);
    });
    audio.join();
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(g_locks.load(), 0);
    // The counter counts: an allocation while counting is seen.
    t_counting = true;
    void* volatile p = std::malloc(16);
    t_counting = false;
    std::free(p);
    EXPECT_EQ(g_allocations.load(), 1);
}

// A MIDI file through `lumo render` gives the samples this plug-in gives for
// the same events, at the same rate and block size: the file's own reading
// of it (times by the tempo map, an all-notes-off at its end) run into the
// instance with the pad preset, against the render with --patch pad.txt.
TEST(Lv2MidiFile, RenderEqualsThePluginFedTheSameEvents) {
    using support::Bytes;
    // Type 1: a tempo change at 1 s; running status, velocities, the pedal,
    // a bend, a reset, a program change and the volume, keys still down at
    // the end.
    const std::string file =
        support::SmfHeader(1, 2, 480) +
        support::SmfTrack({{0, Bytes(support::Tempo(500000))}, {960, Bytes(support::Tempo(300000))}}) +
        support::SmfTrack({{0, {0x90, 48, 100}},
                           {0, {55, 60}},
                           {240, {60, 127}},
                           {240, {0xB0, 64, 127}},
                           {0, {0x80, 48, 0}},
                           {200, {0xE0, 0, 0x60}},
                           {280, {0x90, 67, 30}},
                           {0, {0xB0, 64, 0}},
                           {240, {0xB0, 121, 0}},
                           {0, {0xC1, 2}},
                           {480, {0x90, 72, 90}},
                           {0, {0xB0, 7, 70}}},
                          480);
    support::TempDir dir;
    dir.Write("song.mid", file);
    cli::MidiSong song;
    std::string error;
    ASSERT_TRUE(cli::ParseMidiFile(file, "song.mid", song, error)) << error;
    std::map<uint32_t, float> pad = Presets()["Pad"];
    ASSERT_FALSE(pad.empty());
    for (uint32_t block : {256u, 100u}) {
        SCOPED_TRACE(block);
        const std::string args = "render song.mid -o out.wav --tail 0.5 --rate " + std::to_string(int(kRate)) +
                                 " --buffer " + std::to_string(block) + " --patch " + std::string(LUMO_SOURCE_DIR) +
                                 "/patches/pad.txt";
        support::RunResult r = support::RunLumo(args, dir.Dir());
        ASSERT_EQ(r.Status, 0) << r.Err;
        SF_INFO info{};
        SNDFILE* wav = sf_open(dir.Path("out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(wav, nullptr);
        std::vector<float> rendered(size_t(info.frames));
        sf_readf_float(wav, rendered.data(), info.frames);
        sf_close(wav);
        EXPECT_EQ(info.samplerate, int(kRate));

        auto player = std::make_unique<MidiPlayer>(int(kRate));
        cli::MidiSequencer sequencer;
        sequencer.Prepare(player.get(), song, std::llround(0.5 * kRate));
        Script script{uint32_t(sequencer.TotalFrames()), {}, {}};
        for (const cli::MidiFrameEvent& e : sequencer.Events())
            script.Midi.push_back({uint32_t(e.Frame), {e.Bytes[0], e.Bytes[1], e.Bytes[2]}, {}});
        Synth synth;
        for (const auto& [port, value] : pad) synth.SetControl(port, value);
        std::vector<float> played = synth.Play(script, Blocks(script.Frames, block));
        ASSERT_EQ(rendered.size(), played.size());
        size_t differ = 0;
        for (size_t i = 0; i < played.size(); ++i) differ += Bits(rendered[i]) != Bits(played[i]);
        EXPECT_EQ(differ, 0u);
        float peak = 0;
        for (float v : played) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.01f) << "the song sounds";
    }
}

// The player's settings as ports after every older one: bend range, tuning
// and voices, with their bounds and defaults, each reaching the player.
TEST(Lv2Playing, BendRangeTuningAndVoicesPorts) {
    static_assert(kBendRangePort == 66 && kTuningPort == 67 && kVoicesPort == 68, "appended, never renumbered");
    const LilvPlugin* plugin = World().Plugin();
    struct Range {
        uint32_t Port;
        const char* Symbol;
        float Min, Default, Max;
    } ranges[] = {{kBendRangePort, "bend_range", 0, 2, 24},
                  {kTuningPort, "tuning", 415, 440, 466},
                  {kVoicesPort, "voices", 0, 0, 2}};
    for (const Range& r : ranges) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, r.Port);
        ASSERT_NE(port, nullptr) << r.Symbol;
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), r.Symbol);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        EXPECT_EQ(lilv_node_as_float(min), r.Min) << r.Symbol;
        EXPECT_EQ(lilv_node_as_float(def), r.Default) << r.Symbol;
        EXPECT_EQ(lilv_node_as_float(max), r.Max) << r.Symbol;
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
    // A4 at 415 Hz a semitone below 440, the wheel over an octave, one voice.
    Synth synth;
    synth.SetSetting(kTuningPort, 415);
    synth.SetSetting(kBendRangePort, 12);
    synth.SetSetting(kVoicesPort, 1);
    Script script{4096, {{0, {0x90, 69, 100}, {}}, {0, {0x90, 72, 100}, {}}, {1024, {0xE0, 0, 0}, {}}}, {}};
    synth.Play(script, Blocks(script.Frames, 512));
    const Voice& voice = synth.Plugin().Player().Engine().Voices[0];
    EXPECT_NEAR(voice.Period / (kRate / (415 * std::exp2(3 / 12.0)) * 2), 1, 1e-5) << "key 72 bent down an octave";
    EXPECT_FALSE(synth.Plugin().Player().Engine().Voices[1].HasNote()) << "mono: one voice";
}

// Program change n plays factory patch n (name order): the instance then
// renders what the player renders with that patch file loaded, records and
// voicing, whatever its ports held.
TEST(Lv2Playing, ProgramChangeLoadsTheFactoryPatch) {
    for (int program : {1, 6}) {
        SCOPED_TRACE(FactoryPatchName(program));
        const std::vector<MidiEvent> notes = {{0, {0xC0, uint8_t(program), 0}, {}},
                                              {64, {0x90, 57, 110}, {}},
                                              {3000, {0x90, 64, 70}, {}},
                                              {9000, {0x80, 57, 0}, {}},
                                              {12000, {0x80, 64, 0}, {}}};
        Script script{24000, notes, {}};
        Synth synth(kRate, Start::PortDefaults);
        std::vector<float> played = synth.Play(script, Blocks(script.Frames, 256));

        auto player = std::make_unique<MidiPlayer>(int(kRate));
        player->LoadPatch(*FactoryPatch(program));
        std::vector<float> expected(script.Frames);
        struct Events {
            const std::vector<MidiEvent>* List;
            size_t At;
            uint32_t Start;
            uint32_t End;
            bool Done() const { return At == List->size() || (*List)[At].Frame >= End; }
            int64_t Frame() const { return int64_t((*List)[At].Frame) - Start; }
            const uint8_t* Bytes() const { return (*List)[At].Bytes; }
            uint32_t Size() const { return (*List)[At].Bytes[0] >= 0xC0 && (*List)[At].Bytes[0] < 0xE0 ? 2 : 3; }
            void Next() { ++At; }
        } events{&script.Midi, 1, 0, 0}; // the program change is the player's LoadPatch
        for (uint32_t at = 0; at < script.Frames; at += 256) {
            const uint32_t n = std::min(256u, script.Frames - at);
            events.Start = at;
            events.End = at + n;
            player->Run(expected.data() + at, n, events);
        }
        size_t differ = 0;
        for (size_t i = 0; i < played.size(); ++i) differ += Bits(played[i]) != Bits(expected[i]);
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(synth.Plugin().Player().PatchLoads(), 1u);
    }
}

// Program change n sounds as the preset of factory patch n: program 1 (the
// second in name order) played on a fresh instance against the same notes
// on one whose ports a host set from that preset, for every factory patch.
TEST(Lv2Playing, ProgramChangeSoundsAsThePreset) {
    std::map<std::string, std::map<uint32_t, float>> presets = Presets();
    for (int program = 0; program < FactoryPatchCount(); ++program) {
        std::string label = FactoryPatchName(program);
        label[0] = char(std::toupper(label[0]));
        SCOPED_TRACE(label);
        ASSERT_EQ(presets.count(label), 1u);
        const std::vector<MidiEvent> notes = {{64, {0x90, 57, 110}, {}},
                                              {2000, {0x90, 64, 70}, {}},
                                              {9000, {0x80, 57, 0}, {}},
                                              {12000, {0x80, 64, 0}, {}}};
        Script byPreset{20000, notes, {}};
        Script byProgram = byPreset;
        byProgram.Midi.insert(byProgram.Midi.begin(), MidiEvent{0, {0xC0, uint8_t(program), 0}, {}});
        Synth preset(kRate, Start::PortDefaults), fresh(kRate, Start::PortDefaults);
        for (const auto& [port, value] : presets[label]) preset.SetControl(port, value);
        std::vector<float> a = preset.Play(byPreset, Blocks(byPreset.Frames, 256));
        std::vector<float> b = fresh.Play(byProgram, Blocks(byProgram.Frames, 256));
        size_t differ = 0;
        for (size_t k = 0; k < a.size(); ++k) differ += Bits(a[k]) != Bits(b[k]);
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(Peak(a, 0), 0.001);
    }
}

} // namespace
