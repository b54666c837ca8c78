/*
 * Tests ConsoleUI, the console front end that walks an installer's pages, through a ScriptedEngine
 * that records shown pages, variable sets, trigger runs, shifts and cancel requests. Most tests
 * follow one order: setEngine, then chooseInputProvider, with an empty mode for interactive
 * answers or "autoInstall" for unattended ones, then startUI or a single page call, then endUI.
 * Standard input is replaced by ScopedStdin. Output goes to a CaptureStream, which acts as a file,
 * or to a CaptureTerminal of a set size, and is compared with literal strings or golden files.
 * Some tests raise cancel requests from a second thread, the way a break key would arrive while a
 * question or a wait is pending.
 */
#include "installer/ui/console/consoleui.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "installer/ui/console/inputprovider.h"
#include "tests/support/capturestream.h"
#include "tests/support/captureterminal.h"
#include "tests/support/consoleproduct.h"
#include "tests/support/golden.h"
#include "tests/support/scopedstdin.h"
#include "tests/support/scriptedengine.h"

using testsupport::CaptureStream;
using testsupport::CaptureTerminal;
using testsupport::ScopedStdin;
using testsupport::ScriptedEngine;

namespace {

// Golden files are read from the source tree, next to this test.
std::string goldenFile(const std::string& name) {
    return std::string(ZELAN_SOURCE_DIR) + "/tests/installer/ui/console/" + name;
}

// Counts occurrences that do not overlap: each search resumes after the end of the previous match,
// so countOf("aaaa", "aa") is 2.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

struct Walked {
    int result;
    std::string out;
};

// The whole walk and its end, as the engine's run step drives them.
Walked walk(ScriptedEngine& engine, ConsoleUI& ui, const char* mode) {
    // The capture starts before the engine is attached, so everything from the first page to the
    // end report printed by endUI is collected.
    CaptureStream out(1);
    ui.setEngine(&engine);
    EXPECT_EQ(0, ui.chooseInputProvider(mode));
    int result = ui.startUI();
    ui.endUI();
    return {result, out.text()};
}

}  // namespace

TEST(ConsoleUI, InteractiveWalkFromAPipe) {
    ScriptedEngine engine;
    testsupport::buildConsoleProduct(engine);
    ConsoleUI ui(0, 0, 0);
    // Two Enters pass the welcome pages. Then come the padded folder, "no" for the shortcut,
    // choice 2 for the mode, a padded name that is trimmed, and a key ending in CRLF whose
    // carriage return is not stored. PARAM is never asked, so the engine still reports it as
    // "<undefined>".
    ScopedStdin in("\n\n  D:/Apps//Tool  \nno\n2\n Jane Doe \nAB12-CD34\r\n");
    Walked run = walk(engine, ui, "");
    EXPECT_EQ(0, run.result);
    testsupport::expectGolden(goldenFile("walk_interactive.golden"), run.out);
    EXPECT_EQ("D:\\Apps\\Tool", engine.value("INSTALLDIR"));
    EXPECT_EQ("0", engine.value("SHORTCUT"));
    EXPECT_EQ("1", engine.value("MODE"));
    EXPECT_EQ("Jane Doe", engine.value("USERNAME"));
    EXPECT_EQ("AB12-CD34", engine.value("KEY"));
    EXPECT_EQ("<undefined>", engine.value("PARAM"));
    // The key was answered but must not appear in the output.
    EXPECT_EQ(std::string::npos, run.out.find("AB12"));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), engine.shown);
    EXPECT_EQ(0, engine.cancelRequests.load());
}

TEST(ConsoleUI, EndOfInputStopsTheWalk) {
    // From /dev/null the first question meets the end; from a pipe that
    // runs dry, a later one.
    struct Case {
        const char* golden;
        const char* input;
        int shifts;
    };
    // Either input ends before the walk is finished. The walk then fails with a nonzero result and
    // exactly one cancellation, with no page shift, no break-key message and no summary page.
    const Case cases[] = {
        {"walk_devnull.golden", nullptr, 0},
        {"walk_short_pipe.golden", "\n\nD:\\Tool\nyes\n", 0},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        testsupport::buildConsoleProduct(engine);
        ConsoleUI ui(0, 0, 0);
        // The stdin replacement is chosen at run time and held through the walk by the unique_ptr,
        // either /dev/null or a string that runs out after the shortcut answer.
        std::unique_ptr<ScopedStdin> in(c.input ? new ScopedStdin(c.input)
                                                : new ScopedStdin(ScopedStdin::File{"/dev/null", O_RDONLY}));
        Walked run = walk(engine, ui, "");
        EXPECT_NE(0, run.result) << c.golden;
        testsupport::expectGolden(goldenFile(c.golden), run.out);
        EXPECT_EQ(1, engine.cancelled.load()) << c.golden;
        EXPECT_EQ(c.shifts, engine.shifts) << c.golden;
        EXPECT_EQ(std::string::npos, run.out.find("[CTRL-C]")) << c.golden;
        EXPECT_EQ(std::string::npos, run.out.find("Ready to install")) << c.golden;
    }
}

