#include "host/cli/Live.h"

#include "host/cli/Command.h"
#include "host/cli/JackOutput.h"
#include "host/cli/LiveStream.h"
#include "host/cli/MachineHost.h"
#include "host/cli/MidiFile.h"
#include "host/cli/MidiSequencer.h"
#include "host/cli/Pattern.h"
#include "host/cli/PatternOrDemo.h"
#include "host/cli/RenderJob.h"
#include "host/cli/Sequencer.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

namespace cli {

namespace {

constexpr int kStopWaitMs = 2000; // a running server answers within a few periods

void SleepMs(int ms) {
    // Whole seconds are split off because nanosleep rejects a nanosecond field of 1000000000 or
    // more: 1500 ms becomes 1 s and 500000000 ns.
    timespec t{ms / 1000, long(ms % 1000) * 1000000};
    nanosleep(&t, nullptr);
}

// The pattern or MIDI song at `path` (empty: the demo pattern).
bool LoadSong(const std::string& path, Pattern& pattern, MidiSong& song, bool& midi, std::string& error) {
    midi = false;
    if (path.empty()) return LoadPatternOrDemo(std::nullopt, pattern, error);
    std::string bytes;
    if (!ReadSongFile(path, kPatternMaxBytes, bytes, error)) return false;
    const std::string name = path == "-" ? "<stdin>" : path;
    midi = LooksLikeMidiFile(bytes);
    return midi ? ParseMidiFile(bytes, name, song, error) : ParsePattern(bytes, name, pattern, error);
}

std::string Join(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The song to play and its patch, with what live play refuses: kExitOk, or
// the usage status (said).
int LoadLiveSong(const LiveOptions& o, const std::string& who, Pattern& pattern, MidiSong& song, bool& midi,
                 SoundOptions& sound) {
    std::string error;
    if (!LoadSong(o.PatternPath, pattern, song, midi, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    if (midi && o.Command != "play") {
        std::fprintf(stderr, "%s: a MIDI file plays with lumo play\n", who.c_str());
        return kExitUsage;
    }
    if (midi && song.EndSeconds + kDefaultTailSeconds > kMaxRenderSeconds) {
        std::fprintf(stderr, "%s: the song lasts %.0f s, more than the %g s limit\n", who.c_str(), song.EndSeconds,
                     kMaxRenderSeconds);
        return kExitUsage;
    }
    if (midi && o.Loop) {
        std::fprintf(stderr, "%s: --loop is for patterns\n", who.c_str());
        return kExitUsage;
    }
    if (midi && !o.MachinePath.empty()) {
        std::fprintf(stderr, "%s: --machine is for patterns: a MIDI file plays through the built-in engine\n",
                     who.c_str());
        return kExitUsage;
    }
    sound = o.Sound;
    if (!LoadSoundPatch(sound, error) || !TakePatternPatch(sound, pattern, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

// Everything the audio thread touches, made before activation: a MIDI song
// on a player of its own, or a pattern on the host's machine.
struct LiveParts {
    MachineBase* Machine = nullptr;
    Sequencer PatternSequencer;
    std::unique_ptr<MidiPlayer> Player;
    MidiSequencer SongSequencer;
    std::unique_ptr<LiveStream> Stream;
};

// Makes `parts` for the song at the server's `rate`; false when the patch
// does not take (said in `error`).
bool PrepareParts(LiveParts& parts, const LiveOptions& o, bool midi, const MidiSong& song, const Pattern& pattern,
                  const SoundOptions& sound, MachineHost& host, int rate, int maxBuffer, std::string& error) {
    if (midi) {
        parts.Player.reset(new MidiPlayer(rate));
        if (!sound.PatchPath.empty())
            parts.Player->LoadPatch(sound.Patch); // else the player's own default, which holds
        parts.Player->Stage() = MakeOutputStage(sound, rate);
        parts.SongSequencer.Prepare(parts.Player.get(), song, std::llround(kDefaultTailSeconds * rate));
        parts.Stream.reset(new LiveStream(&parts.SongSequencer));
        return true;
    }
    host.Start({rate, pattern.Tracks, maxBuffer}, pattern.Tempo, pattern.RowsPerBeat);
    if (!ApplySoundPatch(sound, host, error)) return false;
    parts.Machine = host.Machine();
    SequencerSettings settings = host.Sequencing();
    settings.TailFrames = std::llround(kDefaultTailSeconds * rate); // as `lumo render` by default
    settings.Loop = o.Loop;
    parts.PatternSequencer.Prepare(parts.Machine, pattern, settings);
    parts.Stream.reset(new LiveStream(&parts.PatternSequencer));
    parts.Stream->Stage = MakeOutputStage(sound, rate);
    return true;
}

// Stops the stream and closes the client, then says how the play ended and
// gives the exit status. `owned` is let go when the server stops answering:
// its abandoned client may still call it.
int StopAndReport(const std::string& who, LiveStream& stream, std::unique_ptr<JackOutput>& owned,
                  const Sequencer& sequencer, int rate) {
    JackOutput& output = *owned;
    int status = kExitOk;
    stream.RequestStop();
    for (int waited = 0; !stream.Stopped() && !output.ServerGone() && waited < kStopWaitMs; ++waited) SleepMs(1);
    if (!output.CloseWithin(kStopWaitMs)) {
        owned.release();
        std::fprintf(stderr, "%s: the JACK server does not answer; stopped without it\n", who.c_str());
        status = kExitFailure;
    } else if (output.ServerGone()) {
        std::fprintf(stderr, "%s: the JACK server went away\n", who.c_str());
        status = kExitFailure;
    } else if (sequencer.Overran()) {
        std::fprintf(stderr, "%s: the machine wrote past its buffer; stopped\n", who.c_str());
        status = kExitFailure;
    } else if (output.RateChanged()) {
        std::fprintf(stderr, "%s: the JACK server changed its sample rate; stopped\n", who.c_str());
        status = kExitFailure;
    }
    JackStats s = output.Stats();
    std::fprintf(stderr, "%s: played %.2f s (%lld frames at %d Hz, period %d), %d xrun%s, peak callback load %.1f%%\n",
                 who.c_str(), double(stream.Frames()) / rate, static_cast<long long>(stream.Frames()), rate,
                 s.BufferSize, s.Xruns, s.Xruns == 1 ? "" : "s", s.PeakLoad * 100);
    return status;
}

} // namespace

// Defined here because Live.h only forward-declares LiveStream and JackOutput.
bool LiveSession::Ended() const { return stream_->Ended(); }

bool LiveSession::Over() const { return stream_->Ended() || output_->ServerGone() || output_->RateChanged(); }

int RunLive(const LiveOptions& o, const std::function<void(LiveSession&)>& body) {
    const std::string who = "lumo " + o.Command;
    Pattern pattern;
    MidiSong song;
    bool midi = false;
    SoundOptions sound;
    if (const int refused = LoadLiveSong(o, who, pattern, song, midi, sound); refused != kExitOk) return refused;
    MachineHost host;
    if (!midi && !host.Load(o.MachinePath.empty() ? DefaultMachinePath() : o.MachinePath)) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), host.Error().c_str());
        return kExitUsage;
    }

    // Left alive when the server stops answering: its abandoned client may
    // still call it.
    std::string error;
    auto owned = std::make_unique<JackOutput>();
    JackOutput& output = *owned;
    switch (output.Open(o.ClientName, error)) {
    case JackOpen::Ok: break;
    case JackOpen::NoServer: std::fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str()); return kExitUsage;
    case JackOpen::Failed: std::fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str()); return kExitFailure;
    }
    const int rate = output.Rate();
    if (!midi && pattern.Rate > 0 && pattern.Rate != rate)
        std::fprintf(stderr, "%s: the pattern asks for %d Hz; playing at the server's %d Hz\n", who.c_str(),
                     pattern.Rate, rate);

    LiveParts parts;
    if (!PrepareParts(parts, o, midi, song, pattern, sound, host, rate, output.MaxBuffer(), error)) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str());
        output.Close();
        return kExitUsage;
    }
    LiveStream& stream = *parts.Stream;
    output.SetRender(LiveStream::Render, &stream);

    std::vector<std::string> connected;
    if (!output.Activate(error) || (o.Connect && !output.Connect(o.Ports, connected, error))) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str());
        output.Close();
        return kExitFailure;
    }
    // Started only now, so a recorder on the connected ports hears the first sample.
    stream.Start();
    std::fprintf(stderr, "%s: playing %s%s at %d Hz on %s%s%s\n", who.c_str(),
                 o.PatternPath.empty() ? "the demo" : o.PatternPath.c_str(), o.Loop ? " in a loop" : "", rate,
                 output.PortName().c_str(), connected.empty() ? "" : " -> ", Join(connected).c_str());

    LiveSession session;
    session.machine_ = parts.Machine;
    session.output_ = &output;
    session.stream_ = &stream;
    body(session);
    return StopAndReport(who, stream, owned, parts.PatternSequencer, rate);
}

} // namespace cli
