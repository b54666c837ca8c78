/*
 * Reads an installer payload from a package file or a memory buffer, checks its three magic words
 * and unpacks it either as one solid block or as files that are each inflated on demand. A striped
 * cabinet is streamed from the file in chunks, on worker threads when available, while an optional
 * integrity check runs beside it; its failure outranks every other error. The fixed-size file
 * headers are then walked into a compact item list whose names and aliases live in one string
 * pool. An open-addressed hash table over the aliases answers lookups, following duplicate items
 * to the file that holds the content. freeMemory resets all of this state, and fail runs it before
 * returning an error code.
 */
#include "installer/engine/payload.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "foundation/charstring.h"
#include "installer/engine/cabinet.h"
#include "installer/engine/littleendian.h"
#include "installer/engine/payloadlog.h"
#include "platform/faultpoints.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/error.h"
#include "utils/threadmanager.h"
#include "utils/textconv.h"

namespace {

using namespace littleendian;

// True when a NUL lies within the first size bytes, so a later strlen on the fixed header field
// cannot read past it.
bool terminated(const char* field, int size) {
    return std::memchr(field, '\0', size_t(size)) != nullptr;
}

}  // namespace

// Rejects null, empty and absolute aliases and any alias containing a colon, then splits on both
// kinds of slash and rejects any part that is exactly "..". Example: "a/../b" fails at its second
// part, while "a/..b" passes because that part has three characters.
bool aliasStaysInside(const char* alias) {
    if (!alias || !*alias || *alias == '/' || *alias == '\\' || std::strchr(alias, ':'))
        return false;
    for (const char* part = alias; *part;) {
        size_t n = std::strcspn(part, "/\\");
        if (n == 2 && part[0] == '.' && part[1] == '.')
            return false;
        part += n;
        // Steps over one separator so the next part starts after it; doubled separators give empty
        // parts, which pass.
        if (*part)
            ++part;
    }
    return true;
}

// Keeps every character except slashes, backslashes and colons, so "C:\dir\a.txt" becomes
// "Cdira.txt"; a null path gives an empty string.
std::string derivedAlias(const char* path) {
    std::string alias;
    for (const char* c = path ? path : ""; *c; ++c)
        if (*c != '/' && *c != '\\' && *c != ':')
            alias += *c;
    return alias;
}

// Little-endian layout: tag at 0, size at 4, stored size at 12, flags at 20, digest at 24, name at
// 40 and alias at 340. Name and alias are copied raw here; walkHeaders checks them for a
// terminating NUL.
PayloadFileHeader PayloadFileHeader::read(const uint8_t* p) {
    PayloadFileHeader h;
    h.tag = readUint32(p);
    h.size = readInt64(p + 4);
    h.storedSize = readInt64(p + 12);
    h.flags = static_cast<int32_t>(readUint32(p + 20));
    std::memcpy(h.md5, p + 24, 16);
    std::memcpy(h.name, p + 40, payload::NameSize);
    std::memcpy(h.alias, p + 340, payload::AliasSize);
    return h;
}

void PayloadFileHeader::write(uint8_t* p) const {
    // The whole header is zeroed first, so any byte not covered by a field is written as zero.
    std::memset(p, 0, size_t(payload::FileHeaderSize));
    writeUint32(p, tag);
    writeInt64(p + 4, size);
    writeInt64(p + 12, storedSize);
    writeUint32(p + 20, static_cast<uint32_t>(flags));
    std::memcpy(p + 24, md5, 16);
    std::memcpy(p + 40, name, payload::NameSize);
    std::memcpy(p + 340, alias, payload::AliasSize);
}

Payload::Payload() {
    packageFile[0] = '\0';
}

Payload::~Payload() {
    // actionLog is closed here unless takeActionLog has already handed it to a caller.
    freeMemory();
    if (actionLog)
        std::fclose(actionLog);
}

void Payload::freeMemory() {
    // Swapping with empty temporaries releases the capacity, which clear would keep.
    std::vector<AliasSlot>().swap(aliasSlots);
    std::free(data);
    data = nullptr;
    length = 0;
    solid = false;
    std::vector<PayloadItem>().swap(items);
    std::string().swap(texts);
}

