// The plug-in boundary: descriptor, machine header, default slots, exports,
// resource lookup, module state and assertion reports.
#include "platform/DebugReport.h"
#include "platform/ModuleState.h"
#include "platform/Resources.h"
#include "interface/AssertionReports.h"
#include "plugin/Entry.h"
#include "interface/HostInterface.h"
#include "plugin/Machine.h"
#include "voice/EventPool.h"
#include "tests/support/PublishedDescriptor.h"
#include "tests/support/Run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A command's standard output and error together, and its exit status.
std::string RunCapture(const std::string& cmd, int* status) {
    support::RunResult r = support::RunShell(cmd);
    *status = r.Status;
    // Standard output comes first and the error text after it, not interleaved as they were
    // written, so a tool's complaint ends up at the tail of what a failing test prints.
    return r.Out + r.Err;
}

const std::string kBuild = LUMO_BUILD_DIR;

} // namespace

TEST(Descriptor, EveryFieldAsPublished) {
    const PluginInfo* info = GetInfo();
    ASSERT_NE(info, nullptr);
    // The same address from both calls shows that the descriptor is one lasting object, so a host
    // may keep the pointer and nothing has to free it.
    EXPECT_EQ(info, GetInfo());
    support::ExpectPublishedDescriptor(info);
}

TEST(NoteByte, Decoding) {
    struct Case {
        uint8_t note;
        // The high four bits hold the octave and the low four the semitone, counted from 1. 156 is
        // 0x9C: octave 9, semitone 12. 0x4A gives 4 and 10.
        int octave, semitone;
    } cases[] = {{1, 0, 1}, {156, 9, 12}, {0x4A, 4, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(NoteOctave(c.note), c.octave) << int(c.note);
        EXPECT_EQ(NoteSemitone(c.note), c.semitone) << int(c.note);
        EXPECT_EQ(MakeNote(c.octave, c.semitone), c.note);
    }
    // Both special values lie outside the playable bytes 1 to 156, so neither can be mistaken for
    // a pitch.
    EXPECT_EQ(NoNote, 0);
    EXPECT_EQ(NoteOff, 255);
}

TEST(MachineHeader, FreshMachinePointsAtItsOwnBlocks) {
    MachineBase* m = CreateMachine();
    ASSERT_NE(m, nullptr);
    auto* machine = static_cast<Machine*>(m);
    // The base class carries pointers and the derived machine owns the storage behind them. The
    // host writes values through these pointers, so they must lead into this very object from the
    // moment it is created.
    EXPECT_EQ(m->GlobalData, &machine->GlobalBlock);
    EXPECT_EQ(m->TrackData, &machine->TrackBlocks[0]);
    // The casts make the subtraction count bytes instead of elements: 15 steps of 4 bytes are 60.
    // Padding or a new field in the per-track block would change the stride a host relies on.
    EXPECT_EQ(reinterpret_cast<char*>(&m->TrackData[15]) - reinterpret_cast<char*>(m->TrackData), 60);
    EXPECT_EQ(m->AttributeData, nullptr);
    MachineBase* other = CreateMachine();
    // Both machines are alive here, so different addresses mean different storage. Were the first
    // deleted already, its memory could be reused.
    EXPECT_NE(other->TrackData, m->TrackData);
    delete other;
    delete m;
}

TEST(MachineHeader, NullWhenAllocationFails) {
    // The switch stays on until it is turned off, and would fail creation in later tests too. The
    // check that follows is an EXPECT, not an ASSERT, so that a failure still reaches the reset.
    SetMachineAllocationFailsForTest(true);
    EXPECT_EQ(CreateMachine(), nullptr);
    SetMachineAllocationFailsForTest(false);
    MachineBase* m = CreateMachine();
    EXPECT_NE(m, nullptr);
    delete m;
}

// A machine the node pool cannot give a node for every voice would drop its
// notes without a word: CreateMachine gives none, and one again once nodes
// are free. In a child, since the pool is the process's.
TEST(MachineHeader, NullWhenTheNodePoolIsSpent) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As many reservations as the pool can ever hold nodes.
        const int held = int(EventPool::kMaxBlocks) * EventPool::kBlockNodes;
        for (int i = 0; i < held; ++i) EventPool::Reserve();
        MachineBase* spent = CreateMachine();
        // As many are given back as were taken, before the second attempt, so that attempt meets
        // the pool as it was at the fork.
        for (int i = 0; i < held; ++i) EventPool::Unreserve();
        MachineBase* again = CreateMachine();
        // A failed expectation in the child would not reach the parent's results, so the outcome
        // travels in the exit status: bit 1 if a machine came from the spent pool, bit 2 if none
        // came afterwards, 0 when both went well.
        const int status = (spent == nullptr ? 0 : 1) | (again != nullptr ? 0 : 2);
        // The expected value here is null, and deleting null does nothing.
        delete spent;
        delete again;
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // and keeps the child from going on to the remaining tests.
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has meaning only after a normal exit. A child killed by a signal stops the
    // test here with the raw status printed.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a machine without nodes for its voices";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "no machine once the nodes were free again";
}

