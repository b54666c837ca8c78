// The shared frame list: frames opened with the default options, each with
// its own reference count, shared by path, mapping and the version of the
// file read (its volume and number, size and time to the nanosecond: a file
// replaced or rewritten within a second is another). Hosts
// open and release frames from several threads at once, so the list and the
// counts of the frames in it change only under the list's lock.
#pragma once

#include <functional>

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
// The first listed frame that matches, counted once more in the same step,
// so that no other thread's release can destroy it in between; null when
// none matches.
DravoniFrameData* AcquireFirst(const std::function<bool(const DravoniFrameData&)>& matches);
// The listed frame of this path and mapping, read from this version of the
// file, that a host may share (no header, no frame the sequence loader made
// its own), counted once more; null when there is none.
DravoniFrameData* AcquireShared(const char* path, const char* mapping, const FileVersion& version);
// Lists a frame just loaded with count 1; when another thread listed one of
// the same path and mapping, read from the same version of the file,
// meanwhile, that one is counted once more and returned instead, and the
// caller deletes its own. Null when the frame cannot be listed.
DravoniFrameData* ListOrShare(DravoniFrameData* frame);
// Gives a frame, listed or not, another mapping text: other threads read
// the texts of listed frames while they look for one to share.
void SetMapping(DravoniFrameData* frame, const char* mapping);

}  // namespace DravoniFrame
