// One machine as the command-line host runs it: the library it comes from,
// the machine, what the host hands it (timing record, services, scratch
// buffer) and the three numbers every part of a run must agree on (rate,
// track count, buffer size). They are set here once; the sequencer and the
// WAV writer read them from here.
#pragma once

#include "host/cli/HostEnvironment.h"
#include "host/cli/MachineLibrary.h"
#include "host/cli/Sequencer.h"
#include "interface/HostInterface.h"

#include <memory>
#include <string>

namespace cli {

struct HostFormat {
    int Rate = 0;      // samples per second, the machine's AudioRate
    int Tracks = 0;    // the machine's track count
    int MaxBuffer = 0; // the longest Render; the scratch buffer holds this many
};

class MachineHost {
public:
    MachineHost() = default;
    ~MachineHost(); // destroys the machine, then closes the library
    MachineHost(const MachineHost&) = delete;
    MachineHost& operator=(const MachineHost&) = delete;

    // Host thread, first. Loads the library, checks its descriptor and creates
    // the machine. On failure returns false and Error() says why in one line;
    // a library whose CreateMachine gives no machine is as unusable as one
    // that does not load ("PATH: CreateMachine returned no machine"), and so
    // is one whose machine has no track blocks.
    bool Load(const std::string& path);

    // Host thread, after Load. Hands the machine its timing record (at
    // format.Rate and the given tempo) and its services, initializes it and
    // sets format.Tracks, held within the descriptor's MinTracks to MaxTracks,
    // as its track count; so no more track blocks are written than the
    // machine has.
    void Start(const HostFormat& format, int beatsPerMinute, int ticksPerBeat);

    // What a sequencer playing into this machine needs from the host: rate,
    // tracks and buffer size as started, and the empty track values of the
    // machine's descriptor. The caller adds what the command wants (tail, loop).
    SequencerSettings Sequencing() const;

    MachineBase* Machine() const { return machine_; }
    const PluginInfo* Info() const { return library_.Info(); }
    const HostFormat& Format() const { return format_; }
    const std::string& Path() const { return library_.Path(); }
    const std::string& Error() const { return error_; }

private:
    MachineLibrary library_;
    std::unique_ptr<HostEnvironment> environment_;
    MachineBase* machine_ = nullptr;
    HostFormat format_;
    std::string error_;
};

} // namespace cli
