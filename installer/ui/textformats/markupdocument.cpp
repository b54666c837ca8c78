/*
 * Parses a markdown-like text into a tree of MarkupNode and walks the tree to drive a
 * ZNMTranslator. parse strips carriage returns, tokenize makes one token per line with kind, text
 * and indent, an optional check rejects invalid UTF-8, buildTopology groups tokens into blocks
 * with findBlockEnd, building lists through buildList and block quotes through a nested
 * MarkupDocument, and finalize splits bold and italic runs into child nodes. Results are bit
 * flags; without MarkupKeepGoing a failing step stops the later ones. Tokens live only during
 * parse, while scratch, the shared buffer for joined text, also sizes the hint translate passes
 * on.
 */
#include "installer/ui/textformats/markupdocument.h"

#include <cstring>

#include "utils/stringbuilder.h"
#include "utils/stringutils.h"
#include "utils/textconv.h"

using OrvoUtils::CharString;
using OrvoUtils::StringBuilder;

namespace {

// The characters isspace knows in the C locale, without depending on the locale or on the
// signedness of char.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// List markers need one of these right after them.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isListKind(int kind) { return kind == MarkupBulletList || kind == MarkupNumberedList || kind == MarkupAlphaList; }
bool isHeading(int kind) { return kind >= MarkupH1 && kind <= MarkupH6; }
bool isOrderedKind(int kind) { return kind == MarkupNumberedList || kind == MarkupAlphaList; }

// The text after leading white space; null when nothing remains.
CharString skipped(const char* s) {
    while (isSpace(*s))
        ++s;
    return *s ? CharString(s) : CharString();
}

CharString textPart(const char* text, size_t n) { return CharString(text, static_cast<int>(n)); }

struct EmphasisMarker {
    // Either character makes the marker; length is how often it repeats and kind the node it
    // produces.
    char first;
    char second;
    size_t length;
    int kind;
};

// Italic is tried first, but a single marker followed by the same character is rejected, so a
// doubled marker falls through to bold.
const EmphasisMarker italicMarker = {'*', '_', 1, MarkupItalic};
const EmphasisMarker boldMarker = {'*', '_', 2, MarkupBold};

void addPending(StringBuilder& pending, PArray<EmphasisRun>& runs) {
    // Pending plain text becomes a run of its own, and the builder is emptied for the next.
    runs.Add(EmphasisRun(pending.toString(), MarkupPlain));
    pending.clear();
}

// Tries a run of the marker at pos; returns the characters it consumed, 0
// when the marker does not open there.
size_t matchEmphasisRun(const char* text, size_t n, size_t pos, const EmphasisMarker& marker, StringBuilder& pending,
                        PArray<EmphasisRun>& runs) {
    char c = text[pos];
    size_t length = marker.length;
    if (c != marker.first && c != marker.second)
        return 0;
    for (size_t i = 1; i < length; ++i)
        if (pos + i >= n || text[pos + i] != c)
            return 0;
    // An opener at the very end of the text, or followed by one more marker character, does not
    // open.
    if (pos + length >= n || text[pos + length] == c)
        return 0;

    size_t start = pos + length;
    size_t q = start;
    // q moves before each test, over an escaped pair at once, so the run holds at least one
    // character and an escaped marker never closes it. For "x *a* y" at pos 2: start is 3, q
    // reaches 4, finds '*' followed by a space, records italic "a" and returns 1 + 2 = 3.
    while (q < n) {
        q += (text[q] == '\\' && q + 1 < n) ? 2 : 1;
        bool closes = q + length <= n;
        for (size_t i = 0; closes && i < length; ++i)
            closes = text[q + i] == c;
        if (closes && (q + length == n || text[q + length] != c)) {
            if (!pending.isEmpty())
                addPending(pending, runs);
            runs.Add(EmphasisRun(textPart(text + start, q - start), marker.kind));
            return q - start + 2 * length;
        }
    }

    // Not closed: the marker and the rest of the text are plain.
    if (!pending.isEmpty()) {
        pending.append(text + pos, static_cast<int64_t>(n - pos));
        addPending(pending, runs);
    } else if (runs.count == 0) {
        runs.Add(EmphasisRun(textPart(text + pos, n - pos), MarkupPlain));
    } else {
        runs[runs.count - 1].text.appendPart(text + pos, static_cast<int>(n - pos));
    }
    // Consuming up to n ends the loop in splitEmphasis.
    return n - pos;
}

// Indexed by kind value, so the order must follow the kinds from 0 to MarkupComposite.
const char* const kindNames[] = {"NONE", "BLNK", "DOC ", "PLN ", "PAR ", "BOLD", "ITAL", "UNLI", "OLNU", "OLAL",
                                 " LI ", " H1 ", " H2 ", " H3 ", " H4 ", " H5 ", " H6 ", "BLKQ", "CMPS"};

}  // namespace

