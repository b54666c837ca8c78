/*
 * Turns the calls of a markup tree walk (headings, lists, items, paragraphs, bold, italic,
 * composites and text) into plain text held in an output builder. A stack of list levels numbers
 * the items and sets their indentation. With PlainTextCollect, text and style escapes inside any
 * open run wait in a second builder and are handed to addText in one piece when the outermost run
 * closes. With PlainTextWrap, each text is filled greedily to lineWidth, and its lines below the
 * first are indented to line up after the item marker.
 */
#include "installer/ui/textformats/plaintexttranslator.h"

#include <cstring>

using OrvoUtils::CharString;
using OrvoUtils::StringBuilder;

namespace {

// ANSI escapes that start and reset bold output, used only with PlainTextEscapes.
const char* const startEscape = "\033[1m";
const char* const endEscape = "\033[0m";

// Counts the digits of the absolute value, with at least one digit: 0 gives 1 and 123 gives 3. The
// negation is done in long long, so INT_MIN does not overflow.
int decimalDigits(int value) {
    int digits = 1;
    for (long long v = value < 0 ? -static_cast<long long>(value) : value; v >= 10; v /= 10)
        ++digits;
    return digits;
}

}  // namespace

PlainTextOptions::PlainTextOptions()
    : flags(PlainTextIndentLists), indentChar('\t'), bulletChar('-'), indentWidth(1), lineWidth(0) {}

// Kind 1 writes counter+1 (counter 0 gives "1. "), kind 2 a letter (counter 2 gives "c. "), and
// any other kind writes the bullet. The counter then advances, so it equals the number just shown.
// The numbered value is widened so that INT_MAX + 1 does not overflow.
void appendListMarker(StringBuilder& out, ListLevel& level, char bulletChar) {
    if (level.kind == 1) {
        out.appendNumber(static_cast<int64_t>(level.counter) + 1).append('.');
    } else if (level.kind == 2) {
        // Past 'z' the letters run on into '{', '|', ...: there is no wrap-around.
        out.append(static_cast<char>('a' + level.counter)).append('.');
    } else {
        out.append(bulletChar);
    }
    out.append(' ');
    ++level.counter;
}

InstallerPlainTextTranslator::InstallerPlainTextTranslator(const PlainTextOptions& translatorOptions)
    : options(translatorOptions),
      paragraphDepth(0),
      compositeDepth(0),
      boldDepth(0),
      italicDepth(0),
      lists(16),
      bulletChar(translatorOptions.bulletChar),
      afterMarker(false),
      textSeen(false),
      output(16384),
      collect(256) {}

InstallerPlainTextTranslator::~InstallerPlainTextTranslator() = default;

// A run is any open paragraph, composite, bold or italic; collected text is flushed only once all
// of them have closed.
bool InstallerPlainTextTranslator::insideRun() const {
    return paragraphDepth != 0 || compositeDepth != 0 || boldDepth != 0 || italicDepth != 0;
}

StringBuilder& InstallerPlainTextTranslator::collectTarget() {
    return (options.flags & PlainTextCollect) ? collect : output;
}

// The collect buffer is cleared only when the outermost run opens, so nested runs add to the same
// pending text.
void InstallerPlainTextTranslator::startRun(uint8_t& depth) {
    if ((options.flags & PlainTextCollect) && !insideRun())
        collect.clear();
    ++depth;
}

// The guard keeps an unmatched end from wrapping the depth below zero.
void InstallerPlainTextTranslator::endRun(uint8_t& depth) {
    if (depth > 0)
        --depth;
    flushCollected();
}

void InstallerPlainTextTranslator::flushCollected() {
    if (!(options.flags & PlainTextCollect) || insideRun())
        return;
    const char* text = collect.getText();
    addText(text ? text : "");
    collect.clear();
}

void InstallerPlainTextTranslator::beginHeading(int) {
    afterMarker = false;
    if (options.flags & PlainTextEscapes)
        output.append(startEscape);
}

void InstallerPlainTextTranslator::endHeading(int) {
    if (options.flags & PlainTextEscapes)
        output.append(endEscape);
    output.append("\n\n");
}

void InstallerPlainTextTranslator::beginList(int kind) {
    lists.Add(ListLevel{0, kind});
    afterMarker = true;
    textSeen = false;
}

void InstallerPlainTextTranslator::endList(int) {
    // An endList with no open list is ignored.
    if (lists.count == 0)
        return;
    lists[lists.count - 1].counter = -1;
    lists.Resize(lists.count - 1);
}

// Empty output counts as the start of a line.
bool InstallerPlainTextTranslator::atLineStart() const {
    const int64_t length = output.getLength();
    return length == 0 || output.getText()[length - 1] == '\n';
}

void InstallerPlainTextTranslator::beginListItem() {
    afterMarker = true;
    textSeen = false;
    // Unwrapped texts end no line of their own: an item nested in another
    // starts a line of its own, not on its parent's text.
    if (!(options.flags & PlainTextWrap) && !atLineStart())
        output.append('\n');
    if ((options.flags & PlainTextIndentLists) && lists.count > 1 && options.indentWidth > 0)
        output.appendRepeated(options.indentChar, static_cast<int64_t>(lists.count - 1) * options.indentWidth);
    // An item outside any list gets a fresh bullet level each time, so it always shows the bullet.
    if (lists.count > 0) {
        appendListMarker(output, lists[lists.count - 1], bulletChar);
    } else {
        ListLevel loose = {0, 0};
        appendListMarker(output, loose, bulletChar);
    }
}

