/*
 * Reads the description's ColourTheme section into twenty theme slots and named custom groups,
 * then copies those slots into every page colour still at -1. -1 means "open" throughout: fill
 * changes only open colours, so a colour a page sets itself is never overwritten. readColourTheme
 * must run before applyColourTheme, because it sets both colourThemeActive and the slot values
 * that fillPage copies. Without a theme section, applyColourTheme fills nothing; it only marks the
 * theme active when some page carries colours of its own. The getters return the flag, one slot or
 * a page's colour pair, with -1 or a default pair for indexes out of range.
 */
#include "installer/engine/colourtheme.h"

#include "foundation/colourgroups.h"
#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "utils/stringutils.h"

using OrvoUtils::equalsIgnoreCase;

namespace {

// Position i must be the tag of ThemeColourIndex value i, because themeColourIndexFromTag returns
// the position as the slot. For example, "LinkButtons" sits at 5, which is ThemeLinkButtons.
const char* const themeTags[ThemeColourCount] = {
    "DialogBackground",        "DialogForeground",      "ListBackground",        "InputBoxBackground",
    "InputBoxText",            "LinkButtons",           "ButtonsBackground",     "ButtonsText",
    "ActiveButtonsBackground", "ActiveButtonsText",     "ActiveText",            "InactiveText",
    "HighlightedText",         "ProgressBarForeground", "ProgressBarBackground", "FieldForeground",
    "FieldBackground",         "InvalidFieldForeground", "InvalidFieldBackground", "StaticElements",
};

// Sets a colour the page left open.
void fill(int32_t& colour, int32_t value) {
    // A colour the page already set, including 0, stays as it is. Filling from a theme slot that
    // is itself -1 leaves the colour open.
    if (colour == -1)
        colour = value;
}

// Theme colours into the colours a page left open; a sub-dialog gets the
// theme's defaults, not its parent's.
void fillPage(DialogRecord& page, const int32_t* theme) {
    // The page's own pair is resolved first and then captured, so each element copies the final
    // page colours. For example, with the page background open and DialogBackground 0x202020, a
    // text element with an open background gets 0x202020.
    fill(page.colours.background, theme[ThemeDialogBackground]);
    fill(page.colours.foreground, theme[ThemeDialogForeground]);
    const int32_t background = page.colours.background;
    const int32_t foreground = page.colours.foreground;

    for (int i = 0; i < page.elements.Count(); ++i) {
        ElementRecord& e = page.elements[i];
        switch (e.kind) {
            case ElementText:
                fill(e.foreground, theme[ThemeActiveText]);
                fill(e.background, background);
                break;
            case ElementImage:
            case ElementSlideShow:
                fill(e.background, background);
                break;
            case ElementHLine:
            case ElementBorder:
                fill(e.foreground, theme[ThemeStaticElements]);
                break;
            case ElementProgress:
                fill(e.foreground, theme[ThemeProgressBarForeground]);
                fill(e.background, theme[ThemeProgressBarBackground]);
                break;
            case ElementList:
                fill(e.foreground, theme[ThemeActiveText]);
                fill(e.background, theme[ThemeListBackground]);
                break;
            case ElementTaskLB:
            case ElementRichEditText:
            case ElementHtmlEditText:
            case ElementPlainEditText:
                fill(e.background, theme[ThemeListBackground]);
                break;
            // Any other element kind keeps its open colours.
            default:
                break;
        }
    }

    for (int i = 0; i < page.fields.Count(); ++i) {
        FieldRecord& f = page.fields[i];
        fill(f.labelColours.foreground, theme[ThemeFieldForeground] != -1 ? foreground : theme[ThemeActiveText]);
        // The label background takes the FieldBackground slot when the theme sets it, and the page
        // background otherwise.
        fill(f.labelColours.background,
             theme[ThemeFieldBackground] != -1 ? theme[ThemeFieldBackground] : background);
        fill(f.inputColours.background, theme[ThemeInputBoxBackground]);
        fill(f.inputColours.foreground, theme[ThemeInputBoxText]);
        fill(f.buttonColours.background, theme[ThemeButtonsBackground]);
        fill(f.buttonColours.foreground, theme[ThemeButtonsText]);
        fill(f.invalidColours.background, theme[ThemeInvalidFieldBackground]);
        fill(f.invalidColours.foreground, theme[ThemeInvalidFieldForeground]);
    }

    for (int i = 0; i < page.buttons.Count(); ++i) {
        ButtonRecord& b = page.buttons[i];
        // Link-style buttons take their text colour from the LinkButtons slot, and other buttons
        // take it from ButtonsText.
        fill(b.foreground, (b.flags & ButtonLinkStyle) ? theme[ThemeLinkButtons] : theme[ThemeButtonsText]);
        fill(b.background, theme[ThemeButtonsBackground]);
        // These fallbacks read the button colours that the two lines above just filled, so the
        // order matters. With ActiveButtonsText at -1 and ButtonsText at 0xFFFFFF, an open
        // activeForeground becomes 0xFFFFFF.
        fill(b.activeForeground,
             theme[ThemeActiveButtonsText] != -1 ? theme[ThemeActiveButtonsText] : b.foreground);
        fill(b.activeBackground,
             theme[ThemeActiveButtonsBackground] != -1 ? theme[ThemeActiveButtonsBackground] : b.background);
    }
}

}  // namespace

