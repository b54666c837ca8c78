/*
 * Wraps one platform file with its name, access rights, open flags, write-through setting and an
 * open count. Failures are reported through an ErrorRef that carries the system's text for the
 * error code. Most methods taking an ErrorRef release it first, so one returned unset means
 * success. Open (after SetFile or through OpenFile), Create, CreateSibling or OpenOpened set the
 * file up, and each raises the open count on success. Reads, writes, seeks and truncation then act
 * on the file until Close or the destructor releases it.
 */
#include "foundation/pfilestream.h"

#include <cstring>
#include <string>

#include "utils/fileutils.h"

using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

ErrorRef& PFileStream::systemError(ErrorRef& out, const char* function, int error) {
    return makeError(out, function, error, "%s", OrvoUtils::systemErrorText(static_cast<uint32_t>(error)).c_str());
}

// Errors from closing in the destructor are dropped.
PFileStream::~PFileStream() {
    if (file.isOpen()) {
        ErrorRef dropped;
        Close(dropped);
    }
}

ErrorRef& PFileStream::SetFile(ErrorRef& out, const char* name, uint32_t accessRights, uint32_t share, int32_t flags) {
    // Only records the settings; nothing is opened until Open.
    out.release();
    fileName = name ? OrvoUtils::CharString(name) : OrvoUtils::CharString();
    access = accessRights;
    shareMode = share;
    openFlags = flags;
    return out;
}

ErrorRef& PFileStream::OpenFile(ErrorRef& out, const char* name, uint32_t accessRights, uint32_t share, int32_t flags) {
    if (SetFile(out, name, accessRights, share, flags))
        return out;
    return Open(out);
}

// Share modes are not enforced: this system has no mandatory file locks.
ErrorRef& PFileStream::Open(ErrorRef& out) {
    out.release();
    // The access bits map to the platform's read and write modes. With neither bit set, the file
    // opens for reading.
    unsigned mode = 0;
    if (access & PAccessRead)
        mode |= platform::OpenRead;
    if (access & PAccessWrite)
        mode |= platform::OpenWrite;
    if (mode == 0)
        mode = platform::OpenRead;
    // Own-links-only is requested for read-only opens alone.
    if ((openFlags & POwnLinksOnly) && mode == platform::OpenRead)
        mode |= platform::OpenOwnLinksOnly;
    // PCreateNew takes precedence over the low two bits and fails when the file exists.
    // POpenAlways creates a missing file, and PCreateAlways also empties an existing one. Any
    // other value opens an existing file only.
    if (openFlags & PCreateNew)
        mode |= platform::OpenCreate | platform::OpenExclusive;
    else if ((openFlags & 3) == POpenAlways)
        mode |= platform::OpenCreate;
    else if ((openFlags & 3) == PCreateAlways)
        mode |= platform::OpenCreate | platform::OpenTruncate;
    if (int rc = file.open(fileName.c_str(), mode)) {
        // Named, so that whoever reads the failure knows what to remove.
        const std::string link =
            rc == platform::errLinkOfOtherUser ? platform::linkOfOtherUserOnWay(fileName.c_str()) : std::string();
        if (!link.empty())
            return makeError(out, "PFileStream::Open", rc, "%s: %s",
                             OrvoUtils::systemErrorText(static_cast<uint32_t>(rc)).c_str(), link.c_str());
        return systemError(out, "PFileStream::Open", rc);
    }
    // Write-through and the open count change only after a successful open.
    writeThrough = (openFlags & PWriteThrough) != 0;
    ++openCount;
    return out;
}

ErrorRef& PFileStream::Create(ErrorRef& out, const char* name, int32_t flags) {
    out.release();
    if (name)
        fileName = name;
    unsigned mode = platform::OpenRead | platform::OpenWrite | platform::OpenCreate;
    bool append = false;
    if (flags & PCreateNew)
        mode |= platform::OpenExclusive;
    else if ((flags & 3) == PCreateAppend)
        append = true;
    else
        mode |= platform::OpenTruncate;
    // The platform chooses the private log file and reports its name, which replaces fileName. It
    // handles appending itself, so no seek to the end follows.
    if (flags & PCreatePrivate) {
        std::string opened;
        if (int rc = file.openPrivateLog(fileName.c_str(), append, &opened))
            return systemError(out, "PFileStream::Create", rc);
        fileName = opened.c_str();
        append = false;
    } else if (int rc = file.open(fileName.c_str(), mode)) {
        return systemError(out, "PFileStream::Create", rc);
    }
    if (append) {
        // An append opens without truncating, then seeks to the end. If the seek fails, the file
        // is closed again and Create reports the error.
        if (int rc = file.seek(0, 2)) {
            file.close();
            return systemError(out, "PFileStream::Create", rc);
        }
    }
    writeThrough = (flags & PWriteThrough) != 0;
    ++openCount;
    return out;
}

