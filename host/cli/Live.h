// Live playback for the host's commands: a pattern played through one
// machine in real time on JACK's thread, while the calling thread does what
// the command wants (waits, or runs the editor on the same machine).
#pragma once

#include "host/cli/SoundOptions.h"
#include "interface/HostInterface.h"

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct LiveOptions {
    std::string Command = "play";   // names the command in messages: "lumo play: ..."
    std::string MachinePath;        // the machine library; empty: lumo.so beside this program
    std::string PatternPath;        // empty: the built-in demo; "-": standard input; a MIDI file for play
    bool Loop = false;              // start again at row 0 instead of ending
    bool Connect = true;            // false: leave the output unconnected
    std::vector<std::string> Ports; // connect to these; empty: the system playback ports
    std::string ClientName = "lumo";
    SoundOptions Sound; // the patch (its file not yet read), gain and DC block
};

class JackOutput;
class LiveStream;

// What the body sees while the pattern plays.
class LiveSession {
public:
    // The running machine (null for a MIDI song, which plays on the MIDI
    // player's own). The body may call RunCommand on it; the audio thread
    // calls only ApplyValues and Render.
    MachineBase* Machine() const { return machine_; }
    // True once playback cannot go on: the stream ended (never when looping),
    // or the server went away or changed its rate.
    bool Over() const;
    bool Ended() const;

private:
    friend int RunLive(const LiveOptions&, const std::function<void(LiveSession&)>&);
    MachineBase* machine_ = nullptr;
    const JackOutput* output_ = nullptr;
    const LiveStream* stream_ = nullptr;
};

// Host thread. Loads the pattern and the machine, opens a JACK client (never
// starting a server), prepares everything the audio thread needs, starts
// playing, runs `body` on the calling thread, then stops, closes the client,
// prints a summary line (xruns, peak callback load) on stderr and returns the
// exit status: 0 played, 1 the audio side failed, 2 bad input or no server.
// Failures are one line on stderr.
int RunLive(const LiveOptions& options, const std::function<void(LiveSession&)>& body);

} // namespace cli
