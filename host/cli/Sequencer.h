// The host's note scheduling: plays a pattern into one machine as a stream of
// host buffers. Each row starts on its own sample, where the row's note bytes
// go into the machine's track blocks and ApplyValues runs; Render is called
// once for every stretch between two cuts: row starts, the pattern's end and
// buffer boundaries. The same
// cuts come out however the stream is fed (one render loop or an audio
// callback), so equal buffer sizes give equal Render calls and equal samples.
#pragma once

#include "host/cli/GuardedBuffer.h"
#include "host/cli/HostEnvironment.h"
#include "host/cli/Pattern.h"
#include "interface/HostInterface.h"

#include <cstdint>
#include <vector>

namespace cli {

struct SequencerSettings {
    int Rate = 44100;                       // samples per second, the machine's AudioRate
    int Tracks = 1;                         // the machine's track count; pattern columns beyond it are not played
    int MaxBuffer = 256;                    // longest Render call; the host's scratch buffer holds at least this many
    int64_t TailFrames = 0;                 // rendered after the last row (ignored when looping)
    bool ReleaseAtEnd = true;               // a note-off on every track when the last row ends, so the tail rings out
    bool Loop = false;                      // start again at row 0 instead of ending
    TrackValues Empty{};                    // what a track block holds besides its note: each parameter's "no value"
    HostEnvironment* Environment = nullptr; // its scratch buffer's guard is checked too; null: none
};

// The track block bytes a host writes when a parameter has no new value,
// from the machine's descriptor (zeros where it gives none).
TrackValues EmptyTrackValues(const PluginInfo* info);

class Sequencer {
public:
    // Host thread, before the stream starts: computes the pattern's row starts
    // and sets the machine's timing record to the pattern's tempo. The notes
    // are read from `pattern` as the rows start, so it must outlive the
    // stream. The machine must be initialized, with its track count set to
    // settings.Tracks. Allocates; Process does not.
    void Prepare(MachineBase* machine, const Pattern& pattern, const SequencerSettings& settings);
    void Prepare(MachineBase*, const Pattern&&, const SequencerSettings&) = delete; // would outlive it

    // Audio or render thread: fills out[0 .. frames) and returns how many of
    // them belong to the stream (fewer at its end, the rest zeroed). No
    // allocation, lock or I/O.
    int Process(float* out, int frames);

    // Back to row 0, sample 0. Same thread as Process.
    void Rewind();

    // The stream ends early when the machine wrote past a buffer it was
    // handed (Overran): nothing it renders afterwards can be trusted.
    bool Finished() const { return overran_ || (!settings_.Loop && position_ >= total_); }
    bool Overran() const { return overran_; }
    int64_t Position() const { return position_; } // samples since the start (of this pass when looping)
    int64_t TotalFrames() const { return total_; } // the rows and the tail
    int64_t PatternFrames() const { return rowStart_.empty() ? 0 : rowStart_.back(); }
    int Row() const { return row_; } // the next row to start

    // Where row k starts, in samples: floor(k * rate * 60 / (tempo * rows per beat)).
    static int64_t RowStart(int64_t row, int rate, int tempo, int rowsPerBeat);

    // The tempo fields of a timing record: one tick a row, SamplesPerTick the
    // length of the first row at `rate`, PosInTick 0. Host thread.
    static void SetTempo(HostTiming& timing, int rate, int tempo, int rowsPerBeat);

private:
    void StartRow(int row);
    void ReleaseAll();

    MachineBase* machine_ = nullptr;
    SequencerSettings settings_;
    int columns_ = 0; // pattern columns played, at most settings_.Tracks
    int rows_ = 0;
    const Pattern* pattern_ = nullptr;
    std::vector<int64_t> rowStart_; // rows_ + 1 entries, the last one the pattern's end
    int64_t total_ = 0;
    int64_t position_ = 0;
    int row_ = 0;
    bool released_ = false;
    bool overran_ = false;
    // Each Render's samples go here first, right before its guard, then into
    // the caller's buffer.
    GuardedBuffer span_;
};

} // namespace cli
