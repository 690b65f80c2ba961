#include "plugin/Descriptor.h"

namespace {
// Flag 2 marks the global parameters.
constexpr int kGlobalFlags = 2;

const ParamSpec kMod1 = {ValueKindByte, "Mod1", "Modulator 1 (64=no mod)", 0, 127, 255, kGlobalFlags, 64};
const ParamSpec kMod2 = {ValueKindByte, "Mod2", "Modulator 2 (64=no mod)", 0, 127, 255, kGlobalFlags, 64};
const ParamSpec kMod3 = {ValueKindByte, "Mod3", "Modulator 3 (64=no mod)", 0, 127, 255, kGlobalFlags, 64};
const ParamSpec kMod4 = {ValueKindByte, "Mod4", "Modulator 4 (64=no mod)", 0, 127, 255, kGlobalFlags, 64};
// The defaults of Note and Effect lie below their Min, and Effect Data's
// Empty is -1: hosts have always seen these values, so they stay.
const ParamSpec kNote = {ValueKindNote, "Note", "Note", 1, 156, NoNote, 0, 0};
const ParamSpec kVelocity = {ValueKindByte, "Velocity", "Velocity", 0, 127, 255, 0, 0};
const ParamSpec kEffect = {ValueKindByte, "Effect", "Effect", 1, 15, 0, 0, 0};
const ParamSpec kEffectData = {ValueKindByte, "Effect Data", "Effect Data", 0, 255, -1, 0, 0};

const ParamSpec* const kParams[kParamCount] = {&kMod1, &kMod2,     &kMod3,   &kMod4,
                                               &kNote, &kVelocity, &kEffect, &kEffectData};
} // namespace

const PluginInfo kPluginInfo = {
    1,  // Kind
    12, // InterfaceVersion
    0,  // Flags
    1,  // MinTracks
    16, // MaxTracks
    4,  // GlobalParamCount
    4,  // TrackParamCount
    kParams,
    0,       // AttributeCount
    nullptr, // Attributes
    "Vornik Lumo (Debug build)",
    "Lumo",
    "Korvath",
    "Edit",
};
