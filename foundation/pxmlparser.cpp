// The strict one-pass XML parser and the indenting writer of PXML.
#include "foundation/pxmlparser.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pfilestream.h"
#include "foundation/pxml.h"
#include "utils/textconv.h"

using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

// The buffer is released only here.
PDynBuf::~PDynBuf() { std::free(bytes); }

// Growth example: with capacity 0, appending 10 bytes allocates 2058; with capacity 4096,
// appending 100 bytes gives 6244, which is raised to 8192 by the doubling rule. Growth is capped
// at INT_MAX. On failure the call returns false and leaves the contents unchanged.
bool PDynBuf::Append(const char* data, int n) {
    if (n <= 0)
        return true;
    if (capacity < length + n) {
        long long needed = static_cast<long long>(length) + n;
        long long grown = static_cast<long long>(capacity) + n + 2048;
        if (grown < 2LL * capacity)
            grown = 2LL * capacity;
        if (grown > INT_MAX)
            grown = INT_MAX;
        if (needed > grown)
            return false;
        char* fresh = static_cast<char*>(std::malloc(static_cast<size_t>(grown)));
        if (!fresh)
            return false;
        if (length > 0)
            std::memcpy(fresh, bytes, static_cast<size_t>(length));
        std::free(bytes);
        bytes = fresh;
        capacity = static_cast<int>(grown);
    }
    std::memcpy(bytes + length, data, static_cast<size_t>(n));
    length += n;
    return true;
}

namespace {

// One entity: the character it stands for, its encoded text and that text's length.
struct Entity {
    char character;
    const char* text;
    int length;
};

// Table order matters for decoding: the first match wins.
const Entity entities[5] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'\'', "&apos;", 6}, {'"', "&quot;", 6}, {'>', "&gt;", 4},
};

// Only these four ASCII blanks count; other control bytes are ordinary characters.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bit 1: never allowed in a name; bit 2: not allowed as its first character.
struct NameTable {
    unsigned char flags[256] = {};
    NameTable() {
        for (const char* p = "!\"#$%&'()*+,/;<=>?@[\\]^`{|}~"; *p; ++p)
            flags[static_cast<unsigned char>(*p)] |= 1;
        for (const char* p = "-.0123456789"; *p; ++p)
            flags[static_cast<unsigned char>(*p)] |= 2;
    }
};
// Built once, during static initialization; bytes without flags, including all bytes above 127,
// are allowed anywhere.
const NameTable nameTable;

// Example: "1abc" and "-x" fail on their first character, "a&b" fails on '&', while "a-1" and
// "a:b" pass.
bool invalidName(const char* name, int length) {
    if (length > 0 && (nameTable.flags[static_cast<unsigned char>(name[0])] & 2))
        return true;
    for (int i = 0; i < length; ++i)
        if (nameTable.flags[static_cast<unsigned char>(name[i])] & 1)
            return true;
    return false;
}

// Decodes the five entities in one pass; other references stay as written.
// Writes at most capacity - 1 bytes and a terminator; returns the bytes written.
int decodeEntities(char* destination, int capacity, const char* source, int length) {
    int out = 0;
    for (int i = 0; i < length && out < capacity - 1;) {
        char c = source[i];
        if (c == '&') {
            const Entity* hit = nullptr;
            for (const Entity& e : entities)
                if (length - i >= e.length && std::memcmp(source + i, e.text, static_cast<size_t>(e.length)) == 0) {
                    hit = &e;
                    break;
                }
            if (hit) {
                destination[out++] = hit->character;
                i += hit->length;
                continue;
            }
        }
        destination[out++] = c;
        ++i;
    }
    if (capacity > 0)
        destination[out] = '\0';
    return out;
}

// Makes a std::string of a counted slice, for messages and for names that must be terminated.
std::string part(const char* start, const char* end) { return std::string(start, static_cast<size_t>(end - start)); }

