/*
 * Checks how the engine turns an installation description into its tables of dialog records. Each
 * test builds or loads an XML description in a fresh TestEngine and calls readDialogs. It then
 * asserts the resulting records (flags, sizes, elements, fields, buttons, triggers, tasks and
 * sub-dialogs), the return code, and the warning or error lines left in the engine's log. One test
 * compares a full dump against a golden file. The last test feeds hundreds of randomly damaged
 * descriptions through the reading and detection calls to check that they return only 0 or -1 and
 * never crash.
 */
#include "installer/engine/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/installer/engine/recorddump.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/temproot.h"

namespace {

// Builds a path to a fixture under the source tree named by ZELAN_SOURCE_DIR, so the tests do not
// depend on the working directory.
std::string sourceFile(const std::string& name) { return std::string(ZELAN_SOURCE_DIR) + "/tests/installer/engine/" + name; }

// Returns the whole file as bytes; an unreadable or missing file gives an empty string, which is
// why the damage test asserts the rich description is not empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A description holding only the given dialogs.
std::string withDialogs(const std::string& dialogs) {
    return "<ZelanGroupInstallation><Dialogs>" + dialogs + "</Dialogs></ZelanGroupInstallation>";
}

// Reads the dialogs of xml into e; the result of readDialogs.
int readInto(TestEngine& e, const std::string& xml, int uninstall = 0) {
    // -100 marks a description that failed to load, so it cannot be confused with readDialogs' own
    // results of 0 and -1.
    if (!e.loadDescription(xml))
        return -100;
    return e.readDialogs(uninstall);
}

}  // namespace

// Every element kind, field kind, named button, trigger type, the task list
// and the theme with a custom group, read as a graphical run reads them.
TEST(DescriptionRecords, RichDescriptionMatchesTheGoldenDump) {
    TestEngine e;
    // The graphical flag must be set before reading so the records match what a graphical run
    // would build.
    e.graphical = 1;
    ASSERT_TRUE(e.loadDescription(readFile(sourceFile("records_rich.xml"))));
    // The theme is read before the dialogs and applied only after them, the order a real run uses,
    // so the dump shows the theme as applied.
    e.readColourTheme();
    ASSERT_EQ(0, e.readDialogs(0));
    e.applyColourTheme();
    std::string actual = "== Dialogs\n" + testsupport::dumpDialogs(e.getDialogTable());
    actual += "== Theme active=" + std::to_string(e.isColourThemeActive()) + "\n";
    for (int i = 0; i < ThemeColourCount; ++i)
        actual += std::to_string(i) + " " + testsupport::colourText(e.getThemeColour(i)) + "\n";
    // Reading the uninstall dialogs replaces the table, so the install dump has to be taken first.
    ASSERT_EQ(0, e.readDialogs(1));
    actual += "== UninstallDialogs\n" + testsupport::dumpDialogs(e.getDialogTable());
    actual += "== log\n";
    // Blank log lines are dropped so the golden file does not hang on empty output lines.
    for (const std::string& line : e.log.lines())
        if (!line.empty())
            actual += line + "\n";

    const std::string golden = sourceFile("records_rich.golden");
    // With ZELAN_UPDATE_GOLDEN set, the golden file is rewritten before it is read, so the
    // comparison then passes and the new file can be reviewed.
    if (std::getenv("ZELAN_UPDATE_GOLDEN"))
        std::ofstream(golden, std::ios::binary) << actual;
    std::string expected = readFile(golden);
    // On a mismatch the actual dump goes to the build tree, leaving the golden file untouched for
    // a diff.
    if (actual != expected) {
        std::string out = std::string(ZELAN_BINARY_DIR) + "/records_rich.actual";
        std::ofstream(out, std::ios::binary) << actual;
        FAIL() << "the dump differs from " << golden << "; see " << out;
    }
}

