// MIDI files: the reader (events, times by the tempo map, errors with their
// offsets), the sequencer that plays them into the MIDI player (note times
// against the tempo map, no stuck notes) and `lumo render` of a MIDI file.
#include "frontend/MidiPlayer.h"
#include "host/cli/MidiFile.h"
#include "host/cli/MidiSequencer.h"
#include "tests/support/Run.h"
#include "tests/support/SmfWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using support::Big;
using support::Bytes;
using support::SmfEvent;
using support::SmfHeader;
using support::SmfTrack;
using support::Tempo;

// Ticks per quarter note in the test files. A file with no tempo event runs at 120 bpm, so 480
// ticks last 0.5 s and a tick lasts 1/960 s.
constexpr int kPpq = 480;

// One message the reader must hand back, at its time from the start of the song. Bytes is the
// whole message with its status, even where the file left the status out.
struct Expected {
    double Seconds;
    std::vector<uint8_t> Bytes;
};

// Tempo 120 bpm to tick 960 (1 s), then 240 bpm; notes in a second track.
std::string TempoChangeSong() {
    // The numbers before the events are deltas, counted from the event before in the same track.
    // Track 2 therefore has events at ticks 0, 960, 960 and 1440; the last 480 ticks run at 250000
    // microseconds a quarter, so the song ends at 1 + 0.25 = 1.25 s.
    return SmfHeader(1, 2, kPpq) + SmfTrack({{0, Bytes(Tempo(500000))}, {960, Bytes(Tempo(250000))}}) +
           SmfTrack({{0, {0x90, 60, 100}}, {960, {0x80, 60, 0}}, {0, {0x91, 64, 90}}, {480, {0x81, 64, 0}}});
}

TEST(MidiFileRead, EventsAndTheirTimes) {
    // F0, a length of 3, then three bytes of which the last is F7. The reader must skip it by its
    // length and report no event for it.
    const std::string sysex = std::string("\xF0\x03\x7E\x09\xF7", 5);
    // A text meta event of two bytes. The running-status case puts it between two notes written
    // without a status, so {60, 0} after it must still come back as 0x90 60 0.
    const std::string text = std::string("\xFF\x01\x02hi", 5);
    struct Case {
        const char* Name;
        std::string File;
        std::vector<Expected> Events;
        // The song's end, which can lie after its last event: in the first case the note-off is at
        // 0.5 s and the track runs on for 240 ticks, which gives 0.75 s.
        double End;
    } cases[] = {
        {"type 0",
         SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0x90, 60, 100}}, {480, {0x80, 60, 64}}}, 240),
         {{0, {0x90, 60, 100}}, {0.5, {0x80, 60, 64}}},
         0.75},
        {"type 1 with a tempo change",
         TempoChangeSong(),
         {{0, {0x90, 60, 100}}, {1.0, {0x80, 60, 0}}, {1.0, {0x91, 64, 90}}, {1.25, {0x81, 64, 0}}},
         1.25},
        {"running status, through a meta event",
         SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0x90, 60, 100}}, {240, {62, 100}}, {0, Bytes(text)}, {240, {60, 0}}}),
         {{0, {0x90, 60, 100}}, {0.25, {0x90, 62, 100}}, {0.5, {0x90, 60, 0}}},
         0.5},
        {"one data byte: program change, channel pressure",
         SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0xC3, 5}}, {480, {0xD0, 40}}, {0, {0xB0, 7, 90}}}),
         {{0, {0xC3, 5}}, {0.5, {0xD0, 40}}, {0.5, {0xB0, 7, 90}}},
         0.5},
        {"system exclusive and a foreign chunk read past",
         SmfHeader(1, 2, kPpq) + "XFIR" + Big(2, 4) + "ab" + SmfTrack({{0, Bytes(sysex)}}) +
             SmfTrack({{480, {0x90, 60, 1}}}),
         {{0.5, {0x90, 60, 1}}},
         0.5},
        // SMPTE: 25 frames of 40 ticks, a millisecond a tick, whatever the tempo.
        {"SMPTE time",
         SmfHeader(0, 1, 0xE728) + SmfTrack({{0, Bytes(Tempo(250000))}, {1000, {0x90, 60, 1}}}),
         {{1.0, {0x90, 60, 1}}},
         1.0},
        // Tracks run on at one tick in their order; a tempo in the second track holds for all.
        {"tempo from any track, same tick in track order",
         SmfHeader(1, 2, kPpq) + SmfTrack({{480, {0x92, 70, 5}}, {480, {0x92, 71, 5}}}) +
             SmfTrack({{480, {0x93, 50, 5}}, {0, Bytes(Tempo(1000000))}}),
         {{0.5, {0x92, 70, 5}}, {0.5, {0x93, 50, 5}}, {1.5, {0x92, 71, 5}}},
         1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        cli::MidiSong song;
        std::string error;
        ASSERT_TRUE(cli::ParseMidiFile(c.File, "s.mid", song, error)) << error;
        // Fatal, as is the size check in the loop, because the comparisons that follow index by
        // the expected counts.
        ASSERT_EQ(song.Events.size(), c.Events.size());
        for (size_t i = 0; i < c.Events.size(); ++i) {
            // The tolerance only forgives rounding in the sum of tempo segments; it is far shorter
            // than one sample at any audio rate.
            EXPECT_NEAR(song.Events[i].Seconds, c.Events[i].Seconds, 1e-12) << i;
            ASSERT_EQ(song.Events[i].Size, c.Events[i].Bytes.size()) << i;
            for (size_t b = 0; b < c.Events[i].Bytes.size(); ++b)
                EXPECT_EQ(song.Events[i].Bytes[b], c.Events[i].Bytes[b]);
        }
        EXPECT_NEAR(song.EndSeconds, c.End, 1e-12);
    }
}

