#include "cacheloader/cache/framelist.h"

#include <cstring>

#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/libraryload.h"

using DVNUtils::dvnLog;

namespace DravoniFrame {

SharedFrameList FrameDataArray __attribute__((init_priority(DVN_LOAD_ORDER_FRAME_LIST)));

namespace {

unsigned lowAddress(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

int32_t indexOf(const IQuv* frame) {
    for (int32_t i = 0; i < FrameDataArray.count; ++i)
        if (static_cast<IQuv*>(FrameDataArray.data[i]) == frame)
            return i;
    return -1;
}

}  // namespace

SharedFrameList::~SharedFrameList() {
    for (int32_t i = count - 1; i >= 0; --i) {
        DravoniFrameData* frame = data[i];
        dvnLog("Dravoni cache file not released %d ref:%d\n", frame->frameNumber, frame->refCount);
        delete frame;
    }
    Clear();
}

DravoniFrameData* AddRef(DravoniFrameData* frame, bool skipSearch) {
    if (!frame)
        return nullptr;
    if (!skipSearch && indexOf(frame) >= 0) {
        ++frame->refCount;
    } else {
        if (!FrameDataArray.Append(frame))
            return nullptr;
        frame->refCount = 1;
    }
    dvnLog("DravoniFrameData refCount++ %08X %d, %s\n", lowAddress(frame), frame->refCount, frame->path.CStr());
    return frame;
}

void Release(IQuv* frame) {
    if (!frame || FrameDataArray.count == 0)
        return;
    const int32_t at = indexOf(frame);
    if (at < 0)
        return;
    DravoniFrameData* listed = FrameDataArray.data[at];
    --listed->refCount;
    dvnLog("DravoniFrameData refCount-- %08X %d, %s\n", lowAddress(listed), listed->refCount, listed->path.CStr());
    if (listed->refCount > 0)
        return;
    delete listed;
    FrameDataArray.data[at] = FrameDataArray.data[FrameDataArray.count - 1];
    FrameDataArray.SetSize(FrameDataArray.count - 1);
}

DravoniFrameData* FindShared(const char* path, const char* mapping, int64_t fileStamp) {
    for (int32_t i = 0; i < FrameDataArray.count; ++i) {
        DravoniFrameData* frame = FrameDataArray.data[i];
        if (frame->fileStamp == fileStamp && std::strcmp(frame->path.CStr(), path) == 0 &&
            std::strcmp(frame->mapping.CStr(), mapping) == 0)
            return frame;
    }
    return nullptr;
}

}  // namespace DravoniFrame
