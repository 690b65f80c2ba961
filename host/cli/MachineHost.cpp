/*
 * Loads one machine library, makes a machine from it and sets the machine up for playing. Load
 * must succeed before Start, and Sequencing then repeats what Start settled, so sequencer and
 * machine work with one track count.
 */
#include "host/cli/MachineHost.h"

#include <algorithm>

namespace cli {

// The body runs before the members are destroyed, so the machine goes while its environment and
// its library's code still exist.
MachineHost::~MachineHost() { delete machine_; }

bool MachineHost::Load(const std::string& path) {
    if (!library_.Open(path)) {
        error_ = library_.Error();
        return false;
    }
    machine_ = library_.Create()();
    if (!machine_) {
        error_ = path + ": CreateMachine returned no machine";
        return false;
    }
    // The sequencer writes the track blocks before every row: without them
    // the machine is as unusable as no machine.
    if (!machine_->TrackData) {
        error_ = path + ": CreateMachine returned a machine without track blocks";
        return false;
    }
    return true;
}

void MachineHost::Start(const HostFormat& format, int beatsPerMinute, int ticksPerBeat) {
    format_ = format;
    // With limits of 1 to 8, a request for 12 tracks becomes 8.
    format_.Tracks = std::clamp(format.Tracks, Info()->MinTracks, Info()->MaxTracks);
    environment_ = std::make_unique<HostEnvironment>(format.Rate, format.MaxBuffer, beatsPerMinute, ticksPerBeat);
    environment_->Attach(machine_);
    machine_->Initialize(0);
    machine_->SetTrackCount(format_.Tracks);
}

SequencerSettings MachineHost::Sequencing() const {
    SequencerSettings s;
    s.Rate = format_.Rate;
    s.Tracks = format_.Tracks;
    s.MaxBuffer = format_.MaxBuffer;
    s.Empty = EmptyTrackValues(Info());
    // Borrowed: this host must outlive the sequencer's use of it.
    s.Environment = environment_.get();
    return s;
}

} // namespace cli