// Offsets count from the start of the whole file. The header chunk takes 14 bytes, with its length
// at 4, type at 8, track count at 10 and division at 12. The first track chunk then starts at 14,
// with its length at 18 and its data at 22, so after a one-byte delta the first status is at 23.
TEST(MidiFileRead, FaultsNameTheirOffset) {
    // The track data is 13 bytes: 4 for the note-on, 5 for the note-off, whose delta of 480 needs
    // two bytes, and 4 for the end of track. Cutting 3 bytes off the file leaves the 10 that the
    // truncation case names.
    const std::string good = SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0x90, 60, 100}}, {480, {0x80, 60, 0}}});
    struct Case {
        std::string File;
        // The full message expected, or null for a file that must be read without error.
        const char* Error;
    } cases[] = {
        {"RIFF....", "s.mid: not a MIDI file (it does not start with MThd) (offset 0)"},
        {good.substr(0, 10), "s.mid: the file ends inside its header (offset 10)"},
        {"MThd" + Big(4, 4) + Big(0, 2) + Big(1, 2), "s.mid: a header of 4 bytes, fewer than 6 (offset 4)"},
        {SmfHeader(2, 1, kPpq), "s.mid: a type 2 file (independent patterns) cannot be played as one song (offset 8)"},
        {SmfHeader(0, 2, kPpq), "s.mid: a type 0 file with 2 tracks (it has one) (offset 10)"},
        {SmfHeader(1, 0, kPpq), "s.mid: no tracks (offset 10)"},
        {SmfHeader(0, 1, 0), "s.mid: a time division of 0 ticks (offset 12)"},
        {SmfHeader(1, 2, kPpq) + SmfTrack({}), "s.mid: the header names 2 tracks, the file holds 1 (offset 26)"},
        // The truncated file: its track says more bytes than there are.
        {good.substr(0, good.size() - 3), "s.mid: track 1 is 13 bytes long, but the file ends after 10 (offset 18)"},
        {good.substr(0, 20), "s.mid: the file ends inside a chunk header (offset 14)"},
        {SmfHeader(0, 1, kPpq) + SmfTrack({{0, {60, 100}}}),
         "s.mid: a data byte (0x3C) with no status before it (offset 23)"},
        {SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0x90, 60, 0x90}}}), "s.mid: status 0x90 inside a message (offset 25)"},
        {SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0x90, 60}}}, 0, false),
         "s.mid: track 1 ends inside an event (offset 22)"},
        {SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0xFF, 0x51, 0x02, 1, 2}}}),
         "s.mid: a tempo event of 2 bytes (it has 3) (offset 23)"},
        {SmfHeader(0, 1, kPpq) + SmfTrack({{0, Bytes(Tempo(0))}}),
         "s.mid: a tempo of 0 microseconds per quarter note (offset 26)"},
        {SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0xF8}}}),
         "s.mid: status 0xF8, which only a live MIDI wire carries (offset 23)"},
        {SmfHeader(0, 1, kPpq) + SmfTrack({{0x0FFFFFFF, {0x90, 60, 1}}}, 0, false) + "",
         nullptr}, // the longest delta is fine
        {SmfHeader(0, 1, kPpq) + "MTrk" + Big(5, 4) + "\x81\x81\x81\x81\x01",
         "s.mid: a number longer than 4 bytes (offset 22)"},
    };
    for (const Case& c : cases) {
        cli::MidiSong song;
        std::string error;
        const bool ok = cli::ParseMidiFile(c.File, "s.mid", song, error);
        if (!c.Error) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.Error);
        // A failed read must not leave part of a song behind for a caller to play.
        EXPECT_TRUE(song.Events.empty());
    }
}