// Each case pairs a Special list with the flag bits and unknown-word warnings it must give. For
// example, "Finish ;Busy" keeps its trailing space, so "Finish " is unknown: one warning, and only
// Busy's 0x20 of the first case's 0x28 remains. An empty list like ";;" sets nothing and warns
// about nothing.
TEST(DescriptionRecords, SpecialWordsAndDefaultSize) {
    struct Case {
        const char* special;
        int flags;
        int warnings;
    } cases[] = {
        {"Finish;Busy;x", 0x28, 1},
        {"1", 0x01, 0},
        {"badfinish;NOCAPTION", 0x81, 0},
        {"HasSubDialogs;AutoNext;WeakCondition;Automated", 0x56, 0},
        {";;", 0, 0},
        {"Finish ;Busy", 0x20, 1},
    };
    for (const Case& c : cases) {
        TestEngine e;
        std::string xml = withDialogs(std::string("<Page Special=\"") + c.special + "\"/>");
        // HasSubDialogs needs its lists; they are tested on their own.
        if (c.flags & DialogHasSubDialogs)
            xml = withDialogs(std::string("<Page Special=\"") + c.special + "\"><TaskList/><SubDialogs/></Page>");
        ASSERT_EQ(0, readInto(e, xml)) << c.special;
        const DialogRecord& d = e.getDialogTable()[0];
        EXPECT_EQ(c.flags, d.flags) << c.special;
        // The expected text is matched exactly as the engine writes it, spelling included.
        EXPECT_EQ(c.warnings, e.log.count("WARNING: Unknown dialog special attribute encontered: ")) << c.special;
        // A page without w and h gets the default size of 760 by 520, whatever its Special words.
        EXPECT_EQ(760, d.width);
        EXPECT_EQ(520, d.height);
    }
    TestEngine e;
    // The first case is run again to check that the unknown word itself, "x", appears in the
    // warning.
    ASSERT_EQ(0, readInto(e, withDialogs("<Page Special=\"Finish;Busy;x\"/>")));
    EXPECT_TRUE(e.log.has("WARNING: Unknown dialog special attribute encontered: x"));
}

