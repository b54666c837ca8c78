// Error chains: failures travel up as linked links, newest first.
#pragma once

#include <cstdarg>

#include "foundation/charstring.h"

namespace OrvoUtils {

// One link of a chain, made by create with a count of 1 and freed by release through freeFunction
// once its count reaches 0.
struct Error {
    const char* function;  // not copied: callers pass literals
    // Writers in this module bound their text to these 512 bytes.
    char message[512];
    int code;
    Error* cause;
    // What release calls to free the link; create sets std::free.
    void (*freeFunction)(void*);
    // References held by handles and by the cause pointers of newer links.
    int refCount;

    static Error* create();
    static void release(Error* link);
};

// Holds one reference to the newest link, or none; copies add a reference, moves transfer it,
// destruction drops it.
class ErrorRef {
public:
    ErrorRef() : link(nullptr) {}
    ErrorRef(const ErrorRef& other);
    ErrorRef(ErrorRef&& other) noexcept : link(other.link) { other.link = nullptr; }
    ~ErrorRef() { release(); }

    ErrorRef& operator=(const ErrorRef& other);
    ErrorRef& operator=(ErrorRef&& other) noexcept;

    bool isError() const { return link != nullptr; }
    explicit operator bool() const { return isError(); }
    void release();

    // Borrowed: the count is not changed.
    Error* first() const { return link; }
    // Takes over a reference the caller already owns.
    void adopt(Error* l);
    // Gives the reference up without releasing it.
    Error* detach();

private:
    Error* link;
};

ErrorRef& makeError(ErrorRef& out, const char* function, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
ErrorRef& pushError(ErrorRef& handle, const char* function, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// As pushError, with a va_list the caller starts and ends.
ErrorRef& pushErrorV(ErrorRef& handle, const char* function, int code, const char* format, va_list args);
ErrorRef& wrapError(ErrorRef& out, ErrorRef& inner, const char* function, int code, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
ErrorRef& makeErrorF(ErrorRef& out, const char* function, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
ErrorRef& prependErrorCopy(ErrorRef& handle, const ErrorRef& other);
int copyToMessageBuffer(char* destination, const char* text);

int errorCount(const ErrorRef& chain);
int errorCodeAt(const ErrorRef& chain, int index);
CharString errorText(const ErrorRef& chain);
void errorTextToBuffer(const ErrorRef& chain, char* buffer, int size);

}  // namespace OrvoUtils
