// The payload appended to the installer (or given with -bin): a 72-byte
// header, then a file stream, normally wrapped in a cabinet (cabinet.h).
//
//   0   uint32 magic numbers 0x321f72ab, 0x489eb1ad, 0x6bdaf312
//   12  int64 total size of the file data, twice (not read)
//   28  int32 number of files (not read)
//   32  40 zero bytes
//   72  the file stream
//
// The stream is a run of 616-byte file headers, each followed by its stored
// data, ended by a header with the end tag. In a solid payload (the stream
// came out of a cabinet) the data is stored raw; otherwise each file's data
// is a zlib stream of its own. A duplicate header has no data: its name field
// holds the alias of the file whose data it shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "utils/bytebuffer.h"

class PConsole;
namespace platform {
class File;
}
namespace OrvoUtils {
inline namespace installerpool {
class ThreadManager;
}
}  // namespace OrvoUtils

namespace payload {

constexpr uint32_t Magic1 = 0x321f72ab;
constexpr uint32_t Magic2 = 0x489eb1ad;
constexpr uint32_t Magic3 = 0x6bdaf312;
constexpr int64_t HeaderSize = 72;
constexpr int64_t FileHeaderSize = 616;
constexpr uint32_t FileTag = 0x63280020;
constexpr uint32_t EndTag = 0x63280013;
constexpr int32_t FlagDuplicate = 2;
constexpr int NameSize = 300;
// A file of a payload that is not solid is inflated into one buffer with
// room to spare (size + 1024 and a NUL), which holds less than 2 GiB.
constexpr int64_t MaxNonSolidFileSize = 0x7fffffffLL - 1025;
constexpr int AliasSize = 236;

// Bits of the initialisation mode.
constexpr int ModeUninstall = 1;
constexpr int ModeBackup = 2;

constexpr int PathSize = 1560;

}  // namespace payload

struct PayloadFileHeader {
    uint32_t tag;
    int64_t size;        // after extraction
    int64_t storedSize;  // data bytes behind the header
    int32_t flags;
    uint8_t md5[16];     // of the content after extraction
    char name[payload::NameSize];
    char alias[payload::AliasSize];

    // The 616 bytes at p, little-endian, unaligned.
    static PayloadFileHeader read(const uint8_t* p);
    void write(uint8_t* p) const;
};

// True when a file named by the alias under a folder stays inside that
// folder: not empty, not absolute, no drive, no ".." part.
bool aliasStaysInside(const char* alias);

// The alias that a file set derives for a path inside the package when its
// FN element gives none: the text without its separators and drive colons.
std::string derivedAlias(const char* path);

struct PayloadFileEntry {
    int64_t position;  // of the header within the file stream
    PayloadFileHeader header;
};

// What the payload keeps of each file header: a product may hold a hundred
// thousand files, and a header is mostly room for its texts.
struct PayloadItem {
    int64_t position;    // of the header within the file stream
    int64_t content;     // where its stored data lies in the payload data
    int64_t size;        // after extraction
    int64_t storedSize;  // data bytes behind the header
    int32_t flags;
    uint32_t name;       // where its name and its alias, each with its NUL,
    uint32_t alias;      // lie in the payload's texts
    uint8_t md5[16];     // of the content after extraction
};

class Payload {
public:
    Payload();
    ~Payload();
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // Loads the payload at offset of the file into memory and reads its file
    // headers; with ModeUninstall it only opens the file as the action log.
    // 0, or a negative code:
    //   -1 the action log cannot be opened, -2 the file cannot be opened,
    //   -3 the offset lies outside the file, -4 the payload is shorter than
    //   its header or cannot be read, -5/-6/-7 a wrong magic number, -8 an
    //   unknown header tag, -9 a stream that ends before its end header or a
    //   header that does not fit it, -10 no memory, -11 and -21 to -29 the
    //   cabinet cannot be decompressed.
    int initialize(const char* path, int64_t offset, int mode);

