// Reliability of the machine under a host's whole range of use: many machines
// at different rates created, rendered interleaved and destroyed in random
// order; the library loaded and unloaded in a loop; every sample rate crossed
// with awkward host buffer sizes; and ten minutes of playing in one machine,
// whose per-buffer cost must not grow.
#include "patch/Parameter.h"
#include "plugin/Entry.h"
#include "interface/HostInterface.h"
#include "plugin/Machine.h"
#include "tests/support/MachineRig.h"
#include "tests/support/Seed.h"
#include "tests/support/TestHost.h"
#include "voice/EventPool.h"
#include "voice/Random.h"
#include "voice/Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LUMO_CALLGRIND 1
#endif

namespace {

constexpr float kVoiceLimit = 3276.0f;

// One machine as a host places it: created, given timing and services,
// initialised, its scratch buffer exactly as long as the largest buffer.
// Notes are written one by one and delivered together.
struct Instance : support::MachineRig {
    int Tracks = 0;

    Instance(int rate, int maxBuffer, int tracks)
        : MachineRig(rate, tracks, 0.0f, false, size_t(maxBuffer)), Tracks(tracks) {
        // A host writes every block before its first delivery.
        if (M) std::memset(M->TrackData, 0, sizeof(TrackValues) * kMaxTracks);
    }

    void Note(int track, uint8_t note) { M->TrackData[track].Note = note; }
    // Delivers the written notes, then clears them as the host does.
    void Apply() {
        M->ApplyValues();
        for (int t = 0; t < kMaxTracks; ++t) M->TrackData[t].Note = NoNote;
    }
};

// The first sample that is not finite or outside ±limit, or -1.
int BadSample(const float* s, int n, float limit) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(s[i]) || std::fabs(s[i]) > limit) return i;
    return -1;
}

uint8_t RandomPlayableNote(std::mt19937& rng) {
    for (;;) {
        uint8_t n = uint8_t(rng() % 157);
        if (Voice::IsPlayableNote(n)) return n;
    }
}

} // namespace

// ------------------------------------------------------------ many instances

TEST(ManyInstances, SixtyFourRenderedInterleavedAndDestroyedInRandomOrder) {
    const unsigned seed = support::TestSeed("ManyInstances");
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    const int kRates[] = {22050, 44100, 48000, 96000};
    constexpr int kInstances = 64;
    constexpr int kMaxBuffer = 4096;
    std::vector<float> buffer(kMaxBuffer);

    // The same track counts in both rounds: every voice holds one pool node
    // while it plays, so the rounds need the same number of nodes at most.
    int tracks[kInstances];
    for (int& t : tracks) t = 1 + int(rng() % 16);
    size_t blocksAfterFirstRound = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Instance>> live;
        for (int i = 0; i < kInstances; ++i) {
            live.push_back(std::make_unique<Instance>(kRates[i % 4], kMaxBuffer, tracks[i]));
            ASSERT_NE(live.back()->M, nullptr);
            for (int t = 0; t < live.back()->Tracks; ++t) live.back()->Note(t, RandomPlayableNote(rng));
            live.back()->Apply();
        }
        int renders = 0;
        while (!live.empty()) {
            size_t k = rng() % live.size();
            Instance& in = *live[k];
            switch (rng() % 8) {
            case 0: // a new note or a note-off somewhere
                in.Note(int(rng() % unsigned(in.Tracks)), rng() % 4 ? RandomPlayableNote(rng) : NoteOff);
                in.Apply();
                break;
            case 1:
                if (renders > kInstances * 4) {
                    live.erase(live.begin() + long(k)); // destroyed while the others play on
                    break;
                }
                [[fallthrough]];
            default: {
                int n = 1 + int(rng() % kMaxBuffer);
                ASSERT_TRUE(in.M->Render(buffer.data(), n, 0));
                ++renders;
                int bad = BadSample(buffer.data(), n, kVoiceLimit * float(in.Tracks));
                ASSERT_EQ(bad, -1) << "sample " << buffer[size_t(bad < 0 ? 0 : bad)] << " of machine at "
                                   << in.Host.Timing.AudioRate << " Hz with " << in.Tracks << " tracks";
            }
            }
        }
        // Every voice gave its node back: a second round of as many sounding
        // voices needs no more of the pool than the first.
        if (round == 0)
            blocksAfterFirstRound = EventPool::BlockCount();
        else
            EXPECT_EQ(EventPool::BlockCount(), blocksAfterFirstRound);
    }
    EXPECT_GE(blocksAfterFirstRound, size_t(1));
}

