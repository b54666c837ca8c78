/*
 * Writes and reads an archive of files' earlier contents: a header text, then one record per file
 * (a two-byte name length counting the NUL, the name, an eight-byte size, a four-byte check sum
 * and the content), an end mark that is a record with an empty name, and an optional attributes
 * block after it, with every number stored low byte first. create writes into a sibling of the
 * target, addFile, addOpened and addFolder append to it, and close writes the end mark and the
 * attributes and renames the sibling into place. openForRead checks the header; list or restore
 * then validates the whole layout through readLayout and fills listed, which keepCopy and
 * holdsSaved read.
 */
#include "installer/system/backupfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "installer/engine/littleendian.h"
#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "installer/ui/installerui.h"
#include "platform/faultpoints.h"
#include "platform/files.h"

using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

// The header every archive starts with; checkHeader compares backupHeaderSize bytes of it and
// isBackupFile one byte fewer.
const char backupFileHeader[39] = "Zelan Software installer backup file.\n";

namespace {

// The copy unit is a multiple of 4, so check sums taken piece by piece over full pieces equal one
// taken over the whole content.
const int pieceSize = 32768;
const char* const addName = "BackupFile::addFile";
// Opens the attributes block, so that readLayout can tell it apart from stray bytes behind the end
// mark.
const char attributesMagic[8] = {'Z', 'B', 'A', 'K', 'A', 'T', 'T', 'R'};
// 43 bytes per attributes entry: kind, offset, size, permissions, owner, group, modified seconds,
// nanoseconds and name length. close writes them in that order and readLayout reads them at
// offsets 0, 1, 9, 17, 21, 25, 29, 37 and 41.
const int entryFixedSize = 1 + 8 + 8 + 4 + 4 + 4 + 8 + 4 + 2;
// Entry kinds in the attributes block: a file record with content, or a folder kept only for its
// owner, permissions and time.
const uint8_t entryRecord = 1;
const uint8_t entryFolder = 2;

void appendBytes(std::string* out, const uint8_t* bytes, size_t n) {
    out->append(reinterpret_cast<const char*>(bytes), n);
}

void appendUint32(std::string* out, uint32_t v) {
    uint8_t b[4];
    littleendian::writeUint32(b, v);
    appendBytes(out, b, 4);
}

void appendInt64(std::string* out, int64_t v) {
    uint8_t b[8];
    littleendian::writeInt64(b, v);
    appendBytes(out, b, 8);
}

}  // namespace

// XORs the data, read as little-endian 32-bit words, into *value, then XORs each leftover byte
// into the low byte; because it folds into *value, calls chain over consecutive pieces. For
// example, bytes 01 02 03 04 05 06 give 0x04030201 ^ 0x05 ^ 0x06 = 0x04030202. Null, empty or
// negative input changes nothing.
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
    // On a little-endian machine an 8-byte load puts word i in the low half and word i+1 in the
    // high half, so folding the halves gives the same XOR as the word loop below, which takes any
    // odd last word.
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