TEST(DescriptionRecords, DefaultButtonsUntilSomePageHasItsOwn) {
    TestEngine e;
    // None of these pages declares a button, so each gets a default bottom line and default
    // buttons. The lowercase and uppercase finish names are both matched here.
    ASSERT_EQ(0, readInto(e, withDialogs("<Welcome/><License/><finish/><BADFINISH/>")));
    const auto& t = e.getDialogTable();
    ASSERT_EQ(4, t.Count());
    // Only the second page expects a Back button; the first page and the two finish pages get just
    // Next and Cancel.
    const char* expectBack[] = {nullptr, "&Back", nullptr, nullptr};
    for (int i = 0; i < 4; ++i) {
        const DialogRecord& d = t[i];
        ASSERT_EQ(1, d.elements.Count()) << i;
        const ElementRecord& line = d.elements[0];
        EXPECT_EQ(ElementHLine, line.kind);
        EXPECT_EQ(1, line.x);
        EXPECT_EQ(70, line.y);
        EXPECT_EQ(-1, line.width);
        EXPECT_EQ(1, line.height);
        EXPECT_EQ(AlignLeft, line.hAlign);
        EXPECT_EQ(AlignBottom, line.vAlign);
        EXPECT_STREQ("", line.name);
        EXPECT_EQ(nullptr, line.text);
        // Next always comes first and Cancel second, with Back, where present, appended third.
        ASSERT_EQ(expectBack[i] ? 3 : 2, d.buttons.Count()) << d.name;
        const ButtonRecord& next = d.buttons[0];
        EXPECT_STREQ("&Next", next.label);
        EXPECT_EQ(1, next.dialogShift);
        EXPECT_EQ(ButtonShift, next.flags);
        EXPECT_EQ(100, next.x);
        EXPECT_EQ(AlignRight, next.hAlign);
        const ButtonRecord& cancel = d.buttons[1];
        EXPECT_STREQ("&Cancel", cancel.label);
        EXPECT_STREQ("Cancel", cancel.action);
        EXPECT_EQ(ButtonAction, cancel.flags);
        EXPECT_EQ(0, cancel.dialogShift);
        EXPECT_EQ(20, cancel.x);
        EXPECT_EQ(AlignLeft, cancel.hAlign);
        EXPECT_EQ(AlignBottom, cancel.vAlign);
        if (expectBack[i]) {
            EXPECT_STREQ("&Back", d.buttons[2].label);
            EXPECT_EQ(-1, d.buttons[2].dialogShift);
            EXPECT_EQ(190, d.buttons[2].x);
            EXPECT_EQ(80, d.buttons[2].width);
            EXPECT_EQ(30, d.buttons[2].height);
        }
    }

    // A button anywhere ends the defaults for every later page, sub-dialogs
    // included; earlier pages keep theirs.
    TestEngine f;
    // Page B declares one button, so A, read before it, keeps its three defaults, while C and the
    // sub-dialog page D read after it get neither buttons nor the default line.
    ASSERT_EQ(0, readInto(f, withDialogs("<A/><B><Button x=\"1\" y=\"2\">Go</Button></B><C/>"
                                         "<D Special=\"HasSubDialogs\"><TaskList><S/></TaskList>"
                                         "<SubDialogs><S/></SubDialogs></D>")));
    EXPECT_EQ(3, f.getDialogTable()[0].buttons.Count());
    EXPECT_EQ(1, f.getDialogTable()[1].buttons.Count());
    EXPECT_EQ(0, f.getDialogTable()[2].buttons.Count());
    EXPECT_EQ(0, f.getDialogTable()[2].elements.Count());
    EXPECT_EQ(0, f.getDialogTable()[3].buttons.Count());

    // Here the only button sits inside a sub-dialog, and that alone is enough to end the defaults
    // for page D and for the later page C.
    TestEngine g;
    ASSERT_EQ(0, readInto(g, withDialogs("<A/><D Special=\"HasSubDialogs\"><TaskList><S/></TaskList>"
                                         "<SubDialogs><S><Button x=\"1\" y=\"2\">Go</Button></S></SubDialogs></D><C/>")));
    EXPECT_EQ(3, g.getDialogTable()[0].buttons.Count());
    EXPECT_EQ(0, g.getDialogTable()[1].buttons.Count()) << "its sub-dialog's button counts";
    EXPECT_EQ(1, g.getDialogTable()[1].subDialogs[0].buttons.Count()) << "sub-dialogs never get the defaults";
    EXPECT_EQ(0, g.getDialogTable()[2].buttons.Count());
}

