// Rendering a pattern through a prepared machine into a WAV file: the one
// routine `lumo render` runs, kept apart so other commands can reuse it.
#pragma once

#include "frontend/OutputStage.h"
#include "host/cli/MachineHost.h"
#include "host/cli/MidiSequencer.h"
#include "host/cli/OutputPath.h"
#include "host/cli/Pattern.h"
#include "interface/HostInterface.h"

#include <csignal>
#include <cstdint>
#include <string>

namespace cli {

constexpr double kMaxRenderSeconds = 3600.0; // rows and tail together
constexpr int kMinBuffer = 1, kMaxBuffer = 8192;
constexpr double kMaxTailSeconds = 60.0;
constexpr double kDefaultTailSeconds = 1.0;
constexpr int kDefaultRate = 44100;
constexpr int kDefaultBuffer = 256;

// What a render adds to the machine host's rate, tracks and buffer size.
struct RenderSettings {
    double TailSeconds = kDefaultTailSeconds;
    double GainDb = kDefaultGainDb; // the output stage's gain
    bool DcBlock = true;            // the output stage's high-pass
    bool Pcm16 = false;             // 16-bit integer samples instead of 32-bit float
    bool Progress = false;          // draw a progress bar on stderr once the render takes a while
};

struct RenderSummary {
    int64_t Frames = 0;
    int Rate = 0;
    double Peak = 0; // largest |sample| after the output stage, 1.0 = full scale
    double Rms = 0;
    double WallSeconds = 0;
    int64_t Overs = 0; // samples beyond full scale: kept in a float file, clipped in a 16-bit one
    double GainDb = 0; // the gain they were rendered with
    bool Pcm16 = false;
};

enum class RenderOutcome { Ok, Failed, Interrupted };

// The length of a render in frames: the pattern's rows at `rate` plus the tail.
int64_t RenderFrames(const Pattern& pattern, int rate, double tailSeconds);

// Host thread. `host` holds a started machine; the render runs at its rate,
// in buffers of its buffer size. Renders the whole pattern and its tail and
// writes `out` (checked by CheckOutputPath) through a temporary file. `stop`
// is polled between buffers (a signal handler sets it); when it turns nonzero
// the file is discarded and the result is Interrupted. A sample that is not a
// finite number stops the render, Failed, with nothing written. On Failed,
// `error` is one line.
RenderOutcome RenderPatternToWav(const MachineHost& host, const Pattern& pattern, const RenderSettings& settings,
                                 const OutputPath& out, const volatile std::sig_atomic_t* stop, RenderSummary& summary,
                                 std::string& error);

// Host thread. The same for a MIDI song: `sequencer` is prepared on its
// player (whose output stage has the settings' gain and DC block), and runs
// in buffers of `bufferSize` samples at `rate`.
RenderOutcome RenderMidiToWav(MidiSequencer& sequencer, int rate, int bufferSize, const RenderSettings& settings,
                              const OutputPath& out, const volatile std::sig_atomic_t* stop, RenderSummary& summary,
                              std::string& error);

// "12.00 s at 44100 Hz, peak 0.734 (-2.7 dBFS), RMS 0.120 (-18.4 dBFS), 85.3x real time",
// and when the peak lies beyond full scale what became of it and the --gain
// that brings it under: "...; peak beyond full scale, 120 samples clipped to
// 16 bits: try --gain -3".
std::string FormatSummary(const RenderSummary& summary);

// The largest whole gain in dB at which a peak `peak` rendered at `gainDb`
// stays within full scale (never below kMinGainDb).
double GainForPeak(double peak, double gainDb);

} // namespace cli
