// lumo info: prints a machine library's descriptor, read through its exports.
#include "host/cli/Command.h"
#include "host/cli/MachineHost.h"

#include <cstdio>
#include <string>

namespace cli {
namespace {

void Help() {
    std::printf("usage: lumo info [--machine PATH] [--json]\n"
                "\n"
                "Loads a machine library (default: lumo.so beside this program) the way the\n"
                "host does and prints its descriptor: names, author, track limits, menu\n"
                "commands and every parameter with kind, range, empty and default value.\n"
                "\n"
                "  --machine PATH  the machine library to load\n"
                "  --json          print JSON instead of a table\n");
}

// A kind outside the two cases still gets a name, so a table row is never left blank; the JSON
// output also prints the raw number as valueKind.
const char* KindName(int kind) {
    switch (kind) {
    case ValueKindNote: return "note";
    case ValueKindByte: return "byte";
    default: return "other";
    }
}

// The length of the well-formed UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
int Utf8Length(const unsigned char* p) {
    // The lead byte decides the length and the range allowed for the second byte; later bytes take
    // the full 0x80 to 0xBF.
    const unsigned char c = p[0];
    // The string's closing zero fails this range test, and the && chains below stop at the first
    // failure, so a sequence cut off by the end of the string is never read past it.
    auto cont = [&](int i, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return p[i] >= lo && p[i] <= hi; };
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only spell characters below 0x80 in two bytes.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // E0 80 80 would be an overlong zero and ED A0 80 the surrogate U+D800, so each of these
        // leads narrows the second byte.
        const bool second = c == 0xE0 ? cont(1, 0xA0) : c == 0xED ? cont(1, 0x80, 0x9F) : cont(1);
        return second && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 80 80 80 would be overlong, and F4 90 80 80 would be U+110000, one past the last code
        // point.
        const bool second = c == 0xF0 ? cont(1, 0x90) : c == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1);
        return second && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// A JSON string. A descriptor's bytes that are not UTF-8 are escaped one by
// one as the characters of the same value (Latin-1), so the output is always
// valid JSON and no byte is lost.
std::string Json(const char* s) {
    std::string out = "\"";
    // A null string comes out as "", unlike in the table, where Text() shows it as (none).
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : "");
    while (*p) {
        const unsigned char c = *p;
        const int n = Utf8Length(p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || n == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            // Whole sequences are copied unchanged; p has then moved by n already, so the step of
            // one byte at the loop's end must be skipped.
            out.append(reinterpret_cast<const char*>(p), size_t(n));
            p += n;
            continue;
        }
        ++p;
    }
    return out + "\"";
}

// Passing a null pointer to printf's %s is undefined, so the table's strings go through here.
const char* Text(const char* s) { return s ? s : "(none)"; }

void PrintTable(const PluginInfo& info) {
    std::printf("Full name     %s\n", Text(info.FullName));
    std::printf("Short name    %s\n", Text(info.ShortName));
    std::printf("Author        %s\n", Text(info.Author));
    std::printf("Kind          %d\n", info.Kind);
    std::printf("Interface     %d\n", info.InterfaceVersion);
    std::printf("Flags         %d\n", info.Flags);
    std::printf("Tracks        %d to %d\n", info.MinTracks, info.MaxTracks);
    std::printf("Commands      %s\n", Text(info.Commands));
    std::printf("Attributes    %d\n", info.AttributeCount);
    // The column widths here must match those of the row format below, or the headings drift from
    // their values.
    std::printf("\n%-3s %-6s %-5s %-12s %-26s %5s %5s %6s %6s %8s\n", "#", "scope", "kind", "label", "description",
                "min", "max", "empty", "flags", "default");
    // Params holds the global parameters first and the track parameters after them, under one
    // running index.
    int count = info.GlobalParamCount + info.TrackParamCount;
    for (int i = 0; i < count; ++i) {
        // A missing array or entry is skipped, but the index still counts it, so the numbers shown
        // stay positions in Params.
        const ParamSpec* p = info.Params ? info.Params[i] : nullptr;
        if (!p) continue;
        std::printf("%-3d %-6s %-5s %-12s %-26s %5d %5d %6d %6d %8d\n", i,
                    i < info.GlobalParamCount ? "global" : "track", KindName(p->ValueKind), Text(p->Label),
                    Text(p->Description), p->Min, p->Max, p->Empty, p->Flags, p->Default);
    }
}

void PrintJson(const PluginInfo& info) {
    // The temporary strings from Json() live until the printf call ends, which keeps their c_str()
    // pointers valid.
    std::printf("{\n  \"fullName\": %s,\n  \"shortName\": %s,\n  \"author\": %s,\n", Json(info.FullName).c_str(),
                Json(info.ShortName).c_str(), Json(info.Author).c_str());
    std::printf("  \"kind\": %d,\n  \"interfaceVersion\": %d,\n  \"flags\": %d,\n", info.Kind, info.InterfaceVersion,
                info.Flags);
    std::printf("  \"minTracks\": %d,\n  \"maxTracks\": %d,\n  \"commands\": %s,\n  \"attributeCount\": %d,\n",
                info.MinTracks, info.MaxTracks, Json(info.Commands).c_str(), info.AttributeCount);
    std::printf("  \"globalParamCount\": %d,\n  \"trackParamCount\": %d,\n  \"params\": [\n", info.GlobalParamCount,
                info.TrackParamCount);
    int count = info.GlobalParamCount + info.TrackParamCount;
    // Tells whether a separator is due; the index cannot, because entry 0 may be skipped. The
    // comma goes before each later object, so none trails the last.
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const ParamSpec* p = info.Params ? info.Params[i] : nullptr;
        if (!p) continue;
        std::printf("%s    {\"index\": %d, \"scope\": \"%s\", \"kind\": \"%s\", \"valueKind\": %d, \"label\": %s, "
                    "\"description\": %s, \"min\": %d, \"max\": %d, \"empty\": %d, \"flags\": %d, \"default\": %d}",
                    first ? "" : ",\n", i, i < info.GlobalParamCount ? "global" : "track", KindName(p->ValueKind),
                    p->ValueKind, Json(p->Label).c_str(), Json(p->Description).c_str(), p->Min, p->Max, p->Empty,
                    p->Flags, p->Default);
        first = false;
    }
    std::printf("\n  ]\n}\n");
}

int Run(const std::vector<std::string>& args) {
    std::string path = DefaultMachinePath();
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--machine" && i + 1 < args.size()) {
            // Steps over the path so the loop does not take it for an option. With no path after
            // it, --machine falls through to the usage error; given twice, the last path wins.
            path = args[++i];
        } else {
            std::fprintf(stderr, "lumo info: unknown argument '%s' (try 'lumo info --help')\n", args[i].c_str());
            return kExitUsage;
        }
    }
    // Loading creates a machine, as the host does to see that the library can make one.
    MachineHost host;
    // A library that does not load counts as bad input and gives the same status as a wrong
    // argument.
    if (!host.Load(path)) {
        std::fprintf(stderr, "lumo info: %s\n", host.Error().c_str());
        return kExitUsage;
    }
    const PluginInfo& info = *host.Info();
    if (json)
        PrintJson(info);
    else
        PrintTable(info);
    return kExitOk;
}

// Run and Help are local to this file, so the rest of the program reaches them only through this
// object.
const Command kInfo("info", "print a machine library's descriptor", 10, Run, Help);

} // namespace
} // namespace cli
