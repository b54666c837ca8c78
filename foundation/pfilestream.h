// The byte stream over a file of the system. File names are UTF-8 texts in
// the engine's path style (mapped at the system call). System failures come
// back as a link whose code is the error number and whose message is
// "(number) message".
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/pstream.h"
#include "platform/files.h"

// Access rights and share modes, with the values of the stream interface.
enum : uint32_t {
    PAccessRead = 0x80000000u,
    PAccessWrite = 0x40000000u,
    PShareRead = 1,
    PShareWrite = 2,
};

// Open flags of PFileStream::Open: the low two bits pick how a file is
// opened unless PCreateNew is set.
enum : int32_t {
    POpenExisting = 0,
    POpenAlways = 2,       // open, or create when missing
    PCreateAlways = 3,     // create, or empty an existing file
    PSequentialScan = 0x04,
    PWriteThrough = 0x08,  // every write reaches the disk before it returns
    PCreateNew = 0x10,     // fails when the file exists
    // Reading: links on the way only of this process's user or the
    // administrator (platform::OpenOwnLinksOnly).
    POwnLinksOnly = 0x40,
};

// Flags of PFileStream::Create: anything else creates or empties the file.
enum : int32_t {
    PCreateAppend = 1,     // open or create, positioned at the end
    // A log only its owner may read, at a path of this system (not mapped)
    // in a folder others may write to; when the name is taken by anything
    // but our own file, a unique name beside it is used, which GetFileName
    // then tells (platform::File::openPrivateLog).
    PCreatePrivate = 0x20,
};

class PFileStream : public PStream {
public:
    PFileStream() = default;
    ~PFileStream() override;

    ErrorRef& Open(ErrorRef& out) override;
    ErrorRef& Close(ErrorRef& out) override;
    ErrorRef& Flush(ErrorRef& out) override;
    ErrorRef& Write(ErrorRef& out, const void* data, int length, int* written) override;
    ErrorRef& WriteString(ErrorRef& out, const char* text) override;
    ErrorRef& Read(ErrorRef& out, void* buffer, int length, int* read) override;
    ErrorRef& Seek(ErrorRef& out, int64_t position) override;
    ErrorRef& SeekOff(ErrorRef& out, int64_t offset) override;
    // Relative to the end: the new position is the size plus the offset.
    ErrorRef& SeekEnd(ErrorRef& out, int64_t offset) override;
    int64_t GetSize() override;
    ErrorRef& Truncate(ErrorRef& out) override;
    int64_t GetPosition() override;
    bool IsEOF() override { return GetPosition() >= GetSize(); }
    int IsOpen() override { return openCount; }

    virtual ErrorRef& OpenFile(ErrorRef& out, const char* name, uint32_t access, uint32_t share, int32_t flags);
    // Size of the named file (not this stream's), -1 when it does not exist.
    virtual int64_t GetFileSize(const char* name);
    virtual ErrorRef& SetFile(ErrorRef& out, const char* name, uint32_t access, uint32_t share, int32_t flags);
    // Opens for reading and writing whatever is stored; a null name reuses
    // the stored one.
    virtual ErrorRef& Create(ErrorRef& out, const char* name, int32_t flags);
    // A new file beside target (platform::File::createSibling), open for
    // reading and writing from its making on; GetFileName tells its name.
    ErrorRef& CreateSibling(ErrorRef& out, const char* target, int mode);
    // Reads the file opened already (for reading), under the name given.
    ErrorRef& OpenOpened(ErrorRef& out, platform::File&& opened, const char* name);

    const char* GetFileName() const { return fileName.c_str(); }

protected:
    // A link for a failed system call: the error number and its text.
    static ErrorRef& systemError(ErrorRef& out, const char* function, int error);

    int32_t openCount = 0;

private:
    OrvoUtils::CharString fileName;
    uint32_t access = PAccessRead | PAccessWrite;
    uint32_t shareMode = PShareRead;
    int32_t openFlags = POpenAlways;
    bool writeThrough = false;
    platform::File file;
};