TEST(MachineBaseDefaults, ResultsOfTheDefaultSlots) {
    // Overrides nothing, so the calls below reach the base class's own bodies. That it can be
    // instantiated also shows that no slot is pure virtual.
    struct Bare : MachineBase {};
    Bare b;
    MachineBase& m = b;
    float buf[4] = {1, 2, 3, 4};
    EXPECT_FALSE(m.Render(buf, 4, 0));
    // The default reports false and leaves the caller's samples as they were, rather than clearing
    // them.
    EXPECT_EQ(buf[0], 1.0f);
    EXPECT_FALSE(m.Slot4(1, 2, 3, 4));
    EXPECT_FALSE(m.Slot11(7));
    EXPECT_EQ(m.Slot14(1, 2), 0);
    EXPECT_EQ(m.Slot15(), 0);
    EXPECT_FALSE(m.Slot16(1, 2, 3));
    EXPECT_EQ(m.Slot18(5), -1);
    // These return nothing to compare. The check is that each one comes back, on an object to
    // which no host has been attached.
    m.Initialize(0);
    m.ApplyValues();
    m.Slot5();
    m.Slot6(1);
    m.Slot7();
    m.RunCommand(0);
    m.SetTrackCount(3);
    m.Slot10(1);
    m.Slot12(1, 2, 3);
    m.Slot13(1);
    m.Slot17();
}

// Slot order as a host compiled separately sees it: through the vtable.
TEST(MachineBaseDefaults, VtableEntriesInSlotOrder) {
    struct Bare : MachineBase {};
    Bare b;
    // On this platform's C++ ABI the first word of a polymorphic object points at its vtable.
    void** vtable = *reinterpret_cast<void***>(&b);
    // Entries 0 and 1 are the two destructor entries; slot 18 is entry 19.
    using Slot18 = int (*)(MachineBase*, int);
    using Slot15 = int (*)(MachineBase*);
    // The object is passed by hand as the first argument, as the ABI passes "this". Slot n sits at
    // entry n + 1, so a virtual function inserted or moved ahead of these shifts them and breaks
    // hosts already built.
    EXPECT_EQ(reinterpret_cast<Slot18>(vtable[19])(&b, 0), -1);
    EXPECT_EQ(reinterpret_cast<Slot15>(vtable[16])(&b), 0);
}

