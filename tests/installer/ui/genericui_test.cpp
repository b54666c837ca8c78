/*
 * Tests the shared front-end layer through ConsoleUI: how run combines its callback's result with
 * an exit code set during the run, what names and defaults each class layer gives, and how
 * chooseInputProvider maps a mode word or a defaults-file path to an input provider. ScriptedUI
 * overrides createInputProvider so each provider made is a ScriptedProvider whose init answers as
 * scripted and which logs its label when made and when deleted, noting whether the front end still
 * held it then. The last tests check the real console providers chooseInputProvider builds and how
 * ConsoleUI::showError prints.
 */
#include "installer/ui/genericui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "installer/ui/console/consoleui.h"
#include "installer/ui/console/inputprovider.h"
#include "tests/support/capturestream.h"
#include "tests/support/temproot.h"

namespace {

// Counts the calls of recordingCallback and holds the value it returns.
struct CallbackRecord {
    int calls = 0;
    int result = 0;
};

int recordingCallback(void* data) {
    CallbackRecord* record = static_cast<CallbackRecord*>(data);
    ++record->calls;
    return record->result;
}

struct SetCodeRecord {
    GenericUI* ui;
    int code;
    int result;
};

// Sets the exit code on the front end from inside the run, then returns its own result, which the
// test expects run to ignore.
int settingCallback(void* data) {
    SetCodeRecord* record = static_cast<SetCodeRecord*>(data);
    record->ui->setExitCode(record->code);
    return record->result;
}

}  // namespace

TEST(GenericUI, RunReturnsTheCallbackResultUnlessAnExitCodeWasSet) {
    {
        ConsoleUI ui(0, 0, 0);
        CallbackRecord record;
        record.result = 7;
        // run calls the callback once and, with no exit code set, returns its result.
        EXPECT_EQ(7, ui.run(recordingCallback, &record));
        EXPECT_EQ(1, record.calls);
    }
    struct Case {
        int code;
        int callbackResult;
    };
    // A code of 0 set during the run wins over a failing callback.
    for (Case c : {Case{0, -3}, Case{-1, 0}, Case{5, 5}}) {
        ConsoleUI ui(0, 0, 0);
        SetCodeRecord record{&ui, c.code, c.callbackResult};
        // Traced: code 0 set with callback -3 gives 0, code -1 with callback 0 gives -1, and 5
        // with 5 gives 5.
        EXPECT_EQ(c.code, ui.run(settingCallback, &record)) << c.code;
    }
}

TEST(GenericUI, NamesAndDefaultsOfTheLayers) {
    // The first argument shows up as isUninstall and the second as getIgnoreErrors.
    ConsoleUI ui(1, 3, 0);
    EXPECT_STREQ("ConsoleUI", ui.getName());
    // Qualified calls reach each layer's own getName; InstallerUI answers "Unknown" and returns -1
    // from both progress calls.
    EXPECT_STREQ("GenericUI", ui.GenericUI::getName());
    EXPECT_STREQ("Unknown", ui.InstallerUI::getName());
    EXPECT_EQ(-1, ui.InstallerUI::beginProgress());
    EXPECT_EQ(-1, ui.InstallerUI::endProgress());
    EXPECT_EQ(0, ui.isGui());
    EXPECT_EQ(3, ui.getIgnoreErrors());
    EXPECT_EQ(1, ui.isUninstall());
    // Until chooseInputProvider runs, no engine and no provider are held.
    EXPECT_EQ(nullptr, ui.getEngine());
    EXPECT_EQ(nullptr, ui.getInputProvider());
}