// Holds the state of one parse. current is the element that new elements attach to, and root is
// the insertion parent the scan started at. Elements are appended to the document as their opening
// tags are read.
class Scanner {
public:
    Scanner(PXML& document, const char* bytes, int size, int parent, int checks, ErrorRef& result)
        : doc(document), text(bytes), length(size), root(parent), flags(checks), out(result), current(parent) {}

    ErrorRef& run();

private:
    // Offset of the end of the comment starting at from (after "<!--"), or -1.
    int commentEnd(int from) const;
    // Where the scan resumes after the instruction whose "<?" is at at; -1
    // when the text ends inside it, -2 (with the error set) when it would
    // swallow a tag.
    int instructionEnd(int at);
    bool tag(int at, int* next);
    bool closeTag(int at, int gt, const char* start, const char* end, const char* pending, int pendingLength);
    bool openTag(int at, const char* start, const char* end, bool selfClosing);
    bool parseContent(int index, const char* start, const char* end);
    // The decoded, trimmed text, as a new heap text.
    char* leafText(const char* pending, int pendingLength);
    const char* nameOf(int index) const {
        const char* n = doc.GetNode(index)->name;
        return n ? n : "";
    }

    PXML& doc;
    const char* text;
    int length;
    int root;
    int flags;
    ErrorRef& out;
    int current;
    int lastOpened = -1;
    bool opened = false;
    int position = 0;
    PDynBuf held;         // text kept across comments and instructions
    int heldNul = -1;     // offset of the first NUL byte in held, -1: none
    PDynBuf decoded;      // attribute values with entities
};

// Looks for "-->" by jumping between dashes with memchr and returns the offset just past the '>'.
// Example: in "a--->" the run of three dashes is skipped whole, so that text does not close the
// comment.
int Scanner::commentEnd(int from) const {
    int i = from;
    while (i + 2 < length) {
        const char* dash = static_cast<const char*>(std::memchr(text + i, '-', static_cast<size_t>(length - i)));
        if (!dash)
            return -1;
        int d = static_cast<int>(dash - text);
        if (d + 1 < length && text[d + 1] == '-') {
            if (d + 2 < length && text[d + 2] == '>')
                return d + 3;
            // A longer run of dashes before '>' does not end the comment.
            while (d < length && text[d] == '-')
                ++d;
            i = d;
        } else {
            i = d + 1;
        }
    }
    return -1;
}

// Examples, with from pointing after "<?": "<?xml v?>" ends after its "?>"; "<?a?b>" resumes at
// the '?' after a; "<?x>" resumes at the x, before its '>'. When neither '?' nor '>' follows, the
// result is -1 and the rest of the text counts as swallowed.
int Scanner::instructionEnd(int at) {
    const int from = at + 2;
    const char* gtp = static_cast<const char*>(std::memchr(text + from, '>', static_cast<size_t>(length - from)));
    const int gt = gtp ? static_cast<int>(gtp - text) : -1;
    // A well-formed "?>" before any other '>' ends it.
    if (gt > from && text[gt - 1] == '?')
        return gt + 1;
    // Otherwise it ends at its first '?' or at the character before its
    // first '>', whichever comes first.
    const int limit = gt < 0 ? length : gt;
    // The '?' is searched only before the first '>', or to the end of the text when there is no
    // '>'.
    const char* q = static_cast<const char*>(std::memchr(text + from, '?', static_cast<size_t>(limit - from)));
    int resume = q ? static_cast<int>(q - text) : gt < 0 ? -1 : gt - 1;
    // A declaration that lost its end must not swallow the tags after it.
    const int swallowed = resume < 0 ? length : resume;
    // Any '<' in the span the instruction would skip is reported as a tag cut off by it.
    if ((flags & PXML::CheckLessThanInTag) && swallowed > from) {
        const char* lt = static_cast<const char*>(std::memchr(text + from, '<', static_cast<size_t>(swallowed - from)));
        if (lt) {
            makeError(out, nullptr, 1, "Opening tag at byte %d before processing instruction at byte %d is closed",
                      static_cast<int>(lt - text), at);
            return -2;
        }
    }
    return resume;
}

