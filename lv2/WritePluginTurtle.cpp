// lumo_lv2_turtle: the build runs it to write the bundle's lumo.ttl, the
// plug-in's description, from the port table of lv2/Ports.h.
//
//   lumo_lv2_turtle BUNDLE_DIR     writes BUNDLE_DIR/lumo.ttl
//   lumo_lv2_turtle --ports        prints each port as lv2info shows it, for
//                                  scripts/test-lv2.sh to compare with lv2info
#include "lv2/Ports.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// WritePresets.cpp spells the same URI in the manifest and in each preset's lv2:appliesTo. The two
// must stay equal, or hosts would no longer tie the presets to this description.
constexpr const char* kPluginUri = "urn:vornik:lumo";
constexpr const char* kLv2 = "http://lv2plug.in/ns/lv2core#";

// An integer port's values as integers; others as decimals, "0.0" at least.
std::string Number(float value, bool integer) {
    char text[32];
    // "%g" drops a trailing ".0", so a whole value of a non-integer port takes the other branch to
    // stay a decimal: 64 gives "64" for an integer port and "64.0" otherwise, while 0.5 gives
    // "0.5" here.
    if (integer || value != std::floor(value))
        std::snprintf(text, sizeof text, "%g", double(value));
    else
        std::snprintf(text, sizeof text, "%.1f", double(value));
    return text;
}

// The two classes form the object list after Turtle's "a". Every kind besides MIDI and audio is a
// control input. Types() must name the same classes as full URIs, or the --ports listing would
// disagree with the written file.
const char* Role(PortKind kind) {
    switch (kind) {
    case PortKind::MidiIn: return "lv2:InputPort , atom:AtomPort";
    case PortKind::AudioOut: return "lv2:OutputPort , lv2:AudioPort";
    default: return "lv2:InputPort , lv2:ControlPort";
    }
}

// Turns the property bits into a Turtle object list: kIntegerPort with kEnumerationPort gives
// "lv2:integer , lv2:enumeration". No bits give an empty string, which can't follow a predicate,
// so WritePort tests the mask before calling.
std::string Properties(uint8_t properties) {
    std::string out;
    const std::pair<uint8_t, const char*> names[] = {
        {kIntegerPort, "lv2:integer"}, {kToggledPort, "lv2:toggled"}, {kEnumerationPort, "lv2:enumeration"}};
    for (const auto& name : names)
        if (properties & name.first) out += (out.empty() ? "" : " , ") + std::string(name.second);
    return out;
}

// Writes the inside of one port's brackets; PluginTurtle writes the brackets. From the name on,
// each statement brings its own leading " ;", so the text can end after any of them without a
// dangling separator.
void WritePort(std::ostream& out, const PortInfo& port) {
    const bool integer = port.Properties & kIntegerPort;
    out << "\t\ta " << Role(port.Kind) << " ;\n";
    if (port.Kind == PortKind::MidiIn)
        out << "\t\tatom:bufferType atom:Sequence ;\n\t\tatom:supports midi:MidiEvent ;\n"
               "\t\tlv2:designation lv2:control ;\n";
    out << "\t\tlv2:index " << port.Index << " ;\n\t\tlv2:symbol \"" << port.Symbol << "\" ;\n\t\tlv2:name \""
        << port.Name << "\"";
    // A negative Record means the port belongs to no group. The URI must be built as PluginTurtle
    // builds the group's own, or the link would point at nothing.
    if (port.Record >= 0) out << " ;\n\t\tpg:group <" << kPluginUri << "#" << kRecordPorts[port.Record].Symbol << ">";
    // The text goes between the quotes unescaped, so the table's strings must already be valid
    // inside a Turtle string.
    if (port.Comment) out << " ;\n\t\trdfs:comment \"" << port.Comment << "\"";
    // MIDI and audio ports have no range, default or unit.
    if (port.Kind == PortKind::MidiIn || port.Kind == PortKind::AudioOut) return;
    if (port.Properties) out << " ;\n\t\tlv2:portProperty " << Properties(port.Properties);
    // The predicate is written once and further points follow as a comma list. Number's integer
    // form is asked for whatever the port's own properties, so a point at 2 is written "2".
    for (int i = 0; i < port.PointCount; ++i)
        out << (i == 0 ? " ;\n\t\tlv2:scalePoint " : " , ") << "[ rdfs:label \"" << port.Points[i].Label
            << "\" ; rdf:value " << Number(port.Points[i].Value, true) << " ]";
    out << " ;\n\t\tlv2:default " << Number(port.Default, integer) << " ;\n\t\tlv2:minimum "
        << Number(port.Min, integer) << " ;\n\t\tlv2:maximum " << Number(port.Max, integer);
    if (port.Unit) out << " ;\n\t\tunits:unit units:" << port.Unit;
}

