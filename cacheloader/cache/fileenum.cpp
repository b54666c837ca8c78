/*
 * Walks the files of a frame sequence and hands each one to the virtual OnFile. The overrides keep
 * the nearest frame, track the frame range, copy, move or delete files, or find the last or
 * largest frame whose cache header holds the wanted channels. Enumerate lists the files for the
 * pattern, and visit drops each name that the pattern cannot rebuild from that name's own frame
 * number; a plain path gets a single OnFile call. Callers set wantedFrame, exact or the subclass
 * fields before Enumerate, which clears keptPath on every non-null pattern. The free helpers at
 * the end build sequence patterns and test a frame's header for channels.
 */
#include "cacheloader/cache/fileenum.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/framepath.h"
#include "cacheloader/cache/pathhelpers.h"
#include "cacheloader/foundation/cacheutils.h"
#include "utils/fileutils.h"
#include "utils/filelist.h"
#include "utils/textconv.h"

using DVNUtils::DvnString;
using DVNUtils::frameNone;
using DVNUtils::frameUnset;

namespace DravoniEnum {

EnumFiles::EnumFiles() : keptFrame(frameUnset), wantedFrame(frameUnset), exact(0) {}

EnumFiles::~EnumFiles() = default;

void EnumFiles::OnBegin(const char*, int) {}

int EnumFiles::OnFile(const char* path) {
    const int32_t n = DVNUtils::getFrameNumber(path);
    // Unnumbered files are reported but never kept.
    if (n == frameNone)
        return n;
    const bool empty = keptPath.Length() == 0;
    // Example: wanting frame 10 without exact, files 8 then 12 arrive. Frame 8 is kept because
    // nothing was held yet, and 12 is at distance 2, not less than 2, so 8 stays. With exact, a
    // second file of the same frame does not replace the first kept one.
    bool keep;
    if (exact)
        keep = n == wantedFrame && (empty || n != keptFrame);
    else
        keep = empty || std::llabs(int64_t(n) - wantedFrame) < std::llabs(int64_t(keptFrame) - wantedFrame);
    if (keep) {
        keptFrame = n;
        keptPath.Assign(path);
    }
    return n;
}

void EnumFiles::visit(const OrvoUtils::FileList& list, const char* pattern, int mode) {
    for (int i = 0; i < list.getCount(); ++i) {
        const char* name = list.get(i);
        // Every mode but 0 rebuilds the name from the pattern and the name's own frame number, and
        // skips names that come out different.
        if (mode != 0) {
            const DvnString rebuilt = DVNUtils::makeFramePath(pattern, DVNUtils::getFrameNumber(name), "");
            if (!rebuilt.Equals(name))
                continue;
        }
        OnFile(name);
    }
}

bool EnumFiles::Enumerate(const char* pattern, int mode) {
    if (!pattern)
        return false;
    OnBegin(pattern, mode);
    OrvoUtils::FileList list;
    // A plain path: listing the path itself tests whether the file exists, and keptPath is set
    // only when it does.
    if (!DVNUtils::isSequencePath(pattern)) {
        DVNUtils::listFiles(pattern, list);
        keptPath.Assign("");
        if (list.isEmpty())
            return false;
        keptPath.Assign(pattern);
        OnFile(pattern);
        return true;
    }
    // Mode 2 lists just the wanted frame's name. The other modes pass "*" instead of a frame
    // number, so one listing covers every frame.
    const DvnString listing = mode == 2 ? DVNUtils::makeFramePath(pattern, wantedFrame, "")
                                        : DVNUtils::makeFramePath(pattern, frameNone, "*");
    DVNUtils::listFiles(listing.CStr(), list);
    keptPath.Assign("");
    // In mode 2 an empty listing still counts as success, with nothing kept.
    if (list.isEmpty() && mode != 2)
        return false;
    visit(list, pattern, mode);
    // Cache files of this library may be numbered without padding although
    // the pattern pads: try again with every placeholder as a plain number.
    if (keptPath.Length() == 0 && DVNUtils::getExtension(pattern).Equals("quv")) {
        // The second pass matches the same listing against the "#" form of the pattern.
        const DvnString plain = DVNUtils::makeFramePath(pattern, frameNone, "#");
        visit(list, plain.CStr(), mode);
    }
    return true;
}

// The start values make the first file set both ends. With no file visited, smallestFrame stays
// above largestFrame.
MinMaxFrameSearch::MinMaxFrameSearch() : smallestFrame(INT32_MAX), largestFrame(INT32_MIN) {}

int MinMaxFrameSearch::OnFile(const char* path) {
    const int32_t n = DVNUtils::getFrameNumber(path);
    smallestFrame = std::min(smallestFrame, n);
    largestFrame = std::max(largestFrame, n);
    return n;
}

MoveFiles::MoveFiles(const char* destination, int copyFlag) : destinationPattern(destination), copy(copyFlag) {
    exact = 1;
    if (!OrvoUtils::isDirectory(destination))
        DVNUtils::createDirectoriesForPath(destination);
}

int MoveFiles::OnFile(const char* path) {
    const int32_t n = DVNUtils::getFrameNumber(path);
    // Files without a frame number are skipped. Copy and move errors are collected but not looked
    // at.
    if (n == frameNone)
        return 0;
    const DvnString target = DVNUtils::makeFramePath(destinationPattern.CStr(), n, "");
    OrvoUtils::ErrorRef error;
    if (copy)
        OrvoUtils::copyFileOS(&error, path, target.CStr());
    else
        OrvoUtils::moveFileOS(&error, path, target.CStr());
    return 0;
}

int DeleteFiles::OnFile(const char* path) {
    OrvoUtils::ErrorRef error;
    OrvoUtils::uniRemoveFile(&error, path);
    return 0;
}

LastValidFrameSearch::LastValidFrameSearch() : validFrame(frameUnset), channelMask(0) {}

int LastValidFrameSearch::OnFile(const char* path) {
    const int32_t n = DVNUtils::getFrameNumber(path);
    // A file replaces the held one only with a higher frame, so the result does not depend on
    // listing order.
    if (n == frameNone || n > wantedFrame || (validPath.Length() > 0 && n <= validFrame))
        return 0;
    if (companionPattern.Length() > 0) {
        const DvnString companion = DVNUtils::makeFramePath(companionPattern.CStr(), n, "");
        // The companion is only opened and closed again, which tests that it exists and can be
        // read.
        std::FILE* file = OrvoUtils::uniFOpen(companion.CStr(), "rb");
        if (!file)
            return 0;
        std::fclose(file);
    }
    if (DVNUtils::frameHasChannels(path, channelMask, nullptr, mapping.CStr())) {
        validPath.Assign(path);
        validFrame = n;
    }
    return 0;
}

MaxValidFrameSearch::MaxValidFrameSearch() : largestVoxelCount(0), largestFrame(frameUnset), channelMask(0) {}

int MaxValidFrameSearch::OnFile(const char* path) {
    const int32_t n = DVNUtils::getFrameNumber(path);
    // frameHasChannels raises largestVoxelCount for every matching file, even one whose frame is
    // not the largest.
    if (n != frameNone && DVNUtils::frameHasChannels(path, channelMask, &largestVoxelCount, mapping.CStr()))
        largestFrame = std::max(largestFrame, n);
    return 0;
}

}  // namespace DravoniEnum