// Returns the check sum of a file's content, seeded with the low 32 bits of its size, in the same
// form addOpened stores. It returns 0 for a null path, a folder or a file that cannot be opened. A
// read error ends the sum with the pieces read so far.
uint32_t fileCheckSum(const char* path) {
    if (!path || platform::fileInfo(path).isFolder)
        return 0;
    platform::File file;
    if (file.open(path, platform::OpenRead))
        return 0;
    int64_t size = file.size();
    uint32_t sum = static_cast<uint32_t>(size < 0 ? 0 : size);
    // thread_local gives each thread its own buffer, so concurrent callers do not share one.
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

// True only when the file opens and begins with the header text. refused is filled only when the
// open was refused because of a link of another user.
bool isBackupFile(const char* path, std::string* refused) {
    if (!path)
        return false;
    platform::File file;
    // What it tells decides whether a file is kept or replaced: never of a
    // file that another user pointed to.
    if (int rc = file.open(path, platform::OpenRead | platform::OpenOwnLinksOnly)) {
        if (rc == platform::errLinkOfOtherUser && refused)
            *refused = unreadFileText(path, rc);
        return false;
    }
    char start[backupHeaderSize - 1];
    int64_t got = 0;
    if (file.read(start, sizeof start, &got) || got != int64_t(sizeof start))
        return false;
    return std::memcmp(start, backupFileHeader, sizeof start) == 0;
}

// skipped counts the records and folders that restore could not give back, plus one for a damaged
// archive.
BackupFile::BackupFile() : mode(Closed), error(0), skipped(0) {}

BackupFile::~BackupFile() { close(); }

// Fails at once unless the object is closed. Mode becomes Writing with error set before the path
// is checked, so after any failure addFile refuses and only close resets the object. On success
// the header is in a new sibling file made with mode 0600, which close renames onto path.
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
    // The sibling's own name, kept so that it can be removed on failure and renamed in close.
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

// Appends a record for the file at path, up to pathSize bytes or its first NUL, with its check sum
// computed or given. A link, pipe or device is refused. A file that is itself a backup archive is
// passed over with no error and no record, and lastAdded stays -1. After a failed write, error is
// set and the position goes back to the record's start, so that close's end mark and truncation
// drop the partial record.
ErrorRef& BackupFile::addFile(ErrorRef& out, const char* path, int pathSize, uint32_t checkSum, bool useGivenCheckSum) {
    out.release();
    lastAdded = -1;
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
    if (refuseName(out, name))
        return out;

    int64_t start = GetPosition();
    int64_t size = GetFileSize(name.c_str());
    Entry entry;
    entry.kind = entryRecord;
    entry.offset = start;
    entry.size = size;
    entry.name = name;
    // A path that does not exist still gets a record, with its attributes marked as unknown.
    entry.hasAttributes = info.exists;
    entry.attributes = info;
    uint32_t sum = useGivenCheckSum ? checkSum : fileCheckSum(name.c_str());
    // The name length counts the NUL, low byte first; refuseName has already kept it within
    // backupNameMax.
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
    } else {
        written.push_back(entry);
        // sums holds the offset of each record's check sum field, which setCheckSum patches: start
        // + 2 + the name with its NUL + 8. For example, an 8-character name at offset 100 gives
        // 100 + 2 + 9 + 8 = 119.
        sums.push_back(start + 2 + int64_t(name.size()) + 1 + 8);
        lastAdded = int(sums.size()) - 1;
    }
    return out;
}

// Refuses a name longer than backupNameMax - 1 characters, so that its length with the NUL fits
// what readLayout accepts, and any path that unfitRecordedPath rejects.
ErrorRef& BackupFile::refuseName(ErrorRef& out, const std::string& name) {
    // Refused before anything is written: such a record could never be
    // restored.
    if (name.size() > size_t(backupNameMax - 1))
        return makeError(out, addName, -1, "File name too long (%d characters)", int(name.size()));
    if (const char* why = unfitRecordedPath(name.c_str()))
        return makeError(out, addName, -1, "Cannot keep %s: %s", name.c_str(), why);
    return out;
}

