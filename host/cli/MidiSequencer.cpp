#include "host/cli/MidiSequencer.h"

#include <cmath>
#include <cstring>

namespace cli {

namespace {
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kAllNotesOff = 123;
} // namespace

int64_t FrameAt(double seconds, int rate) {
    const double frame = seconds * rate;
    return frame < kMaxSongFrames ? std::llround(frame) : int64_t(kMaxSongFrames); // no rounding past int64
}

void MidiSequencer::Prepare(MidiPlayer* player, const MidiSong& song, int64_t tailFrames) {
    player_ = player;
    events_.clear();
    events_.reserve(song.Events.size() + 1);
    const int rate = player->Rate();
    for (const MidiFileEvent& e : song.Events)
        events_.push_back({FrameAt(e.Seconds, rate), {e.Bytes[0], e.Bytes[1], e.Bytes[2]}, e.Size});
    // A key the file leaves down goes up where the song ends.
    const int64_t end = FrameAt(song.EndSeconds, rate);
    events_.push_back({end, {kControlChange, kAllNotesOff, 0}, 3});
    next_ = 0;
    position_ = 0;
    total_ = end + tailFrames;
}

int MidiSequencer::Process(float* out, int frames) {
    const int64_t left = total_ - position_;
    const int n = left < frames ? int(left) : frames;
    if (n < frames) std::memset(out + n, 0, sizeof(float) * size_t(frames - n));
    if (n <= 0) return 0;
    // The events of this buffer: those before its end (held to its start if
    // earlier); the last buffer takes the rest.
    const MidiFrameEvent* first = events_.data() + next_;
    size_t last = next_;
    const int64_t end = position_ + n;
    while (last < events_.size() && (events_[last].Frame < end || end == total_)) ++last;
    Window window{first, events_.data() + last, position_};
    player_->Run(out, uint32_t(n), window);
    next_ = last;
    position_ = end;
    return n;
}

} // namespace cli
