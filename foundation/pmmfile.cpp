/*
 * Maps a range of an opened file into memory and serves it as a stream of fixed size. PMMFile
 * opens the file and hands out a PMMMapping that records the file and whether it was opened for
 * reading only. CreateStream passes that handle, with the file's read-only state, to
 * PMMFileStream::Create, which maps the range and keeps its address, length and a cursor. Reads,
 * writes and seeks stay inside the mapped length and never grow it, and Close flushes and unmaps.
 * PMMFile::Open and Close delete the handle, so a handle is good only until the next Open or Close
 * of the PMMFile that gave it.
 */
#include "foundation/pmmfile.h"

#include <atomic>
#include <cstring>

using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

struct PMMMapping {
    platform::File* file;
    bool copyOnWrite;  // the file was opened for reading only
};

namespace {

// Sentinel behind PMMInvalidHandle; its null file makes Create reject it even by the file check
// alone.
PMMMapping invalidMapping{nullptr, false};

// The first call asks the platform and keeps the answer in value, where -1 means not fetched yet;
// later calls reuse it.
int64_t granularity() {
    static std::atomic<int64_t> value(-1);
    int64_t g = value.load();
    if (g < 0) {
        g = platform::mappingGranularity();
        value.store(g);
    }
    return g;
}

}  // namespace

PMMMapping* const PMMInvalidHandle = &invalidMapping;

// Unmaps through Close; a failure there is dropped, since a destructor has no way to report it.
PMMFileStream::~PMMFileStream() {
    ErrorRef dropped;
    Close(dropped);
}

// Clears out and returns false when a view is mapped; otherwise leaves a "Not mapped" failure in
// out and returns true. A zero-length view counts as mapped.
bool PMMFileStream::notMapped(ErrorRef& out, const char* function) {
    out.release();
    if (mapped)
        return false;
    makeError(out, function, -1, "Not mapped");
    return true;
}

ErrorRef& PMMFileStream::Create(ErrorRef& out, PMMHandle mapping, int64_t offset, int64_t length, bool readOnlyView) {
    out.release();
    if (length < 0 || !mapping || mapping == PMMInvalidHandle || !mapping->file)
        return makeError(out, "PMMFileStream::Create", -1, "Invalid parameters (length=%lli, mmfHandle=%p)",
                         static_cast<long long>(length), static_cast<void*>(mapping));
    // Any earlier view is closed first, so one stream holds at most one view; its close failures
    // are dropped.
    if (mapped) {
        ErrorRef dropped;
        Close(dropped);
    }
    // A file opened for reading only has a copy-on-write mapping, which
    // gives no writable view: writes to one would never reach the file.
    if (!readOnlyView && mapping->copyOnWrite)
        return systemError(out, "PMMFileStream::Create", platform::errAccessDenied);
    int64_t g = granularity();
    // The remainder of the offset by the granularity, 0 for a negative offset: with a granularity
    // of 65536 and offset 70000 it is 4464.
    int64_t alignedOffset = offset >= 0 ? offset % g : 0;
    void* address = nullptr;
    // A length of 0 maps nothing and leaves view null, yet the stream counts as mapped with size
    // 0.
    if (length > 0) {
        // The platform refuses ranges past the end of the file, which would
        // fault on first touch instead of failing here.
        if (int rc = mapping->file->map(offset, length, !readOnlyView, false, &address))
            return systemError(out, "PMMFileStream::Create", rc);
    }
    viewOffset = alignedOffset;
    // Backed off by viewOffset, so start() adds it back and yields exactly the address map
    // returned.
    view = address ? static_cast<uint8_t*>(address) - viewOffset : nullptr;
    size = length;
    position = 0;
    readOnly = readOnlyView;
    mapped = true;
    ++openCount;
    return out;
}

ErrorRef& PMMFileStream::Create(ErrorRef& out, const char*, int32_t) {
    return makeError(out, "PMMFileStream::Create", -1, "Not implemented");
}

ErrorRef& PMMFileStream::Truncate(ErrorRef& out) {
    return makeError(out, "PMMFileStream::Truncate", -1, "Not implemented");
}

int64_t PMMFileStream::GetFileSize(const char*) { return -1; }

// Create does the mapping, so this only reports whether a view is mapped.
ErrorRef& PMMFileStream::Open(ErrorRef& out) {
    notMapped(out, "PMMFileStream::Open");
    return out;
}

