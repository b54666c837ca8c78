// The utility namespace's exception, and the result codes of its file and
// image loaders with their texts.
#pragma once

#include "utils/error.h"

namespace OrvoUtils {

class ExceptionMsg {
public:
    // The message is formatted with printf rules and cut to 1023 characters.
    explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ExceptionMsg(const ExceptionMsg& other);
    ExceptionMsg& operator=(const ExceptionMsg& other);
    virtual ~ExceptionMsg();
    virtual const char* getMessage() const;

private:
    char message[1024];
};

enum LoaderError : int {
    LoaderOk = 0,
    LoaderCannotOpen = 1,
    LoaderReadError = 2,
    LoaderFormatError = 3,
    LoaderOutOfMemory = 4,
    LoaderUnsupported = 5,
    LoaderInternalError = 6,
    LoaderWriteError = 7,
};

const char* loaderErrorText(int code);
// The text of the code of the chain's first link ("no error" when empty).
const char* loaderErrorTextOfChain(const ErrorRef& chain);
// Empty for code 0; otherwise one link without function name holding the
// code and its text.
ErrorRef& makeLoaderError(ErrorRef& out, int code);

}  // namespace OrvoUtils