// Hands the log to the caller; after this neither the destructor nor initialize closes it.
FILE* Payload::takeActionLog() {
    FILE* f = actionLog;
    actionLog = nullptr;
    return f;
}

// Frees every buffer and item so a failed load leaves an empty payload, then passes the code
// through.
int Payload::fail(int code) {
    freeMemory();
    return code;
}

// Passing no watch means no integrity check runs and no progress is reported.
int Payload::initialize(const char* path, int64_t offset, int mode) { return initialize(path, offset, mode, nullptr); }

namespace {

// The cabinet within the package file, read a window at a time.
class FileCabinetSource : public CabinetSource {
public:
    FileCabinetSource(const platform::File& f, int64_t start, int64_t size) : file(f), base(start), size(size) {}
    int64_t length() const override { return size; }
    bool read(int64_t offset, void* buffer, int64_t n) override {
        // Rejects any range not wholly inside the cabinet; comparing n with size - offset avoids
        // overflowing offset + n.
        if (offset < 0 || n < 0 || offset > size || n > size - offset)
            return false;
        int64_t got = 0;
        // base turns the cabinet offset into a file offset; a short read also counts as failure.
        return file.readAt(base + offset, buffer, n, &got) == 0 && got == n;
    }

private:
    const platform::File& file;
    int64_t base;
    int64_t size;
};

// The check and the chunks as one job: the first worker runs the check, and
// every worker takes the next chunk not yet taken until none is left. A
// failed check stops the chunks.
class LoadJob : public OrvoUtils::MultiThreaded {
public:
    // check is kept only when the watch has a callable check. count is zero without a
    // decompressor, so the job that runCheck builds runs the check alone.
    LoadJob(const Payload::LoadWatch* watch, StripedSolidDecompressor* decompressor, CabinetSource* source,
            uint8_t* block)
        : check(watch && watch->check ? &watch->check : nullptr),
          decompressor(decompressor),
          source(source),
          block(block),
          count(decompressor ? decompressor->chunkCount() : 0) {}

    void run(std::atomic<int>* abortFlag, std::atomic<int>*, int threadIndex, int) override {
        // Thread 0 runs the check before it takes any chunk, so the other workers start on the
        // chunks first.
        if (threadIndex == 0 && check) {
            platform::stopPoint("integrity check");
            checkPassed = (*check)(&checkRead);
            if (!checkPassed)
                abortFlag->store(1);
        }
        // The atomic post-increment hands each chunk index to exactly one worker. Example: with 3
        // chunks and 2 threads, indexes 0, 1 and 2 go out in the order the threads ask, and each
        // thread's next fetch of 3 or more ends its loop.
        for (int i = next++; i < count && abortFlag->load() == 0; i = next++) {
            platform::stopPoint("payload chunk");
            decompressor->decompressChunk(*source, i, block, &consumed, abortFlag);
        }
    }
    const char* getName() override { return "Installer payload"; }
    // Parts that run side by side: one for the check, one per chunk.
    int parts() const { return count + (check ? 1 : 0); }

    const std::function<bool(std::atomic<int64_t>*)>* check;
    bool checkPassed = true;
    std::atomic<int64_t> checkRead{0};
    // Filled by decompressChunk across all workers; together with checkRead it drives the progress
    // percentage.
    std::atomic<int64_t> consumed{0};

private:
    StripedSolidDecompressor* decompressor;
    CabinetSource* source;
    uint8_t* block;
    int count;
    std::atomic<int> next{0};
};

// Tells the watch how far the job is, from the thread that waits for it.
class LoadReporter : public OrvoUtils::ProgressReporter {
public:
    // total is clamped to at least 1 so the percentage never divides by zero.
    LoadReporter(const Payload::LoadWatch* watch, const LoadJob& job, int64_t total)
        : watch(watch), job(job), total(total > 0 ? total : 1) {}
    bool canProcessEvents() override { return watch && watch->progress; }
    void processEvents() override {
        // Example: 50 B done of a total of 200 B gives 25; anything at or above the total gives
        // 100.
        int64_t done = job.checkRead.load() + job.consumed.load();
        int percent = int(done >= total ? 100 : done * 100 / total);
        watch->progress(percent);
    }

private:
    const Payload::LoadWatch* watch;
    const LoadJob& job;
    int64_t total;
};

}  // namespace

