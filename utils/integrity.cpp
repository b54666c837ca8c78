#include "utils/integrity.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "utils/bytebuffer.h"
#include "utils/md5.h"

namespace OrvoUtils {

namespace {

const char kindOneMarker[] = "MD5SUM: ";
const char kindTwoMarker[] = "v2sum: ";
const int kindOneLength = 8;
const int kindTwoLength = 7;
const int digestLength = 16;
// The part of a file that a "v2sum: " record does not cover.
const int64_t kindTwoStart = 5000;
// How far from the end the verifier looks for the marker.
const int64_t searchWindow = 20000;
// The digested range is read in large pieces: one call per 4 KiB would cost
// as much as the digest itself.
const int64_t digestPiece = 1 << 20;

const char supportsSignedInstallers[] = "SupportsSignedInstallers";
std::atomic<const char*> signedInstallersPointer{nullptr};

void noteSignedInstallers() { signedInstallersPointer.store(supportsSignedInstallers, std::memory_order_relaxed); }

// Digests length bytes from the file's current position; false when the file
// ends early or a read fails.
bool digestRange(platform::File& file, int64_t length, MD5& md5, std::atomic<int64_t>* bytesRead) {
    ByteBuffer piece;
    if (!piece.allocate(static_cast<int32_t>(length < digestPiece ? (length > 0 ? length : 1) : digestPiece)))
        return false;
    while (length > 0) {
        int64_t want = length < digestPiece ? length : digestPiece;
        int64_t got = 0;
        if (file.read(piece.data, want, &got) != 0 || got != want)
            return false;
        md5.update(piece.data, static_cast<size_t>(got));
        length -= got;
        if (bytesRead)
            bytesRead->fetch_add(got, std::memory_order_relaxed);
    }
    return true;
}

bool oldChecksumming() {
    std::string value;
    return platform::getEnv("OLD_CHECKSUMMING", &value) && !value.empty() && value[0] == '1';
}

}  // namespace

const char* signedInstallersText() { return signedInstallersPointer.load(std::memory_order_relaxed); }

bool verifyInstallerChecksum(const char* path) { return verifyInstallerChecksum(path, nullptr); }

bool verifyInstallerChecksum(const char* path, std::atomic<int64_t>* bytesRead) {
    noteSignedInstallers();
    platform::File file;
    if (!path || file.open(path, platform::OpenRead) != 0)
        return false;
    const int64_t size = file.size();
    if (size < kindOneLength + digestLength)
        return false;

    const int64_t window = size < searchWindow ? size : searchWindow;
    ByteBuffer tail;
    if (!tail.allocate(static_cast<int32_t>(window)))
        return false;
    int64_t got = 0;
    if (file.seek(size - window, 0) != 0 || file.read(tail.data, window, &got) != 0 || got != window)
        return false;

    // Backwards, so that the record nearest the end wins; at one position the
    // longer marker is tried first.
    int64_t position = -1;
    const char* marker = nullptr;
    int markerLength = 0;
    for (int64_t i = window - 1; i >= 0 && !marker; --i) {
        const uint8_t* at = tail.data + i;
        if (i + kindOneLength <= window && std::memcmp(at, kindOneMarker, kindOneLength) == 0) {
            marker = kindOneMarker;
            markerLength = kindOneLength;
        } else if (i + kindTwoLength <= window && std::memcmp(at, kindTwoMarker, kindTwoLength) == 0) {
            marker = kindTwoMarker;
            markerLength = kindTwoLength;
        }
        if (marker)
            position = i;
    }
    if (!marker)
        return false;

    const int64_t markerOffset = size - window + position;
    const int64_t start = marker == kindOneMarker ? 0 : kindTwoStart;
    if (markerOffset <= start)
        return false;

    MD5 md5;
    if (file.seek(start, 0) != 0 || !digestRange(file, markerOffset - start, md5, bytesRead))
        return false;

    uint8_t record[kindOneLength + digestLength];
    if (file.read(record, markerLength, &got) != 0 || got != markerLength ||
        std::memcmp(record, marker, static_cast<size_t>(markerLength)) != 0)
        return false;
    if (file.read(record, digestLength, &got) != 0 || got != digestLength)
        return false;
    uint8_t digest[digestLength];
    md5.final(digest);
    return std::memcmp(record, digest, digestLength) == 0;
}

int appendInstallerChecksum(const char* path) {
    if (!path)
        return platform::errInvalid;
    const bool kindOne = oldChecksumming();

    platform::File file;
    int error = file.open(path, platform::OpenRead);
    if (error != 0)
        return error;
    noteSignedInstallers();

    const int64_t size = file.size();
    if (size < 0)
        return platform::errInvalid;
    const int64_t start = kindOne ? 0 : kindTwoStart;
    // A record needs covered content before it, or it could never verify.
    if (size <= start)
        return platform::errInvalid;
    if ((error = file.seek(start, 0)) != 0)
        return error;

    MD5 md5;
    ByteBuffer piece;
    if (!piece.allocate(static_cast<int32_t>(digestPiece)))
        return ENOMEM;
    for (;;) {
        int64_t got = 0;
        if ((error = file.read(piece.data, digestPiece, &got)) != 0)
            return error;
        if (got == 0)
            break;
        md5.update(piece.data, static_cast<size_t>(got));
    }
    file.close();

    // Marker and digest go out in one write; a failed write is cut off again
    // so that no half record is left behind.
    uint8_t record[kindOneLength + digestLength];
    const int markerLength = kindOne ? kindOneLength : kindTwoLength;
    std::memcpy(record, kindOne ? kindOneMarker : kindTwoMarker, static_cast<size_t>(markerLength));
    md5.final(record + markerLength);

    if ((error = file.open(path, platform::OpenWrite | platform::OpenAppend)) != 0)
        return error;
    const int64_t before = file.size();
    error = file.write(record, markerLength + digestLength);
    if (error != 0) {
        if (before >= 0)
            file.truncate(before);
        return error;
    }
    return file.close();
}

}  // namespace OrvoUtils
