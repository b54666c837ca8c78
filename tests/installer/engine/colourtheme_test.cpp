/*
 * Checks how the ColourTheme part of an installation description is read and applied to dialog
 * records through TestEngine. Colours are written as red-green-blue hex and stored as
 * blue-green-red integers, with -1 meaning none set. Loading reads the theme, then the dialogs,
 * then applies the theme, and in console runs the theme is neither read nor applied. Each test
 * loads a description and checks the stored colours, the active flag and warnings in the log.
 */
#include "installer/engine/colourtheme.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/installer/engine/testengine.h"

namespace {

// Wraps a theme fragment and a dialogs fragment in the description's root element.
std::string description(const std::string& theme, const std::string& dialogs) {
    return "<ZelanGroupInstallation>" + theme + "<Dialogs>" + dialogs + "</Dialogs></ZelanGroupInstallation>";
}

// Reads theme and dialogs as the description load does.
void load(TestEngine& e, const std::string& xml, int graphical) {
    // Set before loading, because with 0 the theme is skipped.
    e.graphical = graphical;
    ASSERT_TRUE(e.loadDescription(xml));
    // Dialogs must be read before the theme is applied, since applying fills their records.
    e.readColourTheme();
    ASSERT_EQ(0, e.readDialogs(0));
    e.applyColourTheme();
}

}  // namespace

// Example: "FF0000" gives 0x0000FF. A "0x" prefix is accepted, trailing non-hex characters are
// ignored, "" leaves -1 and "zz" gives 0. Seven digits "1FF0000" also give 0x0000FF, so only the
// low 24 bits are kept. Every case sets the theme active.
TEST(ColourTheme, ThemeTextsAreRedGreenBlueStoredAsBlueGreenRed) {
    struct Case {
        const char* text;
        int32_t stored;
    } cases[] = {
        {"FF0000", 0x0000FF}, {"00ff00", 0x00FF00}, {"0x0000FF", 0xFF0000}, {"123456zz", 0x563412},
        {"", -1},             {"zz", 0},            {"1FF0000", 0x0000FF},
    };
    for (const Case& c : cases) {
        TestEngine e;
        load(e, description(std::string("<ColourTheme><DialogBackground>") + c.text + "</DialogBackground></ColourTheme>",
                            "<A/>"),
             1);
        EXPECT_EQ(c.stored, e.getThemeColour(ThemeDialogBackground)) << c.text;
        EXPECT_EQ(1, e.isColourThemeActive());
    }
}

TEST(ColourTheme, GroupsConditionsAndUnknownTags) {
    TestEngine e;
    // The conditional Brand group has a false condition and is ignored. The lowercase tag without
    // a Name is seen as a group and warned about, and Sparkle is warned about as unsupported.
    load(e,
         description("<ColourTheme><CustomGroup Name=\"Brand\">FF0000</CustomGroup>"
                     "<CustomGroup Name=\"Brand\" Condition=\"1 == 2\">00FF00</CustomGroup>"
                     "<customgroup>0000FF</customgroup><Sparkle>FFFFFF</Sparkle>"
                     "<ListBackground Condition=\"[GUI_INSTALL] == 1\">0000FF</ListBackground></ColourTheme>",
                     "<A BkgColour=\"GROUP:Brand\" FgColour=\"Group:brand\"/><B BkgColour=\"Group:\"/>"),
         1);
    // "GROUP:" is matched in any case, but "brand" does not match "Brand", and an empty group name
    // sets nothing.
    EXPECT_EQ(0x0000FF, e.getDialogColours(0, -1).background) << "prefix in any case";
    EXPECT_EQ(-1, e.getDialogColours(0, -1).foreground) << "the group name must match exactly";
    EXPECT_EQ(-1, e.getDialogColours(1, -1).background);
    EXPECT_EQ(0xFF0000, e.getThemeColour(ThemeListBackground));
    EXPECT_TRUE(e.log.has("WARNING: Theme custom group tag missing a 'Name' attribute!"));
    EXPECT_TRUE(e.log.has("WARNING: Colour theme tag is not supported by installer: \"Sparkle\""));
    // Index -1 and indexes 20 and 21 are outside the theme table.
    for (int index : {-1, 20, 21})
        EXPECT_EQ(-1, e.getThemeColour(index)) << index;
    for (int dialog : {-1, 2})
        EXPECT_EQ(-1, e.getDialogColours(dialog, -1).background);
    EXPECT_EQ(-1, e.getDialogColours(0, 0).foreground) << "no such sub-dialog";
}