// Runs only the check, on one pool worker if a pool exists, otherwise on the calling thread. No
// watch or no check counts as passed.
bool Payload::runCheck(const LoadWatch* watch) {
    if (!watch || !watch->check)
        return true;
    LoadJob job(watch, nullptr, nullptr, nullptr);
    LoadReporter reporter(watch, job, watch->checkBytes);
    if (workers)
        workers->run(1, &job, &reporter, false);
    else
        job.run(&job.abortCode, nullptr, 0, 1);
    return job.checkPassed;
}

namespace {

std::string noMemoryFor(int64_t bytes) {
    return "There is not enough memory to unpack the installation's files (" + std::to_string(bytes) +
           " bytes are needed at once).";
}

}  // namespace

// Starts from an empty state. In uninstall mode path names the log file; otherwise it names the
// package file, and offset is where the payload begins. Returns 0, a negative error code, or
// IntegrityFailed when the watch's check fails.
int Payload::initialize(const char* path, int64_t offset, int mode, const LoadWatch* watch) {
    freeMemory();
    reason.clear();
    if (!path)
        path = "";
    // The package path is recorded only for installs; an uninstall leaves packageFile as it was.
    if (!(mode & payload::ModeUninstall))
        strCopyBounded(packageFile, path, payload::PathSize);
    initMode = mode;
    if (actionLog) {
        std::fclose(actionLog);
        actionLog = nullptr;
    }

    if (mode & payload::ModeUninstall) {
        // The log decides what is removed and put back: never one that
        // another user's link pointed to.
        actionLog = platform::openStdio(path, "rb", nullptr, true);
        if (!actionLog) {
            payloadLog(log, "ERROR: Failed to open the installation log file (%s)", path);
            return -1;
        }
        // An uninstall ends here without reading any payload, so data stays empty.
        return 0;
    }

    // The integrity check comes first: whatever else is wrong with a
    // damaged package, its failure is what is reported.
    auto failEarly = [&](int code) { return runCheck(watch) ? code : IntegrityFailed; };

    platform::File file;
    if (file.open(path, platform::OpenRead) != 0) {
        payloadLog(log, "ERROR: Failed to open %s for decompressing!", path);
        return failEarly(-2);
    }
    int64_t fileSize = file.size();
    // An offset equal to the file size passes this test and is caught by the length test below.
    if (offset < 0 || fileSize < 0 || offset > fileSize) {
        payloadLog(log, "ERROR: The payload offset %lld lies outside %s (%lld B)", (long long)offset, path,
                   (long long)fileSize);
        return failEarly(-3);
    }
    int64_t payloadLength = fileSize - offset;
    if (payloadLength < payload::HeaderSize) {
        payloadLog(log, "ERROR: The payload at offset %lld of %s is shorter than its header (%lld B)",
                   (long long)offset, path, (long long)payloadLength);
        return failEarly(-4);
    }

    // The payload's header and the head of a cabinet behind it tell how
    // the rest is read.
    uint8_t head[payload::HeaderSize + cabinet::HeaderSize];
    // Reads the payload header plus as much of the cabinet head as the payload holds, so a short
    // payload hands the probe a shorter head.
    int64_t headLength = payloadLength < int64_t(sizeof head) ? payloadLength : int64_t(sizeof head);
    int64_t got = 0;
    if (file.readAt(offset, head, headLength, &got) != 0 || got != headLength) {
        payloadLog(log, "ERROR: Reading %lld B of %s failed (read %lld B)", (long long)headLength, path,
                   (long long)got);
        return failEarly(-4);
    }
    // The probe may return null or a decompressor that is not striped. Only a striped one takes
    // the streaming path; every other payload goes through load, which probes again.
    std::unique_ptr<SolidDecompressor> probed(
        probeSolidDecompressor(head + payload::HeaderSize, headLength - payload::HeaderSize));
    auto* decompressor = dynamic_cast<StripedSolidDecompressor*>(probed.get());

    if (!decompressor) {
        // Without a cabinet every file is inflated on its own from the
        // payload in memory.
        payloadLog(log, "Allocating memory for the compressed cabinet (%lld B)", (long long)payloadLength);
        uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(payloadLength)));
        if (!buffer) {
            payloadLog(log, "ERROR: Failed to allocate memory for the compressed cabinet (%s)", std::strerror(ENOMEM));
            reason = noMemoryFor(payloadLength);
            return failEarly(-10);
        }
        payloadLog(log, "Seeking file offset %lld", (long long)offset);
        payloadLog(log, "Reading compressed cabinet into memory");
        if (file.readAt(offset, buffer, payloadLength, &got) != 0 || got != payloadLength) {
            std::free(buffer);
            payloadLog(log, "ERROR: Reading %lld B of %s failed (read %lld B)", (long long)payloadLength, path,
                       (long long)got);
            return failEarly(-4);
        }
        file.close();
        // The check runs only after a successful read; its failure overrides that success, and the
        // buffer is freed because load never receives it.
        if (!runCheck(watch)) {
            std::free(buffer);
            return IntegrityFailed;
        }
        // load takes the buffer as data, so from here freeMemory or fail releases it.
        return load(buffer, payloadLength);
    }

    payloadLog(log, "Seeking file offset %lld", (long long)offset);
    payloadLog(log, "Checking compressed cabinet version compatibility");
    int early = 0;
    const uint32_t magic[3] = {payload::Magic1, payload::Magic2, payload::Magic3};
    // A mismatch stops the loop at the first wrong word; the code is -5, -6 or -7 by position, so
    // a wrong second word gives -6.
    for (int i = 0; i < 3 && !early; ++i) {
        if (readUint32(head + 4 * i) != magic[i]) {
            payloadLog(log, "ERROR: The payload's magic number %d is wrong (%08x)", i + 1, readUint32(head + 4 * i));
            early = -5 - i;
        }
    }
    if (early)
        return failEarly(early);
    payloadLog(log, "Starting decompression of data ...");
    decompressor->setLog(log);
    if (auto* zlib = dynamic_cast<ZlibSolidDecompressor*>(decompressor))
        zlib->setCoveredByCheck(watch && watch->check);

    // The cabinet starts after the payload header and runs to the end of the file.
    FileCabinetSource source(file, offset + payload::HeaderSize, payloadLength - payload::HeaderSize);
    int64_t total = 0;
    // readTable reports the whole uncompressed size through total, which sizes the single output
    // block.
    int rc = decompressor->readTable(source, &total);
    uint8_t* block = nullptr;
    if (rc == 0) {
        payloadLog(log, "Decompressor: Allocating memory for uncompressed cabinet (%lld B)", (long long)total);
        // At least one byte is requested so that an empty cabinet still gets a non-null block.
        block = static_cast<uint8_t*>(std::malloc(total > 0 ? size_t(total) : 1));
        if (block)
            platform::adviseLargePages(block, total);
        if (!block) {
            payloadLog(log, "ERROR: Decompressor: Failed to allocate memory for the uncompressed cabinet (%s)",
                       std::strerror(ENOMEM));
            reason = noMemoryFor(total);
            // An allocation failure goes through the same exit as a table error, so a failed check
            // still takes precedence.
            rc = -26;
        }
    }
    if (rc != 0) {
        payloadLog(log, "ERROR: The solid decompressor failed decompressing the data (%d)!", rc);
        return failEarly(rc);
    }

    payloadLog(log, "Decompressor: Starting decompression ... (%d chunks)", decompressor->chunkCount());
    LoadJob job(watch, decompressor, &source, block);
    // Progress counts the check's bytes plus the compressed cabinet's bytes, the same quantities
    // the job adds up.
    LoadReporter reporter(watch, job, (watch ? watch->checkBytes : 0) + source.length());
    // The thread count never exceeds the parts that can run at once; with one part or no pool, the
    // job runs on the calling thread.
    int threads = std::min(workerCount, job.parts());
    if (workers && threads > 1)
        workers->run(threads, &job, &reporter, false);
    else
        job.run(&job.abortCode, nullptr, 0, 1);
    file.close();
    // Checked before any chunk error, so a failed check is what gets reported.
    if (!job.checkPassed) {
        std::free(block);
        return IntegrityFailed;
    }
    // Chunk errors are kept during the job and reported afterwards in chunk order; the first one
    // fails the load.
    for (int i = 0; i < decompressor->chunkCount(); ++i) {
        if ((rc = decompressor->reportChunk(i)) != 0) {
            std::free(block);
            payloadLog(log, "ERROR: The solid decompressor failed decompressing the data (%d)!", rc);
            return fail(rc);
        }
    }
    // Only now does the payload own block. walkHeaders starts at 0 because the block holds no
    // payload header.
    data = block;
    length = total;
    solid = true;
    payloadLog(log, "Finished decompression. Initializing file headers ...");
    // walkHeaders calls fail on error, which also frees the block.
    if (int rc = walkHeaders(0))
        return rc;
    dropHeaders();
    return 0;
}

