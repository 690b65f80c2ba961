// The byte-program host. Encoding: the first byte picks the first machine's
// sample rate, the second is Initialize's (ignored) argument, the third the
// track count; then each step is an opcode byte followed by its operands
// (missing bytes read as 0, so every string is a valid program):
//
//   0  SetTrackCount(any 32-bit int)        1  SetTrackCount(0..17)
//   2  Note byte of block b&15 = any value  3  Velocity/Effect/Effect Data byte
//   4  ApplyValues                          5  Render(count in -5..8192)
//   6  slot 5                               7  switch machine, creating it if needed
//   8  destroy and recreate the current machine at another rate
//   9  b: b < 128 a global block byte (never read by the machine); else a
//      voicing setting (SetVoicing), in and out of its range
//
// Invariants after every Render: the result is true exactly when the track
// count is at least 1; every voice's samples are finite and within the
// chain's range; the mixed buffer is finite and within that range times the
// voices rendered; nothing is written past the end of the host's buffer or the
// scratch buffer (canaries), and with a count of 0 or less nothing at all; at
// most 16 voices are rendered; the machine header is unchanged. DSP_Add, which
// this program defines in place of the host's library, checks that it is
// called only inside Render, on the host's buffer and the scratch buffer, with
// a count no larger than the request.
//
// Every program runs twice from the same process-wide state (generator,
// SampleRate): once with every machine on the voice-by-voice path
// (LUMO_FORCE_SCALAR=1) and once letting machines take the all-voices-at-once
// path where the processor has it. Both runs must render the same bits.
#include "fuzz/MachineHarness.h"

#include "patch/Parameter.h"
#include "patch/Voicing.h"
#include "interface/HostInterface.h"
#include "plugin/Machine.h"
#include "voice/Random.h"
#include "voice/Tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fuzzharness {
namespace {

constexpr float kVoiceLimit = 3276.0f; // a voice's output range
constexpr int kMaxVoices = 16;
constexpr int kCanaries = 16;                 // samples after the end of every buffer
constexpr uint32_t kCanaryBits = 0x7fa5c3e1u; // a NaN no arithmetic produces
constexpr int kMinCount = -5;
constexpr int kMaxCount = 8192;
constexpr int kMaxRendersPerProgram = 96;          // keeps one execution short
constexpr int64_t kMaxSamplesPerProgram = 1 << 16; // still eight of the longest buffers
constexpr int kMachines = 2;

const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr int kRateCount = int(sizeof(kRates) / sizeof(kRates[0]));

Totals g_totals;

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct Reader {
    const uint8_t* p;
    size_t n;
    bool More() const { return n > 0; }
    uint8_t U8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    int32_t I32() {
        uint32_t v = U8();
        v |= uint32_t(U8()) << 8;
        v |= uint32_t(U8()) << 16;
        v |= uint32_t(U8()) << 24;
        return int32_t(v);
    }
};

// One buffer with canary samples behind its end. Previous contents are
// garbage the machine must overwrite, never add to.
struct CheckedBuffer {
    std::vector<float> Data;
    int Count = 0;
    void Prepare(int count, float garbage) {
        Count = count > 0 ? count : 0;
        Data.assign(size_t(Count + kCanaries), garbage);
        for (int i = Count; i < Count + kCanaries; ++i) Data[size_t(i)] = FromBits(kCanaryBits);
    }
    bool CanariesIntact() const {
        for (int i = Count; i < Count + kCanaries; ++i)
            if (Bits(Data[size_t(i)]) != kCanaryBits) return false;
        return true;
    }
};

// What DSP_Add checks against while a Render runs.
struct RenderContext {
    float* Host = nullptr;
    const float* Scratch = nullptr;
    int Request = 0;
    int Adds = 0;
    int ScratchCalls = 0;
    std::string Failure;
    void Fail(const std::string& what) {
        if (Failure.empty()) Failure = what;
    }
};
RenderContext* g_render = nullptr;
std::string g_outsideFailure; // a DSP_Add outside any Render

class Services final : public HostServices {
public:
    CheckedBuffer Scratch;
    float* ScratchBuffer() override {
        if (g_render) ++g_render->ScratchCalls;
        return Scratch.Data.data();
    }
};

struct Slot {
    MachineBase* M = nullptr;
    HostTiming Timing{};
    Services Host;
    int TrackCount = 0;
    // The header as the machine set it up; the machine must never change it.
    GlobalValues* GlobalData = nullptr;
    TrackValues* TrackData = nullptr;
};

bool CheckVoiceSamples(const float* s, int n, const char* where, std::string* why) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(s[i]) || s[i] < -kVoiceLimit || s[i] > kVoiceLimit) {
            *why = std::string(where) + " sample " + std::to_string(i) + " is " + std::to_string(s[i]);
            return false;
        }
    }
    return true;
}

