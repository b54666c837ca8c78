// Channel mappings: which named grid of a Field3D or OpenVDB file fills
// which of a frame's numbered channels.
//
// The text form is a run of entries "%d,%s;" (channel id, grid name); a name
// holds any character but ';'. The records below cross into the run-time
// modules in place, so their layouts are a memory contract with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cacheloader/cache/fileenum.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnstring.h"

namespace CacheIO {

struct GridMapping {
    GridMapping() : channel(-1), scale(1.0f), reserved(0) {}
    GridMapping(const char* gridName, int32_t id, float gridScale)
        : name(gridName), channel(id), scale(gridScale), reserved(0) {}

    DVNUtils::DvnString name;
    int32_t channel;
    float scale;
    int32_t reserved;
};

// One grid that a module found in a file; the module sets flag (0 marks a
// grid that may stand in for density).
struct AvailableChannels {
    AvailableChannels() : flag(0) {}
    AvailableChannels(const char* gridName, uint8_t gridFlag) : name(gridName), flag(gridFlag) {}

    DVNUtils::DvnString name;
    uint8_t flag;
};

using GridMappingArray = DVNUtils::DvnArray<GridMapping>;
using AvailableChannelArray = DVNUtils::DvnArray<AvailableChannels>;

static_assert(sizeof(GridMapping) == 24 && offsetof(GridMapping, name) == 0 && offsetof(GridMapping, channel) == 8 &&
                  offsetof(GridMapping, scale) == 12 && offsetof(GridMapping, reserved) == 16,
              "mapping record shared with the modules");
static_assert(sizeof(AvailableChannels) == 16 && offsetof(AvailableChannels, name) == 0 &&
                  offsetof(AvailableChannels, flag) == 8,
              "grid record shared with the modules");

// Appends the entries of the text (scale 1, reserved 0); null or "" adds
// nothing. An id that is no number reads as 0; a last entry without ','
// is dropped, one without ';' runs to the end of the text. Returns 1.
int ParseMappingString(const char* text, GridMappingArray& entries);
// The text of the entries, in order.
void ComposeMappingString(const GridMappingArray& entries, DVNUtils::DvnString& out);

// The grids of the file, or of every file of a sequence (each name once, in
// order of first appearance), as the usable modules report them.
void FindAvailableChannels(const char* path, AvailableChannelArray& out);
// The default mapping of a path (GenerateDefaultMappings, cacheio.h) applies
// one of these tables: the grids whose names it knows, then a density
// stand-in (below).
DVNUtils::DvnString DefaultMappingsVDB(const AvailableChannelArray& grids);
DVNUtils::DvnString DefaultMappingsF3D(const AvailableChannelArray& grids);

// Unless channel 2 is mapped already, maps the first grid of candidates
// with flag 0 that is none of the passed-over names (null entries and a null
// array name none) to channel 2. True when it added the entry.
bool AddDensityFallback(GridMappingArray& entries, const AvailableChannelArray& candidates,
                        const char* const passOver[3]);
// The fixed mapping of the library's own grid names ("..._dvn") to their
// channels, looking at no file.
DVNUtils::DvnString DvnNamesMapping();
// Adds the grid names of a mapping text to the list with flag 0, skipping
// names listed already.
void AddMappingNames(const char* mapping, AvailableChannelArray& grids);

// Collects the grids of each visited Field3D or OpenVDB file into grids.
class Find3rdPartyCacheChannelsEnum : public DravoniEnum::EnumFiles {
public:
    explicit Find3rdPartyCacheChannelsEnum(AvailableChannelArray* out) : grids(out) {}
    // 1 for a file of the two formats (by its extension, exact lower case),
    // 0 for others.
    int OnFile(const char* path) override;

    AvailableChannelArray* grids;
};

}  // namespace CacheIO