// Takes buffer as data at once, so every failure below frees it. The buffer starts with the
// payload header.
int Payload::load(uint8_t* buffer, int64_t bufferLength) {
    freeMemory();
    data = buffer;
    length = bufferLength;

    payloadLog(log, "Checking compressed cabinet version compatibility");
    if (!data || length < payload::HeaderSize) {
        payloadLog(log, "ERROR: The payload is shorter than its header (%lld B)", (long long)length);
        return fail(-4);
    }
    const uint32_t magic[3] = {payload::Magic1, payload::Magic2, payload::Magic3};
    for (int i = 0; i < 3; ++i) {
        if (readUint32(data + 4 * i) != magic[i]) {
            payloadLog(log, "ERROR: The payload's magic number %d is wrong (%08x)", i + 1, readUint32(data + 4 * i));
            return fail(-5 - i);
        }
    }

    payloadLog(log, "Starting decompression of data ...");
    // Without a solid decompressor the file headers follow the payload header directly.
    int64_t position = payload::HeaderSize;
    std::unique_ptr<SolidDecompressor> decompressor(
        probeSolidDecompressor(data + payload::HeaderSize, length - payload::HeaderSize));
    if (decompressor) {
        decompressor->setLog(log);
        if (auto* striped = dynamic_cast<StripedSolidDecompressor*>(decompressor.get()))
            if (workers && workerCount > 1)
                striped->setWorkers(workers, workerCount);
        solid = true;
        uint8_t* block = nullptr;
        int64_t blockSize = 0;
        int rc = decompressor->decompress(data + payload::HeaderSize, length - payload::HeaderSize, &block, &blockSize);
        if (rc != 0) {
            payloadLog(log, "ERROR: The solid decompressor failed decompressing the data (%d)!", rc);
            return fail(rc);
        }
        // The compressed buffer is replaced by the decompressed block, which starts with a file
        // header rather than a payload header.
        std::free(data);
        data = block;
        length = blockSize;
        position = 0;
    }

    payloadLog(log, "Finished decompression. Initializing file headers ...");
    if (int rc = walkHeaders(position))
        return rc;
    // A per-file payload keeps its headers, and each content stays where it lies.
    if (solid)
        dropHeaders();
    return 0;
}