TEST(ManyInstances, LibraryLoadedAndUnloadedInALoop) {
    const std::string path = std::string(LUMO_BUILD_DIR) + "/lumo.so";
    constexpr int kLoads = 40;
    constexpr int kFrames = 2048, kBuffer = 256;
    std::vector<float> first, out(kFrames);
    int unloaded = 0;
    for (int i = 0; i < kLoads; ++i) {
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto getInfo = reinterpret_cast<GetInfoFn>(dlsym(lib, "GetInfo"));
        auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
        ASSERT_TRUE(getInfo && create);
        ASSERT_STREQ(getInfo()->ShortName, "Lumo");
        support::TestHost host(44100, kBuffer);
        MachineBase* a = create();
        MachineBase* b = create();
        ASSERT_TRUE(a && b);
        for (MachineBase* m : {a, b}) {
            host.Attach(m);
            std::memset(m->TrackData, 0, sizeof(TrackValues) * kMaxTracks);
            m->Initialize(0);
            m->SetTrackCount(3);
            m->TrackData[0].Note = 0x4A;
            m->TrackData[2].Note = 0x21;
            m->ApplyValues();
        }
        delete b; // destroyed while a plays on
        for (int pos = 0; pos < kFrames; pos += kBuffer) ASSERT_TRUE(a->Render(out.data() + pos, kBuffer, 0));
        delete a;
        ASSERT_EQ(BadSample(out.data(), kFrames, 3 * kVoiceLimit), -1);
        dlclose(lib);
        void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still)
            dlclose(still);
        else
            ++unloaded;
        // A library loaded afresh starts from the same process-wide state, so
        // it plays the same samples again.
        if (!still) {
            if (first.empty())
                first = out;
            else
                ASSERT_EQ(std::memcmp(first.data(), out.data(), sizeof(float) * kFrames), 0) << "load " << i;
        }
    }
    EXPECT_EQ(unloaded, kLoads) << "dlclose left lumo.so in memory";
}

// ------------------------------------------------------------ rates × host buffer sizes

