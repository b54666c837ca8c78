// The version texts and the set-up of the library's log file.
#include <gtest/gtest.h>

#include <string>

#include "cacheloader/cache/versiontexts.h"
#include "cacheloader/foundation/dvnlog.h"
#include "platform/files.h"
#include "tests/cacheloader/cache/framedump.h"
#include "tests/support/scopedenv.h"
#include "tests/support/temproot.h"

namespace {

TEST(VersionTexts, NameTheBuild) {
    EXPECT_EQ(0x31000u, quvVersionNumber);
    EXPECT_STREQ("3.10.00, Build ID: 180213", quvVersionText().CStr());
    EXPECT_STREQ("Host 2018", quvHostLabel());
    EXPECT_STREQ("", quvProductLabel());
    // The origin text joins the version text, the host label and a build date into one sentence.
    EXPECT_STREQ("Simulated with v3.10.00, Build ID: 180213 for Host 2018 from Feb 13 2018", quvOriginText().CStr());
}

TEST(VersionTexts, LogFileSetUp) {
    testsupport::TempRoot root;
    const std::string drive = root.file("drive");
    // The log lives under the folder that SystemDrive names, with the host label in its file name.
    const std::string log = drive + "/DravoniFD/DravoniFD Host 2018.log";
    {
        testsupport::ScopedEnv systemDrive("SystemDrive", drive.c_str());
        testing::internal::CaptureStdout();
        // A new start writes the version header to stdout as well as to the top of the log.
        setUpLogFile(true);
        EXPECT_EQ(",\nversion 3.10.00, Build ID: 180213 from Feb 13 2018\n", testing::internal::GetCapturedStdout());
        DVNUtils::dvnLog("first run\n");
        std::string text = quvtest::readFile(log);
        // The header must sit at offset 0, so a fresh log holds nothing before it.
        EXPECT_EQ(0u, text.find(",\nversion 3.10.00, Build ID: 180213 from Feb 13 2018\n\nLog Started on ")) << text;
        for (const char* line : {"\nWindows version: ", "\nPlatform: x64\nMemory info: Total: ", "GB; Free: ",
                                 "GB\n\nfirst run\n"})
            EXPECT_NE(std::string::npos, text.find(line)) << line;

        // Without a new start the log goes on; with one the old log is kept
        // as the backup.
        setUpLogFile(false);
        DVNUtils::dvnLog("second run\n");
        text = quvtest::readFile(log);
        // "second run\n" is 11 characters, so it must end the file: setUpLogFile(false) appended
        // to the log rather than truncating it.
        EXPECT_EQ(text.size() - 11, text.find("second run\n"));
        testing::internal::CaptureStdout();
        setUpLogFile(true);
        // The capture only keeps the printed header out of the test output.
        testing::internal::GetCapturedStdout();
        // The backup holds the log exactly as it stood before the new start.
        EXPECT_EQ(text, quvtest::readFile(log + ".backup"));
        EXPECT_EQ(std::string::npos, quvtest::readFile(log).find("run\n"));
    }
    // Without the variable, the drive C: of the system root.
    testsupport::ScopedEnv noDrive("SystemDrive", nullptr);
    setUpLogFile(false);
    DVNUtils::dvnLog("on C:\n");
    DVNUtils::setDvnLogPath(nullptr);
    // With SystemDrive unset, the log resolves to drive_c under the temp root, and it holds only
    // this line because no new start wrote a header.
    EXPECT_EQ("on C:\n", quvtest::readFile(root.root() + "/drive_c/DravoniFD/DravoniFD Host 2018.log"));
}

}  // namespace
