// The shared frame list: frames opened with the default options, each with
// its own reference count, shared by path, mapping and file stamp. Not
// guarded: hosts open and release frames from one thread at a time.
#pragma once

#include "cacheloader/cache/frame.h"
#include "cacheloader/foundation/dvnarray.h"

namespace DravoniFrame {

// Frames still listed when the library unloads are reported and deleted.
class SharedFrameList : public DVNUtils::DvnArray<DravoniFrameData*> {
public:
    ~SharedFrameList() override;
};

extern SharedFrameList FrameDataArray;

// Counts the frame once more, or lists it with count 1 (always with
// skipSearch); null for a null frame and when it cannot be listed.
DravoniFrameData* AddRef(DravoniFrameData* frame, bool skipSearch);
// Drops a count of a listed frame and destroys it at 0; anything else is
// ignored.
void Release(IQuv* frame);
// The listed frame of this path, mapping and stamp, or null.
DravoniFrameData* FindShared(const char* path, const char* mapping, int64_t fileStamp);

}  // namespace DravoniFrame