ErrorRef& PMMFileStream::Read(ErrorRef& out, void* buffer, int length, int* read) {
    *read = 0;
    if (notMapped(out, "PMMFileStream::Read") || length <= 0)
        return out;
    // All or nothing: with size 10 and position 8, a read of 4 fails, copies nothing and leaves
    // the position at 8.
    if (length > size - position)
        return makeError(out, "PMMFileStream::Read", -1, "Attempt to read past the end of mapped area");
    std::memcpy(buffer, start() + position, static_cast<size_t>(length));
    position += length;
    *read = length;
    return out;
}

ErrorRef& PMMFileStream::Write(ErrorRef& out, const void* data, int length, int* written) {
    *written = 0;
    if (notMapped(out, "PMMFileStream::Write") || length <= 0)
        return out;
    // A read-only view faults on the first store; refuse instead.
    if (readOnly)
        return makeError(out, "PMMFileStream::Write", -1, "Mapped area is read-only");
    // Same rule as Read: the view never grows, so a write that runs past the mapped length fails
    // whole.
    if (length > size - position)
        return makeError(out, "PMMFileStream::Write", -1, "Attempt to write past the end of mapped area");
    std::memcpy(start() + position, data, static_cast<size_t>(length));
    position += length;
    *written = length;
    return out;
}

ErrorRef& PMMFileStream::Seek(ErrorRef& out, int64_t p) {
    if (notMapped(out, "PMMFileStream::Seek"))
        return out;
    // Positions run from 0 to size - 1, so the end itself is reached only by SeekEnd with 0, and a
    // zero-length view refuses every Seek.
    if (p < 0 || p >= size)
        return makeError(out, "PMMFileStream::Seek", -1, "Attempt to seek outside mapped area");
    position = p;
    return out;
}

ErrorRef& PMMFileStream::SeekOff(ErrorRef& out, int64_t offset) { return Seek(out, OffsetFrom(position, offset)); }

ErrorRef& PMMFileStream::SeekEnd(ErrorRef& out, int64_t offset) {
    if (notMapped(out, "PMMFileStream::SeekEnd"))
        return out;
    if (offset < 0 || offset > size)
        return makeError(out, "PMMFileStream::SeekEnd", -1, "Attempt to seek outside mapped area");
    position = size - offset;
    return out;
}

ErrorRef& PMMFileStream::Flush(ErrorRef& out) {
    // A zero-length view has no memory to flush and succeeds.
    if (notMapped(out, "PMMFileStream::Flush") || !view)
        return out;
    if (int rc = platform::flushMappedMemory(start(), size))
        return systemError(out, "PMMFileStream::Flush", rc);
    return out;
}

ErrorRef& PMMFileStream::Close(ErrorRef& out) {
    out.release();
    if (!mapped)
        return out;
    // A flush failure stays in out but does not stop the unmap; an unmap failure is pushed onto
    // the same chain.
    Flush(out);
    if (view) {
        if (int rc = platform::unmapMemory(start(), size))
            return OrvoUtils::pushError(out, "PMMFileStream::Close", rc, "(%d) %s", rc,
                                        platform::errorMessage(rc).c_str());
    }
    view = nullptr;
    mapped = false;
    if (openCount > 0)
        --openCount;
    position = 0;
    return out;
}

PMMHandle PMMFile::Open(const char* name, uint32_t access, bool share) {
    (void)share;
    Close();
    // readOnly follows the PAccessWrite bit, while copyOnWrite is set only when access is exactly
    // PAccessRead.
    readOnly = (access & PAccessWrite) == 0;
    unsigned mode = platform::OpenRead;
    if (access & PAccessWrite)
        mode |= platform::OpenWrite;
    if (file.open(name, mode) != 0)
        return PMMInvalidHandle;
    mapping = new PMMMapping{&file, access == PAccessRead};
    return mapping;
}

PMMFileStream* PMMFile::CreateStream(int64_t offset, int64_t length) {
    if (!IsOpen())
        return nullptr;
    PMMFileStream* stream = new PMMFileStream;
    ErrorRef error;
    // An ErrorRef is true when it holds a failure; that failure is dropped here and the caller
    // sees only null.
    if (stream->Create(error, mapping, offset, length, readOnly)) {
        delete stream;
        return nullptr;
    }
    return stream;
}

// Deleting the handle invalidates every handle this PMMFile gave out; streams already created keep
// their own views.
void PMMFile::Close() {
    delete mapping;
    mapping = nullptr;
    file.close();
}
