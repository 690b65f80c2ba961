/*
 * Walks a machine's descriptor and stops at the first value the host could not use, leaving one
 * line about it in `problem`. Counts come first, because they bound the loop over the parameter
 * table; then the tables those counts call for, each parameter, and last the machine's own texts.
 * The helpers share one convention: true leaves `problem` alone, false has filled it, so the
 * chains of && and || end at the first fault.
 */
#include "host/cli/DescriptorCheck.h"

#include "host/cli/Pattern.h"

#include <cstring>

namespace cli {

static_assert(kInterfaceMaxTracks == kPatternMaxTracks, "a pattern has at most as many columns as a machine tracks");

namespace {

constexpr int kMaxGlobalParams = int(sizeof(GlobalValues)); // one byte each in the global block
constexpr int kMaxTrackParams = int(sizeof(TrackValues));   // one byte each in a track block
constexpr int kMinByteValue = -1;                           // written as the byte 255
constexpr int kMaxByteValue = 255;

std::string Range(int lo, int hi) { return std::to_string(lo) + " to " + std::to_string(hi); }

// A text is there, at most kDescriptorMaxText bytes long and printable. UTF-8
// counts as printable; the command list separates its commands with line ends.
bool TextOk(const char* text, const std::string& name, bool lines, std::string& problem) {
    if (!text) {
        problem = name + " is missing";
        return false;
    }
    // Looks one byte past the limit and no further, so a text without an end is still read for 256
    // bytes at most: a result of 255 passes, 256 means too long.
    size_t n = strnlen(text, kDescriptorMaxText + 1);
    if (n > kDescriptorMaxText) {
        problem = name + " is longer than " + std::to_string(kDescriptorMaxText) + " bytes";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, since plain char may be signed: the UTF-8 byte 0xC3 would then be -61 and
        // count as a control character.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(lines && c == '\n')) || c == 0x7f) {
            problem = name + " is not printable text";
            return false;
        }
    }
    return true;
}

bool CountOk(int value, int lo, int hi, const char* name, std::string& problem) {
    if (value >= lo && value <= hi) return true;
    problem = std::string(name) + " " + std::to_string(value) + " is not within " + Range(lo, hi);
    return false;
}

bool ParamOk(const ParamSpec* p, int index, std::string& problem) {
    const std::string name = "parameter " + std::to_string(index);
    if (!p) {
        problem = name + " is missing";
        return false;
    }
    if (p->ValueKind != ValueKindNote && p->ValueKind != ValueKindByte) {
        problem = name + " has the unknown value kind " + std::to_string(p->ValueKind);
        return false;
    }
    const struct {
        const char* Field;
        int Value;
    } values[] = {{"Min", p->Min}, {"Max", p->Max}, {"Empty", p->Empty}, {"Default", p->Default}};
    // Empty and Default only have to be byte values. They may lie outside Min..Max, as an Empty of
    // 255 does for a range of 0 to 127.
    for (const auto& v : values)
        if (v.Value < kMinByteValue || v.Value > kMaxByteValue) {
            problem = name + "'s " + v.Field + " " + std::to_string(v.Value) + " is not a byte value";
            return false;
        }
    if (p->Min > p->Max) {
        problem = name + "'s Min " + std::to_string(p->Min) + " is above its Max " + std::to_string(p->Max);
        return false;
    }
    return TextOk(p->Label, name + "'s label", false, problem) &&
           TextOk(p->Description, name + "'s description", false, problem);
}

} // namespace

bool CheckDescriptor(const PluginInfo& info, std::string& problem) {
    // MaxTracks goes first because it is the upper limit for MinTracks: with MaxTracks 4, a
    // MinTracks of 5 is refused as not within 1 to 4.
    if (!CountOk(info.MaxTracks, 1, kInterfaceMaxTracks, "MaxTracks", problem) ||
        !CountOk(info.MinTracks, 1, info.MaxTracks, "MinTracks", problem) ||
        !CountOk(info.GlobalParamCount, 0, kMaxGlobalParams, "GlobalParamCount", problem) ||
        !CountOk(info.TrackParamCount, 0, kMaxTrackParams, "TrackParamCount", problem) ||
        !CountOk(info.AttributeCount, 0, kDescriptorMaxAttributes, "AttributeCount", problem))
        return false;
    const int params = info.GlobalParamCount + info.TrackParamCount;
    // A machine without parameters may leave the table null.
    if (params > 0 && !info.Params) {
        problem = "the parameter table is missing";
        return false;
    }
    if (info.AttributeCount > 0 && !info.Attributes) {
        problem = "the attribute table is missing";
        return false;
    }
    for (int i = 0; i < params; ++i)
        if (!ParamOk(info.Params[i], i, problem)) return false;
    return TextOk(info.FullName, "FullName", false, problem) && TextOk(info.ShortName, "ShortName", false, problem) &&
           TextOk(info.Author, "Author", false, problem) && TextOk(info.Commands, "Commands", true, problem);
}

} // namespace cli