TEST(ConsoleUI, UnattendedRunPrintsOnlyConditionPagesAndTheEnd) {
    ScriptedEngine engine;
    testsupport::buildConsoleProduct(engine);
    // A page that holds the walk until the machine is ready explains itself
    // even in a quiet run.
    DialogRecord& wait = engine.addPage();
    // This hold lets the walk pass at once, so the run succeeds while the page's texts, including
    // the rich and markup texts, still have to appear in the golden output.
    ScriptedEngine::holdPage(wait, {1});
    wait.elements.Add(ScriptedEngine::element(ElementText, "Close Tool before going on."));
    wait.elements.Add(ScriptedEngine::element(ElementRichEditText, "licence.rtf"));
    wait.elements.Add(ScriptedEngine::element(ElementPlainEditText, "readme.md", "", "ZelanMarkdown"));
    // The third constructor argument is 1 and the provider is "autoInstall", so every field keeps
    // its value: INSTALLDIR and SHORTCUT keep their defaults and USERNAME stays empty.
    ConsoleUI ui(0, 0, 1);
    ScopedStdin in(ScopedStdin::File{"/dev/null", O_RDONLY});
    Walked run = walk(engine, ui, "autoInstall");
    EXPECT_EQ(0, run.result);
    testsupport::expectGolden(goldenFile("walk_unattended.golden"), run.out);
    EXPECT_EQ("C:\\Program Files\\Tool", engine.value("INSTALLDIR"));
    EXPECT_EQ("1", engine.value("SHORTCUT"));
    EXPECT_EQ("0", engine.value("MODE"));
    EXPECT_EQ("", engine.value("USERNAME"));

    // Quiet: no status lines, no details, every box answers yes.
    CaptureStream out(1);
    ui.setStatusText("Copying");
    ui.addLogText("file.txt", true);
    for (int type : {0, 1, 2, 7})
        EXPECT_EQ(1, ui.messageBox("Sure?", type)) << type;
    EXPECT_EQ("", out.text());
}

TEST(ConsoleUI, PageTextsByKindAndFormat) {
    struct Case {
        int kind;
        const char* tag;
        const char* payload;
        const char* out;
    };
    // In each expected output the continue prompt comes before the text. A PlainEditText tagged
    // PlainText, and an HtmlEditText, print neither text nor prompt, and the page goes straight on
    // to "after".
    const Case cases[] = {
        // An RTF text is read as RTF whatever its tag; a RichEditText in
        // markup is read as markup.
        {ElementRichEditText, "", "{\\rtf1 Hello \\b world\\b0.}", "Press Enter to continue...Hello world.\n"},
        {ElementRichEditText, "PlainText", "{\\rtf1 Hi.}", "Press Enter to continue...Hi.\n"},
        {ElementRichEditText, "ZelanMarkdown", "*bold* text", "Press Enter to continue...bold text\n"},
        {ElementPlainEditText, "ZelanMarkdown", "- a\n- b", "Press Enter to continue...- a\n\n- b\n\n"},
        {ElementPlainEditText, "PlainText", "- a", ""},
        // Markup that does not parse cleanly, unbalanced RTF, a missing
        // payload file: nothing is printed, the page goes on.
        {ElementPlainEditText, "ZelanMarkdown", "a ** b", "Press Enter to continue..."},
        {ElementRichEditText, "", "{\\rtf1 open", "Press Enter to continue..."},
        {ElementRichEditText, "", nullptr, "Press Enter to continue..."},
        {ElementHtmlEditText, "", "<p>x</p>", ""},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        DialogRecord& page = engine.addPage();
        // The element's name "text" is the payload key that the engine serves. The following
        // "after" element shows that the page goes on past a text that printed nothing or failed.
        page.elements.Add(ScriptedEngine::element(c.kind, "text", "", c.tag));
        page.elements.Add(ScriptedEngine::element(ElementText, "after"));
        if (c.payload)
            engine.payload["text"] = c.payload;
        ConsoleUI ui(0, 0, 0);
        ui.setEngine(&engine);
        ui.chooseInputProvider("");
        ScopedStdin in("\n");
        CaptureStream out(1);
        ui.showSubDialog(0, -1);
        EXPECT_EQ(std::string(c.out) + "after\n", out.text()) << c.kind << " " << c.tag << " " << c.payload;
    }
}

