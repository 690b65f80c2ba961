/*
 * Resolves a raw resource to a byte pointer step by step, then decodes a fixed count of samples
 * from it into the caller's array, which must have room for them all.
 */
#include "voice/loadres.h"

#include "platform/Resources.h"
#include "interface/AssertionReports.h"

#include <cstddef>

bool LoadWaveResource(int16_t* destination, int id) {
    return LoadWaveResourceFrom(platform::PluginModule(), destination, id);
}

bool LoadWaveResourceFrom(const platform::ResourceModule* module, int16_t* destination, int id) {
    const platform::ResourceInfo* info = platform::FindResource(module, "raw", id);
    // The plain test after each check does the returning, so a null never reaches the next call
    // whatever the macro does.
    LUMO_VERIFY(info != nullptr, reports::kWaveFound);
    if (!info) return false;
    const platform::ResourceHandle* handle = platform::LoadResource(module, info);
    LUMO_VERIFY(handle != nullptr, reports::kWaveLoaded);
    if (!handle) return false;
    const void* bytes = platform::LockResource(handle);
    LUMO_VERIFY(bytes != nullptr, reports::kWaveLocked);
    if (!bytes) return false;
    // A resource shorter than the table would be read past its end.
    size_t size = platform::SizeofResource(module, info);
    LUMO_VERIFY(size >= size_t(kWaveResourceBytes), reports::kWaveLength);
    // A longer resource passes, and its bytes from 1022 on are ignored.
    if (size < size_t(kWaveResourceBytes)) return false;
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Joining bytes by hand makes the result independent of the host's byte order and alignment:
    // 0x34, 0x12 gives 0x1234, and 0xFF, 0xFF gives -1.
    for (int i = 0; i < kWaveResourceSamples; ++i) // little-endian 16-bit samples
        destination[i] = int16_t(uint16_t(b[2 * i] | b[2 * i + 1] << 8));
    return true;
}
