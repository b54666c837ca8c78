/*
 * Implements the cache loader's file, text and box-distance helpers. Every file operation reports
 * through succeed or one of the fail helpers, which write to out only when it is non-null and
 * return out. A caller can therefore test ->isError() on the result, as tryCreatePath does. Error
 * numbers come from the platform layer and are turned into message text by crtErrorText or
 * systemErrorText.
 */
#include "cacheloader/foundation/cacheutils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"

namespace OrvoUtils {

namespace {

const char emptyArgument[] = "Empty string argument";

// Non-null and non-empty; uniMakeDir2 checks only for null, so an empty path reaches makeFolder.
bool given(const char* text) { return text && *text; }

// Releasing clears any chain left in a reused ErrorRef, so it reads as no error.
ErrorRef* succeed(ErrorRef* out) {
    if (out)
        out->release();
    return out;
}

// One link with the name as its message, as the system's move and copy
// report a failure.
ErrorRef* failWithName(ErrorRef* out, const char* function, int code, const char* name) {
    if (out)
        makeError(*out, function, code, "%s", name ? name : "");
    return out;
}

ErrorRef* failWithText(ErrorRef* out, const char* function, int code, const CharString& text) {
    if (out)
        makeError(*out, function, code, "%s", text.c_str() ? text.c_str() : "");
    return out;
}

ErrorRef* failEmpty(ErrorRef* out, const char* function) {
    if (out)
        makeError(*out, function, -1, emptyArgument);
    return out;
}

}  // namespace

ErrorRef* moveFileOS(ErrorRef* out, const char* from, const char* to) {
    static const char function[] = "OrvoUtils::moveFileOS";
    // A null path gives platform::errInvalid without calling the system.
    int rc = from && to ? platform::renamePathNoReplace(from, to) : platform::errInvalid;
    return rc ? failWithName(out, function, rc, from) : succeed(out);
}

ErrorRef* copyFileOS(ErrorRef* out, const char* from, const char* to) {
    static const char function[] = "OrvoUtils::copyFileOS";
    int rc = platform::errInvalid;
    // Copying a file onto itself would empty it before reading it.
    if (from && to && !platform::sameFile(from, to))
        rc = platform::copyFileContent(from, to, false);
    // Any non-zero rc is a failure, including errInvalid for a null path or for a source and
    // target that are the same file.
    return rc ? failWithName(out, function, rc, from) : succeed(out);
}

namespace {

ErrorRef* removeWith(ErrorRef* out, const char* function, const char* path, int (*remove)(const char*)) {
    if (!given(path))
        return failEmpty(out, function);
    // The platform call's non-zero return serves as the error number whose text is reported.
    int rc = remove(path);
    return rc ? failWithText(out, function, rc, crtErrorText(rc)) : succeed(out);
}

}  // namespace

ErrorRef* uniRemoveFile(ErrorRef* out, const char* path) {
    return removeWith(out, "OrvoUtils::uniRemoveFile", path, platform::removeFile);
}

ErrorRef* uniRemoveDir(ErrorRef* out, const char* path) {
    return removeWith(out, "OrvoUtils::uniRemoveDir", path, platform::removeFolder);
}

ErrorRef* uniMakeDir2(ErrorRef* out, const char* path) {
    static const char function[] = "OrvoUtils::uniMakeDir2";
    if (!path)
        return failEmpty(out, function);
    // 0 means created; an already-existing folder is also accepted below.
    int rc = platform::makeFolder(path);
    // A file of that name is no folder.
    if (rc == 0 || (rc == platform::errAlreadyExists && isDirectory(path)))
        return succeed(out);
    return failWithText(out, function, rc, cacheloader::systemErrorText(rc));
}

int replaceTokenDotted(char* out, int outSize, const char* source, const char* token, const char* replacement,
                       bool addDot) {
    // No room even for the terminator: nothing is written and 0 is returned.
    if (!out || outSize < 1)
        return 0;
    out[0] = '\0';
    if (!source)
        return 0;
    if (!replacement)
        replacement = "";
    const size_t sourceLength = std::strlen(source);
    const size_t tokenLength = token ? std::strlen(token) : 0;
    // A null or empty token copies the source as is, cut by snprintf to fit, and returns 0.
    if (tokenLength == 0) {
        std::snprintf(out, static_cast<size_t>(outSize), "%s", source);
        return 0;
    }
    if (sourceLength < tokenLength)
        return 0;
    // limit keeps one byte for the terminator; lastStart is the last index at which the token can
    // still begin.
    const size_t limit = static_cast<size_t>(outSize) - 1;
    const size_t lastStart = sourceLength - tokenLength;
    size_t written = 0;
    bool replaced = false;
    auto put = [&](char c) {
        if (written >= limit)
            return false;
        out[written++] = c;
        return true;
    };
    for (size_t i = 0; i < sourceLength;) {
        if (i <= lastStart && std::memcmp(source + i, token, tokenLength) == 0) {
            // fits stays true when no dot is needed. Example: source "ab", token "b", replacement
            // "c" with addDot gives "a.c", while source "a.b" gives "a.c" without a second dot.
            bool fits = !(addDot && i > 0 && source[i - 1] != '.') || put('.');
            for (const char* r = replacement; fits && *r; ++r)
                fits = put(*r);
            // The output is cut at limit, possibly in the middle of a replacement, and counts as
            // changed.
            if (!fits) {
                out[limit] = '\0';
                return 1;
            }
            replaced = true;
            // Matches do not overlap: in "aaa" the token "aa" is replaced once and the last "a" is
            // copied.
            i += tokenLength;
        } else {
            if (!put(source[i])) {
                out[limit] = '\0';
                return 1;
            }
            ++i;
        }
    }
    out[written] = '\0';
    return replaced ? 1 : 0;
}

float boxDistanceSquared(const Box& box, const Vector& p) {
    const float low[3] = {box.min.x, box.min.y, box.min.z};
    const float high[3] = {box.max.x, box.max.y, box.max.z};
    const float at[3] = {p.x, p.y, p.z};
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        // Example: a box from 0 to 1 on every axis and p = (2, 0.5, -1) give 1 + 0 + 1 = 2.
        float d = 0.0f;
        if (at[axis] < low[axis])
            d = low[axis] - at[axis];
        else if (at[axis] >= high[axis])
            d = at[axis] - high[axis];
        sum += d * d;
    }
    return sum;
}

