// The last step between a machine and the outside world, shared by every
// front end (lumo render, lumo play, lumo edit and the LV2 plug-in) so that
// they all hand out the same samples for the same machine output:
//   1. the machine's samples on the host's 16-bit scale, +-32768 to +-1.0
//      (one voice at its loudest, +-3276, is then -20 dBFS);
//   2. a gain in dB, which may glide to a new value (the LV2 level port);
//   3. a one-pole DC-blocking high-pass at about 5 Hz (a sustained note
//      carries an offset of its own), unless turned off.
// Nothing is clipped here: a float file keeps overs, a 16-bit writer clips.
//
// A plain struct: the owner calls Configure before the audio runs, then
// Process for each buffer in stream order, on one thread at a time (the
// audio thread for live output). Process allocates, locks and waits on
// nothing.
#pragma once

constexpr double kHostFullScale = 32768.0; // a machine sample of this size is 1.0
constexpr double kMinGainDb = -60.0, kMaxGainDb = 40.0, kDefaultGainDb = 0.0;
constexpr double kDcBlockHz = 5.0; // the high-pass's corner: below any note
static_assert(kMinGainDb < kDefaultGainDb && kDefaultGainDb < kMaxGainDb, "the default gain is in range");
static_assert(kDcBlockHz < 16.0, "the corner lies below the lowest note (C-0, 16.35 Hz)");

struct OutputStage {
    double Gain = 1.0 / kHostFullScale; // linear factor from machine samples to full scale, gain included
    double Pole = 0;                    // high-pass feedback exp(-2 pi fc / rate); 0: no high-pass
    double LastIn = 0;                  // previous sample after the gain
    double LastOut = 0;                 // previous output
    // A glide: the gain times GlideFactor at each of the next GlideLeft
    // samples, the last of them exactly GlideTarget. GlideLeft 0: the gain
    // holds, and Process runs as if there were no glide at all.
    double GlideTarget = 0;
    double GlideFactor = 1;
    int GlideLeft = 0;

    // Before the stream starts: the gain in dB (the caller keeps it within
    // kMinGainDb..kMaxGainDb), the high-pass on or off for `rate` samples per
    // second, and a cleared memory.
    void Configure(int rate, double gainDb, bool dcBlock);
    // A new stream from silence: clears the high-pass memory and ends a
    // glide at its target, keeps the settings.
    void Reset();
    // From the next sample on, the gain (a linear factor, as Gain) moves to
    // `gain` over `samples` samples (at least 1), by the same factor at each
    // sample: a straight line in dB, so a step of n dB moves at most
    // n / samples dB a sample. Where the high-pass's memory is empty (the
    // stream is silent) it takes the new gain at once: there is nothing to cut.
    void GlideTo(double gain, int samples);
    // The glide moved on by `count` samples of silence, which the owner
    // leaves out of Process: the gain where Process would have left it.
    void SkipGlide(int count);
    // out[i] for in[i], i < count, continuing the stream where the previous
    // call ended, so any cut of a stream into buffers gives the same samples.
    // `in` and `out` may be the same buffer.
    void Process(const float* in, float* out, int count);

    // Process's arithmetic while the gain holds (no glide) and the high-pass
    // is on, a sample at a time, for an owner that finishes samples as they
    // are made: Take the stage, Step each sample in stream order, Keep what
    // it leaves. The same bits as Process, which runs on it too.
    struct Steady {
        double Gain, Pole, LastIn, LastOut;
        double Step(float in) {
            const double x = double(in) * Gain;
            const double y = x - LastIn + Pole * LastOut;
            LastIn = x;
            LastOut = y;
            return y;
        }
    };
    bool IsSteady() const { return GlideLeft == 0 && Pole != 0; }
    Steady Take() const { return Steady{Gain, Pole, LastIn, LastOut}; }
    void Keep(const Steady& steady) {
        LastIn = steady.LastIn;
        LastOut = steady.LastOut;
    }

private:
    void ProcessGliding(const float* in, float* out, int count);
};
