/*
 * Reads a Standard MIDI File into one list of channel messages, each with its time in seconds.
 * ReadSongFile fetches the bytes; ParseMidiFile has a Reader check the header and walk the tracks,
 * gathering messages and tempo changes by tick. Only when all tracks are read does a TempoMap turn
 * ticks into seconds, because a tempo change in one track holds for the others too. A parse
 * failure ends the work with one line that names the file and the byte offset.
 */
#include "host/cli/MidiFile.h"

#include "frontend/TextLines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

constexpr size_t kChunkHeader = 8;  // four letters, a 32-bit length
constexpr size_t kHeaderLength = 6; // format, tracks, division
constexpr int kMaxDeltaBytes = 4;   // a variable-length quantity's longest form
constexpr uint8_t kMetaEvent = 0xFF;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kSysEx = 0xF0, kSysExEscape = 0xF7;
constexpr double kMicroseconds = 1e-6;

// One message of one track, before the tempo map gives it a time.
struct TickEvent {
    int64_t Tick;
    MidiFileEvent Event;
};
// Holds from its tick until the next change, whichever track it came from.
struct TempoChange {
    int64_t Tick;
    int64_t MicrosPerQuarter;
};

std::string Hex(uint8_t byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return buf;
}

// Data bytes after a channel status: program change and channel pressure
// have one, the others two.
int DataBytes(uint8_t status) {
    // The low four bits are the channel: 0x93 gives 0x90 and two data bytes, 0xC5 gives 0xC0 and
    // one. Track handles statuses from 0xF0 up before it asks.
    uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Keeps references only, so the bytes, the name and the error string must outlive it. At and Big
// do no bounds checks; their callers compare sizes first.
class Reader {
public:
    Reader(const std::string& bytes, const std::string& name, std::string& error)
        : bytes_(bytes), name_(name), error_(error) {}

    // Returns false in every case, so a caller can report and leave in one statement.
    bool Fail(const std::string& what, size_t offset) {
        error_ = name_ + ": " + what + " (offset " + std::to_string(offset) + ")";
        return false;
    }
    uint8_t At(size_t offset) const { return uint8_t(bytes_[offset]); }
    // Most significant byte first: 01 E0 gives 1 * 256 + 224 = 480. A count above 4 would push the
    // first bytes out of the result.
    uint32_t Big(size_t offset, int count) const {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 8 | At(offset + size_t(i));
        return v;
    }

    // The header chunk; `pos` moves past it.
    bool Header(MidiSong& song, int& division, size_t& pos) {
        if (bytes_.size() < 4 || bytes_.compare(0, 4, "MThd") != 0)
            return Fail("not a MIDI file (it does not start with MThd)", 0);
        if (bytes_.size() < kChunkHeader) return Fail("the file ends inside its header", bytes_.size());
        const uint32_t length = Big(4, 4);
        if (length < kHeaderLength)
            return Fail("a header of " + std::to_string(length) + " bytes, fewer than " + std::to_string(kHeaderLength),
                        4);
        // The length is compared with what remains instead of being added to an offset, so a huge
        // value cannot wrap around. The size check above keeps the subtraction from going below
        // zero.
        if (length > bytes_.size() - kChunkHeader) return Fail("the file ends inside its header", bytes_.size());
        song.Format = int(Big(8, 2));
        if (song.Format == 2) return Fail("a type 2 file (independent patterns) cannot be played as one song", 8);
        if (song.Format > 2) return Fail("unknown file type " + std::to_string(song.Format), 8);
        song.Tracks = int(Big(10, 2));
        if (song.Tracks == 0) return Fail("no tracks", 10);
        if (song.Format == 0 && song.Tracks != 1)
            return Fail("a type 0 file with " + std::to_string(song.Tracks) + " tracks (it has one)", 10);
        division = int(Big(12, 2));
        if (division == 0) return Fail("a time division of 0 ticks", 12);
        // With the top bit set, the high byte is a negative frame rate and the low byte the ticks
        // per frame. 0xE728 has 0xE7 = -25 and 0x28 = 40, so 25 * 40 = 1000 ticks per second.
        // Otherwise the whole number is ticks per quarter note.
        if (division & 0x8000) {
            const int fps = -int(int8_t(uint8_t(division >> 8)));
            if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
                return Fail("SMPTE time at " + std::to_string(fps) + " frames per second (24, 25, 29 or 30)", 12);
            if ((division & 0xFF) == 0) return Fail("SMPTE time with 0 ticks per frame", 13);
        }
        // Uses the stated length, so a header longer than six bytes is skipped whole.
        pos = kChunkHeader + length;
        return true;
    }

    // A variable-length quantity at `pos` within `end`.
    bool Quantity(size_t& pos, size_t end, uint32_t& value, int track, size_t eventStart) {
        // Each byte brings seven bits, and a set top bit means another follows: 81 48 gives 1 *
        // 128 + 72 = 200. Four bytes make at most 28 bits, which fit the result.
        value = 0;
        for (int i = 0; i < kMaxDeltaBytes; ++i) {
            if (pos >= end) return Fail("track " + std::to_string(track) + " ends inside an event", eventStart);
            uint8_t b = At(pos++);
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return Fail("a number longer than " + std::to_string(kMaxDeltaBytes) + " bytes", pos - kMaxDeltaBytes);
    }

    // Track `track`'s events from `begin` to `end`, appended.
    bool Track(int track, size_t begin, size_t end, std::vector<TickEvent>& events, std::vector<TempoChange>& tempos,
               int64_t& endTick) {
        const std::string ends = "track " + std::to_string(track) + " ends inside an event";
        size_t pos = begin;
        int64_t tick = 0;
        // The last channel status, for messages that leave theirs out. 0 means none yet, and
        // cannot be mistaken for a status since those have the top bit set.
        uint8_t running = 0;
        while (pos < end) {
            const size_t start = pos;
            uint32_t delta = 0;
            if (!Quantity(pos, end, delta, track, start)) return false;
            // Times in the file are distances from the previous event, so skipped events must
            // advance the tick as well.
            tick += delta;
            if (pos >= end) return Fail(ends, start);
            const size_t statusAt = pos;
            uint8_t status = At(pos);
            if (status & 0x80) {
                ++pos;
            } else {
                if (!running) return Fail("a data byte (" + Hex(status) + ") with no status before it", statusAt);
                // The byte just read is already data, so `pos` stays on it. After 90 3C 40, the
                // bytes 00 3E 40 are a delta of 0 and another 0x90 message.
                status = running;
            }
            if (status == kMetaEvent) {
                if (pos >= end) return Fail(ends, start);
                const uint8_t type = At(pos++);
                uint32_t length = 0;
                if (!Quantity(pos, end, length, track, start)) return false;
                // Quantity leaves `pos` at or before `end`, so this subtraction cannot wrap; the
                // same holds for the length checks below.
                if (length > end - pos) return Fail(ends, start);
                if (type == kMetaEndOfTrack) {
                    // Includes the delta before the end marker, so a rest after the last note
                    // counts towards the song's length.
                    endTick = tick;
                    return true; // what follows in the chunk is not the track's
                }
                if (type == kMetaTempo) {
                    if (length != 3)
                        return Fail("a tempo event of " + std::to_string(length) + " bytes (it has 3)", statusAt);
                    // 07 A1 20 is 500000 microseconds per quarter note, or 120 beats per minute.
                    // Zero is refused because time would stand still.
                    const uint32_t micros = Big(pos, 3);
                    if (micros == 0) return Fail("a tempo of 0 microseconds per quarter note", pos);
                    tempos.push_back({tick, int64_t(micros)});
                }
                pos += length;
            } else if (status == kSysEx || status == kSysExEscape) {
                uint32_t length = 0;
                if (!Quantity(pos, end, length, track, start)) return false;
                if (length > end - pos) return Fail(ends, start);
                pos += length;
                // A system exclusive event cancels the running status, so the next channel message
                // must bring its own. Meta events leave it as it was.
                running = 0;
            } else if (status >= 0xF0) {
                return Fail("status " + Hex(status) + ", which only a live MIDI wire carries", statusAt);
            } else {
                const int data = DataBytes(status);
                if (size_t(data) > end - pos) return Fail(ends, start);
                // The time stays 0 until ParseMidiFile fills it in from the tempo map. The last
                // field is the message's length with its status, 2 or 3.
                MidiFileEvent event{0, {status, 0, 0}, uint8_t(1 + data)};
                for (int i = 0; i < data; ++i) {
                    const uint8_t b = At(pos + size_t(i));
                    if (b & 0x80) return Fail("status " + Hex(b) + " inside a message", pos + size_t(i));
                    event.Bytes[1 + i] = b;
                }
                pos += size_t(data);
                running = status;
                events.push_back({tick, event});
            }
            // A track without an end marker ends at its last event.
            endTick = tick;
        }
        return true;
    }

private:
    const std::string& bytes_;
    const std::string& name_;
    std::string& error_;
};

// Ticks to seconds by the tempo map (PPQ) or the SMPTE frame rate.
class TempoMap {
public:
    // Works out the second at which each change takes effect, so that Seconds needs only one
    // segment. At 480 ticks per quarter, a tempo of 500000 from tick 0 and 250000 from tick 960
    // give starts of 0 and 960 * 0.5 / 480 = 1 second.
    TempoMap(int division, std::vector<TempoChange> tempos) : division_(division), tempos_(std::move(tempos)) {
        // Stable, so of several changes at one tick the one read last stays last, and that is the
        // one Seconds picks.
        std::stable_sort(tempos_.begin(), tempos_.end(),
                         [](const TempoChange& a, const TempoChange& b) { return a.Tick < b.Tick; });
        double seconds = 0;
        int64_t tick = 0, micros = kMidiFileDefaultTempo;
        for (const TempoChange& t : tempos_) {
            seconds += double(t.Tick - tick) * double(micros) * kMicroseconds / Ticks();
            starts_.push_back(seconds);
            tick = t.Tick;
            micros = t.MicrosPerQuarter;
        }
    }

    double Seconds(int64_t tick) const {
        if (division_ & 0x8000) {
            const int fps = -int(int8_t(uint8_t(division_ >> 8)));
            // A rate of 29 stands for 30000/1001, about 29.97 frames per second. Tempo changes
            // play no part in SMPTE time.
            const double frames = fps == 29 ? 30000.0 / 1001.0 : double(fps);
            return double(tick) / (frames * double(division_ & 0xFF));
        }
        // The last change at or before the tick.
        auto after = std::upper_bound(tempos_.begin(), tempos_.end(), tick,
                                      [](int64_t t, const TempoChange& c) { return t < c.Tick; });
        // Before the first change, or with no change at all, the default tempo holds from tick 0.
        if (after == tempos_.begin()) return double(tick) * kMidiFileDefaultTempo * kMicroseconds / Ticks();
        const size_t i = size_t(after - tempos_.begin()) - 1;
        // With the starts of 0 and 1 second from the constructor's example, tick 1440 is 1 + 480 *
        // 0.25 / 480 = 1.25 seconds.
        return starts_[i] +
               double(tick - tempos_[i].Tick) * double(tempos_[i].MicrosPerQuarter) * kMicroseconds / Ticks();
    }

private:
    double Ticks() const { return double(division_); } // per quarter note
    int division_;
    std::vector<TempoChange> tempos_;
    std::vector<double> starts_; // seconds at each change
};

} // namespace

// A string shorter than four bytes compares unequal, so it needs no length check.
bool LooksLikeMidiFile(const std::string& bytes) { return bytes.compare(0, 4, "MThd") == 0; }

bool ParseMidiFile(const std::string& bytes, const std::string& name, MidiSong& out, std::string& error) {
    // Cleared first and filled only at the end, so a failed parse leaves an empty song and not
    // half of one.
    out = MidiSong();
    MidiSong song;
    Reader reader(bytes, name, error);
    int division = 0;
    size_t pos = 0;
    if (!reader.Header(song, division, pos)) return false;
    std::vector<TickEvent> events;
    std::vector<TempoChange> tempos;
    int64_t endTick = 0;
    int found = 0;
    // Counts track chunks only, and stops once the header's number is reached; bytes after the
    // last of them are not looked at.
    while (found < song.Tracks) {
        if (pos >= bytes.size())
            return reader.Fail("the header names " + std::to_string(song.Tracks) + " tracks, the file holds " +
                                   std::to_string(found),
                               bytes.size());
        if (bytes.size() - pos < kChunkHeader) return reader.Fail("the file ends inside a chunk header", pos);
        const uint32_t length = reader.Big(pos + 4, 4);
        const size_t begin = pos + kChunkHeader;
        if (length > bytes.size() - begin)
            return reader.Fail("track " + std::to_string(found + 1) + " is " + std::to_string(length) +
                                   " bytes long, but the file ends after " + std::to_string(bytes.size() - begin),
                               pos + 4);
        if (bytes.compare(pos, 4, "MTrk") == 0) {
            int64_t trackEnd = 0;
            if (!reader.Track(found + 1, begin, begin + length, events, tempos, trackEnd)) return false;
            // The song lasts as long as its longest track.
            endTick = std::max(endTick, trackEnd);
            ++found;
        } // other chunks are read past, as the format asks
        pos = begin + length;
    }
    // Tracks were appended in order, so a stable sort keeps track order, then file order, at one tick.
    std::stable_sort(events.begin(), events.end(),
                     [](const TickEvent& a, const TickEvent& b) { return a.Tick < b.Tick; });
    // Built after the loop because a later track may still hold a tempo change for an early tick.
    TempoMap map(division, std::move(tempos));
    song.Events.reserve(events.size());
    for (const TickEvent& e : events) {
        MidiFileEvent event = e.Event;
        event.Seconds = map.Seconds(e.Tick);
        song.Events.push_back(event);
    }
    song.EndSeconds = map.Seconds(endTick);
    out = std::move(song);
    return true;
}

bool ReadSongFile(const std::string& path, size_t patternMax, std::string& bytes, std::string& error) {
    const bool useStdin = path == "-";
    const std::string name = useStdin ? "<stdin>" : path;
    FILE* f = useStdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        error = name + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    bytes.clear();
    int readErrno = 0;
    // The first four bytes say which limit holds.
    bool read = textfile::ReadText(f, 3, bytes, readErrno);
    if (read && bytes.size() > 3)
        read = textfile::ReadText(f, LooksLikeMidiFile(bytes) ? kMidiFileMaxBytes : patternMax, bytes, readErrno);
    // Closed before the error is reported, which works because the read's error number was saved
    // in `readErrno`. Standard input is left open.
    if (!useStdin) std::fclose(f);
    if (!read) {
        error = name + ": cannot read (" + std::strerror(readErrno) + ")";
        return false;
    }
    // Only the MIDI limit is enforced here; `patternMax` is just passed to the read, and its
    // excess raises no error in this function.
    if (LooksLikeMidiFile(bytes) && bytes.size() > kMidiFileMaxBytes) {
        error = name + ": larger than " + std::to_string(kMidiFileMaxBytes) + " bytes";
        return false;
    }
    return true;
}

} // namespace cli