// Renders `total` samples of `tracks` (1 to 3) tracks in buffers of `size`,
// re-triggering the last track at the first buffer boundary at or after
// `total / 2`, and checks
// after every buffer that each voice's control update is due exactly a
// multiple of 128 samples after its note started.
std::vector<float> RenderAtSize(int rate, int size, int total, int tracks, std::string* why) {
    // A machine made after one was initialised at this rate has its patch's
    // durations at this rate; the first Initialize in the process also
    // draws the noise table from the generator, so seed it afterwards.
    { Instance warm(rate, 1, 1); }
    SetRandomState(kRandomInitialState + 7);
    Instance in(rate, size, tracks);
    if (!in.M) {
        *why = "no machine";
        return {};
    }
    const uint8_t notes[3] = {0x11, 0x4A, 0x9C};
    for (int t = 0; t < tracks; ++t) in.Note(t, notes[t]);
    in.Apply();
    int64_t started[3] = {0, 0, 0};
    bool retriggered = false;
    std::vector<float> out(size_t(total) + size_t(size));
    int64_t pos = 0;
    while (pos < total) {
        if (!retriggered && pos >= total / 2) {
            in.Note(tracks - 1, 0x3C);
            in.Apply();
            started[tracks - 1] = pos;
            retriggered = true;
        }
        float* buf = out.data() + pos;
        in.M->Render(buf, size, 0);
        if (pos == 0) {
            // The note's first control update ran before its first sample.
            for (int t = 0; t < tracks; ++t)
                if (in.M->Voices[t].Filter.CutoffCoef < 0.08) *why = "no control update before the first sample";
        }
        pos += size;
        int bad = BadSample(buf, size, float(tracks) * kVoiceLimit);
        if (bad >= 0) {
            *why = "sample " + std::to_string(pos - size + bad) + " is " + std::to_string(buf[bad]);
            return out;
        }
        for (int t = 0; t < tracks; ++t) {
            const TimelineEvent* head = in.M->Voices[t].Events.Head;
            int want = int((128 - (pos - started[t]) % 128) % 128);
            if (!head || head->Delay != want) {
                *why = "track " + std::to_string(t) + " after " + std::to_string(pos) +
                       " samples: control update due in " +
                       (head ? std::to_string(head->Delay) : std::string("never")) + ", not " + std::to_string(want);
                return out;
            }
        }
        if (!why->empty()) return out;
    }
    out.resize(size_t(total));
    return out;
}

TEST(RatesAndBufferSizes, EveryCombinationStaysInStepAndInRange) {
    const int kRates[] = {8000, 22050, 44100, 48000, 96000, 192000};
    const int kSizes[] = {1, 10, 17, 64, 127, 128, 129, 2027, 16384};
    constexpr int kTotal = 3 * 16384;
    for (int rate : kRates) {
        std::string why;
        // One track for the comparison: voices draw their noise positions
        // from one process-wide generator, so with several tracks the order
        // of the draws, and with it the noise, depends on the buffer size.
        std::vector<float> reference = RenderAtSize(rate, kTotal, kTotal, 1, &why);
        ASSERT_EQ(why, "") << rate << " Hz in one buffer";
        float peak = 0;
        for (float v : reference) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 100.0f) << rate << " Hz: the note must sound";
        for (int size : kSizes) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, buffers of " + std::to_string(size));
            std::vector<float> out = RenderAtSize(rate, size, kTotal, 1, &why);
            ASSERT_EQ(why, "");
            // The first control update falls on the note's first sample at
            // every size, so the first sample is the one-buffer render's, bit
            // for bit; cutting spans elsewhere only moves the last bits.
            EXPECT_EQ(out[0], reference[0]);
            double worst = 0;
            for (int i = 0; i < kTotal / 2; ++i)
                worst = std::max(worst, double(std::fabs(out[size_t(i)] - reference[size_t(i)])));
            EXPECT_LT(worst, 0.5) << "the output drifts from the one-buffer render";
            RenderAtSize(rate, size, kTotal, 3, &why);
            EXPECT_EQ(why, "") << "three tracks";
        }
    }
}

// ------------------------------------------------------------ ten minutes in one machine

namespace {

int CountSubnormals(const Voice& v) {
    int n = 0;
    for (int k = 0; k < kFilterPoles; ++k) {
        n += std::fpclassify(v.Filter.FilterInputs[k]) == FP_SUBNORMAL;
        n += std::fpclassify(v.Filter.FilterOutputs[k]) == FP_SUBNORMAL;
    }
    n += std::fpclassify(v.Oscillators[0].Amplitude) == FP_SUBNORMAL;
    n += std::fpclassify(v.Noise.NoiseLevel) == FP_SUBNORMAL;
    return n;
}

} // namespace

