// The test engine with the Windows engine's registry queries answered from
// the registry of the current system root: an application is installed when
// its uninstall entry exists, in the view that flag bit 0 selects.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/installer/engine/testengine.h"

namespace testsupport {

const char* const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

inline platform::reg::View registryView(int flags) {
    return (flags & 1) ? platform::reg::View::Bits32 : platform::reg::View::Native;
}

// Registers an uninstall entry for name, with a Publisher value when given.
inline void registerApplication(const char* name, const char* publisher, bool bits32) {
    namespace reg = platform::reg;
    reg::Key key;
    std::string path = std::string(uninstallKey) + "\\" + name;
    ASSERT_EQ(0, reg::createKey(reg::rootKey(reg::Hive::LocalMachine), path.c_str(), registryView(bits32 ? 1 : 0), &key));
    ASSERT_EQ(0, reg::setString(key, "DisplayName", name));
    if (publisher) {
        ASSERT_EQ(0, reg::setString(key, "Publisher", publisher));
    }
}

// An action log of product's installation at log, as the program writes
// one: its first line names the description beside it (log + ".xml"),
// which names the product and puts itself and the log where they are;
// records follow the log's first two lines.
inline void writeInstalledLog(const std::string& log, const char* product, const std::string& records) {
    const std::string xml = log + ".xml";
    const std::string description = std::string("<ZelanGroupInstallation><Desc><ProductDesc><Fullname>") + product +
                                    "</Fullname></ProductDesc></Desc><Installation><Uninstall><InstallLogFile>" + log +
                                    "</InstallLogFile><UninstallXmlFile>" + xml +
                                    "</UninstallXmlFile></Uninstall></Installation></ZelanGroupInstallation>";
    const std::string content = xml + "\r\n\r\n" + records;
    ASSERT_EQ(0, platform::writeFileAtomic(xml.c_str(), description.data(), description.size()));
    ASSERT_EQ(0, platform::writeFileAtomic(log.c_str(), content.data(), content.size()));
}

class RegistryEngine : public TestEngine {
public:
    int isApplicationInstalled(const char* name, int flags) override {
        namespace reg = platform::reg;
        queries.push_back(std::string(name ? name : "<null>") + "|" + std::to_string(flags));
        if (!name)
            return 0;
        reg::Key key;
        std::string path = std::string(uninstallKey) + "\\" + name;
        return reg::openKey(reg::rootKey(reg::Hive::LocalMachine), path.c_str(), registryView(flags), &key) == 0;
    }

    int findInstalledApplications(PArray<OrvoUtils::CharString>* found, const char* pattern, const char* publisher,
                                  int flags) override {
        namespace reg = platform::reg;
        queries.push_back(std::string("find ") + (pattern ? pattern : "<null>") + "|" +
                          (publisher ? publisher : "<null>") + "|" + std::to_string(flags));
        if (!publisher)
            return 0;
        reg::Key key;
        if (reg::openKey(reg::rootKey(reg::Hive::LocalMachine), uninstallKey, registryView(flags), &key) != 0)
            return 0;
        std::vector<std::string> names;
        reg::listSubKeys(key, &names);
        int count = 0;
        for (const std::string& name : names) {
            reg::Key entry;
            reg::Value value;
            if (reg::openKey(key, name.c_str(), registryView(flags), &entry) != 0 ||
                reg::getValue(entry, "Publisher", &value) != 0 || value.type != reg::TypeString ||
                value.data != publisher)
                continue;
            if (pattern && *pattern && name.find(pattern) == std::string::npos)
                continue;
            ++count;
            if (found)
                found->Add(OrvoUtils::CharString(name.c_str()));
        }
        return count;
    }

    std::vector<std::string> queries;
};

}  // namespace testsupport
