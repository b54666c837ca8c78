// Storage of the colour theme: twenty fixed colour slots and the custom
// colour groups, and the resolution of colour texts. Colours are 0xBBGGRR
// integers; -1 means unset.
#pragma once

#include <cstdint>

#include "foundation/hashmap.h"

// An RGB hexadecimal text (strtoul rules, 32-bit) as a 0xBBGGRR integer;
// bits above the lowest 24 are dropped, a text without digits gives 0.
int32_t parseHexColour(const char* text);

class ColourTheme {
public:
    enum { SlotCount = 20, GroupSlot = 21 };

    ColourTheme();
    ~ColourTheme();
    ColourTheme(const ColourTheme&) = delete;
    ColourTheme& operator=(const ColourTheme&) = delete;

    // Slots 0..19 set a theme colour; slot 21 with a name sets a custom group.
    void setColour(int32_t value, int slot, const char* name);
    // A "Group:" text (prefix in any case) names a group; other texts are hex.
    int32_t getColour(const char* text) const;

    int32_t colours[SlotCount];
    PHashMap groups;
};
