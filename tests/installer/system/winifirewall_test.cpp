// Firewall exceptions through FirewallOperations and the engine's 0/1/2
// results, against a test root's firewall store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "installer/system/errors.h"
#include "installer/system/windows/firewalloperations.h"
#include "platform/files.h"
#include "platform/firewall.h"
#include "tests/installer/system/settingstest.h"

using namespace settingstest;
using testsupport::TempRoot;
namespace fw = platform::firewall;

namespace {

// Formats the whole firewall store as text so that each test compares it against one expected
// string. If the read fails, the EXPECT records it and the default-constructed state is formatted
// instead.
std::string store() {
    fw::State state;
    EXPECT_EQ(0, fw::readState(&state));
    return fw::formatState(state);
}

// The protocol field takes flags: 1 opens TCP, 2 UDP and 3 both, as the store lines and undo
// entries below show. strncpy copies at most sizeof r.name - 1 characters, so a longer name is cut
// short.
FirewallPortRule rule(int port, const char* name, int protocol) {
    FirewallPortRule r;
    r.port = port;
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.protocol = protocol;
    return r;
}

}  // namespace

TEST(WiniFirewall, ApplicationsAreAddedOnceAndRemoved) {
    TempRoot t;
    Engine e;
    // Starting at -1 proves that the call itself wrote the out value.
    int added = -1;
    EXPECT_EQ(0, e.addFirewallApplication("C:\\App\\app.exe", "App", &added));
    EXPECT_EQ(1, added);
    std::string once = store();
    // A fresh test root already reads as service running and enabled. Adding appends one APP line
    // holding the path, the name and the enabled flag 1.
    EXPECT_EQ("service=running\nenabled=1\nAPP\tC:\\App\\app.exe\tApp\t1\n", once);
    // Authorised and enabled before: nothing changes and nothing is to undo.
    EXPECT_EQ(0, e.addFirewallApplication("c:\\app\\APP.exe", "Other name", &added));
    // The second call differs from the stored entry only in letter case and name, yet it is
    // matched, so the path match ignores case. The stored name is not rewritten, which is why the
    // store text below is unchanged.
    EXPECT_EQ(0, added);
    EXPECT_EQ(once, store());
    // A disabled entry is authorised anew.
    fw::State state;
    ASSERT_EQ(0, fw::readState(&state));
    // The entry is disabled through the store directly rather than through the engine, so the
    // engine finds an existing but disabled entry.
    state.applications[0].enabled = false;
    ASSERT_EQ(0, fw::writeState(state));
    EXPECT_EQ(0, e.addFirewallApplication("C:\\App\\app.exe", "App", &added));
    // Re-enabling counts as a change to undo, so added is 1. The store comes back identical to the
    // text after the first add.
    EXPECT_EQ(1, added);
    EXPECT_EQ(once, store());

    EXPECT_EQ(0, e.removeFirewallApplication("C:\\App\\app.exe"));
    EXPECT_EQ("service=running\nenabled=1\n", store());
    // Gone already: nothing to remove, which is no failure.
    EXPECT_EQ(3, e.removeFirewallApplication("C:\\App\\app.exe"));
    // A result of 3 for an entry that is already gone logs no ERROR line.
    EXPECT_FALSE(e.log.has("ERROR")) << e.log.all;
    // Null text is refused with 2. The later calls leave out the out pointer.
    EXPECT_EQ(2, e.addFirewallApplication(nullptr, "x"));
    EXPECT_EQ(2, e.addFirewallApplication("C:\\a.exe", nullptr));
    EXPECT_EQ(2, e.removeFirewallApplication(nullptr));
}

