// Signals that reach the program while its window shows: a logout or a
// closed terminal sends HUP, kill TERM, Ctrl-C in the terminal that started
// it INT. Each asks as Cancel does. One that comes while the cancel
// question is open is answered by that question: it opened a second one on
// top, and answering both crashed the program (no last line; after the
// copy, the files there and no uninstall entry). One that comes while
// another box is open asks once that box is closed. The window is driven by
// real key presses; every wait is on something the program does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/gui/xdisplay.h"
#include "tests/support/sanitizers.h"

using e2e::SampleProduct;
using e2egui::TestDisplay;
using e2egui::waitUntil;
using e2egui::WindowRun;

namespace signal_window_test {

const char* const confirmation = "Cancel confirmation";
// The title of the description's own cancel texts, and of the refusal.
const char* const information = "Cancel information";
const char* const taken = "The signal's cancel request is taken";

// The sample product with an uninstall entry, made by a page after its copy
// and removed by a page after the uninstall's replay (which takes its
// action log and backup too). ownText: the description's own cancel
// question; extra: put before its pages.
std::unique_ptr<SampleProduct> registeredProduct(bool ownText = false, const std::string& extra = "") {
    return std::make_unique<SampleProduct>(
        extra + e2egui::uninstallWildcards, e2e::productFolder, [ownText](const std::string&, std::string& description) {
            auto insertBefore = [&](const std::string& at, const std::string& text) {
                description.insert(description.find(at), text);
            };
            insertBefore("    </ProductDesc>", std::string("      <MinestVersion>0</MinestVersion>\n"
                                                           "      <Website>http://localhost/</Website>\n") +
                                                   (ownText ? "      <AbortMessages><Cancel>Stop installing Zelan "
                                                              "Sample?</Cancel></AbortMessages>\n"
                                                            : ""));
            insertBefore("      <UninstallXmlFile>", "      <UninstallCmd>[INSTALLDIR]\\bin\\tool</UninstallCmd>\n");
            insertBefore("    <Finish Special", "    <RegisterApplication/>\n");
            const size_t from = description.find("<UninstallDialogs>");
            const size_t to = description.find("</UninstallDialogs>");
            description.replace(from, to - from,
                                "<UninstallDialogs><CopyProgress/><UnregisterApplication/>"
                                "<Finish Special=\"Finish\"/>");
        });
}

bool hasUninstallEntry(const SampleProduct& p) {
    const payloadtest::Output shown = payloadtest::run("ZELAN_SYSTEM_ROOT='" + p.root.root() + "' '" +
                                                       payloadtest::binaryDir() + "/tools/zelanctl' reg export");
    EXPECT_EQ(0, shown.status) << shown.text;
    return shown.text.find("\\CurrentVersion\\Uninstall\\Zelan Sample]") != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The run, which the test has not driven to its end, ended by itself with
// the code, and its debug log's last line says so.
void expectEnded(WindowRun& run, int code) {
    EXPECT_EQ(code, run.exitCode()) << run.output();
    std::string log = run.log();
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r'))
        log.pop_back();
    EXPECT_TRUE(endsWith(log, "(Un)Installation finished (res=" + std::to_string(code) + ")")) << log;
}

// Next (Alt+N) on each page until done, as a person goes on: a press while
// the page's work runs is not taken, and is made again.
bool nextUntil(TestDisplay& screen, Window window, WindowRun& run, const std::function<bool()>& done) {
    const std::string entering = "Setting dialog \"";
    // Stops early, and fails, when the run ends short of it.
    waitUntil([&] {
        if (done() || run.finished())
            return true;
        const size_t pages = occurrences(run.log(), entering);
        screen.press(window, XK_n, true);
        waitUntil([&] { return run.finished() || occurrences(run.log(), entering) > pages; }, 3);
        return done();
    });
    return done();
}
bool nextToTheEnd(TestDisplay& screen, Window window, WindowRun& run) {
    return nextUntil(screen, window, run, [&] { return run.finished(); });
}

// The installation's window on its first page; 0 when it did not come.
Window firstPage(TestDisplay& screen, WindowRun& run) {
    const Window window = screen.waitFor("Zelan Sample");
    if (!window || !waitUntil([&] { return run.entered("Welcome"); }))
        return 0;
    screen.settle(window);
    return window;
}

// Once the copy has run and its page's Next can be pressed.
bool copyDone(TestDisplay& screen, Window window, WindowRun& run, const SampleProduct& p) {
    return waitUntil([&] {
               return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
           }) &&
           waitUntil([&] { return !e2egui::looksDisabled(screen, window, e2egui::nextButton); }) && !run.finished();
}

enum class Page { Welcome, Registration, AfterTheCopy, UninstallAfterTheReplay };
enum class Opening { CancelKey, CloseButton, Signal };

struct Case {
    const char* name;
    Page page;
    bool ownText;  // the description's cancel question
    Opening opening;
    int opener;                // the signal that opens the question
    std::vector<int> whileOpen;  // the signals that come while it is open
    bool yes;
    bool sanitized = false;  // run under sanitizers too, where a program starts slowly
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> cases() {
    std::vector<Case> all = {
        {"WelcomeCancelKeyTermYes", Page::Welcome, false, Opening::CancelKey, 0, {SIGTERM}, true, true},
        {"WelcomeCancelKeyHupNo", Page::Welcome, false, Opening::CancelKey, 0, {SIGHUP}, false},
        {"WelcomeCloseButtonIntYes", Page::Welcome, false, Opening::CloseButton, 0, {SIGINT}, true},
        {"WelcomeOwnTextTermYes", Page::Welcome, true, Opening::CancelKey, 0, {SIGTERM}, true},
        {"RegistrationTermThenHupAndIntYes", Page::Registration, false, Opening::Signal, SIGTERM,
         {SIGHUP, SIGINT}, true, true},
        {"RegistrationIntThenTermNo", Page::Registration, false, Opening::Signal, SIGINT, {SIGTERM}, false},
        {"RegistrationOwnTextHupThenHupNo", Page::Registration, true, Opening::Signal, SIGHUP, {SIGHUP}, false},
        {"AfterTheCopyCancelKeyTermYes", Page::AfterTheCopy, false, Opening::CancelKey, 0, {SIGTERM}, true, true},
        {"AfterTheCopyHupThenIntNo", Page::AfterTheCopy, false, Opening::Signal, SIGHUP, {SIGINT}, false},
        {"AfterTheCopyCloseButtonHupYes", Page::AfterTheCopy, false, Opening::CloseButton, 0, {SIGHUP}, true},
        {"UninstallCloseButtonTermYes", Page::UninstallAfterTheReplay, false, Opening::CloseButton, 0, {SIGTERM},
         true},
        {"UninstallIntThenHupNo", Page::UninstallAfterTheReplay, false, Opening::Signal, SIGINT, {SIGHUP}, false,
         true},
    };
    return testsupport::rowsForThisBuild(all);
}

}  // namespace signal_window_test

// The registered product's installation in its window, on its first page.
class SignalWindow : public ::testing::Test {
protected:
    // extra: put before the product's pages.
    void start(const std::string& extra = "") {
        ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
        p = signal_window_test::registeredProduct(false, extra);
        run = std::make_unique<WindowRun>(*p);
        window = signal_window_test::firstPage(screen, *run);
        ASSERT_NE(0u, window) << run->output();
    }

    TestDisplay screen;
    std::unique_ptr<SampleProduct> p;
    std::unique_ptr<WindowRun> run;
    Window window = 0;
};

class SignalWhileTheCancelQuestionIsOpen : public ::testing::TestWithParam<signal_window_test::Case> {};

// The question is opened (Cancel, the close button, or a signal) on a page
// before the copy, on the copy's page once the copy has run with the
// registration still to come, and on the uninstall's page after its replay;
// signals come while it is open. There stays one question; its answer is
// the run's: Yes ends it as cancelled, with what a cancel there leaves
// (nothing installed; the files but no uninstall entry; the entry kept), No
// lets it go on to the end.
TEST_P(SignalWhileTheCancelQuestionIsOpen, OneQuestionAnswersThemAll) {
    using namespace signal_window_test;
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    const Case& c = GetParam();
    const std::unique_ptr<SampleProduct> p = registeredProduct(c.ownText);
    const std::string folder = p->installed("drive_c/Zelan Sample");
    const bool uninstall = c.page == Page::UninstallAfterTheReplay;
    std::unique_ptr<WindowRun> run;
    Window window = 0;
    if (uninstall) {
        const std::string copy = e2egui::installForTheUninstall(*p, "C:\\Zelan Sample");
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(hasUninstallEntry(*p));
        run = std::make_unique<WindowRun>(*p, e2egui::uninstallArguments(copy));
        window = e2egui::windowAfterTheReplay(screen, *run, folder + "/readme.txt");
        ASSERT_NE(0u, window) << run->output();
        ASSERT_TRUE(waitUntil([&] { return !e2egui::looksDisabled(screen, window, e2egui::nextButton); }))
            << run->output();
    } else {
        run = std::make_unique<WindowRun>(*p);
        window = firstPage(screen, *run);
        ASSERT_NE(0u, window) << run->output();
        if (c.page != Page::Welcome) {
            screen.press(window, XK_n, true);
            ASSERT_TRUE(waitUntil([&] { return run->entered("Registration"); })) << run->output();
            screen.settle(window);
        }
        if (c.page == Page::AfterTheCopy) {
            ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->entered("CopyProgress"); }))
                << run->output();
            ASSERT_TRUE(copyDone(screen, window, *run, *p)) << run->output();
        }
    }

    switch (c.opening) {
    case Opening::CancelKey: screen.press(window, XK_c, true); break;
    case Opening::CloseButton: screen.close(window); break;
    case Opening::Signal: run->signal(c.opener); break;
    }
    const std::string title = c.ownText ? information : confirmation;
    const Window question = screen.waitFor(title);
    ASSERT_NE(0u, question) << run->log();
    for (size_t i = 0; i < c.whileOpen.size(); ++i) {
        run->signal(c.whileOpen[i]);
        ASSERT_TRUE(waitUntil([&] { return occurrences(run->log(), taken) == i + 1; })) << run->log();
        EXPECT_EQ(1u, screen.count(title)) << "after signal " << c.whileOpen[i];
        EXPECT_FALSE(run->finished());
    }
    screen.settle(question);
    screen.press(question, c.yes ? XK_y : XK_n, true);

    const bool copied = c.page == Page::AfterTheCopy;
    if (c.yes) {
        expectEnded(*run, 2);
        EXPECT_FALSE(run->entered(uninstall ? "UnregisterApplication" : "RegisterApplication")) << run->log();
        EXPECT_EQ(uninstall, hasUninstallEntry(*p));
        if (copied)
            e2e::expectInstalledFiles(*p, "drive_c/Zelan Sample", false);
        else
            EXPECT_EQ(uninstall, platform::fileInfo(folder.c_str()).exists);
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return screen.count(title) == 0; })) << run->output();
    EXPECT_FALSE(run->finished()) << run->output();
    ASSERT_TRUE(nextToTheEnd(screen, window, *run)) << run->log();
    expectEnded(*run, 0);
    EXPECT_EQ(!uninstall, hasUninstallEntry(*p));
    if (uninstall)
        EXPECT_FALSE(platform::fileInfo(folder.c_str()).exists);
    else
        e2e::expectInstalledFiles(*p, "drive_c/Zelan Sample", false);
}