// Each case gives the trigger attributes, whether the trigger is kept, its event bits and type,
// and the warning to expect. A missing Type with a Value becomes VarChange, and VarChange or an
// unknown type without a Value drops the trigger. Event words are matched without regard to case,
// and one unknown word drops the whole trigger.
TEST(DescriptionRecords, TriggersNeedEventsAndAValueWhereTheirTypeDoes) {
    struct Case {
        const char* attributes;
        bool kept;
        int events;
        int type;
        const char* warning;
    } cases[] = {
        {"EvaluateOn=\"End\" Type=\"VarReset\" Variable=\"A\"", true, 4, TriggerVarReset, nullptr},
        {"EvaluateOn=\"End\" Type=\"VarChange\" Variable=\"A\"", false, 0, 0,
         "WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: Page)"},
        {"EvaluateOn=\"End\" Variable=\"A\" Value=\"\"", true, 4, TriggerVarChange, nullptr},
        {"Type=\"VarReset\"", false, 0, 0,
         "WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: Page)"},
        {"EvaluateOn=\"Later;Never\" Type=\"FreeMemory\"", false, 0, 0,
         "WARNING: Unrecognized trigger evaluation: Later (Parent dlg name: Page)"},
        {"EvaluateOn=\"Set\" Type=\"VarRecalculation\"", true, 1, TriggerVarRecalculation, nullptr},
        {"EvaluateOn=\"start;END;dynamic\" Type=\"freememory\"", true, 7, TriggerFreeMemory, nullptr},
        {"EvaluateOn=\"DlgEval;EvalDlg;Button\" Type=\"Sparkle\" Value=\"v\"", true, 24, TriggerVarChange,
         "WARNING: Unrecognized trigger type = Sparkle (Parent dlg name: Page)"},
        {"EvaluateOn=\"End\" Type=\"Sparkle\"", false, 0, 0,
         "WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: Page)"},
    };
    for (const Case& c : cases) {
        TestEngine e;
        ASSERT_EQ(0, readInto(e, withDialogs(std::string("<Page><Trigger ") + c.attributes + "/></Page>")));
        const DialogRecord& d = e.getDialogTable()[0];
        // A dropped trigger leaves the page itself in the table; only its trigger list is empty.
        ASSERT_EQ(c.kept ? 1 : 0, d.triggers.Count()) << c.attributes;
        if (c.kept) {
            EXPECT_EQ(c.events, d.triggers[0].events) << c.attributes;
            EXPECT_EQ(c.type, d.triggers[0].type) << c.attributes;
        }
        // Cases without an expected warning must log no WARNING at all, so a stray warning fails
        // them too.
        if (c.warning) {
            EXPECT_TRUE(e.log.has(c.warning)) << c.attributes << "\n" << e.log.all;
        } else {
            EXPECT_EQ(0, e.log.count("WARNING")) << c.attributes << "\n" << e.log.all;
        }
    }

    TestEngine e;
    // UpdateList words are read without regard to case, and the unknown "x" adds no bit:
    // "Fields;Buttons" gives 0x0A and "tasks;Controls;x" gives 0x05.
    ASSERT_EQ(0, readInto(e, withDialogs("<Page><Trigger EvaluateOn=\"End\" Type=\"VarReset\" UpdateList=\"Fields;Buttons\"/>"
                                         "<Trigger EvaluateOn=\"End\" Type=\"VarReset\" UpdateList=\"tasks;Controls;x\"/></Page>")));
    EXPECT_EQ(0x0A, e.getDialogTable()[0].triggers[0].updateMask);
    EXPECT_EQ(0x05, e.getDialogTable()[0].triggers[1].updateMask);
}

