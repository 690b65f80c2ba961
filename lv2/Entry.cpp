// The LV2 binary's one export, lv2_descriptor, and the plain functions a host
// calls through the descriptor.
#include "lv2/Instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>

#include <cstring>

namespace {

constexpr const char* kPluginUri = "urn:vornik:lumo";

// The longest block the host's options promise (its maximum, else its
// nominal length), or 0 where it gives neither as a positive int.
uint32_t HostBlock(const LV2_Options_Option* options, const LV2_URID_Map* map) {
    if (!options) return 0;
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    uint32_t max = 0, nominal = 0;
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->type != intType || o->size != sizeof(int32_t) || !o->value) continue;
        const int32_t value = *static_cast<const int32_t*>(o->value);
        if (value <= 0) continue;
        if (o->key == maxKey) max = uint32_t(value);
        if (o->key == nominalKey) nominal = uint32_t(value);
    }
    return max ? max : nominal;
}

// Host thread. Needs the host's URID map for the MIDI event type; without it
// the input could not be read, so the plug-in declares it required. The
// options, where a host gives them, size the voices' buffers by its block.
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
    }
    if (!map) return nullptr;
    return Instance::Create(rate, map->map(map->handle, LV2_MIDI__MidiEvent), HostBlock(options, map));
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<Instance*>(handle)->ConnectPort(port, data);
}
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
