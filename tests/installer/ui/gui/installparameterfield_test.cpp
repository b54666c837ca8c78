// The install parameter row: the value by its kind, tooltips, the shortened
// forms of long values and validation.
#include <gtest/gtest.h>

#include <wx/stattext.h>

#include "installer/ui/gui/installparameterfield.h"
#include "installer/ui/gui/mainframe.h"
#include "installer/ui/gui/wxgui.h"
#include "tests/installer/ui/gui/scriptedengine.h"

using testsupport::GuiRun;
using testsupport::ScriptedEngine;

namespace {

class InstallParameterTest : public ::testing::Test {
protected:
    // The scale is set to 1 so that no scale from elsewhere changes the pixel sizes the rows are
    // checked against.
    void SetUp() override { setUIScale(1.0); }

    // Only the first call makes the dialog, so the i-th call becomes the frame's field i. The
    // content names the kind of value. The width defaults to 700, which is wide enough that none
    // of the short values in these tests is shortened.
    FieldRecord& add(const char* content, const char* variable, int width = 700) {
        if (run.engine.dialogs.empty())
            run.engine.addDialog(800, 600);
        FieldRecord& record =
            ScriptedEngine::addField(run.engine.dialogs[0], FieldInstallParameter, "Parameter", variable);
        setRecordText(record.content, content);
        record.width = width;
        return record;
    }
    // A slot that holds another field type, or none, gives null here, and callers dereference the
    // result unchecked.
    InstallParameterField* row(int i) { return dynamic_cast<InstallParameterField*>(run.frame()->dialogFields[i]); }

    GuiRun run;
};

}  // namespace

