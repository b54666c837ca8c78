// The archive of files that a change is about to overwrite, so that the
// change can be undone. Each record carries the check sum of the content
// expected at the file's place: restoring leaves a file alone that was
// changed since ("Left").
//
//   header   39 bytes: "Zelan Software installer backup file.\n" and a NUL
//   record   uint16 L (name length with its NUL), the name and its NUL,
//            int64 size, uint32 check sum, size bytes of content
//   end      01 00 00 (a record whose name is only the NUL)
//
// Integers are little-endian. The archive is written to a new file beside
// its path that replaces the file there only when it is closed, so a crash
// leaves the old archive or the new one.
//
// Behind the end mark, where a reader that stops at it never looks, the
// archive keeps what its records have no room for:
//
//   "ZBAKATTR", uint32 n, n entries, uint32 check sum of everything from
//   the magic up to it (computeCheckSum from 0)
//   entry    uint8 kind (1 the next record, 2 a folder), int64 the record's
//            byte offset and int64 its content size (0 for a folder),
//            uint32 permissions, uint32 owner id, uint32 group id, int64
//            modification time (seconds) and uint32 its nanoseconds,
//            uint16 L and L bytes: a folder's path and its NUL (0 for a
//            record)
//
// The record entries, one for each record in the archive's order, let a
// restore check every record's bounds before it writes anything. An archive
// without them (ended at its end mark) is still read; one with them must
// agree with them exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/pfilestream.h"
#include "platform/files.h"

class InstallerUI;

extern const char backupFileHeader[39];
const int backupHeaderSize = 39;
// Longest stored name with its NUL.
const int backupNameMax = 1559;

// XORs every complete little-endian 32-bit word of the first n - n % 4 bytes
// into *value, then each remaining byte into its low 8 bits.
void computeCheckSum(uint32_t* value, const void* data, int64_t n);
// The sum over the file's bytes, started from the low 32 bits of its size;
// 0 when it cannot be opened (a folder included); a read error ends the sum
// with what was summed so far.
uint32_t fileCheckSum(const char* path);
// True when the file begins with the header's 38 characters. A symbolic
// link of another user on the way is not followed: false, with the reason
// in *refused (when given; else it is left as it is).
bool isBackupFile(const char* path, std::string* refused = nullptr);

class BackupFile : public PFileStream {
public:
    enum Mode { Closed = 0, Reading = 1, Writing = 2 };

    BackupFile();
    ~BackupFile() override;

    // 0, or -1 when the object is not closed or the file cannot be made (the
    // object then stays in write mode with its error flag set).
    int create(const char* path);
    // Adds the file at path (its length taken within pathSize) with the given
    // check sum, or with its own when useGivenCheckSum is false. A backup
    // file is passed over. A failed record leaves the error flag set and is
    // overwritten by what comes next.
    ErrorRef& addFile(ErrorRef& out, const char* path, int pathSize, uint32_t checkSum, bool useGivenCheckSum);
    // As addFile with the file's own check sum, for the regular file at path
    // opened already (never through a link at its name) and read once: info
    // is what the open file tells of itself. content holds the whole of it
    // when the caller read it already (info.size bytes); without it, the
    // file is read from its start as it is copied, the check sum summed on
    // the way. The caller passes a backup file over itself.
    ErrorRef& addOpened(ErrorRef& out, const std::string& path, const platform::FileInfo& info, platform::File* file,
                        const char* content);
    // The number of the record that the last addFile added (records count
    // from 0 in the archive's order), or -1 when it added none.
    int lastRecord() const { return lastAdded; }
    // Writing: the record of that number expects sum at its file's place
    // from now on (the file was written again). 0, or -1: then the archive
    // no longer holds together and close does not put it in place.
    int setCheckSum(int record, uint32_t sum);
    // Writing: where the check sum of the record of that number lies in the
    // archive, or -1.
    int64_t checkSumOffset(int record) const {
        return record >= 0 && size_t(record) < sums.size() ? sums[size_t(record)] : -1;
    }
    // In the archive at path, closed and in place: the record of name whose
    // check sum lies at offset and holds was expects sum from now on. The
    // archive is changed only where it holds that very record: 0, or -1.
    static int changeCheckSum(const char* path, int64_t offset, const std::string& name, uint32_t was,
                              uint32_t sum);
    // Keeps the owner, permissions and time of the folder at path, which the
    // restore gives back to the folder there (after its files). False when
    // it is no real folder.
    bool addFolder(const char* path);
    // Writing: ends the archive and puts it in place; 0, or -1 when that
    // failed (the file at the path is then as it was). Always closed after.
    int close();