// Works like addFile for a file the caller already has open: the size comes from info, and
// content, when given, holds the file's bytes. Content under 1 GiB is summed and written from
// memory, in the same write as the head when it is 4096 bytes or less. Otherwise the file is read
// piece by piece and its sum is written into the head afterwards.
ErrorRef& BackupFile::addOpened(ErrorRef& out, const std::string& path, const platform::FileInfo& info,
                                platform::File* file, const char* content) {
    out.release();
    lastAdded = -1;
    if (mode != Writing)
        return makeError(out, addName, -1, "Not in write mode");
    if (error)
        return makeError(out, addName, -1, "There is a previous error");
    const std::string name(path.c_str());
    if (name.empty())
        return makeError(out, addName, -1, "No file name");
    if (refuseName(out, name))
        return out;
    const int64_t start = GetPosition();
    const int64_t size = info.size;
    // The record's head in one write; where a failure stopped tells the
    // error, as a write of each part would.
    const int64_t nameEnd = 2 + int64_t(name.size()) + 1;
    const int64_t headEnd = nameEnd + 8 + 4;
    uint32_t sum = static_cast<uint32_t>(size);
    const bool whole = content && size < (int64_t(1) << 30);
    if (whole)
        computeCheckSum(&sum, content, size);
    // A small file's content goes in the head's write; a larger one is
    // written from where it lies, never copied.
    const bool inHead = whole && size <= 4096;
    std::string record;
    record.reserve(size_t(headEnd + (inHead ? size : 0)));
    record += char((name.size() + 1) & 0xff);
    record += char((name.size() + 1) >> 8);
    record.append(name.c_str(), name.size() + 1);
    appendInt64(&record, size);
    appendUint32(&record, sum);
    if (inHead)
        record.append(content, size_t(size));
    ErrorRef e;
    int wrote = 0;
    Write(e, record.data(), int(record.size()), &wrote);
    if (!e && wrote != int(record.size()))
        makeError(e, "PStream::WriteBuffer", -1, "%i of %i bytes written", wrote, int(record.size()));
    if (!e && whole && !inHead) {
        int put = 0;
        Write(e, content, int(size), &put);
        if (!e && put != int(size))
            makeError(e, "PStream::WriteBuffer", -1, "%i of %i bytes written", put, int(size));
        wrote += put;
    }
    if (e) {
        if (wrote < nameEnd)
            makeError(out, addName, -1, "Error writing file name");
        else if (wrote < nameEnd + 8)
            makeError(out, addName, -1, "Error writing file size");
        else if (wrote < headEnd)
            makeError(out, addName, -1, "Error writing check sum");
        else
            OrvoUtils::wrapError(out, e, addName, -1, "Error copying stream");
    } else if (!whole && size != 0) {
        // Copied as it is read, the check sum summed on the way and put in
        // its place after.
        std::unique_ptr<uint8_t[]> piece(new uint8_t[pieceSize]);
        uint8_t* buffer = piece.get();
        int64_t read = 0;
        // This counter hides the member list of the same name only inside this block; the entry
        // appended below goes to the member list.
        int64_t written = 0;
        // Seeded with the size as fileCheckSum does, so the stored sum matches one taken from the
        // file later.
        sum = static_cast<uint32_t>(size);
        while (read < size) {
            int64_t got = 0;
            int rc = file->read(buffer, std::min<int64_t>(pieceSize, size - read), &got);
            if (rc) {
                ErrorRef failed;
                OrvoUtils::wrapError(out, systemError(failed, "PFileStream::Read", rc), addName, -1,
                                     "Error copying stream");
                break;
            }
            computeCheckSum(&sum, buffer, got);
            read += got;
            int put = 0;
            if (got > 0 && Write(e, buffer, int(got), &put))
                OrvoUtils::wrapError(out, e, addName, -1, "Error copying stream");
            written += put;
            // A short read means the file ended before info.size; the loop stops there and the
            // mismatch check below reports it.
            if (out || got < std::min<int64_t>(pieceSize, size - (read - got)))
                break;
        }
        uint8_t sumBytes[4];
        littleendian::writeUint32(sumBytes, sum);
        if (!out && (read != size || written != size))
            makeError(out, addName, -1, "Copy stream mismatch: wanted %lld bytes, read %lld, written %lld",
                      (long long)size, (long long)read, (long long)written);
        else if (!out && (Seek(e, start + nameEnd + 8) || WriteBuffer(e, sumBytes, 4) || Seek(e, start + headEnd + size)))
            makeError(out, addName, -1, "Error writing check sum");
    }
    if (out) {
        error = 1;
        ErrorRef ignored;
        Seek(ignored, start);
        return out;
    }
    Entry entry;
    entry.kind = entryRecord;
    entry.offset = start;
    entry.size = size;
    entry.name = name;
    entry.hasAttributes = true;
    entry.attributes = info;
    written.push_back(entry);
    sums.push_back(start + nameEnd + 8);
    lastAdded = int(sums.size()) - 1;
    return out;
}

// Overwrites the check sum of record, an index as in lastAdded, and restores the write position. A
// failed seek or write marks the archive unusable, so close discards it.
int BackupFile::setCheckSum(int record, uint32_t sum) {
    if (mode != Writing || unusable || record < 0 || size_t(record) >= sums.size())
        return -1;
    int64_t end = GetPosition();
    uint8_t bytes[4];
    littleendian::writeUint32(bytes, sum);
    ErrorRef e;
    if (Seek(e, sums[size_t(record)]) || WriteBuffer(e, bytes, 4) || Seek(e, end)) {
        // Where the next record would go is no longer known either.
        unusable = true;
        error = 1;
        return -1;
    }
    return 0;
}

