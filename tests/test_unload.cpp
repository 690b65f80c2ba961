// Unloading lumo.so gives back what loading and using it took: a host that
// rescans its plug-ins loads, uses and unloads the library again and again,
// and its memory must not grow with every round.
#include "interface/HostInterface.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizer's allocator keeps freed memory on purpose
#else
constexpr bool kSanitized = false;
#endif

constexpr int kWarmUp = 50;
constexpr int kCycles = kSanitized ? 50 : 1000; // a sanitizer makes each round slow and measures nothing
constexpr long kMaxGrowthPerCycle = 8 * 1024;
constexpr int kBuffer = 256;

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * long(sysconf(_SC_PAGESIZE));
}

// One round as a rescanning host does it: load, describe, create a machine,
// play a note for a few buffers, destroy it, unload. False when the library
// stays loaded afterwards.
bool LoadUseUnload(const std::string& path, std::string& why) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        why = dlerror();
        return false;
    }
    auto getInfo = reinterpret_cast<GetInfoFn>(dlsym(lib, "GetInfo"));
    auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
    if (!getInfo || !create || !getInfo()) {
        why = "no entry points";
        return false;
    }
    support::TestHost host(44100, kBuffer);
    MachineBase* m = create();
    if (!m) {
        why = "no machine";
        return false;
    }
    host.Attach(m);
    m->Initialize(0);
    m->SetTrackCount(2);
    m->TrackData[0].Note = 0x4A;
    m->TrackData[1].Note = 0x25;
    m->ApplyValues();
    float out[kBuffer];
    for (int b = 0; b < 8; ++b) m->Render(out, kBuffer, 0);
    delete m;
    dlclose(lib);
    if (void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        why = "dlclose left lumo.so loaded";
        return false;
    }
    return true;
}

} // namespace

TEST(Unload, ResidentMemoryStaysFlatOverAThousandLoads) {
    const std::string path = std::string(LUMO_BUILD_DIR) + "/lumo.so";
    std::string why;
    // The first rounds settle the allocator and what the host's own libraries
    // keep once (the C++ runtime, the loader's caches).
    for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(LoadUseUnload(path, why)) << why;
    const long before = ResidentBytes();
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(LoadUseUnload(path, why)) << "round " << i << ": " << why;
    const long growth = (ResidentBytes() - before) / kCycles;
    std::printf("Unload: resident memory grew %ld bytes a round over %d rounds\n", growth, kCycles);
    if (kSanitized) GTEST_SKIP() << "memory figures mean nothing under a sanitizer";
    EXPECT_LE(growth, kMaxGrowthPerCycle);
}