// Finds each '<' in turn. Text before a comment or instruction collects in held, and each tag is
// handled by tag, which moves position past its '>'. Text after the last tag is not stored
// anywhere.
ErrorRef& Scanner::run() {
    // Clears the chain first, so an empty chain on return means the whole text was accepted.
    out.release();
    while (position < length) {
        const char* lt = static_cast<const char*>(std::memchr(text + position, '<', static_cast<size_t>(length - position)));
        if (!lt)
            break;
        int at = static_cast<int>(lt - text);
        // A comment needs all four bytes of "<!--" inside the text.
        bool comment = at + 3 < length && std::memcmp(lt, "<!--", 4) == 0;
        bool instruction = !comment && at + 1 < length && lt[1] == '?';
        if (comment || instruction) {
            // Text before a comment or instruction stays pending, so that a
            // value interrupted by a comment survives.
            if (heldNul < 0) {
                const char* nul = static_cast<const char*>(std::memchr(text + position, '\0', static_cast<size_t>(at - position)));
                if (nul)
                    heldNul = static_cast<int>(nul - text);
            }
            if (!held.Append(text + position, at - position))
                return makeError(out, nullptr, -1, "Out of memory");
            int end = comment ? commentEnd(at + 4) : instructionEnd(at);
            if (end == -2)
                return out;
            // The text ended inside a comment or instruction: scanning stops, and only the
            // unclosed check below can still report an error.
            if (end < 0) {
                position = length;
                break;
            }
            position = end;
            continue;
        }
        int next = 0;
        if (!tag(at, &next))
            return out;
        // After every tag, held text is dropped, so pending text is always the gap in front of the
        // tag being handled.
        held.Clear();
        heldNul = -1;
        position = next;
    }
    if (current != root && (flags & PXML::CheckUnclosed))
        makeError(out, nullptr, 1, "Root tag (<%s>) never closed", nameOf(root < 1 ? 0 : root));
    return out;
}

bool Scanner::tag(int at, int* next) {
    // gt is the first '>' after the '<', or the text length when there is none.
    const char* gtp = static_cast<const char*>(std::memchr(text + at + 1, '>', static_cast<size_t>(length - at - 1)));
    int gt = gtp ? static_cast<int>(gtp - text) : length;
    if (flags & PXML::CheckLessThanInTag) {
        const char* inner = static_cast<const char*>(std::memchr(text + at + 1, '<', static_cast<size_t>(gt - at - 1)));
        if (inner) {
            int offset = static_cast<int>(inner - text);
            // The message names the element opened last, or the root when nothing has been opened
            // yet.
            if (!opened)
                makeError(out, nullptr, 1, "Opening tag at byte %d before root tag is closed", offset);
            else
                makeError(out, nullptr, 1, "Opening tag at byte %d before previous tag (<%s>) is closed", offset,
                          nameOf(lastOpened));
            return false;
        }
    }
    // Without this check, a tag with no '>' reaches to the end of the text.
    if (!gtp && (flags & PXML::CheckEndInTag)) {
        if (!opened)
            makeError(out, nullptr, 1, "Reached EOF before closing root tag");
        else
            makeError(out, nullptr, 1, "Reached EOF before closing tag <%s>", nameOf(lastOpened));
        return false;
    }
    // Names and values are kept as terminated texts: a NUL would cut them.
    if (const char* nul = static_cast<const char*>(std::memchr(text + at + 1, '\0', static_cast<size_t>(gt - at - 1)))) {
        makeError(out, nullptr, 1, "NUL byte at byte %d inside a tag", static_cast<int>(nul - text));
        return false;
    }
    const char* start = text + at + 1;
    const char* end = text + gt;
    // A '<' may be the text's last byte, with nothing behind it to read.
    bool closing = at + 1 < length && text[at + 1] == '/';
    // "</>" counts as both closing and self-closing; closing takes precedence below.
    bool selfClosing = gt > at + 1 && text[gt - 1] == '/';
    while (start < end && isBlank(*start))
        ++start;
    while (end > start && isBlank(end[-1]))
        --end;
    *next = gt + 1;
    if (!closing)
        return openTag(at, start, end, selfClosing);
    // Example: in "<a>x<!--c-->y</a>", held already holds "x" from before the comment, "y" is
    // appended, and the element text becomes "xy".
    const char* pending = text + position;
    int pendingLength = at - position;
    if (held.Length() > 0) {
        if (!held.Append(pending, pendingLength)) {
            makeError(out, nullptr, -1, "Out of memory");
            return false;
        }
        pending = held.Bytes();
        pendingLength = held.Length();
    }
    return closeTag(at, gt, start, end, pending, pendingLength);
}