const char* markupKindName(int kind) {
    // Kinds outside the table read as NONE.
    if (kind < 0 || kind > MarkupComposite)
        return kindNames[0];
    return kindNames[kind];
}

// Lists may continue a paragraph's text and lettered lists are recognised; four spaces make one
// indent level.
MarkupOptions::MarkupOptions() : flags(MarkupListContinuesText | MarkupAlphaLists), tabWidth(4), joinChar(10), debug(nullptr) {}

MarkupNode::MarkupNode(int nodeKind, const CharString& nodeText) : kind(nodeKind), text(nodeText), children(nullptr) {}

MarkupNode::~MarkupNode() { deleteTree(); }

void MarkupNode::addChild(MarkupNode* child) {
    // Children are created on first use, so a leaf holds no array.
    if (!children)
        children = new PArray<MarkupNode*>();
    children->Add(child);
}

void MarkupNode::deleteTree() {
    if (!children)
        return;
    // Each child's destructor frees its own subtree.
    for (int i = 0; i < children->count; ++i)
        delete children->items[i];
    delete children;
    children = nullptr;
}

void splitEmphasis(const char* text, PArray<EmphasisRun>& runs) {
    // runs is emptied first; null text yields no runs.
    runs.Resize(0);
    if (!text)
        return;
    size_t n = std::strlen(text);
    StringBuilder pending(64);
    size_t pos = 0;
    while (pos < n) {
        // An escaped pair goes to the plain text as it is, so the escaped character opens nothing.
        if (text[pos] == '\\' && pos + 1 < n) {
            pending.append(text + pos, 2);
            pos += 2;
            continue;
        }
        size_t used = matchEmphasisRun(text, n, pos, italicMarker, pending, runs);
        if (used == 0)
            used = matchEmphasisRun(text, n, pos, boldMarker, pending, runs);
        if (used == 0) {
            pending.append(text[pos++]);
            continue;
        }
        pos += used;
        // The character after a run never opens the next one.
        if (pos < n)
            pending.append(text[pos++]);
    }
    // For "x *a* y" the runs come out as plain "x ", italic "a" and plain " y", the space after
    // the run taken as plain.
    if (!pending.isEmpty())
        addPending(pending, runs);
}

int countUnescaped(const char* text, char c) {
    int count = 0;
    if (!text)
        return 0;
    // A backslash hides the next character and a lone one at the end stops the count, so "a\*b*c*"
    // counts 2 stars.
    for (const char* p = text; *p; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0')
                break;
            ++p;
        } else if (*p == c) {
            ++count;
        }
    }
    return count;
}

int measureIndent(const char* line, int tabWidth) {
    if (!line)
        return 0;
    int levels = 0;
    int blanks = 0;
    // A tab is one level and drops any spaces before it; every tabWidth spaces make one more. With
    // tabWidth 4, six spaces give 1, two spaces also give 1 through the rule below, and no white
    // space gives 0.
    for (const char* p = line; isSpace(*p); ++p) {
        if (*p == '\t') {
            ++levels;
            blanks = 0;
        } else if (*p == ' ' && ++blanks >= tabWidth) {
            ++levels;
            blanks = 0;
        }
    }
    if (levels == 0 && blanks > 0)
        return 1;
    return levels;
}