TEST(ConsoleUI, ShowingAPageAgainPrintsNothingTwice) {
    ScriptedEngine engine;
    DialogRecord& page = engine.addPage();
    page.elements.Add(ScriptedEngine::element(ElementText, "one"));
    page.elements.Add(ScriptedEngine::element(ElementText, "two", "[LATER]"));
    page.elements.Add(ScriptedEngine::element(ElementText, "three"));
    page.fields.Add(ScriptedEngine::field(FieldEditBox, "Name", "NAME"));
    engine.conditions["[LATER]"] = 0;
    engine.define("NAME", "x");
    ConsoleUI ui(0, 0, 0);
    ui.setEngine(&engine);
    ui.chooseInputProvider("");
    ScopedStdin in("a\nb\nc\n");
    CaptureStream out(1);
    // The first showing prints "one" and "three", because [LATER] is 0 and hides "two", and asks
    // Name with [x]; "a" is stored. Turning [LATER] on afterwards does not bring "two" out:
    // neither the sub-dialog nor the second showDialog reprints texts. Each showing asks Name
    // again, with [a] and then [b], and the last answer stores "c".
    ui.showDialog(0);
    engine.conditions["[LATER]"] = 1;
    ui.showSubDialog(0, -1);
    ui.showDialog(0);
    // The banner is a 31-star line, the product line, and another 31-star line.
    std::string banner = std::string(31, '*') + "\n* Zelan Group installer       *\n" + std::string(31, '*') + "\n";
    // The banner comes with dialog 0 every time; the fields are asked again.
    EXPECT_EQ(banner + "one\nthree\nName [x]:Name [a]:" + banner + "Name [b]:", out.text());
    EXPECT_EQ("c", engine.value("NAME"));

    // The first constructor argument is 1 here, and the banner says uninstaller. It is printed
    // even though this UI has no engine.
    ConsoleUI uninstaller(1, 0, 0);
    CaptureStream again(1);
    uninstaller.showDialog(0);
    EXPECT_EQ(std::string(31, '*') + "\n* Zelan Group uninstaller     *\n" + std::string(31, '*') + "\n", again.text());
}

namespace {

// An RTF text of the given number of lines "line 1" ...
std::string rtfLines(int count) {
    // Each numbered line ends with \par, so the RTF reader yields one printed line per number.
    std::string text = "{\\rtf1 ";
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\\par ";
    return text + "}";
}

}  // namespace

