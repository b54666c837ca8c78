/*
 * Keeps one process-wide list of shared frames behind a single mutex. AddRef, ListOrShare and
 * AcquireFirst/AcquireShared raise a frame's count under the lock. Release lowers it, takes the
 * frame off the list at zero, and deletes it outside the lock. Sharing is decided by sameKey,
 * which matches file version, path and mapping and skips header-only and not-shareable frames.
 * Lookups are linear scans, and removal moves the last entry into the freed slot, so list order is
 * not kept.
 */
#include "cacheloader/cache/framelist.h"

#include <cstring>
#include <mutex>

#include "cacheloader/foundation/dvnlog.h"
#include "cacheloader/foundation/libraryload.h"

using DVNUtils::dvnLog;

namespace DravoniFrame {

// Constant-initialised: usable before any static object is made.
static std::mutex listLock;
// init_priority fixes when this list is constructed relative to other static objects; its
// destructor reports and deletes whatever is still listed.
SharedFrameList FrameDataArray __attribute__((init_priority(DVN_LOAD_ORDER_FRAME_LIST)));

namespace {

// Only the low 32 bits of the address are kept, to fit the %08X log format.
unsigned lowAddress(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Under the lock.
int32_t indexOf(const IQuv* frame) {
    // Matches by pointer identity, not by path or mapping.
    for (int32_t i = 0; i < FrameDataArray.count; ++i)
        if (static_cast<IQuv*>(FrameDataArray.data[i]) == frame)
            return i;
    return -1;
}

// A header, or a frame the sequence loader changed for itself (filtered),
// is listed for its owner only: a host asking for the file gets the whole
// frame as the file holds it.
bool sameKey(const DravoniFrameData& frame, const char* path, const char* mapping, const FileVersion& version) {
    // strcmp needs path and mapping to be non-null strings, both here and in the listed frame.
    return frame.fileVersion == version &&
           !(frame.flags & (DravoniFrameData::FlagHeaderOnly | DravoniFrameData::FlagNotShareable)) &&
           std::strcmp(frame.path.CStr(), path) == 0 && std::strcmp(frame.mapping.CStr(), mapping) == 0;
}

// Under the lock.
DravoniFrameData* countAgain(DravoniFrameData* frame) {
    ++frame->refCount;
    dvnLog("DravoniFrameData refCount++ %08X %d, %s\n", lowAddress(frame), frame->refCount, frame->path.CStr());
    return frame;
}

// Under the lock.
DravoniFrameData* list(DravoniFrameData* frame) {
    // When Append fails, refCount is left untouched and null is returned, so the frame stays the
    // caller's.
    if (!FrameDataArray.Append(frame))
        return nullptr;
    frame->refCount = 1;
    dvnLog("DravoniFrameData refCount++ %08X %d, %s\n", lowAddress(frame), frame->refCount, frame->path.CStr());
    return frame;
}

}  // namespace

SharedFrameList::~SharedFrameList() {
    // Every remaining frame is deleted whatever its count, last first, and the array is then
    // emptied.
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
    std::lock_guard<std::mutex> guard(listLock);
    // With skipSearch no scan is made and the frame is appended with count 1.
    if (!skipSearch && indexOf(frame) >= 0)
        return countAgain(frame);
    return list(frame);
}

void Release(IQuv* frame) {
    DravoniFrameData* ended = nullptr;
    {
        std::lock_guard<std::mutex> guard(listLock);
        if (!frame || FrameDataArray.count == 0)
            return;
        const int32_t at = indexOf(frame);
        if (at < 0)
            return;
        DravoniFrameData* listed = FrameDataArray.data[at];
        --listed->refCount;
        dvnLog("DravoniFrameData refCount-- %08X %d, %s\n", lowAddress(listed), listed->refCount,
               listed->path.CStr());
        if (listed->refCount > 0)
            return;
        // Removal swaps the last entry into the freed slot: releasing A from [A, B, C] leaves [C,
        // B].
        FrameDataArray.data[at] = FrameDataArray.data[FrameDataArray.count - 1];
        FrameDataArray.SetSize(FrameDataArray.count - 1);
        ended = listed;
    }
    // No longer listed, so no other thread can reach it through the list.
    delete ended;
}

DravoniFrameData* AcquireFirst(const std::function<bool(const DravoniFrameData&)>& matches) {
    std::lock_guard<std::mutex> guard(listLock);
    // The matcher runs under the lock, so calling AddRef, Release or any other locking function of
    // this list from it would deadlock on the non-recursive mutex.
    for (int32_t i = 0; i < FrameDataArray.count; ++i)
        if (matches(*FrameDataArray.data[i]))
            return countAgain(FrameDataArray.data[i]);
    return nullptr;
}

DravoniFrameData* AcquireShared(const char* path, const char* mapping, const FileVersion& version) {
    return AcquireFirst([&](const DravoniFrameData& frame) { return sameKey(frame, path, mapping, version); });
}

void SetMapping(DravoniFrameData* frame, const char* mapping) {
    if (!frame || !mapping)
        return;
    std::lock_guard<std::mutex> guard(listLock);
    if (!frame->mapping.Equals(mapping))
        frame->mapping.Assign(mapping);
}

DravoniFrameData* ListOrShare(DravoniFrameData* frame) {
    if (!frame)
        return nullptr;
    std::lock_guard<std::mutex> guard(listLock);
    // Uses the same key test as AcquireShared with the new frame's own path, mapping and version,
    // all under one lock, so two threads cannot both list equal frames.
    for (int32_t i = 0; i < FrameDataArray.count; ++i)
        if (sameKey(*FrameDataArray.data[i], frame->path.CStr(), frame->mapping.CStr(), frame->fileVersion))
            return countAgain(FrameDataArray.data[i]);
    return list(frame);
}

}  // namespace DravoniFrame