// The page mixes kept and left-out children: a Text without y, an unknown Gadget, a button with an
// empty label and a button without x are all dropped.
TEST(DescriptionRecords, ElementsFieldsAndButtonsFromTheirAttributes) {
    TestEngine e;
    ASSERT_EQ(0, readInto(e, withDialogs(
                                 "<Page>"
                                 "<Text x=\"1\">no y</Text>"
                                 "<text x=\"1\" y=\"2\">one\\ntwo \\\\n</text>"
                                 "<Image x=\"1\" y=\"2\" HAlign=\"center\" VAlign=\"Center\"/>"
                                 "<Gadget x=\"1\" y=\"2\"/>"
                                 "<Field Type=\"checkbox\" HAlign=\"center\" x=\"3\">V</Field>"
                                 "<field>W</field>"
                                 "<Button x=\"1\" y=\"2\" Name=\"Next\"></Button>"
                                 "<Button x=\"1\" y=\"2\" Name=\"Next\">N</Button>"
                                 "<Button x=\"1\" y=\"2\" Name=\"HELP\" Action=\"Other\" HAlign=\"center\">H</Button>"
                                 "<Button x=\"1\" y=\"2\" DialogShift=\"0\" Default=\"2\" LinkStyle=\"1\">Z</Button>"
                                 "<Button x=\"1\" y=\"2\" DialogShift=\"0\" Name=\"Express\">X</Button>"
                                 "<Button y=\"2\">no x</Button>"
                                 "</Page>")));
    const DialogRecord& d = e.getDialogTable()[0];
    // Only the second Text and the Image survive, in document order.
    ASSERT_EQ(2, d.elements.Count());
    // Each backslash-n pair in the text becomes CR LF, even when it follows another backslash.
    EXPECT_STREQ("one\r\ntwo \\\r\n", d.elements[0].text) << "each backslash-n pair, wherever it stands";
    EXPECT_EQ(0, d.elements[0].width);
    EXPECT_EQ(0, d.elements[0].height);
    EXPECT_EQ(AlignCenter, d.elements[1].hAlign);
    EXPECT_EQ(AlignCenter, d.elements[1].vAlign);
    EXPECT_STREQ("", d.elements[1].getText());

    // The lowercase field tag still counts as a field, and a field with no x, y, w or h keeps -1
    // for each.
    ASSERT_EQ(2, d.fields.Count());
    EXPECT_EQ(FieldCheckBox, d.fields[0].type);
    EXPECT_EQ(AlignCenter, d.fields[0].hAlign);
    EXPECT_EQ(3, d.fields[0].x);
    EXPECT_EQ(-1, d.fields[0].y);
    EXPECT_EQ(-1, d.fields[0].width);
    EXPECT_EQ(-1, d.fields[0].height);
    EXPECT_EQ(0, d.fields[1].type);
    EXPECT_TRUE(d.fields[1].tooltip.isNull());

    // Of six buttons, four survive: the empty-labelled Next and the one without x are left out.
    ASSERT_EQ(4, d.buttons.Count()) << "an empty label or a missing x leaves the button out";
    // A button named Next shifts one dialog forward and is the default.
    EXPECT_EQ(ButtonShift | ButtonDefault, d.buttons[0].flags);
    EXPECT_EQ(1, d.buttons[0].dialogShift);
    // The named Help button takes the action Help whatever Action it was given, and its HAlign of
    // center is not kept.
    EXPECT_STREQ("Help", d.buttons[1].action);
    EXPECT_EQ(ButtonAction, d.buttons[1].flags);
    EXPECT_EQ(0, d.buttons[1].hAlign);
    EXPECT_EQ(ButtonLinkStyle, d.buttons[2].flags) << "shift 0 and Default=2 set nothing";
    // The Express button shifts back one dialog and also runs an action that sets CUSTOMIZE to 0.
    EXPECT_EQ(ButtonShift | ButtonAction, d.buttons[3].flags);
    EXPECT_EQ(-1, d.buttons[3].dialogShift);
    EXPECT_STREQ("[CUSTOMIZE]='0'", d.buttons[3].action);
}

// The sizes are chosen to exceed each field's limit: a 300-character tag, a 2000-character trigger
// value and a 100000-character condition.
TEST(DescriptionRecords, LongTextsAreCutToTheirFieldsWithAWarning) {
    std::string tag(300, 'T');
    std::string value(2000, 'v');
    std::string condition(100000, 'c');
    TestEngine e;
    ASSERT_EQ(0, readInto(e, withDialogs("<" + tag + " Condition=\"" + condition + "\" AutoCondition=\"" + condition +
                                         "\"><Trigger EvaluateOn=\"End\" Value=\"" + value + "\"/><Text x=\"1\" y=\"2\">" +
                                         condition + "</Text></" + tag + ">")));
    const DialogRecord& d = e.getDialogTable()[0];
    // The name is cut to 199 characters, the condition to 511 and the trigger value to 1023; the
    // auto condition and the element text keep their full length.
    EXPECT_EQ(tag.substr(0, 199), d.name);
    EXPECT_EQ(condition.substr(0, 511), d.condition);
    EXPECT_EQ(condition, d.autoCondition.c_str()) << "a text of its own is not cut";
    EXPECT_EQ(value.substr(0, 1023), d.triggers[0].value);
    EXPECT_EQ(condition, d.elements[0].text);
    EXPECT_TRUE(e.log.has("WARNING: The tag of <" + tag + "> is longer than 199 characters and is cut (dialog: " + tag +
                          ")"));
    EXPECT_TRUE(e.log.has("WARNING: The Value of <Trigger> is longer than 1023 characters and is cut (dialog: " +
                          tag.substr(0, 199) + ")"));
    // Exactly three cut warnings are expected: the tag, the trigger value and the condition.
    EXPECT_EQ(3, e.log.count("WARNING: The ")) << e.log.all;
}