// Reads consecutive headers from position until the end tag; each header is followed by storedSize
// bytes of content. Returns 0, or -8 or -9 after fail.
int Payload::walkHeaders(int64_t position) {
    for (;;) {
        // Running out of room before an end-tag header is an error, even exactly at the end of the
        // stream.
        if (length - position < payload::FileHeaderSize) {
            payloadLog(log, "ERROR: The file stream ends without an end header (at %lld of %lld B)",
                       (long long)position, (long long)length);
            return fail(-9);
        }
        PayloadFileHeader h = PayloadFileHeader::read(data + position);
        if (h.tag == payload::EndTag)
            break;
        if (h.tag != payload::FileTag) {
            payloadLog(log, "ERROR: Unknown file header tag %08x at %lld", h.tag, (long long)position);
            return fail(-8);
        }
        // Everything below comes from the file: no size is used before it is
        // known to stay inside the stream.
        int64_t room = length - position - payload::FileHeaderSize;
        // room is what follows this header, so storedSize <= room keeps the content inside the
        // stream.
        const char* problem = nullptr;
        if (!terminated(h.name, payload::NameSize) || !terminated(h.alias, payload::AliasSize))
            problem = "an unterminated name or alias";
        else if (h.size < 0 || h.storedSize < 0)
            problem = "a negative size";
        else if (h.storedSize > room)
            problem = "more data than the stream holds";
        else if (solid && !(h.flags & payload::FlagDuplicate) && h.storedSize != h.size)
            problem = "a stored size that differs from its size";
        if (problem) {
            payloadLog(log, "ERROR: The file header at %lld has %s", (long long)position, problem);
            return fail(-9);
        }
        // Name and alias are addressed by 32-bit offsets into texts; this keeps the next two
        // appends within that range.
        if (texts.size() > UINT32_MAX - payload::NameSize - payload::AliasSize) {
            payloadLog(log, "ERROR: The file header at %lld is one too many", (long long)position);
            return fail(-9);
        }
        PayloadItem item;
        item.position = position;
        item.content = position + payload::FileHeaderSize;
        item.size = h.size;
        item.storedSize = h.storedSize;
        item.flags = h.flags;
        // Name and alias become offsets into one shared, NUL-separated string pool rather than
        // arrays in each item.
        item.name = uint32_t(texts.size());
        texts.append(h.name, std::strlen(h.name) + 1);
        item.alias = uint32_t(texts.size());
        texts.append(h.alias, std::strlen(h.alias) + 1);
        std::memcpy(item.md5, h.md5, 16);
        items.push_back(item);
        // Duplicates advance by their stored size like any other item.
        position += payload::FileHeaderSize + h.storedSize;
    }
    items.shrink_to_fit();
    texts.shrink_to_fit();
    indexAliases();
    payloadLog(log, "Finished file headers initialization.");
    return 0;
}

