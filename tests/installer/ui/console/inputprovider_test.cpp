/*
 * Drives the console input providers by replacing standard input with scripted text through
 * ScopedStdin and capturing standard output through CaptureStream, then comparing each returned
 * index or flag, the filled answer buffer and the exact printed prompts. User is covered for
 * two-choice matching, numbered choices with enable flags, visible and hidden text answers,
 * over-long lines, end of input, unreadable input and an abort from another thread. Automated is
 * covered for checking its defaults file in init and for answering every question from the values
 * the caller passes. Most cases go through ask, so each question gets its own input and its own
 * capture.
 */
#include "installer/ui/console/inputprovider.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capturestream.h"
#include "tests/support/scopedstdin.h"
#include "tests/support/temproot.h"

using testsupport::CaptureStream;
using testsupport::ScopedStdin;

namespace {

// What one question returned, together with everything it printed while it ran.
struct Asked {
    int result;
    std::string out;
};

// Runs one question with input as standard input and standard output kept.
Asked ask(const std::string& input, const std::function<int()>& question) {
    // The input and the capture are both set up before the question runs and both live until after
    // out.text() is taken, so the text holds exactly what this one question printed.
    ScopedStdin in(input);
    CaptureStream out(1);
    int result = question();
    return {result, out.text()};
}

// Builds the choices in the order given; askNumberedChoice lists them numbered from 1 but returns
// the zero-based index of the one taken.
PArray<OrvoUtils::CharString> choiceList(std::vector<const char*> texts) {
    PArray<OrvoUtils::CharString> list(20);
    for (const char* t : texts)
        list.Add(OrvoUtils::CharString(t));
    return list;
}

// Printed once when input runs out during a question of a provider made with false; one made with
// true ends the same text with "Aborting uninstallation..." instead, as the hidden-reader case
// shows.
const char endMessage[] = "\nStandard input has ended: no answer can be given. Aborting installation...\n";

}  // namespace

TEST(User, AskTwoChoicesMatchesByModeAndAsksAgain) {
    // A defaultIndex of -1 means no default: nothing is bracketed in the prompt and an empty line
    // asks again, while with a default an empty line returns it. The cases show matching by mode
    // and variant: mode 1 with variant 1 takes a leading "O" for OK but refuses "ok"; mode 0 takes
    // the whole word in any case ("YES" gives 1, "y" asks again); mode 1 with variant 0 refuses
    // "y" for yes.
    struct Case {
        const char* input;
        int defaultIndex;
        const char* first;
        const char* second;
        int mode, variant;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"\n", 0, "OK", "Cancel", 1, 1, 0, "Go ([OK] or Cancel): "},
        {"O\n", 0, "OK", "Cancel", 1, 1, 0, "Go ([OK] or Cancel): "},
        {"ok\nCancel\n", 0, "OK", "Cancel", 1, 1, 1, "Go ([OK] or Cancel): Please, answer with OK or Cancel: "},
        {"YES\n", -1, "no", "yes", 0, 0, 1, "Go (no or yes): "},
        {"y\nNo\n", -1, "no", "yes", 0, 0, 0, "Go (no or yes): Please, answer with no or yes: "},
        {"\n\nyes\n", -1, "no", "yes", 0, 0, 1,
         "Go (no or yes): Please, answer with no or yes: Please, answer with no or yes: "},
        {"\n", 1, "no", "yes", 0, 0, 1, "Go (no or [yes]): "},
        {"yes\n", 0, "yes", "no", 1, 0, 0, "Go ([yes] or no): "},
        {"y\nyes\n", 0, "yes", "no", 1, 0, 0, "Go ([yes] or no): Please, answer with yes or no: "},
        // Mode 2 matches nothing, so only the default answers.
        {"no\n\n", 1, "no", "yes", 2, 0, 1, "Go (no or [yes]): Please, answer with no or yes: "},
        // A carriage return before the line feed is dropped; a last line
        // without a line feed still counts.
        {"yes\r\n", -1, "no", "yes", 0, 0, 1, "Go (no or yes): "},
        {"yes", -1, "no", "yes", 0, 0, 1, "Go (no or yes): "},
    };
    for (const Case& c : cases) {
        // A fresh User for each case, since an ended input stays ended for the provider that saw
        // it.
        User user(false);
        Asked a = ask(c.input, [&] {
            return user.askTwoChoices("Go", c.defaultIndex, c.first, c.second, c.mode, c.variant);
        });
        // Streaming the input after each check names the case that failed.
        EXPECT_EQ(c.result, a.result) << c.input;
        EXPECT_EQ(c.out, a.out) << c.input;
    }
}

