/*
 * Searches a module's entry table in order and hands the matching entry itself back under two
 * opaque pointer types, so nothing is copied or allocated and a result lives as long as the
 * module's entries. A null module falls back to a per-thread pointer, which the guard swaps and
 * restores.
 */
#include "platform/Resources.h"

#include "platform/ModuleState.h"

#include <cctype>

namespace platform {

// A found resource and a loaded one are both the entry itself; the types only
// keep the steps apart.
struct ResourceInfo {
    ResourceEntry entry;
};
struct ResourceHandle {
    ResourceEntry entry;
};

namespace {
thread_local const ResourceModule* t_current = nullptr;

// Equal only if both strings end together: "RAW" against "RAWX" leaves the loop at the terminator
// and compares 0 with 'X'.
bool SameTypeName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

const ResourceModule* Resolve(const ResourceModule* module) { return module ? module : t_current; }
} // namespace

const ResourceModule* CurrentModule() { return t_current; }

// Nested guards must end in reverse order on the thread that made them, as each restores what it
// found.
ModuleStateGuard::ModuleStateGuard(const ResourceModule* module) : previous_(t_current) { t_current = module; }
ModuleStateGuard::~ModuleStateGuard() { t_current = previous_; }

const ResourceInfo* FindResource(const ResourceModule* module, const char* type, int id) {
    module = Resolve(module);
    if (!module || !type) return nullptr;
    for (size_t i = 0; i < module->Count; ++i) {
        const ResourceEntry& e = module->Entries[i];
        if (e.Id == id && SameTypeName(e.Type, type)) return reinterpret_cast<const ResourceInfo*>(&e);
    }
    return nullptr;
}

const ResourceHandle* LoadResource(const ResourceModule*, const ResourceInfo* info) {
    if (!info || info->entry.FailLoad) return nullptr;
    return reinterpret_cast<const ResourceHandle*>(info);
}

const void* LockResource(const ResourceHandle* handle) {
    if (!handle || handle->entry.FailLock || !handle->entry.Data) return nullptr;
    return handle->entry.Data;
}

size_t SizeofResource(const ResourceModule*, const ResourceInfo* info) { return info ? info->entry.Size : 0; }

} // namespace platform