// Trims blanks at both ends and decodes entities into n + 1 bytes, which decoding never exceeds;
// null when malloc fails.
char* Scanner::leafText(const char* pending, int pendingLength) {
    const char* s = pending;
    const char* e = pending + pendingLength;
    while (s < e && isBlank(*s))
        ++s;
    while (e > s && isBlank(e[-1]))
        --e;
    int n = static_cast<int>(e - s);
    char* value = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (value)
        decodeEntities(value, n + 1, s, n);
    return value;
}

// The closing name is taken from after the '/' up to the trimmed end of the tag.
bool Scanner::closeTag(int at, int gt, const char* start, const char* end, const char* pending, int pendingLength) {
    const char* name = start + 1;   // after the '/'
    int nameLength = static_cast<int>(end - name);
    if (nameLength < 0)
        nameLength = 0;
    // More closing than opening tags: nothing is left to close.
    if (current == root) {
        makeError(out, nullptr, 1, "Closing tag (</%s>) at byte %d without an opening tag",
                  part(name, name + nameLength).c_str(), at);
        return false;
    }
    // The name check and text capture run only while the element opened last has no text, which
    // holds when this closing tag directly follows its opening tag. When an element with children
    // closes, the last child opened already has text, so nothing is checked or stored and the
    // parent keeps a null text.
    PXMLNode* leaf = doc.GetNode(lastOpened);
    if (!leaf->text) {
        if (flags & PXML::CheckClosingName) {
            // Over the closing name's length only: a shorter prefix closes too.
            const char* own = leaf->name ? leaf->name : "";
            bool same = true;
            // Example: "<abc>" is closed by "</ab>", while "</abcd>" fails because own has ended
            // at its fourth character.
            for (int i = 0; i < nameLength && same; ++i)
                same = own[i] != '\0' && own[i] == name[i];
            if (!same) {
                makeError(out, nullptr, 1, "Closing tag (</%s>) at byte %d doesn't match last opening tag (<%s>)",
                          part(name, name + nameLength).c_str(), gt, own);
                return false;
            }
        }
        // A NUL already seen in held counts; otherwise the gap before this tag is searched.
        int nul = heldNul;
        if (nul < 0) {
            const char* found = static_cast<const char*>(std::memchr(text + position, '\0', static_cast<size_t>(at - position)));
            nul = found ? static_cast<int>(found - text) : -1;
        }
        if (nul >= 0) {
            makeError(out, nullptr, 1, "NUL byte at byte %d in the text of <%s>", nul, leaf->name ? leaf->name : "");
            return false;
        }
        leaf->text = leafText(pending, pendingLength);
        if (!leaf->text) {
            makeError(out, nullptr, -1, "Out of memory");
            return false;
        }
    }
    // The element is closed by moving back to its parent.
    current = doc.GetNode(current)->parent;
    return true;
}

