/*
 * Implements the in-memory side of PXML. Element records sit in one array in the order they were
 * appended, and each points at its parent by index, so every query is a forward scan of that
 * array. Attribute names and values are copied into the pool of each element's PXMLAttrList.
 * Element names and texts are separate heap texts, released through RemoveLastNode. Path lookups
 * split a slash path into counted components and match each one among the children of the previous
 * match. Walk and the writer build first-child and next-sibling links with LinkChildren and then
 * visit children in array order.
 */
#include "foundation/pxml.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/numbertext.h"

namespace {

// Returns a heap copy of exactly length bytes plus a terminator, so the source need not be
// terminated; null when malloc fails.
char* copyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// A null text gives a null copy, not an empty one.
char* copyText(const char* text) { return text ? copyText(text, std::strlen(text)) : nullptr; }

// Two nulls compare equal and one null compares unequal. Only ASCII A-Z are folded, so "Id"
// matches "ID" but other bytes must be identical.
bool sameIgnoringCase(const char* a, const char* b) {
    if (!a || !b)
        return a == b;
    // The loop stops only at a difference or at the terminator both texts share.
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// A record name equal to the counted component; a nameless record matches nothing.
bool nameIs(const char* name, const char* component, size_t length) {
    // strncmp checks the first length bytes, and the terminator test rejects a longer record name:
    // with component "ab" taken from "ab/c", "ab" matches but "abc" does not.
    return name && std::strncmp(name, component, length) == 0 && name[length] == '\0';
}

// Exact, case-sensitive comparison; a null on either side never matches.
bool nameIs(const char* name, const char* other) { return name && other && std::strcmp(name, other) == 0; }

}  // namespace

// ---- PXMLAttrList

PXMLAttrList::PXMLAttrList(const PXMLAttrList& other) : PXMLAttrList() {
    // Every name and value is copied into this list's own pool, and pool is pointed at this list,
    // so no entry refers to texts of the source list.
    for (int i = 0; i < other.Count(); ++i) {
        const PXMLAttr& a = other.At(i);
        PXMLAttr copy;
        copy.name = a.name ? Copy(a.name, static_cast<int>(std::strlen(a.name))) : nullptr;
        copy.value = a.value ? Copy(a.value, static_cast<int>(std::strlen(a.value))) : nullptr;
        copy.pool = this;
        entries.Add(copy);
    }
}

// Freeing the blocks releases every name and value at once, including texts that were given a
// block of their own.
PXMLAttrList::~PXMLAttrList() {
    for (int i = 0; i < blocks.count; ++i)
        std::free(blocks.items[i]);
}

// Bump allocator over the pool. Example: with blocks [A] and used 100, a request for 40 returns
// A+100 and used becomes 140; a request for 300 gets its own block O, inserted so blocks read [O,
// A] and used still counts A; a request for 156 does not pass the strict fit test (156 < 156 is
// false) and starts a fresh block.
char* PXMLAttrList::Allocate(int n) {
    if (n < 0)
        return nullptr;
    // The first block is made lazily on the first request.
    if (blocks.count == 0) {
        char* first = static_cast<char*>(std::malloc(BlockSize));
        if (!first)
            return nullptr;
        blocks.Add(first);
        used = 0;
    }
    if (n > BlockSize) {
        // A text of its own, kept ahead of the block in use.
        char* own = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
        if (!own)
            return nullptr;
        // Moving the last block one slot up keeps the block that used counts at the end of the
        // list.
        char* last = blocks.items[blocks.count - 1];
        blocks.Add(last);
        blocks.items[blocks.count - 2] = own;
        return own;
    }
    // Strictly less, so a request that would fill the block exactly goes to a fresh block instead.
    if (n < BlockSize - used) {
        char* at = blocks.items[blocks.count - 1] + used;
        used += n;
        return at;
    }
    // Any space left in the previous block is abandoned; used now counts the fresh block.
    char* fresh = static_cast<char*>(std::malloc(BlockSize));
    if (!fresh)
        return nullptr;
    blocks.Add(fresh);
    used = n;
    return fresh;
}

// Takes length + 1 pool bytes and copies exactly length bytes, so text may be a slice of a larger
// buffer. Returns null for null text or when the pool cannot grow.
char* PXMLAttrList::Copy(const char* text, int length) {
    if (!text)
        return nullptr;
    char* at = Allocate(length + 1);
    if (!at)
        return nullptr;
    std::memcpy(at, text, static_cast<size_t>(length));
    at[length] = '\0';
    return at;
}

// Scans from the end so that a later entry shadows an earlier one with the same name; a null name
// matches nothing.
int PXMLAttrList::findLast(const char* name) const {
    for (int i = entries.count - 1; i >= 0; --i)
        if (name && sameIgnoringCase(entries.items[i].name, name))
            return i;
    return -1;
}

const char* PXMLAttrList::Get(const char* name) const {
    int i = findLast(name);
    return i < 0 ? nullptr : entries.items[i].value;
}

// On a match, only the value is replaced: the stored name keeps its original case, and the old
// value's pool bytes stay taken.
void PXMLAttrList::Set(const char* name, const char* value) {
    int i = findLast(name);
    if (i >= 0) {
        PXMLAttr& a = entries.items[i];
        a.value = value ? Copy(value, static_cast<int>(std::strlen(value))) : nullptr;
        return;
    }
    PXMLAttr a;
    a.name = name ? Copy(name, static_cast<int>(std::strlen(name))) : nullptr;
    a.value = value ? Copy(value, static_cast<int>(std::strlen(value))) : nullptr;
    a.pool = this;
    entries.Add(a);
}

// Lengths are counted, so name and value can point into the parsed text without terminators.
bool PXMLAttrList::Add(const char* name, int nameLength, const char* value, int valueLength) {
    PXMLAttr a;
    a.name = Copy(name, nameLength);
    a.value = Copy(value, valueLength);
    a.pool = this;
    // A copy that failed for a non-null source means the pool ran out; the entry is not added.
    if ((name && !a.name) || (value && !a.value))
        return false;
    entries.Add(a);
    return true;
}

// ---- PXMLNode

// Each copies before it frees: the new value may be the node's own.
void PXMLNode::SetName(const char* value) {
    // A null value leaves the node nameless.
    char* copy = copyText(value);
    std::free(name);
    name = copy;
}

void PXMLNode::SetText(const char* value) {
    char* copy = copyText(value);
    std::free(text);
    text = copy;
}

// The new list is a deep copy with its own pool; a null list leaves the node without attributes.
void PXMLNode::SetAttributes(const PXMLAttrList* list) {
    PXMLAttrList* copy = list ? new PXMLAttrList(*list) : nullptr;
    delete attributes;
    attributes = copy;
}

// ---- PXML

PXML::~PXML() {
    // Removing from the end lets each record free its own attributes, text and name before the
    // array itself is freed.
    while (nodes.count > 0)
        RemoveLastNode();
    nodes.Free();
}

// The base hook never stops a walk, so Walk visits the whole subtree.
int PXML::Hook(int, int, void*, PList<int>*) { return 0; }

// The index is the count before the add, which is exactly the record's position in the array.
int PXML::AppendNode(const char* name, int nameLength, int parent) {
    PXMLNode node;
    node.attributes = new (std::nothrow) PXMLAttrList;
    node.text = nullptr;
    node.name = name ? copyText(name, static_cast<size_t>(nameLength)) : nullptr;
    node.index = nodes.count;
    node.parent = parent;
    // On any allocation failure, the half-built record is undone and nothing is added.
    if (!node.attributes || (name && !node.name)) {
        delete node.attributes;
        std::free(node.name);
        return -1;
    }
    nodes.Add(node);
    return node.index;
}

// Frees what the last record owns and clears its pointers before the array shrinks.
void PXML::RemoveLastNode() {
    if (nodes.count == 0)
        return;
    PXMLNode& last = nodes.items[nodes.count - 1];
    delete last.attributes;
    std::free(last.text);
    std::free(last.name);
    last.attributes = nullptr;
    last.text = nullptr;
    last.name = nullptr;
    nodes.Resize(nodes.count - 1);
}

// Any negative after starts at record 0; names must match exactly; returns -1 when nothing
// follows.
int PXML::FindNext(const char* name, int after) const {
    for (int i = after + 1 < 0 ? 0 : after + 1; i < nodes.count; ++i)
        if (nameIs(nodes.items[i].name, name))
            return i;
    return -1;
}

// With parent -1 this searches root-level records only.
int PXML::FindNextChild(int parent, const char* name, int after) const {
    for (int i = after + 1 < 0 ? 0 : after + 1; i < nodes.count; ++i)
        if (nodes.items[i].parent == parent && nameIs(nodes.items[i].name, name))
            return i;
    return -1;
}

// Starts at whichever is later: the record after after or the record after parent. Example: parent
// 3 and after -1 start the scan at 4.
int PXML::findChild(int parent, const char* name, int length, int after) const {
    // Children come after their parent.
    int from = after + 1 > parent + 1 ? after + 1 : parent + 1;
    for (int i = from < 0 ? 0 : from; i < nodes.count; ++i)
        if (nodes.items[i].parent == parent && nameIs(nodes.items[i].name, name, static_cast<size_t>(length)))
            return i;
    return -1;
}

// Appends to list without clearing it, in array order; the return value is 0 in every case.
int PXML::GetChildren(int parent, PList<int>* list) const {
    for (int i = parent + 1 < 0 ? 0 : parent + 1; i < nodes.count; ++i)
        if (nodes.items[i].parent == parent)
            list->Add(i);
    return 0;
}

// The search level starts at the parent of after, and after bounds every component's search.
// Example: path "a/b" with after at a b record 5 whose parent is record 2: "a" finds no child of 2
// named a (unless one follows 5) and is skipped, then "b" finds the next b under 2 after 5. The
// result is that of the last component, so if it fails the call returns -1.
int PXML::Find(const char* path, int after, PList<int>* trail) const {
    // An after past the array end cannot have a successor.
    if (!path || after >= nodes.count)
        return -1;
    int parent = after < 0 ? -1 : nodes.items[after].parent;
    if (*path == '/')
        ++path;
    int result = -1;
    // Components lie between slashes; a trailing slash leaves an empty one.
    for (const char* start = path;;) {
        const char* end = std::strchr(start, '/');
        // Without a further slash, the component runs to the end of the text.
        int length = static_cast<int>(end ? end - start : static_cast<long>(std::strlen(start)));
        result = findChild(parent, start, length, after);
        if (result >= 0) {
            parent = result;
            // Only matched components are added to the trail, so its length can be less than the
            // component count.
            if (trail)
                trail->Add(result);
        }
        if (!end)
            break;
        start = end + 1;
    }
    return result;
}

// Each component is searched from the start of the current parent's children. An empty path, or
// just "/", returns -1.
int PXML::FindPath(const char* path, int parent) const {
    if (!path)
        return -1;
    if (*path == '/')
        ++path;
    int result = -1;
    // Every component takes at least its first character.
    for (const char* start = path; *start;) {
        const char* end = std::strchr(start + 1, '/');
        int length = static_cast<int>(end ? end - start : static_cast<long>(std::strlen(start)));
        result = findChild(parent, start, length, -1);
        // The first component without a match ends the search with -1.
        if (result < 0)
            return -1;
        parent = result;
        if (!end)
            break;
        start = end + 1;
    }
    return result;
}

// Unlike GetNode, this checks the index; an element without a list has no attributes.
const char* PXML::GetAttribute(int i, const char* name) const {
    if (i < 0 || i >= nodes.count || !nodes.items[i].attributes)
        return nullptr;
    return nodes.items[i].attributes->Get(name);
}

// Returns -1 only for a bad index; an element without a list ignores the value and still gets 0.
int PXML::SetAttribute(int i, const char* name, const char* value) {
    if (i < 0 || i >= nodes.count)
        return -1;
    if (nodes.items[i].attributes)
        nodes.items[i].attributes->Set(name, value);
    return 0;
}

// Joins the trail's names with '/' and no leading slash; a nameless record contributes an empty
// component. Trail indices are used as given. Example: size 10 and names "ab", "cd": the checks
// give 4 < 10 and 6 < 10, and the buffer holds "ab/cd". An empty or null trail leaves "" and
// returns 0.
int PXML::BuildPath(PList<int>* trail, char* buffer, int size) const {
    if (!buffer || size < 1)
        return -2;
    buffer[0] = '\0';
    int written = 0;
    int n = trail ? trail->GetCount() : 0;
    for (int k = 0; k < n; ++k) {
        int index = *trail->Get(k);
        const char* name = nodes.items[index].name ? nodes.items[index].name : "";
        int length = static_cast<int>(std::strlen(name));
        // Reserves room for a separator and a terminator; the test is >=, so one extra byte must
        // be free.
        if (written + length + 2 >= size)
            return -2;
        if (k > 0)
            buffer[written++] = '/';
        // The terminator is copied too, so the buffer stays a valid text after every component.
        std::memcpy(buffer + written, name, static_cast<size_t>(length) + 1);
        written += length;
    }
    return 0;
}

// The 64-bit value is narrowed with a plain cast; values outside int range do not survive it.
int PXML::GetInt(const char* key, const char* section, int* out) const {
    int64_t wide = 0;
    if (!GetInt64(key, section, &wide))
        return 0;
    *out = static_cast<int>(wide);
    return 1;
}

// The section only has to exist somewhere in the document: the key is searched from the first
// record, not below the section. A key whose record has no text reads as 0 and still counts as
// found.
int PXML::GetInt64(const char* key, const char* section, int64_t* out) const {
    if (FindNext(section, -1) < 0)
        return 0;
    int i = FindNext(key, -1);
    if (i < 0)
        return 0;
    const char* text = nodes.items[i].text;
    *out = text ? OrvoUtils::textToInt(text) : 0;
    return 1;
}

// The buffer is zero-filled and at most size - 1 bytes are copied, so the result is terminated
// even when it is cut short. The return value is 1 for any found key, even without a buffer.
int PXML::GetText(const char* key, const char* section, char* buffer, int size) const {
    if (FindNext(section, -1) < 0)
        return 0;
    int i = FindNext(key, -1);
    if (i < 0)
        return 0;
    if (buffer && size > 0) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        const char* text = nodes.items[i].text;
        if (text)
            std::strncpy(buffer, text, static_cast<size_t>(size - 1));
    }
    return 1;
}