class Program {
public:
    Program(Reader r, bool scalar) : r_(r), scalar_(scalar) {}
    // Every Render's result and samples, in order, to compare the two paths.
    std::vector<float> Rendered;
    ~Program() {
        for (Slot& s : slots_)
            if (s.M) delete s.M;
    }

    std::string Run() {
        if (!Create(slots_[0], kRates[r_.U8() % kRateCount])) return failure_;
        SetTrackCount(slots_[0], r_.U8() % (kMaxVoices + 1));
        int step = 0;
        while (r_.More() && failure_.empty() && renders_ < kMaxRendersPerProgram && samples_ < kMaxSamplesPerProgram) {
            Step();
            ++step;
            if (!failure_.empty()) failure_ = "step " + std::to_string(step) + ": " + failure_;
        }
        return failure_;
    }

private:
    Slot& Cur() { return slots_[cur_]; }

    bool Create(Slot& s, int rate) {
        if (s.M) delete s.M;
        // The machine reads this when it is made.
        setenv("LUMO_FORCE_SCALAR", scalar_ ? "1" : "0", 1);
        s.M = CreateMachine();
        if (!s.M) {
            failure_ = "CreateMachine returned null";
            return false;
        }
        ++g_totals.MachinesCreated;
        s.Timing = HostTiming{};
        s.Timing.BeatsPerMinute = 125;
        s.Timing.TicksPerBeat = 4;
        s.Timing.AudioRate = rate;
        s.Timing.SamplesPerTick = rate * 60 / (125 * 4);
        s.M->Timing = &s.Timing;
        s.M->Services = &s.Host;
        s.GlobalData = s.M->GlobalData;
        s.TrackData = s.M->TrackData;
        if (!s.GlobalData || !s.TrackData || s.M->AttributeData) {
            failure_ = "a fresh machine's header is not set up";
            return false;
        }
        // The host's own state of the value blocks before it writes them.
        std::memset(s.GlobalData, 0, sizeof(GlobalValues));
        std::memset(s.TrackData, 0, sizeof(TrackValues) * kMaxVoices);
        s.M->Initialize(int(r_.U8()));
        s.TrackCount = 0;
        SetTrackCount(s, 1);
        return CheckHeader(s);
    }

    void SetTrackCount(Slot& s, int n) {
        s.M->SetTrackCount(n);
        s.TrackCount = n;
    }

    bool CheckHeader(Slot& s) {
        if (s.M->GlobalData != s.GlobalData || s.M->TrackData != s.TrackData || s.M->AttributeData ||
            s.M->Timing != &s.Timing || s.M->Services != &s.Host) {
            failure_ = "the machine changed its header";
            return false;
        }
        return true;
    }

    void Step() {
        Slot& s = Cur();
        switch (r_.U8() % 10) {
        case 0: SetTrackCount(s, r_.I32()); break;
        case 1: SetTrackCount(s, r_.U8() % (kMaxVoices + 2)); break;
        case 2: {
            int t = r_.U8() & 15;
            s.TrackData[t].Note = r_.U8();
            break;
        }
        case 3: {
            uint8_t b = r_.U8();
            auto* block = reinterpret_cast<uint8_t*>(&s.TrackData[b & 15]);
            block[1 + (b >> 4) % 3] = r_.U8();
            break;
        }
        case 4: s.M->ApplyValues(); break;
        case 5: Render(s); break;
        case 6: s.M->Slot5(); break;
        case 7: {
            cur_ = r_.U8() % kMachines;
            if (!Cur().M) Create(Cur(), kRates[r_.U8() % kRateCount]);
            break;
        }
        case 8: {
            uint8_t b = r_.U8();
            Create(s, b < 128 ? kRates[b % kRateCount] : 8000 + int(r_.U16()) * 3 % 184001);
            break;
        }
        case 9: {
            const uint8_t b = r_.U8();
            if (b < 128) {
                reinterpret_cast<uint8_t*>(s.GlobalData)[b & 3] = r_.U8();
            } else {
                SetVoicing(static_cast<Machine&>(*s.M), b & 15);
            }
            break;
        }
        }
        if (failure_.empty()) CheckHeader(s);
    }