bool Scanner::openTag(int at, const char* start, const char* end, bool selfClosing) {
    // At root level, an earlier element has closed when current is back at -1, so a second opening
    // tag would be a second root; the message names record 0 as the first.
    if ((flags & PXML::CheckSingleRoot) && root == -1 && opened && current == -1) {
        makeError(out, nullptr, -1, "Multiple root tags: <%s> and then <%s> at byte %d", nameOf(0),
                  part(start, end).c_str(), at + 1);
        return false;
    }
    // The record is added nameless first; parseContent fills in its name and attributes.
    int index = doc.AppendNode(nullptr, 0, current);
    if (index < 0) {
        makeError(out, nullptr, -1, "Out of memory");
        return false;
    }
    if (!parseContent(index, start, end)) {
        // No half-made record stays behind.
        doc.RemoveLastNode();
        if (current != -1)
            OrvoUtils::pushError(out, nullptr, OrvoUtils::errorCodeAt(out, 0), "Tag parent: %s (%d)",
                                 nameOf(current), current);
        return false;
    }
    current = index;
    // lastOpened is set for self-closing elements too, which then carry text already.
    lastOpened = index;
    opened = true;
    if (selfClosing) {
        PXMLNode* node = doc.GetNode(index);
        // One zeroed byte makes an empty text, so the element counts as closed and is written with
        // an empty body.
        node->text = static_cast<char*>(std::calloc(1, 1));
        current = node->parent;
    }
    return true;
}

// The name ends at a blank or '/', so "<a/>" gives "a". Example of attributes: "a x = 'v&amp;w'"
// gives name "a" and attribute x with value "v&w" of length 3. Everything between an attribute
// name and its opening quote, '=' included, is skipped.
bool Scanner::parseContent(int index, const char* start, const char* end) {
    const char* q = start;
    while (q < end && !isBlank(*q) && *q != '/')
        ++q;
    // The tag content was already trimmed, so an empty name here means "<>" or content that starts
    // with '/'.
    if (q == start) {
        makeError(out, nullptr, -1, "Invalid tag name - no name or leading whitespace");
        return false;
    }
    if ((flags & PXML::CheckTagName) && invalidName(start, static_cast<int>(q - start))) {
        makeError(out, nullptr, -1, "Invalid characters in tagname: %s", part(start, q).c_str());
        return false;
    }
    PXMLNode* node = doc.GetNode(index);
    node->SetName(part(start, q).c_str());
    if (!node->name) {
        makeError(out, nullptr, -1, "Out of memory");
        return false;
    }
    PXMLAttrList* list = node->attributes;
    for (;;) {
        while (q < end && (isBlank(*q) || *q == '/'))
            ++q;
        if (q >= end)
            return true;
        const char* name = q;
        while (q < end && !isBlank(*q) && *q != '=')
            ++q;
        // An attribute with no '=' or blank after its name reaches the end of the tag and is
        // rejected here.
        if (q >= end) {
            makeError(out, nullptr, -1, "Invalid attrib name - length overrun (not possible?)");
            return false;
        }
        std::string attribute = part(name, q);
        if ((flags & PXML::CheckAttributeName) && invalidName(name, static_cast<int>(q - name))) {
            makeError(out, nullptr, -1, "Invalid attrib name - invalid characters: %s", attribute.c_str());
            return false;
        }
        while (q < end && *q != '"' && *q != '\'')
            ++q;
        if (q >= end) {
            makeError(out, nullptr, -2, "Missing opening quotation for attribute: %s", attribute.c_str());
            return false;
        }
        char quote = *q++;
        const char* value = q;
        while (q < end && *q != quote)
            ++q;
        if (q >= end) {
            makeError(out, nullptr, -3, "Missing closing quotation for attribute: %s", attribute.c_str());
            return false;
        }
        int valueLength = static_cast<int>(q - value);
        const char* stored = value;
        // Values without '&' go to the pool directly from the text; only values with entities take
        // the decoding copy.
        if (std::memchr(value, '&', static_cast<size_t>(valueLength))) {
            decoded.Clear();
            // Appending valueLength + 1 bytes reserves room for the decoded text and its
            // terminator.
            if (!decoded.Append(value, valueLength + 1)) {
                makeError(out, nullptr, -1, "Out of memory");
                return false;
            }
            char* into = const_cast<char*>(decoded.Bytes());
            valueLength = decodeEntities(into, valueLength + 1, value, valueLength);
            stored = into;
        }
        if (!list->Add(name, static_cast<int>(attribute.size()), stored, valueLength)) {
            makeError(out, nullptr, -1, "Out of memory");
            return false;
        }
        // Steps over the closing quote.
        ++q;
    }
}

// ---- writing

