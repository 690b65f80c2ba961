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
#include <memory>

namespace cli {

namespace {

constexpr int kStopWaitMs = 2000; // a running server answers within a few periods

void SleepMs(int ms) {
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

} // namespace

bool LiveSession::Ended() const { return stream_->Ended(); }

bool LiveSession::Over() const { return stream_->Ended() || output_->ServerGone() || output_->RateChanged(); }

int RunLive(const LiveOptions& o, const std::function<void(LiveSession&)>& body) {
    const std::string who = "lumo " + o.Command;
    std::string error;

    Pattern pattern;
    MidiSong song;
    bool midi = false;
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
    SoundOptions sound = o.Sound;
    if (!LoadSoundPatch(sound, error) || !TakePatternPatch(sound, pattern, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    MachineHost host;
    if (!midi && !host.Load(o.MachinePath.empty() ? DefaultMachinePath() : o.MachinePath)) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), host.Error().c_str());
        return kExitUsage;
    }

    // Left alive when the server stops answering: its abandoned client may
    // still call it.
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

    // Everything the audio thread touches is made here, before activation.
    MachineBase* machine = nullptr;
    Sequencer sequencer;
    std::unique_ptr<MidiPlayer> player;
    MidiSequencer songSequencer;
    std::unique_ptr<LiveStream> streamHolder;
    if (midi) {
        player.reset(new MidiPlayer(rate));
        if (!sound.PatchPath.empty()) player->LoadPatch(sound.Patch); // else the player's own default, which holds
        player->Stage() = MakeOutputStage(sound, rate);
        songSequencer.Prepare(player.get(), song, std::llround(kDefaultTailSeconds * rate));
        streamHolder.reset(new LiveStream(&songSequencer));
    } else {
        host.Start({rate, pattern.Tracks, output.MaxBuffer()}, pattern.Tempo, pattern.RowsPerBeat);
        if (!ApplySoundPatch(sound, host, error)) {
            std::fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str());
            output.Close();
            return kExitUsage;
        }
        machine = host.Machine();
        SequencerSettings settings = host.Sequencing();
        settings.TailFrames = std::llround(kDefaultTailSeconds * rate); // as `lumo render` by default
        settings.Loop = o.Loop;
        sequencer.Prepare(machine, pattern, settings);
        streamHolder.reset(new LiveStream(&sequencer));
        streamHolder->Stage = MakeOutputStage(sound, rate);
    }
    LiveStream& stream = *streamHolder;
    output.SetRender(LiveStream::Render, &stream);

    int status = kExitOk;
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
    session.machine_ = machine;
    session.output_ = &output;
    session.stream_ = &stream;
    body(session);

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

} // namespace cli