// Example: under parent -1 with an empty document, "a/b" and text "x" create a with text "" and
// then b with text "x", and return b. An empty path returns parent unchanged.
int PXML::SetValue(int parent, const char* path, const char* text, bool append) {
    if (!path || parent < -1 || parent >= nodes.count)
        return -1;
    if (*path == '/')
        ++path;
    int current = parent;
    for (const char* start = path; *start;) {
        const char* end = std::strchr(start + 1, '/');
        int length = static_cast<int>(end ? end - start : static_cast<long>(std::strlen(start)));
        // A trailing slash makes the component before it the last one.
        bool last = !end || end[1] == '\0';
        int child = findChild(current, start, length, -1);
        // With append, the last component always gets a new element, even when one with that name
        // exists.
        if (child < 0 || (last && append)) {
            child = AppendNode(start, length, current);
            if (child < 0)
                return -1;
            // Intermediate elements created on the way get an empty text, so each created record
            // has non-null text.
            nodes.items[child].SetText(last ? text : "");
        } else if (last) {
            nodes.items[child].SetText(text);
        }
        current = child;
        if (last)
            break;
        start = end + 1;
    }
    return current;
}

// One pass links children in array order; lastChild keeps each parent's current tail, so each link
// costs constant time. A record whose parent is negative or not earlier in the array gets no link.
void PXML::LinkChildren(std::vector<int>* firstChild, std::vector<int>* nextSibling) const {
    size_t count = static_cast<size_t>(nodes.count);
    firstChild->assign(count, -1);
    nextSibling->assign(count, -1);
    std::vector<int> lastChild(count, -1);
    for (int i = 0; i < nodes.count; ++i) {
        int p = nodes.items[i].parent;
        if (p < 0 || p >= i)
            continue;
        size_t up = static_cast<size_t>(p);
        if (lastChild[up] < 0)
            (*firstChild)[up] = i;
        else
            (*nextSibling)[static_cast<size_t>(lastChild[up])] = i;
        lastChild[up] = i;
    }
}

// Visits start and its subtree depth first, parents before children, and passes start to Hook as
// its root. A nonzero hook result ends the walk and is returned. Each visited index is appended to
// trail and never removed, so the trail records the order of visits rather than the current path.
int PXML::Walk(int start, void* userData, PList<int>* trail) {
    if (start < 0 || start >= nodes.count)
        return 0;
    // Children in array order, listed once before the walk.
    std::vector<int> firstChild, nextSibling;
    LinkChildren(&firstChild, &nextSibling);
    std::vector<int> pending(1, start);
    while (!pending.empty()) {
        int node = pending.back();
        pending.pop_back();
        if (trail)
            trail->Add(node);
        if (int r = Hook(start, node, userData, trail))
            return r;
        // Pushed in reverse so that the first child is visited first.
        size_t mark = pending.size();
        for (int c = firstChild[static_cast<size_t>(node)]; c >= 0; c = nextSibling[static_cast<size_t>(c)])
            pending.push_back(c);
        for (size_t a = mark, b = pending.size(); a + 1 < b; ++a, --b)
            std::swap(pending[a], pending[b - 1]);
    }
    return 0;
}