float boxFarthestCornerSquared(const Box& box, const Vector& p) {
    const float low[3] = {box.min.x, box.min.y, box.min.z};
    const float high[3] = {box.max.x, box.max.y, box.max.z};
    const float at[3] = {p.x, p.y, p.z};
    float sum = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float middle = (low[axis] + high[axis]) * 0.5f;
        // At the exact middle the low face is taken. Example: an axis from 0 to 4 with p at 1
        // picks the high face, d = 3, adding 9.
        const float d = (at[axis] < middle ? high[axis] : low[axis]) - at[axis];
        sum += d * d;
    }
    return sum;
}

namespace cacheloader {

int getTempPath(char* buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    std::string folder = platform::tempFolder();
    if (folder.empty()) {
        std::snprintf(buffer, static_cast<size_t>(size), "%s", "C:");
        return static_cast<int>(std::strlen(buffer));
    }
    // A first character stays, so "/" remains "/".
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    // The text is cut to size - 1 characters; the length returned is that of what fits.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", folder.c_str());
    return static_cast<int>(std::strlen(buffer));
}

CharString systemErrorText(int number) {
    if (number == 0)
        return CharString();
    char prefix[32];
    // Error 2, for example, begins "(2) ", followed by the system's message when it has one.
    std::snprintf(prefix, sizeof prefix, "(%i) ", number);
    std::string text = prefix;
    if (platform::errorHasMessage(number))
        text += platform::errorMessage(number);
    return CharString(text.c_str());
}

bool tryCreatePath(const char* path) {
    ErrorRef error;
    // The chain is dropped; only success or failure is reported.
    return !uniMakeDir2(&error, path)->isError();
}

bool matchCharSet(const char* setText, const char* text, int mode) {
    if (mode < CharSetAny || mode > CharSetNone)
        return false;
    return OrvoUtils::matchCharSet(setText, text, mode);
}

ErrorRef* copyFile(ErrorRef* out, const char* from, const char* to) {
    static const char function[] = "OrvoUtils::copyFile";
    // Built locally; out receives the chain only at the end, on every path.
    ErrorRef chain;
    int error = 0;
    // The same file is refused here because opening the target with "wb" would empty the source
    // before it is read.
    if (!from || !to || platform::sameFile(from, to)) {
        error = EINVAL;
        makeError(chain, function, error, "Open error %s", crtErrorText(error).c_str());
    } else if (std::FILE* source = platform::openStdio(from, "rb", &error)) {
        if (std::FILE* target = platform::openStdio(to, "wb", &error)) {
            char piece[1024];
            for (;;) {
                // errno is reset so the value taken after a failed read belongs to this read.
                errno = 0;
                size_t got = std::fread(piece, 1, sizeof piece, source);
                if (got < sizeof piece && std::ferror(source)) {
                    error = errno;
                    pushError(chain, function, error, "Read error %s", crtErrorText(error).c_str());
                    break;
                }
                // A short read without an error is the end of the file; the loop stops at the
                // first empty read.
                if (got == 0)
                    break;
                errno = 0;
                if (std::fwrite(piece, 1, got, target) < got && std::ferror(target)) {
                    error = errno;
                    pushError(chain, function, error, "Write error %s", to);
                    break;
                }
            }
            // The last buffered bytes reach the disk only here.
            errno = 0;
            // A failed close is added only when no earlier error is in the chain.
            if (std::fclose(target) != 0 && !chain.isError()) {
                error = errno;
                pushError(chain, function, error, "Write error %s", to);
            }
        } else {
            makeError(chain, function, error, "Open error %s", crtErrorText(error).c_str());
        }
        // The source is closed on every path on which it was opened.
        std::fclose(source);
    } else {
        makeError(chain, function, error, "Open error %s", crtErrorText(error).c_str());
    }
    if (out)
        *out = chain;
    return out;
}

ErrorRef* createPath(ErrorRef* out, const char* path) {
    ErrorRef chain;
    // The installer's form without the last component is this one; only the
    // reporting name differs.
    if (createPathToFile(chain, path).isError())
        chain.first()->function = "OrvoUtils::createPath";
    if (out)
        *out = chain;
    return out;
}

}  // namespace cacheloader

}  // namespace OrvoUtils
