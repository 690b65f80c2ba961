// Live playback without a sound card: the audio-thread stream over the host's
// sequencer, fed in audio periods, against the offline render loop; its start
// and stop flags; and the JACK output's refusal to start a server.
#include "host/cli/JackOutput.h"
#include "host/cli/LiveStream.h"
#include "host/cli/Pattern.h"
#include "host/cli/Sequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

// Every allocation through operator new in this program is counted, so a test
// can show that a stretch of audio-thread work allocated nothing. (GCC sees
// free() meet the replaced operator new and warns; they do belong together.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> gNews{0};
void* operator new(std::size_t n) {
    gNews.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using cli::LiveStream;
using cli::Sequencer;
using cli::SequencerSettings;

constexpr int kRate = 48000;

// The output stage both sides run, with a gain and the DC block on, so any
// difference in how they feed it would show.
OutputStage Stage() {
    OutputStage stage;
    stage.Configure(kRate, 6.0, true);
    return stage;
}

// Renders a signal that depends on every note it was given and on where each
// Render call starts, so a note applied one sample early or a different cut
// shows in the samples; and logs the calls.
class ProbeMachine : public MachineBase {
public:
    ProbeMachine() {
        GlobalData = &global_;
        TrackData = tracks_;
        AttributeData = nullptr;
        Timing = &timing_;
        Services = nullptr;
        timing_.AudioRate = kRate;
    }
    void SetTrackCount(int n) override { count_ = n; }
    void ApplyValues() override {
        for (int t = 0; t < count_; ++t)
            if (tracks_[t].Note != NoNote) pitch_ += tracks_[t].Note * (t + 1);
        Log.push_back(-1);
    }
    bool Render(float* out, int n, int) override {
        for (int i = 0; i < n; ++i) out[i] = float(pitch_ % 997) + float(i) * 0.5f + float(calls_ % 7);
        ++calls_;
        Log.push_back(n);
        return true;
    }
    std::vector<int> Log; // Render sizes, -1 for ApplyValues

private:
    GlobalValues global_{};
    TrackValues tracks_[16]{};
    HostTiming timing_{};
    int count_ = 0;
    long pitch_ = 0;
    long calls_ = 0;
};

cli::Pattern TwoTrackPattern() {
    cli::Pattern p;
    std::string error;
    // 6000 samples a row at 48000 Hz: row starts fall inside 256- and 300-frame periods.
    const char* text = "tempo 120\nrows-per-beat 4\nC-4 E-3\n... ...\noff G-3\n... off\nA-2 ...\n";
    EXPECT_TRUE(cli::ParsePattern(text, "test", p, error)) << error;
    return p;
}

SequencerSettings Settings(int maxBuffer, bool loop) {
    SequencerSettings s;
    s.Rate = kRate;
    s.Tracks = 2;
    s.MaxBuffer = maxBuffer;
    s.TailFrames = 1000;
    s.Loop = loop;
    return s;
}

// What `lumo render --buffer period` writes: full buffers until the end, through the output stage.
std::vector<float> OfflineRender(ProbeMachine& m, int period) {
    cli::Pattern p = TwoTrackPattern();
    m.SetTrackCount(2);
    Sequencer seq;
    seq.Prepare(&m, p, Settings(period, false));
    std::vector<float> out;
    std::vector<float> buf(static_cast<size_t>(period));
    OutputStage stage = Stage();
    while (!seq.Finished()) {
        int n = seq.Process(buf.data(), period);
        stage.Process(buf.data(), buf.data(), n);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

TEST(LiveStream, PeriodsAfterStartEqualTheOfflineRenderAtThatBufferSize) {
    for (int period : {256, 300, 1, 8192}) {
        SCOPED_TRACE("period " + std::to_string(period));
        ProbeMachine offline;
        std::vector<float> expected = OfflineRender(offline, period);

        // The live side is prepared for JACK's largest period, whatever the current one.
        ProbeMachine live;
        live.SetTrackCount(2);
        cli::Pattern p = TwoTrackPattern();
        Sequencer seq;
        seq.Prepare(&live, p, Settings(cli::JackOutput::kMaxPeriod, false));
        LiveStream stream(&seq);
        stream.Stage = Stage();
        std::vector<float> buf(size_t(period), 7.0f);

        for (int i = 0; i < 2; ++i) { // before Start: silence, and the machine is not called
            LiveStream::Render(&stream, buf.data(), period);
            EXPECT_EQ(std::vector<float>(size_t(period), 0.0f), buf);
        }
        EXPECT_TRUE(live.Log.empty());

        stream.Start();
        std::vector<float> got;
        while (!stream.Ended()) {
            LiveStream::Render(&stream, buf.data(), period);
            got.insert(got.end(), buf.begin(), buf.end());
        }
        ASSERT_GE(got.size(), expected.size());
        EXPECT_EQ(expected, std::vector<float>(got.begin(), got.begin() + long(expected.size())));
        for (size_t i = expected.size(); i < got.size(); ++i) ASSERT_EQ(0.0f, got[i]) << "after the end, at " << i;
        EXPECT_EQ(offline.Log, live.Log);
        EXPECT_EQ(int64_t(expected.size()), stream.Frames());

        size_t calls = live.Log.size();
        LiveStream::Render(&stream, buf.data(), period);
        EXPECT_EQ(std::vector<float>(size_t(period), 0.0f), buf);
        EXPECT_EQ(calls, live.Log.size());
    }
}

TEST(LiveStream, StopIsAnsweredAndLeavesTheMachineAloneWhileLoopingNeverEnds) {
    ProbeMachine m;
    m.SetTrackCount(2);
    cli::Pattern p = TwoTrackPattern();
    Sequencer seq;
    seq.Prepare(&m, p, Settings(cli::JackOutput::kMaxPeriod, true));
    LiveStream stream(&seq);
    stream.Stage = Stage();
    std::vector<float> buf(256);
    stream.Start();
    const int64_t pattern = Sequencer::RowStart(p.Rows(), kRate, p.Tempo, p.RowsPerBeat);
    while (stream.Frames() < 3 * pattern) {
        LiveStream::Render(&stream, buf.data(), 256);
        ASSERT_FALSE(stream.Ended());
    }
    EXPECT_FALSE(stream.Stopped());
    stream.RequestStop();
    EXPECT_FALSE(stream.Stopped()); // only the audio thread answers
    size_t calls = m.Log.size();
    buf.assign(buf.size(), 7.0f);
    LiveStream::Render(&stream, buf.data(), 256);
    EXPECT_TRUE(stream.Stopped());
    EXPECT_EQ(std::vector<float>(256, 0.0f), buf);
    LiveStream::Render(&stream, buf.data(), 256);
    EXPECT_EQ(calls, m.Log.size());
}

TEST(LiveStream, PeriodsAllocateNothingFromStartThroughLoopsToStop) {
    ProbeMachine m;
    m.Log.reserve(100000); // the probe's own log must not count
    m.SetTrackCount(2);
    cli::Pattern p = TwoTrackPattern();
    Sequencer seq;
    seq.Prepare(&m, p, Settings(cli::JackOutput::kMaxPeriod, true));
    LiveStream stream(&seq);
    stream.Stage = Stage();
    std::vector<float> buf(cli::JackOutput::kMaxPeriod);
    const long before = gNews.load();
    LiveStream::Render(&stream, buf.data(), 256);
    stream.Start();
    for (int i = 0; i < 1000; ++i) LiveStream::Render(&stream, buf.data(), i % 3 ? 256 : 1000 + i);
    stream.RequestStop();
    LiveStream::Render(&stream, buf.data(), 256);
    EXPECT_EQ(before, gNews.load());
    EXPECT_TRUE(stream.Stopped());
}

TEST(JackOutput, WithoutAServerSaysSoInOneLineAndStartsNone) {
    std::string server = "lumo-test-none-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    cli::JackOutput out;
    std::string error;
    EXPECT_EQ(cli::JackOpen::NoServer, out.Open("lumo", error));
    EXPECT_NE(std::string::npos, error.find("no JACK server is running")) << error;
    EXPECT_EQ(std::string::npos, error.find('\n'));
    // Asking again still finds none: the first attempt did not start one.
    cli::JackOutput again;
    EXPECT_EQ(cli::JackOpen::NoServer, again.Open("lumo", error));
    unsetenv("JACK_DEFAULT_SERVER");
}

} // namespace
