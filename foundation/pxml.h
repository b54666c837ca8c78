// XML documents as one flat array of element records in document order;
// each record knows its parent by index. Element names compare exactly,
// attribute names ASCII case-insensitively (the last of equal names wins).
// Parsing and writing are in pxmlparser.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/containers.h"
#include "utils/error.h"

class PStream;
class PXMLAttrList;

struct PXMLAttr {
    char* name;           // in the list's pool
    char* value;          // in the list's pool, or null
    PXMLAttrList* pool;   // the list that holds the texts
};

// The attributes of one element. Names and values live in a pool of
// 256-byte blocks (a longer text gets a block of its own); texts are never
// freed one by one.
class PXMLAttrList {
public:
    enum { BlockSize = 256 };

    PXMLAttrList() : entries(20), blocks(8), used(0) {}
    // A copy has its own pool.
    PXMLAttrList(const PXMLAttrList& other);
    PXMLAttrList& operator=(const PXMLAttrList&) = delete;
    ~PXMLAttrList();

    // Value of the last entry named so (ASCII case-insensitive), or null.
    const char* Get(const char* name) const;
    // Replaces the value of the last entry named so, or appends an entry.
    void Set(const char* name, const char* value);
    // Appends an entry, also when the name is already there; false when
    // memory ran out.
    bool Add(const char* name, int nameLength, const char* value, int valueLength);
    int Count() const { return entries.count; }
    const PXMLAttr& At(int i) const { return entries.items[i]; }
    int BlockCount() const { return blocks.count; }

    // Room for n bytes in the pool.
    char* Allocate(int n);
    // A terminated pool copy of length bytes of text (null text: null).
    char* Copy(const char* text, int length);

private:
    int findLast(const char* name) const;

    PArray<PXMLAttr> entries;
    PArray<char*> blocks;
    int used;   // bytes taken in the last block
};

// One element. Records are owned by their document, which frees name, text
// and attributes; a copy of a record is a view of the same texts.
struct PXMLNode {
    PXMLAttrList* attributes;   // every element made by the parser or SetValue has one
    char* text;                 // decoded character content, null when never given
    char* name;
    int index;
    int parent;                 // -1 at root level

    void SetName(const char* value);
    void SetText(const char* value);
    void SetAttributes(const PXMLAttrList* list);
};

class PXML {
public:
    using ErrorRef = OrvoUtils::ErrorRef;

    // Checks of the strict parser; callers pass all of them.
    enum ParseFlags {
        CheckLessThanInTag = 0x01,
        CheckClosingName = 0x02,
        CheckEndInTag = 0x04,
        CheckSingleRoot = 0x08,
        CheckUnclosed = 0x10,
        CheckTagName = 0x20,
        CheckAttributeName = 0x40,
        AllChecks = 0x7F,
    };

    PXML() : nodes(0) {}
    PXML(const PXML&) = delete;
    PXML& operator=(const PXML&) = delete;
    virtual ~PXML();
    // Called for every element a walk visits; nonzero ends the walk.
    virtual int Hook(int root, int node, void* userData, PList<int>* trail);

    int Count() const { return nodes.count; }
    // No range check: callers pass valid indices.
    PXMLNode* GetNode(int i) { return &nodes.items[i]; }
    const PXMLNode* GetNode(int i) const { return &nodes.items[i]; }

    int FindNext(const char* name, int after) const;
    int FindNextChild(int parent, const char* name, int after) const;
    int GetChildren(int parent, PList<int>* list) const;
    // Slash path of element names; a component that matches nothing is
    // skipped. Repeated calls with the previous result enumerate siblings.
    int Find(const char* path, int after, PList<int>* trail) const;
    // Every component must match, searched below parent.
    int FindPath(const char* path, int parent) const;
    const char* GetAttribute(int i, const char* name) const;
    // 0, or -2 when the names of the trail do not fit the buffer.
    int BuildPath(PList<int>* trail, char* buffer, int size) const;
    int GetInt(const char* key, const char* section, int* out) const;
    int GetInt64(const char* key, const char* section, int64_t* out) const;
    int GetText(const char* key, const char* section, char* buffer, int size) const;

    int SetAttribute(int i, const char* name, const char* value);
    // Walks the path below parent, creating what is missing; the last
    // element receives the text. Returns its index.
    int SetValue(int parent, const char* path, const char* text, bool append);
    int Walk(int start, void* userData, PList<int>* trail);

    // Parsing (flags: ParseFlags) and writing.
    ErrorRef& ParseFileStrict(ErrorRef& out, const char* path, int flags);
    ErrorRef& ParseStreamStrict(ErrorRef& out, PStream* stream, int flags);
    ErrorRef& ParseAndInsertStreamStrict(ErrorRef& out, PStream* stream, int parent, int flags);
    // The same over the caller's bytes where they lie, at root level: a
    // large text is not copied first. No terminator is needed behind them.
    ErrorRef& ParseTextStrict(ErrorRef& out, const char* text, int64_t length, int flags);
    int ParseFile(const char* path);
    int ParseStream(PStream* stream);
    // 0, -1 when the file cannot be opened, 1 when a write failed.
    int WriteFile(const char* path);
    int WriteStream(PStream* stream);
    int WriteNode(int index, FILE* file, int depth);
    int WriteNode(int index, PStream* stream, int depth);
    // Replaces the five entity characters; destination needs 6 x length + 1.
    static int EscapeText(char* destination, int destinationSize, const char* text, int length);

    // Appends a record with a copy of the name and an empty attribute list;
    // its index, or -1 when memory ran out.
    int AppendNode(const char* name, int nameLength, int parent);
    // Drops the last record with everything it owns.
    void RemoveLastNode();
    // Children of each record in array order, as first child and next
    // sibling indices (-1: none), for one pass over a document.
    void LinkChildren(std::vector<int>* firstChild, std::vector<int>* nextSibling) const;

private:
    int findChild(int parent, const char* name, int length, int after) const;

    PArray<PXMLNode> nodes;
};
