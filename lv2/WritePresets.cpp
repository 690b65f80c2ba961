// lumo_lv2_presets: the build runs it to write the bundle's manifest.ttl and
// one preset file for each patch file of patches/, so the presets a host
// lists are the patch files as they are, port by port: every record's knobs
// and flags, the voicing's settings and every LFO.
//
//   lumo_lv2_presets [--ui] BUNDLE_DIR PATCH_FILE...
//
// With --ui the manifest also names the editor window, lumo_ui.so.
//
// A preset is named after its file (pad.txt is "Pad", <preset-pad.ttl>) and
// described by the file's first comment line. It sets every port of the
// sound, not the level: a preset changes the sound, not how loud the track is.
#include "frontend/PatchFile.h"
#include "lv2/Ports.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kPluginUri = "urn:vornik:lumo";
constexpr const char* kUiUri = "urn:vornik:lumo#ui";

// The X11 UI: it runs from the host's idle calls, embeds in the host's
// window when given one, and tells the host its size and which control the
// user holds.
std::string UiTurtle() {
    std::ostringstream out;
    out << "\n<" << kUiUri << ">\n\ta ui:X11UI ;\n\tui:binary <lumo_ui.so> ;\n"
        << "\tlv2:requiredFeature ui:idleInterface ;\n"
        << "\tlv2:optionalFeature ui:parent , ui:resize , ui:touch ;\n"
        << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
    return out.str();
}

std::string Stem(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The first comment line's text, quotes and backslashes dropped for Turtle.
std::string Description(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t hash = line.find('#');
        if (hash == std::string::npos) continue;
        size_t start = line.find_first_not_of("# ", hash);
        if (start == std::string::npos) continue;
        std::string out;
        for (char c : line.substr(start))
            if (c != '"' && c != '\\' && c != '\r') out += c;
        return out;
    }
    return "";
}

// The value the patch gives port `port`; false for the ports a preset leaves
// alone (MIDI, audio, the level). A file without a velocity line leaves the
// velocity ports at their defaults, which play velocity as the LV2 build
// always has (the file's own default ignores it, as the Pelta machine does).
bool PortValue(const PatchFile& patch, const PortInfo& port, int& value) {
    const PatchFileVoicing& v = patch.Voicing;
    switch (port.Kind) {
    case PortKind::Knob: value = patch.Records[port.Record].Knobs[port.Slot]; return true;
    case PortKind::Flag: {
        const PatchFileRecord& rec = patch.Records[port.Record];
        const int flags[kFlagsPerRecord] = {rec.Hold, rec.Curve, rec.Enabled};
        value = flags[port.Slot];
        return true;
    }
    case PortKind::Lfo: {
        const PatchFileLfo& l = v.Lfo[port.Record];
        const int fields[kLfoSlots] = {l.Shape, l.Rate, l.Depth, l.Enabled};
        value = fields[port.Slot];
        return true;
    }
    case PortKind::Voicing: {
        const bool velocity = v.VelocityLevel != 0 || v.VelocityTone != 0;
        const int fields[kVoicingSlots] = {v.Osc1Wave,
                                           v.Osc2Wave,
                                           v.Osc2Octave,
                                           v.Noise,
                                           v.RetriggerMode,
                                           v.Waves,
                                           v.Filter,
                                           velocity ? v.VelocityLevel : int(port.Default),
                                           velocity ? v.VelocityTone : int(port.Default),
                                           v.Glide,
                                           v.ModwheelLfo};
        value = fields[port.Slot];
        return true;
    }
    default: return false;
    }
}

std::string PresetTurtle(const std::string& file, const std::string& label, const std::string& comment,
                         const PatchFile& patch) {
    std::ostringstream out;
    out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
           "# Written by lumo_lv2_presets from patches/"
        << file << ".txt: edit that file, not this one.\n\n"
        << "<preset-" << file << ".ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kPluginUri << "> ;\n"
        << "\trdfs:label \"" << label << "\" ;\n";
    if (!comment.empty()) out << "\trdfs:comment \"" << comment << "\" ;\n";
    out << "\tlv2:port";
    const char* sep = " ";
    for (const PortInfo& port : kPorts) {
        int value = 0;
        if (!PortValue(patch, port, value)) continue;
        out << sep << "[ lv2:symbol \"" << port.Symbol << "\" ; pset:value " << value << ".0 ]";
        sep = " ,\n\t\t";
    }
    out << " .\n";
    return out.str();
}

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "lumo_lv2_presets: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

// The build, at build time, whenever a patch file changes.
int main(int argc, char** argv) {
    int first = 1;
    const bool ui = argc > 1 && std::string(argv[1]) == "--ui";
    if (ui) ++first;
    if (argc <= first) {
        std::fprintf(stderr, "usage: lumo_lv2_presets [--ui] BUNDLE_DIR PATCH_FILE...\n");
        return 2;
    }
    const std::string bundle = argv[first];
    std::ostringstream manifest;
    manifest << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
             << (ui ? "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n" : "")
             << "\n# Written by lumo_lv2_presets: the plug-in" << (ui ? ", its editor window" : "")
             << " and one preset for each file of patches/.\n\n"
             << "<" << kPluginUri << ">\n\ta lv2:Plugin , lv2:InstrumentPlugin ;\n"
             << "\tlv2:binary <lumo_lv2.so> ;\n";
    if (ui) manifest << "\tui:ui <" << kUiUri << "> ;\n";
    manifest << "\trdfs:seeAlso <lumo.ttl> .\n";
    if (ui) manifest << UiTurtle();
    for (int i = first + 1; i < argc; ++i) {
        std::string error;
        PatchFile patch;
        if (!LoadPatchFile(argv[i], patch, error)) {
            std::fprintf(stderr, "lumo_lv2_presets: %s\n", error.c_str());
            return 1;
        }
        std::ifstream in(argv[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string file = Stem(argv[i]);
        if (file.empty() || file.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos) {
            std::fprintf(stderr, "lumo_lv2_presets: %s: name a patch file with a-z, 0-9, _ and - only\n", argv[i]);
            return 1;
        }
        std::string label = file;
        if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
        if (!Write(bundle + "/preset-" + file + ".ttl", PresetTurtle(file, label, Description(text), patch))) return 1;
        manifest << "\n<preset-" << file << ".ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kPluginUri
                 << "> ;\n\trdfs:seeAlso <preset-" << file << ".ttl> .\n";
    }
    return Write(bundle + "/manifest.ttl", manifest.str()) ? 0 : 1;
}
