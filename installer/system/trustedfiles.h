// The files whose content decides what an uninstall deletes, writes back or
// runs: the action log, the description it names, the backup file, the
// modification files and the cleanup log. Run as the administrator, a file
// that someone else may change could make the administrator delete, write
// or run anything: such a file is refused before anything is taken from it,
// by the same rule wherever it is read. A pipe, socket or device is never
// content and is refused without waiting on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/files.h"

// Null when a file of this description may be used, else the reason: not a
// regular file, or (as the administrator) a file that another user owns or
// that its group or everyone may write.
const char* untrustedFileReason(const platform::FileInfo& info);

// Why a read of the file at path failed with the error: "<path> is refused:
// <reason>: <link>" for a symbolic link of another user on the way (the
// link named when it is not the file itself), else "<path> cannot be read:
// <reason>".
std::string unreadFileText(const char* path, int error);

// Reads the whole file at path (at most limit bytes of it), checking what
// was opened (never a second look by name): 0 with *content, or -1 with the
// reason in *why (a text that names the file); trustedFileRefused (also
// below 0) with *why for a file that is there but refused. A symbolic link
// of another user on the way is refused, as OpenOwnLinksOnly refuses it.
const int trustedFileRefused = -2;
int readTrustedFile(const char* path, std::string* content, std::string* why, size_t limit = SIZE_MAX);
// Opens the file at path for reading by the same rules: the stream, or null
// with the reason in *why and -1 or trustedFileRefused in *result (when
// given).
FILE* openTrustedFile(const char* path, std::string* why = nullptr, int* result = nullptr);
// The same, handing the content to take piece by piece as it is read, with
// the file's size in *size (when given) before the first; reading stops
// where take returns false.
int readTrustedFilePieces(const char* path, const std::function<bool(const char*, size_t)>& take, std::string* why,
                          size_t limit = SIZE_MAX, int64_t* size = nullptr);

// Copies the file at path, checked as readTrustedFile does, into a new file
// at target that only its owner may read and write: 0, or -1 or
// trustedFileRefused (as readTrustedFile) with *why.
int copyTrustedFile(const char* path, const char* target, std::string* why);
