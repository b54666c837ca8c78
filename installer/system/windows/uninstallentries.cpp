// The uninstall entries of products under the registry's uninstall key:
// registering this product, finding installed ones, and running their
// uninstallers.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/charstring.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/registrysearch.h"
#include "installer/system/windows/runprogram.h"
#include "installer/system/windows/wini.h"
#include "installer/ui/installerui.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"

namespace reg = platform::reg;
using OrvoUtils::CharString;

const char* const uninstallKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char* const publisherName = "Zelan Software Ltd";

namespace {

const int uninstallerStartWait = 60000;
const int uninstallerEndWait = 300000;

reg::View viewOf(int flags) { return (flags & 1) ? reg::View::Bits32 : reg::View::Native; }

bool given(const char* text) { return text && *text; }

// Waits up to timeoutMs for the event while the user interface (may be
// null) goes on; true when the event was set.
bool waitKeepingUi(platform::NamedEvent& event, int timeoutMs, InstallerUI* ui) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int rc = event.wait(int(std::max<int64_t>(0, std::min<int64_t>(left, 100))));
        if (rc == 0)
            return true;
        // An event that cannot be waited for fails at once, every time.
        if (rc != platform::errTimedOut || left <= 100)
            return false;
        if (ui)
            ui->yieldIfDue();
    }
}

// The product's entry; an empty name would be the uninstall key itself.
int openEntry(const char* name, int flags, reg::Key* entry) {
    if (!given(name))
        return platform::errInvalid;
    reg::Key uninstall;
    int rc = reg::openKey(reg::rootKey(reg::Hive::LocalMachine), uninstallKeyPath, viewOf(flags), &uninstall);
    return rc != 0 ? rc : reg::openKey(uninstall, name, viewOf(flags), entry);
}

