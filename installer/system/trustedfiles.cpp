/*
 * Opens, checks and reads files whose content must not be open to change by other users.
 * openTrustedFile opens the path, then judges the opened stream's own description with
 * untrustedFileReason and closes any stream it refuses. readTrustedFilePieces streams up to limit
 * bytes of that stream to a callback. readTrustedFile gathers those pieces into a string, and
 * copyTrustedFile writes that string to a 0600 file in one atomic write. Failures return -1 or
 * trustedFileRefused, with a text from unreadFileText or the refusal reason.
 */
#include "installer/system/trustedfiles.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/system.h"

// The checks run in order, so a missing file is never judged by its type, and the write check
// applies only when running as the administrator.
const char* untrustedFileReason(const platform::FileInfo& info) {
    if (!info.exists)
        return "it cannot be examined";
    if (info.isFolder || info.isSpecial)
        return "it is not a regular file";
    if (platform::isAdministrator() && info.othersMayWrite)
        return "others than the administrator may write it";
    return nullptr;
}

std::string unreadFileText(const char* path, int error) {
    std::string name = path ? path : "";
    if (!path || !*path)
        return name + " cannot be read: no path is given";
    // Only the other-user link error gets the "is refused" wording and the link; every other
    // error, a failed open among them, reads "cannot be read".
    if (error != platform::errLinkOfOtherUser)
        return name + " cannot be read: " + platform::errorMessage(error);
    const std::string link = platform::linkOfOtherUserOnWay(path);
    std::string text = name + " is refused: " + platform::errorMessage(error);
    // The link is added only when it is known and is not the path itself, which would repeat the
    // name.
    if (!link.empty() && link != name)
        text += ": " + link;
    return text;
}

FILE* openTrustedFile(const char* path, std::string* why, int* result) {
    std::string name = path ? path : "";
    int error = 0;
    // What the file says is done or handed on: the file is trusted only as
    // reached without another user's link, which could lead to any file of
    // the reader's that looks right.
    FILE* file = path && *path ? platform::openStdio(path, "rb", &error, true) : nullptr;
    const char* reason = file ? untrustedFileReason(platform::stdioFileInfo(file)) : nullptr;
    if (file && !reason) {
        if (result)
            *result = 0;
        return file;
    }
    if (file)
        std::fclose(file);
    if (why)
        *why = reason ? name + " is refused: " + reason : unreadFileText(path, error);
    if (result)
        *result = reason || error == platform::errLinkOfOtherUser ? trustedFileRefused : -1;
    return nullptr;
}

int readTrustedFilePieces(const char* path, const std::function<bool(const char*, size_t)>& take, std::string* why,
                          size_t limit, int64_t* size) {
    std::string name = path ? path : "";
    int result = 0;
    FILE* file = openTrustedFile(path, why, &result);
    if (!file)
        return result;
    platform::FileInfo info = platform::stdioFileInfo(file);
    if (size)
        *size = info.size;
    char buffer[65536];
    size_t got;
    size_t read = 0;
    // Each read asks only for the room left under limit: with a limit of 100000, it reads 65536
    // bytes, then 34464, then stops at read == limit.
    while (read < limit && (got = std::fread(buffer, 1, std::min(sizeof buffer, limit - read), file)) > 0) {
        read += got;
        if (!take(buffer, got))
            break;
    }
    // A false from take ends the loop without an error, so the result stays 0.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *why = name + " cannot be read";
        return -1;
    }
    return 0;
}

int readTrustedFile(const char* path, std::string* content, std::string* why, size_t limit) {
    content->clear();
    int64_t size = 0;
    return readTrustedFilePieces(
        path,
        [&](const char* piece, size_t n) {
            // Room for the whole file at once: grown step by step, a large
            // one would take up to twice its size meanwhile.
            if (content->empty() && size > 0 && size < (int64_t(1) << 30))
                content->reserve(std::min(size_t(size), limit));
            content->append(piece, n);
            return true;
        },
        why, limit, &size);
}

int copyTrustedFile(const char* path, const char* target, std::string* why) {
    std::string content;
    // The whole file is held in memory before the write, and a read failure's code is returned
    // unchanged.
    if (int rc = readTrustedFile(path, &content, why))
        return rc;
    if (int rc = platform::writeFileAtomic(target, content.data(), content.size(), 0600)) {
        *why = std::string("cannot write ") + (target ? target : "") + ": " + platform::errorMessage(rc);
        return -1;
    }
    return 0;
}
