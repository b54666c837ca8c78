#include "installer/system/trustedfiles.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/system.h"

const char* untrustedFileReason(const platform::FileInfo& info) {
    if (!info.exists)
        return "it cannot be examined";
    if (info.isFolder || info.isSpecial)
        return "it is not a regular file";
    if (platform::isAdministrator() && info.othersMayWrite)
        return "others than the administrator may write it";
    return nullptr;
}

int readTrustedFilePieces(const char* path, const std::function<bool(const char*, size_t)>& take, std::string* why,
                          size_t limit, int64_t* size) {
    std::string name = path ? path : "";
    int error = 0;
    // What the file says is done or handed on: the file is trusted only as
    // reached without another user's link, which could lead to any file of
    // the reader's that looks right.
    FILE* file = path && *path ? platform::openStdio(path, "rb", &error, true) : nullptr;
    if (!file && error == platform::errLinkOfOtherUser) {
        const std::string link = platform::linkOfOtherUserOnWay(path);
        *why = name + " is refused: " + platform::errorMessage(error);
        if (!link.empty() && link != name)
            *why += ": " + link;
        return trustedFileRefused;
    }
    if (!file) {
        *why = name + " cannot be read: " +
               (path && *path ? platform::errorMessage(error) : std::string("no path is given"));
        return -1;
    }
    platform::FileInfo info = platform::stdioFileInfo(file);
    if (const char* reason = untrustedFileReason(info)) {
        std::fclose(file);
        *why = name + " is refused: " + reason;
        return trustedFileRefused;
    }
    if (size)
        *size = info.size;
    char buffer[65536];
    size_t got;
    size_t read = 0;
    while (read < limit && (got = std::fread(buffer, 1, std::min(sizeof buffer, limit - read), file)) > 0) {
        read += got;
        if (!take(buffer, got))
            break;
    }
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
    if (readTrustedFile(path, &content, why) != 0)
        return -1;
    if (int rc = platform::writeFileAtomic(target, content.data(), content.size(), 0600)) {
        *why = std::string("cannot write ") + (target ? target : "") + ": " + platform::errorMessage(rc);
        return -1;
    }
    return 0;
}
