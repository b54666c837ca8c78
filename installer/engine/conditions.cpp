/*
 * Evaluates condition texts by recursive descent. ConditionParser moves one character pointer
 * through condition, group, comparison and operand. condition ORs the groups separated by ';', and
 * group ANDs the comparisons separated by ','. Any syntax error calls fail, which sets failed;
 * every level checks that flag and stops, and run then returns -1. Parentheses recurse through
 * operand, with depth capped by maxNesting. Installer::evaluateCondition treats an empty condition
 * as true and expands references before evaluating.
 */
#include "installer/engine/conditions.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/filehelpers.h"

namespace {

// Nesting beyond this is an error rather than a deep recursion.
const int maxNesting = 200;
// Characters of a quoted text that take part in comparisons.
const size_t maxTextLength = 1023;

// A Text operand points into the condition text and is not terminated: length counts the bytes
// between the quotes, capped at maxTextLength.
struct Operand {
    enum Kind { Number, Group, Text } kind = Number;
    int64_t number = 0;  // Number and Group (0 or 1)
    const unsigned char* text = nullptr;
    size_t length = 0;
};

class ConditionParser {
public:
    explicit ConditionParser(const char* text) : p(text) {}

    int run() {
        int result = condition(0);
        return failed ? -1 : result;
    }

private:
    void skipBlanks() {
        while (*p == ' ' || *p == '\t')
            ++p;
    }

    // Groups joined by ';': true when any holds. Every group is evaluated.
    int condition(int depth) {
        // The OR does not short-circuit, so later groups are still parsed and any syntax error in
        // them still makes the result -1.
        int result = 0;
        for (;;) {
            result |= group(depth);
            if (failed)
                return 0;
            skipBlanks();
            if (*p != ';')
                return result;
            ++p;
        }
    }

    // Comparisons joined by ',': true when all hold.
    int group(int depth) {
        // The AND does not short-circuit either, for the same reason: every comparison is parsed.
        int result = 1;
        for (;;) {
            result &= comparison(depth);
            if (failed)
                return 0;
            skipBlanks();
            if (*p != ',')
                return result;
            ++p;
        }
    }

    int comparison(int depth) {
        Operand left;
        if (!operand(depth, &left))
            return 0;
        skipBlanks();
        char op = *p;
        bool withEqual = false;
        // "==" and "!=" compare exactly, while "=~" and "!~" compare with case ignored. A lone '='
        // or '!' fails. For example, 'A' =~ 'a' gives 1, but 'A' == 'a' gives 0.
        if (op == '=' || op == '!') {
            if (p[1] != '=' && p[1] != '~')
                return fail();
            withEqual = p[1] == '=';
            p += 2;
        } else if (op == '<' || op == '>') {
            ++p;
            if (*p == '=') {
                withEqual = true;
                ++p;
            }
        } else {
            // The operand alone.
            return left.kind == Operand::Text ? 1 : left.number != 0;
        }
        // Only =~ and !~ ignore case, and they require a text on both sides.
        bool caseless = (op == '=' || op == '!') && !withEqual;
        Operand right;
        if (!operand(depth, &right))
            return 0;
        int order;
        if (caseless) {
            if (left.kind != Operand::Text || right.kind != Operand::Text)
                return fail();
            order = equalIgnoringCase(left, right) ? 0 : 1;
        } else if (left.kind == Operand::Text) {
            if (right.kind != Operand::Text)
                return fail();
            order = compareTexts(left, right);
        } else {
            // A text on the right counts as -2: never equal to a number.
            int64_t r = right.kind == Operand::Text ? -2 : right.number;
            // For example, 5 == 'x' compares 5 with -2 and is false, while 0 > 'x' is true.
            order = left.number < r ? -1 : left.number > r ? 1 : 0;
        }
        // The default branch handles '>'. For =~ and !~, order is 0 only when the texts match with
        // case ignored.
        switch (op) {
        case '=':
            return order == 0;
        case '!':
            return order != 0;
        case '<':
            return withEqual ? order <= 0 : order < 0;
        default:
            return withEqual ? order >= 0 : order > 0;
        }
    }

