/*
 * Pulls audio from a sequencer one buffer at a time, shapes and measures it, and writes it to a
 * WAV file. Both public render functions end in RenderSource and differ in who runs the output
 * stage: for a pattern it is the callback built here, for a MIDI song the player. A buffer passes
 * through Process, the finish callback, the measuring loop and the file in that order, and the
 * file is committed after the last one. The summary filled in at the end is what FormatSummary
 * turns into text.
 */
#include "host/cli/RenderJob.h"

#include "host/cli/Sequencer.h"
#include "host/cli/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kProgressAfter = 0.5; // seconds of wall time before a bar appears
constexpr double kProgressEvery = 0.1; // seconds between redraws
constexpr int kProgressWidth = 40;     // characters inside the bar

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Bar and percentage both truncate, so a render 99.9% done shows 39 of 40 cells and 99%. A total
// of zero counts as complete, which avoids the division. The bar goes to stderr because stdout may
// be carrying the WAV stream.
void DrawProgress(int64_t done, int64_t total, int rate) {
    double f = total > 0 ? double(done) / double(total) : 1.0;
    int filled = int(f * kProgressWidth);
    char bar[kProgressWidth + 1];
    for (int i = 0; i < kProgressWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kProgressWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s", bar, int(f * 100), double(done) / rate, double(total) / rate);
    std::fflush(stderr);
}

void ClearProgress() {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

std::string Decibels(double v) {
    // The logarithm has no finite value at zero, so silence gets its own text. A level of 0.5
    // gives 20 * log10(0.5), about -6.0 dBFS.
    if (v <= 0) return "-inf dBFS";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dBFS", 20 * std::log10(v));
    return buf;
}

// "the machine produced NaN at 0.125 s (sample 6000); out.wav not written"
std::string NotFinite(float s, int64_t frame, int rate, const OutputPath& out) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "the machine produced %s at %.3f s (sample %lld); ",
                  std::isnan(s) ? "NaN"
                  : s > 0       ? "+Inf"
                                : "-Inf",
                  double(frame) / rate, (long long)frame);
    return buf + (out.Stdout ? "the stream is cut short" : out.Given + " not written");
}

} // namespace

// The tail is rounded the same way as in RenderPatternToWav, so a length worked out beforehand
// agrees with the tail that is rendered.
int64_t RenderFrames(const Pattern& pattern, int rate, double tailSeconds) {
    return Sequencer::RowStart(pattern.Rows(), rate, pattern.Tempo, pattern.RowsPerBeat) +
           int64_t(std::llround(tailSeconds * rate));
}

namespace {

// The render loop of both sources: `source` (a Sequencer or a
// MidiSequencer, prepared) buffer by buffer through `finish` (the output
// stage the source does not run itself) into the WAV file.
template <class Source, class Finish>
RenderOutcome RenderSource(Source& source, int rate, int bufferSize, Finish&& finish, const RenderSettings& settings,
                           const OutputPath& out, const volatile std::sig_atomic_t* stop, RenderSummary& summary,
                           std::string& error) {
    // Reset before anything can fail: after Failed or Interrupted the summary holds the rate and
    // defaults, because the other fields are set after Commit succeeds.
    summary = RenderSummary();
    summary.Rate = rate;
    WavFile wav;
    if (!wav.Create(out, rate, settings.Pcm16, source.TotalFrames(), error)) return RenderOutcome::Failed;

    std::vector<float> buffer(static_cast<size_t>(bufferSize));
    int64_t overs = 0;
    const int64_t total = source.TotalFrames();
    double sumSquares = 0;
    double peak = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastDraw = start;
    bool drawn = false;
    while (!source.Finished()) {
        // Polled once per buffer, so a stop request waits for the Process call in progress to
        // return.
        if (stop && *stop) {
            if (drawn) ClearProgress();
            wav.Discard();
            return RenderOutcome::Interrupted;
        }
        // Read before Process advances it, so that at + i is the stream index of buffer[i]. With
        // 256-sample buffers, a bad sample at index 112 of the buffer starting at 5888 is reported
        // as sample 6000.
        const int64_t at = source.Position();
        int n = source.Process(buffer.data(), bufferSize);
        // Checked ahead of finish and Write, so a buffer from a machine that overran reaches
        // neither the statistics nor the file.
        if (source.Overran()) {
            if (drawn) ClearProgress();
            error = "the machine wrote past its buffer; " +
                    (out.Stdout ? std::string("the stream is cut short") : out.Given + " not written");
            return RenderOutcome::Failed;
        }
        // Runs before the measuring loop, so peak, RMS and overs describe the samples after gain
        // and DC block.
        finish(buffer.data(), n);
        for (int i = 0; i < n; ++i) {
            const float s = buffer[size_t(i)];
            // A NaN compares false with everything, so it would slip past the peak and overs tests
            // below and turn the RMS into NaN. The whole buffer is scanned before Write sees it.
            if (!std::isfinite(s)) {
                if (drawn) ClearProgress();
                error = NotFinite(s, at + i, rate, out);
                return RenderOutcome::Failed;
            }
            const double a = std::fabs(double(s));
            if (a > peak) peak = a;
            if (a > 1.0) ++overs;
            sumSquares += double(s) * s;
        }
        if (!wav.Write(buffer.data(), n, error)) {
            if (drawn) ClearProgress();
            return RenderOutcome::Failed;
        }
        if (settings.Progress) {
            Clock::time_point now = Clock::now();
            // lastDraw starts equal to start, so the first bar depends on the half-second wait
            // alone; later redraws are spaced by kProgressEvery.
            if (Seconds(now - start) >= kProgressAfter && Seconds(now - lastDraw) >= kProgressEvery) {
                DrawProgress(source.Position(), total, rate);
                lastDraw = now;
                drawn = true;
            }
        }
    }
    if (drawn) ClearProgress();
    // A signal during the last buffer ends the loop without another poll, so the flag is looked at
    // once more before Commit.
    if (stop && *stop) return RenderOutcome::Interrupted;
    if (!wav.Commit(error)) return RenderOutcome::Failed;
    summary.Frames = total;
    summary.Peak = peak;
    summary.Rms = total > 0 ? std::sqrt(sumSquares / double(total)) : 0;
    // Taken after Commit, so the reported speed includes finishing the file.
    summary.WallSeconds = Seconds(Clock::now() - start);
    summary.Overs = overs;
    summary.GainDb = settings.GainDb;
    summary.Pcm16 = settings.Pcm16;
    return RenderOutcome::Ok;
}

} // namespace

