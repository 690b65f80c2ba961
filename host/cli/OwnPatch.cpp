/*
 * Casts the host's base pointer to Machine and hands out references to its patch and voicing in
 * place; nothing is copied, so each reference lasts only as long as the machine. PatchReadable
 * goes through OwnPatchRecord for every record, so both share one numbering.
 */
#include "host/cli/OwnPatch.h"

#include "plugin/Machine.h"

#include <cstring>
#include <initializer_list>

namespace cli {

bool IsOwnMachine(const PluginInfo* info) {
    // A descriptor with a null ShortName is answered no before strcmp could read it.
    return info->ShortName && std::strcmp(info->ShortName, "Lumo") == 0 && info->InterfaceVersion == 12;
}

// No vptr check: Machine's type information lives inside lumo.so, hidden.
__attribute__((no_sanitize("vptr"))) const ParamData& OwnPatchRecord(const MachineBase* machine, int record) {
    const ::Patch& patch = static_cast<const Machine*>(machine)->Patch;
    switch (record) {
    case 0: return patch.Osc[0].Amp;
    case 1: return patch.Osc[0].PulseWidth;
    case 2: return patch.Osc[1].Amp;
    case 3: return patch.Osc[1].PulseWidth;
    case 4: return patch.Cutoff;
    case 5: return patch.Resonance;
    // Record 6 lands here, and so does any number outside 0..5.
    default: return patch.NoiseAmp;
    }
}

__attribute__((no_sanitize("vptr"))) ::Patch& OwnPatch(MachineBase* machine) {
    return static_cast<Machine*>(machine)->Patch;
}

__attribute__((no_sanitize("vptr"))) ::Voicing& OwnVoicing(MachineBase* machine) {
    return static_cast<Machine*>(machine)->Voicing;
}

bool PatchReadable(const MachineBase* machine) {
    for (int r = 0; r < ::Patch::kRecordCount; ++r) {
        const ParamData& p = OwnPatchRecord(machine, r);
        for (const ParamInt* f : {&p.Attack, &p.Decay, &p.Sustain, &p.Release, &p.Scale, &p.Offset})
            if (Relaxed(*f) < 0 || Relaxed(*f) > 127) return false;
    }
    return true;
}

} // namespace cli
