/*
 * Turns a pattern into timed note changes and Render calls on one machine. Prepare computes the
 * row starts and must run before Process, which hands three callbacks to RenderBetweenEvents: one
 * fires what is due at the current sample, one measures the distance to the next cut, one renders
 * that stretch. They share position_ and row_, where row_ is the next row to start. The machine
 * writes into a guarded span that is checked before its samples are copied out, and a damaged
 * guard ends the stream.
 */
#include "host/cli/Sequencer.h"

#include "frontend/RenderBetweenEvents.h"

#include <algorithm>
#include <cstring>

namespace cli {

// The descriptor lists global parameters first, so track parameter i sits at GlobalParamCount + i.
// The count is capped at the size of TrackValues, so a machine with more track parameters cannot
// push the writes past the struct. Note ends up as NoNote whatever the descriptor says.
TrackValues EmptyTrackValues(const PluginInfo* info) {
    TrackValues empty{};
    if (!info || !info->Params || info->GlobalParamCount < 0 || info->TrackParamCount < 1) return empty;
    uint8_t* bytes = &empty.Note;
    int count = std::min(info->TrackParamCount, int(sizeof(TrackValues)));
    for (int i = 0; i < count; ++i) {
        const ParamSpec* p = info->Params[info->GlobalParamCount + i];
        if (p) bytes[i] = uint8_t(p->Empty); // -1 is written as the byte 255
    }
    empty.Note = NoNote;
    return empty;
}

// Multiplies before dividing, so the rounding error stays under one sample. At 44100 Hz, tempo 130
// and 4 rows per beat, rows 1, 2 and 3 start at 5088, 10176 and 15265; adding up a fixed length of
// 5088 would give 15264.
int64_t Sequencer::RowStart(int64_t row, int rate, int tempo, int rowsPerBeat) {
    // Whole numbers only, so row starts never drift however long the pattern.
    return row * int64_t(rate) * 60 / (int64_t(tempo) * rowsPerBeat);
}

void Sequencer::SetTempo(HostTiming& timing, int rate, int tempo, int rowsPerBeat) {
    timing.BeatsPerMinute = tempo;
    timing.TicksPerBeat = rowsPerBeat;
    timing.SamplesPerTick = int(RowStart(1, rate, tempo, rowsPerBeat));
    timing.PosInTick = 0;
}

void Sequencer::Prepare(MachineBase* machine, const Pattern& pattern, const SequencerSettings& settings) {
    machine_ = machine;
    settings_ = settings;
    settings_.MaxBuffer = std::max(settings_.MaxBuffer, 1);
    settings_.Tracks = std::clamp(settings_.Tracks, 0, kPatternMaxTracks);
    settings_.TailFrames = std::max<int64_t>(settings_.TailFrames, 0);
    columns_ = std::min(pattern.Tracks, settings_.Tracks);
    rows_ = pattern.Rows();
    if (rows_ == 0) settings_.Loop = false; // an empty pass would never end
    pattern_ = &pattern;
    rowStart_.resize(size_t(rows_) + 1);
    for (int r = 0; r <= rows_; ++r)
        rowStart_[size_t(r)] = RowStart(r, settings_.Rate, pattern.Tempo, pattern.RowsPerBeat);
    // A looping pass ends with its last row, so the tail is left out of the total.
    total_ = rowStart_.back() + (settings_.Loop ? 0 : settings_.TailFrames);
    span_ = GuardedBuffer(settings_.MaxBuffer);
    overran_ = false;

    if (HostTiming* t = machine_->Timing) SetTempo(*t, settings_.Rate, pattern.Tempo, pattern.RowsPerBeat);
    // Every track block starts as "no new value"; rows then change only the note byte.
    for (int t = 0; t < settings_.Tracks; ++t) machine_->TrackData[t] = settings_.Empty;
    Rewind();
}

// Leaves overran_ set: after an overrun the stream stays finished until Prepare runs again. The
// machine itself is not touched, so sounding notes are not released.
void Sequencer::Rewind() {
    position_ = 0;
    row_ = 0;
    released_ = false;
}

// Writes every track, including those without a pattern column, because a block still holds the
// previous row's note. ApplyValues runs once, after all blocks are filled.
void Sequencer::StartRow(int row) {
    TrackValues* blocks = machine_->TrackData;
    for (int t = 0; t < settings_.Tracks; ++t) {
        const bool played = t < columns_;
        blocks[t].Note = played ? pattern_->Note(row, t) : NoNote;
        const uint8_t v = played ? pattern_->Velocity(row, t) : kPatternNoVelocity;
        blocks[t].Velocity = v == kPatternNoVelocity ? settings_.Empty.Velocity : v;
    }
    machine_->ApplyValues();
}

// released_ stops a second release when fire runs again at the same position, before any samples
// have moved it on.
void Sequencer::ReleaseAll() {
    TrackValues* blocks = machine_->TrackData;
    for (int t = 0; t < settings_.Tracks; ++t) blocks[t].Note = NoteOff;
    machine_->ApplyValues();
    released_ = true;
}

int Sequencer::Process(float* out, int frames) {
    const int64_t end = rowStart_.empty() ? 0 : rowStart_.back();
    auto fire = [&] {
        // Wraps before the row check below, so row 0 starts on the very sample where the previous
        // pass ended.
        if (settings_.Loop && position_ >= end) {
            position_ = 0;
            row_ = 0;
        }
        while (row_ < rows_ && rowStart_[size_t(row_)] == position_) StartRow(row_++);
        if (settings_.ReleaseAtEnd && !settings_.Loop && !released_ && position_ == end && position_ < total_)
            ReleaseAll();
        return !Finished();
    };
    // The next cut: the next row start (or the pattern's end), else the stream's end.
    auto room = [&] {
        // Once fire has run, row_ points at a start beyond position_, or at the pattern's end
        // entry. With a MaxBuffer of 256 and a row at 5088, position 4864 leaves room for 224
        // samples. The minimum is taken in 64 bits, before narrowing to int.
        int64_t next = position_ < end ? rowStart_[size_t(row_)] : total_;
        return int(std::min<int64_t>(settings_.MaxBuffer, next - position_));
    };
    auto render = [&](int offset, int n) {
        float* span = span_.For(n);
        // A machine that renders nothing leaves the buffer as it was.
        std::memset(span, 0, sizeof(float) * size_t(n));
        if (HostTiming* t = machine_->Timing)
            t->PosInTick = int(position_ - (row_ > 0 ? rowStart_[size_t(row_ - 1)] : 0));
        if (settings_.Environment) settings_.Environment->PrepareRender(n);
        machine_->Render(span, n, 0);
        if (!span_.Intact() || (settings_.Environment && !settings_.Environment->ScratchIntact())) overran_ = true;
        std::memcpy(out + offset, span, sizeof(float) * size_t(n));
        position_ += n;
    };
    int done = RenderBetweenEvents(frames, fire, room, render);
    if (done < frames) std::memset(out + done, 0, sizeof(float) * size_t(frames - done));
    return done;
}

} // namespace cli
