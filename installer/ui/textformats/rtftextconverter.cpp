/*
 * Reads the RTF text byte by byte, tracking the brace depth, and sends each kept character or
 * format change both into a StringBuilder and, when one is set, to the callback. Text inside
 * nested groups (depth 2 or more) goes to neither. Control words are split into letters and a
 * number and matched whole against a short list; those not on it, and hex escapes other than two,
 * vanish. Once the groups balance, a final format reset and finish are sent. With a positive width
 * the plain text is then rebuilt line by line as justified lines of that many columns.
 */
#include "installer/ui/textformats/rtftextconverter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/containers.h"
#include "utils/stringbuilder.h"
#include "utils/textconv.h"

using OrvoUtils::StringBuilder;

namespace {

// Growth factor handed to every StringBuilder made here.
const float bufferGrowth = 1.25f;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '-'; }

// Anything but a hexadecimal digit counts 0.
int hexValue(char c) {
    static const char digits[] = "0123456789abcdef";
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    // strchr would find the terminating NUL of digits, so a NUL is handled apart; 'F' becomes 'f'
    // and gives 15, 'g' gives 0.
    const char* p = lower != '\0' ? std::strchr(digits, lower) : nullptr;
    return p ? static_cast<int>(p - digits) : 0;
}

// A control word split into its letters and an optional signed number.
struct ControlWord {
    const char* letters;
    size_t letterCount;
    bool hasNumber;
    long long number;

    // The length is compared first, so "b" does not match the letters "bin".
    bool is(const char* name) const {
        return std::strlen(name) == letterCount && std::memcmp(name, letters, letterCount) == 0;
    }
};

// False when the word is not letters followed by an optional number.
bool splitControlWord(const char* word, size_t n, ControlWord& out) {
    // "fs24" gives letters "fs" and 24, "li-360" gives -360; "-5", "b-" and "b2x" fail.
    size_t i = 0;
    while (i < n && isLetter(word[i]))
        ++i;
    out.letters = word;
    out.letterCount = i;
    out.hasNumber = false;
    out.number = 0;
    if (i == 0)
        return false;
    if (i == n)
        return true;
    bool negative = word[i] == '-';
    if (negative)
        ++i;
    if (i == n)
        return false;
    long long value = 0;
    for (; i < n; ++i) {
        if (!isDigit(word[i]))
            return false;
        // Once the value reaches 10^12, later digits are read but no longer added, which keeps a
        // long digit run from overflowing.
        if (value < 1000000000000LL)
            value = value * 10 + (word[i] - '0');
    }
    out.hasNumber = true;
    out.number = negative ? -value : value;
    return true;
}

// One run of a line: its start and byte length in the text, its width in columns, and whether it
// is spaces and tabs.
struct LayoutToken {
    const char* start;
    int64_t length;
    int64_t width;
    bool blank;
};

// Only a one-column blank counts as a gap that justification may stretch; wider blank runs and
// tabs keep their width.
bool isSingleBlank(const LayoutToken& t) { return t.blank && t.width == 1; }

}  // namespace

RtfTextConverter::RtfTextConverter() : length(0), depth(0), buffer(nullptr), callback(nullptr) {}

RtfTextConverter::~RtfTextConverter() { delete buffer; }

void RtfTextConverter::appendChar(char c) {
    // Depth 0 and 1 are the document's own text; anything deeper, such as a font or colour table,
    // is dropped.
    if (depth >= 2)
        return;
    buffer->append(c);
    if (callback) {
        char text[2] = {c, '\0'};
        callback->addText(text);
    }
}

// One character of the text: a whole UTF-8 sequence goes out at once, so
// that the callback never sees half a character.
void RtfTextConverter::appendCharacter(const char* text, size_t n) {
    if (depth >= 2)
        return;
    buffer->append(text, static_cast<int64_t>(n));
    if (callback) {
        // The zeroed array terminates the copied sequence for the callback.
        char character[5] = {};
        std::memcpy(character, text, n);
        callback->addText(character);
    }
}

void RtfTextConverter::appendFormatted(const char* format, ...) {
    if (depth >= 2)
        return;
    // Longer formatted text is cut to fit this buffer.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    buffer->append(text);
    if (callback)
        callback->addText(text);
}

void RtfTextConverter::handleSpecialChar(int value) {
    // Of the \'hh escapes only these two values produce text.
    if (value == 169)
        appendFormatted("(c)");
    else if (value == 174)
        appendFormatted("(r)");
}

void RtfTextConverter::handleSymbol(char symbol) {
    if (symbol == '~')
        appendChar(' ');
    else if (symbol == '_')
        appendFormatted("-");
}

