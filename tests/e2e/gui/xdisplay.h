// The display that the window tests run on (Xvfb), used as a person uses
// it: windows found by their titles, keys and mouse clicks sent through the
// X server's test extension, pictures of windows read back from the screen.
// Every wait is on something the program does, never a pause.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/sampleproduct.h"

// Last: the X headers define macros (None, Bool, Status) that other
// headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace e2egui {

const int slow = 60;  // seconds: a toolkit starting on a loaded machine

inline bool waitUntil(const std::function<bool()>& done, int seconds = slow) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class TestDisplay {
public:
    // A window that has just gone (the program ended) is no error of the
    // test's: keys sent to it are lost, as a person's would be.
    TestDisplay() : display(XOpenDisplay(nullptr)) { XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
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
        const std::vector<Window> all = shown(title);
        return all.empty() ? 0 : all.front();
    }
    // How many shown top-level windows have the text in their titles.
    size_t count(const std::string& title) { return shown(title).size(); }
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

    // Presses the key, with Alt when asked (a button's mnemonic). The
    // window gets the keyboard only when it does not have it yet: giving it
    // again would activate it again, which moves the focus inside it.
    void press(Window w, KeySym key, bool alt = false) { chord(w, alt ? XK_Alt_L : NoSymbol, key); }

    // Presses the key with a modifier held (Control_L, Shift_L), or none.
    void chord(Window w, KeySym modifier, KeySym key) {
        giveKeyboard(w);
        KeyCode held = modifier == NoSymbol ? 0 : XKeysymToKeycode(display, modifier);
        KeyCode code = XKeysymToKeycode(display, key);
        if (held)
            XTestFakeKeyEvent(display, held, True, 0);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        if (held)
            XTestFakeKeyEvent(display, held, False, 0);
        XSync(display, False);
    }

    // Holds the key down, or lets it go.
    void hold(Window w, KeySym key, bool down) {
        giveKeyboard(w);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, 0);
        XSync(display, False);
    }

    // Types the text, with Shift where a character needs it.
    void type(Window w, const std::string& text) {
        for (char c : text) {
            const KeySym key = static_cast<unsigned char>(c);
            const bool shifted = XkbKeycodeToKeysym(display, XKeysymToKeycode(display, key), 0, 0) != key;
            chord(w, shifted ? XK_Shift_L : NoSymbol, key);
        }
    }

    // What the close button of the window's title bar does: the window
    // manager asks the window to close itself (there is none on Xvfb).
    void close(Window w) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &event);
        XSync(display, False);
    }

    // Presses the key until done: a press while the page's work still runs
    // is not taken (the walk must not move under that work), and a person
    // presses again.
    bool pressUntil(Window w, KeySym key, bool alt, const std::function<bool()>& done) {
        return waitUntil([&] {
            if (done())
                return true;
            press(w, key, alt);
            return waitUntil(done, 3);
        });
    }

    // A left click at (x, y) of the window: the pointer moves there, the
    // button goes down and up.
    void click(Window w, int x, int y) {
        int rootX = 0, rootY = 0;
        Window child;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display, -1, rootX, rootY, 0);
        XSync(display, False);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
    }

    // What the clipboard holds as text (what Ctrl+C copied in a window),
    // asked of its owner as a program that pastes asks; empty when nobody
    // owns it or the owner gives no text.
    std::string clipboard() {
        const Window asking = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom selection = XInternAtom(display, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        const Atom property = XInternAtom(display, "ZELAN_TEST_PASTE", False);
        XConvertSelection(display, selection, utf8, property, asking, CurrentTime);
        XFlush(display);
        std::string text;
        // The owner answers, or the server for a clipboard nobody owns.
        waitUntil(
            [&] {
                XEvent event;
                if (!XCheckTypedWindowEvent(display, asking, SelectionNotify, &event))
                    return false;
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (event.xselection.property != 0 &&
                    XGetWindowProperty(display, asking, property, 0, 1 << 22, True, AnyPropertyType, &type, &format,
                                       &count, &after, &data) == Success &&
                    data) {
                    if (format == 8)
                        text.assign(reinterpret_cast<char*>(data), count);
                    XFree(data);
                }
                return true;
            },
            10);
        XDestroyWindow(display, asking);
        XSync(display, False);
        return text;
    }

    // The window's picture as RGB rows; empty when it cannot be read.
    std::vector<unsigned char> picture(Window w, int* width, int* height) {
        size(w, width, height);
        std::vector<unsigned char> rgb;
        XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(*width), static_cast<unsigned>(*height),
                                  AllPlanes, ZPixmap);
        if (!image)
            return rgb;
        rgb.reserve(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
        for (int y = 0; y < *height; ++y) {
            for (int x = 0; x < *width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> 16));
                rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> 8));
                rgb.push_back(static_cast<unsigned char>(p & image->blue_mask));
            }
        }
        XDestroyImage(image);
        return rgb;
    }

    // The window's picture once it has stopped changing: the page is built,
    // laid out and painted.
    std::vector<unsigned char> settle(Window w) {
        int width = 0, height = 0;
        std::vector<unsigned char> last = picture(w, &width, &height), now;
        waitUntil(
            [&] {
                now = picture(w, &width, &height);
                bool same = now == last;
                last = now;
                return same && !now.empty();
            },
            10);
        return last;
    }

    // Writes the window's picture as a PNG file; false when it could not.
    bool screenshot(Window w, const std::string& path) {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb = picture(w, &width, &height);
        return !rgb.empty() && writePng(path, rgb, width, height);
    }

    // Writes RGB rows as a PNG file; false when it could not.
    static bool writePng(const std::string& path, const std::vector<unsigned char>& rgb, int width, int height) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        volatile bool written = false;
        if (png && info && !setjmp(png_jmpbuf(png))) {
            png_init_io(png, file);
            png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                         PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            for (int y = 0; y < height; ++y) {
                const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
                png_write_row(png, const_cast<png_bytep>(&rgb[row]));
            }
            png_write_end(png, nullptr);
            written = true;
        }
        png_destroy_write_struct(&png, &info);
        const bool complete = written;
        return std::fclose(file) == 0 && complete;
    }