namespace DVNUtils {

DvnString findSequencePattern(const char* directory, const char* extension) {
    const std::string listing = std::string(directory ? directory : "") + "*." + (extension ? extension : "");
    OrvoUtils::FileList list;
    listFiles(listing.c_str(), list);
    DvnString best;
    for (int i = 0; i < list.getCount(); ++i) {
        const DvnString pattern = makeSequencePattern(list.get(i), 0);
        // Only a strictly shorter pattern replaces the best one, so the first of equal length
        // wins.
        if (pattern.Length() > 0 && (best.Length() == 0 || pattern.Length() < best.Length()))
            best = pattern;
    }
    return best;
}

DvnString sequencePathOrFile(const char* path) {
    const DvnString pattern = makeSequencePattern(path, 0);
    DravoniEnum::MinMaxFrameSearch search;
    search.Enumerate(pattern.CStr(), 1);
    // True only when at least two distinct frame numbers were found. With no file, INT32_MAX is
    // not below INT32_MIN, so path is returned.
    return search.smallestFrame < search.largestFrame ? pattern : DvnString(path);
}

bool frameHasChannels(const char* path, int32_t channelMask, int64_t* largestVoxelCount, const char* mapping) {
    DravoniFrameData frame;
    // Any nonzero result from the header load counts as failure.
    if (CacheIO::LoadFrameHeader(path, &frame, mapping, -1) != 0)
        return false;
    const uint32_t wanted = static_cast<uint32_t>(channelMask);
    // Every bit of the mask must be set in the file; a mask of 0 always passes.
    if ((frame.channelMask & wanted) != wanted)
        return false;
    if (largestVoxelCount) {
        // The product is taken in 64 bits so that large grids do not overflow int.
        const int64_t voxels = int64_t(frame.dims[0]) * frame.dims[1] * frame.dims[2];
        *largestVoxelCount = std::max(*largestVoxelCount, voxels);
    }
    return true;
}

}  // namespace DVNUtils
