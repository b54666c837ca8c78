/*
 * Turns the grid names that Field3D and OpenVDB modules report into a text mapping from grid name
 * to frame channel, and reads that text back. FindAvailableChannels walks a file or sequence with
 * Find3rdPartyCacheChannelsEnum, whose OnFile asks the module chosen by extension for the file's
 * grids and merges new names into one list. GenerateDefaultMappings picks a name table by
 * extension, and applyTable maps known names, offers the first unknown grid to AddDensityFallback
 * and composes the "id,name;" text. The text carries no scale, so a parsed entry always has scale
 * 1.
 */
#include "cacheloader/cache/channelmapping.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/modules.h"
#include "cacheloader/foundation/dvnlog.h"

using DVNUtils::DvnString;

namespace CacheIO {

namespace {

struct TableEntry {
    const char* name;
    int channel;
    float scale;
};

// -33.3333 rounded to float (bits 0xC205554D), not -100/3.
const float surfaceScale = -33.3333f;

// Names searched in table order, several per channel; a scale other than 1 lives only in the
// GridMappingArray and is lost once ComposeMappingString turns it into text.
const TableEntry openVdbTable[] = {
    {"Temperature_dvn", 1, 1.0f},
    {"temperature", 1, 1.0f},
    {"fluid_density", 1, surfaceScale},
    {"surface", 1, surfaceScale},
    {"Temperature", 1, 1.0f},
    {"particle_count_per_cell", 1, 1.0f},
    {"Smoke_dvn", 2, 1.0f},
    {"density", 2, 1.0f},
    {"Smoke", 2, 1.0f},
    {"VelocityX_dvn", 4, 1.0f},
    {"vel.x", 4, 1.0f},
    {"vel(x)", 4, 1.0f},
    {"V(x)", 4, 1.0f},
    {"VelocitiesX", 4, 1.0f},
    {"velocity_x", 4, 1.0f},
    {"VelocityY_dvn", 5, 1.0f},
    {"vel.y", 5, 1.0f},
    {"vel(y)", 5, 1.0f},
    {"V(y)", 5, 1.0f},
    {"VelocitiesY", 5, 1.0f},
    {"velocity_y", 5, 1.0f},
    {"VelocityZ_dvn", 6, 1.0f},
    {"vel.z", 6, 1.0f},
    {"vel(z)", 6, 1.0f},
    {"V(z)", 6, 1.0f},
    {"VelocitiesZ", 6, 1.0f},
    {"velocity_z", 6, 1.0f},
    {"ColorR_dvn", 7, 1.0f},
    {"color(x)", 7, 1.0f},
    {"ColorR", 7, 1.0f},
    {"rest.x", 7, 1.0f},
    {"ColorG_dvn", 8, 1.0f},
    {"color(y)", 8, 1.0f},
    {"ColorG", 8, 1.0f},
    {"rest.y", 8, 1.0f},
    {"ColorB_dvn", 9, 1.0f},
    {"color(z)", 9, 1.0f},
    {"ColorB", 9, 1.0f},
    {"rest.z", 9, 1.0f},
    {"Fuel_dvn", 10, 1.0f},
    {"FireFuel", 10, 1.0f},
    {"fuel", 10, 1.0f},
    {"WaveletEnergy_dvn", 14, 1.0f},
    {"AdvectionOriginX_dvn", 15, 1.0f},
    {"AdvectionOriginY_dvn", 16, 1.0f},
    {"AdvectionOriginZ_dvn", 17, 1.0f},
    {"WaveletU_dvn", 19, 1.0f},
    {"WaveletV_dvn", 20, 1.0f},
    {"WaveletW_dvn", 21, 1.0f},
};

// "VelocitiesX" and "VelocitiesZ" sit on the channels opposite to the
// OpenVDB table's, and the capital axis letters are as files of that
// program write them.
const TableEntry field3dTable[] = {
    {"temperature", 1, 1.0f},
    {"Temperature", 1, 1.0f},
    {"particle_count_per_cell", 1, 1.0f},
    {"density", 2, 1.0f},
    {"Smoke", 2, 1.0f},
    {"Density", 2, 1.0f},
    {"v_mac(x)", 4, 1.0f},
    {"velocity(x)", 4, 1.0f},
    {"VelocitiesZ", 4, 1.0f},
    {"fluid_velocity(x)", 4, 1.0f},
    {"Velocity(x)", 4, 1.0f},
    {"v_mac(y)", 5, 1.0f},
    {"velocity(Y)", 5, 1.0f},
    {"VelocitiesY", 5, 1.0f},
    {"fluid_velocity(y)", 5, 1.0f},
    {"Velocity(y)", 5, 1.0f},
    {"v_mac(z)", 6, 1.0f},
    {"velocity(Z)", 6, 1.0f},
    {"VelocitiesX", 6, 1.0f},
    {"fluid_velocity(z)", 6, 1.0f},
    {"Velocity(z)", 6, 1.0f},
    {"ColorR", 7, 1.0f},
    {"TextureCoord(x)", 7, 1.0f},
    {"ColorG", 8, 1.0f},
    {"TextureCoord(y)", 8, 1.0f},
    {"ColorB", 9, 1.0f},
    {"TextureCoord(z)", 9, 1.0f},
    {"fuel", 10, 1.0f},
    {"FireFuel", 10, 1.0f},
};

// The counts pin both tables, so adding or removing a name must change them too.
static_assert(sizeof(openVdbTable) / sizeof(TableEntry) == 49, "49 OpenVDB grid names");
static_assert(sizeof(field3dTable) / sizeof(TableEntry) == 29, "29 Field3D grid names");

// The channel AddDensityFallback checks and fills; it matches the "density" entries of both
// tables.
const int densityChannel = 2;

// The leading decimal number of text (blanks before it allowed); 0 when
// there is none.
int32_t readId(const std::string& text) {
    errno = 0;
    // strtol skips leading blanks and stops at the first non-digit, so " 12" reads 12, "7a" reads
    // 7 and "abc" reads 0; values beyond int32 are clamped below.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool isListed(const AvailableChannelArray& grids, const char* name) {
    for (int i = 0; i < grids.count; ++i)
        if (grids.data[i].name.Equals(name))
            return true;
    return false;
}

template <size_t N>
DvnString applyTable(const TableEntry (&table)[N], const AvailableChannelArray& grids) {
    GridMappingArray entries;
    AvailableChannelArray setAside;
    // Grids keep their reported order: each known name becomes an entry in place, and unknown ones
    // wait in setAside.
    for (int i = 0; i < grids.count; ++i) {
        const AvailableChannels& grid = grids.data[i];
        const TableEntry* match = nullptr;
        for (const TableEntry& entry : table)
            if (grid.name.Equals(entry.name)) {
                match = &entry;
                break;
            }
        if (match)
            entries.Append(GridMapping(grid.name.CStr(), match->channel, match->scale));
        else
            setAside.Append(grid);
    }
    // Only the first set-aside grid may stand in for density.
    if (setAside.count > 0 && setAside.data[0].flag == 0) {
        // Example: VDB grids "foo" and "vel.x" give "4,vel.x;2,foo;"; if "density" is present too,
        // channel 2 is taken and foo stays unmapped.
        AvailableChannelArray first;
        first.Append(setAside.data[0]);
        AddDensityFallback(entries, first, nullptr);
    }
    DvnString text;
    ComposeMappingString(entries, text);
    return text;
}

}  // namespace

// The id is the text from at to the next ',', and the name runs from there to the next ';' or the
// end, so a name may contain commas. Example: "1,temperature;2,density" appends (1, "temperature")
// and (2, "density"); stepping one past the end stops the loop.
int ParseMappingString(const char* text, GridMappingArray& entries) {
    if (!text)
        return 1;
    const std::string mapping = text;
    size_t at = 0;
    while (at < mapping.size()) {
        const size_t comma = mapping.find(',', at);
        if (comma == std::string::npos)
            break;
        size_t end = mapping.find(';', comma + 1);
        if (end == std::string::npos)
            end = mapping.size();
        const std::string name = mapping.substr(comma + 1, end - comma - 1);
        entries.Append(GridMapping(name.c_str(), readId(mapping.substr(at, comma - at)), 1.0f));
        at = end + 1;
    }
    return 1;
}

// Every entry, the last included, becomes "channel,name;"; scale and reserved are not written.
void ComposeMappingString(const GridMappingArray& entries, DvnString& out) {
    std::string text;
    for (int i = 0; i < entries.count; ++i) {
        text += std::to_string(entries.data[i].channel);
        text += ',';
        text += entries.data[i].name.CStr();
        text += ';';
    }
    out.Assign(text.c_str());
}

// The extension match is exact, while GenerateDefaultMappings ignores case, so a file named
// "X.VDB" yields no grids here and its default mapping is empty.
int Find3rdPartyCacheChannelsEnum::OnFile(const char* path) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot)
        return 0;
    int bit;
    if (std::strcmp(dot + 1, "f3d") == 0)
        bit = ModuleField3D;
    else if (std::strcmp(dot + 1, "vdb") == 0)
        bit = ModuleOpenVDB;
    else
        return 0;
    const ModuleUse use(bit);
    const ModuleEntryPoints* module = use.entry();
    // A file of either format still returns 1 when its module is unavailable, no list was given or
    // ModuleMayOpen refuses it; it just adds no grids.
    if (!module || !grids || !ModuleMayOpen(path))
        return 1;
    AvailableChannelArray found;
    // A throwing module is logged, and whatever found holds afterwards is still merged.
    try {
        module->GetAvailableChannels(path, &found);
    } catch (...) {
        DVNUtils::dvnLog("[ERROR] Module failed to list the grids of %s\n", path);
    }
    // Only names not yet listed are added, so each grid of a sequence appears once, in order of
    // first appearance.
    for (int i = 0; i < found.count; ++i)
        if (!isListed(*grids, found.data[i].name.CStr()))
            grids->Append(found.data[i]);
    return 1;
}

