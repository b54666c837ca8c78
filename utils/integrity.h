// The integrity record at the end of the installer file: a marker text and
// the MD5 digest of the file content before the marker.
//   "MD5SUM: " + digest of [0, marker)
//   "v2sum: "  + digest of [5000, marker)
// The marker must lie within the last 20000 bytes; the one nearest the end
// counts, and other bytes may follow the record.
#pragma once

#include <atomic>
#include <cstdint>

namespace OrvoUtils {

// True when the file (UTF-8 path) carries a valid record. bytesRead (may be
// null) counts the bytes read so far, for a caller that shows progress.
bool verifyInstallerChecksum(const char* path);
bool verifyInstallerChecksum(const char* path, std::atomic<int64_t>* bytesRead);

// Appends a record for the file's current content: "MD5SUM: " when
// OLD_CHECKSUMMING begins with "1", else "v2sum: ". 0 on success, else the
// error number of the failing step; on failure the file is left unchanged.
// A record that could never verify (a "v2sum: " record on a file of 5000
// bytes or less, an "MD5SUM: " record on an empty file) is refused with the
// error number for an invalid argument.
int appendInstallerChecksum(const char* path);

// The text "SupportsSignedInstallers" once the verifier or the writer has
// run, else null. The program image carries it so that packing tools can
// tell that this installer checks its record.
const char* signedInstallersText();

}  // namespace OrvoUtils