namespace {

// A provider whose init answers as scripted; it notes what was made and
// whether it was the held one when it was deleted.
struct ProviderLog {
    std::vector<std::string> made;
    std::vector<std::string> deleted;
};

// Each instance logs its label when built; its questions give the unanswered results, and only
// init is scripted.
class ScriptedProvider : public InputProvider {
public:
    ScriptedProvider(ProviderLog* log, std::string label, int initResult, const GenericUI* owner)
        : log(log), label(std::move(label)), initResult(initResult), owner(owner) {
        log->made.push_back(this->label);
    }
    ~ScriptedProvider() override {
        // The owner is asked whether it still points at this provider, which tells a replaced
        // provider from the one deleted with the front end.
        log->deleted.push_back(label + (owner->getInputProvider() == this ? " while held" : ""));
    }
    // A non-zero result keeps the provider; 0 makes chooseInputProvider report failure or fall
    // back to an interactive one, as the cases show.
    int init() override { return initResult; }
    int askText(const char*, char*, int, const char*, const char*, bool) override { return 0; }
    int askTwoChoices(const char*, int, const char*, const char*, int, int) override { return -1; }
    int askNumberedChoice(const char*, int, const PArray<OrvoUtils::CharString>&, const unsigned char*) override {
        return -1;
    }
    void showMessage(const char*) override {}
    int finish(bool) override { return 1; }

    ProviderLog* log;
    std::string label;
    int initResult;
    const GenericUI* owner;
};

class ScriptedUI : public ConsoleUI {
public:
    ScriptedUI(ProviderLog* log, int interactiveInit, int unattendedInit)
        : ConsoleUI(0, 0, 0), log(log), interactiveInit(interactiveInit), unattendedInit(unattendedInit) {}

protected:
    InputProvider* createInputProvider(ProviderKind kind, const char* defaultsFile, bool uninstallMode) override {
        // Labels name the kind, the defaults file in parentheses and " uninstall", e.g.
        // "Automated(/x/config.xml)" or "User uninstall", so the test sees what was asked for.
        std::string label = kind == InteractiveProvider ? "User" : "Automated";
        if (defaultsFile)
            label += std::string("(") + defaultsFile + ")";
        if (uninstallMode)
            label += " uninstall";
        // The provider keeps this front end so its destructor can check whether it is still held.
        return new ScriptedProvider(log, label, kind == InteractiveProvider ? interactiveInit : unattendedInit, this);
    }

private:
    ProviderLog* log;
    int interactiveInit;
    int unattendedInit;
};

}  // namespace

TEST(GenericUI, ChooseInputProviderByModeWord) {
    // Result 0 means the chosen provider's init passed and 1 that it failed. For a mode word a
    // failing init just returns 1, while an Automated made from a path that fails is replaced by a
    // User, and the result is 1 only if that fails too.
    struct Case {
        const char* mode;
        int interactiveInit;
        int unattendedInit;
        int result;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"uninstall", 1, 1, 0, {"User uninstall"}},
        {"autoUninstall", 1, 1, 0, {"Automated uninstall"}},
        {"autoInstall", 1, 1, 0, {"Automated"}},
        {"", 1, 1, 0, {"User"}},
        {"uninstall", 0, 1, 1, {"User uninstall"}},
        {"autoInstall", 1, 0, 1, {"Automated"}},
        // Mode words compare exactly: another case is a defaults-file path,
        // and a file that cannot be used makes the console ask instead.
        {"autoinstall", 1, 0, 0, {"Automated(autoinstall)", "User"}},
        {"/x/config.xml", 1, 1, 0, {"Automated(/x/config.xml)"}},
        {"/x/config.xml", 0, 0, 1, {"Automated(/x/config.xml)", "User"}},
    };
    for (const Case& c : cases) {
        ProviderLog log;
        {
            ScriptedUI ui(&log, c.interactiveInit, c.unattendedInit);
            EXPECT_EQ(c.result, ui.chooseInputProvider(c.mode)) << c.mode;
            EXPECT_EQ(c.made, log.made) << c.mode;
            // The last provider made is the one left held.
            ASSERT_NE(nullptr, ui.getInputProvider());
            EXPECT_EQ(c.made.back(), static_cast<ScriptedProvider*>(ui.getInputProvider())->label);
        }
        // Every provider made is deleted exactly once: a replaced one after
        // its successor was stored, the last one with the front end.
        ASSERT_EQ(c.made.size(), log.deleted.size()) << c.mode;
        for (size_t i = 0; i + 1 < log.deleted.size(); ++i)
            EXPECT_EQ(c.made[i], log.deleted[i]) << c.mode;
        EXPECT_EQ(c.made.back() + " while held", log.deleted.back()) << c.mode;
    }
}