INSTANTIATE_TEST_SUITE_P(Pages, SignalWhileTheCancelQuestionIsOpen, ::testing::ValuesIn(signal_window_test::cases()),
                         [](const ::testing::TestParamInfo<signal_window_test::Case>& info) {
                             return std::string(info.param.name);
                         });

// A signal during the copy is refused, as Cancel is there ("Cancel
// information", OK); more signals while that box is open add none, and
// once it is closed the copy goes on to an installed product.
TEST_F(SignalWindow, SignalsDuringTheCopyAreRefusedByOneBox) {
    using namespace signal_window_test;
    // The copy's last step runs a program that waits for the test; the
    // window runs meanwhile.
    testsupport::TempRoot gate;
    const std::string started = gate.file("started"), go = gate.file("go");
    ASSERT_EQ(0, mkfifo(go.c_str(), 0600));
    payloadtest::writeText(gate.file("wait.sh"), ": > '" + started + "'; read line < '" + go + "'\n");
    // Let go however the test ends (opened for both, the pipe does not wait
    // for its reader), so that neither the program nor the installer hangs.
    struct Release {
        std::string path;
        void operator()() const {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                EXPECT_EQ(3, write(fd, "go\n", 3));
                close(fd);
            }
        }
        ~Release() { (*this)(); }
    } release{go};
    start("  <AdditionalInstall><RunProgram Wait=\"1\" Asynchronous=\"1\" Arguments=\"" + gate.file("wait.sh") +
          "\">/bin/sh</RunProgram></AdditionalInstall>\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->entered("Registration"); }))
        << run->output();
    ASSERT_TRUE(screen.pressUntil(window, XK_n, true, [&] { return run->entered("CopyProgress"); }))
        << run->output();
    ASSERT_TRUE(waitUntil([&] { return platform::fileInfo(started.c_str()).exists; })) << run->log();

    run->signal(SIGTERM);
    const Window refusal = screen.waitFor(information);
    ASSERT_NE(0u, refusal) << run->log();
    run->signal(SIGHUP);
    run->signal(SIGINT);
    ASSERT_TRUE(waitUntil([&] { return occurrences(run->log(), taken) == 2; })) << run->log();
    EXPECT_EQ(1u, screen.count(information));
    EXPECT_EQ(0u, screen.count(confirmation));
    screen.settle(refusal);
    screen.press(refusal, XK_Return);
    ASSERT_TRUE(waitUntil([&] { return occurrences(run->log(), taken) == 3; })) << run->log();
    release();
    ASSERT_TRUE(copyDone(screen, window, *run, *p)) << run->log();
    EXPECT_EQ(0u, screen.count(information));
    ASSERT_TRUE(nextToTheEnd(screen, window, *run)) << run->log();
    expectEnded(*run, 0);
    EXPECT_TRUE(hasUninstallEntry(*p));
    e2e::expectInstalledFiles(*p, "drive_c/Zelan Sample", false);
}