// Changes one check sum inside a finished archive at path. offset is that record's sum field. The
// head before it is read back and must hold name's length, name and the sum was, or nothing is
// written. For example, offset 119 with an 8-character name gives start 100 and a 23-byte head.
// Returns 0 only when the write, flush and close all succeed.
int BackupFile::changeCheckSum(const char* path, int64_t offset, const std::string& name, uint32_t was,
                               uint32_t sum) {
    // The record as addFile wrote it: its name's length, the name and its
    // NUL, the size, then the check sum.
    const int64_t start = offset - 8 - int64_t(name.size()) - 1 - 2;
    if (!path || start < backupHeaderSize || name.size() > size_t(backupNameMax - 1))
        return -1;
    platform::File file;
    if (file.open(path, platform::OpenRead | platform::OpenWrite) != 0)
        return -1;
    std::vector<uint8_t> head(size_t(offset + 4 - start));
    int64_t got = 0;
    if (file.readAt(start, head.data(), int64_t(head.size()), &got) != 0 || got != int64_t(head.size()))
        return -1;
    uint8_t expected[4];
    littleendian::writeUint32(expected, was);
    if (head[0] != uint8_t((name.size() + 1) & 0xff) || head[1] != uint8_t((name.size() + 1) >> 8) ||
        std::memcmp(head.data() + 2, name.c_str(), name.size() + 1) != 0 ||
        std::memcmp(head.data() + head.size() - 4, expected, 4) != 0)
        return -1;
    uint8_t bytes[4];
    littleendian::writeUint32(bytes, sum);
    if (file.seek(offset, 0) != 0 || file.write(bytes, 4) != 0 || file.flush() != 0)
        return -1;
    return file.close() == 0 ? 0 : -1;
}

// Remembers a folder that is not a link, for its attributes only; nothing is written until close.
// Returns false when not writing, after an earlier error, or for a name that is too long.
bool BackupFile::addFolder(const char* path) {
    if (mode != Writing || error || !path || !*path)
        return false;
    platform::FileInfo info = platform::fileInfo(path, true);
    if (!info.isFolder || info.isLink || std::strlen(path) > size_t(backupNameMax - 1))
        return false;
    Entry entry;
    entry.kind = entryFolder;
    entry.name = path;
    entry.hasAttributes = true;
    entry.attributes = info;
    written.push_back(entry);
    return true;
}