class Sink {
public:
    // Each put reports success; every writer below stops at the first false.
    virtual ~Sink() = default;
    virtual bool put(const char* bytes, size_t n) = 0;
    bool put(const char* text) { return put(text, std::strlen(text)); }

    // Writes n spaces in chunks of up to 64 bytes: depth 130 becomes 64, 64 and 2.
    bool blanks(int n) {
        static const char spaces[] = "                                                                ";
        for (; n > 0; n -= 64)
            if (!put(spaces, static_cast<size_t>(n < 64 ? n : 64)))
                return false;
        return true;
    }

    // Plain runs go out in one put and each of the five characters as its entity. Example: "a<b"
    // gives "a", "&lt;" and "b". A null text writes nothing.
    bool escaped(const char* text) {
        if (!text)
            return true;
        const char* run = text;
        for (const char* p = text;; ++p) {
            char c = *p;
            if (c != '&' && c != '<' && c != '>' && c != '"' && c != '\'' && c != '\0')
                continue;
            if (p > run && !put(run, static_cast<size_t>(p - run)))
                return false;
            if (c == '\0')
                return true;
            for (const Entity& e : entities)
                if (e.character == c && !put(e.text, static_cast<size_t>(e.length)))
                    return false;
            run = p + 1;
        }
    }
};

class FileSink : public Sink {
public:
    explicit FileSink(FILE* f) : file(f) {}
    // A zero-length piece succeeds without calling fwrite.
    bool put(const char* bytes, size_t n) override { return n == 0 || std::fwrite(bytes, 1, n, file) == n; }

private:
    FILE* file;
};

// Gathers small pieces so that the stream sees fewer, larger writes.
class StreamSink : public Sink {
public:
    explicit StreamSink(PStream* s) : stream(s) {}
    // Example: with 4000 bytes held, a 200-byte piece flushes them first and is then buffered. A
    // piece larger than the buffer is written directly after the flush, so the order of bytes is
    // kept.
    bool put(const char* bytes, size_t n) override {
        if (used + n > sizeof buffer && !flush())
            return false;
        if (n > sizeof buffer)
            return write(bytes, n);
        std::memcpy(buffer + used, bytes, n);
        used += n;
        return true;
    }
    // used is reset even when the write fails.
    bool flush() {
        bool ok = used == 0 || write(buffer, used);
        used = 0;
        return ok;
    }

private:
    // Splits the bytes into pieces of at most 2^30 to fit WriteBuffer's int length, and stops at
    // the first error.
    bool write(const char* bytes, size_t n) {
        ErrorRef e;
        while (n > 0 && !e) {
            int piece = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
            stream->WriteBuffer(e, bytes, piece);
            bytes += piece;
            n -= static_cast<size_t>(piece);
        }
        return !e;
    }

    PStream* stream;
    char buffer[4096];
    size_t used = 0;
};

// Writes elements depth first without recursion; children in array order.
class Writer {
public:
    // Child links are built once, at construction, and reused by every call.
    explicit Writer(const PXML& document) : doc(document) { doc.LinkChildren(&firstChild, &nextSibling); }

    // Writes each root-level record with its subtree, in array order.
    bool roots(Sink& sink) {
        for (int i = 0; i < doc.Count(); ++i)
            if (doc.GetNode(i)->parent == -1 && !node(sink, i, 0))
                return false;
        return true;
    }

    // Each frame keeps the next child still to be opened, so no recursion is needed. Example at
    // depth 0: an element a with one leaf child b of text "x" gives "<a>\n <b>x</b>\n</a>\n", one
    // space per level. The text of an element with children is not written.
    bool node(Sink& sink, int index, int depth) {
        struct Frame {
            int index;
            int depth;
            int child;
        };
        std::vector<Frame> stack;
        if (!open(sink, index, depth))
            return false;
        stack.push_back({index, depth, firstChild[static_cast<size_t>(index)]});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.child >= 0) {
                int child = top.child;
                top.child = nextSibling[static_cast<size_t>(child)];
                int childDepth = top.depth + 1;
                if (!open(sink, child, childDepth))
                    return false;
                stack.push_back({child, childDepth, firstChild[static_cast<size_t>(child)]});
                continue;
            }
            const PXMLNode* n = doc.GetNode(top.index);
            bool parentOfOthers = firstChild[static_cast<size_t>(top.index)] >= 0;
            if (parentOfOthers ? !sink.blanks(top.depth) : !sink.escaped(n->text))
                return false;
            if (!sink.put("</") || !sink.put(n->name ? n->name : "") || !sink.put(">\n"))
                return false;
            stack.pop_back();
        }
        return true;
    }

