// The sample product installed by the real program in its window, driven
// as a user drives it: keys pressed through the X server into the window
// that the program shows. Every wait is on something the program does
// (a window appears, a page is entered, the process ends), never a pause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/sampleproduct.h"

// Last: the X headers define macros (None, Bool, Status) that other
// headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using e2e::SampleProduct;

namespace {

const int slow = 60;  // seconds: a toolkit starting on a loaded machine

bool waitUntil(const std::function<bool()>& done, int seconds = slow) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The display the tests run on (Xvfb), as a user's keyboard sees it.
class TestDisplay {
public:
    TestDisplay() : display(XOpenDisplay(nullptr)) {}
    ~TestDisplay() {
        if (display)
            XCloseDisplay(display);
    }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    bool usable() {
        int event, error, major, minor;
        return display && XTestQueryExtension(display, &event, &error, &major, &minor);
    }

    // A shown top-level window whose title holds the text; 0 when none.
    Window find(const std::string& title) {
        Window root = DefaultRootWindow(display), parent, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(display, root, &root, &parent, &children, &count))
            return 0;
        for (unsigned int i = 0; i < count && !found; ++i)
            if (viewable(children[i]) && name(children[i]).find(title) != std::string::npos)
                found = children[i];
        if (children)
            XFree(children);
        return found;
    }
    Window waitFor(const std::string& title) {
        Window w = 0;
        waitUntil([&] { return (w = find(title)) != 0; });
        return w;
    }
    void size(Window w, int* width, int* height) {
        XWindowAttributes a;
        XGetWindowAttributes(display, w, &a);
        *width = a.width;
        *height = a.height;
    }

    // Gives the window the keyboard and presses the key, with Alt when
    // asked (a button's mnemonic).
    void press(Window w, KeySym key, bool alt = false) {
        XRaiseWindow(display, w);
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
        XSync(display, False);
        KeyCode altKey = XKeysymToKeycode(display, XK_Alt_L);
        KeyCode code = XKeysymToKeycode(display, key);
        if (alt)
            XTestFakeKeyEvent(display, altKey, True, 0);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        if (alt)
            XTestFakeKeyEvent(display, altKey, False, 0);
        XSync(display, False);
    }

private:
    bool viewable(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
    }
    std::string name(Window w) {
        std::string text;
        XTextProperty property;
        if (XGetWMName(display, w, &property) && property.value) {
            text.assign(reinterpret_cast<char*>(property.value), property.nitems);
            XFree(property.value);
        }
        return text;
    }

    Display* display;
};

// The installer started in its window, its debug log naming the pages it
// enters.
class WindowRun {
public:
    explicit WindowRun(const SampleProduct& p, std::vector<std::string> arguments = {"-debug"}) : product(p) {
        out = open(p.root.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        arguments.insert(arguments.begin(), p.program);
        child = programrun::spawn(arguments, p.environment(), in, out, out);
        close(in);
    }
    ~WindowRun() {
        if (child > 0 && !ended) {
            int status;
            programrun::waitFor(child, 0, &status);
        }
        close(out);
    }

    bool entered(const std::string& page) {
        std::string log;
        platform::readWholeFile(product.root.file("installer_debug.log").c_str(), &log);
        return log.find("Setting dialog \"" + page + "\"") != std::string::npos;
    }
    // The exit code once the program has ended; -100 when it was still
    // running after the time allowed (it is then stopped).
    int exitCode() {
        int status = 0;
        ended = true;
        if (!programrun::waitFor(child, slow, &status) || !WIFEXITED(status))
            return -100;
        return static_cast<signed char>(WEXITSTATUS(status));
    }
    std::string output() {
        std::string text;
        platform::readWholeFile(product.root.file("out.txt").c_str(), &text);
        return text;
    }

private:
    const SampleProduct& product;
    int out = -1;
    pid_t child = -1;
    bool ended = false;
};

// The program started in its window, on its first page.
class SampleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
        run.reset(new WindowRun(p));
        window = screen.waitFor("Zelan Sample");
        ASSERT_NE(0u, window) << run->output();
        ASSERT_TRUE(waitUntil([&] { return run->entered("Welcome"); })) << run->output();
    }

    TestDisplay screen;
    SampleProduct p;
    std::unique_ptr<WindowRun> run;
    Window window = 0;
};

}  // namespace

