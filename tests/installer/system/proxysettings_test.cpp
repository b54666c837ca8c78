#include "installer/system/proxysettings.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/temproot.h"

using OrvoUtils::ErrorRef;
using testsupport::TempRoot;
namespace reg = platform::reg;

namespace {

// Creates or opens, in the native view, the key the proxy values are read from.
reg::Key internetSettings() {
    reg::Key key;
    EXPECT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::CurrentUser),
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", reg::View::Native, &key));
    return key;
}

// Turns a null string into "<null>" so that unset fields can be compared.
std::string text(const OrvoUtils::CharString& s) { return s.c_str() ? s.c_str() : "<null>"; }

}  // namespace

TEST(ProxySettings, SingleServerServesEveryProtocol) {
    TempRoot t;
    reg::Key key = internetSettings();
    ASSERT_EQ(0, reg::setDword(key, "ProxyEnable", 1));
    ASSERT_EQ(0, reg::setString(key, "ProxyServer", "proxy.example:3128"));
    ASSERT_EQ(0, reg::setString(key, "ProxyOverride", "*.local;<local>;10.*"));
    ProxySettings s;
    ErrorRef e;
    EXPECT_FALSE(getSystemProxy(e, s, true).isError());
    EXPECT_EQ(1, s.enabled);
    EXPECT_EQ("http://proxy.example:3128", text(s.http));
    EXPECT_EQ("http://proxy.example:3128", text(s.https));
    EXPECT_EQ("http://proxy.example:3128", text(s.ftp));
    EXPECT_EQ("*.local;<local>;10.*", text(s.bypass));
    ASSERT_EQ(3, s.bypassList.Count());
    EXPECT_EQ("<local>", text(s.bypassList[1]));

    // Kept for the run: a change shows only with refresh.
    ASSERT_EQ(0, reg::setDword(key, "ProxyEnable", 0));
    ProxySettings again;
    EXPECT_FALSE(getSystemProxy(e, again, false).isError());
    EXPECT_EQ(1, again.enabled);
    EXPECT_EQ("http://proxy.example:3128", text(again.http));
    EXPECT_FALSE(getSystemProxy(e, again, true).isError());
    EXPECT_EQ(0, again.enabled) << "switched off: nothing else is read";
    EXPECT_EQ("<null>", text(again.http));
    EXPECT_EQ(0, again.bypassList.Count());
}

TEST(ProxySettings, PerProtocolList) {
    TempRoot t;
    reg::Key key = internetSettings();
    ASSERT_EQ(0, reg::setDword(key, "ProxyEnable", 1));
    // Protocol names match without regard to case. The socks item and the empty ftp entry are
    // skipped, and with no ProxyOverride the bypass stays null.
    ASSERT_EQ(0, reg::setString(key, "ProxyServer", "HTTP=web:80;https=secure:443;socks=sock:1080;ftp="));
    ProxySettings s;
    ErrorRef e;
    EXPECT_FALSE(getSystemProxy(e, s, true).isError());
    EXPECT_EQ("http://web:80", text(s.http));
    EXPECT_EQ("http://secure:443", text(s.https));
    EXPECT_EQ("<null>", text(s.ftp)) << "an empty server and the socks item are ignored";
    EXPECT_EQ("<null>", text(s.bypass));
}

TEST(ProxySettings, FailuresLeaveTheRecordEmpty) {
    TempRoot t;
    ProxySettings s;
    ErrorRef e;
    // Without the key, the call fails with the open error and leaves enabled at 0.
    getSystemProxy(e, s, true);
    EXPECT_EQ(0u, std::string(OrvoUtils::errorText(e).c_str()).find("[OrvoUtils::RegistryKey::open] Failed to open registry sub key: "));
    EXPECT_EQ(0, s.enabled);
    EXPECT_FALSE(getSystemProxy(e, s, false).isError()) << "later calls return the kept record";

    reg::Key key = internetSettings();
    // With the key present but no ProxyEnable, reading stops at that value with an error.
    ASSERT_EQ(0, reg::setString(key, "ProxyServer", "unused:1"));
    getSystemProxy(e, s, true);
    EXPECT_STREQ("[OrvoUtils::readRegistryValue] Error in registry query (ProxyEnable)", OrvoUtils::errorText(e).c_str());
    EXPECT_EQ(0, s.enabled);
    // A ProxyEnable stored as a string gives no error but leaves the proxy disabled.
    ASSERT_EQ(0, reg::setString(key, "ProxyEnable", "1"));
    EXPECT_FALSE(getSystemProxy(e, s, true).isError()) << "a value of another type switches nothing on";
    EXPECT_EQ(0, s.enabled);
}