// Words match whole: "\blue255" of a colour table is not "\b".
void RtfTextConverter::handleControlWord(const char* text, size_t n, int mode) {
    ControlWord word;
    if (!splitControlWord(text, n, word))
        return;
    // In mode 0 styles become escapes in the text itself and the callback gets none of them; in
    // other modes the callback gets setStyle instead.
    const bool escapes = mode == 0;
    if (word.is("tab")) {
        appendChar('\t');
    } else if (word.is("endash")) {
        appendFormatted("-");
    } else if (word.is("pard")) {
        if (callback)
            callback->resetFormat();
    } else if (word.is("par")) {
        if (callback)
            callback->newParagraph();
        // A paragraph break is a line feed in the text, dropped only inside nested groups like
        // other text.
        if (depth < 2)
            buffer->append('\n');
    } else if (word.is("qc") || word.is("ql") || word.is("qr") || word.is("qj")) {
        // The second letter indexes this string, so ql, qc, qr and qj give 0 to 3, the callback's
        // alignment numbers.
        static const char order[] = "lcrj";
        if (callback)
            callback->setAlignment(static_cast<int>(std::strchr(order, word.letters[1]) - order));
    } else if (word.is("b") || word.is("i")) {
        // "\b" and "\b1" turn the style on, "\b0" turns it off.
        const bool off = word.hasNumber && word.number == 0;
        if (escapes)
            appendFormatted(off ? "\033[0m" : "\033[1m");
        else if (callback)
            callback->setStyle(word.is("b") ? 0 : 1, !off);
    } else if (word.is("ulnone")) {
        if (escapes)
            appendFormatted("\033[0m");
        else if (callback)
            callback->setStyle(2, false);
    } else if (word.is("ul")) {
        if (escapes)
            appendFormatted("\033[4m");
        else if (callback)
            callback->setStyle(2, true);
    } else if (word.is("li")) {
        if (callback) {
            // twips to tenths of a millimetre: N / 20 / 72 * 25.4 * 10
            long long tenths = word.number * 254 / 1440;
            // Example: \li720 gives 720 * 254 / 1440 = 127 tenths; a word without a number gives
            // 0. Clamping keeps the int cast in range.
            if (tenths > 0x7fffffff)
                tenths = 0x7fffffff;
            if (tenths < -0x7fffffff)
                tenths = -0x7fffffff;
            callback->setLeftIndent(static_cast<int>(tenths));
        }
    } else if (word.is("rquote")) {
        appendChar('\'');
    } else if (word.is("ldblquote") || word.is("rdblquote")) {
        appendChar('"');
    } else if (word.is("restorenormaltextmode")) {
        if (escapes)
            appendFormatted("\033[0m");
        else if (callback)
            callback->resetFormat();
    }
}