// Each event lands on the sample nearest its time by the tempo map, at any
// rate; a note from silence is heard from that sample on.
TEST(MidiFilePlay, NoteTimesFollowTheTempoMap) {
    // 120 bpm to 1 s, then 240 bpm: notes at ticks 0, 960, 1200, 1440 of 480 a quarter.
    const double expected[] = {0, 1.0, 1.125, 1.25};
    // Past tick 960 a quarter lasts 0.25 s, so each delta of 240 ticks adds 0.125 s: tick 1200 is
    // at 1.125 s and tick 1440 at 1.25 s.
    const std::string file =
        SmfHeader(1, 2, kPpq) + SmfTrack({{0, Bytes(Tempo(500000))}, {960, Bytes(Tempo(250000))}}) +
        SmfTrack({{0, {0x90, 40, 100}}, {960, {0x80, 40, 0}}, {240, {0x90, 52, 100}}, {240, {0x80, 52, 0}}});
    cli::MidiSong song;
    std::string error;
    ASSERT_TRUE(cli::ParseMidiFile(file, "s.mid", song, error)) << error;
    for (int rate : {22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        auto player = std::make_unique<MidiPlayer>(rate);
        cli::MidiSequencer sequencer;
        // The last argument is the tail in frames played after the song's end; none is needed to
        // look at event times.
        sequencer.Prepare(player.get(), song, 0);
        const std::vector<cli::MidiFrameEvent>& events = sequencer.Events();
        ASSERT_EQ(events.size(), 5u); // and the closing all-notes-off
        // An exact match is not possible at each rate: 1.125 s is 24806.25 samples at 22050. One
        // millisecond is about 22 samples there.
        for (size_t i = 0; i < 4; ++i) EXPECT_LE(std::fabs(double(events[i].Frame) / rate - expected[i]), 0.001) << i;
        // The last track ends with its last note-off, so the closing all-notes-off shares that
        // event's frame.
        EXPECT_EQ(events[4].Frame, events[3].Frame);
    }
    // The second note alone, after the change: silence up to its sample, sound from it.
    const std::string late = SmfHeader(1, 2, kPpq) +
                             SmfTrack({{0, Bytes(Tempo(500000))}, {960, Bytes(Tempo(250000))}}) +
                             SmfTrack({{1200, {0x90, 52, 100}}, {480, {0x80, 52, 0}}});
    // This reads into the song that still holds the first file's events. They must be replaced, or
    // the old note at tick 0 would sound and the search for the first sample would stop too early.
    ASSERT_TRUE(cli::ParseMidiFile(late, "s.mid", song, error)) << error;
    const int rate = 44100;
    auto player = std::make_unique<MidiPlayer>(rate);
    cli::MidiSequencer sequencer;
    sequencer.Prepare(player.get(), song, 0);
    std::vector<float> out, buffer(256);
    while (!sequencer.Finished()) {
        const int n = sequencer.Process(buffer.data(), int(buffer.size()));
        // Only the n frames that Process reports are kept, as the last block may be shorter than
        // the buffer.
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    // If nothing sounds, first ends at out.size(), about 1.375 s in, and the check below still
    // fails as it should.
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;
    EXPECT_LE(std::fabs(double(first) / rate - 1.125), 0.001) << first;
}

// Keys the file leaves down, by a missing note-off or a pedal it never lifts,
// go up where the song ends: after their release every voice is at rest.
TEST(MidiFilePlay, NoStuckNotes) {
    // Controller 64 at 127 holds the pedal down. Key 60 gets no note-off, key 67 gets one while
    // the pedal is down, and key 72 starts at tick 240 and gets none. The track ends at tick 480,
    // 0.5 s in, with all three still held.
    const std::string file = SmfHeader(0, 1, kPpq) + SmfTrack({{0, {0xB0, 64, 127}},
                                                               {0, {0x90, 60, 100}},
                                                               {0, {0x90, 67, 100}},
                                                               {240, {0x80, 67, 0}},
                                                               {0, {0x90, 72, 100}}},
                                                              240);
    cli::MidiSong song;
    std::string error;
    ASSERT_TRUE(cli::ParseMidiFile(file, "s.mid", song, error)) << error;
    const int rate = 44100;
    auto player = std::make_unique<MidiPlayer>(rate);
    // Hold is set on every record so that the notes last until they are released and cannot fade
    // out before the song ends.
    for (int r = 0; r < Patch::kRecordCount; ++r) player->Patch().Record(r).Hold = true;
    cli::MidiSequencer sequencer;
    // Three seconds of tail give the releases time to finish before the last check.
    sequencer.Prepare(player.get(), song, 3 * rate);
    std::vector<float> out(256);
    int soundingAtEnd = -1;
    while (!sequencer.Finished()) {
        sequencer.Process(out.data(), int(out.size()));
        // Read once, in the first block that reaches the end frame, 22050. That block ends at most
        // 255 frames past it, when the releases have only begun, so the three voices still count
        // as sounding.
        if (soundingAtEnd < 0 && sequencer.Position() >= cli::FrameAt(song.EndSeconds, rate))
            soundingAtEnd = player->LastSounding();
    }
    EXPECT_EQ(soundingAtEnd, 3) << "three keys held by hold and pedal at the end";
    EXPECT_EQ(player->LastSounding(), 0) << "a voice still sounds after the tail";
}

TEST(MidiFileRender, FaultsExitTwoAndWriteNothing) {
    support::TempDir dir;
    const std::string good = TempoChangeSong();
    dir.Write("cut.mid", good.substr(0, good.size() - 5));
    support::RunResult r = support::RunLumo("render cut.mid -o out.wav", dir.Dir());
    EXPECT_EQ(r.Status, 2);
    // The header takes 14 bytes and track 1 takes 27, so track 2 starts at 41 and its length
    // field, where the fault is reported, is at 45. Five bytes cut from its 22 leave 17.
    EXPECT_EQ(r.Err, "cut.mid: track 2 is 22 bytes long, but the file ends after 17 (offset 45)\n");
    EXPECT_FALSE(dir.Exists("out.wav"));
    // Longer than a render may last: the longest delta there is, at 120 bpm.
    dir.Write("long.mid", SmfHeader(0, 1, kPpq) + SmfTrack({{0x0FFFFFFF, {0x90, 60, 1}}}));
    // 0x0FFFFFFF is 268435455 ticks; at 960 ticks a second that is about 279620 s. The file itself
    // is valid, so it is the length limit that must refuse it.
    r = support::RunLumo("render long.mid -o out.wav", dir.Dir());
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("more than the 3600 s limit"), std::string::npos) << r.Err;
    EXPECT_FALSE(dir.Exists("out.wav"));
    // The song is the good one, so the refusal can only come from the option, which does not go
    // with a MIDI file.
    for (const char* bad : {"--tracks 4", "--machine lumo.so"}) {
        dir.Write("song.mid", good);
        r = support::RunLumo(std::string("render song.mid -o out.wav ") + bad, dir.Dir());
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_FALSE(dir.Exists("out.wav")) << bad;
    }
}

} // namespace