void dumpMarkupTree(StringBuilder& out, const MarkupNode* node, int depth) {
    if (!node)
        return;
    // Each depth adds one "|     " column before the +[KIND] line.
    for (int i = 0; i < depth; ++i)
        out.append("|     ");
    out.append("+[").append(markupKindName(node->kind)).append("]");
    if (!node->text.isEmpty())
        out.append(" : ").append(node->text);
    out.append('\n');
    for (int i = 0; i < node->childCount(); ++i)
        dumpMarkupTree(out, node->child(i), depth + 1);
}

MarkupDocument::MarkupDocument(MarkupOptions documentOptions)
    : options(documentOptions),
      finalizeTree(true),
      nesting(0),
      scratch(new StringBuilder(8192, 1.6f)),
      root(nullptr) {}

MarkupDocument::~MarkupDocument() {
    delete root;
    delete scratch;
}

CharString MarkupDocument::scratchText() const { return scratch->toString(); }

MarkupParseFlags MarkupDocument::parse(const char* text) {
    // Null and empty text return before root is touched, so a previous tree stays.
    if (!text)
        return MarkupNoText;
    if (!*text)
        return MarkupEmptyText;

    // The copy lets carriage returns be removed in place while the caller's text is left alone.
    CharString copy(text);
    OrvoUtils::removeChar(copy.getBuffer(), '\r', -1);
    tokenize(copy.c_str());

    StringBuilder* debug = options.debug;
    if (debug) {
        for (int i = 0; i < tokens.count; ++i) {
            // Each token line shows its index, kind and the block end findBlockEnd would give it.
            debug->appendFormat("%4d : [%s] (%4d)", i, markupKindName(tokens[i].kind), findBlockEnd(i, tokens.count));
            if (!tokens[i].text.isEmpty())
                debug->append(' ').append(tokens[i].text);
            debug->append('\n');
        }
    }

    MarkupParseFlags result = 0;
    if (options.flags & MarkupCheckUtf8)
        result = checkCharacters();

    scratch->clear();
    // At least the input length plus one; translate later hands this block size to the translator
    // as its size hint.
    int64_t needed = static_cast<int64_t>(std::strlen(text)) + 1;
    if (needed > scratch->getBlockSize())
        scratch->setBlockSize(needed);
    delete root;
    // root is replaced even when the UTF-8 check failed, so a failed parse leaves an empty
    // document node.
    root = new MarkupNode(MarkupDoc);

    bool keepGoing = options.flags & MarkupKeepGoing;
    // A failed check skips building unless MarkupKeepGoing is set; finalize likewise runs only on
    // success or with keepGoing, and never in a nested quote document.
    if (result == 0 || keepGoing)
        result |= buildTopology(root, 0, tokens.count);
    if (debug) {
        debug->append("\n\n============ Topology Tree: ============\n\n");
        dumpMarkupTree(*debug, root, 0);
        debug->append("\n\n");
    }
    if ((result == 0 || keepGoing) && finalizeTree)
        result |= finalize(root);
    if (debug) {
        debug->append("\n\n============ Finalized Tree: ============\n\n");
        dumpMarkupTree(*debug, root, 0);
        debug->append("\n\n");
    }
    // Tokens are freed, so findBlockEnd and the builders work only during parse.
    tokens.Free();
    return result;
}

void MarkupDocument::tokenize(const char* text) {
    tokens.Free();
    const char* p = text;
    for (;;) {
        // Each newline ends a token; the last line needs none.
        const char* end = std::strchr(p, '\n');
        if (!end)
            end = p + std::strlen(p);
        MarkupToken token;
        token.line = textPart(p, static_cast<size_t>(end - p));
        const char* first = token.line.c_str();
        // The kind comes from the line after its leading white space, the indent from the full
        // line, and a line of only white space becomes a blank token.
        while (first && isSpace(*first))
            ++first;
        if (first && *first) {
            token.kind = classifyLine(first, token.text);
            token.indent = measureIndent(token.line.c_str(), options.tabWidth);
        } else {
            token.kind = MarkupBlank;
        }
        tokens.Add(token);
        if (*end == '\0')
            break;
        p = end + 1;
    }
    // The list always ends with a blank token.
    if (!tokens[tokens.count - 1].line.isNull()) {
        MarkupToken blank;
        blank.kind = MarkupBlank;
        tokens.Add(blank);
    }
}