std::string PluginTurtle() {
    std::ostringstream out;
    out << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
           "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
           "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n"
           "# Written by lumo_lv2_turtle from the port table of lv2/Ports.h: edit that, not this.\n";
    // Each record becomes a subject of its own, which the ports' pg:group statements refer to.
    for (const RecordPorts& record : kRecordPorts)
        out << "\n<" << kPluginUri << "#" << record.Symbol << ">\n\ta pg:Group ;\n\tlv2:symbol \"" << record.Symbol
            << "\" ;\n\tlv2:name \"" << record.Name << "\" ;\n\trdfs:comment \"" << record.Comment << "\" .\n";
    out << "\n<" << kPluginUri << ">\n"
        << "\ta lv2:Plugin , lv2:InstrumentPlugin , doap:Project ;\n"
           "\tdoap:name \"Lumo\" ;\n"
           "\tdoap:license <http://opensource.org/licenses/isc> ;\n"
           "\tdoap:maintainer [ foaf:name \"Korvath\" ] ;\n"
           "\trdfs:comment \"A sixteen-voice synthesizer: two oscillators (saw or pulse, the second an octave up "
           "or down) plus noise through a four-pole resonant low-pass filter and a soft limiter. Loudness, pulse "
           "widths, detune, noise level, cutoff and resonance follow envelopes of attack, decay, sustain and "
           "release, each with a scale, an offset and an LFO.\" ;\n"
           "\tlv2:minorVersion 2 ;\n"
           "\tlv2:microVersion 0 ;\n"
           "\tlv2:requiredFeature urid:map ;\n"
           "\tlv2:optionalFeature lv2:hardRTCapable ;\n"
           "\tlv2:port [\n";
    for (uint32_t i = 0; i < kPortCount; ++i) {
        // The first "[" is already open and the last "]" comes after the loop, so two ports give
        // "[ a ] , [ b ]".
        if (i > 0) out << "\n\t] , [\n";
        WritePort(out, kPorts[i]);
    }
    out << "\n\t] .\n";
    return out.str();
}

// A port's classes, as URIs.
std::array<const char*, 2> Types(PortKind kind) {
    switch (kind) {
    case PortKind::MidiIn: return {"http://lv2plug.in/ns/ext/atom#AtomPort", "http://lv2plug.in/ns/lv2core#InputPort"};
    case PortKind::AudioOut:
        return {"http://lv2plug.in/ns/lv2core#AudioPort", "http://lv2plug.in/ns/lv2core#OutputPort"};
    default: return {"http://lv2plug.in/ns/lv2core#ControlPort", "http://lv2plug.in/ns/lv2core#InputPort"};
    }
}

// What lv2info prints of each port (lilv's reading of the file): number,
// symbol, name, group, range and properties, one field a line.
void ListPorts() {
    // Walks the table itself and never reads lumo.ttl, so comparing this with lv2info checks what
    // WritePort wrote. Comments and units are not listed.
    for (const PortInfo& port : kPorts) {
        std::printf("%u symbol %s\n%u name %s\n", port.Index, port.Symbol, port.Index, port.Name);
        for (const char* type : Types(port.Kind)) std::printf("%u type %s\n", port.Index, type);
        if (port.Kind == PortKind::MidiIn) std::printf("%u designation %scontrol\n", port.Index, kLv2);
        if (port.Record >= 0) std::printf("%u group %s#%s\n", port.Index, kPluginUri, kRecordPorts[port.Record].Symbol);
        if (port.Kind == PortKind::MidiIn || port.Kind == PortKind::AudioOut) continue;
        // "%f" prints six decimals for integer ports too: 64 comes out as 64.000000, whereas the
        // file has "64".
        std::printf("%u minimum %f\n%u maximum %f\n%u default %f\n", port.Index, double(port.Min), port.Index,
                    double(port.Max), port.Index, double(port.Default));
        // Bare names, since kLv2 ends in "#" and the two join to a full URI. Each set bit gets a
        // line of its own.
        const std::pair<uint8_t, const char*> names[] = {
            {kIntegerPort, "integer"}, {kToggledPort, "toggled"}, {kEnumerationPort, "enumeration"}};
        for (const auto& name : names)
            if (port.Properties & name.first) std::printf("%u property %s%s\n", port.Index, kLv2, name.second);
        for (int i = 0; i < port.PointCount; ++i)
            std::printf("%u point %g = \"%s\"\n", port.Index, double(port.Points[i].Value), port.Points[i].Label);
    }
}

} // namespace

// The build, at build time, whenever the port table changes.
int main(int argc, char** argv) {
    // Tested before the argument is taken as a directory, so "--ports" never names one.
    if (argc == 2 && std::strcmp(argv[1], "--ports") == 0) {
        ListPorts();
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumo_lv2_turtle BUNDLE_DIR | --ports\n");
        return 2;
    }
    // The directory must exist already: opening the stream creates the file but no folders.
    const std::string path = std::string(argv[1]) + "/lumo.ttl";
    std::ofstream out(path, std::ios::binary);
    out << PluginTurtle();
    // Closing flushes what is still buffered and sets the stream's fail state if that goes wrong.
    // Testing before the close could report success for a file cut short by a full disk.
    out.close();
    if (out) return 0;
    std::fprintf(stderr, "lumo_lv2_turtle: cannot write %s\n", path.c_str());
    return 1;
}