// The product's "UninstallString"; false when it is missing, not a string,
// or longer than size - 1 characters.
bool readUninstallString(const char* name, char* buffer, int size, int flags) {
    reg::Key entry;
    reg::Value value;
    if (openEntry(name, flags, &entry) != 0 || reg::getValue(entry, "UninstallString", &value) != 0 ||
        value.type != reg::TypeString)
        return false;
    std::string text = value.data.c_str();
    if (text.size() >= static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// option="value" with the value quoted by the command-line rules, so that a
// quote within it stays part of it and cannot add an option.
std::string quotedOption(const char* option, const char* value) {
    return std::string(option) + platform::quoteArgument(value, true);
}

// Whether the words of a registered uninstall command name an action log
// to undo, as this installer's registration does.
bool namesActionLog(const std::vector<std::string>& words) {
    for (size_t i = 1; i < words.size(); ++i)
        if (words[i].compare(0, std::strlen("-uninstall="), "-uninstall=") == 0)
            return true;
    return false;
}

}  // namespace

bool Wini::readUninstallEntryData(char* command, int commandSize, char* arguments, int argumentsSize, bool quote,
                                  std::vector<std::string>* problems) {
    auto fail = [&](const std::string& text) {
        logLine("%s", text.c_str());
        if (problems)
            problems->push_back(text);
        return false;
    };
    char cmd[4096], logFile[1560], fullName[512];
    if (getUninstallCmd(cmd, sizeof cmd) != 0)
        return fail("ERROR: Could not obtain uninstall cmd! (check <UninstallCmd> tag)");
    if (getInstallLogFile(logFile, sizeof logFile) != 0)
        return fail("ERROR: Could not obtain insatll log file location! (check <InstallLogFile> tag)");
    if (getFullname(fullName, sizeof fullName) != 0)
        return fail("ERROR: Could not obtain application name!");
    // The program part of a command line takes no escapes: a quote in it
    // would end it early.
    if (std::strchr(cmd, '"'))
        return fail(std::string("ERROR: The uninstall command holds a double quote: ") + cmd);
    std::string commandText = quote ? std::string("\"") + cmd + "\"" : std::string(cmd);
    std::string argumentText = quotedOption("-uninstall=", logFile) + " " + quotedOption("-uninstallApp=", fullName);
    // A cut command or argument would run something else.
    if (!command || !arguments || commandText.size() >= static_cast<size_t>(commandSize) ||
        argumentText.size() >= static_cast<size_t>(argumentsSize))
        return fail("ERROR: The uninstall command line is too long: " + commandText + " " + argumentText);
    std::memcpy(command, commandText.c_str(), commandText.size() + 1);
    std::memcpy(arguments, argumentText.c_str(), argumentText.size() + 1);
    return true;
}

int Wini::registerApplication() {
    // Every reason the product cannot be registered reaches the error list:
    // without the entry it cannot be uninstalled as the user expects.
    std::vector<std::string> problems;
    auto fail = [&](const std::string& text) {
        logLine("%s", text.c_str());
        problems.push_back(text);
    };
    auto listed = [&]() {
        if (FixedStringList* list = getErrorList())
            for (const std::string& text : problems)
                list->add(text.c_str());
        return 0;
    };
    char command[4096], arguments[4096], fullName[512], version[512], website[512];
    bool complete = readUninstallEntryData(command, sizeof command, arguments, sizeof arguments, true, &problems);
    complete = getFullname(fullName, sizeof fullName) == 0 && complete;
    if (getVersion(version, sizeof version) != 0) {
        fail("ERROR: Could not obtain application full version description! (check <ProductDesc> tag)");
        complete = false;
    }
    if (getWebsite(website, sizeof website) != 0) {
        fail("ERROR: Could not obtain application web site! (check <ProductDesc> tag)");
        complete = false;
    }
    if (!complete)
        return listed();
    std::string uninstallString = std::string(command) + " " + arguments;
    if (uninstallString.size() > 4095) {
        fail("ERROR: The uninstall command line is too long: " + uninstallString);
        return listed();
    }

    // Windows always has the uninstall key; a fresh machine here may not.
    // The entry appears together with its UninstallString: an entry
    // without it (a run killed in between) would name no action log, and
    // every later installation of the product would stop at it.
    reg::Key uninstall, entry;
    if (int rc = reg::createKey(reg::rootKey(reg::Hive::LocalMachine), uninstallKeyPath, reg::View::Native, &uninstall);
        rc != 0 ||
        (rc = reg::createKeyAndSetValue(uninstall, fullName, reg::View::Native, "UninstallString", reg::TypeString,
                                        uninstallString.data(), uninstallString.size())) != 0 ||
        (rc = reg::openKey(uninstall, fullName, reg::View::Native, &entry)) != 0) {
        fail(std::string("ERROR: Could not create the uninstall entry of ") + fullName + ": " + reg::failureReason(rc));
        return listed();
    }
    const char* values[][2] = {
        {"DisplayIcon", command}, {"DisplayName", fullName},   {"DisplayVersion", version},
        {"HelpLink", website},    {"Publisher", publisherName},
    };
    for (const auto& v : values) {
        int rc = reg::setString(entry, v[0], v[1]);
        if (rc != 0) {
            fail(std::string("ERROR: Could not write the uninstall entry's value \"") + v[0] +
                 "\": " + reg::failureReason(rc));
            return listed();
        }
    }
    return 1;
}

int Wini::isApplicationInstalled(const char* name, int flags) {
    char fullName[512];
    if (!name) {
        if (getFullname(fullName, sizeof fullName) != 0)
            return 0;
        name = fullName;
    }
    reg::Key entry;
    return openEntry(name, flags, &entry) == 0 ? 1 : 0;
}

int Wini::findInstalledApplications(PArray<CharString>* found, const char* pattern, const char* publisher, int flags) {
    if (!publisher)
        return 0;
    PArray<CharString> keys(16);
    findRegistryKeys(&keys, "HKEY_LOCAL_MACHINE", uninstallKeyPath, "Publisher", publisher, (flags & 1) != 0);
    int count = 0;
    for (int i = 0; i < keys.Count(); ++i) {
        // Key paths are separated by backslashes only; a slash belongs to
        // the name.
        const char* path = keys[i].c_str();
        const char* cut = std::strrchr(path, '\\');
        CharString name(cut ? cut + 1 : path);
        if (given(pattern) && !std::strstr(name.c_str(), pattern))
            continue;
        ++count;
        if (found)
            found->Add(name);
    }
    keys.Free();
    return count;
}

int Wini::countPublisherInstallations() {
    PArray<CharString> keys(16);
    int count = findRegistryKeys(&keys, "HKEY_LOCAL_MACHINE", uninstallKeyPath, "Publisher", publisherName, false);
    keys.Free();
    return count;
}

int Wini::unregisterApplication(const char* name, std::string* why) {
    reg::Key uninstall;
    int rc = given(name) ? reg::openKey(reg::rootKey(reg::Hive::LocalMachine), uninstallKeyPath, reg::View::Native,
                                        &uninstall)
                         : platform::errInvalid;
    if (rc == 0)
        rc = reg::deleteKey(uninstall, name, reg::View::Native);
    if (rc != 0 && why)
        *why = reg::failureReason(rc);
    return rc == 0 ? 1 : 0;
}

int Wini::getApplicationActionLog(const char* name, char* buffer, int size) {
    char uninstallString[4096];
    if (!name || !buffer || size < 1 || !readUninstallString(name, uninstallString, sizeof uninstallString, 0))
        return 0;
    const char* option = std::strstr(uninstallString, "-uninstall=\"");
    if (!option)
        return 0;
    // The value is read back by the rules it was quoted with; without its
    // closing quote it runs to the end of the text.
    std::string rest = std::string("x ") + (option + std::strlen("-uninstall="));
    std::vector<std::string> parts = platform::splitCommandLine(rest.c_str());
    std::string path = parts.size() > 1 ? parts[1] : std::string();
    if (path.size() >= static_cast<size_t>(size))
        return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int Wini::getApplicationProgram(const char* name, char* buffer, int size) {
    char uninstallString[4096];
    if (!name || !buffer || size < 1 || !readUninstallString(name, uninstallString, sizeof uninstallString, 0))
        return 0;
    std::vector<std::string> words = platform::splitCommandLine(uninstallString);
    if (words.empty() || words[0].empty() || words[0].size() >= static_cast<size_t>(size))
        return 0;
    std::memcpy(buffer, words[0].c_str(), words[0].size() + 1);
    return 1;
}

int Wini::runApplicationUninstaller(const char* name, int flags, InstallerUI* ui, const char* arguments,
                                    std::string* why) {
    char fullName[512];
    if (!name) {
        if (getFullname(fullName, sizeof fullName) != 0)
            return 0;
        name = fullName;
    }
    char uninstallString[4096];
    if (!readUninstallString(name, uninstallString, sizeof uninstallString, flags)) {
        logLine("ERROR: Could not obtain uninstall string for uninstalling application: \"%s\"", name);
        if (why)
            *why = "its uninstall command cannot be read from the registry";
        return 0;
    }
    std::vector<std::string> words = platform::splitCommandLine(uninstallString);
    const std::string program = words.empty() ? std::string() : words[0];
    // Only this installer takes its options and tells through the events
    // when its second stage starts and ends; it registers its command with
    // the action log to undo. Another product's uninstaller gets exactly
    // its registered command and is judged once it has ended.
    const bool ours = !(flags & 2) || namesActionLog(words);
    std::string commandLine = uninstallString;
    // Without a window nobody could answer its questions: the console is
    // no longer its own once its first stage has handed over.
    if (gui == 0 && ours)
        commandLine += " -gui=0 -auto";
    auto failed = [&](const std::string& reason) {
        std::string text = "its uninstaller \"" + program + "\" " + reason;
        logLine("ERROR: The uninstall of \"%s\" failed: %s", name, text.c_str());
        if (why)
            *why = text;
        return 0;
    };
    if (!ours) {
        // The registered string is a whole command line with its own quotes:
        // it runs as it is, never inside another pair of quotes.
        OrvoUtils::ErrorRef result;
        runProgram(result, commandLine.c_str(), arguments, RunAsynchronous | RunWait | RunUnquoted, nullptr, ui, 100,
                   nullptr, nullptr);
        return result.isError() ? failed(std::string("failed: ") + result.first()->message) : 1;
    }

    // Made before the uninstaller looks for them: its second stage tells
    // through them when it starts and ends.
    platform::NamedEvent started, ended;
    const char* eventName = "OrvoUninstallerStart";
    int rc = started.create(eventName);
    if (rc == 0)
        rc = ended.create(eventName = "OrvoUninstallerEnd");
    // Without them (another user's under their names) the uninstall runs all
    // the same, but its end cannot be told: the page judges at once.
    if (rc != 0) {
        started.close();
        ended.close();
        const std::string text = std::string("the installer cannot tell when its uninstall ends: the event \"") +
                                 eventName + "\" cannot be made: " + platform::errorMessage(rc);
        logLine("WARNING: The uninstall of \"%s\": %s", name, text.c_str());
        if (why)
            *why = text;
    }
    // Left set by a run killed while it waited, they would pass for this
    // uninstall's.
    started.wait(0);
    ended.wait(0);
    bool begun = false;
    if (flags & 2) {
        // The registered string is a whole command line with its own quotes:
        // it runs as it is, never inside another pair of quotes.
        OrvoUtils::ErrorRef result;
        runProgram(result, commandLine.c_str(), arguments, RunAsynchronous | RunWait | RunUnquoted, nullptr, ui, 100,
                   nullptr, nullptr);
        if (result.isError())
            return failed(std::string("failed: ") + result.first()->message);
        // The first stage hands over and ends at once, the application
        // still registered; an uninstaller that did the work itself has
        // nothing more to wait for once the application is gone. Asked
        // before the start event, which the second stage sets before it
        // changes anything.
        const bool registered = isApplicationInstalled(name, flags) != 0;
        begun = started.wait(0) == 0 || (registered && waitKeepingUi(started, uninstallerStartWait, ui));
    } else {
        platform::Process uninstaller;
        if (int startError = uninstaller.start(commandLine.c_str(), platform::ProcessOptions()))
            return failed("could not be started: " + platform::errorMessage(startError));
        begun = waitKeepingUi(started, uninstallerStartWait, ui);
    }
    if (begun && !waitKeepingUi(ended, uninstallerEndWait, ui))
        logLine("WARNING: The uninstall of \"%s\" did not end within %d s", name, uninstallerEndWait / 1000);
    return 1;
}
