// Channel mapping texts, the default tables and the exports that build,
// split and inspect mappings.
#include "cacheloader/cache/channelmapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cacheloader/quvloader.h"

using CacheIO::AvailableChannelArray;
using CacheIO::GridMappingArray;

namespace {

// Builds a grid list from name and flag pairs, in the given order; each flag is cast to uint8_t,
// so only 0 and 1 are used here.
AvailableChannelArray gridsOf(std::initializer_list<std::pair<const char*, int>> names) {
    AvailableChannelArray grids;
    for (const auto& name : names)
        grids.Append(CacheIO::AvailableChannels(name.first, static_cast<uint8_t>(name.second)));
    return grids;
}

TEST(ChannelMapping, TextsParseAndCompose) {
    GridMappingArray entries;
    // Each "id,name;" becomes one entry with scale 1.0 and reserved 0. Composing those entries
    // gives back the same text, so the form round-trips.
    EXPECT_EQ(1, CacheIO::ParseMappingString("2,density;1,temperature;", entries));
    ASSERT_EQ(2, entries.count);
    EXPECT_STREQ("density", entries.data[0].name.CStr());
    EXPECT_EQ(2, entries.data[0].channel);
    EXPECT_EQ(1.0f, entries.data[0].scale);
    EXPECT_EQ(0, entries.data[0].reserved);
    EXPECT_STREQ("temperature", entries.data[1].name.CStr());
    EXPECT_EQ(1, entries.data[1].channel);
    DVNUtils::DvnString text;
    CacheIO::ComposeMappingString(entries, text);
    EXPECT_STREQ("2,density;1,temperature;", text.CStr());

    // Rules the cases show: the name runs from the first comma to the next ';' ("7,a,b;" gives
    // "a,b"). A non-numeric id reads as 0. A missing final ';' still yields the entry. A trailing
    // "4" with no comma is dropped. An empty name is kept.
    const struct {
        const char* text;
        int count;
        int id;
        const char* name;
    } cases[] = {
        {"7,a,b;", 1, 7, "a,b"},       {" 12,x;", 1, 12, "x"},        {"q,x;", 1, 0, "x"},
        {"3,last", 1, 3, "last"},      {"3,a;4", 1, 3, "a"},          {"", 0, 0, nullptr},
        {"-1,neg;", 1, -1, "neg"},     {"5,;", 1, 5, ""},
    };
    for (const auto& c : cases) {
        GridMappingArray parsed;
        CacheIO::ParseMappingString(c.text, parsed);
        ASSERT_EQ(c.count, parsed.count) << c.text;
        if (c.count) {
            EXPECT_EQ(c.id, parsed.data[0].channel) << c.text;
            EXPECT_STREQ(c.name, parsed.data[0].name.CStr()) << c.text;
        }
    }
    // A null text counts as a successful parse of nothing.
    GridMappingArray none;
    EXPECT_EQ(1, CacheIO::ParseMappingString(nullptr, none));
    EXPECT_EQ(0, none.count);
}

// Known names get fixed ids, and only in their exact case: "FLUID_DENSITY" is left out while
// "fluid_density" maps. The F3D table swaps the X and Z velocity ids against the VDB table. A
// flag-0 grid becomes density 2 only when it is the first unknown grid: "other" (flag 1) shuts out
// "custom".
TEST(ChannelMapping, DefaultTables) {
    const struct {
        AvailableChannelArray grids;
        bool vdb;
        const char* expected;
    } cases[] = {
        {gridsOf({{"Smoke_dvn", 1}, {"vel.x", 1}, {"vel.y", 1}, {"vel.z", 1}, {"custom", 0}}), true,
         "2,Smoke_dvn;4,vel.x;5,vel.y;6,vel.z;"},
        {gridsOf({{"vel.x", 1}, {"vel.y", 1}, {"vel.z", 1}, {"custom", 0}}), true, "4,vel.x;5,vel.y;6,vel.z;2,custom;"},
        // Only the first unknown grid may stand in for density.
        {gridsOf({{"other", 1}, {"custom", 0}}), true, ""},
        {gridsOf({{"FLUID_DENSITY", 1}, {"fluid_density", 1}}), true, "1,fluid_density;"},
        {gridsOf({{"VelocitiesX", 1}, {"VelocitiesZ", 1}}), true, "4,VelocitiesX;6,VelocitiesZ;"},
        {gridsOf({{"VelocitiesX", 1}, {"VelocitiesZ", 1}}), false, "6,VelocitiesX;4,VelocitiesZ;"},
        {gridsOf({{"velocity(Y)", 1}, {"velocity(y)", 1}, {"Density", 0}}), false, "5,velocity(Y);2,Density;"},
        {gridsOf({{"fog", 0}}), false, "2,fog;"},
    };
    for (const auto& c : cases) {
        const DVNUtils::DvnString text =
            c.vdb ? CacheIO::DefaultMappingsVDB(c.grids) : CacheIO::DefaultMappingsF3D(c.grids);
        EXPECT_STREQ(c.expected, text.CStr());
    }
}

TEST(ChannelMapping, LibraryOwnNamesAndDensityFallback) {
    EXPECT_STREQ(
        "1,Temperature_dvn;2,Smoke_dvn;4,VelocityX_dvn;5,VelocityY_dvn;6,VelocityZ_dvn;7,ColorR_dvn;8,ColorG_dvn;"
        "9,ColorB_dvn;10,Fuel_dvn;14,WaveletEnergy_dvn;15,AdvectionOriginX_dvn;16,AdvectionOriginY_dvn;"
        "17,AdvectionOriginZ_dvn;19,WaveletU_dvn;20,WaveletV_dvn;21,WaveletW_dvn;",
        CacheIO::DvnNamesMapping().CStr());

    AvailableChannelArray grids = gridsOf({{"a", 0}});
    // Names from the mapping that the list lacks are appended once each with flag 0. "b" appears
    // twice but is added once, and "a" is already there.
    CacheIO::AddMappingNames("2,a;3,b;4,b;", grids);
    ASSERT_EQ(2, grids.count);
    EXPECT_STREQ("b", grids.data[1].name.CStr());
    EXPECT_EQ(0, grids.data[1].flag);

    const char* passOver[3] = {"a", nullptr, "c"};
    GridMappingArray entries;
    // With "a" passed over and "x" flagged 1, "b" is the one entry added. The null in the
    // pass-over array does not end the scan early. The second call, on entries that already hold
    // "b", returns false.
    EXPECT_TRUE(CacheIO::AddDensityFallback(entries, gridsOf({{"a", 0}, {"x", 1}, {"b", 0}}), passOver));
    ASSERT_EQ(1, entries.count);
    EXPECT_STREQ("b", entries.data[0].name.CStr());
    EXPECT_FALSE(CacheIO::AddDensityFallback(entries, gridsOf({{"d", 0}}), nullptr));
}

TEST(ChannelMappingExports, CopyRuleAndIndexes) {
    int ids[] = {2, 1};
    const char* names[] = {"density", nullptr};
    char buffer[64];
    // A null name composes as an empty name ("1,;").
    EXPECT_EQ(1, quvComposeChannelMappingsString(buffer, sizeof buffer, ids, names, 2));
    EXPECT_STREQ("2,density;1,;", buffer);
    const int length = static_cast<int>(std::strlen("2,density;1,;"));
    std::memset(buffer, 'x', sizeof buffer);
    // A buffer of exactly the text's length returns 0 but still writes the text cut by one
    // character and terminated. One more byte gives 1, and a size of 0 writes nothing at all.
    EXPECT_EQ(0, quvComposeChannelMappingsString(buffer, length, ids, names, 2));
    EXPECT_STREQ("2,density;1,", buffer);
    EXPECT_EQ(1, quvComposeChannelMappingsString(buffer, length + 1, ids, names, 2));
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(0, quvComposeChannelMappingsString(buffer, 0, ids, names, 2));
    EXPECT_EQ('x', buffer[0]);
    // Without ids there is nothing to compose.
    EXPECT_EQ(1, quvComposeChannelMappingsString(buffer, sizeof buffer, nullptr, names, 2));
    EXPECT_STREQ("", buffer);

    int id = -5;
    char name[8];
    // Index 1 selects the second entry, and its name keeps its comma.
    EXPECT_EQ(1, quvDecomposeChannelMappingsString(&id, name, sizeof name, "2,density;7,a,b;", 1));
    EXPECT_EQ(7, id);
    EXPECT_STREQ("a,b", name);
    // A 4-byte name buffer gets "den" plus the terminator, and the call returns 0.
    EXPECT_EQ(0, quvDecomposeChannelMappingsString(&id, name, 4, "2,density;", 0));
    EXPECT_STREQ("den", name);
    id = -5;
    std::strcpy(name, "keep");
    // Out-of-range indexes and a null text return -1 and leave both id and name untouched.
    for (int index : {-1, 2, 100})
        EXPECT_EQ(-1, quvDecomposeChannelMappingsString(&id, name, sizeof name, "2,density;7,a,b;", index));
    EXPECT_EQ(-1, quvDecomposeChannelMappingsString(&id, name, sizeof name, nullptr, 0));
    EXPECT_EQ(-5, id);
    EXPECT_STREQ("keep", name);

    // Without usable modules nothing is found in any file.
    EXPECT_EQ(1, quvGenerateDefaultChannelMappings(buffer, sizeof buffer, "/nowhere/x.vdb"));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(1, quvGenerateDefaultChannelMappings(buffer, sizeof buffer, nullptr));
    int flag = 9;
    EXPECT_EQ(-1, quvGet3rdPartyChannelName(buffer, sizeof buffer, &flag, "/nowhere/x.vdb", 0));
    EXPECT_EQ(9, flag);
}

}  // namespace