    // What a load runs beside its own work, and what it shows of itself.
    struct LoadWatch {
        // Runs on a worker while the payload loads (the program's integrity
        // check) and counts the bytes it has read; when it returns false the
        // load keeps nothing and returns IntegrityFailed, whatever else went
        // wrong.
        std::function<bool(std::atomic<int64_t>* bytesRead)> check;
        int64_t checkBytes = 0;
        // Called on the loading thread several times a second while it
        // waits, with how far the check and the load are (0 to 100).
        std::function<void(int percent)> progress;
    };
    static constexpr int IntegrityFailed = 1;
    // initialize with a watch (may be null). A solid payload is read from
    // the file a window at a time as its chunks are uncompressed side by
    // side: the compressed data is never held whole.
    int initialize(const char* path, int64_t offset, int mode, const LoadWatch* watch);
    // The same from a payload in memory; takes over data (from std::malloc)
    // in every case.
    int load(uint8_t* data, int64_t length);
    // Why the last initialize failed where the user can do something about
    // it (not enough memory for the files), or "".
    const std::string& failureReason() const { return reason; }

    // Index of the last header with the alias, following duplicates; -1.
    int findAlias(const char* alias);
    // findAlias of each of count aliases into indexes, side by side on the
    // workers where there are many: each is a lookup or two in tables too
    // large for the cache. The results and log lines are findAlias's.
    void findAliases(const char* const* aliases, int count, int* indexes);
    // The file's content and a NUL behind it, its size, and the digest from
    // its header when digest is not null. 0; -1 no data, a bad index, a
    // duplicate or a stream that does not inflate; -2 a file without data.
    int extractFile(int index, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest);
    // The content of a file of a solid payload where it lies in the loaded
    // stream (size bytes, the header's size), without a copy; null for a
    // payload that is not solid, a bad index, a duplicate or a file without
    // data. Valid until the payload is freed.
    const uint8_t* contentOf(int index) const;
    // extractFile of the file with the alias; -1 when there is none.
    int findPayloadFile(const char* alias, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest);

    // Frees the payload data and the header table.
    void freeMemory();

    void setLog(PConsole* console) { log = console; }
    void setDebugLevel(int level) { debugLevel = level; }
    // Workers (not owned) on which a cabinet's chunks are uncompressed side
    // by side; without them, or with one, the loading thread does it all.
    void setWorkers(OrvoUtils::ThreadManager* manager, int count) {
        workers = manager;
        workerCount = count;
    }

    bool hasData() const { return data != nullptr; }
    bool isSolid() const { return solid; }
    int fileCount() const { return int(items.size()); }
    const PayloadItem& item(int index) const { return items[size_t(index)]; }
    const char* nameOf(int index) const { return texts.data() + items[size_t(index)].name; }
    const char* aliasOf(int index) const { return texts.data() + items[size_t(index)].alias; }
    // The whole header of a file, as the stream held it.
    PayloadFileEntry file(int index) const;
    int mode() const { return initMode; }
    const char* packagePath() const { return packageFile; }
    // The action log opened in uninstall mode; the caller takes it over.
    FILE* takeActionLog();

private:
    int lastWithAlias(const char* alias) const;
    int fail(int code);
    // Reads the file headers of the stream in data from position on.
    int walkHeaders(int64_t position);
    // Indexes the items by their aliases, the last of each alias winning.
    void indexAliases();
    // Moves a solid payload's contents together when the headers between
    // them take much of the memory, and lets that memory go.
    void dropHeaders();
    int loadSolid(platform::File& file, int64_t offset, int64_t length, const LoadWatch* watch, int early);
    // Runs only the watch's check, with its progress.
    bool runCheck(const LoadWatch* watch);

    PConsole* log = nullptr;
    int debugLevel = 0;
    OrvoUtils::ThreadManager* workers = nullptr;
    int workerCount = 1;
    uint8_t* data = nullptr;
    int64_t length = 0;
    bool solid = false;
    std::vector<PayloadItem> items;
    std::string texts;
    // Open addressing by the aliases' hashes: the index of the last item
    // with an alias, plus one (0 for an empty slot), and its alias's hash.
    // A product of thousands of files looks each one up.
    struct AliasSlot {
        uint32_t hash;
        int32_t item;
    };
    std::vector<AliasSlot> aliasSlots;
    int initMode = 0;
    char packageFile[payload::PathSize];
    std::string reason;
    FILE* actionLog = nullptr;
};