// Appends size bytes of path's content to the archive. A failed open, such as through another
// user's link, a failed copy and a short read or write each set an error in out.
void BackupFile::copyContent(ErrorRef& out, const char* path, int64_t size) {
    PFileStream source;
    ErrorRef e;
    // A restore writes the content back where others may read it: it is
    // never read through a link that another user put on the way.
    if (source.OpenFile(e, path, PAccessRead, PShareRead, POpenExisting | POwnLinksOnly)) {
        OrvoUtils::wrapError(out, e, addName, -1, "Error opening file");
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

// Finishes or drops the archive and, in every case, resets the object to Closed. An unusable
// archive is deleted and -1 is returned. An archive being written gets the end mark and the
// attributes block when there is any entry, is truncated there, flushed, closed and renamed onto
// the target; any failure removes the sibling and returns -1. An archive open for reading is only
// closed.
int BackupFile::close() {
    int result = 0;
    ErrorRef e;
    if (mode == Writing && IsOpen() && unusable) {
        ErrorRef closing;
        Close(closing);
        platform::removeFile(sibling.c_str());
        result = -1;
    } else if (mode == Writing && IsOpen()) {
        // A name length of 1 followed by an empty name: the record at which readLayout stops.
        static const uint8_t endMark[3] = {1, 0, 0};
        std::string attributes(attributesMagic, sizeof attributesMagic);
        appendUint32(&attributes, uint32_t(written.size()));
        for (const Entry& entry : written) {
            uint8_t kind = uint8_t(entry.kind);
            appendBytes(&attributes, &kind, 1);
            appendInt64(&attributes, entry.kind == entryRecord ? entry.offset : 0);
            appendInt64(&attributes, entry.kind == entryRecord ? entry.size : 0);
            appendUint32(&attributes, entry.attributes.permissions);
            appendUint32(&attributes, entry.attributes.ownerId);
            appendUint32(&attributes, entry.attributes.groupId);
            appendInt64(&attributes, entry.attributes.modified);
            appendUint32(&attributes, uint32_t(entry.attributes.modifiedNs));
            uint16_t length = entry.kind == entryFolder ? uint16_t(entry.name.size() + 1) : 0;
            uint8_t lengthBytes[2] = {uint8_t(length & 0xff), uint8_t(length >> 8)};
            appendBytes(&attributes, lengthBytes, 2);
            if (length)
                attributes.append(entry.name.c_str(), length);
        }
        // The block's sum covers everything before it, the magic and the count included.
        uint32_t sum = 0;
        computeCheckSum(&sum, attributes.data(), int64_t(attributes.size()));
        appendUint32(&attributes, sum);
        // An archive without records stays the bare header and end mark.
        if (written.empty())
            attributes.clear();
        // A record that failed may reach past the end mark: cut it off.
        if (WriteBuffer(e, endMark, 3) ||
            (!attributes.empty() && WriteBuffer(e, attributes.data(), int(attributes.size()))) || Truncate(e) ||
            Flush(e))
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
    written.clear();
    sums.clear();
    lastAdded = -1;
    unusable = false;
    mode = Closed;
    error = 0;
    return result;
}

// Opens an existing archive, refusing a link of another user, and checks its header; on a bad
// header the object is closed again.
int BackupFile::openForRead(const char* path) {
    if (mode != Closed || !path)
        return -1;
    ErrorRef e;
    // What it holds is written back: never an archive that another user's
    // link pointed to.
    if (OpenFile(e, path, PAccessRead, PShareRead, POpenExisting | POwnLinksOnly))
        return -1;
    return checkHeader();
}

int BackupFile::openForRead(platform::File&& opened, const char* path) {
    if (mode != Closed || !path)
        return -1;
    ErrorRef e;
    if (OpenOpened(e, std::move(opened), path))
        return -1;
    return checkHeader();
}

// Mode is set to Reading before the read, so that a failing check can go through close, which
// leaves the object Closed.
int BackupFile::checkHeader() {
    ErrorRef e;
    mode = Reading;
    char header[backupHeaderSize];
    if (ReadBuffer(e, header, backupHeaderSize) || std::memcmp(header, backupFileHeader, backupHeaderSize) != 0) {
        close();
        return -1;
    }
    return 0;
}

// Reports an archive whose layout does not hold together, naming the byte at, and counts it once;
// restore then gives back nothing from it.
int BackupFile::damaged(InstallerUI* ui, int64_t at, const char* why) {
    ++skipped;
    reportFailure(ui,
                  "FAILED to restore from " + std::string(GetFileName()) + ": damaged at byte " + std::to_string(at) +
                      " (" + why + "); nothing was restored from it",
                  false);
    if (ui)
        ui->addLogText(nullptr, true);
    return -1;
}

void BackupFile::reportFailure(InstallerUI* ui, const std::string& line, bool flush) {
    failures.push_back(line);
    if (ui)
        ui->addLogText(line.c_str(), flush);
}

// Walks the whole archive without writing anything: the records from after the header up to the
// end mark, then the attributes block. Each record needs a name of 1 to backupNameMax bytes,
// ending in its only NUL, and content that fits in the file. On failure *why says what is wrong
// and *at where, mostly the start of the bad record.
bool BackupFile::readLayout(std::vector<Entry>* records, std::vector<Entry>* folders, int64_t* at,
                            std::string* why) {
    ErrorRef e;
    int64_t total = GetSize();
    *at = backupHeaderSize;
    if (total < 0 || Seek(e, backupHeaderSize)) {
        *why = "cannot seek";
        return false;
    }
    char name[backupNameMax + 1];
    for (;;) {
        *at = GetPosition();
        uint8_t bytes[8];
        if (ReadBuffer(e, bytes, 2)) {
            *why = "the archive ends before its end mark";
            return false;
        }
        int length = bytes[0] | bytes[1] << 8;
        if (length < 1 || length > backupNameMax) {
            *why = "bad name length";
            return false;
        }
        if (ReadBuffer(e, name, length)) {
            *why = "the archive ends inside a name";
            return false;
        }
        // strlen stops at an inner NUL, so a name that holds one fails here.
        if (name[length - 1] != '\0' || std::strlen(name) != size_t(length - 1)) {
            *why = "a name without its terminator";
            return false;
        }
        if (length == 1)
            break;
        Entry record;
        record.kind = entryRecord;
        record.offset = *at;
        record.name = name;
        if (ReadBuffer(e, bytes, 8)) {
            *why = "the archive ends inside a record";
            return false;
        }
        record.size = littleendian::readInt64(bytes);
        if (ReadBuffer(e, bytes, 4)) {
            *why = "the archive ends inside a record";
            return false;
        }
        record.checkSum = littleendian::readUint32(bytes);
        record.content = GetPosition();
        // The size must fit between the content start and the file's end, so the seek past the
        // content never goes beyond the file.
        if (record.size < 0 || record.size > total - record.content) {
            *why = "bad content size";
            return false;
        }
        if (SeekOff(e, record.size)) {
            *why = "cannot seek";
            return false;
        }
        records->push_back(record);
    }

    // Behind the end mark: nothing, or the attributes, whole.
    *at = GetPosition();
    int64_t rest = total - *at;
    if (rest == 0)
        return true;
    // An attributes block holds at least the magic, the count and the sum, 16 bytes; more than 64
    // MiB is refused before anything is read.
    if (rest < int64_t(sizeof attributesMagic) + 8 || rest > int64_t(64) << 20) {
        *why = "unexpected bytes behind the end mark";
        return false;
    }
    std::string block(size_t(rest), '\0');
    if (ReadBuffer(e, &block[0], int(rest))) {
        *why = "cannot read behind the end mark";
        return false;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(block.data());
    uint32_t sum = 0;
    computeCheckSum(&sum, p, rest - 4);
    if (std::memcmp(p, attributesMagic, sizeof attributesMagic) != 0 || littleendian::readUint32(p + rest - 4) != sum) {
        *why = "unexpected bytes behind the end mark";
        return false;
    }
    // count comes from the file; the bounds check on each entry stops a large count from reading
    // past the block.
    int64_t count = littleendian::readUint32(p + 8);
    int64_t pos = 12;
    size_t next = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (pos + entryFixedSize > rest - 4) {
            *why = "the attributes end early";
            return false;
        }
        Entry entry;
        entry.kind = p[pos];
        entry.offset = littleendian::readInt64(p + pos + 1);
        entry.size = littleendian::readInt64(p + pos + 9);
        entry.hasAttributes = true;
        // Only the permission bits are kept, set-id and sticky bits included.
        entry.attributes.permissions = littleendian::readUint32(p + pos + 17) & 07777;
        entry.attributes.ownerId = littleendian::readUint32(p + pos + 21);
        entry.attributes.groupId = littleendian::readUint32(p + pos + 25);
        entry.attributes.modified = littleendian::readInt64(p + pos + 29);
        entry.attributes.modifiedNs = littleendian::readUint32(p + pos + 37);
        int length = p[pos + 41] | p[pos + 42] << 8;
        pos += entryFixedSize;
        if (length > backupNameMax || pos + length > rest - 4 || entry.attributes.modifiedNs >= 1000000000) {
            *why = "damaged attributes";
            return false;
        }
        if (entry.kind == entryRecord) {
            // Each record in order, where the walk found it and as long.
            if (length != 0 || next >= records->size() || (*records)[next].offset != entry.offset ||
                (*records)[next].size != entry.size) {
                *at = next < records->size() ? (*records)[next].offset : *at;
                *why = "the record's bounds disagree with the archive's list of them";
                return false;
            }
            (*records)[next].hasAttributes = true;
            (*records)[next].attributes = entry.attributes;
            ++next;
        } else if (entry.kind == entryFolder) {
            const char* text = reinterpret_cast<const char*>(p + pos);
            if (length < 2 || text[length - 1] != '\0' || std::strlen(text) != size_t(length - 1)) {
                *why = "damaged attributes";
                return false;
            }
            entry.name = text;
            folders->push_back(entry);
        } else {
            *why = "damaged attributes";
            return false;
        }
        pos += length;
    }
    // The entries must end exactly where the sum begins, and every record must have had its entry.
    if (pos != rest - 4 || next != records->size()) {
        *at = next < records->size() ? (*records)[next].offset : *at;
        *why = "the records disagree with the archive's list of them";
        return false;
    }
    return true;
}

// Validates the layout and appends each record's name to names in archive order, leaving the
// records in listed for keepCopy and holdsSaved. On failure listed is empty and why starts with
// the byte offset.
int BackupFile::list(std::vector<std::string>* names, std::string* why) {
    listed.clear();
    if (mode != Reading) {
        *why = "not open for reading";
        return -1;
    }
    std::vector<Entry> folders;
    int64_t at = 0;
    if (!readLayout(&listed, &folders, &at, why)) {
        *why = "damaged at byte " + std::to_string(at) + ": " + *why;
        listed.clear();
        return -1;
    }
    for (const Entry& record : listed)
        names->push_back(record.name);
    return 0;
}

// True when path now holds exactly the content of listed record index: the same size, then the
// bytes read and compared piece by piece. A missing file, a link, a folder or a special file gives
// false. With asKept the file is opened through its folder and must be the caller's own or carry
// the saved owner, group and permissions.
bool BackupFile::holdsSaved(size_t index, const char* path, bool asKept) {
    if (index >= listed.size() || !path)
        return false;
    const Entry& record = listed[index];
    // A pipe there would never answer, and a link is not the file itself.
    platform::FileInfo info = platform::fileInfo(path, true);
    platform::File file;
    if (!info.exists || info.isLink || info.isFolder || info.isSpecial || info.size != record.size)
        return false;
    if (asKept) {
        // What is looked at is the file opened, whatever is put at its name
        // since.
        const std::string text = path;
        const size_t cut = text.find_last_of("\\/");
        platform::Folder folder;
        // A path without a separator cannot be opened through its folder, so it gives false.
        if (cut == std::string::npos || folder.open(text.substr(0, cut + 1).c_str()) != 0 ||
            folder.openForReading(text.c_str() + cut + 1, &file, &info) != 0)
            return false;
        const bool asTheOriginal = record.hasAttributes && info.ownerId == record.attributes.ownerId &&
                                   info.groupId == record.attributes.groupId &&
                                   info.permissions == record.attributes.permissions;
        if (!platform::isOwnFile(info) && !asTheOriginal)
            return false;
    } else if (file.open(path, platform::OpenRead) != 0) {
        return false;
    }
    // The size is checked again on the opened file, since the name may now point elsewhere than
    // what fileInfo saw.
    if (file.size() != record.size)
        return false;
    ErrorRef e;
    if (Seek(e, record.content))
        return false;
    std::vector<char> saved(pieceSize), there(pieceSize);
    for (int64_t at = 0; at < record.size;) {
        int64_t n = std::min<int64_t>(pieceSize, record.size - at);
        int64_t got = 0;
        if (ReadBuffer(e, saved.data(), int(n)) || file.readAt(at, there.data(), n, &got) != 0 || got != n ||
            std::memcmp(saved.data(), there.data(), size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

// Copies the record's content from the archive into a new file beside
// target (by default its place) that then replaces what is there, so that a
// link there is replaced rather than written through and a failure leaves
// the file as it was; with noReplace it takes only a name that nothing has,
// else fails with errAlreadyExists in *error. The new file has the saved
// owner, permissions and time before it takes the place: a private file is
// never readable by others on the way. Not synced: installed files are not
// either.
bool BackupFile::restoreContent(const Entry& record, std::string* why, const std::string* target, bool noReplace,
                                int* error) {
    const char* name = target ? target->c_str() : record.name.c_str();
    std::string made;
    int rc = 0;
    // Written through the descriptor that made it: opened again by name, a
    // link put there meanwhile would be followed. A copy beside the file
    // that no attributes are known of is the administrator's alone.
    PFileStream out;
    ErrorRef created;
    bool ok = !out.CreateSibling(created, name, record.hasAttributes || noReplace ? 0600 : -1);
    if (ok)
        made = out.GetFileName();
    else
        rc = created.first()->code;
    if (ok && record.size > 0) {
        ErrorRef e;
        int64_t read = 0;
        int64_t written = 0;
        if (Seek(e, record.content) || CopyStream(e, &out, this, record.size, &read, &written, pieceSize)) {
            OrvoUtils::CharString text = OrvoUtils::errorText(e);
            *why = text.c_str() ? text.c_str() : "";
            ok = false;
        } else if (read != record.size || written != record.size) {
            *why = "short copy";
            ok = false;
        }
    }
    ErrorRef ignored;
    out.Close(ignored);
    if (ok && record.hasAttributes && (rc = platform::setFileAttributes(made.c_str(), record.attributes)) != 0) {
        *why = "its owner, permissions or time cannot be given back: " + platform::errorMessage(rc);
        ok = false;
    }
    if (ok)
        platform::siblingFaultPoint(name);
    if (ok && (rc = noReplace ? platform::renamePathNoReplace(made.c_str(), name)
                              : platform::renamePath(made.c_str(), name)) != 0)
        ok = false;
    if (!ok) {
        if (why->empty())
            *why = platform::errorMessage(rc);
        if (!made.empty())
            platform::removeFile(made.c_str());
    }
    // For example, a short copy has no platform code, so *error becomes -1.
    if (error)
        *error = ok ? 0 : rc ? rc : -1;
    return ok;
}

// Writes a listed record to at only when nothing is there yet. Returns 0, the platform's error
// code, or -1.
int BackupFile::keepCopy(size_t index, const std::string& at, std::string* why) {
    if (mode != Reading || index >= listed.size())
        return -1;
    int rc = 0;
    restoreContent(listed[index], why, &at, true, &rc);
    return rc;
}

// Gives back the archive's records to their paths, then the attributes of its folders. A damaged
// layout restores nothing. only limits which records run, and refused may veto a name with an
// error code. A present file whose sum differs from the record's is left as it is unless
// overwriteChanged is set. Results go to recorded, restored, unrestored, left and failures, and
// skipped counts the failures. Returns 0 once the walk has run, and -1 when not reading or
// damaged.
int BackupFile::restore(InstallerUI* ui, bool overwriteChanged, const std::function<bool(const std::string&)>& only,
                        bool withFolders, const std::function<int(const std::string&)>& refused) {
    if (mode != Reading)
        return -1;
    skipped = 0;
    recorded.clear();
    unrestored.clear();
    restored.clear();
    failures.clear();
    left.clear();
    listed.clear();
    if (ui)
        ui->setOverallProgress(0);
    // Every record's bounds first: nothing is written from an archive that
    // does not hold together.
    std::vector<Entry> records;
    std::vector<Entry> folders;
    int64_t at = 0;
    std::string why;
    if (!readLayout(&records, &folders, &at, &why))
        return damaged(ui, at, why.c_str());
    for (const Entry& record : records)
        recorded.push_back(record.name);

    // Progress over the records, the end mark included.
    int64_t total = records.empty() ? 0 : records.back().content + records.back().size + 3;
    for (size_t index = 0; index < records.size(); ++index) {
        const Entry& record = records[index];
        if (only && !only(record.name))
            continue;
        const char* name = record.name.c_str();
        // A name the backup holds is shown, never obeyed.
        const std::string shown = visibleText(record.name);
        // The log is flushed on every 32nd record.
        bool flush = index % 32 == 31;
        if (ui)
            ui->processEvents();
        const char* bad = unfitMachinePath(name);
        const int refusal = bad || !refused ? 0 : refused(record.name);
        if (bad || refusal) {
            ++skipped;
            unrestored.push_back(record.name);
            reportFailure(ui, "FAILED to restore " + shown + ": " + (bad ? bad : platform::errorMessage(refusal)),
                          flush);
            continue;
        }
        // A pipe, device or folder there is nothing of the user's to
        // compare or replace: it is named and left.
        platform::FileInfo place = platform::fileInfo(name, true);
        if (place.isSpecial || (place.isFolder && !place.isLink)) {
            ++skipped;
            unrestored.push_back(record.name);
            reportFailure(ui,
                          "FAILED to restore " + shown + ": " +
                              (place.isFolder ? "a folder is in its place" : "it is not a regular file"),
                          flush);
            continue;
        }
        uint32_t current = fileCheckSum(name);
        // A sum of 0 can be real, so a 0 is confirmed by opening the file.
        bool present = current != 0;
        if (!present) {
            platform::File probe;
            present = probe.open(name, platform::OpenRead) == 0;
        }
        std::string report;
        // An empty original as any other: the file that replaced it goes
        // back to empty only while it holds what the record expects.
        bool changed = present && current != record.checkSum;
        if (changed && !overwriteChanged) {
            // Someone changed the file since: it stays as it is.
            report = "Left " + shown;
            // left holds indexes into records, which become listed at the end.
            left.push_back(index);
        } else {
            std::string failure;
            // Its folder may be gone since (removed by the user, or by the
            // uninstall of another product that made it): made again, so
            // that the original is not lost with the backup.
            if ((place.exists || makeFoldersOfFile(record.name, &failure) == 0) && restoreContent(record, &failure)) {
                report = "Restore " + shown;
                restored.push_back(record.name);
            } else {
                ++skipped;
                unrestored.push_back(record.name);
                reportFailure(ui, "FAILED to restore " + shown + ": " + failure, flush);
            }
        }
        if (ui && !report.empty())
            ui->addLogText(report.c_str(), flush);
        platform::faultPoint("backup: record restored");
        if (ui && record.size != 0 && total > 0)
            ui->setOverallProgress(int(std::ceil(double(record.content + record.size) / double(total) * 100.0)));
    }

    // The folders after their files: writing a file changes its folder's
    // time.
    if (only && !withFolders)
        folders.clear();
    for (const Entry& folder : folders) {
        platform::FileInfo info = platform::fileInfo(folder.name.c_str(), true);
        // A folder that is gone, has become a link or lies at an unfit path is passed over without
        // a report.
        if (!info.isFolder || info.isLink || unfitMachinePath(folder.name.c_str(), true))
            continue;
        int rc = refused ? refused(folder.name) : 0;
        if (rc == 0)
            rc = platform::setFileAttributes(folder.name.c_str(), folder.attributes);
        if (rc) {
            ++skipped;
            reportFailure(ui,
                          "FAILED to restore the owner, permissions or time of " + visibleText(folder.name) + ": " +
                              platform::errorMessage(rc),
                          false);
        }
    }
    if (ui)
        ui->addLogText(nullptr, true);
    // What keepCopy and holdsSaved read.
    listed.swap(records);
    return 0;
}
