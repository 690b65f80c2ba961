// What the lilv hosts of test_lv2 and bench_lv2 give a plug-in: one URID map
// for the process, and the MIDI sequence they write into an atom input port.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace support {

// The host's URID map. Called by lilv and the plug-in while instantiating, and
// by the host itself, all on the host's main thread (never from run()).
inline LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
    static std::vector<std::string> uris;
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri) return LV2_URID(i + 1);
    uris.push_back(uri);
    return LV2_URID(uris.size());
}
inline LV2_URID_Map g_map = {nullptr, MapUri};
inline LV2_Feature g_mapFeature = {LV2_URID__map, &g_map};
inline const LV2_Feature* g_features[] = {&g_mapFeature, nullptr};

// A MIDI event sequence in a host-owned atom buffer of `capacity` bytes
// (8-byte aligned, as atom ports need). The host clears it before each run()
// and adds that run's events in frame order. Everything is written at byte
// offsets into the buffer itself, checked against its capacity.
class MidiSequence {
public:
    MidiSequence(uint8_t* buffer, size_t capacity)
        : buffer_(buffer), capacity_(capacity), sequenceType_(MapUri(nullptr, LV2_ATOM__Sequence)),
          midiType_(MapUri(nullptr, LV2_MIDI__MidiEvent)) {}

    void Clear() {
        LV2_Atom_Sequence seq = {};
        seq.atom.type = sequenceType_;
        seq.atom.size = sizeof(LV2_Atom_Sequence_Body);
        std::memcpy(buffer_, &seq, sizeof seq);
    }

    // Adds one three-byte MIDI message at `frame`; false, with nothing
    // written, when the buffer has no room for it.
    bool Add(uint32_t frame, const uint8_t* bytes) {
        LV2_Atom atom;
        std::memcpy(&atom, buffer_, sizeof atom);
        const size_t at = sizeof(LV2_Atom) + lv2_atom_pad_size(atom.size);
        const uint32_t size = lv2_atom_pad_size(uint32_t(sizeof(LV2_Atom_Event) + kMessageBytes));
        if (at + size > capacity_) return false;
        LV2_Atom_Event ev = {};
        ev.time.frames = frame;
        ev.body.type = midiType_;
        ev.body.size = kMessageBytes;
        std::memcpy(buffer_ + at, &ev, sizeof ev);
        std::memcpy(buffer_ + at + sizeof ev, bytes, kMessageBytes);
        atom.size += size;
        std::memcpy(buffer_, &atom, sizeof atom);
        return true;
    }

private:
    static constexpr uint32_t kMessageBytes = 3;
    uint8_t* buffer_;
    size_t capacity_;
    LV2_URID sequenceType_, midiType_;
};

} // namespace support
