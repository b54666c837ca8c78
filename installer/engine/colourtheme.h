// The colour theme of the graphical interface: twenty named colours that
// fill every colour a page record leaves open, and custom colour groups that
// colour attributes may name ("Group:" and the group's name). The storage is
// ColourTheme (foundation/colourgroups.h); the engine reads and applies it in
// colourtheme.cpp.
#pragma once

#include <cstdint>

// Slots of the theme, by the tag of the ColourTheme child that sets them.
enum ThemeColourIndex : int32_t {
    ThemeDialogBackground = 0,
    ThemeDialogForeground = 1,
    ThemeListBackground = 2,
    ThemeInputBoxBackground = 3,
    ThemeInputBoxText = 4,
    ThemeLinkButtons = 5,
    ThemeButtonsBackground = 6,
    ThemeButtonsText = 7,
    ThemeActiveButtonsBackground = 8,
    ThemeActiveButtonsText = 9,
    ThemeActiveText = 10,
    ThemeInactiveText = 11,
    ThemeHighlightedText = 12,
    ThemeProgressBarForeground = 13,
    ThemeProgressBarBackground = 14,
    ThemeFieldForeground = 15,
    ThemeFieldBackground = 16,
    ThemeInvalidFieldForeground = 17,
    ThemeInvalidFieldBackground = 18,
    ThemeStaticElements = 19,
    ThemeColourCount = 20,
};

// The slot of a ColourTheme child's tag (any case), -1 for another tag.
int32_t themeColourIndexFromTag(const char* tag);