TEST(Exports, ExactlyTheTwoEntryPoints) {
    int status = 0;
    std::string out = RunCapture("nm -D --defined-only " + kBuild + "/lumo.so", &status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        // A last line without a newline makes find return npos. The substr above then clamps to
        // the end of the text, and this moves pos there to end the loop.
        pos = end == std::string::npos ? out.size() : end + 1;
        // The symbol is the last word of an nm line: "0000000000001139 T GetInfo" yields
        // "GetInfo". Lines without a space are skipped.
        size_t sp = line.rfind(' ');
        if (sp != std::string::npos) names.insert(line.substr(sp + 1));
    }
    // Comparing whole sets catches an additional export as well as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"CreateMachine", "GetInfo"})) << out;

    std::string undef = RunCapture("nm -D --undefined-only " + kBuild + "/lumo.so", &status);
    // The space before and the newline after pin the whole name, so a longer symbol containing it
    // does not match.
    EXPECT_NE(undef.find(" DSP_Add\n"), std::string::npos) << undef;
    std::string dyn = RunCapture("readelf -d " + kBuild + "/lumo.so", &status);
    EXPECT_NE(dyn.find("libpeltadsp.so"), std::string::npos) << dyn;
    // $ORIGIN makes the loader search relative to the plug-in's own directory, wherever the host
    // has installed it.
    EXPECT_NE(dyn.find("$ORIGIN"), std::string::npos) << dyn;
    EXPECT_EQ(dyn.find("SYMBOLIC"), std::string::npos) << dyn;
}

// The headless backend, its rasteriser and PNG output are test machinery:
// lumo.so carries the FLTK backend (or the null one) and nothing of them.
TEST(Exports, NoTestMachineryInThePlugin) {
    int status = 0;
    // Without -D nm reads the full symbol table, not just the exports, and -C demangles it so that
    // plain class and function names can be searched for.
    std::string all = RunCapture("nm -C " + kBuild + "/lumo.so", &status);
    ASSERT_EQ(status, 0) << all;
    // The full symbol table is there, so an absence below means something.
    ASSERT_NE(all.find("Machine::Render("), std::string::npos);
    for (const char* name :
         {"HeadlessBackend", "UseHeadlessBackend", "RasterContext", "BitmapTextWidth", "EncodePng", "SavePng"})
        EXPECT_EQ(all.find(name), std::string::npos) << name;
}

TEST(Resources, WaveTableIsFoundLoadedAndLocked) {
    using namespace platform;
    const ResourceInfo* info = FindResource(PluginModule(), "raw", 101);
    ASSERT_NE(info, nullptr);
    // The type name is matched without regard to case, and both spellings lead to the same entry.
    EXPECT_EQ(FindResource(PluginModule(), "RAW", 101), info);
    EXPECT_EQ(SizeofResource(PluginModule(), info), 1022u);
    const ResourceHandle* h = LoadResource(PluginModule(), info);
    ASSERT_NE(h, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(h));
    ASSERT_NE(bytes, nullptr);
    // Puts each sample together from two bytes, low byte first, which needs no alignment. The cast
    // restores the sign: 0x41, 0xCA make 0xCA41, or 51777, which becomes -13759. The 1022 bytes
    // hold 511 such samples.
    auto sample = [&](int i) { return int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8); };
    EXPECT_EQ(sample(0), 253);
    EXPECT_EQ(sample(130), 10052);
    EXPECT_EQ(sample(150), -13759);
    EXPECT_EQ(sample(255), 107);
    EXPECT_EQ(sample(256), (253 + 364) / 2); // first of the 128-sample cycle
}

