// Uninstall registration: written where the state tool shows it, found again
// by the registry search in its view, and the registered uninstaller run
// with its arguments intact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "installer/system/windows/wini.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tests/installer/engine/testengine.h"
#include "tests/support/command.h"
#include "tests/support/temproot.h"

namespace reg = platform::reg;
using testsupport::TempRoot;

namespace {

// The test helper from the build, registered as the uninstaller in the test that runs one.
const std::string helper = std::string(ZELAN_BINARY_DIR) + "/tests/testhelper";
// Native-view key under which each product's entry is a subkey named by its Fullname.
const char* const entryKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The three version parts come out as DisplayVersion 1.2.3. An empty fullname or a false
// withWebsite leaves that element out, as the incomplete cases need.
std::string product(const std::string& fullname, const std::string& uninstall, bool withWebsite = true) {
    std::string xml = "<ZelanGroupInstallation><Desc><ProductDesc>";
    if (!fullname.empty())
        xml += "<Fullname>" + fullname + "</Fullname>";
    xml += "<MajorVersion>1</MajorVersion><MinorVersion>2</MinorVersion><MinestVersion>3</MinestVersion>";
    if (withWebsite)
        xml += "<Website>https://example.org/</Website>";
    xml += "</ProductDesc></Desc><Installation>" + uninstall + "</Installation></ZelanGroupInstallation>";
    return xml;
}

// An empty command or log leaves out its element.
std::string uninstallElements(const std::string& command, const std::string& log) {
    std::string xml = "<Uninstall>";
    if (!command.empty())
        xml += "<UninstallCmd>" + command + "</UninstallCmd>";
    if (!log.empty())
        xml += "<InstallLogFile>" + log + "</InstallLogFile>";
    return xml + "</Uninstall>";
}

// Runs the state tool from the build. Any non-zero status reads as <failed>, which is how an
// absent key shows.
std::string zelanctl(const std::string& arguments) {
    testsupport::CommandOutput o =
        testsupport::runCommand(testsupport::shellQuote(std::string(ZELAN_BINARY_DIR) + "/tools/zelanctl") + " " +
                                    arguments,
                                false);
    return o.status == 0 ? o.text : "<failed>";
}

// Gives a REG_SZ value line in the form the tool's export prints, so expectations compare as text.
std::string valueLine(const char* name, const std::string& text) {
    reg::Value v;
    v.name = name;
    v.type = reg::TypeString;
    v.data = text;
    return reg::formatValueLine(v);
}

// Splits at LF. A final LF adds no empty entry, but two in a row give one, as the export's closing
// blank line does.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Frees the list after copying, so the same array can take the next search's results.
std::vector<std::string> names(PArray<OrvoUtils::CharString>& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i].c_str());
    list.Free();
    return out;
}

class UninstallEntries : public ::testing::Test {
protected:
    // This is set before each test so that [INSTALLDIR] in the descriptions expands.
    void SetUp() override { engine.setVariable("INSTALLDIR", "C:\\Program Files\\Zelan Demo"); }

    TempRoot root;
    TestEngine engine;
};

}  // namespace

