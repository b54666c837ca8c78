// The system's own light markup ("ZelanMarkdown"): a line-based text of
// headings, lists, block quotes and paragraphs with '*'/'_' emphasis, parsed
// into a tree of MarkupNode and handed to a ZNMTranslator.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "installer/ui/textformats/znmtranslator.h"

namespace OrvoUtils {
class StringBuilder;
}

enum MarkupOptionFlags : uint8_t {
    MarkupListContinuesText = 0x01,  // a list line right below a plain line joins the paragraph
    MarkupAlphaLists = 0x02,         // "a." to "z." start alphabetic list items
    MarkupKeepGoing = 0x04,          // build and finalize after a problem (still reported)
    MarkupCheckUtf8 = 0x08,          // reject lines that are not UTF-8
};

struct MarkupOptions {
    uint8_t flags;
    int tabWidth;
    int joinChar;
    OrvoUtils::StringBuilder* debug;  // not owned; gets tokens and trees when set

    MarkupOptions();
};

enum MarkupNodeKind : int {
    MarkupNone = 0,
    MarkupBlank = 1,
    MarkupDoc = 2,
    MarkupPlain = 3,
    MarkupParagraph = 4,
    MarkupBold = 5,
    MarkupItalic = 6,
    MarkupBulletList = 7,
    MarkupNumberedList = 8,
    MarkupAlphaList = 9,
    MarkupListItem = 10,
    MarkupH1 = 11,
    MarkupH6 = 16,
    MarkupBlockquote = 17,
    MarkupComposite = 18,
};

// The four-character name of a kind, as the debug listing writes it.
const char* markupKindName(int kind);

// The result of MarkupDocument::parse; 0 means success. Results merge by OR.
typedef unsigned MarkupParseFlags;
enum : unsigned {
    MarkupNoText = 0x01,          // no text was given
    MarkupEmptyText = 0x02,       // the text or a block's token range is empty
    MarkupNoBlock = 0x08,         // a list without items, or a token that starts no block
    MarkupLoneEmphasis = 0x10,    // two or more markers of one kind but no emphasis run
    MarkupNotUtf8 = 0x20,         // a line holds bytes that are not UTF-8
    MarkupTooDeep = 0x40,         // lists and quotes nest deeper than maxMarkupNesting
};

// Lists and block quotes nested deeper than this are refused, so that the
// recursive building, finalizing and walking stay within a small stack.
const int maxMarkupNesting = 64;

struct MarkupToken {
    OrvoUtils::CharString line;  // raw line; null when empty
    OrvoUtils::CharString text;  // the line after its marker; may be null
    int kind;
    int indent;

    MarkupToken() : kind(MarkupNone), indent(0) {}
};

class MarkupNode {
public:
    int kind;
    OrvoUtils::CharString text;  // null when the node has none
    PArray<MarkupNode*>* children;  // owned, created with the first child

    explicit MarkupNode(int nodeKind, const OrvoUtils::CharString& nodeText = OrvoUtils::CharString());
    ~MarkupNode();
    MarkupNode(const MarkupNode&) = delete;
    MarkupNode& operator=(const MarkupNode&) = delete;

    void addChild(MarkupNode* child);  // takes ownership
    int childCount() const { return children ? children->count : 0; }
    MarkupNode* child(int i) const { return children->items[i]; }
    void deleteTree();  // deletes the children and their subtrees
};

struct EmphasisRun {
    OrvoUtils::CharString text;
    int kind;  // MarkupPlain, MarkupBold or MarkupItalic

    EmphasisRun() : kind(MarkupPlain) {}
    EmphasisRun(const OrvoUtils::CharString& runText, int runKind) : text(runText), kind(runKind) {}
};

// The text cut into plain, bold and italic runs.
void splitEmphasis(const char* text, PArray<EmphasisRun>& runs);
// Occurrences of c not hidden by a backslash.
int countUnescaped(const char* text, char c);
// Indentation level of a raw line.
int measureIndent(const char* line, int tabWidth);
// One line per node, children below their parent.
void dumpMarkupTree(OrvoUtils::StringBuilder& out, const MarkupNode* node, int depth);

class MarkupDocument {
public:
    explicit MarkupDocument(MarkupOptions options = MarkupOptions());
    ~MarkupDocument();
    MarkupDocument(const MarkupDocument&) = delete;
    MarkupDocument& operator=(const MarkupDocument&) = delete;

    // Builds a new tree from a NUL-terminated UTF-8 text. Any flag means
    // the text must not be shown.
    MarkupParseFlags parse(const char* text);
    // Walks the tree into the translator; nothing before the first parse.
    void translate(ZNMTranslator& translator);

    const MarkupNode* getRoot() const { return root; }

private:
    void tokenize(const char* text);
    int classifyLine(const char* line, OrvoUtils::CharString& text) const;
    MarkupParseFlags checkCharacters() const;
    int findBlockEnd(int start, int limit) const;
    MarkupParseFlags buildTopology(MarkupNode* parent, int first, int last);
    MarkupParseFlags buildList(MarkupNode* list, int first, int last);
    int joinItemText(int first, int end);
    MarkupNode* buildBlockquote(int first, int last, MarkupParseFlags& result);
    MarkupParseFlags finalize(MarkupNode* node);
    void translateNode(ZNMTranslator& translator, const MarkupNode* node);
    OrvoUtils::CharString scratchText() const;

    MarkupOptions options;
    bool finalizeTree;  // off for the nested documents of block quotes
    int nesting;        // lists and quotes open around the part being built
    OrvoUtils::StringBuilder* scratch;
    MarkupNode* root;
    PArray<MarkupToken> tokens;
};