    // 0, or -1 when the object is not closed, the file cannot be opened or
    // does not begin with the header.
    int openForRead(const char* path);
    // The same for the file opened already for reading, named path.
    int openForRead(platform::File&& opened, const char* path);
    // Writes back every saved file whose place holds what the record expects
    // or nothing, with its owner, permissions and time when the archive
    // keeps them; the folders missing on its way are made again
    // (makeFoldersOfFile). 0 when every record was read, -1 when not open or
    // the archive is damaged: then nothing at all is written, since a record
    // whose bounds are wrong would make file content pass for records.
    // Everything passed over is reported to ui (may be null).
    // With overwriteChanged a file is written back whatever its place holds.
    // Given only, just the records whose names it takes are written (and no
    // folder's attributes, unless withFolders): the others are passed over
    // without a word. Given refused, a file or folder for whose name it
    // gives an error is not written: it fails with that error.
    int restore(InstallerUI* ui, bool overwriteChanged = false,
                const std::function<bool(const std::string&)>& only = nullptr, bool withFolders = false,
                const std::function<int(const std::string&)>& refused = nullptr);

    // Reading, writing nothing: the names of the saved files in the
    // archive's order. -1 when not open or the archive does not hold
    // together (why then says where and how).
    int list(std::vector<std::string>* names, std::string* why);
    // After list or restore: whether the regular file at path holds
    // exactly the content saved in the record of that index (in list's
    // order). With asKept, only a file that the original may be taken to be
    // kept in: reached in its folder, never through a link at its name, and
    // the administrator's (or this user's), or as the original was: of its
    // owner, group and permissions. Another user's copy could be changed
    // by that user once the backup is gone.
    bool holdsSaved(size_t index, const char* path, bool asKept = false);

    int getMode() const { return mode; }
    bool hasError() const { return error != 0; }
    // Records the last restore did not write: failed, refused or damaged.
    int skippedCount() const { return skipped; }
    // The lines the last restore reported of what it could not give back,
    // each naming the file (or the archive) and why, as ui was given them.
    const std::vector<std::string>& failureLines() const { return failures; }
    // The names of the records the last restore read whole, whatever it did
    // with them: the files the archive holds an earlier state of.
    const std::vector<std::string>& recordedNames() const { return recorded; }
    // Those of them whose content it could not write back (refused, or its
    // place could not take it): the archive may hold their only copy.
    const std::vector<std::string>& unrestoredNames() const { return unrestored; }
    // Those of them it wrote back: their places hold the saved content.
    const std::vector<std::string>& restoredNames() const { return restored; }
    // The records it passed over, as their files changed since ("Left"), by
    // their index in the archive's order (as list counts them).
    const std::vector<size_t>& leftRecords() const { return left; }
    const std::string& recordName(size_t index) const { return listed[index].name; }
    // After restore: writes the content of the record of that index to a
    // new file at, with the record's owner, permissions and time (the
    // administrator's alone, when the archive keeps none), only where
    // nothing has that name, whatever it is (a link is not followed). 0,
    // platform::errAlreadyExists when something has it, or another error
    // with why.
    int keepCopy(size_t index, const std::string& at, std::string* why);

private:
    // Reads the header of the file just opened: 0, or -1 (closed) when it
    // is no backup.
    int checkHeader();
    // A record or folder as the archive describes it.
    struct Entry {
        int kind = 0;             // 1 a record, 2 a folder
        int64_t offset = 0;       // where the record begins
        int64_t size = 0;         // its content's size
        int64_t content = 0;      // where its content begins (reading)
        uint32_t checkSum = 0;    // (reading)
        std::string name;         // the file's or folder's path
        bool hasAttributes = false;
        platform::FileInfo attributes;
    };

    void copyContent(ErrorRef& out, const char* path, int64_t size);
    // The error of a record that cannot be written for the path, or none.
    ErrorRef& refuseName(ErrorRef& out, const std::string& name);
    int damaged(InstallerUI* ui, int64_t at, const char* why);
    // A line of what the restore could not give back: to ui and kept.
    void reportFailure(InstallerUI* ui, const std::string& line, bool flush);
    // Reads every record's bounds and the attributes behind the end mark;
    // false with the offset and reason of the first thing that disagrees.
    bool readLayout(std::vector<Entry>* records, std::vector<Entry>* folders, int64_t* at, std::string* why);
    bool restoreContent(const Entry& record, std::string* why, const std::string* target = nullptr,
                        bool noReplace = false, int* error = nullptr);

    int mode;
    int error;
    int skipped;
    int lastAdded = -1;
    bool unusable = false;       // a record's check sum could not be changed
    std::vector<int64_t> sums;   // where each record's check sum lies (writing)
    std::vector<std::string> recorded;
    std::vector<std::string> unrestored;
    std::vector<std::string> restored;
    std::vector<std::string> failures;
    std::vector<size_t> left;
    std::vector<Entry> written;  // the records and folders added (writing)
    std::vector<Entry> listed;   // the records list or restore read
    std::string target;   // the archive's path while writing
    std::string sibling;  // the new file that replaces it
};
