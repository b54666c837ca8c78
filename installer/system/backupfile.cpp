#include "installer/system/backupfile.h"

#include <cmath>
#include <cstring>

#include "installer/engine/littleendian.h"
#include "installer/system/filehelpers.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"

using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

const char backupFileHeader[39] = "Zelan Software installer backup file.\n";

namespace {

const int pieceSize = 32768;
const char* const addName = "BackupFile::addFile";

}  // namespace

void computeCheckSum(uint32_t* value, const void* data, int64_t n) {
    if (!value || !data || n <= 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int64_t words = n / 4;
    uint32_t sum = 0;
    int64_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Two words at a time; XOR does not care how the halves are folded.
    uint64_t wide = 0;
    for (; i + 2 <= words; i += 2) {
        uint64_t x;
        std::memcpy(&x, p + i * 4, 8);
        wide ^= x;
    }
    sum = static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
#endif
    for (; i < words; ++i)
        sum ^= littleendian::readUint32(p + i * 4);
    for (int64_t k = words * 4; k < n; ++k)
        sum ^= p[k];
    *value ^= sum;
}

uint32_t fileCheckSum(const char* path) {
    if (!path || platform::fileInfo(path).isFolder)
        return 0;
    platform::File file;
    if (file.open(path, platform::OpenRead))
        return 0;
    int64_t size = file.size();
    uint32_t sum = static_cast<uint32_t>(size < 0 ? 0 : size);
    static thread_local uint8_t buffer[pieceSize];
    for (;;) {
        int64_t got = 0;
        int rc = file.read(buffer, pieceSize, &got);
        computeCheckSum(&sum, buffer, got);
        if (rc || got < pieceSize)
            break;
    }
    return sum;
}

bool isBackupFile(const char* path) {
    if (!path)
        return false;
    platform::File file;
    if (file.open(path, platform::OpenRead))
        return false;
    char start[backupHeaderSize - 1];
    int64_t got = 0;
    if (file.read(start, sizeof start, &got) || got != int64_t(sizeof start))
        return false;
    return std::memcmp(start, backupFileHeader, sizeof start) == 0;
}

BackupFile::BackupFile() : mode(Closed), error(0), skipped(0) {}

BackupFile::~BackupFile() { close(); }

int BackupFile::create(const char* path) {
    if (mode != Closed)
        return -1;
    mode = Writing;
    error = 1;
    if (!path || !*path)
        return -1;
    // Written through the descriptor that made it: opened again by name, a
    // link put there meanwhile would be followed.
    ErrorRef e;
    if (CreateSibling(e, path, 0600))
        return -1;
    const std::string made = GetFileName();
    if (WriteBuffer(e, backupFileHeader, backupHeaderSize)) {
        ErrorRef ignored;
        Close(ignored);
        platform::removeFile(made.c_str());
        return -1;
    }
    target = path;
    sibling = made;
    error = 0;
    return 0;
}

ErrorRef& BackupFile::addFile(ErrorRef& out, const char* path, int pathSize, uint32_t checkSum, bool useGivenCheckSum) {
    out.release();
    if (mode != Writing)
        return makeError(out, addName, -1, "Not in write mode");
    if (error)
        return makeError(out, addName, -1, "There is a previous error");
    if (!path || pathSize < 1)
        return makeError(out, addName, -1, "No file name");
    std::string name(path, strnlen(path, static_cast<size_t>(pathSize)));
    // A link would bring another file's content into the archive, and a
    // restore would put it beside that file in the clear; a pipe or device
    // is no content at all (a pipe would block the reader).
    platform::FileInfo info = platform::fileInfo(name.c_str(), true);
    if (info.isLink || info.isSpecial)
        return makeError(out, addName, -1, "Cannot keep %s: it is a %s, not a file", name.c_str(),
                         info.isLink ? "link" : "pipe or device");
    if (isBackupFile(name.c_str()))
        return out;
    // Refused before anything is written: such a record could never be
    // restored.
    if (name.size() > size_t(backupNameMax - 1))
        return makeError(out, addName, -1, "File name too long (%d characters)", int(name.size()));
    if (const char* why = unfitRecordedPath(name.c_str()))
        return makeError(out, addName, -1, "Cannot keep %s: %s", name.c_str(), why);

    int64_t start = GetPosition();
    int64_t size = GetFileSize(name.c_str());
    uint32_t sum = useGivenCheckSum ? checkSum : fileCheckSum(name.c_str());
    uint8_t lengthBytes[2] = {uint8_t((name.size() + 1) & 0xff), uint8_t((name.size() + 1) >> 8)};
    uint8_t sizeBytes[8];
    uint8_t sumBytes[4];
    littleendian::writeInt64(sizeBytes, size);
    littleendian::writeUint32(sumBytes, sum);
    ErrorRef e;
    if (WriteBuffer(e, lengthBytes, 2) || WriteBuffer(e, name.c_str(), int(name.size()) + 1))
        makeError(out, addName, -1, "Error writing file name");
    else if (WriteBuffer(e, sizeBytes, 8))
        makeError(out, addName, -1, "Error writing file size");
    else if (WriteBuffer(e, sumBytes, 4))
        makeError(out, addName, -1, "Error writing check sum");
    else if (size != 0)
        copyContent(out, name.c_str(), size);
    if (out) {
        error = 1;
        ErrorRef ignored;
        Seek(ignored, start);
    }
    return out;
}

void BackupFile::copyContent(ErrorRef& out, const char* path, int64_t size) {
    PFileStream source;
    ErrorRef e;
    if (source.OpenFile(e, path, PAccessRead, PShareRead, POpenExisting)) {
        makeError(out, addName, -1, "Error opening file");
        return;
    }
    int64_t read = 0;
    int64_t written = 0;
    if (CopyStream(e, this, &source, size, &read, &written, pieceSize))
        OrvoUtils::wrapError(out, e, addName, -1, "Error copying stream");
    else if (read != size || written != size)
        makeError(out, addName, -1, "Copy stream mismatch: wanted %lld bytes, read %lld, written %lld", (long long)size,
                  (long long)read, (long long)written);
    ErrorRef ignored;
    source.Close(ignored);
}

int BackupFile::close() {
    int result = 0;
    ErrorRef e;
    if (mode == Writing && IsOpen()) {
        static const uint8_t endMark[3] = {1, 0, 0};
        // A record that failed may reach past the end mark: cut it off.
        if (WriteBuffer(e, endMark, 3) || Truncate(e) || Flush(e))
            result = -1;
        ErrorRef closing;
        if (Close(closing))
            result = -1;
        if (result == 0 && platform::renamePath(sibling.c_str(), target.c_str()))
            result = -1;
        if (result != 0)
            platform::removeFile(sibling.c_str());
    } else if (IsOpen()) {
        Close(e);
    }
    target.clear();
    sibling.clear();
    mode = Closed;
    error = 0;
    return result;
}

int BackupFile::openForRead(const char* path) {
    if (mode != Closed || !path)
        return -1;
    ErrorRef e;
    if (OpenFile(e, path, PAccessRead, PShareRead, POpenExisting))
        return -1;
    mode = Reading;
    char header[backupHeaderSize];
    if (ReadBuffer(e, header, backupHeaderSize) || std::memcmp(header, backupFileHeader, backupHeaderSize) != 0) {
        close();
        return -1;
    }
    return 0;
}

int BackupFile::damaged(InstallerUI* ui, int64_t at, const char* why) {
    ++skipped;
    if (ui) {
        std::string line = "FAILED to restore from " + std::string(GetFileName()) + ": damaged record at byte " +
                           std::to_string(at) + " (" + why + "); the rest of the archive was skipped";
        ui->addLogText(line.c_str(), false);
        ui->addLogText(nullptr, true);
    }
    return -1;
}

// Copies size bytes from the archive into a new file beside name that then
// replaces it, so that a link there is replaced rather than written through
// and a failure leaves the file as it was. Not synced: installed files are
// not either. The archive ends up after the content in every case.
bool BackupFile::restoreContent(const char* name, int64_t size, std::string* why) {
    int64_t end = GetPosition() + size;
    std::string made;
    int rc = 0;
    // Written through the descriptor that made it: opened again by name, a
    // link put there meanwhile would be followed.
    PFileStream out;
    ErrorRef created;
    bool ok = !out.CreateSibling(created, name, -1);
    if (ok)
        made = out.GetFileName();
    else
        rc = created.first()->code;
    if (ok && size > 0) {
        ErrorRef e;
        int64_t read = 0;
        int64_t written = 0;
        if (CopyStream(e, &out, this, size, &read, &written, pieceSize)) {
            OrvoUtils::CharString text = OrvoUtils::errorText(e);
            *why = text.c_str() ? text.c_str() : "";
            ok = false;
        } else if (read != size || written != size) {
            *why = "short copy";
            ok = false;
        }
    }
    ErrorRef ignored;
    out.Close(ignored);
    if (ok && (rc = platform::renamePath(made.c_str(), name)) != 0)
        ok = false;
    if (!ok) {
        if (why->empty())
            *why = platform::errorMessage(rc);
        if (!made.empty())
            platform::removeFile(made.c_str());
    }
    ErrorRef e;
    if (GetPosition() != end && Seek(e, end))
        ok = false;
    return ok;
}

int BackupFile::restore(InstallerUI* ui, bool overwriteChanged) {
    if (mode != Reading)
        return -1;
    skipped = 0;
    recorded.clear();
    if (ui)
        ui->setOverallProgress(0);
    ErrorRef e;
    if (Seek(e, backupHeaderSize))
        return damaged(ui, backupHeaderSize, "cannot seek");
    int64_t total = GetSize();
    char name[backupNameMax + 1];
    for (int record = 0;; ++record) {
        int64_t at = GetPosition();
        uint8_t bytes[8];
        if (ReadBuffer(e, bytes, 2))
            return damaged(ui, at, "the archive ends before its end mark");
        int length = bytes[0] | bytes[1] << 8;
        if (length < 1 || length > backupNameMax)
            return damaged(ui, at, "bad name length");
        if (ReadBuffer(e, name, length))
            return damaged(ui, at, "the archive ends inside a name");
        if (name[length - 1] != '\0' || std::strlen(name) != size_t(length - 1))
            return damaged(ui, at, "a name without its terminator");
        if (length == 1) {
            if (ui)
                ui->addLogText(nullptr, true);
            return 0;
        }
        if (ReadBuffer(e, bytes, 8))
            return damaged(ui, at, "the archive ends inside a record");
        int64_t size = littleendian::readInt64(bytes);
        if (ReadBuffer(e, bytes, 4))
            return damaged(ui, at, "the archive ends inside a record");
        uint32_t saved = littleendian::readUint32(bytes);
        if (size < 0 || size > total - GetPosition())
            return damaged(ui, at, "bad content size");
        recorded.push_back(name);

        bool flush = record % 32 == 31;
        if (const char* why = unfitRecordedPath(name)) {
            ++skipped;
            if (ui) {
                ui->processEvents();
                ui->addLogText(("FAILED to restore " + std::string(name) + ": " + why).c_str(), flush);
            }
            if (SeekOff(e, size))
                return damaged(ui, at, "cannot seek");
            continue;
        }
        uint32_t current = fileCheckSum(name);
        bool present = current != 0;
        if (!present) {
            platform::File probe;
            present = probe.open(name, platform::OpenRead) == 0;
        }
        if (ui)
            ui->processEvents();
        std::string report;
        if (size != 0) {
            std::string why;
            if (present && current != saved && !overwriteChanged) {
                if (SeekOff(e, size))
                    return damaged(ui, at, "cannot seek");
                report = "Left " + std::string(name);
            } else if (restoreContent(name, size, &why)) {
                report = "Restore " + std::string(name);
            } else {
                ++skipped;
                report = "FAILED to restore " + std::string(name) + ": " + why;
            }
            if (GetPosition() != at + 2 + length + 12 + size)
                return damaged(ui, at, "cannot pass over the content");
            if (ui) {
                ui->addLogText(report.c_str(), flush);
                ui->setOverallProgress(int(std::ceil(double(GetPosition()) / double(total) * 100.0)));
            }
        } else if (!present || overwriteChanged) {
            std::string why;
            if (restoreContent(name, 0, &why))
                report = "Restore " + std::string(name);
            else {
                ++skipped;
                report = "FAILED to restore " + std::string(name) + ": " + why;
            }
            if (ui)
                ui->addLogText(report.c_str(), flush);
        }
    }
}
