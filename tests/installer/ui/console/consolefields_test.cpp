/*
 * Tests the console field editors one field at a time. Each case defines a variable in a
 * ScriptedEngine, builds a FieldRecord for it, feeds the answer through a replaced standard input
 * and captures standard output. editField is the shared path: createConsoleField picks the editor
 * by field type, edit runs it against an input provider and the engine, and the variable is read
 * back afterwards. User serves the interactive cases and Automated the unattended ones. A result
 * of 1 means the field was handled; 0 means its condition kept it from being asked.
 */
#include "installer/ui/console/consolefields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "installer/ui/console/inputprovider.h"
#include "tests/support/capturestream.h"
#include "tests/support/scopedstdin.h"
#include "tests/support/scriptedengine.h"

using testsupport::CaptureStream;
using testsupport::ScopedStdin;
using testsupport::ScriptedEngine;

namespace {

// What one edit leaves behind: the editor's return value, the variable's value read back from the
// engine afterwards, and everything printed while it ran.
struct Edited {
    int result;
    std::string value;
    std::string out;
};

// Edits one field of engine with the given provider and input.
Edited editField(ScriptedEngine& engine, const FieldRecord& field, InputProvider& provider,
                 const std::string& input) {
    // createConsoleField returns null for types without an editor. The check after EXPECT_NE
    // returns -9 so the calling test fails on its expectations instead of dereferencing null.
    std::unique_ptr<ConsoleInterface::ConsoleField> editor(ConsoleInterface::createConsoleField(field.type));
    EXPECT_NE(nullptr, editor);
    if (!editor)
        return {-9, "", ""};
    // Input and capture are set up before edit runs, so the editor reads the scripted answer and
    // writes into the capture. The text is taken while the capture is still in scope.
    ScopedStdin in(input);
    CaptureStream out(1);
    int result = editor->edit(field, provider, engine);
    std::string text = out.text();
    return {result, engine.value(field.variable), text};
}

}  // namespace

TEST(ConsoleFields, EditorsByType) {
    // The five field types that have console editors; the next loop checks that other type numbers
    // get none.
    for (int type : {FieldDirectory, FieldCheckBox, FieldRadioButtons, FieldEditBox, FieldPassword}) {
        std::unique_ptr<ConsoleInterface::ConsoleField> editor(ConsoleInterface::createConsoleField(type));
        EXPECT_NE(nullptr, editor) << type;
    }
    for (int type : {0, 33, 34, 35, 38})
        EXPECT_EQ(nullptr, ConsoleInterface::createConsoleField(type)) << type;
}

TEST(ConsoleFields, CheckBoxOffersTheValueAsDefault) {
    struct Case {
        const char* value;
        const char* input;
        const char* prompt;
        const char* stored;
    };
    // The brackets mark the default. A value of "1" brackets yes and "0" brackets no, while "2",
    // "abc", "1x" and "-1" bracket nothing. Answers are matched without regard to case, so "YES"
    // over "0" stores "1". An empty answer takes the bracketed default.
    const Case cases[] = {
        {"1", "\n", "Start (no or [yes]): ", "1"},
        {"0", "\n", "Start ([no] or yes): ", "0"},
        {"0", "YES\n", "Start ([no] or yes): ", "1"},
        {"2", "no\n", "Start (no or yes): ", "0"},
        {"abc", "yes\n", "Start (no or yes): ", "1"},
        {"1x", "no\n", "Start (no or yes): ", "0"},
        {"-1", "no\n", "Start (no or yes): ", "0"},
        // The end of input stores -1.
        {"1", "", "Start (no or [yes]): ", "-1"},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.define("RUN", c.value);
        User user(false);
        Edited e = editField(engine, ScriptedEngine::field(FieldCheckBox, "Start", "RUN"), user, c.input);
        EXPECT_EQ(1, e.result) << c.value << c.input;
        EXPECT_EQ(c.stored, e.value) << c.value << c.input;
        // find returning 0 means the output starts with the expected prompt; anything printed
        // after it is not checked.
        EXPECT_EQ(0u, e.out.find(c.prompt)) << e.out;
    }
}