namespace {

// For each byte, the hash xors it in and multiplies; an empty alias hashes to the start value.
uint32_t aliasHash(const char* alias) {
    uint32_t h = 2166136261u;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(alias); *c; ++c)
        h = (h ^ *c) * 16777619u;
    return h;
}

}  // namespace

// The table size is the smallest power of two, at least 16, that reaches twice the item count.
// Example: 20 items grow it 16, 32, 64. At most half the slots are used, so probing always reaches
// an empty slot.
void Payload::indexAliases() {
    size_t slots = 16;
    while (slots < items.size() * 2)
        slots *= 2;
    aliasSlots.assign(slots, AliasSlot{0, 0});
    for (size_t i = 0; i < items.size(); ++i) {
        const char* alias = aliasOf(int(i));
        const uint32_t hash = aliasHash(alias);
        for (size_t at = hash & (slots - 1);; at = (at + 1) & (slots - 1)) {
            AliasSlot& slot = aliasSlots[at];
            // slot.item holds the index plus one, so 0 means empty. A later item with the same
            // alias overwrites the earlier slot, so the table keeps the last one.
            if (slot.item == 0 || (slot.hash == hash && std::strcmp(aliasOf(slot.item - 1), alias) == 0)) {
                slot = AliasSlot{hash, int32_t(i) + 1};
                break;
            }
        }
    }
}