// Every numeric attribute must be a plain decimal that fits. "wide", " 300" with its leading
// space, "0x10", an overflowing "99999999999" and a lone "-" are each rejected and keep their
// defaults.
TEST(DescriptionRecords, BadNumbersKeepTheirDefaultsAndAreReported) {
    TestEngine e;
    ASSERT_EQ(0, readInto(e, withDialogs("<Page w=\"wide\" h=\" 300\"><Text x=\"0x10\" y=\"1\"/><Text x=\"1\" y=\"2\" "
                                         "w=\"99999999999\"/><Button x=\"1\" y=\"2\" w=\"-\">B</Button></Page>")));
    const DialogRecord& d = e.getDialogTable()[0];
    // The page keeps 760 by 520, the surviving Text keeps width 0 and the button keeps width 80.
    EXPECT_EQ(760, d.width);
    EXPECT_EQ(520, d.height);
    ASSERT_EQ(1, d.elements.Count());
    EXPECT_EQ(0, d.elements[0].width);
    EXPECT_EQ(80, d.buttons[0].width);
    EXPECT_TRUE(e.log.has("WARNING: Attribute w of <Page> is not a decimal number: \"wide\" (dialog: Page)"));
    EXPECT_TRUE(e.log.has("WARNING: Page element <Text> without a valid x and y is left out (dialog: Page)"));
    // The six warnings cover the page's w and h, the Text's hex x with the notice that it is left
    // out, the overflowing w and the button's dash.
    EXPECT_EQ(6, e.log.count("WARNING:")) << e.log.all;
}

// The task list names B before A while the sub-dialogs list A first, so the records show whose
// order wins.
TEST(DescriptionRecords, TaskListAndSubDialogsMatchOneToOne) {
    TestEngine e;
    ASSERT_EQ(0, readInto(e, withDialogs("<P Special=\"HasSubDialogs\"><TaskList><B FinishLabel=\"b done\"/><A/></TaskList>"
                                         "<SubDialogs><A Retain=\"x;y\"><Text x=\"1\" y=\"1\">a</Text></A>"
                                         "<B w=\"10\"/></SubDialogs></P>")));
    const DialogRecord& p = e.getDialogTable()[0];
    ASSERT_EQ(2, p.tasks.Count());
    ASSERT_EQ(2, p.subDialogs.Count());
    EXPECT_STREQ("B", p.tasks[0].name);
    EXPECT_STREQ("b done", p.tasks[0].finishLabel);
    EXPECT_EQ(TaskUnreached, p.tasks[0].state);
    // Sub-dialogs are stored in the task list's order and keep their own attributes and children.
    EXPECT_STREQ("B", p.subDialogs[0].name) << "sub-dialogs follow the task list's order";
    EXPECT_EQ(10, p.subDialogs[0].width);
    EXPECT_STREQ("A", p.subDialogs[1].name);
    ASSERT_EQ(2, p.subDialogs[1].retain.Count());
    EXPECT_STREQ("y", p.subDialogs[1].retain[1].c_str());
    EXPECT_STREQ("a", p.subDialogs[1].elements[0].text);
}