const char* RtfTextConverter::parse(const char* text, int mode, int width) {
    if (!text)
        return nullptr;
    try {
        const size_t n = std::strlen(text);
        length = static_cast<int64_t>(n);
        // About a tenth above the input length plus 1000 bytes, so that most texts never need the
        // builder to grow.
        const int64_t initial = static_cast<int64_t>(static_cast<double>(length) * 1.1) + 1000;
        delete buffer;
        // Cleared before the allocation so that, if new throws, the destructor does not delete the
        // old builder a second time.
        buffer = nullptr;
        buffer = new StringBuilder(initial, bufferGrowth);
        buffer->reserve(initial);
        depth = 0;

        size_t pos = 0;
        while (pos < n) {
            const char c = text[pos];
            if (c == '\\') {
                if (pos + 1 == n) {
                    ++pos;  // a backslash that ends the text
                    continue;
                }
                const char next = text[pos + 1];
                if (next == '\\' || next == '{' || next == '}') {
                    appendChar(next);
                    pos += 2;
                } else if (isWordChar(next)) {
                    size_t end = pos + 1;
                    while (end < n && isWordChar(text[end]))
                        ++end;
                    handleControlWord(text + pos + 1, end - pos - 1, mode);
                    // One space after a control word is its delimiter, not text.
                    if (end < n && text[end] == ' ')
                        ++end;
                    pos = end;
                } else if (next == '\'') {
                    // A hex escape cut short by the end of the text reads its missing digits as 0,
                    // and pos stops at the end.
                    int high = pos + 2 < n ? hexValue(text[pos + 2]) : 0;
                    int low = pos + 3 < n ? hexValue(text[pos + 3]) : 0;
                    handleSpecialChar(high * 16 + low);
                    pos = pos + 4 < n ? pos + 4 : n;
                } else {
                    handleSymbol(next);
                    pos += 2;
                }
            } else if (c == '\t' || c == '\n' || c == '\r') {
                ++pos;
            } else if (c == '{') {
                ++depth;
                ++pos;
            } else if (c == '}') {
                // A closing brace with no open group ends the parse with null at once.
                if (--depth < 0)
                    return nullptr;
                ++pos;
            } else {
                // A byte that utf8CharLength does not report as a longer sequence still advances
                // by one.
                int k = OrvoUtils::utf8CharLength(text + pos);
                size_t size = k > 1 ? static_cast<size_t>(k) : 1;
                appendCharacter(text + pos, size);
                pos += size;
            }
        }
        if (depth != 0)
            return nullptr;
        // Ends any open escape style in mode 0, or resets the callback's format, before finish.
        handleControlWord("restorenormaltextmode", std::strlen("restorenormaltextmode"), mode);
        if (callback)
            callback->finish();
        if (width >= 1)
            layoutLines(width);
        const char* result = buffer->getText();
        // An empty result is "" rather than null, so null always means failure.
        return result ? result : "";
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void RtfTextConverter::layoutLines(int width) {
    // The old builder is freed when this returns, even on bad_alloc; its text is read only after
    // the new builder exists.
    std::unique_ptr<StringBuilder> old(buffer);
    length = old->getLength();
    // Justified lines can nearly double a text: the buffer grows as needed.
    const int64_t initial = length * 3 / 2 + 16;
    buffer = nullptr;
    buffer = new StringBuilder(initial, bufferGrowth);
    buffer->reserve(initial);
    const char* text = old->getText() ? old->getText() : "";
    for (;;) {
        // Each piece between line feeds is laid out on its own; an empty piece, such as the one
        // after a final line feed, becomes an empty line.
        const char* end = std::strchr(text, '\n');
        size_t n = end ? static_cast<size_t>(end - text) : std::strlen(text);
        layoutLine(text, n, width);
        if (!end)
            break;
        text = end + 1;
    }
}

// Writes one piece as lines of at most width columns, each ended by a line feed; a full line is
// padded to exactly width by widening its one-column gaps.
void RtfTextConverter::layoutLine(const char* piece, size_t n, int width) {
    if (n == 0) {
        buffer->append('\n');
        return;
    }
    // Runs of blanks and runs of other characters; a TAB counts 8 columns,
    // a UTF-8 sequence one.
    PArray<LayoutToken> tokens;
    for (size_t i = 0; i < n;) {
        // Tokens alternate: each run ends where a blank meets a non-blank.
        const bool blank = piece[i] == ' ' || piece[i] == '\t';
        LayoutToken token = {piece + i, 0, 0, blank};
        while (i < n && (piece[i] == ' ' || piece[i] == '\t') == blank) {
            // Continuation bytes (10xxxxxx) add no column, so a multibyte character counts once.
            const unsigned char c = static_cast<unsigned char>(piece[i]);
            if (c == '\t')
                token.width += 8;
            else if ((c & 0xC0) != 0x80)
                ++token.width;
            ++token.length;
            ++i;
        }
        tokens.Add(token);
    }

    const int count = tokens.count;
    int s = 0;
    while (s < count) {
        int64_t sum = 0;
        int e = s;
        // Adds tokens from s until the sum exceeds width; e then stands one past the token that
        // crossed it.
        while (e < count) {
            sum += tokens[e].width;
            ++e;
            if (sum > width)
                break;
        }
        if (sum <= width) {
            // The rest fits: the piece's last line stays ragged.
            int from = isSingleBlank(tokens[s]) ? s + 1 : s;
            for (int k = from; k < count; ++k)
                buffer->append(tokens[k].start, tokens[k].length);
            buffer->append('\n');
            return;
        }
        // The token that crossed the width opens the next line; when it
        // was the only one, it stands alone, wider than the line.
        const int crossing = e - 1;
        if (crossing == s) {
            buffer->append(tokens[s].start, tokens[s].length).append('\n');
            s = crossing + 1;
            continue;
        }
        int from = isSingleBlank(tokens[s]) ? s + 1 : s;
        int to = crossing;
        // A single blank just before the crossing token is left for the next line, which skips it;
        // with fewer than two tokens there is nothing to drop it from.
        if (to - from >= 2 && isSingleBlank(tokens[to - 1]))
            --to;
        int64_t used = 0;
        int64_t gaps = 0;
        for (int k = from; k < to; ++k) {
            used += tokens[k].width;
            gaps += isSingleBlank(tokens[k]) ? 1 : 0;
        }
        // The columns the line still lacks, to be shared among its gaps.
        const int64_t spare = width - used;
        int64_t added = 0;
        int64_t gap = 0;
        for (int k = from; k < to; ++k) {
            buffer->append(tokens[k].start, tokens[k].length);
            if (isSingleBlank(tokens[k])) {
                ++gap;
                // Cumulative targets spread spare over the gaps and sum to exactly spare: spare 5
                // over 2 gaps gives 2, then 3 extra spaces. For width 10 and "aa bbb cccc", "cccc"
                // crosses, the blank before it is dropped, used is 6, and the line is "aa", 5
                // spaces, "bbb".
                int64_t target = gap * spare / gaps;
                buffer->appendRepeated(' ', target - added);
                added = target;
            }
        }
        buffer->append('\n');
        // The next line starts at the crossing token, or at the dropped blank, which it then
        // skips.
        s = to;
    }
}
