// The firewall store under the system root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/systemroot.h"
#include "tests/support/temproot.h"

namespace fw = platform::firewall;
using testsupport::TempRoot;

namespace {

// Returns the raw text of firewall.txt under the temporary root, so tests compare the exact bytes
// the profile wrote, header lines included.
std::string storeText(const TempRoot& t) {
    std::string text;
    platform::readWholeFile((t.root() + "/firewall.txt").c_str(), &text);
    return text;
}

// Puts a whole store text in place before a profile opens it, which lets tests start from stopped
// or damaged stores.
void writeStore(const TempRoot& t, const std::string& text) {
    platform::systemRoot();
    ASSERT_EQ(0, platform::writeFileAtomic((t.root() + "/firewall.txt").c_str(), text.data(), text.size()));
}

}  // namespace

TEST(FirewallStore, ChangesAreKeptInTheStoreText) {
    TempRoot t;
    fw::Profile profile;
    // With no store file, open succeeds, and the first change writes a store headed by
    // service=running and enabled=1.
    ASSERT_EQ(0, profile.open()) << "a missing store is a running firewall";
    fw::Application app{"C:\\Apps\\a.exe", "App A", true};
    EXPECT_EQ(0, profile.addApplication(app));
    EXPECT_EQ(0, profile.addPort({8080, fw::ProtocolTcp, "Web TCP", true}));
    EXPECT_EQ(0, profile.addPort({8080, fw::ProtocolUdp, "Web UDP", true}));
    // Entries follow the header in the order they were added, one per line with tab-separated
    // fields; ports carry protocol numbers 6 for TCP and 17 for UDP, and the last field is the
    // enabled flag as 1 or 0.
    EXPECT_EQ("service=running\nenabled=1\nAPP\tC:\\Apps\\a.exe\tApp A\t1\n"
              "PORT\t8080\t6\tWeb TCP\t1\nPORT\t8080\t17\tWeb UDP\t1\n",
              storeText(t));

    // Program paths compare as the system compares them; the same port
    // and protocol is one entry.
    fw::Application found;
    bool exists = false;
    EXPECT_EQ(0, profile.findApplication("c:\\apps\\A.EXE", &found, &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ("App A", found.name);
    // A path differing only in letter case matches the existing entry, so this renames it instead
    // of adding a second application.
    EXPECT_EQ(0, profile.addApplication({"c:\\apps\\A.EXE", "Renamed", true}));
    // The same port and protocol updates the TCP entry in place: it stays first, now disabled, and
    // the UDP entry is untouched, leaving two ports.
    EXPECT_EQ(0, profile.addPort({8080, fw::ProtocolTcp, "Again", false}));
    fw::State state;
    ASSERT_EQ(0, fw::readState(&state));
    ASSERT_EQ(1u, state.applications.size());
    EXPECT_EQ("Renamed", state.applications[0].name);
    ASSERT_EQ(2u, state.ports.size());
    EXPECT_FALSE(state.ports[0].enabled);

    EXPECT_EQ(0, profile.removePort(8080, fw::ProtocolTcp));
    // Removing an entry that is already gone reports errNotFound rather than success.
    EXPECT_EQ(platform::errNotFound, profile.removePort(8080, fw::ProtocolTcp));
    EXPECT_EQ(0, profile.removeApplication("C:\\APPS\\a.exe"));
    EXPECT_EQ(platform::errNotFound, profile.removeApplication("C:\\Apps\\a.exe"));
    EXPECT_EQ(0, profile.setEnabled(false));
    bool on = true;
    EXPECT_EQ(0, profile.getEnabled(&on));
    EXPECT_FALSE(on);
    // Only the UDP port remains, and the header reflects the setEnabled(false) call.
    EXPECT_EQ("service=running\nenabled=0\nPORT\t8080\t17\tWeb UDP\t1\n", storeText(t));
}

TEST(FirewallStore, StoppedServiceAndDamagedStoresAreRefusedUnchanged) {
    TempRoot t;
    writeStore(t, "service=stopped\nenabled=1\n");
    fw::Profile stopped;
    // A store naming the service stopped makes open fail with errUnreachable, and the unopened
    // profile then refuses changes with errInvalid.
    EXPECT_EQ(fw::errUnreachable, stopped.open());
    EXPECT_FALSE(stopped.isOpen());
    EXPECT_EQ(platform::errInvalid, stopped.addPort({80, fw::ProtocolTcp, "x", true}));

    const char* damaged[] = {
        "service=running\nAPP\tC:\\a.exe\tname\n",            // a field missing
        "service=running\nPORT\t70000\t6\tn\t1\n",             // no port number
        "service=running\nPORT\t80\t7\tn\t1\n",                // no protocol
        "service=running\nPORT\t8x\t6\tn\t1\n",
        "service=running\nenabled=yes\n",
        "service=running\nAPP\tC:\\a.exe\tname\t1",            // cut last line
        "service=paused\n",
        "something else\n",
    };
    // Each damaged text must be rejected by both open and readState, and the file must stay byte
    // for byte as written, so failed reads never rewrite it.
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        writeStore(t, text);
        fw::Profile profile;
        EXPECT_EQ(platform::errInvalid, profile.open());
        fw::State state;
        EXPECT_EQ(platform::errInvalid, fw::readState(&state));
        EXPECT_EQ(text, storeText(t));
    }

    // Texts the store cannot hold are refused before anything is written.
    writeStore(t, "service=running\nenabled=1\n");
    fw::Profile profile;
    ASSERT_EQ(0, profile.open());
    // Tabs or newlines in a field, an empty path, port 0 and protocol 5 are each refused; the
    // check at the end shows the store text is unchanged.
    EXPECT_EQ(platform::errInvalid, profile.addApplication({"C:\\a.exe", "two\nlines", true}));
    EXPECT_EQ(platform::errInvalid, profile.addApplication({"C:\\a\t.exe", "tab", true}));
    EXPECT_EQ(platform::errInvalid, profile.addApplication({"", "empty", true}));
    EXPECT_EQ(platform::errInvalid, profile.addPort({0, fw::ProtocolTcp, "zero", true}));
    EXPECT_EQ(platform::errInvalid, profile.addPort({80, 5, "protocol", true}));
    EXPECT_EQ("service=running\nenabled=1\n", storeText(t));
}

TEST(FirewallStore, ProcessesChangingAtOnceLoseNothing) {
    TempRoot t;
    const int processes = 6, each = 8;
    std::vector<pid_t> children;
    // Child p adds ports 1000+p*8 through 1000+p*8+7; for example, child 2 adds 1016 to 1023. No
    // two children share a port, so every addition should survive.
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            fw::Profile profile;
            int failures = profile.open() != 0;
            for (int i = 0; i < each; ++i)
                failures += profile.addPort({1000 + p * each + i, fw::ProtocolTcp, "p", true}) != 0;
            // Ends the child without running the exit handlers it inherited, reporting any failure
            // through the exit status.
            _exit(failures ? 1 : 0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    fw::State state;
    ASSERT_EQ(0, fw::readState(&state));
    // All 6*8 = 48 ports must be present, so concurrent writers must not lose each other's
    // additions.
    EXPECT_EQ(size_t(processes * each), state.ports.size());
}
