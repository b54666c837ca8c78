/*
 * Formats messages into a fixed-size exception object, and maps loader result codes to fixed texts
 * that can also fill an error chain. ExceptionMsg keeps its whole text inline in a 1024-byte
 * array, so it owns no memory and copies move the full array. makeLoaderError builds on
 * loaderErrorText, so the message of a loader error is always its code's text.
 */
#include "utils/exceptions.h"

#include <cstring>

#include "utils/formatting.h"

namespace OrvoUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The returned length is ignored, so an overlong message simply stays cut, and a null format
    // leaves an empty message.
    vsnprintfChecked(message, sizeof message, format, args);
    va_end(args);
}

ExceptionMsg::ExceptionMsg(const ExceptionMsg& other) { std::memcpy(message, other.message, sizeof message); }

ExceptionMsg& ExceptionMsg::operator=(const ExceptionMsg& other) {
    // memmove, since self-assignment passes the same array as source and destination, which memcpy
    // does not allow.
    std::memmove(message, other.message, sizeof message);
    return *this;
}

ExceptionMsg::~ExceptionMsg() = default;

const char* ExceptionMsg::getMessage() const { return message; }

const char* loaderErrorText(int code) {
    switch (code) {
    case LoaderOk:
        return "no error";
    case LoaderCannotOpen:
        return "cannot open file";
    case LoaderReadError:
        return "error reading file";
    case LoaderFormatError:
        return "error in file format";
    case LoaderOutOfMemory:
        return "cannot allocate memory";
    case LoaderUnsupported:
        return "format is not supported";
    case LoaderInternalError:
        return "internal error";
    case LoaderWriteError:
        return "error writing file";
    default:
        return "unknown error";
    }
}

const char* loaderErrorTextOfChain(const ErrorRef& chain) { return loaderErrorText(errorCodeAt(chain, 0)); }

ErrorRef& makeLoaderError(ErrorRef& out, int code) {
    if (code == LoaderOk) {
        out.release();
        return out;
    }
    // The text is passed through "%s" so that it is never read as a format.
    return makeError(out, nullptr, code, "%s", loaderErrorText(code));
}

}  // namespace OrvoUtils
