// A MIDI song played into the MIDI player the LV2 build runs: each event on
// its sample (its time at the player's rate, rounded to the nearest), every
// held key let go when the song ends (all notes off), then the tail. The
// player cuts its buffers as the LV2 build cuts its blocks, so a render in
// buffers of N samples equals the LV2 build run in blocks of N samples with
// the same events.
#pragma once

#include "frontend/MidiPlayer.h"
#include "host/cli/MidiFile.h"

#include <cstdint>
#include <vector>

namespace cli {

// One event on its sample, as the player takes it.
struct MidiFrameEvent {
    int64_t Frame;
    uint8_t Bytes[kMidiMessageMaxBytes];
    uint32_t Size;
};

class MidiSequencer {
public:
    // Host thread, before any audio: the song's events at `player`'s rate
    // and an all-notes-off at its end; `tailFrames` more are rendered after.
    // `player` outlives the sequencer.
    void Prepare(MidiPlayer* player, const MidiSong& song, int64_t tailFrames);

    // The thread that renders: the next `frames` samples (fewer at the end,
    // the rest of `out` zeroed) after the player's output stage; returns how
    // many. No allocation or lock.
    int Process(float* out, int frames);

    bool Finished() const { return position_ >= total_; }
    bool Overran() const { return false; } // the player is Lumo's own engine, in this process
    int64_t Position() const { return position_; }
    int64_t TotalFrames() const { return total_; }
    // Every event in order, the closing all-notes-off included.
    const std::vector<MidiFrameEvent>& Events() const { return events_; }

private:
    // The events of one buffer, frames from its first sample.
    struct Window {
        const MidiFrameEvent* At;
        const MidiFrameEvent* End;
        int64_t First; // the buffer's first frame in the song
        bool Done() const { return At == End; }
        int64_t Frame() const { return At->Frame - First; }
        const uint8_t* Bytes() const { return At->Bytes; }
        uint32_t Size() const { return At->Size; }
        void Next() { ++At; }
    };

    MidiPlayer* player_ = nullptr;
    std::vector<MidiFrameEvent> events_;
    size_t next_ = 0;
    int64_t position_ = 0;
    int64_t total_ = 0;
};

// The frame of a time in seconds at `rate`: the nearest sample, at most
// kMaxSongFrames (far past any song a command accepts).
constexpr double kMaxSongFrames = 1e15;
int64_t FrameAt(double seconds, int rate);

} // namespace cli
