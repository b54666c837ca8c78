// Walks the ";"-separated items of a list text.
#pragma once

namespace OrvoUtils {

class ListTokenizer {
public:
    ListTokenizer();

    // The first token of text, or null when it has none.
    const char* first(const char* text);
    // The next token, or null when none is left.
    const char* next();
    // Starts on text without returning a token.
    void setText(const char* text);

private:
    // Tokens are the non-empty pieces between ";"; each is copied into the
    // token buffer, cut to 1023 characters; only the first 51200 characters
    // of the text are examined.
    const char* text;
    char token[1024];
    int cursor;
    int length;
};

}  // namespace OrvoUtils
