// Element tables of XML documents for comparing parsers: ours and expat.
#pragma once

#include <expat.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/pxml.h"

namespace xmltable {

// One element: its name, the row index of its parent (-1 for the root), its attributes in order,
// and its text, with hasText telling absent text from empty text.
struct Row {
    std::string name;
    int parent = -1;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool hasText = false;
    std::string text;

    // Every field takes part, so tables from both parsers can be compared with a single ==.
    bool operator==(const Row& o) const {
        return name == o.name && parent == o.parent && attributes == o.attributes && hasText == o.hasText &&
               text == o.text;
    }
};

// Nodes are read in index order, so the parent numbers line up with positions in the result. Null
// names, attribute parts and text become empty strings, while hasText keeps whether the text was
// present.
inline std::vector<Row> rowsOf(const PXML& doc) {
    std::vector<Row> rows;
    for (int i = 0; i < doc.Count(); ++i) {
        const PXMLNode* n = doc.GetNode(i);
        Row r;
        r.name = n->name ? n->name : "";
        r.parent = n->parent;
        // A null attribute list counts as no attributes.
        for (int k = 0; n->attributes && k < n->attributes->Count(); ++k) {
            const PXMLAttr& a = n->attributes->At(k);
            r.attributes.emplace_back(a.name ? a.name : "", a.value ? a.value : "");
        }
        r.hasText = n->text != nullptr;
        r.text = n->text ? n->text : "";
        rows.push_back(r);
    }
    return rows;
}

// One line per record: name(parent){attribute=value;...}='text'.
inline std::string dump(const PXML& doc) {
    std::string s;
    for (const Row& r : rowsOf(doc)) {
        if (!s.empty())
            s += ' ';
        // For example, a root a holding b with text x dumps as a(-1) b(0)='x'.
        s += r.name + "(" + std::to_string(r.parent) + ")";
        if (!r.attributes.empty()) {
            s += '{';
            for (size_t k = 0; k < r.attributes.size(); ++k)
                s += (k ? ";" : "") + r.attributes[k].first + "=" + r.attributes[k].second;
            s += '}';
        }
        if (r.hasText)
            s += "='" + r.text + "'";
    }
    return s;
}

inline std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    // Text made only of whitespace becomes empty.
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    // For "  hi\n", b is 2 and e is 3, so substr(2, 2) gives "hi".
    return s.substr(b, e - b + 1);
}

// expat's view in the same shape: a leaf keeps its character data trimmed,
// an element with children keeps none.
class ExpatTable {
public:
    // false with the expat message in error when expat rejects the text.
    bool parse(const std::string& text, std::string* error) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &ExpatTable::start, &ExpatTable::end);
        XML_SetCharacterDataHandler(parser, &ExpatTable::characters);
        // The whole text goes in one call marked final, so unclosed tags are reported as errors
        // here.
        bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
        if (!ok && error)
            *error = XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
        return ok;
    }

    std::vector<Row> rows;

private:
    // The new row's index is rows.size() and its parent is the innermost open element. rows,
    // hasChild and data grow together so the same index works in all three.
    static void start(void* self, const XML_Char* name, const XML_Char** attributes) {
        ExpatTable* t = static_cast<ExpatTable*>(self);
        Row r;
        r.name = name;
        r.parent = t->open.empty() ? -1 : t->open.back();
        // expat passes the attributes as name-value pairs ending with a null.
        for (const XML_Char** a = attributes; *a; a += 2)
            r.attributes.emplace_back(a[0], a[1]);
        if (!t->open.empty())
            t->hasChild[static_cast<size_t>(t->open.back())] = true;
        t->open.push_back(static_cast<int>(t->rows.size()));
        t->rows.push_back(r);
        t->hasChild.push_back(false);
        t->data.emplace_back();
    }
    static void end(void* self, const XML_Char*) {
        ExpatTable* t = static_cast<ExpatTable*>(self);
        size_t i = static_cast<size_t>(t->open.back());
        t->open.pop_back();
        // A leaf gets hasText set even when its trimmed data is empty; an element with children
        // keeps hasText false.
        if (!t->hasChild[i]) {
            t->rows[i].hasText = true;
            t->rows[i].text = trimmed(t->data[i]);
        }
    }
    static void characters(void* self, const XML_Char* s, int n) {
        ExpatTable* t = static_cast<ExpatTable*>(self);
        // Character data may arrive in several pieces and is appended to the innermost open
        // element; data outside every element is dropped.
        if (!t->open.empty())
            t->data[static_cast<size_t>(t->open.back())].append(s, static_cast<size_t>(n));
    }

    // A stack of the row indexes of the elements still open.
    std::vector<int> open;
    std::vector<bool> hasChild;
    std::vector<std::string> data;
};

}  // namespace xmltable
