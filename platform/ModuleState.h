// Which module's resources are current. Lookups that name no module use the
// current one; the guard makes a module current for a scope and restores the
// caller's on every way out, exceptions included.
#pragma once

#include "platform/Resources.h"

namespace platform {

// The current module, or null when none was made current (the host's own
// state: it has no resources of ours). Per thread, like a framework's module
// state: one thread switching does not change another's lookups.
const ResourceModule* CurrentModule();

class ModuleStateGuard {
public:
    explicit ModuleStateGuard(const ResourceModule* module);
    ~ModuleStateGuard();
    ModuleStateGuard(const ModuleStateGuard&) = delete;
    ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

private:
    const ResourceModule* previous_;
};

} // namespace platform
