// The default sound is fixed: don't break it.
//
// A digest of every sample that the default machine renders, through the
// command-line host (the demo at two rates and buffer sizes, the default
// patch file on a short pattern) and through the LV2 build (a MIDI script
// that sets every control it relies on). The values below were taken from
// the engine before the full voice and the playing options existed; any
// change that moves one of them changes what a default user hears.
#include "tests/support/Lv2HostSide.h"
#include "tests/support/Run.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// FNV-1a over the samples' bytes: any changed bit changes it.
uint64_t Digest(const uint8_t* bytes, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

// The data chunk of a RIFF WAV file; empty when there is none.
std::string DataChunk(const std::string& wav) {
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        uint32_t size;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return "";
}

std::string Hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Renders with `lumo render ARGS -o OUT` and returns the digest of the samples.
std::string RenderDigest(const support::TempDir& dir, const std::string& args) {
    support::RunResult r = support::RunLumo("render " + args + " -o " + dir.Path("out.wav"));
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::string data = DataChunk(dir.Read("out.wav"));
    EXPECT_GT(data.size(), 44100u) << "a second of sound at least";
    return Hex(Digest(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

const std::string kSource = LUMO_SOURCE_DIR;

TEST(DefaultSound, CommandLineRenders) {
    support::TempDir dir;
    const std::string pattern = dir.Write("song.txt", "tempo 140\n"
                                                      "C-4 ... E-2\n"
                                                      "... G-4 ...\n"
                                                      "off ... ...\n"
                                                      "A-5 off C-3\n"
                                                      "... ... ...\n"
                                                      "C-4 D-4 off\n");
    struct Case {
        const char* What;
        std::string Args;
        const char* Want;
    } cases[] = {
        {"the demo", "", "aa1d2f33bde37dd4"},
        {"the demo at 48 kHz in buffers of 100", "--rate 48000 --buffer 100", "624a49c2ae7458d6"},
        {"the default patch file on a pattern", pattern + " --patch " + kSource + "/patches/pluck.txt",
         "98b5f504a9e3f188"},
    };
    for (const Case& c : cases) EXPECT_EQ(RenderDigest(dir, c.Args), c.Want) << c.What;
}

// ---------------------------------------------------------------- LV2

constexpr const char* kUri = "urn:vornik:lumo";
constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;
constexpr uint32_t kFrames = 96000;
constexpr size_t kAtomCapacity = 4096;

const char* const kRecords[] = {"osc1_amp", "osc1_pw", "osc2_amp", "osc2_pw", "cutoff", "resonance", "noise_amp"};
// Every knob, flag and the level as a new machine has them, set by symbol
// so that what a fresh instance starts with can change without moving this.
const struct {
    const char* Name;
    float Value;
} kControls[] = {{"attack", 50}, {"decay", 60}, {"sustain", 64}, {"release", 80}, {"scale", 127},
                 {"offset", 64}, {"hold", 0},   {"curve", 1},    {"enabled", 1}};

struct Midi {
    uint32_t Frame;
    uint8_t Bytes[3];
};

// Overlapping keys at two velocities, a key struck again, a bend, the
// sustain pedal and note-offs in both spellings.
const Midi kScript[] = {
    {0, {0x90, 57, 100}},   {300, {0x90, 64, 127}},   {9000, {0x90, 69, 80}},   {12000, {0x80, 64, 64}},
    {20000, {0xE0, 0, 80}}, {24000, {0x90, 57, 110}}, {30000, {0xB0, 64, 127}}, {31000, {0x90, 45, 90}},
    {33000, {0x80, 45, 0}}, {40000, {0xB0, 64, 0}},   {50000, {0x90, 72, 0}},   {52000, {0x90, 40, 127}},
    {60000, {0xE0, 0, 64}}, {70000, {0x90, 88, 60}},  {80000, {0xB0, 123, 0}},
};

TEST(DefaultSound, Lv2MidiScript) {
    support::TempDir dir;
    std::filesystem::copy(std::string(LUMO_BUILD_DIR) + "/lumo.lv2", dir.Path("lumo.lv2"),
                          std::filesystem::copy_options::recursive);
    LilvWorld* world = lilv_world_new();
    LilvNode* path = lilv_new_string(world, (dir.Dir() + ":/usr/lib/lv2").c_str());
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    ASSERT_NE(plugin, nullptr);
    LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, support::g_features);
    ASSERT_NE(instance, nullptr);

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> controls(ports), mins(ports), maxes(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxes.data(), controls.data());
    auto set = [&](const std::string& symbol, float value) {
        LilvNode* s = lilv_new_string(world, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, s);
        lilv_node_free(s);
        ASSERT_NE(port, nullptr) << symbol;
        controls[lilv_port_get_index(plugin, port)] = value;
    };
    for (const char* record : kRecords)
        for (const auto& c : kControls) set(std::string(record) + "_" + c.Name, c.Value);
    set("level", 0);

    alignas(8) uint8_t atoms[kAtomCapacity];
    support::MidiSequence midi(atoms, kAtomCapacity);
    std::vector<float> out(kFrames);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    uint32_t audioPort = 0;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audio))
            audioPort = i;
        else if (lilv_port_is_a(plugin, port, atom))
            lilv_instance_connect_port(instance, i, atoms);
        else
            lilv_instance_connect_port(instance, i, &controls[i]);
    }
    lilv_node_free(audio);
    lilv_node_free(atom);
    lilv_instance_activate(instance);
    size_t e = 0;
    for (uint32_t start = 0; start < kFrames; start += kBlock) {
        midi.Clear();
        for (; e < std::size(kScript) && kScript[e].Frame < start + kBlock; ++e)
            ASSERT_TRUE(midi.Add(kScript[e].Frame - start, kScript[e].Bytes));
        lilv_instance_connect_port(instance, audioPort, out.data() + start);
        lilv_instance_run(instance, kBlock);
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_world_free(world);

    float peak = 0;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f) << "the notes are heard";
    EXPECT_EQ(Hex(Digest(reinterpret_cast<const uint8_t*>(out.data()), out.size() * sizeof(float))),
              "180cb0b08d865f49");
}

} // namespace
