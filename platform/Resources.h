// Resource lookup: a module carries typed, numbered blobs (the wave table, the
// dialog template) built from the data files in resources/. Finding, loading
// and locking are separate steps and each may fail with null, so callers can
// check every step.
#pragma once

#include <cstddef>

namespace platform {

// One blob of a module. Fail* let a test module make a later step fail.
struct ResourceEntry {
    const char* Type; // type name, matched regardless of case ("RAW")
    int Id;
    const unsigned char* Data;
    size_t Size;
    bool FailLoad = false;
    bool FailLock = false;
};

// A module's resources: the plug-in has one, a host or a test may have others.
struct ResourceModule {
    const char* Name;
    const ResourceEntry* Entries;
    size_t Count;
};

struct ResourceInfo;   // a found resource (opaque)
struct ResourceHandle; // a loaded resource (opaque)

// The plug-in library's own module (its embedded resources).
const ResourceModule* PluginModule();

// Any thread. A null module means the current one (see ModuleState.h).
const ResourceInfo* FindResource(const ResourceModule* module, const char* type, int id);
const ResourceHandle* LoadResource(const ResourceModule* module, const ResourceInfo* info);
const void* LockResource(const ResourceHandle* handle);
size_t SizeofResource(const ResourceModule* module, const ResourceInfo* info);

} // namespace platform