ErrorRef& PFileStream::CreateSibling(ErrorRef& out, const char* target, int mode) {
    out.release();
    std::string made;
    // The platform makes a file next to target and reports the name it used. The stream then
    // counts as open for reading and writing.
    if (int rc = file.createSibling(target, mode, &made))
        return systemError(out, "PFileStream::CreateSibling", rc);
    fileName = made.c_str();
    access = PAccessRead | PAccessWrite;
    openFlags = POpenExisting;
    writeThrough = false;
    ++openCount;
    return out;
}

ErrorRef& PFileStream::OpenOpened(ErrorRef& out, platform::File&& opened, const char* name) {
    out.release();
    // A file that is not open is refused with errInvalid. Otherwise the stream takes it over by
    // move and records read-only access.
    if (!opened.isOpen())
        return systemError(out, "PFileStream::OpenOpened", platform::errInvalid);
    file = std::move(opened);
    fileName = name ? OrvoUtils::CharString(name) : OrvoUtils::CharString();
    access = PAccessRead;
    openFlags = POpenExisting;
    writeThrough = false;
    ++openCount;
    return out;
}

ErrorRef& PFileStream::Close(ErrorRef& out) {
    out.release();
    if (file.isOpen()) {
        // A failed close returns before the count drops.
        if (int rc = file.close())
            return systemError(out, "PFileStream::Close", rc);
    }
    // The first Close of a stream opened twice releases the file; the count
    // never drops below zero, so an extra Close leaves it reading as closed.
    if (openCount > 0)
        --openCount;
    return out;
}

ErrorRef& PFileStream::Flush(ErrorRef& out) {
    out.release();
    if (int rc = file.flush())
        return systemError(out, "PFileStream::Flush", rc);
    return out;
}

ErrorRef& PFileStream::Truncate(ErrorRef& out) {
    out.release();
    int64_t at = file.position();
    // Cuts the file at the current position; a negative position is reported as errInvalid.
    int rc = at < 0 ? platform::errInvalid : file.truncate(at);
    if (rc)
        return systemError(out, "PFileStream::Truncate", rc);
    return out;
}

ErrorRef& PFileStream::Read(ErrorRef& out, void* buffer, int length, int* read) {
    out.release();
    *read = 0;
    // A non-positive length reads nothing and succeeds with *read 0.
    if (length <= 0)
        return out;
    int64_t got = 0;
    int rc = file.read(buffer, length, &got);
    *read = static_cast<int>(got);
    if (rc)
        return systemError(out, "PFileStream::Read", rc);
    return out;
}

// The platform loops over partial transfers; a full disk is an error, and
// written tells what reached the file before it.
ErrorRef& PFileStream::Write(ErrorRef& out, const void* data, int length, int* written) {
    out.release();
    *written = 0;
    if (length <= 0)
        return out;
    int64_t done = 0;
    int rc = file.write(data, length, &done);
    *written = static_cast<int>(done);
    // With write-through each successful write is flushed. A flush failure is reported even though
    // *written already counts the bytes.
    if (rc == 0 && writeThrough)
        rc = file.flush();
    if (rc)
        return systemError(out, "PFileStream::Write", rc);
    return out;
}

ErrorRef& PFileStream::WriteString(ErrorRef& out, const char* text) {
    // A null text is written as zero bytes.
    return WriteBuffer(out, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

ErrorRef& PFileStream::Seek(ErrorRef& out, int64_t position) {
    out.release();
    // The second argument selects the origin: 0 here, 1 in SeekOff and 2 in SeekEnd. Create uses 2
    // with offset 0 to append.
    if (int rc = file.seek(position, 0))
        return systemError(out, "PFileStream::Seek", rc);
    return out;
}

ErrorRef& PFileStream::SeekOff(ErrorRef& out, int64_t offset) {
    out.release();
    if (int rc = file.seek(offset, 1))
        return systemError(out, "PFileStream::SeekOff", rc);
    return out;
}

ErrorRef& PFileStream::SeekEnd(ErrorRef& out, int64_t offset) {
    out.release();
    if (int rc = file.seek(offset, 2))
        return systemError(out, "PFileStream::SeekEnd", rc);
    return out;
}

int64_t PFileStream::GetSize() { return file.size(); }

// -1 when no file is open.
int64_t PFileStream::GetPosition() { return file.isOpen() ? file.position() : -1; }

int64_t PFileStream::GetFileSize(const char* name) {
    platform::FileInfo info = platform::fileInfo(name);
    // -1 for a missing name, 0 for a folder, else the file's size.
    if (!info.exists)
        return -1;
    return info.isFolder ? 0 : info.size;
}