// A linear search over the twenty tags with case ignored, so "listbackground" gives
// ThemeListBackground.
int32_t themeColourIndexFromTag(const char* tag) {
    for (int i = 0; i < ThemeColourCount; ++i)
        if (equalsIgnoreCase(themeTags[i], tag))
            return i;
    return -1;
}

void Installer::readColourTheme() {
    // The console draws no colours: its runs never read the theme.
    if (!graphical)
        return;
    // Only the first ColourTheme element is read. Without one, the theme stays inactive and every
    // slot keeps its value.
    int theme = description.FindNext("ColourTheme", 0);
    if (theme < 0)
        return;
    // The theme counts as active once the section exists, even if none of its children applies.
    colourThemeActive = 1;
    DescriptionReader reader(description, logConsole, "ColourTheme");
    for (int node : reader.children(theme)) {
        // evaluateCondition returns 1 for a missing condition and -1 for a faulty one. Both are
        // non-zero, so the child is applied in either case.
        if (!evaluateCondition(reader.attribute(node, "Condition")))
            continue;
        const char* text = reader.text(node);
        // An empty text sets the slot or group to -1, which leaves the matching page colours open.
        int32_t colour = text && *text ? parseHexColour(text) : -1;
        const char* tag = reader.tag(node);
        // A CustomGroup child stores its colour under its Name attribute rather than in a slot.
        // Without a name it is only warned about.
        if (equalsIgnoreCase(tag, "CustomGroup")) {
            const char* name = reader.attribute(node, "Name");
            if (name && *name)
                colourTheme.setColour(colour, ColourTheme::GroupSlot, name);
            else if (logConsole)
                logConsole->Printf("WARNING: Theme custom group tag missing a 'Name' attribute!");
            continue;
        }
        // Any other tag must be one of the twenty slot tags; unknown tags are logged and skipped.
        int32_t slot = themeColourIndexFromTag(tag);
        if (slot >= 0)
            colourTheme.setColour(colour, slot, nullptr);
        else if (logConsole)
            logConsole->Printf("WARNING: Colour theme tag is not supported by installer: \"%s\"", tag);
    }
}

void Installer::applyColourTheme() {
    if (!graphical)
        return;
    if (!colourThemeActive) {
        // Pages with colours of their own make the interface draw its
        // controls itself, without filling anything.
        for (int i = 0; i < dialogs.Count(); ++i)
            if (dialogs[i].colours.background != -1 || dialogs[i].colours.foreground != -1)
                colourThemeActive = 1;
        return;
    }
    // Pages are filled in place. A second call changes only colours that are still -1.
    for (int i = 0; i < dialogs.Count(); ++i) {
        fillPage(dialogs[i], colourTheme.colours);
        for (int k = 0; k < dialogs[i].subDialogs.Count(); ++k)
            fillPage(dialogs[i].subDialogs[k], colourTheme.colours);
    }
}

int Installer::isColourThemeActive() { return colourThemeActive; }

int Installer::getThemeColour(int index) {
    // An index out of range reads as -1, the same as an open slot.
    if (index < 0 || index >= ThemeColourCount)
        return -1;
    return colourTheme.colours[index];
}

ColourPair Installer::getDialogColours(int dialog, int subDialog) {
    // A bad dialog index or sub-dialog index gives a default ColourPair, and a negative subDialog
    // selects the dialog itself.
    if (dialog < 0 || dialog >= dialogs.Count())
        return ColourPair();
    const DialogRecord& d = dialogs[dialog];
    if (subDialog < 0)
        return d.colours;
    if (subDialog >= d.subDialogs.Count())
        return ColourPair();
    return d.subDialogs[subDialog].colours;
}
