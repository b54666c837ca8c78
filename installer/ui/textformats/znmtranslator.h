// The visitor that turns a parsed markup tree into an output format: one
// begin and one end operation per node kind, one for node text, one to size
// the output. Every operation does nothing unless a translator overrides it.
#pragma once

#include <cstdint>

class ZNMTranslator {
public:
    ZNMTranslator() = default;
    ZNMTranslator(const ZNMTranslator&) = default;
    ZNMTranslator& operator=(const ZNMTranslator&) = default;

    virtual void beginDocument() {}
    virtual void endDocument() {}
    // level 1 to 6
    virtual void beginHeading(int level) { (void)level; }
    virtual void endHeading(int level) { (void)level; }
    // kind: 0 bullet, 1 numbered, 2 alphabetic
    virtual void beginList(int kind) { (void)kind; }
    virtual void endList(int kind) { (void)kind; }
    virtual void beginListItem() {}
    virtual void endListItem() {}
    virtual void beginBold() {}
    virtual void endBold() {}
    virtual void beginItalic() {}
    virtual void endItalic() {}
    virtual void beginBlockquote() {}
    virtual void endBlockquote() {}
    virtual void beginParagraph() {}
    virtual void endParagraph() {}
    virtual void beginComposite() {}
    virtual void endComposite() {}
    // NUL-terminated UTF-8, never empty
    virtual void addText(const char* text) { (void)text; }
    // Called once before the walk with a size that covers the parsed text.
    virtual void reserve(uint64_t size) { (void)size; }

protected:
    // Translators are destroyed through their own type, never through this one.
    ~ZNMTranslator() = default;
};