TEST(User, OverLongAnswerLinesAreDroppedWhole) {
    // 200 characters: cut to 127, no match; the rest of the line must not
    // become the next answer.
    User user(false);
    // The 200-character line matches nothing, so the question is asked again, and the following
    // "yes" is read as a line of its own, giving 1 after one "Please" prompt.
    Asked a = ask(std::string(200, 'y') + "\nyes\n",
                  [&] { return user.askTwoChoices("Go", -1, "no", "yes", 0, 0); });
    EXPECT_EQ(1, a.result);
    EXPECT_EQ("Go (no or yes): Please, answer with no or yes: ", a.out);

    // One stream serves three questions in turn: a 3000-character line, then "next", then twenty
    // sevens followed by "2" for the numbered question.
    ScopedStdin in(std::string(3000, 'x') + "\nnext\n" + std::string(20, '7') + "\n2\n");
    CaptureStream out(1);
    std::vector<char> answer(1560, '\0');
    EXPECT_EQ(1, user.askText("Name", answer.data(), 1560, "", "", true));
    // A 1560-byte buffer keeps 1559 characters plus the terminating NUL; the other 1441 characters
    // of that line are thrown away, as the next call reading "next" shows.
    EXPECT_EQ(std::string(1559, 'x'), answer.data());
    EXPECT_EQ(1, user.askText("Name", answer.data(), 1560, "", "", true));
    EXPECT_STREQ("next", answer.data());
    PArray<OrvoUtils::CharString> choices = choiceList({"a", "b"});
    // Twenty sevens are no choice from 1 to 2, so the refusal is printed and the following "2"
    // gives index 1.
    EXPECT_EQ(1, user.askNumberedChoice("Pick", -1, choices, nullptr));
    EXPECT_NE(std::string::npos, out.text().find("Please, answer with a number (1 to 2)\n"));
}

TEST(User, AskNumberedChoiceOffersEnabledDefaultsAndRefusesBadAnswers) {
    PArray<OrvoUtils::CharString> choices = choiceList({"red", "green", "blue"});
    // One flag per choice; 0 disables that choice, so green at index 1 cannot be taken.
    const unsigned char secondOff[] = {1, 0, 1};
    User user(false);
    // The default is disabled, so none is offered.
    Asked a = ask("2\n7\nabc\n 3 \n", [&] { return user.askNumberedChoice("Colour", 1, choices, secondOff); });
    // Traced: "2" names disabled green, "7" is out of range, "abc" is no number, and " 3 " with
    // blanks around it is taken as blue, index 2; the disabled default 1 is left out of the
    // prompt.
    EXPECT_EQ(2, a.result);
    EXPECT_EQ("Colour\n  1) red\n  2) green\n  3) blue\n"
              "Enter your choice [1-3]: Choice 2 is disabled, choose something else!\n"
              "Enter your choice [1-3]: Please, answer with a number (1 to 3)\n"
              "Enter your choice [1-3]: Please, answer with a number (1 to 3)\n"
              "Enter your choice [1-3]: ",
              a.out);

    // Default index 2 is shown one-based as 3 in the prompt, and an empty line returns 2.
    a = ask("\n", [&] { return user.askNumberedChoice("Colour", 2, choices, secondOff); });
    EXPECT_EQ(2, a.result);
    EXPECT_NE(std::string::npos, a.out.find("Enter your choice [1-3, default is 3]: "));
    // Without a default an empty answer asks again.
    a = ask("\n1x\n1\n", [&] { return user.askNumberedChoice("Colour", -1, choices, secondOff); });
    EXPECT_EQ(0, a.result);
    // Counts the prompts: the empty line and "1x" are both refused before "1" gives index 0, so
    // three prompts are printed.
    EXPECT_EQ(3u, [&] {
        size_t n = 0;
        for (size_t at = a.out.find("Enter your choice"); at != std::string::npos;
             at = a.out.find("Enter your choice", at + 1))
            ++n;
        return n;
    }());
    // No choice that could be taken: the question is not asked at all.
    const unsigned char allOff[] = {0, 0, 0};
    // With every choice disabled the list is still printed, but no prompt follows and nothing is
    // read; -1 comes back.
    a = ask("1\n", [&] { return user.askNumberedChoice("Colour", 0, choices, allOff); });
    EXPECT_EQ(-1, a.result);
    EXPECT_EQ("Colour\n  1) red\n  2) green\n  3) blue\n", a.out);
}