TEST(ConsoleFields, RadioButtonsListOptionsWithDescriptionsAndConditions) {
    ScriptedEngine engine;
    engine.define("COLOUR", "1");
    engine.conditions["[B]"] = 0;
    User user(false);
    FieldRecord field =
        ScriptedEngine::field(FieldRadioButtons, "Colour", "COLOUR", "red;green;blue", "first;second", "[A]|[B]|[C]");
    // Stored values are zero-based while the choices shown count from 1. The answer "2" is refused
    // because [B] is 0, so option 2 is disabled. The answer "3" (blue) is then taken and stores
    // "2". The descriptions "first;second" cover only the first two options, so blue is listed
    // bare.
    Edited e = editField(engine, field, user, "2\n3\n");
    EXPECT_EQ(1, e.result);
    EXPECT_EQ("2", e.value);
    // The value 1 names a disabled option, so no default is offered.
    EXPECT_EQ("Colour\n  1) red: first\n  2) green: second\n  3) blue\n"
              "Enter your choice [1-3]: Choice 2 is disabled, choose something else!\n"
              "Enter your choice [1-3]: ",
              e.out);

    // More descriptions than options: none is shown. Options past the
    // conditions stay enabled, and the value is the default.
    engine.define("COLOUR", "1");
    // The value "1" is the zero-based index of choice 2, so the prompt offers "default is 2". An
    // empty answer takes it and stores "1" unchanged. Green has no condition of its own, because
    // only one condition is given for two options, so it stays selectable.
    field = ScriptedEngine::field(FieldRadioButtons, "Colour", "COLOUR", "red;green", "a;b;c", "[A]");
    e = editField(engine, field, user, "\n");
    EXPECT_EQ("1", e.value);
    EXPECT_EQ("Colour\n  1) red\n  2) green\nEnter your choice [1-2, default is 2]: ", e.out);
}

TEST(ConsoleFields, TextFieldsCleanTheirAnswers) {
    struct Case {
        int type;
        const char* input;
        const char* stored;
        const char* out;
    };
    // Worked cases: a directory answer is trimmed and its slashes turned into single backslashes,
    // so "  D:/Apps//Tool  " becomes "D:\Apps\Tool". An edit box trims spaces and tabs, and an
    // empty answer keeps the current value "cur". The password prompt masks the current value and
    // is followed by a newline.
    const Case cases[] = {
        {FieldDirectory, "  D:/Apps//Tool  \n", "D:\\Apps\\Tool", "Value [cur]:"},
        {FieldEditBox, " \t some text \t \n", "some text", "Value [cur]:"},
        {FieldEditBox, "\n", "cur", "Value [cur]:"},
        // A password is kept as typed, and nothing of it is shown.
        {FieldPassword, "  p//w  \n", "  p//w  ", "Value [********]:\n"},
        // Ended input stores the default.
        {FieldDirectory, "", "C:\\Default", "Value [cur]:"},
        {FieldPassword, "", "C:\\Default", "Value [********]:"},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        // The third argument is the default that a field falls back to when the input ends, as in
        // the two last cases.
        engine.define("V", "cur", "C:\\Default");
        User user(false);
        Edited e = editField(engine, ScriptedEngine::field(c.type, "Value", "V"), user, c.input);
        EXPECT_EQ(1, e.result) << c.input;
        EXPECT_EQ(c.stored, e.value) << c.input;
        EXPECT_EQ(0u, e.out.find(c.out)) << e.out;
    }
}

TEST(ConsoleFields, UnattendedRunsStoreWhatTheValuesGive) {
    struct Case {
        int type;
        const char* value;
        const char* stored;
    };
    // The Automated provider takes the variable's current value without printing anything.
    // Directory values are still normalised, so "C:/A//B" becomes "C:\A\B". A value the field
    // cannot accept stores -1: "yes" for a check box, and index 7 for radio buttons that have only
    // the three options "a;b;c".
    const Case cases[] = {
        {FieldDirectory, "C:/A//B", "C:\\A\\B"},
        {FieldEditBox, "", ""},  // the variable's default is not used
        {FieldPassword, " pw ", " pw "},
        {FieldCheckBox, "1", "1"},
        {FieldCheckBox, "yes", "-1"},
        {FieldRadioButtons, "1", "1"},
        {FieldRadioButtons, "7", "-1"},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.define("V", c.value, "default");
        Automated automated(nullptr, false);
        // The empty input and the empty expected output show that an unattended edit neither reads
        // nor prints.
        Edited e = editField(engine, ScriptedEngine::field(c.type, "Value", "V", "a;b;c"), automated, "");
        EXPECT_EQ(1, e.result);
        EXPECT_EQ(c.stored, e.value) << c.type << " " << c.value;
        EXPECT_EQ("", e.out);
    }
}

TEST(ConsoleFields, AFieldWhoseConditionFailsIsNotAsked) {
    for (int type : {FieldDirectory, FieldCheckBox, FieldRadioButtons, FieldEditBox, FieldPassword}) {
        ScriptedEngine engine;
        engine.define("V", "1");
        User user(false);
        // The seventh argument is the field's condition. It is set to 0 after the field is built
        // but before the edit, so the condition is checked when edit runs. The answer "2\n" is
        // never read, the old value "1" stays, and engine.sets stays empty.
        FieldRecord field = ScriptedEngine::field(type, "Value", "V", "a;b", "", "", "[SHOW]");
        engine.conditions["[SHOW]"] = 0;
        Edited e = editField(engine, field, user, "2\n");
        EXPECT_EQ(0, e.result) << type;
        EXPECT_EQ("1", e.value) << type;
        EXPECT_EQ("", e.out) << type;
        EXPECT_TRUE(engine.sets.empty()) << type;
    }
}
