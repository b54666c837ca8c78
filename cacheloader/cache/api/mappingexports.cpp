// The exports that build, split and inspect channel mapping texts.
#include <algorithm>
#include <cstring>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/channelmapping.h"
#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/quvloader.h"

using DVNUtils::DvnString;

namespace {

// At most size - 1 characters and a NUL; 1 when all of text fitted.
int copyOut(char* buffer, int size, const char* text) {
    // With size 4, "abc" is copied whole and gives 1, while "abcd" becomes "abc" and gives 0. text
    // must not be null, since its length is taken first.
    const size_t length = std::strlen(text);
    if (buffer && size > 0) {
        const size_t n = std::min(length, static_cast<size_t>(size - 1));
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    // A null buffer or a size of 0 or less writes nothing and gives 0; max keeps a negative size
    // from turning into a huge size_t.
    return buffer && length < static_cast<size_t>(std::max(size, 0)) ? 1 : 0;
}

// Texts are made with allocations that throw; no exception leaves the library.
template <typename Work>
int guarded(const char* name, int failure, Work work) {
    // Each export passes its own failure value, which is returned after logging when work throws.
    try {
        return work();
    } catch (...) {
        DVNUtils::dvnLog("[ERROR] %s failed: out of memory\n", name);
        return failure;
    }
}

}  // namespace

int quvComposeChannelMappingsString(char* buf, int bufSize, int* ids, const char* const* names, int count) {
    return guarded("quvComposeChannelMappingsString", 0, [&] {
        CacheIO::GridMappingArray entries;
        // Without ids the count drops to 0, so an empty mapping text is composed rather than
        // reading through a null array. names may be null, which gives every entry a null name.
        if (count > 0 && !ids) {
            DVNUtils::dvnLog("[ERROR] quvComposeChannelMappingsString: no channel ids\n");
            count = 0;
        }
        for (int i = 0; i < count; ++i)
            entries.Append(CacheIO::GridMapping(names ? names[i] : nullptr, ids[i], 1.0f));
        DvnString text;
        CacheIO::ComposeMappingString(entries, text);
        return copyOut(buf, bufSize, text.CStr());
    });
}

int quvDecomposeChannelMappingsString(int* outId, char* outName, int nameSize, const char* mapping, int index) {
    return guarded("quvDecomposeChannelMappingsString", -1, [&] {
        CacheIO::GridMappingArray entries;
        CacheIO::ParseMappingString(mapping, entries);
        // The index is checked against the entries the parse produced; out of range gives -1, and
        // nothing is written then.
        if (index < 0 || index >= entries.count)
            return -1;
        if (outId)
            *outId = entries.data[index].channel;
        return copyOut(outName, nameSize, entries.data[index].name.CStr());
    });
}

int quvGenerateDefaultChannelMappings(char* buf, int bufSize, const char* path) {
    return guarded("quvGenerateDefaultChannelMappings", 0, [&] {
        const DvnString text = CacheIO::GenerateDefaultMappings(path);
        return copyOut(buf, bufSize, text.CStr());
    });
}

int quvGet3rdPartyChannelName(char* buf, int bufSize, int* outFlag, const char* path, int index) {
    return guarded("quvGet3rdPartyChannelName", -1, [&] {
        CacheIO::AvailableChannelArray grids;
        // A null path leaves the list empty, so every index then returns -1.
        if (path)
            CacheIO::FindAvailableChannels(path, grids);
        if (index < 0 || index >= grids.count)
            return -1;
        if (outFlag)
            *outFlag = grids.data[index].flag != 0 ? 1 : 0;
        return copyOut(buf, bufSize, grids.data[index].name.CStr());
    });
}