private:
    std::vector<Window> shown(const std::string& title) {
        Window root = DefaultRootWindow(display), parent, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> found;
        if (!XQueryTree(display, root, &root, &parent, &children, &count))
            return found;
        for (unsigned int i = 0; i < count; ++i)
            if (viewable(children[i]) && name(children[i]).find(title) != std::string::npos)
                found.push_back(children[i]);
        if (children)
            XFree(children);
        return found;
    }
    void giveKeyboard(Window w) {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        if (focused != w) {
            XRaiseWindow(display, w);
            XSetInputFocus(display, w, RevertToParent, CurrentTime);
        }
        XSync(display, False);
    }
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
    // more: changes of the product's environment.
    explicit WindowRun(const e2e::SampleProduct& p, std::vector<std::string> arguments = {"-debug"},
                       const std::map<std::string, std::string>& more = {})
        : product(p) {
        out = open(p.root.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        arguments.insert(arguments.begin(), p.program);
        std::map<std::string, std::string> environment = p.environment();
        for (const auto& change : more)
            environment[change.first] = change.second;
        child = programrun::spawn(arguments, environment, in, out, out);
        close(in);
    }
    ~WindowRun() {
        if (child > 0 && !ended) {
            int status;
            programrun::waitFor(child, 0, &status);
        }
        close(out);
    }
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    // The debug log so far.
    std::string log() {
        std::string text;
        platform::readWholeFile(product.root.file("installer_debug.log").c_str(), &text);
        return text;
    }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // How often the page was entered so far.
    int entries(const std::string& page) {
        const std::string log = this->log();
        const std::string line = "Setting dialog \"" + page + "\"";
        int count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    }
    bool entered(const std::string& page) { return entries(page) > 0; }
    // What a logout, a closed terminal or kill sends the program.
    void signal(int number) { kill(child, number); }
    // True once the program has ended; exitCode() still collects it.
    bool finished() {
        siginfo_t info = {};
        return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
    }
    // Once the program has stopped itself at a stop point (true), or has
    // ended (false); resume lets it go on.
    bool stopped() {
        bool stop = false;
        waitUntil([&] {
            siginfo_t info = {};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != child)
                return false;
            stop = info.si_code == CLD_STOPPED;
            return true;
        });
        return stop;
    }
    void resume() { kill(child, SIGCONT); }
    // The exit code once the program has ended; -100 when it was still
    // running after the time allowed (it is then stopped), -200 - n when
    // signal n ended it.
    int exitCode() {
        int status = 0;
        ended = true;
        if (!programrun::waitFor(child, slow, &status))
            return -100;
        if (WIFSIGNALED(status))
            return -200 - WTERMSIG(status);
        if (!WIFEXITED(status))
            return -100;
        return WEXITSTATUS(status);
    }
    std::string output() {
        std::string text;
        platform::readWholeFile(product.root.file("out.txt").c_str(), &text);
        return text;
    }

private:
    const e2e::SampleProduct& product;
    int out = -1;
    pid_t child = -1;
    bool ended = false;
};

// The part of a picture (RGB rows of the width) inside the rectangle.
inline std::vector<unsigned char> crop(const std::vector<unsigned char>& rgb, int width, int x, int y, int w,
                                       int h) {
    std::vector<unsigned char> part;
    const int height = width > 0 ? static_cast<int>(rgb.size() / 3 / static_cast<size_t>(width)) : 0;
    for (int row = std::max(0, y); row < std::min(height, y + h); ++row)
        for (int column = std::max(0, x); column < std::min(width, x + w); ++column)
            for (int c = 0; c < 3; ++c)
                part.push_back(rgb[(static_cast<size_t>(row) * static_cast<size_t>(width) +
                                    static_cast<size_t>(column)) * 3 + static_cast<size_t>(c)]);
    return part;
}

