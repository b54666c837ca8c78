/*
 * Builds and reads reference-counted error chains. Each Error link holds a function name, a code
 * and a bounded message, and points by cause to the older link it wraps. ErrorRef owns one
 * reference to the newest link. Pushing makes a new head whose cause takes over the handle's old
 * reference. Release walks the causes, dropping one reference each, until it meets a link that is
 * still shared. The text and query functions walk from the newest link to the oldest.
 */
#include "utils/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/stringbuilder.h"

namespace OrvoUtils {
namespace {

void formatMessage(char* message, const char* format, va_list args) {
    message[0] = '\0';
    if (format)
        std::vsnprintf(message, 512, format, args);
}

// Puts a new link in front of the handle's chain; false when out of memory.
bool pushLink(ErrorRef& handle, const char* function, int code, const char* format, va_list args) {
    Error* link = Error::create();
    if (!link)
        return false;
    link->function = function;
    link->code = code;
    formatMessage(link->message, format, args);
    // The handle's reference moves into cause unchanged, and adopt then has nothing to release.
    link->cause = handle.detach();
    handle.adopt(link);
    return true;
}

}  // namespace

Error* Error::create() {
    Error* link = static_cast<Error*>(memAlloc(sizeof(Error)));
    if (!link)
        return nullptr;
    link->function = nullptr;
    link->message[0] = '\0';
    link->code = 0;
    link->cause = nullptr;
    link->freeFunction = &std::free;
    link->refCount = 1;
    return link;
}

void Error::release(Error* link) {
    // Iterative, so that a long chain cannot exhaust the stack.
    while (link) {
        // A link still held elsewhere keeps its causes alive, so the walk stops here.
        if (--link->refCount > 0)
            return;
        Error* cause = link->cause;
        link->cause = nullptr;
        link->freeFunction(link);
        link = cause;
    }
}

ErrorRef::ErrorRef(const ErrorRef& other) : link(other.link) {
    if (link)
        ++link->refCount;
}

ErrorRef& ErrorRef::operator=(const ErrorRef& other) {
    // Counting up before releasing keeps self-assignment from freeing the chain it is about to
    // take.
    Error* taken = other.link;
    if (taken)
        ++taken->refCount;
    Error::release(link);
    link = taken;
    return *this;
}

ErrorRef& ErrorRef::operator=(ErrorRef&& other) noexcept {
    if (this != &other) {
        Error::release(link);
        link = other.link;
        other.link = nullptr;
    }
    return *this;
}

void ErrorRef::release() {
    Error::release(link);
    link = nullptr;
}

void ErrorRef::adopt(Error* l) {
    Error::release(link);
    link = l;
}

Error* ErrorRef::detach() {
    Error* l = link;
    link = nullptr;
    return l;
}

ErrorRef& makeError(ErrorRef& out, const char* function, int code, const char* format, ...) {
    // A handle that still holds a chain is released rather than leaked.
    ErrorRef fresh;
    va_list args;
    va_start(args, format);
    bool made = pushLink(fresh, function, code, format, args);
    va_end(args);
    // Out is replaced only when a link was made, so on allocation failure it keeps what it held.
    if (made)
        out = static_cast<ErrorRef&&>(fresh);
    return out;
}

ErrorRef& pushErrorV(ErrorRef& handle, const char* function, int code, const char* format, va_list args) {
    pushLink(handle, function, code, format, args);
    return handle;
}

ErrorRef& pushError(ErrorRef& handle, const char* function, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pushLink(handle, function, code, format, args);
    va_end(args);
    return handle;
}

ErrorRef& wrapError(ErrorRef& out, ErrorRef& inner, const char* function, int code, const char* format, ...) {
    // Inner is left empty and its chain becomes the cause of the new link; when both name one
    // handle, the link is pushed onto it directly.
    if (&out != &inner)
        out = static_cast<ErrorRef&&>(inner);
    va_list args;
    va_start(args, format);
    pushLink(out, function, code, format, args);
    va_end(args);
    return out;
}

ErrorRef& makeErrorF(ErrorRef& out, const char* function, int code, const char* format, ...) {
    // Unlike makeError, out is emptied first, so it stays empty when allocation fails.
    out.release();
    char text[512];
    std::memset(text, 0, sizeof text);
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    Error* link = Error::create();
    if (!link)
        return out;
    link->function = function;
    link->code = code;
    copyToMessageBuffer(link->message, text);
    out.adopt(link);
    return out;
}

int copyToMessageBuffer(char* destination, const char* text) { return strCopyBounded(destination, text, 512); }

ErrorRef& prependErrorCopy(ErrorRef& handle, const ErrorRef& other) {
    Error* head = nullptr;
    Error* tail = nullptr;
    // Copies take function, code and message, each starting with one reference; e.g. other A then
    // B and handle C give A' then B' then C.
    for (Error* l = other.first(); l; l = l->cause) {
        Error* copy = Error::create();
        if (!copy) {
            // A failed allocation drops the partial copies and leaves handle unchanged.
            Error::release(head);
            return handle;
        }
        copy->function = l->function;
        copy->code = l->code;
        copyToMessageBuffer(copy->message, l->message);
        if (tail)
            tail->cause = copy;
        else
            head = copy;
        tail = copy;
    }
    if (!head)
        return handle;
    tail->cause = handle.detach();
    handle.adopt(head);
    return handle;
}

int errorCount(const ErrorRef& chain) {
    int n = 0;
    for (Error* l = chain.first(); l; l = l->cause)
        ++n;
    return n;
}

int errorCodeAt(const ErrorRef& chain, int index) {
    int i = 0;
    // Index 0 is the newest link; an index past the end gives 0.
    for (Error* l = chain.first(); l; l = l->cause, ++i)
        if (i == index)
            return l->code;
    return 0;
}

CharString errorText(const ErrorRef& chain) {
    if (!chain.isError())
        return CharString("No error");
    StringBuilder text(128, 1.7f);
    // e.g. a link with function open and message x, then one with no function and message y, give
    // "[open] x | y".
    for (Error* l = chain.first(); l; l = l->cause) {
        if (l != chain.first())
            text.append(" | ");
        if (l->function && *l->function)
            text.append("[").append(l->function).append("] ");
        text.append(l->message);
    }
    if (text.getText() == nullptr)
        return CharString("");
    return text.toString();
}

void errorTextToBuffer(const ErrorRef& chain, char* buffer, int size) {
    if (size < 1)
        return;
    buffer[0] = '\0';
    if (!chain.isError()) {
        strCopyBounded(buffer, "No error", size);
        return;
    }
    // Same layout as errorText, built by bounded appends into buffer.
    for (Error* l = chain.first(); l; l = l->cause) {
        if (l != chain.first())
            strAppendBounded(buffer, " | ", size);
        if (l->function && *l->function) {
            strAppendBounded(buffer, "[", size);
            strAppendBounded(buffer, l->function, size);
            strAppendBounded(buffer, "] ", size);
        }
        strAppendBounded(buffer, l->message, size);
    }
}

}  // namespace OrvoUtils
