// Enumerators that visit the files of a frame sequence through OnFile, and
// the sequence operations built on them.
#pragma once

#include <cstdint>

#include "cacheloader/foundation/dvnstring.h"

namespace OrvoUtils {
class FileList;
}

namespace DravoniEnum {

class EnumFiles {
public:
    EnumFiles();
    virtual ~EnumFiles();
    virtual void OnBegin(const char* pattern, int mode);
    // The file's frame number (frameNone without one). Keeps the file of the
    // wanted frame, or without the exact flag the nearest one (the first
    // found at equal distance).
    virtual int OnFile(const char* path);

    // Visits the files of pattern: mode 0 every listed file, mode 2 only the
    // file of the wanted frame, other modes the files whose names are the
    // pattern made with their own frame number. Files are listed in name
    // order. False for a null pattern, a plain pattern without its file or
    // an empty listing (other than in mode 2).
    bool Enumerate(const char* pattern, int mode);

    DVNUtils::DvnString keptPath;
    int32_t keptFrame;
    int32_t wantedFrame;
    int32_t exact;

private:
    void visit(const OrvoUtils::FileList& list, const char* pattern, int mode);
};

// The smallest and largest frame numbers of the visited files (frameNone
// for a file without one).
class MinMaxFrameSearch : public EnumFiles {
public:
    MinMaxFrameSearch();
    int OnFile(const char* path) override;

    int32_t smallestFrame;
    int32_t largestFrame;
};

// Copies or moves each numbered file to the destination pattern made with its
// frame number; failures are passed over.
class MoveFiles : public EnumFiles {
public:
    // Creates the destination's folders unless it is an existing folder.
    MoveFiles(const char* destinationPattern, int copy);
    int OnFile(const char* path) override;

    DVNUtils::DvnString destinationPattern;
    int32_t copy;
};

class DeleteFiles : public EnumFiles {
public:
    int OnFile(const char* path) override;
};

// The highest frame not above the wanted one whose file holds every channel
// of the mask and, with a companion pattern, whose companion file of the
// same frame opens.
class LastValidFrameSearch : public EnumFiles {
public:
    LastValidFrameSearch();
    int OnFile(const char* path) override;

    DVNUtils::DvnString validPath;
    int32_t validFrame;
    DVNUtils::DvnString companionPattern;
    int32_t channelMask;
    DVNUtils::DvnString mapping;
};

// The largest frame whose file holds every channel of the mask, and the
// largest voxel count among those files.
class MaxValidFrameSearch : public EnumFiles {
public:
    MaxValidFrameSearch();
    int OnFile(const char* path) override;

    int64_t largestVoxelCount;
    int32_t largestFrame;
    int32_t channelMask;
    DVNUtils::DvnString mapping;
};

}  // namespace DravoniEnum

namespace DVNUtils {

// The shortest non-empty mode-0 pattern of the directory's files with that
// extension (the first found of equal length); "" when there is none.
// directory ends with a separator.
DvnString findSequencePattern(const char* directory, const char* extension);
// The mode-0 pattern of path when its sequence spans more than one frame
// number, else path itself.
DvnString sequencePathOrFile(const char* path);
// The header of the cache file at path loads and holds every channel of
// channelMask; then largestVoxelCount, when given, is raised to the file's
// voxel count.
bool frameHasChannels(const char* path, int32_t channelMask, int64_t* largestVoxelCount, const char* mapping);

}  // namespace DVNUtils
