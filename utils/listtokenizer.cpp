/*
 * Splits a text on ";" into its non-empty pieces, one per next() call, each copied into the fixed
 * token buffer that the following call overwrites.
 */
#include "utils/listtokenizer.h"

#include <cstring>

namespace OrvoUtils {
namespace {
const int maximumTextLength = 51200;
}

ListTokenizer::ListTokenizer() : text(nullptr), cursor(0), length(0) { token[0] = '\0'; }

void ListTokenizer::setText(const char* t) {
    text = t;
    cursor = 0;
    // The text is scanned only up to 51200 characters or its terminator.
    length = t ? static_cast<int>(strnlen(t, maximumTextLength)) : 0;
    token[0] = '\0';
}

const char* ListTokenizer::first(const char* t) {
    setText(t);
    return next();
}

const char* ListTokenizer::next() {
    while (cursor < length) {
        int start = cursor;
        while (cursor < length && text[cursor] != ';')
            ++cursor;
        int n = cursor - start;
        if (cursor < length)
            ++cursor;  // past the ';'
        // Empty pieces, as from ";;" or a leading ";", are skipped.
        if (n == 0)
            continue;
        // Longer pieces are cut to fit the buffer with its terminator.
        if (n > static_cast<int>(sizeof token) - 1)
            n = sizeof token - 1;
        std::memcpy(token, text + start, static_cast<size_t>(n));
        token[n] = '\0';
        return token;
    }
    return nullptr;
}

}  // namespace OrvoUtils