void InstallerPlainTextTranslator::endListItem() {
    // Unwrapped, an item whose nested list ended the line leaves no empty
    // line after it.
    if (!(options.flags & PlainTextWrap) && atLineStart() && output.getLength() > 0)
        return;
    output.append('\n');
}

// startRun comes first because it may clear the collect buffer, which would drop an escape already
// appended to it.
void InstallerPlainTextTranslator::beginStyle(uint8_t& depth) {
    startRun(depth);
    if (options.flags & PlainTextEscapes)
        collectTarget().append(startEscape);
}

// The reset escape is appended before endRun, so it sits in the collected text when that text is
// flushed.
void InstallerPlainTextTranslator::endStyle(uint8_t& depth) {
    if (options.flags & PlainTextEscapes)
        collectTarget().append(endEscape);
    endRun(depth);
}

void InstallerPlainTextTranslator::beginBold() { beginStyle(boldDepth); }

void InstallerPlainTextTranslator::endBold() { endStyle(boldDepth); }

// Italic shows like bold: terminals do not agree on an italic sequence.
void InstallerPlainTextTranslator::beginItalic() { beginStyle(italicDepth); }

void InstallerPlainTextTranslator::endItalic() { endStyle(italicDepth); }

void InstallerPlainTextTranslator::beginBlockquote() { afterMarker = false; }

// A second paragraph in the same item is no longer right after the marker, so its first wrapped
// line gets indented.
void InstallerPlainTextTranslator::beginParagraph() {
    if (afterMarker && textSeen)
        afterMarker = false;
    startRun(paragraphDepth);
}

void InstallerPlainTextTranslator::endParagraph() {
    endRun(paragraphDepth);
    // When wrapping, writeWrapped has already ended the flushed text's last line, so this newline
    // leaves an empty line after it.
    output.append('\n');
}

void InstallerPlainTextTranslator::beginComposite() { startRun(compositeDepth); }

void InstallerPlainTextTranslator::endComposite() { endRun(compositeDepth); }

void InstallerPlainTextTranslator::addText(const char* text) {
    if (!text)
        return;
    textSeen = true;
    // Inside a run the text waits with the run's escapes, so that both reach
    // the output in order, wrapped as one text when wrapping.
    if ((options.flags & PlainTextCollect) && insideRun()) {
        collect.append(text);
        return;
    }
    if (!(options.flags & PlainTextWrap)) {
        output.append(text);
        return;
    }
    writeWrapped(text);
}

// Width of the indentation plus the current marker. For example, two bullet levels with
// indentWidth 1 give 1 + 2 = 3; a numbered top level whose counter is 10 ("10. ") gives 0 + 2 + 2
// = 4.
int InstallerPlainTextTranslator::itemIndent() const {
    if (!(options.flags & PlainTextIndentLists) || lists.count == 0)
        return 0;
    const ListLevel& top = lists[lists.count - 1];
    int marker = top.kind == 1 ? decimalDigits(top.counter) + 2 : (top.kind == 2 ? 3 : 2);
    int width = options.indentWidth > 0 ? options.indentWidth : 0;
    return (lists.count - 1) * width + marker;
}

void InstallerPlainTextTranslator::writeWrapped(const char* text) {
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    const int64_t indent = itemIndent();
    // A width below 1 is unknown: no line is too long then.
    if (options.lineWidth < 1 || options.lineWidth >= indent + length) {
        output.append(text).append('\n');
        return;
    }
    const int64_t available = options.lineWidth - indent;

    struct Word {
        const char* start;
        int64_t length;
    };
    PArray<Word> words;
    // Words are split on spaces only; other whitespace stays inside a word.
    for (const char* p = text; *p;) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        if (p > start)
            words.Add(Word{start, p - start});
    }
    if (words.count == 0) {
        output.append('\n');
        return;
    }

    bool firstLine = true;
    // n is never zero: a line is written only when i > lineStart, and the final call always holds
    // at least one word. The spare columns widen the gaps, with the earlier gaps taking the
    // remainder first.
    auto writeLine = [&](int from, int to, int64_t spare) {
        // The first line right after a marker skips the indent, because the marker already fills
        // those columns.
        if (!(firstLine && afterMarker))
            output.appendRepeated(options.indentChar, indent);
        firstLine = false;
        const int64_t n = to - from;
        if (spare < 0)
            spare = 0;
        for (int i = from; i < to; ++i) {
            if (i > from) {
                int64_t gap = i - from - 1;
                output.appendRepeated(' ', 1 + spare / n + (gap < spare % n ? 1 : 0));
            }
            output.append(words[i].start, words[i].length);
        }
        output.append('\n');
    };

    // Greedy filling; a word longer than the line stands alone on its own.
    int lineStart = 0;
    int64_t running = 0;
    for (int i = 0; i < words.count; ++i) {
        // Each word counts with one trailing space, and a break happens when the next word would
        // pass the available width.
        int64_t width = words[i].length + 1;
        if (i > lineStart && running + width > available) {
            writeLine(lineStart, i, available - running);
            lineStart = i;
            running = 0;
        }
        running += width;
    }
    // The last line is given no spare columns, so only the lines above it are widened.
    writeLine(lineStart, words.count, 0);
}

void InstallerPlainTextTranslator::reserve(uint64_t size) {
    // The size hint is capped at 2^40 so that doubling it stays well within int64_t.
    const uint64_t limit = uint64_t(1) << 40;
    int64_t n = static_cast<int64_t>(size < limit ? size : limit);
    output.setBlockSize(2 * n);
    collect.setBlockSize(n);
}

void InstallerPlainTextTranslator::copyResult(CharString& result) { result = output.toString(); }

const char* InstallerPlainTextTranslator::getResult() { return output.getText(); }