// Closes the window as its close button does, until the run has ended. A
// close refused while the page's work runs ("Cancel information") is
// answered and tried again, as a person would. asked: whether the run asked
// to confirm a cancel (that box is answered yes, with its shortcut: Return
// there answers no).
inline bool closeUntilEnded(TestDisplay& screen, Window window, WindowRun& run, bool* asked) {
    *asked = false;
    return waitUntil([&] {
        if (run.finished())
            return true;
        screen.close(window);
        Window refused = 0, question = 0;
        waitUntil(
            [&] {
                refused = screen.find("Cancel information");
                question = screen.find("Cancel confirmation");
                return run.finished() || refused || question;
            },
            5);
        if (question) {
            *asked = true;
            screen.press(question, XK_y, true);
            waitUntil([&] { return run.finished() || screen.find("Cancel confirmation") == 0; }, 5);
        } else if (refused) {
            screen.press(refused, XK_Return);
            waitUntil([&] { return screen.find("Cancel information") == 0; }, 5);
        }
        return run.finished();
    });
}

// A place on the page in the description's units (760 x 520 at the UI
// scale): from the left or, when fromRight, from the right edge; y from the
// bottom edge when fromBottom.
struct Place {
    int x, y, w, h;
    bool fromRight = false;
    bool fromBottom = false;
};
// Where the sample product's pages have them.
const Place backButton{190, 50, 80, 30, true, true};
const Place nextButton{100, 50, 80, 30, true, true};
const Place linkButton{120, 50, 120, 30, false, true};
const Place folderButton{380, 260, 30, 20};
const Place folderBox{160, 260, 200, 20};

struct Pixels {
    int x, y, w, h;
};
inline Pixels pixels(TestDisplay& screen, Window window, const Place& place) {
    int width = 0, height = 0;
    screen.size(window, &width, &height);
    const double scale = width / 760.0;
    auto px = [scale](int units) { return static_cast<int>(units * scale); };
    return Pixels{place.fromRight ? width - px(place.x) : px(place.x),
                  place.fromBottom ? height - px(place.y) : px(place.y), px(place.w), px(place.h)};
}
inline void clickAt(TestDisplay& screen, Window window, const Place& place) {
    const Pixels at = pixels(screen, window, place);
    screen.click(window, at.x + at.w / 2, at.y + at.h / 2);
}
inline std::vector<unsigned char> part(TestDisplay& screen, Window window, const Place& place) {
    int width = 0, height = 0;
    const std::vector<unsigned char> picture = screen.picture(window, &width, &height);
    const Pixels at = pixels(screen, window, place);
    return e2egui::crop(picture, width, at.x, at.y, at.w, at.h);
}
inline int luma(const unsigned char* rgb) { return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000; }
// The darkest pixel: a button's label in black while it can be pressed,
// greyed while not.
inline int darkest(const std::vector<unsigned char>& rgb) {
    int least = 255;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        least = std::min(least, luma(&rgb[i]));
    return least;
}
inline bool looksDisabled(TestDisplay& screen, Window window, const Place& place) {
    return darkest(part(screen, window, place)) > 100;
}

// The uninstall's wildcards name the action log and the backup, so that
// they go with the product's folder.
const char* const uninstallWildcards = "<UninstallWildcards><File Dest=\"[INSTALLDIR]\">install.log</File>"
                                       "<File Dest=\"[INSTALLDIR]\">install.bak</File></UninstallWildcards>\n";

// The product installed unattended into the folder; the copy of its action
// log that the uninstall's second stage runs on, as the first stage makes.
inline std::string installForTheUninstall(const e2e::SampleProduct& p, const std::string& folder) {
    programrun::Outcome o = p.run({"-auto", "-VARIABLE_INSTALLDIR=" + folder});
    EXPECT_EQ(0, o.exitCode) << o.out << o.err;
    std::string native = folder.substr(3);
    std::replace(native.begin(), native.end(), '\\', '/');
    native = p.installed("drive_c/" + native);
    EXPECT_TRUE(platform::fileInfo((native + "/install.bak").c_str()).exists);
    const std::string copy = p.root.file("stage.log");
    EXPECT_EQ(0, platform::copyFileContent((native + "/install.log").c_str(), copy.c_str(), false));
    return copy;
}

// The uninstall's second stage, run on the copy of the action log.
inline std::vector<std::string> uninstallArguments(const std::string& copy) {
    return {"-uninstall=" + copy, "-uninstallApp=Zelan Sample", "-child", "-debug"};
}

// The uninstall's window once its replay has removed the file; 0 when it
// never comes that far.
inline Window windowAfterTheReplay(TestDisplay& screen, WindowRun& run, const std::string& removed) {
    const Window window = screen.waitFor("Zelan Sample");
    if (window && waitUntil([&] { return run.entered("CopyProgress"); }) &&
        waitUntil([&] { return !platform::fileInfo(removed.c_str()).exists; }))
        return window;
    return 0;
}

}  // namespace e2egui