TEST_F(SampleWindow, NextThroughEveryPageInstallsTheProduct) {
    int width = 0, height = 0;
    screen.size(window, &width, &height);
    // The description's page size (760 x 520) at a UI scale of 1 or more.
    EXPECT_GE(width, 760);
    EXPECT_GE(height, 520);

    // "&Next" on each page.
    for (const char* next : {"Registration", "CopyProgress", "Finish"}) {
        screen.press(window, XK_n, true);
        ASSERT_TRUE(waitUntil([&] { return run->entered(next); })) << next << "\n" << run->output();
        // The installation has placed its action log last: Next pressed
        // from now on is not taken while the page's work runs.
        if (next == std::string("CopyProgress")) {
            ASSERT_TRUE(waitUntil([&] {
                return platform::fileInfo(p.installed("drive_c/Zelan Sample/install.log").c_str()).exists;
            })) << run->output();
        }
    }
    screen.press(window, XK_n, true);
    EXPECT_EQ(0, run->exitCode()) << run->output();
    e2e::expectInstalledFiles(p, "drive_c/Zelan Sample", false);
    std::vector<std::string> log = p.actionLog("drive_c/Zelan Sample");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("NUMVARS\t5", log[2]);
}

TEST_F(SampleWindow, CancelAsksAndStopsWithNothingInstalled) {
    screen.press(window, XK_c, true);
    Window question = screen.waitFor("Cancel confirmation");
    ASSERT_NE(0u, question) << run->output();
    // The question's default answer is yes.
    screen.press(question, XK_Return);
    EXPECT_NE(-100, run->exitCode()) << "the program stops\n" << run->output();
    EXPECT_FALSE(run->entered("Registration"));
    EXPECT_FALSE(platform::fileInfo(p.installed("drive_c/Zelan Sample").c_str()).exists);
}

// A product installed into another folder than its description's default is
// uninstalled in the window from that folder: its action log and backup,
// which the description's wildcards name, and the folder go too.
TEST(UninstallWindow, AProductInAnotherFolderIsUninstalledFromThere) {
    TestDisplay screen;
    ASSERT_TRUE(screen.usable()) << "a display with the XTEST extension (Xvfb) is needed";
    SampleProduct p("<UninstallWildcards><File Dest=\"[INSTALLDIR]\">install.log</File>"
                    "<File Dest=\"[INSTALLDIR]\">install.bak</File></UninstallWildcards>\n");
    programrun::Outcome o = p.run({"-auto", "-VARIABLE_INSTALLDIR=C:\\Elsewhere\\Sample"});
    ASSERT_EQ(0, o.exitCode) << o.out << o.err;
    const std::string folder = p.installed("drive_c/Elsewhere");
    ASSERT_TRUE(platform::fileInfo((folder + "/Sample/install.bak").c_str()).exists);
    // The second stage, as the first starts it, on a copy of the log.
    std::string copy = p.root.file("stage.log");
    ASSERT_EQ(0, platform::copyFileContent((folder + "/Sample/install.log").c_str(), copy.c_str(), false));

    WindowRun run(p, {"-uninstall=" + copy, "-uninstallApp=Zelan Sample", "-child", "-debug"});
    Window window = screen.waitFor("Zelan Sample");
    ASSERT_NE(0u, window) << run.output();
    ASSERT_TRUE(waitUntil([&] { return run.entered("CopyProgress"); })) << run.output();
    ASSERT_TRUE(waitUntil([&] { return !platform::fileInfo((folder + "/Sample/readme.txt").c_str()).exists; }))
        << run.output();
    screen.press(window, XK_n, true);
    ASSERT_TRUE(waitUntil([&] { return run.entered("Finish"); })) << run.output();
    screen.press(window, XK_n, true);
    EXPECT_EQ(0, run.exitCode()) << run.output();
    EXPECT_FALSE(platform::fileInfo(folder.c_str()).exists) << run.output();
}