int MarkupDocument::classifyLine(const char* s, CharString& text) const {
    // Checked first: with MarkupAlphaLists, "a. apple" is a lettered item with text "apple".
    if ((options.flags & MarkupAlphaLists) && s[0] >= 'a' && s[0] <= 'z' && s[1] == '.' &&
        (isBlank(s[2]) || s[2] == '\0')) {
        text = skipped(s + 2);
        return MarkupAlphaList;
    }
    if (s[0] == '#') {
        // "### Title" is H3 with "Title"; with seven or more, as in "#######x", it is H6 and the
        // text starts after the sixth '#', here "#x".
        int n = 0;
        while (s[n] == '#')
            ++n;
        if (n <= 6) {
            text = skipped(s + n);
            return MarkupH1 + n - 1;
        }
        text = skipped(s + 6);
        return MarkupH6;
    }
    if (s[0] == '*' || s[0] == '+' || s[0] == '-') {
        // "- x" is a bullet item, while "-x" is plain text holding the whole line.
        if (isBlank(s[1])) {
            text = skipped(s + 1);
            return MarkupBulletList;
        }
        text = s;
        return MarkupPlain;
    }
    if (isDigit(s[0])) {
        int n = 0;
        while (isDigit(s[n]))
            ++n;
        // "12. x" is numbered; "12.x" or "2024" stay plain.
        if (s[n] == '.' && isBlank(s[n + 1])) {
            text = skipped(s + n + 1);
            return MarkupNumberedList;
        }
        text = s;
        return MarkupPlain;
    }
    if (s[0] == '>') {
        // The character right after '>' is dropped, whatever it is.
        text = (s[1] != '\0' && s[2] != '\0') ? CharString(s + 2) : CharString();
        return MarkupBlockquote;
    }
    // Plain text keeps the line from its first non-space character.
    text = s;
    return MarkupPlain;
}

MarkupParseFlags MarkupDocument::checkCharacters() const {
    for (int i = 0; i < tokens.count; ++i) {
        const char* p = tokens[i].line.c_str();
        if (!p)
            continue;
        while (*p) {
            // A 0 length marks a byte that starts no valid sequence, and the first one ends the
            // check; tokens without a line are skipped.
            int n = OrvoUtils::utf8CharLength(p);
            if (n == 0)
                return MarkupNotUtf8;
            p += n;
        }
    }
    return 0;
}