// With graphical set to 0, neither group colours nor theme colours reach the dialogs, yet colours
// a page gives itself are still read.
TEST(ColourTheme, ConsoleRunsNeverReadOrApplyTheTheme) {
    TestEngine e;
    load(e,
         description("<ColourTheme><CustomGroup Name=\"Brand\">FF0000</CustomGroup>"
                     "<DialogBackground>FFFFFF</DialogBackground></ColourTheme>",
                     "<A BkgColour=\"Group:Brand\"><Text x=\"1\" y=\"1\"/></A><B FgColour=\"00FF00\"/>"),
         0);
    EXPECT_EQ(0, e.isColourThemeActive());
    EXPECT_EQ(-1, e.getThemeColour(ThemeDialogBackground));
    EXPECT_EQ(-1, e.getDialogColours(0, -1).background);
    EXPECT_EQ(0x00FF00, e.getDialogColours(1, -1).foreground);
    EXPECT_EQ(-1, e.getDialogTable()[0].elements[0].background);
}

// A page with its own colour turns the theme on without a ColourTheme element, and the empty theme
// fills nothing.
TEST(ColourTheme, WithoutAThemePagesWithColoursMakeItActiveAndNothingIsFilled) {
    TestEngine plain;
    load(plain, description("", "<A><Text x=\"1\" y=\"1\"/></A>"), 1);
    EXPECT_EQ(0, plain.isColourThemeActive());

    TestEngine coloured;
    load(coloured, description("", "<A><Text x=\"1\" y=\"1\"/></A><B FgColour=\"102030\"/>"), 1);
    EXPECT_EQ(1, coloured.isColourThemeActive());
    EXPECT_EQ(-1, coloured.getDialogColours(0, -1).background);
    EXPECT_EQ(-1, coloured.getDialogTable()[0].elements[0].background);
    EXPECT_EQ(-1, coloured.getDialogTable()[0].buttons[0].foreground);
}

// Colours a page gives itself stay; the theme fills the rest, fields and
// buttons by their own rules.
TEST(ColourTheme, RecordsKeepTheirOwnColoursAndTakeTheRestFromTheTheme) {
    TestEngine e;
    load(e,
         description("<ColourTheme><DialogBackground>000001</DialogBackground><ActiveText>000002</ActiveText>"
                     "<ButtonsText>000003</ButtonsText><ButtonsBackground>000004</ButtonsBackground>"
                     "<LinkButtons>000005</LinkButtons></ColourTheme>",
                     "<A BkgColour=\"000010\"><Text x=\"1\" y=\"1\" FgColour=\"000020\"/>"
                     "<Field>V</Field>"
                     "<Button x=\"1\" y=\"1\" LinkStyle=\"1\">L</Button>"
                     "<Button x=\"1\" y=\"1\" ActiveFgColour=\"000030\">B</Button></A>"),
         1);
    // Stored values are byte-swapped: the page's "000010" is 0x100000, and theme "000005" is
    // 0x050000.
    const DialogRecord& d = e.getDialogTable()[0];
    EXPECT_EQ(0x100000, d.colours.background);
    EXPECT_EQ(-1, d.colours.foreground) << "the theme has no DialogForeground";
    EXPECT_EQ(0x200000, d.elements[0].foreground);
    EXPECT_EQ(0x100000, d.elements[0].background) << "the dialog's background";
    const FieldRecord& f = d.fields[0];
    EXPECT_EQ(0x020000, f.labelColours.foreground) << "ActiveText without a FieldForeground";
    EXPECT_EQ(0x100000, f.labelColours.background) << "the dialog's background without a FieldBackground";
    EXPECT_EQ(0x040000, f.buttonColours.background);
    EXPECT_EQ(-1, f.inputColours.background);
    EXPECT_EQ(0x050000, d.buttons[0].foreground);
    EXPECT_EQ(0x050000, d.buttons[0].activeForeground) << "its foreground without ActiveButtonsText";
    EXPECT_EQ(0x040000, d.buttons[0].activeBackground);
    EXPECT_EQ(0x030000, d.buttons[1].foreground);
    EXPECT_EQ(0x300000, d.buttons[1].activeForeground);
}
