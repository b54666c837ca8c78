#include "installer/system/proxysettings.h"

#include <cstring>

#include "platform/registry.h"
#include "utils/registrykey.h"
#include "utils/stringutils.h"

using namespace OrvoUtils;

namespace {

const char internetSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Read once per process; later calls copy what was read.
ProxySettings& keptSettings() {
    static ProxySettings kept;
    return kept;
}
// Set before reading, so a read that fails is not retried until a caller passes refresh.
bool loaded = false;

void reset(ProxySettings& s) {
    s.enabled = 0;
    s.http = CharString();
    s.https = CharString();
    s.ftp = CharString();
    s.bypass = CharString();
    s.bypassList.Free();
}

// The text of a value, or a null string when it cannot be read as one.
CharString readText(const RegistryKey& key, const char* name) {
    ErrorRef e;
    RegistryValue value;
    CharString text;
    if (!readRegistryValue(e, key, name, value).isError())
        value.getString(&text);
    return text;
}

void assignServers(ProxySettings& s, const CharString& servers) {
    if (!std::strchr(servers.c_str(), ';')) {
        CharString all = CharString("http://") + servers.c_str();
        s.http = all;
        s.https = all;
        s.ftp = all;
        return;
    }
    PArray<StringPair> items;
    splitKeyValuePairs(servers.c_str(), items, ";", '=', 0);
    for (int i = 0; i < items.Count(); ++i) {
        const StringPair& item = items[i];
        if (item.second.isEmpty())
            continue;
        CharString server = CharString("http://") + item.second.c_str();
        if (equalsIgnoreCase(item.first.c_str(), "http"))
            s.http = server;
        else if (equalsIgnoreCase(item.first.c_str(), "https"))
            s.https = server;
        else if (equalsIgnoreCase(item.first.c_str(), "ftp"))
            s.ftp = server;
    }
}

void readSettings(ErrorRef& out, ProxySettings& s) {
    RegistryKey user(platform::reg::rootKey(platform::reg::Hive::CurrentUser));
    RegistryKey key;
    if (key.open(out, user, internetSettingsKey, RegistryKey::FlagRead).isError())
        return;
    s.enabled = 0;
    RegistryValue enable;
    int32_t on = 0;
    // A missing value, one that is not a DWORD, or 0 all leave enabled at 0, with no servers or
    // bypass read.
    if (readRegistryValue(out, key, "ProxyEnable", enable).isError() || enable.getDword(&on) != 0 || on == 0)
        return;
    s.enabled = 1;
    CharString servers = readText(key, "ProxyServer");
    if (!servers.isEmpty())
        assignServers(s, servers);
    CharString bypass = readText(key, "ProxyOverride");
    if (!bypass.isEmpty()) {
        s.bypass = bypass;
        splitString(bypass.c_str(), ';', s.bypassList, 0);
    }
}

}  // namespace

ErrorRef& getSystemProxy(ErrorRef& out, ProxySettings& settings, bool refresh) {
    // The chain is cleared first, so a call that finds the settings already loaded returns it
    // empty.
    out.release();
    ProxySettings& kept = keptSettings();
    if (!loaded || refresh) {
        loaded = true;
        reset(kept);
        readSettings(out, kept);
    }
    settings.enabled = kept.enabled;
    settings.http = kept.http;
    settings.https = kept.https;
    settings.ftp = kept.ftp;
    settings.bypass = kept.bypass;
    settings.bypassList = kept.bypassList;
    return out;
}
