// The descriptor as published: every field of the machine's self-description
// and of its eight parameters. Checked on the record the plug-in's own header
// declares and on one a separately written host declares, so this header
// includes none of the plug-in's: Info is any record with the published
// field names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace support {

struct PublishedParam {
    int32_t Kind;
    const char* Label;
    const char* Description;
    int32_t Min, Max, Empty, Flags, Default;
};

inline const PublishedParam kPublishedParams[8] = {
    {2, "Mod1", "Modulator 1 (64=no mod)", 0, 127, 255, 2, 64},
    {2, "Mod2", "Modulator 2 (64=no mod)", 0, 127, 255, 2, 64},
    {2, "Mod3", "Modulator 3 (64=no mod)", 0, 127, 255, 2, 64},
    {2, "Mod4", "Modulator 4 (64=no mod)", 0, 127, 255, 2, 64},
    {0, "Note", "Note", 1, 156, 0, 0, 0},
    {2, "Velocity", "Velocity", 0, 127, 255, 0, 0},
    {2, "Effect", "Effect", 1, 15, 0, 0, 0},
    {2, "Effect Data", "Effect Data", 0, 255, -1, 0, 0},
};

template <class Info>
void ExpectPublishedDescriptor(const Info* info) {
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Kind, 1);
    EXPECT_EQ(info->InterfaceVersion, 12);
    EXPECT_EQ(info->Flags, 0);
    EXPECT_EQ(info->MinTracks, 1);
    EXPECT_EQ(info->MaxTracks, 16);
    EXPECT_EQ(info->GlobalParamCount, 4);
    EXPECT_EQ(info->TrackParamCount, 4);
    EXPECT_EQ(info->AttributeCount, 0);
    EXPECT_EQ(info->Attributes, nullptr);
    EXPECT_STREQ(info->FullName, "Vornik Lumo (Debug build)");
    EXPECT_STREQ(info->ShortName, "Lumo");
    EXPECT_STREQ(info->Author, "Korvath");
    EXPECT_STREQ(info->Commands, "Edit");
    ASSERT_NE(info->Params, nullptr);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const auto* p = info->Params[i];
        const PublishedParam& e = kPublishedParams[i];
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ValueKind, e.Kind);
        EXPECT_STREQ(p->Label, e.Label);
        EXPECT_STREQ(p->Description, e.Description);
        EXPECT_EQ(p->Min, e.Min);
        EXPECT_EQ(p->Max, e.Max);
        EXPECT_EQ(p->Empty, e.Empty);
        EXPECT_EQ(p->Flags, e.Flags);
        EXPECT_EQ(p->Default, e.Default);
    }
}

} // namespace support
