// The LV2 binary's one export, lv2_descriptor, and the plain functions a host
// calls through the descriptor.
#include "lv2/Instance.h"

#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>

#include <cstring>

namespace {

constexpr const char* kPluginUri = "urn:vornik:lumo";

// Host thread. Needs the host's URID map for the MIDI event type; without it
// the input could not be read, so the plug-in declares it required.
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
    if (!map) return nullptr;
    return Instance::Create(rate, map->map(map->handle, LV2_MIDI__MidiEvent));
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) { static_cast<Instance*>(handle)->ConnectPort(port, data); }
void Activate(LV2_Handle handle) { static_cast<Instance*>(handle)->Activate(); }
void Run(LV2_Handle handle, uint32_t samples) { static_cast<Instance*>(handle)->Run(samples); }
void Cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }
const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {
    kPluginUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData,
};

} // namespace

// Host thread, when it scans or loads the bundle.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