// Each case has its own variable, V0, V1 and so on in order. The kind matches in any case, so
// "checkbox" and "CheckBox" both work. 0 and an empty value show No, while 2 shows Yes. A radio
// value of 1 picks the second of the ';'-separated options, and an out-of-range 5 shows the bare
// number. A folder has its slashes turned into backslashes, with the doubled one folded. An Info
// row shows its description.
TEST_F(InstallParameterTest, ValuesAreShownByTheirKind) {
    const struct {
        const char* content;
        const char* value;  // null: no such variable
        const char* description;
        const char* shown;
    } cases[] = {
        {"checkbox", "0", "", "No"},
        {"CheckBox", "2", "", "Yes"},
        {"CheckBox", "", "", "No"},
        {"RadioButtons", "1", "Typical;Custom", "Custom"},
        {"RadioButtons", "5", "Typical;Custom", "5"},
        {"Directory", "C:/Apps//Demo", "", "C:\\Apps\\Demo"},
        {"Info", "ignored", "Ready to go", "Ready to go"},
        {"EditBox", "  as is ", "", "  as is "},
        {"EditBox", nullptr, "", ""},
        {"Something", "x", "", "Error reading parameter!"},
        {"", "x", "", "Error reading parameter!"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string variable = "V" + std::to_string(i++);
        setRecordText(add(c.content, variable.c_str()).description, c.description);
        // Leaving the null case out of the map is what makes its variable absent rather than
        // empty.
        if (c.value)
            run.engine.variables[variable] = c.value;
    }
    run.start();
    for (int k = 0; k < i; ++k) {
        // Unknown and empty kinds show the error text, yet validate still passes for them.
        EXPECT_EQ(cases[k].shown, row(k)->getFullText()) << k;
        EXPECT_EQ(cases[k].shown, row(k)->getValueLabel()->GetLabelText().utf8_string()) << k;
        EXPECT_FALSE(row(k)->isShortened());
        EXPECT_TRUE(row(k)->validate()) << k;
    }
    // A later load follows the variable.
    run.engine.variables["V0"] = "1";
    // After V0 becomes 1, a reload reads it again and the checkbox turns from No to Yes.
    run.ui->reloadFieldValues(0, -1);
    EXPECT_EQ("Yes", row(0)->getValueLabel()->GetLabelText().utf8_string());
}

// The tooltip is ';'-separated. Its first part goes to the name label, with [Product] replaced by
// that variable's value and slashes turned to backslashes. The part after it belongs to option 0,
// which is the one Setup selects.
TEST_F(InstallParameterTest, RadioTooltipsNameTheTitleAndTheOption) {
    FieldRecord& record = add("RadioButtons", "Setup");
    setRecordText(record.description, "Typical;Custom");
    record.tooltip = "About [Product];Most people;For experts";
    run.engine.variables = {{"Setup", "0"}, {"Product", "Demo/One"}};
    run.start();
    EXPECT_EQ("About Demo\\One", row(0)->getNameLabel()->GetToolTipText().utf8_string())
        << "expanded, separators as backslashes";
    EXPECT_EQ("Most people", row(0)->getValueLabel()->GetToolTipText().utf8_string());
}

TEST_F(InstallParameterTest, LongValuesAreShortenedAndShownWholeAsTooltip) {
    const std::string path = "C:\\Program Files\\Vendor Name\\Product Family\\Product\\Version 12\\bin\\tools";
    add("Directory", "Path", 200);
    add("EditBox", "Words", 200);
    add("EditBox", "OneWord", 200);
    add("Directory", "Short", 60);
    run.engine.variables = {{"Path", path},
                            {"Words", "the quick brown fox jumps over the lazy dog again and again"},
                            {"OneWord", std::string(511, 'x')},
                            {"Short", "abcdefghijklmnopqrstuvwxyz"}};
    run.start();
    // At width 200 the folder keeps its head and its last component and puts the dots between
    // them.
    const std::string shownPath = row(0)->getDisplayText();
    EXPECT_TRUE(row(0)->isShortened());
    EXPECT_EQ(0u, shownPath.find("C:\\Program Files\\")) << shownPath;
    EXPECT_NE(std::string::npos, shownPath.find("..."));
    // rfind landing at size minus 6 proves the text ends with the six characters of \tools.
    EXPECT_EQ(shownPath.size() - 6, shownPath.rfind("\\tools")) << shownPath;
    EXPECT_EQ(path, row(0)->getValueLabel()->GetToolTipText().utf8_string());

    // Plain words are cut at the end. The character of the full text where the dots begin is a
    // blank, so the cut falls just before a word.
    const std::string words = row(1)->getDisplayText();
    EXPECT_EQ(0u, words.find("the quick"));
    EXPECT_EQ(words.size() - 3, words.find("...")) << words;
    EXPECT_EQ(' ', row(1)->getFullText()[words.size() - 3]) << "cut at a blank";

    // With no blank to cut at, the whole 511-character word is kept and only the dots are added,
    // even at width 200.
    EXPECT_EQ(std::string(511, 'x') + "...", row(2)->getDisplayText()) << "no blank: all of it and the dots";
    // The 26 letters, with no separator, in a row only 60 wide lose their tail to the dots.
    const std::string cut = row(3)->getDisplayText();
    EXPECT_EQ(cut.size() - 3, cut.find("...")) << cut;
    EXPECT_LT(cut.size(), 26u);
}

// validationVariable names the variable that receives the result: "0" for the empty folder and "1"
// once it has a value. The engine's pageResult goes from 4 to 0 along with it.
TEST_F(InstallParameterTest, AnEmptyFolderRowIsInvalid) {
    FieldRecord& folder = add("Directory", "Target");
    setRecordText(folder.validationVariable, "TargetValid");
    run.engine.variables["Target"] = "";
    run.start();
    EXPECT_FALSE(row(0)->validate());
    EXPECT_EQ("0", run.engine.variables["TargetValid"]);
    EXPECT_EQ(4, run.engine.pageResult);
    run.engine.variables["Target"] = "D:\\x";
    // refreshDialog with UpdateFields validates again, which writes the new result.
    run.ui->refreshDialog(0, -1, UpdateFields, false);
    EXPECT_EQ("1", run.engine.variables["TargetValid"]);
    EXPECT_EQ(0, run.engine.pageResult);
}