// Each case must make readDialogs return -1, leave the given number of records, and log the given
// error. Tag names here are case sensitive: a lowercase subdialogs tag is not found, and
// sub-dialog t does not answer task T.
TEST(DescriptionRecords, MalformedDescriptionsFailWithAMessage) {
    struct Case {
        std::string xml;
        int uninstall;
        int dialogs;  // records in the table afterwards
        const char* error;
    } cases[] = {
        {"<ZelanGroupInstallation><UninstallDialogs><A/></UninstallDialogs></ZelanGroupInstallation>", 0, 0,
         "ERROR: Could NOT find <Dialogs> tag!"},
        {withDialogs("<A/>"), 1, 0, "ERROR: Could NOT find <UninstallDialogs> tag!"},
        {withDialogs("<A/><P Special=\"HasSubDialogs\"><SubDialogs><S/></SubDialogs></P><Z/>"), 0, 2,
         "ERROR: Could NOT find <TaskList> tag! (parent: P)"},
        {withDialogs("<P Special=\"HasSubDialogs\"><TaskList><S/></TaskList><subdialogs><S/></subdialogs></P>"), 0, 1,
         "ERROR: Could NOT find <SubDialogs> tag! (parent: P)"},
        {withDialogs("<P Special=\"HasSubDialogs\"><TaskList><S/><T/></TaskList><SubDialogs><S/><t/></SubDialogs></P>"
                     "<Z/>"),
         0, 1, "ERROR: Task \"T\" has no sub-dialog in <SubDialogs>! (parent: P)"},
        {withDialogs("<P Special=\"HasSubDialogs\"><TaskList><S/></TaskList><SubDialogs><S/><T/></SubDialogs></P>"), 0,
         1, "ERROR: Sub-dialog <T> has no entry in <TaskList>! (parent: P)"},
        {withDialogs("<P Special=\"HasSubDialogs\"><TaskList><S/><S/></TaskList><SubDialogs><S/><S/></SubDialogs></P>"),
         0, 1, "ERROR: Task \"S\" is listed twice in <TaskList>! (parent: P)"},
    };
    for (const Case& c : cases) {
        TestEngine e;
        EXPECT_EQ(-1, readInto(e, c.xml, c.uninstall)) << c.xml;
        // Records read before the error stay in the table; in the third case A and P remain while
        // Z is never reached.
        EXPECT_EQ(c.dialogs, e.getDialogTable().Count()) << c.xml;
        EXPECT_TRUE(e.log.has(c.error)) << c.xml << "\n" << e.log.all;
    }
}

// Only the lowercase copyprogress is warned about; the exact CopyProgress and License pass
// silently, so the count is one.
TEST(DescriptionRecords, PageTypesInTheWrongCaseAreOrdinaryPagesWithAWarning) {
    TestEngine e;
    ASSERT_EQ(0, readInto(e, withDialogs("<copyprogress/><CopyProgress/><License/>")));
    EXPECT_EQ(3, e.getDialogTable().Count());
    EXPECT_TRUE(e.log.has(
        "WARNING: Dialog <copyprogress> is an ordinary page: page types are written exactly as CopyProgress"));
    EXPECT_EQ(1, e.log.count("WARNING:")) << e.log.all;

    TestEngine empty;
    // An empty Dialogs element still reads successfully but logs a warning.
    ASSERT_EQ(0, readInto(empty, withDialogs("")));
    EXPECT_TRUE(empty.log.has("WARNING: <Dialogs> holds no dialogs"));
}

// Node indices below zero, one past the end and far beyond it must all give a default record,
// never touching the description.
TEST(DescriptionRecords, HeaderOfANodeOutOfRangeIsTheDefaultRecord) {
    TestEngine e;
    ASSERT_TRUE(e.loadDescription(withDialogs("<A w=\"1\"/>")));
    // The header's node comes back as 0 for every out-of-range index.
    for (int node : {-1, e.description.Count(), 1 << 30}) {
        DialogRecord d = e.readDialogHeader(node);
        EXPECT_STREQ("", d.name);
        EXPECT_EQ(760, d.width);
        EXPECT_EQ(-1, d.colours.background);
        EXPECT_EQ(0, d.node);
    }
}