TEST(WiniFirewall, PortsOpenPerProtocolAndCloseFromTheirEntry) {
    TempRoot t;
    Engine e;
    int opened = -1;
    EXPECT_EQ(0, e.addFirewallPort(rule(8080, "Web", 3), &opened));
    // opened reports, in the same flags as the rule, the protocols this call newly opened. Each
    // protocol gets its own PORT line, with protocol number 6 or 17 and the name suffixed " TCP"
    // or " UDP".
    EXPECT_EQ(3, opened);
    EXPECT_EQ("service=running\nenabled=1\nPORT\t8080\t6\tWeb TCP\t1\nPORT\t8080\t17\tWeb UDP\t1\n", store());
    EXPECT_EQ(0, e.addFirewallPort(rule(8080, "Web", 3), &opened));
    EXPECT_EQ(0, opened) << "both were open before";
    EXPECT_EQ(0, e.addFirewallPort(rule(53, "Dns", 2), &opened));
    EXPECT_EQ(2, opened);

    // An undo entry is port, TAB, protocols joined by ';', TAB, name. One entry closes both
    // protocols.
    EXPECT_EQ(0, e.removeFirewallPort("8080\tTCP;UDP\tWeb"));
    EXPECT_EQ(0, e.removeFirewallPort("53\tUDP\tDns"));
    EXPECT_EQ("service=running\nenabled=1\n", store());

    struct Case {
        const char* entry;
        const char* logged;
    };
    // Lower-case protocol text is only a WARNING. A missing name field or a non-numeric port is an
    // ERROR. All four entries return 2.
    const Case cases[] = {
        {"8080\ttcp\tWeb", "WARNING: Malformed action log entry for firewall port: \"tcp\""},
        {"8080\tTCP", "ERROR: (Firewall Port) Invalid firewall port action log entry: \"8080\tTCP\""},
        {"8080", "ERROR: (Firewall Port) Invalid firewall port action log entry: \"8080\""},
        {"80x\tTCP\tWeb", "ERROR: (Firewall Port) Invalid firewall port action log entry: \"80x\tTCP\tWeb\""},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case so that each message is checked against its own call.
        e.log.clear();
        EXPECT_EQ(2, e.removeFirewallPort(c.entry)) << c.entry;
        EXPECT_TRUE(e.log.has(c.logged)) << e.log.all;
    }
    EXPECT_EQ(2, e.removeFirewallPort(nullptr));
    // Gone already, for one protocol or both: nothing to remove.
    e.log.clear();
    // A result of 3 means neither named protocol had an entry.
    EXPECT_EQ(3, e.removeFirewallPort("8080\tTCP\tWeb"));
    EXPECT_EQ(3, e.removeFirewallPort("8080\tTCP;UDP\tWeb"));
    // Only TCP is opened here, so removing both succeeds with 0 because at least one of the two
    // existed.
    EXPECT_EQ(0, e.addFirewallPort(rule(8080, "Web", 1), &opened));
    EXPECT_EQ(0, e.removeFirewallPort("8080\tTCP;UDP\tWeb")) << "one of the two was there";
    EXPECT_FALSE(e.log.has("ERROR")) << e.log.all;
    // Protocol flags 0 are refused with 2. opened reads 0 afterwards, and nothing reaches the
    // store.
    EXPECT_EQ(2, e.addFirewallPort(rule(8080, "None", 0), &opened));
    EXPECT_EQ(0, opened);
    EXPECT_EQ("service=running\nenabled=1\n", store());
}