TEST_F(UninstallEntries, RegistrationIsShownByTheStateToolAndFoundInItsView) {
    engine.loadDescription(product("Zelan Demo", uninstallElements("[INSTALLDIR]\\uninstall.exe",
                                                                         "[INSTALLDIR]\\install.log")));
    ASSERT_EQ(1, engine.registerApplication());

    // DisplayIcon is the quoted command alone; UninstallString adds the log and the Fullname, each
    // in quotes.
    std::string command = "\"C:\\Program Files\\Zelan Demo\\uninstall.exe\"";
    std::string uninstallString = command + " -uninstall=\"C:\\Program Files\\Zelan Demo\\install.log\"" +
                                  " -uninstallApp=\"Zelan Demo\"";
    // Publisher is not in the description, so the engine supplies it; the values come in name
    // order.
    std::vector<std::string> expected = {
        "[" + std::string(entryKey) + "Zelan Demo]",
        valueLine("DisplayIcon", command),
        valueLine("DisplayName", "Zelan Demo"),
        valueLine("DisplayVersion", "1.2.3"),
        valueLine("HelpLink", "https://example.org/"),
        valueLine("Publisher", "Zelan Software Ltd"),
        valueLine("UninstallString", uninstallString),
        "",
    };
    EXPECT_EQ(expected,
              lines(zelanctl("reg export 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelan Demo'")));
    // Nothing in the 32-bit view, where the key does not even exist.
    EXPECT_EQ("<failed>", zelanctl("reg -32 export 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall'"));

    // A product of the same publisher registered by a 32-bit installer.
    std::string seeded = std::string("[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\") +
                         "Uninstall\\Old Zelan Tool]\n\"Publisher\"=REG_SZ \"Zelan Software Ltd\"\n";
    // This key is seen only when the 32-bit view is searched.
    ASSERT_EQ(0, reg::importKeys(seeded));

    // The last argument picks the view, 0 for native and 1 for 32-bit, and each product is found
    // only in its own. A null name finds the registered product; an empty one finds nothing.
    EXPECT_EQ(1, engine.isApplicationInstalled("Zelan Demo", 0));
    EXPECT_EQ(1, engine.isApplicationInstalled(nullptr, 0));
    EXPECT_EQ(0, engine.isApplicationInstalled("Zelan Demo", 1));
    EXPECT_EQ(1, engine.isApplicationInstalled("Old Zelan Tool", 1));
    EXPECT_EQ(0, engine.isApplicationInstalled("Old Zelan Tool", 0));
    EXPECT_EQ(0, engine.isApplicationInstalled("", 0));

    PArray<OrvoUtils::CharString> found(8);
    using V = std::vector<std::string>;
    // The arguments are the result list, a name filter, the publisher and the view. An empty
    // filter takes every name; Tool matches as part of a name but tool does not, so matching keeps
    // case. A null publisher finds nothing, and a null list still returns 1.
    EXPECT_EQ(1, engine.findInstalledApplications(&found, "", "Zelan Software Ltd", 0));
    EXPECT_EQ((V{"Zelan Demo"}), names(found));
    EXPECT_EQ(1, engine.findInstalledApplications(&found, "Tool", "Zelan Software Ltd", 1));
    EXPECT_EQ((V{"Old Zelan Tool"}), names(found));
    EXPECT_EQ(0, engine.findInstalledApplications(&found, "tool", "Zelan Software Ltd", 1));
    EXPECT_EQ(0, engine.findInstalledApplications(&found, nullptr, "Other Maker", 0));
    EXPECT_EQ(0, engine.findInstalledApplications(&found, nullptr, nullptr, 0));
    EXPECT_EQ(1, engine.findInstalledApplications(nullptr, nullptr, "Zelan Software Ltd", 0));
    // The count is 1 though the 32-bit view holds a second entry of the publisher.
    EXPECT_EQ(1, engine.countPublisherInstallations());

    char log[1560];
    // The path is read back out of the quoted -uninstall= part of UninstallString.
    EXPECT_EQ(1, engine.getApplicationActionLog("Zelan Demo", log, sizeof log));
    EXPECT_STREQ("C:\\Program Files\\Zelan Demo\\install.log", log);
    EXPECT_EQ(0, engine.getApplicationActionLog("Zelan Demo", log, 10));  // never a cut path

    // Unknown, empty and null names remove nothing and return 0; a second removal of the same
    // product does too.
    EXPECT_EQ(0, engine.unregisterApplication("Missing Product"));
    EXPECT_EQ(0, engine.unregisterApplication(""));
    EXPECT_EQ(0, engine.unregisterApplication(nullptr));
    EXPECT_EQ(1, engine.unregisterApplication("Zelan Demo"));
    EXPECT_EQ(0, engine.isApplicationInstalled("Zelan Demo", 0));
    EXPECT_EQ(0, engine.countPublisherInstallations());
    EXPECT_EQ(0, engine.unregisterApplication("Zelan Demo"));
}

TEST_F(UninstallEntries, IncompleteDescriptionsWriteNothing) {
    // Each case leaves out or spoils one piece. The engine then writes nothing, so even the
    // Uninstall key stays absent and its export fails.
    struct Case {
        std::string xml;
        const char* message;  // among the lines logged
    } cases[] = {
        {product("Zelan Demo", uninstallElements("", "C:\\install.log")),
         "ERROR: Could not obtain uninstall cmd! (check <UninstallCmd> tag)"},
        {product("Zelan Demo", uninstallElements("C:\\uninstall.exe", "")),
         "ERROR: Could not obtain insatll log file location! (check <InstallLogFile> tag)"},
        {product("", uninstallElements("C:\\uninstall.exe", "C:\\install.log")),
         "ERROR: Could not obtain application name!"},
        {product("Zelan Demo", uninstallElements("C:\\uninstall.exe", "C:\\install.log"), false),
         "ERROR: Could not obtain application web site! (check <ProductDesc> tag)"},
        {product("Zelan Demo", uninstallElements("C:\\un\"install.exe", "C:\\install.log")),
         "ERROR: The uninstall command holds a double quote: C:\\un\"install.exe"},
    };
    for (const Case& c : cases) {
        // A fresh engine per case keeps each case's log apart.
        TestEngine fresh;
        fresh.loadDescription(c.xml);
        EXPECT_EQ(0, fresh.registerApplication()) << c.xml;
        EXPECT_TRUE(fresh.log.has(c.message)) << fresh.log.all;
        EXPECT_EQ("<failed>", zelanctl("reg export 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall'"))
            << c.xml;
    }
}

TEST_F(UninstallEntries, ActionLogIsReadBackFromUninstallStrings) {
    // A missing closing quote takes the rest of the string as the path; an unquoted value or no
    // -uninstall= gives 0.
    struct Case {
        const char* uninstallString;
        int expected;
        const char* log;
    } cases[] = {
        {"\"C:\\u.exe\" -uninstall=\"C:\\logs\\a.log\" -uninstallApp=\"A\"", 1, "C:\\logs\\a.log"},
        {"\"C:\\u.exe\" -uninstall=\"C:\\logs\\no end", 1, "C:\\logs\\no end"},
        {"\"C:\\u.exe\" -uninstall=C:\\unquoted.log", 0, ""},
        {"\"C:\\u.exe\"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string seed = std::string("[") + entryKey + "A]\n" + valueLine("UninstallString", c.uninstallString) + "\n";
        // Each import replaces A's UninstallString, as the 0 cases after a readable one show.
        ASSERT_EQ(0, reg::importKeys(seed));
        char log[256] = "";
        EXPECT_EQ(c.expected, engine.getApplicationActionLog("A", log, sizeof log)) << c.uninstallString;
        if (c.expected) {
            EXPECT_STREQ(c.log, log);
        }
    }
    // A null name, a null buffer and a product without an entry each give 0.
    char log[16];
    EXPECT_EQ(0, engine.getApplicationActionLog(nullptr, log, sizeof log));
    EXPECT_EQ(0, engine.getApplicationActionLog("A", nullptr, 16));
    EXPECT_EQ(0, engine.getApplicationActionLog("Missing", log, sizeof log));
}

// The registered uninstaller is the test helper: it writes the arguments it
// got and sets the uninstaller's events.
TEST_F(UninstallEntries, UninstallerRunsWithItsArgumentsIntact) {
    // A folder with a blank checks that the log path stays one argument.
    std::string logPath = root.file("logs with blanks/install.log");
    // &quot; decodes to a double quote, so the Fullname holds quotes and a would-be -evil
    // argument. The helper must still get it whole in -uninstallApp.
    engine.loadDescription(product("Demo &quot; -evil=&quot;x", uninstallElements(helper, logPath)));
    ASSERT_EQ(1, engine.registerApplication());
    std::string fullname = "Demo \" -evil=\"x";
    char log[1560];
    ASSERT_EQ(1, engine.getApplicationActionLog(fullname.c_str(), log, sizeof log));
    EXPECT_EQ(logPath, log);

    std::string report = root.file("arguments.txt");
    // Tells the helper where to write the arguments it got.
    ASSERT_EQ(0, platform::setEnv("ZELAN_TESTHELPER_OUT", report.c_str()));
    using V = std::vector<std::string>;
    // Waiting for the events: the helper sets both, so this returns at once.
    EXPECT_EQ(1, engine.runApplicationUninstaller(fullname.c_str(), 0, nullptr, "-ignored", nullptr));
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(report.c_str(), &content));
    // No window: nobody could answer its questions.
    EXPECT_EQ((V{"-uninstall=" + logPath, "-uninstallApp=" + fullname, "-gui=0", "-auto"}), lines(content));

    // As an ordinary program with the caller's arguments.
    ASSERT_EQ(0, platform::removeFile(report.c_str()));
    // With 2 the caller's arguments are passed on after the fixed ones, split at blanks outside
    // quotes; with 0 they were dropped.
    EXPECT_EQ(1, engine.runApplicationUninstaller(fullname.c_str(), 2, nullptr, "-extra \"two words\"", nullptr));
    ASSERT_EQ(0, platform::readWholeFile(report.c_str(), &content));
    EXPECT_EQ((V{"-uninstall=" + logPath, "-uninstallApp=" + fullname, "-gui=0", "-auto", "-extra", "two words"}),
              lines(content));
    platform::setEnv("ZELAN_TESTHELPER_OUT", nullptr);

    std::string why;
    // An unregistered name returns 0, logs the error and fills why.
    EXPECT_EQ(0, engine.runApplicationUninstaller("Not Registered", 0, nullptr, nullptr, &why));
    EXPECT_TRUE(engine.log.has("ERROR: Could not obtain uninstall string for uninstalling application: \"Not "
                               "Registered\""));
    EXPECT_EQ("its uninstall command cannot be read from the registry", why);
}

TEST(WiniBasics, TemporaryNamesAreNewPrivateFiles) {
    TempRoot root;
    TestEngine engine;
    char first[1560], second[1560];
    // Each call makes a new, empty regular file with mode 0600, named under the temp folder with
    // the orv prefix.
    ASSERT_EQ(0, engine.makeTempFileName(first, sizeof first));
    ASSERT_EQ(0, engine.makeTempFileName(second, sizeof second));
    EXPECT_STRNE(first, second);
    for (const char* name : {first, second}) {
        struct stat st;
        ASSERT_EQ(0, lstat(name, &st)) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
        EXPECT_EQ(0, st.st_size);
        EXPECT_EQ(0, std::string(name).rfind(platform::tempFolder() + "/orv", 0)) << name;
        EXPECT_EQ(0, platform::removeFile(name));
    }
    char tiny[8] = "keep";
    // An 8-byte buffer is too small for a name, and a null buffer is refused; both give -1.
    EXPECT_EQ(-1, engine.makeTempFileName(tiny, sizeof tiny));
    EXPECT_EQ(-1, engine.makeTempFileName(nullptr, 100));

    char config[16] = "x";
    // No config file is set at first, so the result is empty.
    EXPECT_EQ(1, engine.getConfigFile(config, sizeof config));
    EXPECT_STREQ("", config);
    engine.setConfigFile("/etc/zelan/config.xml");
    // A null path keeps the one set before.
    engine.setConfigFile(nullptr);
    EXPECT_EQ(1, engine.getConfigFile(config, sizeof config));
    // The 16-byte buffer holds 15 characters and the terminator, so the 21-character path is cut
    // to /etc/zelan/conf.
    EXPECT_STREQ("/etc/zelan/conf", config);
    // A zero size still returns 1.
    EXPECT_EQ(1, engine.getConfigFile(config, 0));
}

TEST(WiniBasics, HelpOpensTheDescriptionsAddress) {
    TempRoot root;
    TestEngine engine;
    // Without InstallHelpURL the result is 0 and a warning is logged.
    EXPECT_EQ(0, engine.showHelp(nullptr));
    EXPECT_TRUE(engine.log.has("WARNING: No help url is specified in the installation!"));
    engine.loadDescription("<ZelanGroupInstallation><Desc><ProductDesc><InstallHelpURL>https://example.org/help"
                                 "</InstallHelpURL></ProductDesc></Desc></ZelanGroupInstallation>");
    EXPECT_EQ(1, engine.showHelp(nullptr));
    std::string opened;
    // The test root's shell/open.log holds each address opened, one per line.
    ASSERT_EQ(0, platform::readWholeFile((root.root() + "/shell/open.log").c_str(), &opened));
    EXPECT_EQ("https://example.org/help\n", opened);
}

TEST_F(UninstallEntries, ProductsFoundByPublisherAreNamedByTheirWholeKeyName) {
    // A slash is an ordinary character of a key name; the part after it is
    // another product's entry, whose uninstaller must not be run instead.
    std::string uninstall = "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    ASSERT_EQ(0, reg::importKeys(uninstall + "Zelan Suite/Viewer]\n\"Publisher\"=REG_SZ \"Zelan Software Ltd\"\n" +
                                 uninstall + "Viewer]\n\"Publisher\"=REG_SZ \"Other Maker\"\n"));
    PArray<OrvoUtils::CharString> found(8);
    // The whole key name matches Viewer as a part, and the other maker's Viewer is left out by its
    // publisher.
    EXPECT_EQ(1, engine.findInstalledApplications(&found, "Viewer", "Zelan Software Ltd", 0));
    EXPECT_EQ((std::vector<std::string>{"Zelan Suite/Viewer"}), names(found));
}