TEST(User, AskTextOffersCurrentThenDefaultAndKeepsTheLine) {
    // A non-empty current value is bracketed and taken on an empty line; only when it is empty is
    // the default shown and taken; with both null the prompt has no brackets and the answer is
    // empty. A typed answer replaces the current value, and any answer is cut to size - 1
    // characters: "abcdef" in 4 bytes gives "abc", "long current" in 5 gives "long".
    struct Case {
        std::string input;
        const char* current;
        const char* defaultValue;
        int size;
        const char* answer;
        const char* out;
    };
    const Case cases[] = {
        {"\n", "C:\\A", "C:\\B", 1560, "C:\\A", "Folder [C:\\A]:"},
        {"\n", "", "C:\\B", 1560, "C:\\B", "Folder [C:\\B]:"},
        {"\n", nullptr, nullptr, 1560, "", "Folder:"},
        {"D:\\X\n", "C:\\A", "", 1560, "D:\\X", "Folder [C:\\A]:"},
        // Blanks and TABs stay (the field cleans them); the CR LF goes.
        {" \tx y \r\n", "", "", 1560, " \tx y ", "Folder:"},
        {"abcdef\n", "", "", 4, "abc", "Folder:"},
        {"\n", "long current", "", 5, "long", "Folder [long current]:"},
        // An answer stops at a NUL byte.
        {std::string("a\0b\n", 4), "", "", 1560, "a", "Folder:"},
    };
    for (const Case& c : cases) {
        User user(false);
        // The buffer starts full of 'z', so a missing terminator or a leftover byte would show in
        // the comparison.
        std::vector<char> answer(static_cast<size_t>(c.size), 'z');
        // The last argument true asks for a visible answer; the hidden cases below pass false.
        Asked a = ask(c.input, [&] {
            return user.askText("Folder", answer.data(), c.size, c.current, c.defaultValue, true);
        });
        EXPECT_EQ(1, a.result) << c.input;
        EXPECT_STREQ(c.answer, answer.data()) << c.input;
        EXPECT_EQ(c.out, a.out) << c.input;
    }
}