private:
    // Attributes are written in list order, with escaped values in double quotes. Only an element
    // with children gets a newline after its opening tag.
    bool open(Sink& sink, int index, int depth) {
        const PXMLNode* n = doc.GetNode(index);
        if (!sink.blanks(depth) || !sink.put("<") || !sink.put(n->name ? n->name : ""))
            return false;
        for (int i = 0; n->attributes && i < n->attributes->Count(); ++i) {
            const PXMLAttr& a = n->attributes->At(i);
            if (!sink.put(" ") || !sink.put(a.name ? a.name : "") || !sink.put("=\"") || !sink.escaped(a.value) ||
                !sink.put("\""))
                return false;
        }
        if (!sink.put(">"))
            return false;
        return firstChild[static_cast<size_t>(index)] < 0 || sink.put("\n");
    }

    const PXML& doc;
    std::vector<int> firstChild;
    std::vector<int> nextSibling;
};

}  // namespace

// ---- parsing

ErrorRef& PXML::ParseFileStrict(ErrorRef& out, const char* path, int flags) {
    out.release();
    // A null or empty path is rejected before anything is opened.
    if (!path || !*path)
        return makeError(out, nullptr, -1, "Empty file name");
    PFileStream stream;
    ErrorRef opened;
    if (stream.OpenFile(opened, path, PAccessRead, PShareRead, POpenExisting))
        return OrvoUtils::wrapError(out, opened, "PXML::ParseFileStrict", -1, "Could not open file %s for parsing.",
                                    path);
    return ParseStreamStrict(out, &stream, flags);
}

// Parses at root level, with -1 as the parent.
ErrorRef& PXML::ParseStreamStrict(ErrorRef& out, PStream* stream, int flags) {
    return ParseAndInsertStreamStrict(out, stream, -1, flags);
}

ErrorRef& PXML::ParseTextStrict(ErrorRef& out, const char* text, int64_t length, int flags) {
    out.release();
    // The length must fit an int scan. A null text is accepted only with length 0 and then reads
    // an empty literal.
    if (length < 0 || length > INT_MAX - 2 || (!text && length > 0))
        return makeError(out, "PXML::ParseTextStrict", -1, "Stream size %lli cannot be parsed",
                         static_cast<long long>(length));
    return Scanner(*this, text ? text : "", static_cast<int>(length), -1, flags, out).run();
}

ErrorRef& PXML::ParseAndInsertStreamStrict(ErrorRef& out, PStream* stream, int parent, int flags) {
    out.release();
    // parent -1 inserts at root level; any other value must be an existing record.
    if (parent >= Count() || parent < -1)
        return makeError(out, nullptr, 4, "Trying to insert XML with non-existent parent tag");
    // A stream that is not open yet is opened here.
    if (!stream->IsOpen()) {
        ErrorRef opened;
        if (stream->Open(opened))
            return OrvoUtils::wrapError(out, opened, "PXML::ParseAndInsertStreamStrict", -1,
                                        "The provided stream could not be opened");
    }
    // Each exit from here on closes the stream, including a stream that was open when the call
    // started; errors from closing go to this chain and are not reported.
    ErrorRef closed;
    int64_t size = stream->GetSize();
    // One read of an int count takes it all, with room for two terminators.
    if (size < 0 || size > INT_MAX - 2) {
        stream->Close(closed);
        return makeError(out, "PXML::ParseAndInsertStreamStrict", -1, "Stream size %lli cannot be parsed",
                         static_cast<long long>(size));
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 2));
    if (!buffer) {
        stream->Close(closed);
        return makeError(out, "PXML::ParseAndInsertStreamStrict", -1, "Could not allocate %lli bytes",
                         static_cast<long long>(size) + 2);
    }
    int got = 0;
    ErrorRef readError;
    // A single read of the whole size; a shorter count is rejected below.
    stream->Read(readError, buffer, static_cast<int>(size), &got);
    if (readError) {
        std::free(buffer);
        stream->Close(closed);
        OrvoUtils::CharString reason = OrvoUtils::errorText(readError);
        return OrvoUtils::wrapError(out, readError, "PXML::ParseAndInsertStreamStrict", -1,
                                    "Error occurred while reading the input stream: %s", reason.c_str());
    }
    if (got < size) {
        std::free(buffer);
        stream->Close(closed);
        return makeError(out, nullptr, 3, "Read data does not match file size (read: %d, file size: %d)", got,
                         static_cast<int>(size));
    }
    // Two NULs after the data, so no scan runs off the buffer.
    buffer[got] = '\0';
    buffer[got + 1] = '\0';
    Scanner(*this, buffer, got, parent, flags, out).run();
    std::free(buffer);
    stream->Close(closed);
    return out;
}