// Looks no further than limit: the callers cap the block there anyway, and
// inside list items an unbounded look would make building quadratic.
int MarkupDocument::findBlockEnd(int start, int limit) const {
    // Returns the index of the block's last token; blank lines and headings are blocks of one
    // token. Fresh follows a line at the block's level, Nested lines deeper than it, AfterBlank
    // blank lines and Lazy plain continuation lines; the first line none of them accepts ends the
    // block before it.
    const int kind = tokens[start].kind;
    const int indent = tokens[start].indent;
    if (kind == MarkupBlank || isHeading(kind))
        return start;

    const bool listContinues = options.flags & MarkupListContinuesText;
    enum { Fresh, Nested, AfterBlank, Lazy } state = Fresh;
    bool seenBlank = false;
    const int scanEnd = limit < tokens.count - 1 ? limit : tokens.count - 1;
    for (int j = start + 1; j <= scanEnd; ++j) {
        const MarkupToken& t = tokens[j];
        const bool blank = t.kind == MarkupBlank;
        const bool plain = t.kind == MarkupPlain;
        const bool list = isListKind(t.kind);
        bool stop = false;
        switch (state) {
        case Fresh:
            // In Fresh a plain paragraph stops at a block quote, and at a list line unless
            // MarkupListContinuesText is set.
            if (blank)
                state = AfterBlank;
            else if (plain)
                state = Lazy;
            else if (t.indent < indent)
                stop = true;
            else if (kind == MarkupPlain && (t.kind == MarkupBlockquote || (!listContinues && list)))
                stop = true;
            else
                state = t.indent == indent ? Fresh : Nested;
            break;
        case Nested:
            if (blank)
                state = AfterBlank;
            else if (t.indent < indent) {
                if (plain)
                    state = Lazy;
                else
                    stop = true;
            }
            break;
        case AfterBlank:
            // After a blank only deeper lines or another item of the same list kind continue. For
            // "- a", "- b", blank, "text" the plain line stops the list, which ends at index 2,
            // the blank.
            seenBlank = true;
            if (blank)
                break;
            if (t.indent > indent)
                state = Nested;
            else if (t.indent == indent && t.kind == kind && kind != MarkupPlain)
                state = Fresh;
            else
                stop = true;
            break;
        case Lazy:
            if (plain)
                break;
            if (blank)
                state = AfterBlank;
            else if (kind == MarkupPlain && t.kind == MarkupBlockquote)
                stop = true;
            else if (t.indent < indent)
                stop = true;
            else if (t.indent > indent)
                state = Nested;
            else if (t.kind == kind ||
                     (!seenBlank && ((kind == MarkupBulletList && isOrderedKind(t.kind)) ||
                                     (t.kind == MarkupBulletList && isOrderedKind(kind)))))
                state = Fresh;
            else if (!(kind == MarkupPlain && listContinues && !seenBlank && list))
                stop = true;
            break;
        }
        if (stop)
            return j - 1;
    }
    // Capped by limit, the block runs to the cap; otherwise to the last token, leaving out the
    // terminating blank.
    if (scanEnd < tokens.count - 1)
        return scanEnd > start ? scanEnd : start;
    int last = tokens.count - 1;
    if (tokens[last].kind == MarkupBlank && last > start)
        --last;
    return last;
}

MarkupParseFlags MarkupDocument::buildTopology(MarkupNode* parent, int first, int last) {
    if (last < first)
        return MarkupEmptyText;
    const bool keepGoing = options.flags & MarkupKeepGoing;
    // Capped to the last token; blank tokens between blocks are skipped.
    const int end = last < tokens.count - 1 ? last : tokens.count - 1;
    const char join = static_cast<char>(options.joinChar);
    MarkupParseFlags result = 0;
    for (int i = first; i <= end; ++i) {
        const MarkupToken& token = tokens[i];
        const int kind = token.kind;
        if (kind == MarkupBlank)
            continue;
        MarkupNode* node = nullptr;
        if (kind == MarkupPlain) {
            // Continuation lines are joined with joinChar, plain ones by their text and others by
            // the whole line, so a list line inside a paragraph keeps its marker as text.
            int e = findBlockEnd(i, end);
            scratch->clear();
            scratch->append(token.text);
            bool holdsBlank = false;
            for (int k = i + 1; k <= e; ++k) {
                const MarkupToken& next = tokens[k];
                holdsBlank = holdsBlank || next.kind == MarkupBlank;
                if (next.text.isEmpty())
                    continue;
                scratch->append(join);
                scratch->append(next.kind == MarkupPlain ? next.text : next.line);
            }
            // A block that takes in a blank token becomes a paragraph; one without stays plain.
            node = new MarkupNode(holdsBlank ? MarkupParagraph : MarkupPlain, scratchText());
            i = e;
        } else if (isListKind(kind) || kind == MarkupBlockquote) {
            // Capped like paragraphs: inside a list item the block must not
            // reach into the next item.
            int e = findBlockEnd(i, end);
            // Too deep a nesting flags MarkupTooDeep and skips the whole block.
            if (nesting >= maxMarkupNesting) {
                result |= MarkupTooDeep;
            } else if (kind == MarkupBlockquote) {
                node = buildBlockquote(i, e, result);
            } else {
                node = new MarkupNode(kind);
                ++nesting;
                result |= buildList(node, i, e);
                --nesting;
            }
            i = e;
        } else if (isHeading(kind)) {
            node = new MarkupNode(kind, token.text);
        } else {
            // Any other kind flags MarkupNoBlock.
            result |= MarkupNoBlock;
        }
        if (node)
            parent->addChild(node);
        // Without keepGoing the first failure returns, leaving the nodes built so far in the tree.
        if (result != 0 && !keepGoing)
            return result;
    }
    return result;
}