TEST(User, HiddenAnswersTakeKeysUpToAnEndingKey) {
    // A hidden answer is read key by key: backspace and byte 0x7f remove the last character and do
    // nothing on an empty answer; line feed, carriage return, ESC, 0x03 and 0x1a end it; keys
    // beyond size - 1 characters are dropped. Traced with size 5: "abcd" fills the room, "ef" is
    // dropped, three backspaces leave "a", and "xy" makes "axy". An empty line keeps the current
    // value.
    struct Case {
        std::string input;
        int size;
        const char* current;
        const char* answer;
    };
    const Case cases[] = {
        {"secrex\bt\n", 1560, "", "secret"},
        {"\b\bab\n", 1560, "", "ab"},             // backspace at the start removes nothing
        {"abcd\n", 5, "", "abcd"},                // exactly size - 1 stays whole
        {"abcdef\n", 5, "", "abcd"},
        {"abcdef\b\b\bxy\n", 5, "", "axy"},       // keys past the room are dropped
        {"ab\x1b[Acd\n", 1560, "", "ab"},          // ESC ends the answer
        {"ab\rcd\n", 1560, "", "ab"},
        {std::string("ab\x03z\n"), 1560, "", "ab"},
        {"ab\x1aq\n", 1560, "", "ab"},
        {"abc\x7f\n", 1560, "", "ab"},
        {"p\xc3\xa4\b\n", 1560, "", "p"},         // a whole UTF-8 character goes
        {"\n", 1560, "old", "old"},
        {"new\r\n", 1560, "old", "new"},
    };
    for (const Case& c : cases) {
        User user(false);
        std::vector<char> answer(static_cast<size_t>(c.size), 'z');
        // The expected output is the prompt, eight asterisks in brackets only when a current value
        // exists, and a line feed written after the answer ends.
        Asked a = ask(c.input, [&] { return user.askText("Password", answer.data(), c.size, c.current, "", false); });
        EXPECT_EQ(1, a.result) << c.input;
        EXPECT_STREQ(c.answer, answer.data()) << c.input;
        // The secret is neither echoed nor offered.
        EXPECT_EQ(std::string("Password") + (*c.current ? " [********]:" : ":") + "\n", a.out) << c.input;
    }
}

TEST(User, EndOfInputAbortsEveryQuestionOnceAndForAll) {
    User user(false);
    // On empty input the first question prints the end message after its prompt, returns -1 and
    // leaves the provider marked as ended.
    Asked a = ask("", [&] { return user.askTwoChoices("Go", -1, "no", "yes", 0, 0); });
    EXPECT_EQ(-1, a.result);
    EXPECT_EQ(std::string("Go (no or yes): ") + endMessage, a.out);
    EXPECT_TRUE(user.hasInputEnded());

    // Later questions answer at once, with no second message, even when
    // more input would be there.
    PArray<OrvoUtils::CharString> choices = choiceList({"a"});
    char answer[16] = "zz";
    a = ask("1\n", [&] {
        // Both questions return at once without reading the "1": the numbered choice gives -1 and
        // askText 0, so -1 + 0 * 10 = -1, and askText leaves an empty string in answer.
        return user.askNumberedChoice("Pick", 0, choices, nullptr) + user.askText("T", answer, 16, "", "", true) * 10;
    });
    EXPECT_EQ(-1, a.result);
    EXPECT_EQ(std::string::npos, a.out.find("Standard input"));
    EXPECT_STREQ("", answer);

    // The hidden reader ends as well, and a text answer reports the abort.
    User hidden(true);
    // With a provider made with true, "sec" without a line feed still comes back whole; the next
    // call with empty input returns 0 after the prompt, a line feed and the uninstall form of the
    // end message.
    a = ask("sec", [&] { return hidden.askText("Password", answer, 16, "", "", false); });
    EXPECT_EQ(1, a.result);  // a last line without line feed is an answer
    EXPECT_STREQ("sec", answer);
    a = ask("", [&] { return hidden.askText("Password", answer, 16, "", "", false); });
    EXPECT_EQ(0, a.result);
    EXPECT_EQ("Password:\nStandard input has ended: no answer can be given. Aborting uninstallation...\n", a.out);
}

