#include "host/cli/Sequencer.h"

#include <algorithm>
#include <cstring>

namespace cli {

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

int64_t Sequencer::RowStart(int64_t row, int rate, int tempo, int rowsPerBeat) {
    // Whole numbers only, so row starts never drift however long the pattern.
    return row * int64_t(rate) * 60 / (int64_t(tempo) * rowsPerBeat);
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
    notes_.assign(size_t(rows_) * size_t(columns_), NoNote);
    for (int r = 0; r < rows_; ++r)
        for (int t = 0; t < columns_; ++t) notes_[size_t(r) * size_t(columns_) + size_t(t)] = pattern.Note(r, t);
    rowStart_.resize(size_t(rows_) + 1);
    for (int r = 0; r <= rows_; ++r) rowStart_[size_t(r)] = RowStart(r, settings_.Rate, pattern.Tempo, pattern.RowsPerBeat);
    total_ = rowStart_.back() + (settings_.Loop ? 0 : settings_.TailFrames);

    if (HostTiming* t = machine_->Timing) {
        t->BeatsPerMinute = pattern.Tempo;
        t->TicksPerBeat = pattern.RowsPerBeat;
        t->SamplesPerTick = int(RowStart(1, settings_.Rate, pattern.Tempo, pattern.RowsPerBeat));
        t->PosInTick = 0;
    }
    // Every track block starts as "no new value"; rows then change only the note byte.
    for (int t = 0; t < settings_.Tracks; ++t) machine_->TrackData[t] = settings_.Empty;
    Rewind();
}

void Sequencer::Rewind() {
    position_ = 0;
    row_ = 0;
    released_ = false;
}

void Sequencer::StartRow(int row) {
    const uint8_t* notes = notes_.data() + size_t(row) * size_t(columns_);
    TrackValues* blocks = machine_->TrackData;
    for (int t = 0; t < settings_.Tracks; ++t) blocks[t].Note = t < columns_ ? notes[t] : NoNote;
    machine_->ApplyValues();
}

void Sequencer::ReleaseAll() {
    TrackValues* blocks = machine_->TrackData;
    for (int t = 0; t < settings_.Tracks; ++t) blocks[t].Note = NoteOff;
    machine_->ApplyValues();
    released_ = true;
}

int Sequencer::Process(float* out, int frames) {
    int done = 0;
    const int64_t end = rowStart_.empty() ? 0 : rowStart_.back();
    while (done < frames) {
        if (settings_.Loop && position_ >= end) {
            position_ = 0;
            row_ = 0;
        }
        while (row_ < rows_ && rowStart_[size_t(row_)] == position_) StartRow(row_++);
        if (settings_.ReleaseAtEnd && !settings_.Loop && !released_ && position_ == end && position_ < total_)
            ReleaseAll();
        if (Finished()) break;
        // The next cut: the next row start (or the pattern's end), else the stream's end.
        int64_t next = position_ < end ? rowStart_[size_t(row_)] : total_;
        int n = int(std::min<int64_t>({int64_t(frames - done), int64_t(settings_.MaxBuffer), next - position_}));
        float* span = out + done;
        // A machine that renders nothing leaves the buffer as it was.
        std::memset(span, 0, sizeof(float) * size_t(n));
        if (HostTiming* t = machine_->Timing)
            t->PosInTick = int(position_ - (row_ > 0 ? rowStart_[size_t(row_ - 1)] : 0));
        machine_->Render(span, n, 0);
        position_ += n;
        done += n;
    }
    if (done < frames) std::memset(out + done, 0, sizeof(float) * size_t(frames - done));
    return done;
}

} // namespace cli
