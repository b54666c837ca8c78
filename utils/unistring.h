// Short-lived bridge between the UTF-8 texts the system keeps and the UTF-16
// texts of system interfaces: built around one form, it converts to the other
// once, on first request, and frees its conversions when it goes.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"

namespace OrvoUtils {

class UniString {
public:
    UniString();
    // These borrow the text: it must stay unchanged and alive as long as the
    // object lives. A null text gives an object without any form.
    UniString(const char* text);      // NOLINT: implicit on purpose, built at call sites
    UniString(const char16_t* text);  // NOLINT
    UniString(const CharString& text);  // NOLINT: borrows the string's body
    UniString(const UniString& other);
    UniString& operator=(const UniString& other);
    ~UniString();

    // Null when no form is held or memory for the conversion ran out.
    const char16_t* getWide();
    const char* getUtf8();

    // Sizes including the terminator; 0 without any form.
    int getWideSize() const;
    int getUtf8Size() const;

    // Copy into a caller's buffer of n elements, always terminated when
    // n >= 1 (an object without a form gives the empty text). False when the
    // text was cut.
    bool copyWide(char16_t* buffer, int n) const;
    bool copyUtf8(char* buffer, int n) const;

    // A null string when no form is held.
    CharString toString();

private:
    void releaseOwned();
    void copyFrom(const UniString& other);

    const char* utf8;
    char* ownUtf8;
    int32_t utf8Size;
    const char16_t* wide;
    char16_t* ownWide;
    int32_t wideSize;
};

}  // namespace OrvoUtils