RenderOutcome RenderPatternToWav(const MachineHost& host, const Pattern& pattern, const RenderSettings& settings,
                                 const OutputPath& out, const volatile std::sig_atomic_t* stop, RenderSummary& summary,
                                 std::string& error) {
    const int rate = host.Format().Rate;
    SequencerSettings seq = host.Sequencing();
    seq.TailFrames = std::llround(settings.TailSeconds * rate);
    Sequencer sequencer;
    sequencer.Prepare(host.Machine(), pattern, seq);
    // One stage serves the whole render, so its filter memory carries over from buffer to buffer.
    // It works in place, with the same pointer as input and output.
    OutputStage stage;
    stage.Configure(rate, settings.GainDb, settings.DcBlock);
    auto finish = [&](float* samples, int n) { stage.Process(samples, samples, n); };
    return RenderSource(sequencer, rate, host.Format().MaxBuffer, finish, settings, out, stop, summary, error);
}

// Passes an empty finish callback, since a second output stage would apply the gain twice.
RenderOutcome RenderMidiToWav(MidiSequencer& sequencer, int rate, int bufferSize, const RenderSettings& settings,
                              const OutputPath& out, const volatile std::sig_atomic_t* stop, RenderSummary& summary,
                              std::string& error) {
    auto finish = [](float*, int) {}; // the player's own output stage ran
    return RenderSource(sequencer, rate, bufferSize, finish, settings, out, stop, summary, error);
}

// The speed is audio time over wall time: 529200 frames at 44100 Hz last 12 s, and rendering them
// in 0.5 s reads "24.0x real time". A wall time of zero would divide by zero, hence "instant".
std::string FormatSummary(const RenderSummary& s) {
    double seconds = s.Rate > 0 ? double(s.Frames) / s.Rate : 0;
    char buf[256];
    char speed[32];
    if (s.WallSeconds > 0)
        std::snprintf(speed, sizeof speed, "%.1fx real time", seconds / s.WallSeconds);
    else
        std::snprintf(speed, sizeof speed, "instant");
    std::snprintf(buf, sizeof buf, "%.2f s at %d Hz, peak %.3f (%s), RMS %.3f (%s), %s", seconds, s.Rate, s.Peak,
                  Decibels(s.Peak).c_str(), s.Rms, Decibels(s.Rms).c_str(), speed);
    std::string line = buf;
    // The same strict comparison that counts overs, so Overs is at least 1 here and a peak of
    // exactly 1.0 gets no advice.
    if (s.Peak > 1.0) {
        char over[160];
        std::snprintf(over, sizeof over, "; peak beyond full scale, %lld sample%s %s: try --gain %g",
                      static_cast<long long>(s.Overs), s.Overs == 1 ? "" : "s",
                      s.Pcm16 ? "clipped to 16 bits" : "kept in the float file", GainForPeak(s.Peak, s.GainDb));
        line += over;
    }
    return line;
}

// Subtracts the peak's level from the gain it was rendered with and rounds down, so the advice
// errs on the quiet side. A peak of 1.4 at 0 dB lies 2.92 dB over, and -2.92 becomes -3. Silence
// has no logarithm and gets the maximum gain.
double GainForPeak(double peak, double gainDb) {
    if (peak <= 0) return kMaxGainDb;
    double g = std::floor(gainDb - 20 * std::log10(peak));
    return std::max(kMinGainDb, std::min(kMaxGainDb, g));
}

} // namespace cli