TEST(ConsoleUI, LongTextsArePagedOnATerminal) {
    struct Case {
        int lines;
        int rows;
        size_t prompts;
    };
    // 22 lines a page at 24 rows; no prompt after the last page, also when
    // it ends exactly at a page's end.
    const Case cases[] = {{100, 24, 4}, {44, 24, 1}, {45, 24, 2}, {10, 24, 0}, {100, 2, 0}, {30, 10, 3}};
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.addPage().elements.Add(ScriptedEngine::element(ElementRichEditText, "l"));
        engine.payload["l"] = rtfLines(c.lines);
        ConsoleUI ui(0, 0, 0);
        ui.setEngine(&engine);
        ui.chooseInputProvider("");
        // Ten Enters are more than the largest number of prompts, so no case runs out of input.
        ScopedStdin in(std::string(10, '\n'));
        std::string out;
        {
            CaptureTerminal terminal;
            terminal.setSize(80, c.rows);
            ui.showSubDialog(0, -1);
            out = terminal.text();
        }
        EXPECT_EQ(c.prompts, countOf(out, "Press ENTER for the next page...")) << c.lines << " " << c.rows;
        EXPECT_EQ(static_cast<size_t>(c.lines), countOf(out, "line ")) << c.lines;
        if (c.prompts && c.rows == 24) {
            // Each page is printed whole before its prompt.
            size_t prompt = out.find("\nPress ENTER for the next page...");
            EXPECT_EQ(22u, countOf(out.substr(0, prompt), "line "));
            EXPECT_NE(std::string::npos, out.find("line 22\n\nPress ENTER for the next page...\n\n\nline 23\n"));
        }
    }
    // Into a file the text is printed whole, wrapped at 78 columns.
    ScriptedEngine engine;
    engine.addPage().elements.Add(ScriptedEngine::element(ElementPlainEditText, "l", "", "ZelanMarkdown"));
    // 40 w's, a space and 40 v's make 81 characters, more than 78, so the wrap breaks at the
    // space. The output must contain no escape character either.
    engine.payload["l"] = std::string(40, 'w') + " " + std::string(40, 'v');
    engine.payload["r"] = rtfLines(100);
    engine.pages[0]->elements.Add(ScriptedEngine::element(ElementRichEditText, "r"));
    ConsoleUI ui(0, 0, 0);
    ui.setEngine(&engine);
    ui.chooseInputProvider("");
    ScopedStdin in("\n\n");
    CaptureStream out(1);
    ui.showSubDialog(0, -1);
    std::string text = out.text();
    EXPECT_EQ(0u, countOf(text, "Press ENTER"));
    EXPECT_EQ(100u, countOf(text, "line "));
    EXPECT_NE(std::string::npos, text.find(std::string(40, 'w') + "\n" + std::string(40, 'v') + "\n"));
    EXPECT_EQ(std::string::npos, text.find('\033'));
}

TEST(ConsoleUI, BreakKeyIsRefusedWhileWorkRunsAndElseAbortsTheQuestions) {
    struct Case {
        int pageResult;
        int confirmed;
        const char* out;
    };
    // confirmCancel depends on engine.pageResult. With 1 and 5 it refuses with a message and
    // returns 0. With 0 and 3 it confirms the abort and returns 1.
    const Case cases[] = {
        {1, 0, "\n[CTRL-C] The installation is running and can not be aborted!\n"},
        {5, 0, "\n[CTRL-C] The installer is busy and cannot be interrupted\n"},
        {0, 1, "\n[CTRL-C] Aborting installation...\n"},
        {3, 1, "\n[CTRL-C] Aborting installation...\n"},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.addPage();
        ConsoleUI ui(0, 0, 0);
        ui.setEngine(&engine);
        ui.chooseInputProvider("");
        engine.pageResult = c.pageResult;
        ScopedStdin in("yes\n");
        CaptureStream out(1);
        EXPECT_EQ(c.confirmed, ui.confirmCancel()) << c.pageResult;
        // After a confirmed abort the next question still prints its prompt but returns -1 without
        // taking the answer. After a refusal it reads "yes" and returns 1.
        int answer = ui.getInputProvider()->askTwoChoices("Go", -1, "no", "yes", 0, 0);
        EXPECT_EQ(c.confirmed ? -1 : 1, answer) << c.pageResult;
        EXPECT_EQ(std::string(c.out) + "Go (no or yes): ", out.text()) << c.pageResult;
    }
    // With no engine attached, confirmCancel confirms nothing and editFields returns -1.
    ConsoleUI bare(0, 0, 0);
    EXPECT_EQ(0, bare.confirmCancel());
    EXPECT_EQ(-1, bare.editFields(0, -1));
}