TEST(GenericUI, ChoosingAgainReplacesTheProvider) {
    ProviderLog log;
    ScriptedUI ui(&log, 1, 1);
    EXPECT_EQ(0, ui.chooseInputProvider(""));
    // The second choice deletes the User held so far and keeps the new Automated one.
    EXPECT_EQ(0, ui.chooseInputProvider("autoUninstall"));
    EXPECT_EQ((std::vector<std::string>{"User"}), log.deleted);
    EXPECT_EQ("Automated uninstall", static_cast<ScriptedProvider*>(ui.getInputProvider())->label);
}

TEST(GenericUI, ChooseInputProviderMakesTheConsoleProviders) {
    // ConsoleUI builds the real providers: a User for an empty mode, an Automated for the others
    // shown here.
    ConsoleUI ui(0, 0, 1);
    ASSERT_EQ(0, ui.chooseInputProvider(""));
    EXPECT_NE(nullptr, dynamic_cast<User*>(ui.getInputProvider()));
    ASSERT_EQ(0, ui.chooseInputProvider("autoUninstall"));
    Automated* automated = dynamic_cast<Automated*>(ui.getInputProvider());
    ASSERT_NE(nullptr, automated);
    EXPECT_TRUE(automated->isUninstall());
    // autoUninstall gives an Automated with uninstall set and an empty defaults-file path.
    EXPECT_STREQ("", automated->getDefaultsFile());

    testsupport::TempRoot root;
    std::string config = root.file("config.xml");
    std::ofstream(config) << "<Config><DefValues/></Config>";
    // An existing file with a DefValues element is accepted and kept as the defaults file, with
    // uninstall off.
    ASSERT_EQ(0, ui.chooseInputProvider(config.c_str()));
    automated = dynamic_cast<Automated*>(ui.getInputProvider());
    ASSERT_NE(nullptr, automated);
    EXPECT_EQ(config, automated->getDefaultsFile());
    EXPECT_FALSE(automated->isUninstall());

    // A mode word in another case is a path; no such file: the console asks.
    testsupport::CaptureStream out(1);
    // No file has that name, so Automated's init prints the missing-file message, a User is held
    // instead, and 0 is returned.
    EXPECT_EQ(0, ui.chooseInputProvider("autoinstall"));
    EXPECT_NE(nullptr, dynamic_cast<User*>(ui.getInputProvider()));
    EXPECT_EQ("The file \"autoinstall\" does not exist! Please specify existing file!\n", out.text());

    std::string longPath(2000, 'p');
    // The defaults-file path is kept to 1559 characters, so the 2000-character path is cut.
    EXPECT_EQ(longPath.substr(0, 1559), Automated(longPath.c_str(), false).getDefaultsFile());
}

TEST(ConsoleUI, ShowErrorWritesTitleAndMessage) {
    struct Case {
        const char* message;
        const char* title;
        std::string expected;
    };
    // A null or empty title is replaced by the default title; the message is printed as it stands,
    // % signs included; an empty or null message prints nothing at all, not even the title.
    const Case cases[] = {
        {"Disk full", nullptr, "[Zelan Group Installer Error]\nDisk full\n"},
        {"Disk full", "", "[Zelan Group Installer Error]\nDisk full\n"},
        {"100% %s %n", "Setup", "[Setup]\n100% %s %n\n"},
        {"", "Setup", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        ConsoleUI ui(0, 0, 1);
        testsupport::CaptureStream out(1);
        ui.showError(c.message, c.title);
        EXPECT_EQ(c.expected, out.text()) << (c.message ? c.message : "(null)");
    }
    // The error keeps its place among page texts printed through the C library.
    ConsoleUI ui(0, 0, 1);
    testsupport::CaptureStream out(1);
    // The expected text puts the error between the two printf lines, so output from showError and
    // from the C library keeps its order.
    printf("page text\n");
    ui.showError("Disk full", "Setup");
    printf("next page\n");
    EXPECT_EQ("page text\n[Setup]\nDisk full\nnext page\n", out.text());
}
