#include "host/cli/MachineHost.h"

namespace cli {

MachineHost::~MachineHost() { delete machine_; }

bool MachineHost::Load(const std::string& path) {
    if (library_.Open(path)) return true;
    error_ = library_.Error();
    return false;
}

bool MachineHost::Start(const HostFormat& format, int beatsPerMinute, int ticksPerBeat) {
    machine_ = library_.Create()();
    if (!machine_) {
        error_ = library_.Path() + ": CreateMachine returned no machine";
        return false;
    }
    format_ = format;
    environment_ = std::make_unique<HostEnvironment>(format.Rate, format.MaxBuffer, beatsPerMinute, ticksPerBeat);
    environment_->Attach(machine_);
    machine_->Initialize(0);
    machine_->SetTrackCount(format.Tracks);
    return true;
}

SequencerSettings MachineHost::Sequencing() const {
    SequencerSettings s;
    s.Rate = format_.Rate;
    s.Tracks = format_.Tracks;
    s.MaxBuffer = format_.MaxBuffer;
    s.Empty = EmptyTrackValues(Info());
    return s;
}

} // namespace cli