TEST(WiniFirewall, BadInputIsRefusedWithItsMessage) {
    TempRoot t;
    Engine e;
    struct Case {
        int result;
        const char* logged;
    };
    // Every call runs in the array initializer, in order, before the loop checks anything. The log
    // is never cleared in between, so each message is looked up in the accumulated log.
    const Case cases[] = {
        {e.addFirewallApplication("C:\\a\t.exe", "App"),
         "ERROR: (Firewall App) Putting process image file name failed! Error(22)"},
        {e.addFirewallApplication("C:\\a.exe", "two\nlines"), "ERROR: (Firewall App) Putting application name failed! Error(22)"},
        {e.addFirewallPort(rule(0, "Zero", 1)), "ERROR: (Firewall Port) Putting port failed for port 0! Error(22)"},
        {e.addFirewallPort(rule(80, "a\rb", 1)), "ERROR: (Firewall Port) Putting name to port rule failed! Error(22)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(2, c.result);
        EXPECT_TRUE(e.log.has(c.logged)) << c.logged << "\n" << e.log.all;
    }
    // Tab, line feed, carriage return and port 0 are all caught before anything is written.
    EXPECT_EQ("service=running\nenabled=1\n", store());
}

TEST(WiniFirewall, StoppedServiceGivesOneAndDamagedStoreTwo) {
    TempRoot t;
    fw::State state;
    // With the service marked stopped, each of the four calls below returns 1 and leaves the store
    // as written, including the existing port.
    state.running = false;
    state.ports.push_back({8080, fw::ProtocolTcp, "Web", true});
    ASSERT_EQ(0, fw::writeState(state));
    std::string before = store();
    Engine e;
    EXPECT_EQ(1, e.addFirewallApplication("C:\\a.exe", "App"));
    EXPECT_EQ(1, e.removeFirewallApplication("C:\\a.exe"));
    EXPECT_EQ(1, e.addFirewallPort(rule(80, "Web", 3)));
    EXPECT_EQ(1, e.removeFirewallPort("8080\tTCP\tWeb"));
    EXPECT_EQ(before, store());
    // Both the App and Port paths log this as a WARNING carrying fw::errUnreachable.
    const std::string message = "CoCreateInstance failed (Firewall service stopped/unaccessible)! Error(" +
                                std::to_string(fw::errUnreachable) + ")";
    EXPECT_TRUE(e.log.has("WARNING: (Firewall App) " + message)) << e.log.all;
    EXPECT_TRUE(e.log.has("WARNING: (Firewall Port) " + message)) << e.log.all;

    // Written raw rather than through writeState, this store lacks the enabled line and the APP
    // fields. Reading it fails, so the add returns 2, and the file is left byte for byte.
    std::string damaged = "service=running\nAPP\tC:\\a.exe\n";
    ASSERT_EQ(0, platform::writeFileAtomic((t.root() + "/firewall.txt").c_str(), damaged.data(), damaged.size()));
    e.log.clear();
    EXPECT_EQ(2, e.addFirewallApplication("C:\\a.exe", "App"));
    EXPECT_TRUE(e.log.has("ERROR: (Firewall App) Getting Current profile failed! Error(22)")) << e.log.all;
    std::string now;
    ASSERT_EQ(0, platform::readWholeFile((t.root() + "/firewall.txt").c_str(), &now));
    EXPECT_EQ(damaged, now);
}

TEST(FirewallOperations, ProtocolsStateAndUseAfterRelease) {
    struct Case {
        int flags;
        int protocol;
    };
    // Bits 4 and 0x100 are ignored beside 1 or 2. Flags 3 map to 256, 1 maps to 6 and 2 maps to
    // 17.
    const Case cases[] = {{3, 256}, {0x103, 256}, {1, 6}, {5, 6}, {2, 17}, {0x102, 17}};
    for (const Case& c : cases)
        EXPECT_EQ(c.protocol, FirewallOperations::checkProtocol(c.flags)) << c.flags;
    // Without a protocol bit, even with the other bits set, checkProtocol throws GenericError.
    for (int flags : {0, 4, 0x100}) {
        try {
            FirewallOperations::checkProtocol(flags);
            ADD_FAILURE() << flags;
        } catch (const GenericError& e) {
            EXPECT_STREQ("Invalid firewall protocol or none specified!", e.getMessage());
        }
    }

    TempRoot t;
    FirewallOperations firewall;
    EXPECT_TRUE(firewall.isEnabled());
    EXPECT_EQ(1, firewall.setEnabled(true));
    EXPECT_EQ(0, firewall.setEnabled(false));
    EXPECT_FALSE(firewall.isEnabled());
    // appIsEnabled matches the path regardless of case, as with C:\A.EXE below.
    EXPECT_FALSE(firewall.appIsEnabled("C:\\a.exe"));
    EXPECT_EQ(1, firewall.addApplication("C:\\a.exe", "A"));
    EXPECT_TRUE(firewall.appIsEnabled("C:\\A.EXE"));
    EXPECT_EQ(1, firewall.addPort(80, 1, "Web"));
    EXPECT_TRUE(firewall.portIsEnabled(80, 1));
    // Port 80 was opened for flag 1 only, so the query for flag 2 finds nothing.
    EXPECT_FALSE(firewall.portIsEnabled(80, 2));
    // After release, queries throw instead of reading the store.
    firewall.release();
    try {
        firewall.appIsEnabled("C:\\a.exe");
        ADD_FAILURE() << "no profile after release";
    } catch (const NonFatalError&) {
        ADD_FAILURE() << "the wrong kind";
    } catch (const GenericError& e) {
        EXPECT_STREQ("Firewall Operations is not properly initialized!", e.getMessage());
    }
}
