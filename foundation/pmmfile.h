// Streams over a mapped view of a file, and the file holder that opens a
// file for mapping.
#pragma once

#include <cstdint>

#include "foundation/pfilestream.h"
#include "platform/files.h"

// A file opened for mapping; handed from PMMFile to PMMFileStream::Create.
struct PMMMapping;
using PMMHandle = PMMMapping*;
// What PMMFile::Open returns when the file cannot be opened.
extern PMMMapping* const PMMInvalidHandle;

class PMMFileStream : public PFileStream {
public:
    PMMFileStream() = default;
    ~PMMFileStream() override;

    // Maps length bytes from offset (any offset: the view starts at the
    // offset rounded down to the mapping granularity).
    ErrorRef& Create(ErrorRef& out, PMMHandle mapping, int64_t offset, int64_t length, bool readOnly);

    ErrorRef& Open(ErrorRef& out) override;
    ErrorRef& Close(ErrorRef& out) override;
    ErrorRef& Flush(ErrorRef& out) override;
    ErrorRef& Write(ErrorRef& out, const void* data, int length, int* written) override;
    ErrorRef& Read(ErrorRef& out, void* buffer, int length, int* read) override;
    ErrorRef& Seek(ErrorRef& out, int64_t position) override;
    ErrorRef& SeekOff(ErrorRef& out, int64_t offset) override;
    // Counts back from the end: 0 is the end, the size is the start.
    ErrorRef& SeekEnd(ErrorRef& out, int64_t offset) override;
    int64_t GetSize() override { return mapped ? size : -1; }
    ErrorRef& Truncate(ErrorRef& out) override;
    int64_t GetPosition() override { return mapped ? position : -1; }
    bool IsEOF() override { return !mapped || position == size; }
    int64_t GetFileSize(const char* name) override;
    ErrorRef& Create(ErrorRef& out, const char* name, int32_t flags) override;

    int64_t GetViewOffset() const { return viewOffset; }

private:
    bool notMapped(ErrorRef& out, const char* function);
    uint8_t* start() const { return view + viewOffset; }

    uint8_t* view = nullptr;   // the view as mapped, at a granularity boundary
    int64_t position = 0;
    int64_t viewOffset = 0;
    int64_t size = 0;
    bool mapped = false;       // a zero-length view is mapped without bytes
    bool readOnly = false;
};

class PMMFile {
public:
    PMMFile() = default;
    PMMFile(const PMMFile&) = delete;
    PMMFile& operator=(const PMMFile&) = delete;
    ~PMMFile() { Close(); }

    // Opens an existing file with PAccessRead and/or PAccessWrite; the
    // share flag is not enforced here. PMMInvalidHandle when the file cannot
    // be opened.
    PMMHandle Open(const char* name, uint32_t access, bool share);
    // A new stream over the range that the caller owns, or null.
    PMMFileStream* CreateStream(int64_t offset, int64_t length);
    void Close();
    bool IsOpen() const { return mapping != nullptr && file.isOpen(); }

private:
    platform::File file;
    PMMMapping* mapping = nullptr;
    bool readOnly = false;
};