    // What the editor, a patch file or a control port may set beside the host
    // calls: the waves (and values outside them), osc 2's octave, the noise,
    // any knob or flag of records 0..8, an LFO with any shape, rate and depth,
    // the playing options (in and out of their ranges).
    void SetVoicing(Machine& m, int which) {
        Voicing& v = m.Voicing;
        const uint8_t x = r_.U8();
        switch (which) {
        case 0: v.Osc1Wave.store(x % 4); break;
        case 1: v.Osc2Wave.store(x % 4); break;
        case 2: v.Osc2Octave.store(int(x % 5) - 2); break;
        case 3: v.Noise.store(x & 1); break;
        case 4:
        case 5: {
            const ParamSetter setters[] = {SetAttack, SetDecay, SetSustain, SetRelease, SetScale, SetOffset};
            setters[(x >> 4) % 6](VoicedRecord(m.Patch, v, x % kVoicedRecordCount), r_.U8() & 127);
            break;
        }
        case 6: {
            ParamData& pd = VoicedRecord(m.Patch, v, x % kVoicedRecordCount);
            const uint8_t flags = r_.U8();
            pd.Curve = flags % 3;
            pd.Enabled = (flags & 4) == 0;
            pd.Hold = (flags & 8) != 0;
            break;
        }
        case 8: v.RetriggerMode.store(int8_t(x)); break;
        case 9: v.Waves.store(int8_t(x)); break;
        case 10: v.Filter.store(int8_t(x)); break;
        case 11: v.VelocityLevel.store(int(x) * 2 - 100); break;
        case 12: v.VelocityTone.store(int(x) * 2 - 100); break;
        case 13: v.Glide.store(int(x) * 2 - 100); break;
        default: {
            LfoParams& lfo = v.Lfo[x % kVoicedRecordCount];
            lfo.Shape.store(r_.U8() % (kLfoShapes + 1));
            lfo.Rate.store(r_.U8());
            lfo.Depth.store(r_.U8());
            lfo.Enabled.store(r_.U8() & 1);
            break;
        }
        }
    }

    int Count() {
        uint8_t b = r_.U8();
        if (b < 160) return int(b % 140) + kMinCount; // the small counts around the control block
        return int(r_.U16() % (kMaxCount - kMinCount + 1)) + kMinCount;
    }

    void Render(Slot& s) {
        int count = Count();
        const float garbage[] = {1e30f, -1e30f, NAN, INFINITY, 12345.0f};
        float g = garbage[r_.U8() % 5];
        CheckedBuffer out;
        out.Prepare(count, g);
        s.Host.Scratch.Prepare(count, -g);

        RenderContext ctx;
        ctx.Host = out.Data.data();
        ctx.Scratch = s.Host.Scratch.Data.data();
        ctx.Request = count;
        g_render = &ctx;
        bool result = s.M->Render(out.Data.data(), count, int(r_.I32()));
        g_render = nullptr;
        ++renders_;
        ++g_totals.Renders;
        if (count > 0) samples_ += count;
        Rendered.push_back(result ? 1.0f : 0.0f);
        Rendered.insert(Rendered.end(), out.Data.begin(), out.Data.begin() + out.Count);

        if (!ctx.Failure.empty()) {
            failure_ = "Render(" + std::to_string(count) + "): " + ctx.Failure;
            return;
        }
        if (!g_outsideFailure.empty()) {
            failure_ = g_outsideFailure;
            return;
        }
        std::string why;
        const std::string call =
            "Render(" + std::to_string(count) + ") with track count " + std::to_string(s.TrackCount);
        if (result != (s.TrackCount >= 1)) why = "returned " + std::string(result ? "true" : "false");
        int voices = result ? 1 + ctx.Adds : 0;
        if (why.empty() && voices > kMaxVoices) why = std::to_string(voices) + " voices rendered";
        if (why.empty() && ctx.ScratchCalls != ctx.Adds)
            why = std::to_string(ctx.ScratchCalls) + " scratch buffers for " + std::to_string(ctx.Adds) + " adds";
        if (why.empty() && !out.CanariesIntact()) why = "wrote past the end of the host's buffer";
        if (why.empty() && !s.Host.Scratch.CanariesIntact()) why = "wrote past the end of the scratch buffer";
        if (why.empty() && count > 0 && result) {
            for (int i = 0; i < count; ++i) g_totals.Peak = std::max(g_totals.Peak, std::fabs(out.Data[size_t(i)]));
            if (ctx.Adds == 0) {
                CheckVoiceSamples(out.Data.data(), count, "voice 0", &why);
            } else {
                const float bound = kVoiceLimit * float(voices);
                for (int i = 0; i < count && why.empty(); ++i) {
                    float v = out.Data[size_t(i)];
                    if (!std::isfinite(v) || v < -bound || v > bound)
                        why = "mixed sample " + std::to_string(i) + " is " + std::to_string(v);
                }
            }
            g_totals.SamplesChecked += uint64_t(count);
        }
        if (why.empty() && (count <= 0 || !result)) {
            for (int i = 0; i < out.Count && why.empty(); ++i)
                if (Bits(out.Data[size_t(i)]) != Bits(g)) why = "touched the buffer without rendering";
        }
        if (!why.empty()) failure_ = call + ": " + why;
    }