int MarkupDocument::joinItemText(int first, int end) {
    scratch->clear();
    // The item's first line plus the plain lines right after it; a blank or any other line stops
    // the join, and the count tells buildList where the item's nested blocks begin.
    scratch->append(tokens[first].text);
    int lines = 1;
    for (int k = first + 1; k <= end && tokens[k].kind == MarkupPlain; ++k) {
        scratch->append(static_cast<char>(options.joinChar));
        scratch->append(tokens[k].text);
        ++lines;
    }
    return lines;
}

MarkupParseFlags MarkupDocument::buildList(MarkupNode* list, int first, int last) {
    const bool keepGoing = options.flags & MarkupKeepGoing;
    const int indent = tokens[first].indent;
    PArray<int> starts;
    bool passedBlank = false;
    int blanks = 0;
    for (int i = first; i <= last; ++i) {
        const MarkupToken& t = tokens[i];
        if (t.kind == MarkupBlank) {
            passedBlank = true;
            ++blanks;
        } else if (t.indent == indent && (t.kind == list->kind || (!passedBlank && isListKind(t.kind)))) {
            starts.Add(i);
        }
    }
    if (starts.count == 0)
        return MarkupNoBlock;

    // Enough blanks to separate every item make a loose list with paragraph text: three items with
    // two blanks give paragraphs, three items with one blank plain text.
    const int textKind = (blanks != 0 && blanks >= starts.count - 1) ? MarkupParagraph : MarkupPlain;
    MarkupParseFlags result = 0;
    for (int n = 0; n < starts.count; ++n) {
        int start = starts[n];
        // An item ends before the next start; the last one runs to last.
        int end = n + 1 < starts.count ? starts[n + 1] - 1 : last;
        int lines = joinItemText(start, end);
        MarkupNode* item = new MarkupNode(MarkupListItem);
        item->addChild(new MarkupNode(textKind, scratchText()));
        // Lines after the joined text are parsed as blocks inside the item.
        if (start + lines <= end)
            result |= buildTopology(item, start + lines, end);
        if (result != 0 && !keepGoing) {
            // Without keepGoing the failed item is dropped while earlier items stay.
            delete item;
            break;
        }
        list->addChild(item);
    }
    return result;
}

MarkupNode* MarkupDocument::buildBlockquote(int first, int last, MarkupParseFlags& result) {
    scratch->clear();
    // The quote's lines are joined with newlines, their markers already stripped by classifyLine;
    // an empty text still adds a line end so blank lines survive.
    for (int k = first; k <= last; ++k) {
        if (!tokens[k].text.isEmpty())
            scratch->append(tokens[k].text);
        scratch->append('\n');
    }
    MarkupOptions inner = options;
    // The quote is parsed as a document of its own with lists never continuing text, two spaces
    // per indent level and one more nesting level, which keeps MarkupTooDeep counting through
    // quotes within quotes.
    inner.flags &= static_cast<uint8_t>(~MarkupListContinuesText);
    inner.tabWidth = 2;
    MarkupDocument quoted(inner);
    // The enclosing finalization reaches the quote's nodes later.
    quoted.finalizeTree = false;
    quoted.nesting = nesting + 1;
    MarkupParseFlags quotedResult = quoted.parse(scratch->getText());
    result |= quotedResult;

    MarkupNode* quote = nullptr;
    if (quotedResult == 0 || (options.flags & MarkupKeepGoing)) {
        // The root is taken over and cleared so the destructor of quoted does not free it.
        quote = quoted.root;
        quoted.root = nullptr;
    }
    if (!quote)
        quote = new MarkupNode(MarkupBlockquote);
    // On failure without keepGoing an empty node is used; either way the node is retyped from
    // document to block quote.
    quote->kind = MarkupBlockquote;
    return quote;
}