TEST(User, EndOfInputFromDevNullAndReadErrors) {
    {
        User user(false);
        // /dev/null gives end of file at once, so even waitForEnter ends the input and prints the
        // end message after its prompt.
        ScopedStdin in(ScopedStdin::File{"/dev/null", O_RDONLY});
        CaptureStream out(1);
        user.waitForEnter("Press Enter to continue...");
        EXPECT_TRUE(user.hasInputEnded());
        EXPECT_EQ(std::string("Press Enter to continue...") + endMessage, out.text());
    }
    {
        // A folder opens but cannot be read.
        User user(false);
        // Opening "/" with O_DIRECTORY succeeds but reading it fails; that failure ends the input
        // like an end of file, with its own "cannot be read" message, and the question returns -1.
        ScopedStdin in(ScopedStdin::File{"/", O_RDONLY | O_DIRECTORY});
        CaptureStream out(1);
        EXPECT_EQ(-1, user.askTwoChoices("Go", 0, "yes", "no", 0, 0));
        EXPECT_TRUE(user.hasInputEnded());
        EXPECT_NE(std::string::npos, out.text().find("\nStandard input cannot be read: no answer can be given."));
    }
}

TEST(User, AbortReleasesABlockedQuestionAndAnswersEveryLaterOne) {
    User user(false);
    // The second argument keeps standard input open with nothing to read, so only abort can
    // release the question.
    ScopedStdin in("", true);  // nothing comes, and the input never ends
    CaptureStream out(1);
    // The other thread calls abort after 100 ms, while askTwoChoices is blocked reading.
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        user.abort();
    });
    auto start = std::chrono::steady_clock::now();
    // Released by the abort, the question returns -1 like an unanswered choice.
    EXPECT_EQ(-1, user.askTwoChoices("Go", 0, "yes", "no", 0, 0));
    breaker.join();
    char answer[8];
    // After the abort every later call returns at once without reading: text questions give 0, the
    // numbered choice -1, and showMessage and waitForEnter do not wait; the two-second bound shows
    // that nothing blocked.
    EXPECT_EQ(0, user.askText("Name", answer, 8, "", "", true));
    EXPECT_EQ(0, user.askText("Password", answer, 8, "", "", false));
    PArray<OrvoUtils::CharString> choices = choiceList({"a"});
    EXPECT_EQ(-1, user.askNumberedChoice("Pick", 0, choices, nullptr));
    user.showMessage("m");
    user.waitForEnter("w");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // An abort is not the end of input.
    EXPECT_FALSE(user.hasInputEnded());
    EXPECT_EQ(std::string::npos, out.text().find("Standard input"));
}

TEST(User, AFreshProviderIsNotWokenByAnEarlierAbort) {
    // An abort belongs to the provider it was called on; the second User still reads "yes" and
    // answers 1.
    User first(false);
    first.abort();
    User second(false);
    Asked a = ask("yes\n", [&] { return second.askTwoChoices("Go", -1, "no", "yes", 0, 0); });
    EXPECT_EQ(1, a.result);
}

TEST(User, MessagesReadOneLineAndFinishOnce) {
    User user(false);
    // Each input line is taken by one step: showMessage reads "abcdefgh", waitForEnter reads
    // "yes", and askText gets "rest".
    ScopedStdin in("abcdefgh\nyes\nrest\n");
    CaptureStream out(1);
    // showMessage prints the message and its own Enter prompt, then reads one line whatever it
    // holds.
    user.showMessage("Disk full");
    user.waitForEnter("\nPress ENTER for the next page...");
    // finish returns 1 for both arguments and, for User, neither prints nor reads, as the output
    // and the "rest" answer show.
    EXPECT_EQ(1, user.finish(true));
    EXPECT_EQ(1, user.finish(false));
    char answer[16];
    EXPECT_EQ(1, user.askText("T", answer, 16, "", "", true));
    EXPECT_STREQ("rest", answer);
    EXPECT_EQ("Disk full\nPress Enter to continue...\nPress ENTER for the next page...T:", out.text());
}