TEST(ConsoleUI, BreakKeyDuringAQuestionEndsTheWalk) {
    ScriptedEngine engine;
    testsupport::buildConsoleProduct(engine);
    ConsoleUI ui(0, 0, 0);
    ScopedStdin in("\n\n", true);  // then nothing: the folder question waits
    CaptureStream out(1);
    ui.setEngine(&engine);
    ASSERT_EQ(0, ui.chooseInputProvider(""));
    const std::string question = "Install folder [C:\\Program Files\\Tool]:";
    bool asked = false;
    // The thread waits until the folder question has been printed and then requests the cancel.
    // The abort message must follow that question directly, and no later question, page shift or
    // trigger run may happen.
    std::thread breaker([&] {
        // The break key comes while the question waits for its answer.
        asked = out.waitFor(question);
        engine.requestCancel(&ui);  // as the console event thread does
    });
    int result = ui.startUI();
    ui.endUI();
    breaker.join();
    Walked run = {result, out.text()};
    EXPECT_TRUE(asked) << run.out;
    EXPECT_NE(0, run.result);
    EXPECT_NE(std::string::npos, run.out.find(question + "\n[CTRL-C] Aborting installation...\n")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Create a shortcut"));
    EXPECT_EQ(0, engine.shifts);
    EXPECT_TRUE(engine.triggerRuns.empty());
}

TEST(ConsoleUI, AnAutomatedPageWaitsForItsConditionOrACancel) {
    {
        ScriptedEngine engine;
        engine.addPage();
        DialogRecord& wait = engine.addPage(DialogAutomated);
        // The hold condition fails twice before it passes. The walk takes at least 200 ms and
        // calls the condition three or more times before it goes on, and the run ends with one
        // finish.
        testsupport::ScriptedCondition* condition = ScriptedEngine::holdPage(wait, {0, 0, 1});
        engine.addPage();
        ConsoleUI ui(0, 0, 1);
        auto start = std::chrono::steady_clock::now();
        Walked run = walk(engine, ui, "autoInstall");
        EXPECT_EQ(0, run.result);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_GE(condition->calls.load(), 3);
        EXPECT_EQ(1, engine.finished);
    }
    {
        // The machine never gets ready: a cancel request ends the wait, and
        // the unattended run reports the failure.
        ScriptedEngine engine;
        DialogRecord& wait = engine.addPage(DialogAutomated);
        ScriptedEngine::holdPage(wait, {0});
        engine.addPage();
        ConsoleUI ui(0, 0, 1);
        std::thread breaker([&] {
            // The cancel arrives after 250 ms. The run's whole output is the abort message
            // followed by the error report.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            engine.requestCancel(&ui);
        });
        Walked run = walk(engine, ui, "autoInstall");
        breaker.join();
        EXPECT_NE(0, run.result);
        EXPECT_EQ(0, engine.shifts);
        EXPECT_EQ("\n[CTRL-C] Aborting installation...\nThe automatic installer has encountered an ERROR!\n", run.out);
    }
}

TEST(ConsoleUI, APageThatHoldsTheWalkIsCheckedAgainOnRequest) {
    struct Case {
        const char* input;
        int quiet;
        int result;
        int finished;
        size_t questions;
    };
    // An interactive walk asks "Check again?" once. With "yes" it finishes, while "no" or the end
    // of input fails it with -1. A quiet run fails without asking. In every case the page's text
    // is printed exactly once.
    const Case cases[] = {
        {"yes\n", 0, 0, 1, 1},
        {"no\n", 0, -1, 0, 1},
        {"", 0, -1, 0, 1},   // the end of input is no consent
        {"yes\n", 1, -1, 0, 0},  // an unattended run cannot wait for a person
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        DialogRecord& page = engine.addPage();
        page.elements.Add(ScriptedEngine::element(ElementText, "Close Tool first."));
        ScriptedEngine::holdPage(page, {0, 0, 1});
        engine.addPage();
        ConsoleUI ui(0, 0, c.quiet);
        ScopedStdin in(c.input);
        Walked run = walk(engine, ui, c.quiet ? "autoInstall" : "");
        EXPECT_EQ(c.result, run.result) << c.input;
        EXPECT_EQ(c.finished, engine.finished) << c.input;
        EXPECT_EQ(c.questions,
                  countOf(run.out, "The installation cannot go on from this page yet. Check again? (yes or no): "))
            << c.input;
        EXPECT_EQ(1u, countOf(run.out, "Close Tool first.")) << run.out;
        // A walk that failed does not end as a success.
        if (c.quiet) {
            EXPECT_EQ("Close Tool first.\nThe automatic installer has encountered an ERROR!\n", run.out);
        }
    }
}

TEST(ConsoleUI, FieldsThatOthersDependOnRunTheSetTriggers) {
    ScriptedEngine engine;
    DialogRecord& page = engine.addPage();
    page.fields.Add(ScriptedEngine::field(FieldEditBox, "A", "A"));
    page.fields.Add(ScriptedEngine::field(FieldEditBox, "B", "B"));
    // The seventh argument "0" is C's condition, so C is not asked. D has FieldNone and is skipped
    // too. Only A and B are asked and set, and the "3" is left unread. Although both have update
    // masks, a single TriggerOnDynamic run is recorded for dialog 0, sub -1.
    page.fields.Add(ScriptedEngine::field(FieldEditBox, "C", "C", "", "", "", "0"));
    page.fields.Add(ScriptedEngine::field(FieldNone, "D", "D"));
    engine.updateMasks["A"] = UpdateFields;
    engine.updateMasks["B"] = UpdateControls | UpdateButtons;
    engine.updateMasks["C"] = UpdateFields;
    ConsoleUI ui(0, 0, 0);
    ui.setEngine(&engine);
    ui.chooseInputProvider("");
    ScopedStdin in("1\n2\n3\n");
    CaptureStream out(1);
    EXPECT_EQ(0, ui.editFields(0, -1));
    ASSERT_EQ(1u, engine.triggerRuns.size());
    EXPECT_EQ(TriggerOnDynamic, engine.triggerRuns[0].events);
    EXPECT_EQ(0, engine.triggerRuns[0].dialog);
    EXPECT_EQ(-1, engine.triggerRuns[0].sub);
    EXPECT_EQ((std::vector<std::string>{"A=1", "B=2"}), engine.sets);
    EXPECT_EQ("A:B:", out.text());
}

TEST(ConsoleUI, MessageBoxesAskThroughTheProvider) {
    struct Case {
        int type;
        const char* input;
        int result;
        const char* out;
    };
    // The text's CRLF becomes a newline, and its last line is used as the question. Type 0 asks OK
    // or Cancel with OK as the default, and "C" gives 0. Type 2 asks yes or no without regard to
    // case, so "NO" gives 0. Type 1 only waits for Enter and returns 0. Type 9 prints a blank line
    // and returns 1 without reading.
    const Case cases[] = {
        {0, "\n", 1, "\nDisk full\nRetry ([OK] or Cancel): "},
        {0, "C\n", 0, "\nDisk full\nRetry ([OK] or Cancel): "},
        {2, "NO\n", 0, "\nDisk full\nRetry ([yes] or no): "},
        {2, "\n", 1, "\nDisk full\nRetry ([yes] or no): "},
        {1, "\n", 0, "\nDisk full\nRetry\nPress Enter to continue..."},
        {9, "", 1, "\n"},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        ConsoleUI ui(0, 0, 0);
        ui.setEngine(&engine);
        ui.chooseInputProvider("");
        ScopedStdin in(c.input);
        CaptureStream out(1);
        EXPECT_EQ(c.result, ui.messageBox("Disk full\r\nRetry", c.type)) << c.type << c.input;
        EXPECT_EQ(c.out, out.text()) << c.type << c.input;
    }
}

TEST(ConsoleUI, StatusLinesProgressAndDetails) {
    ConsoleUI ui(0, 0, 0);
    {
        CaptureStream out(1);
        // The trailing CRLF of a status text is not printed. Status texts set after
        // setCurrentProgress or after beginProgress, until endProgress, are not printed either.
        ui.setStatusText("Copying files\r\n");
        ui.addLogText("C:\\Tool\\a.dll", false);
        ui.addLogText(nullptr, true);
        EXPECT_EQ(0, ui.setCurrentProgress(40));
        ui.setStatusText("not while the progress line runs");
        EXPECT_EQ(0, ui.setOverallProgress(70));
        EXPECT_EQ(0, ui.endProgress());
        EXPECT_EQ(0, ui.beginProgress());
        ui.setStatusText("hidden again");
        ui.endProgress();
        ui.setStatusText("Done");
        // Into a file the progress line is ended without overwriting it.
        EXPECT_EQ("Copying files\nC:\\Tool\\a.dll\n\n\nDone\n", out.text());
    }
    // The progress values outlive endProgress and stay readable afterwards.
    EXPECT_EQ(40, ui.getCurrentProgress());
    EXPECT_EQ(70, ui.getOverallProgress());
    // The long status is printed whole, but getStatusText returns only the 302 'a's, without the
    // two-byte character and the tail.
    std::string longStatus = std::string(302, 'a') + "\xc3\xa4" + "tail";
    {
        CaptureStream out(1);
        ui.setStatusText(longStatus.c_str());
        EXPECT_EQ(longStatus + "\n", out.text());
    }
    EXPECT_EQ(std::string(302, 'a'), ui.getStatusText());
    {
        CaptureTerminal terminal;
        ui.beginProgress();
        ui.endProgress();
        // On a terminal, endProgress clears 78 columns with spaces between carriage returns and
        // then moves to the next line.
        EXPECT_EQ("\r" + std::string(78, ' ') + "\r\n", terminal.text());
    }
}

TEST(ConsoleUI, EndReportsCancelledRunsAsFailed) {
    struct Case {
        int errors;
        int cancelled;
        const char* out;
    };
    // Either recorded errors or a cancellation turn the end report into the error message.
    const Case cases[] = {
        {0, 0, "Automatic installation was successful!\n"},
        {1, 0, "The automatic installer has encountered an ERROR!\n"},
        {0, 1, "The automatic installer has encountered an ERROR!\n"},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.errors = c.errors;
        engine.cancelled = c.cancelled;
        ConsoleUI ui(0, 0, 1);
        ui.setEngine(&engine);
        ui.chooseInputProvider("autoInstall");
        CaptureStream out(1);
        ui.endUI();
        EXPECT_EQ(c.out, out.text());
    }
}

// On a terminal the progress is one line, rewritten in place and kept below
// the detail lines, and gone when the work ends.
TEST(ConsoleUI, ProgressIsOneLineRewrittenInPlaceOnATerminal) {
    ConsoleUI ui(0, 0, 0);
    CaptureTerminal terminal;
    ui.showStartupProgress(5);
    ui.showStartupProgress(5);
    ui.showStartupProgress(60);
    ui.showStartupProgress(100);
    ui.beginProgress();
    ui.setOverallProgress(10);
    ui.addLogText("Create C:\\a", false);
    ui.processEvents();
    ui.setOverallProgress(100);
    ui.endProgress();
    const std::string check = "Checking and unpacking the installer: ";
    // Worked trace: the repeated 5% is not reprinted. 60% rewrites the line, and 100% clears it
    // with blanks as long as the text plus "60%". The detail line first blanks the 15 characters
    // of "Installing: 10%", prints itself, and reprints the progress below it. 100% rewrites in
    // place, and endProgress clears 78 columns.
    EXPECT_EQ("\r" + check + "5%" + "\r" + check + "60%" + "\r" + std::string(check.size() + 3, ' ') + "\r" +
                  "\rInstalling: 10%" + "\r" + std::string(15, ' ') + "\r" + "Create C:\\a\n" + "Installing: 10%" +
                  "\rInstalling: 100%" + "\r" + std::string(78, ' ') + "\r\n",
              terminal.text());
}

// Unattended, or into a file, a line says how far the work is every few
// seconds, also while one long piece of work runs; none once it is over.
TEST(ConsoleUI, UnattendedRunsPrintAProgressLineEveryFewSeconds) {
    for (int quiet : {1, 0}) {
        SCOPED_TRACE(quiet);
        {
            // A line only once the first few seconds have passed.
            ConsoleUI ui(0, 0, quiet);
            CaptureStream out(1);
            ui.showStartupProgress(50);
            ui.beginProgress();
            ui.setOverallProgress(20);
            EXPECT_EQ("", out.text());
        }
        // The interval is static and shared with later tests, so it is set to 0 here, which prints
        // a line on every update, and set back to a large value afterwards.
        ConsoleUI::setProgressLineInterval(0);
        ConsoleUI ui(0, 0, quiet);
        ConsoleUI uninstall(1, 0, quiet);
        CaptureStream out(1);
        ui.showStartupProgress(50);
        ui.showStartupProgress(100);
        ui.beginProgress();
        ui.setOverallProgress(20);
        ui.processEvents();
        ui.setOverallProgress(100);
        ui.endProgress();
        ui.processEvents();
        uninstall.beginProgress();
        uninstall.setOverallProgress(30);
        uninstall.endProgress();
        ConsoleUI::setProgressLineInterval(3000000000LL);
        std::string end = quiet ? "" : "\n";
        // "Installing: 20%" appears twice, once from the update and once from processEvents while
        // the work runs. The startup 100% and the processEvents after endProgress print nothing.
        // The interactive UI adds a newline after each piece of work, and the uninstaller reports
        // "Uninstalling".
        EXPECT_EQ("Checking and unpacking the installer: 50%\nInstalling: 20%\nInstalling: 20%\nInstalling: 100%\n" +
                      end + "Uninstalling: 30%\n" + end,
                  out.text());
    }
}