// Runs every check and reduces the error chain to 1 on failure and 0 on success; the details are
// lost.
int PXML::ParseFile(const char* path) {
    ErrorRef e;
    return ParseFileStrict(e, path, AllChecks).isError() ? 1 : 0;
}

int PXML::ParseStream(PStream* stream) {
    ErrorRef e;
    return ParseStreamStrict(e, stream, AllChecks).isError() ? 1 : 0;
}

// ---- writing

int PXML::WriteFile(const char* path) {
    // Opened with "w", which truncates an existing file.
    FILE* file = path ? OrvoUtils::uniFOpen(path, "w") : nullptr;
    if (!file)
        return -1;
    FileSink sink(file);
    bool ok = Writer(*this).roots(sink);
    // Buffered bytes reach the file only at the close: a full disk shows there.
    if (std::fclose(file) != 0)
        ok = false;
    return ok ? 0 : 1;
}

int PXML::WriteStream(PStream* stream) {
    ErrorRef e;
    // An unopened stream is opened first; failure to open returns 1.
    if (!stream->IsOpen() && stream->Open(e))
        return 1;
    StreamSink sink(stream);
    bool ok = Writer(*this).roots(sink);
    // The flush runs even when the writer failed, so bytes already taken are not lost; both
    // results count.
    ok = sink.flush() && ok;
    stream->Close(e);
    return ok ? 0 : 1;
}

// Writes one subtree at the given indentation; the file is left open.
int PXML::WriteNode(int index, FILE* file, int depth) {
    if (index < 0 || index >= Count() || !file)
        return 1;
    FileSink sink(file);
    return Writer(*this).node(sink, index, depth) ? 0 : 1;
}

int PXML::WriteNode(int index, PStream* stream, int depth) {
    if (index < 0 || index >= Count() || !stream)
        return 1;
    StreamSink sink(stream);
    bool ok = Writer(*this).node(sink, index, depth);
    // Buffered bytes are written before returning, and a failed flush counts as a failure.
    return sink.flush() && ok ? 0 : 1;
}

// Stops before any piece that would not fit whole, so no entity is ever cut. Example: with
// destinationSize 6 and text "a&", "a" fits and "&amp;" would need 6 bytes plus the terminator, so
// the result is "a" and 1 is returned. A null text gives "".
int PXML::EscapeText(char* destination, int destinationSize, const char* text, int length) {
    if (!destination || destinationSize < 1)
        return 0;
    int out = 0;
    for (int i = 0; text && i < length; ++i) {
        const char* piece = text + i;
        int n = 1;
        for (const Entity& e : entities)
            if (e.character == text[i]) {
                piece = e.text;
                n = e.length;
                break;
            }
        if (out + n > destinationSize - 1)
            break;
        std::memcpy(destination + out, piece, static_cast<size_t>(n));
        out += n;
    }
    destination[out] = '\0';
    return out;
}