// init checks the defaults file only when a path is given: an empty path passes silently and the
// file with a DefValues element passes, while an XML file with only an empty Values, a missing
// file and a file that fails to parse each return 0 with a message.
TEST(Automated, InitChecksTheDefaultsFile) {
    testsupport::TempRoot root;
    std::string good = root.file("good.xml");
    std::string other = root.file("other.xml");
    std::string broken = root.file("broken.xml");
    std::ofstream(good) << "<Config><Values><DefValues><X>1</X></DefValues></Values></Config>";
    std::ofstream(other) << "<Config><Values/></Config>";
    std::ofstream(broken) << "<Config><DefValues></Config>";
    std::string missing = root.file("missing.xml");
    struct Case {
        std::string path;
        int result;
        std::string out;
    };
    const std::string notConfig = "\" is not a propper XML installation config file. The installation can not continue!\n";
    const Case cases[] = {
        {"", 1, ""},
        {good, 1, ""},
        {other, 0, "The file \"" + other + notConfig},
        {missing, 0, "The file \"" + missing + "\" does not exist! Please specify existing file!\n"},
        {broken, 0, "Error parsing " + broken + ": "},
    };
    for (const Case& c : cases) {
        Automated automated(c.path.c_str(), false);
        CaptureStream out(1);
        EXPECT_EQ(c.result, automated.init()) << c.path;
        std::string text = out.text();
        // A parse error prints "Error parsing <path>: " at the very start and then the
        // not-a-config message; the parser's own text between them is not compared, only that it
        // is not ": unknown".
        if (c.path == broken) {
            EXPECT_EQ(0u, text.find(c.out)) << text;
            EXPECT_NE(std::string::npos, text.find("The file \"" + broken + notConfig)) << text;
            EXPECT_EQ(std::string::npos, text.find(": unknown\n")) << text;
        } else {
            EXPECT_EQ(c.out, text) << c.path;
        }
    }
}

TEST(Automated, AnswersWithDefaultsAndReportsTheEnd) {
    // Without a defaults file the provider answers every question from what the caller passes and
    // reads no input.
    Automated automated(nullptr, false);
    CaptureStream out(1);
    char answer[8] = "zz";
    // The current value is copied and cut to 7 characters plus the NUL of the 8-byte buffer.
    EXPECT_EQ(1, automated.askText("Folder", answer, 8, "C:\\Program Files", "D:\\", true));
    EXPECT_STREQ("C:\\Prog", answer);
    // With an empty current value the answer is empty, whatever default is passed.
    EXPECT_EQ(1, automated.askText("Folder", answer, 8, "", "D:\\", true));
    EXPECT_STREQ("", answer);  // the variable's default is not used
    // A size of 0 still counts as answered.
    EXPECT_EQ(1, automated.askText("Folder", answer, 0, "x", "", true));
    PArray<OrvoUtils::CharString> choices = choiceList({"a", "b"});
    // Both choice questions return the default index as given, including -1 for none.
    for (int d : {-1, 0, 1}) {
        EXPECT_EQ(d, automated.askTwoChoices("Go", d, "no", "yes", 0, 0));
        EXPECT_EQ(d, automated.askNumberedChoice("Pick", d, choices, nullptr));
    }
    // The message is printed as it stands, with no format expansion and no line feed added;
    // waitForEnter prints nothing.
    automated.showMessage("as it is %s");
    automated.waitForEnter("not shown");
    automated.abort();
    // An abort does not count as end of input for Automated either.
    EXPECT_FALSE(automated.hasInputEnded());
    // finish(false) reports success and finish(true) an error, returning 1 either way; a provider
    // made with true names uninstallation in both messages.
    EXPECT_EQ(1, automated.finish(false));
    EXPECT_EQ(1, automated.finish(true));
    Automated uninstalling(nullptr, true);
    uninstalling.finish(false);
    uninstalling.finish(true);
    EXPECT_EQ("as it is %s"
              "Automatic installation was successful!\n"
              "The automatic installer has encountered an ERROR!\n"
              "Automatic uninstallation was successful!\n"
              "The automatic uninstaller has encountered an ERROR!\n",
              out.text());
}