// Packs the contents of non-duplicate, non-empty items to the front of data, updates their content
// offsets and shrinks the buffer. item.position keeps the old stream position.
void Payload::dropHeaders() {
    // Only worth a move where the headers outweigh the contents by far, as
    // in a product of many small files.
    int64_t headers = int64_t(items.size() + 1) * payload::FileHeaderSize;
    // Nothing moves unless the headers make up at least one eighth of the data.
    if (!data || headers * 8 < length)
        return;
    int64_t at = 0;
    for (PayloadItem& item : items) {
        // Skipped items keep stale content offsets; contentOf and extractFile reject them before
        // reading.
        if ((item.flags & payload::FlagDuplicate) || item.storedSize <= 0)
            continue;
        // at never passes item.content because items are visited in stream order, and memmove
        // allows the overlap.
        std::memmove(data + at, data + item.content, size_t(item.storedSize));
        item.content = at;
        at += item.storedSize;
    }
    // If realloc fails, the larger block is kept; length still shrinks to the packed size.
    if (uint8_t* smaller = static_cast<uint8_t*>(std::realloc(data, size_t(at > 0 ? at : 1))))
        data = smaller;
    length = at;
}

// Rebuilds a full header from the item; name and alias are copied bounded to their field sizes.
PayloadFileEntry Payload::file(int index) const {
    const PayloadItem& item = items[size_t(index)];
    PayloadFileEntry entry;
    std::memset(&entry.header, 0, sizeof entry.header);
    entry.position = item.position;
    entry.header.tag = payload::FileTag;
    entry.header.size = item.size;
    entry.header.storedSize = item.storedSize;
    entry.header.flags = item.flags;
    std::memcpy(entry.header.md5, item.md5, 16);
    strCopyBounded(entry.header.name, nameOf(index), payload::NameSize);
    strCopyBounded(entry.header.alias, aliasOf(index), payload::AliasSize);
    return entry;
}

// Returns the last item with that alias, or -1. A null alias is looked up as the empty string, and
// an empty table, as before any load, finds nothing.
int Payload::lastWithAlias(const char* alias) const {
    if (aliasSlots.empty())
        return -1;
    if (!alias)
        alias = "";
    const size_t mask = aliasSlots.size() - 1;
    const uint32_t hash = aliasHash(alias);
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const AliasSlot& slot = aliasSlots[at];
        if (slot.item == 0)
            return -1;
        if (slot.hash == hash && std::strcmp(aliasOf(slot.item - 1), alias) == 0)
            return slot.item - 1;
    }
}

// Follows duplicates: the name of a duplicate is the alias of the item it refers to.
int Payload::findAlias(const char* alias) {
    int index = lastWithAlias(alias);
    // Duplicates may point at each other; a chain longer than the table has
    // entries is a circle.
    for (int hops = 0; index >= 0 && (items[size_t(index)].flags & payload::FlagDuplicate); ++hops) {
        if (debugLevel >= 3)
            payloadLog(log, "FindAlias of duplicate file %s -> %s", aliasOf(index), nameOf(index));
        if (hops >= fileCount()) {
            payloadLog(log, "ERROR: The duplicates of %s refer to each other in a circle", alias);
            return -1;
        }
        index = lastWithAlias(nameOf(index));
    }
    return index;
}

namespace {

// Threads claim blocks of 256 indexes at a time through fetch_add until the count is passed.
class AliasJob : public OrvoUtils::MultiThreaded {
public:
    AliasJob(int count, const std::function<void(int)>& each) : count(count), each(each) {}
    void run(std::atomic<int>*, std::atomic<int>*, int, int) override {
        for (int from = next.fetch_add(step); from < count; from = next.fetch_add(step))
            for (int i = from; i < std::min(count, from + step); ++i)
                each(i);
    }
    const char* getName() override { return "Installer aliases"; }

private:
    static const int step = 256;
    const int count;
    const std::function<void(int)>& each;
    std::atomic<int> next{0};
};

}  // namespace

// Runs serially for fewer than 4096 aliases, without a pool, or at debug level 3 or above.
// Otherwise workers resolve duplicates without logging, and circles are marked -2.
void Payload::findAliases(const char* const* aliases, int count, int* indexes) {
    // The lines logged for duplicates keep the files' order.
    const int many = 4096;
    if (!workers || workerCount < 2 || count < many || debugLevel >= 3) {
        for (int i = 0; i < count; ++i)
            indexes[i] = findAlias(aliases[i]);
        return;
    }
    const int circle = -2;
    std::function<void(int)> each = [&](int i) {
        int index = lastWithAlias(aliases[i]);
        for (int hops = 0; index >= 0 && (items[size_t(index)].flags & payload::FlagDuplicate); ++hops) {
            if (hops >= fileCount()) {
                index = circle;
                break;
            }
            index = lastWithAlias(nameOf(index));
        }
        indexes[i] = index;
    };
    AliasJob job(count, each);
    // Example: 10000 aliases ask for 10000 / 4096 + 1 = 3 threads, capped by workerCount.
    workers->run(std::min(workerCount, count / many + 1), &job, nullptr, false);
    // Reported as findAlias reports it.
    for (int i = 0; i < count; ++i)
        if (indexes[i] == circle)
            indexes[i] = findAlias(aliases[i]);
}