    Reader r_;
    bool scalar_;
    Slot slots_[kMachines];
    int cur_ = 0;
    int renders_ = 0;
    int64_t samples_ = 0;
    std::string failure_;
};

} // namespace

std::string RunMachineProgram(const uint8_t* data, size_t size) {
    ++g_totals.Programs;
    // Both runs start from the same process-wide state: tables loaded, the
    // generator and SampleRate as they stand now.
    LoadTables();
    const uint32_t random = RandomState();
    const int32_t rate = SampleRate.load();
    std::vector<float> rendered[2];
    for (int pass = 0; pass < 2; ++pass) {
        SetRandomState(random);
        SampleRate.store(rate);
        g_outsideFailure.clear();
        auto program = std::make_unique<Program>(Reader{data, size}, pass == 0);
        std::string failure = program->Run();
        rendered[pass] = std::move(program->Rendered);
        program.reset();
        if (failure.empty() && !g_outsideFailure.empty()) failure = g_outsideFailure;
        if (!failure.empty()) return std::string(pass == 0 ? "voice by voice: " : "all voices at once: ") + failure;
    }
    if (rendered[0].size() != rendered[1].size()) return "the two render paths rendered different amounts";
    for (size_t i = 0; i < rendered[0].size(); ++i)
        if (Bits(rendered[0][i]) != Bits(rendered[1][i]))
            return "the two render paths differ at value " + std::to_string(i) + ": " + std::to_string(rendered[0][i]) +
                   " voice by voice, " + std::to_string(rendered[1][i]) + " all at once";
    return "";
}

const Totals& RunTotals() { return g_totals; }

} // namespace fuzzharness

// The host's DSP helper, checked: the machine may add a voice only inside
// Render, from the scratch buffer into the host's buffer, and never more
// samples than the Render asked for.
extern "C" void DSP_Add(float* dst, const float* src, unsigned int count) {
    using namespace fuzzharness;
    RenderContext* ctx = g_render;
    if (!ctx) {
        if (g_outsideFailure.empty()) g_outsideFailure = "DSP_Add called outside Render";
        return;
    }
    if (ctx->Request < 0 || int64_t(count) > int64_t(ctx->Request)) {
        ctx->Fail("DSP_Add with count " + std::to_string(count) + " for a request of " + std::to_string(ctx->Request));
        return;
    }
    if (dst != ctx->Host || src != ctx->Scratch) {
        ctx->Fail("DSP_Add not from the scratch buffer into the host's buffer");
        return;
    }
    std::string why;
    if (ctx->Adds == 0 && !CheckVoiceSamples(dst, int(count), "voice 0", &why)) ctx->Fail(why);
    const std::string name = "voice " + std::to_string(ctx->Adds + 1);
    if (!CheckVoiceSamples(src, int(count), name.c_str(), &why)) ctx->Fail(why);
    ++ctx->Adds;
    for (unsigned int i = 0; i < count; ++i) dst[i] += src[i];
}