    bool operand(int depth, Operand* out) {
        skipBlanks();
        if (*p == '(') {
            // The depth check comes before the recursion. Two hundred nested '(' are accepted, and
            // the two hundred and first fails.
            if (depth >= maxNesting)
                return fail();
            ++p;
            int value = condition(depth + 1);
            if (failed)
                return false;
            if (*p == ')')  // a missing ')' is accepted
                ++p;
            out->kind = Operand::Group;
            out->number = value;
            return true;
        }
        // A quote that is never closed takes the text up to the end of the condition, and that is
        // accepted.
        if (*p == '\'') {
            const char* start = ++p;
            while (*p && *p != '\'')
                ++p;
            out->kind = Operand::Text;
            out->text = reinterpret_cast<const unsigned char*>(start);
            out->length = static_cast<size_t>(p - start);
            if (out->length > maxTextLength)
                out->length = maxTextLength;
            if (*p == '\'')
                ++p;
            return true;
        }
        // Only a digit starts a number, so a sign such as "-1" is a syntax error.
        if (isDigit(*p)) {
            out->kind = Operand::Number;
            out->number = number();
            return true;
        }
        return fail();
    }

    // Hexadecimal after "0x" (the first 8 digits count, capped at
    // 0x7FFFFFFF), octal after a leading 0 (each of 0-9 at face value),
    // otherwise decimal. Decimal and octal saturate far beyond 32 bits.
    int64_t number() {
        // "0x1FFFFFFFF" counts only its first eight digits, giving 0x1FFFFFFF, and "0xFFFFFFFF" is
        // capped to 0x7FFFFFFF. A "0x" with no hex digit after it parses as the decimal 0, and the
        // 'x' is left for the next step.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) {
            p += 2;
            int64_t value = 0;
            for (int digits = 0; isHexDigit(*p); ++p, ++digits)
                if (digits < 8)
                    value = value * 16 + hexDigitValue(*p);
            return value > 0x7FFFFFFF ? 0x7FFFFFFF : value;
        }
        int64_t base = 10;
        // For example, "010" gives 8, and "019" gives 1*8+9 = 17.
        if (p[0] == '0' && isDigit(p[1])) {
            base = 8;
            ++p;
        }
        int64_t value = 0;
        for (; isDigit(*p); ++p) {
            int64_t digit = *p - '0';
            // The test runs before the multiplication, so a value that would pass INT64_MAX
            // becomes INT64_MAX instead of overflowing.
            value = value > (INT64_MAX - digit) / base ? INT64_MAX : value * base + digit;
        }
        return value;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

    // Bytes compare as unsigned values, and a text that is a prefix of the other sorts first: 'ab'
    // < 'abc'.
    static int compareTexts(const Operand& a, const Operand& b) {
        size_t n = a.length < b.length ? a.length : b.length;
        int c = n ? std::memcmp(a.text, b.text, n) : 0;
        if (c != 0)
            return c;
        return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
    }

    // Texts of different lengths never match, and only ASCII A-Z is folded.
    static bool equalIgnoringCase(const Operand& a, const Operand& b) {
        if (a.length != b.length)
            return false;
        for (size_t i = 0; i < a.length; ++i) {
            unsigned char x = a.text[i], y = b.text[i];
            if (x >= 'A' && x <= 'Z')
                x = static_cast<unsigned char>(x + 32);
            if (y >= 'A' && y <= 'Z')
                y = static_cast<unsigned char>(y + 32);
            if (x != y)
                return false;
        }
        return true;
    }

    int fail() {
        failed = true;
        return 0;
    }

    const char* p;
    bool failed = false;
};

}  // namespace

int evaluateConditionText(const char* text) {
    // A null text counts as an error.
    if (!text)
        return -1;
    return ConditionParser(text).run();
}

int Installer::evaluateCondition(const char* condition) {
    // A missing or empty condition always holds.
    if (!condition || !*condition)
        return 1;
    // When expandReferences returns 1 or less, the condition is false and nothing is evaluated.
    if (expandReferences(condition, &conditionText, false) <= 1)
        return 0;
    int result = evaluateConditionText(conditionText.c_str());
    // Callers gate on non-zero, so an error lets things through; it must show.
    if (result < 0 && logConsole)
        logConsole->Printf("WARNING: Encountered errors in condition: \"%s\"", condition);
    return result;
}
