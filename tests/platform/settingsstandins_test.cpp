// Shortcut files, file identity and the setting-change log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fileidentity.h"
#include "platform/files.h"
#include "platform/settingchange.h"
#include "platform/shelllink.h"
#include "tests/support/temproot.h"

using testsupport::TempRoot;

namespace {

// EXPECT_EQ is used instead of ASSERT_EQ because gtest's ASSERT macros need a void function; on a
// read error the failure is recorded and the caller's comparison fails as well.
std::string content(const std::string& path) {
    std::string text;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &text));
    return text;
}

}  // namespace

TEST(ShortcutFiles, LinkAndInternetShortcutTexts) {
    TempRoot t;
    platform::ShellLink full;
    full.target = "C:\\Program Files\\App\\app.exe";
    full.arguments = "-x \"quoted arg\"";
    full.workingFolder = "C:\\Program Files\\App";
    full.description = "The app";
    full.iconPath = "C:\\Program Files\\App\\app.ico";
    full.runAsUser = true;
    std::string lnk = t.file("App.lnk");
    ASSERT_EQ(0, platform::saveShellLink(lnk.c_str(), full));
    // The expected text fixes the key order and LF endings; IconIndex=0 is written alongside the
    // icon path, and runAsUser=true becomes RunAsUser=1.
    EXPECT_EQ("[ShellLink]\nTarget=C:\\Program Files\\App\\app.exe\nArguments=-x \"quoted arg\"\n"
              "WorkingDirectory=C:\\Program Files\\App\nDescription=The app\n"
              "IconLocation=C:\\Program Files\\App\\app.ico\nIconIndex=0\nRunAsUser=1\n",
              content(lnk));
    platform::ShellLink bare;
    bare.target = "C:\\a.exe";
    // Saving again to the same path must replace the whole file, not merge it with the earlier
    // full link.
    ASSERT_EQ(0, platform::saveShellLink(lnk.c_str(), bare));
    // Empty fields are dropped, except Description, which is always written even when empty.
    EXPECT_EQ("[ShellLink]\nTarget=C:\\a.exe\nDescription=\n", content(lnk));

    struct Case {
        const char* address;
        const char* url;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c", "https://example.org/a?b=c"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"www.example.org", "http://www.example.org"},
        {"FTP.example.org/pub", "ftp://FTP.example.org/pub"},
        {"C:\\docs\\read me.html", "C:\\docs\\read me.html"},
        {"/usr/share/doc", "/usr/share/doc"},
    };
    std::string url = t.file("Site.url");
    for (const Case& c : cases) {
        ASSERT_EQ(0, platform::saveInternetShortcut(url.c_str(), c.address));
        // Internet shortcuts use CRLF line endings, unlike the LF of ShellLink files.
        EXPECT_EQ(std::string("[InternetShortcut]\r\nURL=") + c.url + "\r\n", content(url));
    }
}

TEST(ShortcutFiles, RefuseLineBreaksAndReplaceLinksWithoutFollowing) {
    TempRoot t;
    std::string victim = t.file("victim.txt");
    ASSERT_EQ(0, platform::writeFileAtomic(victim.c_str(), "keep", 4));
    std::string lnk = t.file("App.lnk");
    // App.lnk is a symlink to victim.txt, so any write that followed the link would overwrite
    // "keep".
    ASSERT_EQ(0, symlink(victim.c_str(), lnk.c_str()));

    platform::ShellLink link;
    link.target = "C:\\a.exe";
    link.description = "two\nlines";
    // A line break in any field, or an empty address, is refused with errInvalid, since it could
    // inject extra lines or sections into the file.
    EXPECT_EQ(platform::errInvalid, platform::saveShellLink(lnk.c_str(), link));
    EXPECT_EQ(platform::errInvalid, platform::saveInternetShortcut(lnk.c_str(), "http://a\r\n[x]"));
    EXPECT_EQ(platform::errInvalid, platform::saveInternetShortcut(lnk.c_str(), ""));
    link.description = "one line";
    ASSERT_EQ(0, platform::saveShellLink(lnk.c_str(), link));
    // The successful save replaced the link itself, so the file it pointed to keeps its content.
    EXPECT_EQ("keep", content(victim));
    EXPECT_FALSE(platform::fileInfo(lnk.c_str(), true).isLink);
}

TEST(FileIdentity, SameFileByWhatThePathsReach) {
    TempRoot t;
    std::string folder = t.file("dir");
    ASSERT_EQ(0, platform::makeFolder(folder.c_str()));
    std::string other = t.file("other");
    ASSERT_EQ(0, platform::makeFolder(other.c_str()));
    ASSERT_EQ(0, symlink(folder.c_str(), t.file("link").c_str()));
    struct Case {
        std::string a, b;
        bool same;
    };
    // A trailing slash, a symlink and a ".." detour all reach the same folder; a missing path
    // matches nothing, not even itself, and the empty path is unequal; every case still returns 0.
    const Case cases[] = {
        {folder, folder + "/", true},
        {folder, t.file("link"), true},
        {folder, t.file("other/../dir"), true},
        {folder, other, false},
        {folder, t.file("missing"), false},
        {t.file("missing"), t.file("missing"), false},
        {folder, "", false},
    };
    for (const Case& c : cases) {
        // Seeding with the opposite answer proves sameFile actually wrote its result.
        bool same = !c.same;
        EXPECT_EQ(0, platform::sameFile(c.a.c_str(), c.b.c_str(), &same)) << c.a << " " << c.b;
        EXPECT_EQ(c.same, same) << c.a << " " << c.b;
    }
}

TEST(SettingChange, BroadcastsAreLoggedInOrderAndBadAreasRefused) {
    TempRoot t;
    std::string log;
    EXPECT_EQ(0, platform::readSettingChanges(&log));
    EXPECT_EQ("", log);
    EXPECT_EQ(0, platform::broadcastSettingChange("Environment"));
    EXPECT_EQ(0, platform::broadcastSettingChange("Policy"));
    // Refused areas add nothing, so the log below holds just the two good broadcasts in call
    // order.
    EXPECT_EQ(platform::errInvalid, platform::broadcastSettingChange("two\nlines"));
    EXPECT_EQ(platform::errInvalid, platform::broadcastSettingChange(""));
    EXPECT_EQ(0, platform::readSettingChanges(&log));
    EXPECT_EQ("WM_SETTINGCHANGE Environment\nWM_SETTINGCHANGE Policy\n", log);
}
