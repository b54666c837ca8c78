/*
 * Implements the error classes as one fixed 4096-byte message buffer. Each variadic constructor
 * opens a va_list and hands it to the shared protected formatMessage, which writes through
 * OrvoUtils::vsnprintfChecked bounded by the buffer's size, so derived classes format exactly as
 * the base does. Copying and assignment move the whole buffer.
 */
#include "installer/system/errors.h"

#include <cstring>

#include "utils/formatting.h"

GenericError::GenericError() { message[0] = '\0'; }

GenericError::GenericError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatMessage(format, args);
    va_end(args);
}

void GenericError::formatMessage(const char* format, va_list args) {
    OrvoUtils::vsnprintfChecked(message, sizeof message, format, args);
}

GenericError::GenericError(const GenericError& other) { std::memcpy(message, other.message, sizeof message); }

GenericError& GenericError::operator=(const GenericError& other) {
    std::memmove(message, other.message, sizeof message);
    return *this;
}

GenericError::~GenericError() = default;

const char* GenericError::getMessage() const { return message; }

InstallerError::InstallerError() = default;

// The base's default constructor first leaves an empty message, which formatMessage then
// overwrites.
InstallerError::InstallerError(const char* format, ...) : GenericError() {
    va_list args;
    va_start(args, format);
    formatMessage(format, args);
    va_end(args);
}

InstallerError::~InstallerError() = default;

NonFatalError::NonFatalError(const char* format, ...) : GenericError() {
    va_list args;
    va_start(args, format);
    formatMessage(format, args);
    va_end(args);
}

NonFatalError::~NonFatalError() = default;
