/*
 * Stores theme colours and resolves colour texts. getColour looks a group up in the hash map when
 * the text starts with "group:" in any case, and parses any other text as hexadecimal. setColour
 * writes the fixed slots, or inserts or updates a named group.
 */
#include "foundation/colourgroups.h"

#include <cstring>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtoul with base 16 where unsigned long has 32 bits: overflow saturates.
uint32_t hexValue(const char* p) {
    while (isBlank(*p))
        ++p;
    // A leading minus negates the value modulo 2^32, so "-1" gives 0xFFFFFFFF.
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0)
        p += 2;
    uint64_t v = 0;
    bool overflow = false;
    for (int d; (d = hexDigit(*p)) >= 0; ++p) {
        v = v * 16 + static_cast<uint64_t>(d);
        // Capping the accumulator keeps long digit runs from wrapping the 64-bit value.
        if (v > 0xFFFFFFFFu) {
            overflow = true;
            v = 0xFFFFFFFFu;
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    uint32_t r = static_cast<uint32_t>(v);
    return negative ? 0u - r : r;
}

bool startsWithGroup(const char* text) {
    static const char prefix[] = "group:";
    // A mismatch ends the loop, so a text shorter than six characters stops at its terminator,
    // which matches no prefix letter.
    for (int i = 0; i < 6; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

int32_t parseHexColour(const char* text) {
    uint32_t v = text ? hexValue(text) : 0;
    // Red and blue bytes swap: "FF8000" gives 0xFF8000, and the masks yield 0x8000 | 0 | 0xFF =
    // 0x0080FF.
    return static_cast<int32_t>((v & 0xFF00) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF));
}

ColourTheme::ColourTheme() {
    for (int32_t& c : colours)
        c = -1;
    groups.Init(10, 0.8f, 0.25f);
}

ColourTheme::~ColourTheme() { groups.Free(); }

void ColourTheme::setColour(int32_t value, int slot, const char* name) {
    if (slot >= 0 && slot < SlotCount) {
        colours[slot] = value;
        return;
    }
    if (slot != GroupSlot || !name || !*name)
        return;
    // An existing group has only its value replaced. The store below also covers a new one, and a
    // NotFound from Insert skips it.
    int at = groups.Find(name);
    if (at == PHashMap::NotFound)
        at = groups.Insert(name, value);
    if (at != PHashMap::NotFound)
        groups.Bucket(at).value = value;
}

int32_t ColourTheme::getColour(const char* text) const {
    if (!text)
        return -1;
    if (startsWithGroup(text)) {
        // The name after the six-byte prefix is the key, and an unknown group gives -1, like an
        // unset colour.
        int at = groups.Find(text + 6);
        return at == PHashMap::NotFound ? -1 : groups.Bucket(at).value;
    }
    return parseHexColour(text);
}