// 125 beats per minute, four rows a beat at 44100 Hz: 5292 samples a row, so
// ten minutes are exactly 5000 rows. The pattern repeats every 1250 rows
// (2.5 minutes): track 0 plays a note every row (re-triggers), track 1
// alternates note and note-off, track 2 plays a short note every 64 rows and
// is silent in between, track 3 plays for 100 rows and is then silent for more
// than two minutes. Buffer sizes cycle within each row the same way every
// row, so two windows at the same place of the pattern make the same calls:
// run under callgrind (scripts/test-valgrind.sh) their instruction counts are
// compared; here allocations and the event pool are.
TEST(LongRun, TenMinutesOfNotesNoteOffsAndSilence) {
    constexpr int kRate = 44100, kRowSamples = 5292, kRows = 5000, kPeriodRows = 1250;
    constexpr int kTracks = 4;
    const int kSizes[] = {512, 17, 2027, 128, 129, 1000, 1};
    constexpr int kSizeCount = int(sizeof(kSizes) / sizeof(kSizes[0]));
    constexpr int kWindowFirstRow = 200, kWindowRows = 100; // inside every period
    Instance in(kRate, 2027, kTracks);
    ASSERT_NE(in.M, nullptr);
    std::vector<float> buffer(2027);
    uint64_t subnormalBuffers = 0, subnormalValues = 0, buffers = 0;
    size_t blocks = 0;
    float peak = 0;
    int64_t frames = 0;
    for (int row = 0; row < kRows; ++row) {
        const int r = row % kPeriodRows;
        const int period = row / kPeriodRows;
        in.Note(0, uint8_t(0x31 + (r % 7) + (r / 7 % 4) * 16));
        in.Note(1, r % 2 ? NoteOff : uint8_t(0x4A));
        if (r % 64 == 0) in.Note(2, 0x9C);
        if (r % 64 == 8) in.Note(2, NoteOff);
        if (r < 100 && r % 10 == 0) in.Note(3, 0x25);
        if (r == 100) in.Note(3, NoteOff);
        in.Apply();
        if (row == kPeriodRows) {
            blocks = EventPool::BlockCount();
        }
        const bool window = (period == 1 || period == 3) && r >= kWindowFirstRow && r < kWindowFirstRow + kWindowRows;
#ifdef LUMO_CALLGRIND
        if (window && r == kWindowFirstRow) {
            CALLGRIND_START_INSTRUMENTATION;
            CALLGRIND_ZERO_STATS;
        }
#endif
        int left = kRowSamples;
        for (int k = 0; left > 0; k = (k + 1) % kSizeCount) {
            int n = std::min(left, kSizes[k]);
            ASSERT_TRUE(in.M->Render(buffer.data(), n, 0));
            int bad = BadSample(buffer.data(), n, kTracks * kVoiceLimit);
            ASSERT_EQ(bad, -1) << "at " << double(frames + bad) / kRate << " s: " << buffer[size_t(bad)];
            for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(buffer[size_t(i)]));
            int sub = 0;
            for (int t = 0; t < kTracks; ++t) sub += CountSubnormals(in.M->Voices[t]);
            subnormalValues += uint64_t(sub);
            subnormalBuffers += sub > 0;
            ++buffers;
            frames += n;
            left -= n;
        }
#ifdef LUMO_CALLGRIND
        if (window && r == kWindowFirstRow + kWindowRows - 1) {
            CALLGRIND_DUMP_STATS_AT(period == 1 ? "lumo-window-early" : "lumo-window-late");
            CALLGRIND_STOP_INSTRUMENTATION;
        }
#else
        (void)window;
#endif
    }
    EXPECT_EQ(frames, int64_t(kRate) * 600);
    EXPECT_GT(peak, 1000.0f);
    // Playing on takes no further pool nodes.
    EXPECT_EQ(EventPool::BlockCount(), blocks);
    std::printf("LongRun: %.0f s rendered in %llu buffers, peak %.1f; subnormal voice state after %llu buffers "
                "(%llu values)\n",
                double(frames) / kRate, (unsigned long long)buffers, peak, (unsigned long long)subnormalBuffers,
                (unsigned long long)subnormalValues);
    RecordProperty("subnormal_buffers", std::to_string(subnormalBuffers));
}
