// Reads an RTF text once, front to back, without building a tree: keeps a
// plain-text copy of the visible text and reports text and format changes
// to an optional callback. A small fixed set of control words is
// understood; everything else, and the text of nested groups, is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "installer/ui/textformats/richtextcallback.h"

namespace OrvoUtils {
class StringBuilder;
}

class RtfTextConverter {
public:
    RtfTextConverter();
    ~RtfTextConverter();
    RtfTextConverter(const RtfTextConverter&) = delete;
    RtfTextConverter& operator=(const RtfTextConverter&) = delete;

    // Not owned; must outlive parse.
    void setCallback(RichTextCallback* receiver) { callback = receiver; }

    // Mode 0 writes terminal escapes for bold, italic and underline; 1 and 2
    // write plain text. A width of 1 or more wraps and justifies the text to
    // that many columns. Returns the text, valid while the converter lives,
    // or null when the text is null, its groups do not balance or memory
    // runs out.
    const char* parse(const char* text, int mode, int width);

private:
    void appendChar(char c);
    void appendCharacter(const char* text, size_t n);
    void appendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void handleControlWord(const char* word, size_t n, int mode);
    void handleSpecialChar(int value);
    void handleSymbol(char symbol);
    void layoutLines(int width);
    void layoutLine(const char* piece, size_t n, int width);

    int64_t length;  // of the input while parsing, of the plain text while laying out
    int depth;       // 0 outside every group, 1 inside the outermost
    OrvoUtils::StringBuilder* buffer;
    RichTextCallback* callback;
};