// A duplicate is followed through findAlias on its name before the content is extracted.
int Payload::findPayloadFile(const char* alias, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest) {
    *size = 0;
    int index = lastWithAlias(alias);
    if (index < 0)
        return -1;
    if (items[size_t(index)].flags & payload::FlagDuplicate) {
        if (debugLevel >= 3)
            payloadLog(log, "FindAlias of duplicate file %s -> %s", aliasOf(index), nameOf(index));
        index = findAlias(nameOf(index));
        if (index < 0)
            return -1;
    }
    return extractFile(index, size, out, digest);
}

// Gives a pointer into the solid block only; per-file payloads, duplicates and empty items give
// null.
const uint8_t* Payload::contentOf(int index) const {
    if (!solid || !data || index < 0 || index >= fileCount())
        return nullptr;
    const PayloadItem& item = items[size_t(index)];
    if ((item.flags & payload::FlagDuplicate) || item.storedSize <= 0)
        return nullptr;
    return data + item.content;
}

// Returns 0 on success, -2 for an empty item, and -1 otherwise; size is zeroed first.
int Payload::extractFile(int index, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest) {
    *size = 0;
    if (!data || index < 0 || index >= fileCount()) {
        payloadLog(log, "WARNING: Attempted to Decompress from non-existing memory (%s)",
                   data ? "Invalid file index" : "No decompressed cabinet");
        return -1;
    }
    const PayloadItem& h = items[size_t(index)];
    if (h.flags & payload::FlagDuplicate) {
        payloadLog(log, "WARNING: Attempted to Decompress file duplicate");
        return -1;
    }
    if (h.storedSize <= 0) {
        payloadLog(log, "WARNING: Attempted to Decompress file with 0 size");
        return -2;
    }
    const uint8_t* stored = data + h.content;
    // Room for the content and the NUL behind it; a buffer holds fewer than
    // 2^31 bytes.
    if (!solid && h.size / cabinet::MaxInflateRatio > h.storedSize) {
        payloadLog(log, "ERROR: %s cannot inflate to %lld B from %lld B", aliasOf(index), (long long)h.size,
                   (long long)h.storedSize);
        return -1;
    }
    // Per-file inflation gets 1024 bytes of slack; the allocation adds one more byte for the NUL.
    int64_t room = solid ? h.size : h.size + 1024;
    OrvoUtils::ByteBuffer buffer;
    if (room >= INT32_MAX || !buffer.allocate(int32_t(room + 1))) {
        payloadLog(log, "ERROR: No memory to extract %s (%lld B)", aliasOf(index), (long long)h.size);
        return -1;
    }
    int64_t produced;
    if (solid) {
        std::memcpy(buffer.data, stored, size_t(h.size));
        produced = h.size;
    } else {
        // got starts as the room available, and uncompress sets it to the bytes written; output
        // that does not fit is an error.
        uLongf got = static_cast<uLongf>(room);
        int rc = uncompress(buffer.data, &got, stored, static_cast<uLong>(h.storedSize));
        if (rc != Z_OK) {
            payloadLog(log, "ERROR: Inflating %s failed (zlib error %d)", aliasOf(index), rc);
            return -1;
        }
        produced = static_cast<int64_t>(got);
    }
    // The NUL after the content is not counted in size.
    buffer.data[produced] = 0;
    *size = produced;
    *out = buffer;
    if (digest)
        std::memcpy(digest, h.md5, 16);
    return 0;
}
