// Files and folders. Paths are the engine's texts (UTF-8, Windows style or
// native); every operation maps them with nativePath. Failures are system
// error numbers (0 = success); errorText turns one into "(%d) text".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Error numbers callers compare against.
extern const int errNotFound;
extern const int errAlreadyExists;
extern const int errAccessDenied;
extern const int errNotEmpty;
extern const int errNoSpace;
extern const int errInvalid;
extern const int errIsFolder;
extern const int errNotFolder;
extern const int errBusy;

// The system's message for an error number, without prefix.
std::string errorMessage(int error);
// False for a number the system has no message of its own for.
bool errorHasMessage(int error);

struct FileInfo {
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;      // the name itself is a symbolic link
    bool isSpecial = false;   // neither file nor folder: a pipe, socket or device
    bool readOnly = false;    // no write permission for anyone
    bool hidden = false;      // the name begins with '.'
    int64_t size = 0;
    int64_t modified = 0;     // seconds since 1970
    int64_t modifiedNs = 0;   // nanoseconds within the second
    int64_t accessed = 0;
    int64_t created = 0;      // status-change time where creation is unknown
    // Together they name the file itself: two paths of one file give the
    // same pair.
    uint64_t volumeId = 0;
    uint64_t fileId = 0;
};

// Follows symbolic links unless noFollow is set. error receives the reason
// when the entry does not exist or cannot be examined (may be null).
FileInfo fileInfo(const char* path, bool noFollow = false, int* error = nullptr);

// Open modes of File::open.
enum OpenFlags : unsigned {
    OpenRead = 1,
    OpenWrite = 2,
    OpenCreate = 4,      // create when missing
    OpenExclusive = 8,   // with OpenCreate: fail when it exists
    OpenTruncate = 16,
    OpenAppend = 32,
    OpenPrivate = 64,    // with OpenCreate: a new file only its owner may read or write
};

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    int open(const char* path, unsigned flags);
    bool isOpen() const { return handle >= 0; }
    int close();

    // Reads until n bytes or the end of the file; *got receives the count.
    int read(void* buffer, int64_t n, int64_t* got);
    // Writes all n bytes or fails (a full disk is an error, never a short write).
    int write(const void* buffer, int64_t n);
    // Seeks from the start (0), the current position (1) or the end (2).
    int seek(int64_t offset, int whence, int64_t* position = nullptr);
    int64_t position() const;
    int64_t size() const;       // -1 on failure
    int truncate(int64_t size);
    int flush();                // to the disk

    // Maps length bytes at offset (page-aligned or not); a range past the end
    // of the file is refused. copyOnWrite maps privately.
    int map(int64_t offset, int64_t length, bool writable, bool copyOnWrite, void** address);

private:
    long handle = -1;
};

int unmapMemory(void* address, int64_t length);
int flushMappedMemory(void* address, int64_t length);
// Granularity of mapping offsets.
int64_t mappingGranularity();

// Whole-file helpers.
int readWholeFile(const char* path, std::string* content);
// Writes a temporary file in the same folder, flushes it and renames it over
// path, so that readers see the old or the new content, never a mixture.
int writeFileAtomic(const char* path, const void* data, size_t size);

int makeFolder(const char* path);           // one level, mode 0755
int removeFile(const char* path);           // also a symbolic link itself
int removeFolder(const char* path);         // must be empty
int renamePath(const char* from, const char* to);  // replaces a file at to
int copyFileContent(const char* from, const char* to, bool failIfExists);
int setFileTimes(const char* path, int64_t accessed, int64_t modified);
// Each sets one time (seconds since 1970) and leaves the other; folders too.
int setModificationTime(const char* path, int64_t seconds);
int setAccessTime(const char* path, int64_t seconds);
int setReadOnly(const char* path, bool readOnly);

// Names in a folder, without "." and "..", sorted bytewise.
int listFolder(const char* path, std::vector<std::string>* names);

// The names in the pattern's folder that match its last part, as a Windows
// directory search finds them: '*' any run and '?' any one character, ASCII
// case-insensitive, "*.*" everything and a final ".*" also names without a
// dot; "." and ".." when they match. Names only, sorted bytewise; 0 with an
// empty list when nothing matches.
int findFiles(const char* pattern, std::vector<std::string>* names);

// Deletes a file, a symbolic link or a folder with everything in it. A
// symbolic link is removed itself, never followed, so nothing outside the
// tree is touched.
int removeTree(const char* path);

// Moves a file or folder into the system root's recycle bin.
int recyclePath(const char* path);

// Creates a new file exclusively in folder with a name from prefix and a
// random part, mode 0600; *created receives its path in the caller's style
// (folder + separator + name).
int createTempFile(const char* folder, const char* prefix, const char* suffix, std::string* created);

// The native temporary folder ($TMPDIR, else /tmp), without a trailing slash.
std::string tempFolder();
std::string currentFolder();
int changeFolder(const char* path);

// stdio stream on a mapped path; null with *error set on failure.
FILE* openStdio(const char* path, const char* mode, int* error = nullptr);
// Length of the file under an open stdio stream; -1 on failure.
int64_t stdioLength(FILE* stream);
// A command run by the shell with a pipe to or from it; closePipe returns its
// exit status as the C library's pclose does, -1 on failure.
FILE* openPipe(const char* command, const char* mode, int* error = nullptr);
int closePipe(FILE* pipe);

}  // namespace platform