// Damaged copies of the rich description: raw byte damage, other attribute
// values and lines left out. Whatever still parses is read without a crash
// (run under the sanitizers) and each result is 0 or -1.
TEST(DescriptionRecords, DamagedDescriptionsNeverCrash) {
    testsupport::TempRoot root;  // the registry lookups see an empty machine
    const std::string rich = readFile(sourceFile("records_rich.xml"));
    ASSERT_FALSE(rich.empty());
    // Replacement values for attributes: empty, signed, hex, group-prefixed, overlong, overflowing
    // and list-shaped strings.
    const std::string pieces[] = {"", "1", "-1", "0x10", "Group:", "Group:Brand", "FFFFFFFFFF", ";;", "HasSubDialogs",
                                  "Finish;HasSubDialogs", "2147483648", "center", "Start;End", std::string(5000, 'w')};
    // A fixed seed makes every run damage the description in the same way, so a failure can be
    // reproduced.
    std::mt19937 random(1234);
    int parsed = 0;
    for (int round = 0; round < 600; ++round) {
        std::string xml = rich;
        // Each round makes between one and six edits of the same kind.
        int edits = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < edits; ++k) {
            size_t at = random() % xml.size();
            size_t length = 1 + random() % 40;
            // The round number picks the kind of damage: raw bytes, an attribute value, or a whole
            // line.
            switch (round % 3) {
                case 0:
                    if (random() % 2)
                        xml.erase(at, length);
                    else
                        xml[at] = static_cast<char>(random() % 256);
                    break;
                case 1: {
                    // The value of some attribute.
                    size_t open = xml.find("=\"", at);
                    // If no attribute start follows the chosen point, both positions stay npos and
                    // nothing is replaced.
                    size_t close = open == std::string::npos ? open : xml.find('"', open + 2);
                    if (close != std::string::npos)
                        xml.replace(open + 2, close - open - 2, pieces[random() % (sizeof pieces / sizeof pieces[0])]);
                    break;
                }
                default: {
                    // A whole line.
                    size_t begin = xml.rfind('\n', at);
                    size_t end = xml.find('\n', at);
                    if (begin != std::string::npos && end != std::string::npos)
                        xml.erase(begin, end - begin);
                    break;
                }
            }
        }
        TestEngine e;
        // Graphical and text runs alternate, and every fifth round reads the uninstall dialogs
        // instead.
        e.graphical = static_cast<int>(round % 2);
        PBufStream stream;
        OrvoUtils::ErrorRef error;
        stream.SetBuffer(error, &xml[0], static_cast<int64_t>(xml.size()));
        // The strict parse stands in for loadDescription so that damaged input which fails to
        // parse is simply skipped.
        e.description.ParseStreamStrict(error, &stream, PXML::AllChecks);
        if (error.isError())
            continue;
        ++parsed;
        e.readColourTheme();
        int result = e.readDialogs(round % 5 == 0);
        EXPECT_TRUE(result == 0 || result == -1) << result;
        e.applyColourTheme();
        e.readControlVariables();
        e.detectLegacyApplications(nullptr, 0);
        e.detectPreviousInstallation(0);
        e.detectExternalLegacyApplications();
        // The loop runs from -1 to one past the end so that out-of-range dialog indices are asked
        // for colours too; the second argument alternates between -1 and 0.
        for (int i = -1; i <= e.getDialogTable().Count(); ++i)
            e.getDialogColours(i, i % 2 ? -1 : 0);
    }
    // At least a third of the 600 rounds must still parse, or the test would barely exercise the
    // reader.
    EXPECT_GT(parsed, 200);
}