// A signal while the folder chooser is open opens no question on top of
// it; the question comes once the chooser is closed, and Yes cancels.
TEST_F(SignalWindow, ASignalWhileTheFolderChooserIsOpenAsksOnceItIsClosed) {
    using namespace signal_window_test;
    start();
    ASSERT_FALSE(HasFatalFailure());
    e2egui::clickAt(screen, window, e2egui::folderButton);
    const Window chooser = screen.waitFor("Select a directory");
    ASSERT_NE(0u, chooser) << run->output();
    run->signal(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return occurrences(run->log(), taken) == 1; })) << run->log();
    EXPECT_EQ(0u, screen.count(confirmation));
    EXPECT_EQ(1u, screen.count("Select a directory"));
    screen.settle(chooser);
    screen.press(chooser, XK_Escape);
    const Window question = screen.waitFor(confirmation);
    ASSERT_NE(0u, question) << run->log();
    EXPECT_EQ(0u, screen.count("Select a directory"));
    screen.settle(question);
    screen.press(question, XK_y, true);
    expectEnded(*run, 2);
    EXPECT_FALSE(platform::fileInfo(p->installed("drive_c/Zelan Sample").c_str()).exists);
    EXPECT_FALSE(hasUninstallEntry(*p));
}

// On the finish page there is nothing left to cancel: a signal ends the
// run as it stands, installed and registered, asking nothing.
TEST_F(SignalWindow, ASignalOnTheFinishPageEndsTheRunAsInstalled) {
    using namespace signal_window_test;
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(nextUntil(screen, window, *run, [&] { return run->entered("Finish"); })) << run->log();
    run->signal(SIGHUP);
    expectEnded(*run, 0);
    EXPECT_EQ(0u, screen.count(confirmation));
    EXPECT_TRUE(hasUninstallEntry(*p));
    e2e::expectInstalledFiles(*p, "drive_c/Zelan Sample", false);
}