TEST(Resources, EachStepCanFail) {
    using namespace platform;
    static const unsigned char data[2] = {1, 2};
    // The two flags choose the step that fails: the first entry is found but does not load, the
    // second loads but its lock gives null.
    const ResourceEntry entries[] = {
        {"RAW", 1, data, 2, true, false},
        {"RAW", 2, data, 2, false, true},
    };
    const ResourceModule module = {"test", entries, 2};
    EXPECT_EQ(FindResource(&module, "RAW", 3), nullptr);
    EXPECT_EQ(FindResource(&module, "WAVE", 1), nullptr);
    EXPECT_EQ(FindResource(nullptr, "RAW", 101), nullptr) << "no module is current outside a guard";
    EXPECT_EQ(LoadResource(&module, FindResource(&module, "raw", 1)), nullptr);
    const ResourceHandle* h = LoadResource(&module, FindResource(&module, "raw", 2));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LockResource(h), nullptr);
    // A null from one step is accepted by the next and passed on as null, so a failed search does
    // not crash the calls chained after it.
    EXPECT_EQ(LoadResource(&module, nullptr), nullptr);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(ModuleState, GuardRestoresOnEveryWayOut) {
    using namespace platform;
    static const ResourceEntry entries[] = {{"RAW", 1, nullptr, 0}};
    static const ResourceModule other = {"other", entries, 1};
    EXPECT_EQ(CurrentModule(), nullptr);
    {
        ModuleStateGuard g(PluginModule());
        // A null module means the current one, which the guard has just set.
        EXPECT_NE(FindResource(nullptr, "RAW", 101), nullptr);
        {
            ModuleStateGuard inner(&other);
            EXPECT_EQ(CurrentModule(), &other);
        }
        // The inner guard puts back the module it found, not null, so guards can be nested.
        EXPECT_EQ(CurrentModule(), PluginModule());
    }
    EXPECT_EQ(CurrentModule(), nullptr);
    try {
        ModuleStateGuard g(PluginModule());
        // Unwinding destroys the guard before the handler is entered, so the module is restored on
        // this path too.
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(CurrentModule(), nullptr);
}

TEST(DebugReport, HandlerCapturesExpressionModuleAndLine) {
    std::vector<platform::AssertionReport> seen;
    platform::SetAssertionHandler(
        [](const platform::AssertionReport& r, void* ctx) {
            // A lambda without captures converts to a plain function pointer, so the vector comes
            // in through the context argument.
            static_cast<std::vector<platform::AssertionReport>*>(ctx)->push_back(r);
        },
        &seen);
    constexpr platform::AssertionReport kNever{"never", "env", 1};
    LUMO_VERIFY(1 + 1 == 2, kNever);
    LUMO_VERIFY(false, reports::kAttackBlocks);
    // Taken off before the vector goes out of scope, since the handler holds its address. Without
    // a handler, reports go to standard error, which the last part of the test relies on.
    platform::SetAssertionHandler(nullptr, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_STREQ(seen[0].Expression, "ppd->Attack > 0");
    EXPECT_STREQ(seen[0].Module, "env");
    EXPECT_EQ(seen[0].Line, 101);

    testing::internal::CaptureStderr();
    LUMO_VERIFY(false, reports::kUnknownCurve);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "lumo: assertion failed: false (module env, line 38)\n");
}

// A host that knows only the published tables: load the built library with
// dlopen, read the descriptor through GetInfo and call the default slots of a
// real machine through its vtable.
TEST(Exports, HostSeesTablesAndDefaultSlotsThroughDlopen) {
    // RTLD_NOW resolves undefined functions at once, so a missing dependency fails here and not in
    // a later call. RTLD_LOCAL keeps the library's symbols out of the global scope, hence the
    // dlsym lookups.
    void* lib = dlopen((kBuild + "/lumo.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto getInfo = reinterpret_cast<GetInfoFn>(dlsym(lib, "GetInfo"));
    auto create = reinterpret_cast<CreateMachineFn>(dlsym(lib, "CreateMachine"));
    ASSERT_TRUE(getInfo && create);
    const PluginInfo* info = getInfo();
    EXPECT_EQ(info, getInfo());
    EXPECT_STREQ(info->FullName, "Vornik Lumo (Debug build)");
    EXPECT_EQ(info->Params[7]->Empty, -1);
    EXPECT_EQ(info->Params[4]->Default, 0);
    MachineBase* m = create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->AttributeData, nullptr);
    EXPECT_FALSE(m->Slot4(1, 2, 3, 4));
    EXPECT_FALSE(m->Slot11(1));
    EXPECT_EQ(m->Slot14(1, 2), 0);
    EXPECT_EQ(m->Slot15(), 0);
    EXPECT_FALSE(m->Slot16(1, 2, 3));
    EXPECT_EQ(m->Slot18(1), -1);
    m->RunCommand(1); // not "Edit": nothing opens
    // The destructor's code and the descriptor live in the library, so the machine must go before
    // dlclose may unmap them.
    delete m;
    dlclose(lib);
}
