// A host that knows only the published binary interface of a machine library:
// this file includes none of the plug-in's headers (nor does the published
// descriptor it checks against). It declares the
// descriptor records from their published field lists, reaches the slots by
// their vtable entries, and hands the machine a timing record and a services
// object of its own making, so a layout fault in interface/HostInterface.h cannot
// hide behind the same fault on the host side.
#include "tests/support/PublishedDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// The two records, field by field in published order (integers 32-bit, texts
// and tables pointers).
struct HostParam {
    int32_t ValueKind;
    const char* Label;
    const char* Description;
    int32_t Min, Max, Empty, Flags, Default;
};
struct HostInfo {
    int32_t Kind, InterfaceVersion, Flags, MinTracks, MaxTracks, GlobalParamCount, TrackParamCount;
    const HostParam* const* Params;
    int32_t AttributeCount;
    const void* Attributes;
    const char* FullName;
    const char* ShortName;
    const char* Author;
    const char* Commands;
};

// The machine header: the slot table, then five pointers.
struct HostMachine {
    void** Slots;
    uint8_t* GlobalData;
    uint8_t* TrackData;
    void* AttributeData;
    const int32_t* Timing;
    void* Services;
};

// Slot s is vtable entry s + 1: the virtual destructor takes entries 0
// (complete) and 1 (deleting) on this C++ ABI.
constexpr int kDeletingDestructor = 1;
constexpr int Entry(int slot) { return slot + 1; }

template <class Fn>
Fn SlotOf(HostMachine* m, int slot) {
    return reinterpret_cast<Fn>(m->Slots[Entry(slot)]);
}

// A services object as the host builds it: a table pointer, and
// ScratchBuffer at entry 7. The other entries must never be called.
struct HostServices {
    void* const* Table;
    std::vector<float> Scratch;
    int ScratchCalls = 0;
};
float* ScratchBuffer(HostServices* self) {
    ++self->ScratchCalls;
    return self->Scratch.data();
}
void Unexpected(HostServices*) { ADD_FAILURE() << "a services entry other than ScratchBuffer was called"; }
void* const kServicesTable[8] = {
    reinterpret_cast<void*>(&Unexpected), reinterpret_cast<void*>(&Unexpected),    reinterpret_cast<void*>(&Unexpected),
    reinterpret_cast<void*>(&Unexpected), reinterpret_cast<void*>(&Unexpected),    reinterpret_cast<void*>(&Unexpected),
    reinterpret_cast<void*>(&Unexpected), reinterpret_cast<void*>(&ScratchBuffer),
};

struct Library {
    void* Handle = dlopen((std::string(LUMO_BUILD_DIR) + "/lumo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (Handle) dlclose(Handle);
    }
    template <class Fn>
    Fn Symbol(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(Handle, name));
    }
};

} // namespace

TEST(IndependentHost, ReadsEveryDescriptorField) {
    Library lib;
    ASSERT_NE(lib.Handle, nullptr) << dlerror();
    auto getInfo = lib.Symbol<const HostInfo* (*)()>("GetInfo");
    ASSERT_NE(getInfo, nullptr);
    const HostInfo* info = getInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(getInfo(), info);
    support::ExpectPublishedDescriptor(info);
}

TEST(IndependentHost, DefaultSlotsAndARenderThroughTheSlotTable) {
    Library lib;
    ASSERT_NE(lib.Handle, nullptr) << dlerror();
    auto create = lib.Symbol<HostMachine* (*)()>("CreateMachine");
    ASSERT_NE(create, nullptr);
    HostMachine* m = create();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->Slots, nullptr);
    EXPECT_NE(m->GlobalData, nullptr);
    EXPECT_NE(m->TrackData, nullptr);
    EXPECT_NE(static_cast<void*>(m->GlobalData), static_cast<void*>(m->TrackData));
    EXPECT_EQ(m->AttributeData, nullptr);

    // The default bodies the machine keeps.
    EXPECT_FALSE((SlotOf<bool (*)(HostMachine*, int, int, int, int)>(m, 4)(m, 1, 2, 3, 4)));
    EXPECT_FALSE((SlotOf<bool (*)(HostMachine*, int)>(m, 11)(m, 5)));
    EXPECT_EQ((SlotOf<int (*)(HostMachine*, int, int)>(m, 14)(m, 1, 2)), 0);
    EXPECT_EQ((SlotOf<int (*)(HostMachine*)>(m, 15)(m)), 0);
    EXPECT_FALSE((SlotOf<bool (*)(HostMachine*, int, int, int)>(m, 16)(m, 1, 2, 3)));
    EXPECT_EQ((SlotOf<int (*)(HostMachine*, int)>(m, 18)(m, 7)), -1);
    SlotOf<void (*)(HostMachine*, int)>(m, 8)(m, 1); // a command other than "Edit": nothing opens

    // The host's side: a timing record whose third 32-bit field is the rate,
    // and a services object with ScratchBuffer at entry 7.
    constexpr int kFrames = 300;
    const int32_t timing[5] = {125, 4, 44100, 5292, 0};
    HostServices services{kServicesTable, std::vector<float>(kFrames), 0};
    m->Timing = timing;
    m->Services = &services;
    SlotOf<void (*)(HostMachine*, int)>(m, 1)(m, 12345); // Initialize
    SlotOf<void (*)(HostMachine*, int)>(m, 9)(m, 3);     // SetTrackCount
    m->TrackData[0 * 4] = 0x4A;                          // track 0: octave 4, semitone 10
    m->TrackData[2 * 4] = 0x31;                          // track 2: octave 3, C
    m->TrackData[1 * 4] = 0;                             // track 1: no note
    SlotOf<void (*)(HostMachine*)>(m, 2)(m);             // ApplyValues
    std::vector<float> out(kFrames, 1e9f);
    auto render = SlotOf<bool (*)(HostMachine*, float*, int, int)>(m, 3);
    EXPECT_TRUE(render(m, out.data(), kFrames, 0));
    EXPECT_EQ(services.ScratchCalls, 2) << "voices 1 and 2 go through the scratch buffer";
    float peak = 0;
    for (float s : out) {
        ASSERT_LE(std::abs(s), 2 * 3276.0f) << "two sounding voices within the limiter's range each";
        peak = std::max(peak, std::abs(s));
    }
    EXPECT_GT(peak, 0.0f);

    SlotOf<void (*)(HostMachine*, int)>(m, 9)(m, 0);
    EXPECT_FALSE(render(m, out.data(), kFrames, 0));

    reinterpret_cast<void (*)(HostMachine*)>(m->Slots[kDeletingDestructor])(m); // Destroy
}
