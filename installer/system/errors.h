// Exceptions of the engine and its Windows layer: thrown where a failure must
// leave several nested steps at once, and caught near the operation that
// started the work, which logs the message and turns it into its result.
#pragma once

#include <cstdarg>

class GenericError {
public:
    GenericError();
    // The message is formatted with printf rules and cut to 4095 characters.
    explicit GenericError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    GenericError(const GenericError& other);
    GenericError& operator=(const GenericError& other);
    virtual ~GenericError();
    virtual const char* getMessage() const;

protected:
    void formatMessage(const char* format, va_list args);

private:
    char message[4096];
};

// A hard failure of an engine operation.
class InstallerError : public GenericError {
public:
    InstallerError();
    explicit InstallerError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    InstallerError(const InstallerError& other) = default;
    ~InstallerError() override;
};

// A failure that the catching operation reports as a warning before it goes on.
class NonFatalError : public GenericError {
public:
    explicit NonFatalError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    NonFatalError(const NonFatalError& other) = default;
    ~NonFatalError() override;
};