void FindAvailableChannels(const char* path, AvailableChannelArray& out) {
    Find3rdPartyCacheChannelsEnum search(&out);
    search.Enumerate(path, -1);
}

// Empty for a null or empty path, a file with no grids, or an extension other than vdb or f3d in
// any case.
DvnString GenerateDefaultMappings(const char* path) {
    if (!path || !*path)
        return DvnString();
    AvailableChannelArray grids;
    FindAvailableChannels(path, grids);
    if (grids.count == 0)
        return DvnString();
    const char* dot = std::strrchr(path, '.');
    const char* extension = dot ? dot + 1 : "";
    if (strcasecmp(extension, "vdb") == 0)
        return DefaultMappingsVDB(grids);
    if (strcasecmp(extension, "f3d") == 0)
        return DefaultMappingsF3D(grids);
    return DvnString();
}

DvnString DefaultMappingsVDB(const AvailableChannelArray& grids) { return applyTable(openVdbTable, grids); }

DvnString DefaultMappingsF3D(const AvailableChannelArray& grids) { return applyTable(field3dTable, grids); }

// Returns false without adding anything when an entry already maps channel 2, or when no candidate
// has flag 0 and escapes passOver.
bool AddDensityFallback(GridMappingArray& entries, const AvailableChannelArray& candidates,
                        const char* const passOver[3]) {
    for (int i = 0; i < entries.count; ++i)
        if (entries.data[i].channel == densityChannel)
            return false;
    for (int i = 0; i < candidates.count; ++i) {
        const AvailableChannels& grid = candidates.data[i];
        if (grid.flag != 0)
            continue;
        bool passed = false;
        for (int k = 0; passOver && k < 3; ++k)
            passed = passed || (passOver[k] && grid.name.Equals(passOver[k]));
        if (passed)
            continue;
        // Only the first qualifying candidate is used; the result is whatever Append reports.
        return entries.Append(GridMapping(grid.name.CStr(), densityChannel, 1.0f));
    }
    return false;
}

// Takes the 16 table names ending in "_dvn", in table order, so the text begins
// "1,Temperature_dvn;2,Smoke_dvn;4,VelocityX_dvn;".
DvnString DvnNamesMapping() {
    GridMappingArray entries;
    for (const TableEntry& entry : openVdbTable) {
        const size_t length = std::strlen(entry.name);
        if (length > 4 && std::strcmp(entry.name + length - 4, "_dvn") == 0)
            entries.Append(GridMapping(entry.name, entry.channel, entry.scale));
    }
    DvnString text;
    ComposeMappingString(entries, text);
    return text;
}

void AddMappingNames(const char* mapping, AvailableChannelArray& grids) {
    GridMappingArray entries;
    ParseMappingString(mapping, entries);
    for (int i = 0; i < entries.count; ++i)
        if (!isListed(grids, entries.data[i].name.CStr()))
            grids.Append(AvailableChannels(entries.data[i].name.CStr(), 0));
}

}  // namespace CacheIO
