// Reading records out of the installation description: attributes, texts
// and children of its elements, decimal attributes, and texts copied into the
// records' fixed fields. Problems go to the engine's log naming the dialog
// being read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/charstring.h"

class PConsole;
class PXML;

// Parses a description's text, as the uninstall reads one, into document;
// false when it is no well-formed description.
bool parseDescriptionText(std::string text, PXML* document);

class DescriptionReader {
public:
    DescriptionReader(const PXML& document, PConsole* log, const char* dialogName)
        : document(document), log(log), dialogName(dialogName ? dialogName : "") {}

    // Null when the node or the attribute (name in any case) is missing.
    const char* attribute(int node, const char* name) const;
    // The element's text, null when it has none.
    const char* text(int node) const;
    // The element's name, "" when it has none.
    const char* tag(int node) const;
    // The node's children in document order.
    std::vector<int> children(int node) const;

    // An attribute given as a whole decimal number. false when it is absent
    // or not such a number (logged); *value is then untouched.
    bool decimal(int node, const char* name, int32_t* value) const;

    // value (null: empty) into a fixed field, cut to size - 1 characters; a
    // cut is logged with what (an attribute name, "tag" or "text") and the
    // node's tag.
    template <int size>
    void copy(char (&field)[size], const char* value, int node, const char* what) const {
        if (value && std::strlen(value) >= static_cast<size_t>(size))
            reportCut(node, what, size - 1);
        strCopyBounded(field, value ? value : "", size);
    }
    template <int size>
    void copyAttribute(char (&field)[size], int node, const char* name) const {
        copy(field, attribute(node, name), node, name);
    }

    PConsole* getLog() const { return log; }
    const char* getDialogName() const { return dialogName; }

private:
    void reportCut(int node, const char* what, int kept) const;

    const PXML& document;
    PConsole* log;
    const char* dialogName;
};
