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
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/pfilestream.h"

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
// True when the file begins with the header's 38 characters.
bool isBackupFile(const char* path);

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
    // Writing: ends the archive and puts it in place; 0, or -1 when that
    // failed (the file at the path is then as it was). Always closed after.
    int close();

    // 0, or -1 when the object is not closed, the file cannot be opened or
    // does not begin with the header.
    int openForRead(const char* path);
    // Writes back every saved file whose place holds what the record expects
    // or nothing. 0 when the end mark was reached, -1 when not open or the
    // archive is damaged; the records before the damage are restored, and
    // everything passed over is reported to ui (may be null).
    // With overwriteChanged a file is written back whatever its place holds.
    int restore(InstallerUI* ui, bool overwriteChanged = false);

    int getMode() const { return mode; }
    bool hasError() const { return error != 0; }
    // Records the last restore did not write: failed, refused or damaged.
    int skippedCount() const { return skipped; }
    // The names of the records the last restore read whole, whatever it did
    // with them: the files the archive holds an earlier state of.
    const std::vector<std::string>& recordedNames() const { return recorded; }

private:
    void copyContent(ErrorRef& out, const char* path, int64_t size);
    int damaged(InstallerUI* ui, int64_t at, const char* why);
    bool restoreContent(const char* name, int64_t size, std::string* why);

    int mode;
    int error;
    int skipped;
    std::vector<std::string> recorded;
    std::string target;   // the archive's path while writing
    std::string sibling;  // the new file that replaces it
};