MarkupParseFlags MarkupDocument::finalize(MarkupNode* node) {
    MarkupParseFlags result = 0;
    PArray<EmphasisRun> runs;
    // Loops because a plain node may take on a run's text that holds more emphasis.
    while (!node->text.isEmpty()) {
        const char* text = node->text.c_str();
        // Fewer than two unescaped markers of each kind cannot form a run, so only escapes are
        // undone, turning "\#" into "#".
        if (countUnescaped(text, '*') < 2 && countUnescaped(text, '_') < 2) {
            if (std::strchr(text, '\\'))
                OrvoUtils::unescapeChars(node->text.getBuffer(), '\\', "\\*_#+-.");
            break;
        }
        splitEmphasis(text, runs);
        if (runs.count == 0)
            break;
        if (runs.count == 1) {
            const EmphasisRun& run = runs[0];
            // A single run equal to the whole text means the markers matched nothing:
            // MarkupLoneEmphasis is flagged and the text kept.
            if (run.text.c_str() && std::strcmp(run.text.c_str(), text) == 0) {
                result |= MarkupLoneEmphasis;
                break;
            }
            if (node->kind == MarkupPlain) {
                // The run replaces the node, whose new text may hold more.
                node->kind = run.kind;
                node->text = run.text;
                continue;
            }
            // Other kinds, such as headings, keep their kind and hand the run to a new child.
            node->text = CharString();
            node->addChild(new MarkupNode(run.kind, run.text));
            break;
        }
        // Several runs become children and a plain node turns composite: "see **this** now" gives
        // plain "see ", bold "this" and plain " now".
        node->text = CharString();
        for (int i = 0; i < runs.count; ++i)
            node->addChild(new MarkupNode(runs[i].kind, runs[i].text));
        if (node->kind == MarkupPlain)
            node->kind = MarkupComposite;
        break;
    }
    // Children are finalized afterwards, including the ones just added, so their escapes are
    // undone there.
    for (int i = 0; i < node->childCount(); ++i)
        result |= finalize(node->child(i));
    return result;
}

void MarkupDocument::translate(ZNMTranslator& translator) {
    // Without a parse there is no root and nothing is called.
    if (!root)
        return;
    translator.reserve(static_cast<uint64_t>(scratch->getBlockSize()));
    translateNode(translator, root);
}

namespace {

// The begin or end operation of a node kind; plain, blank and kindless
// nodes have none.
void callOperation(ZNMTranslator& translator, int kind, bool begin) {
    switch (kind) {
    case MarkupDoc: begin ? translator.beginDocument() : translator.endDocument(); break;
    case MarkupParagraph: begin ? translator.beginParagraph() : translator.endParagraph(); break;
    case MarkupBold: begin ? translator.beginBold() : translator.endBold(); break;
    case MarkupItalic: begin ? translator.beginItalic() : translator.endItalic(); break;
    case MarkupBulletList:
    case MarkupNumberedList:
    case MarkupAlphaList:
        // The offset from MarkupBulletList is the kind the translator gets, 0 for bullets.
        begin ? translator.beginList(kind - MarkupBulletList) : translator.endList(kind - MarkupBulletList);
        break;
    case MarkupListItem: begin ? translator.beginListItem() : translator.endListItem(); break;
    case MarkupBlockquote: begin ? translator.beginBlockquote() : translator.endBlockquote(); break;
    case MarkupComposite: begin ? translator.beginComposite() : translator.endComposite(); break;
    default:
        if (isHeading(kind))
            begin ? translator.beginHeading(kind - MarkupH1 + 1) : translator.endHeading(kind - MarkupH1 + 1);
        break;
    }
}

}  // namespace

void MarkupDocument::translateNode(ZNMTranslator& translator, const MarkupNode* node) {
    // Begin, the node's own text, the children, then end, so a node's text always comes before its
    // children's.
    callOperation(translator, node->kind, true);
    if (!node->text.isEmpty())
        translator.addText(node->text.c_str());
    for (int i = 0; i < node->childCount(); ++i)
        translateNode(translator, node->child(i));
    callOperation(translator, node->kind, false);
}
