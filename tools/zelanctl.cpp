// Shows and seeds the state of the simulated machine (the system root named
// by ZELAN_SYSTEM_ROOT): its registry, its system environment and its
// firewall.
//
//   zelanctl reg [-32] set KEY NAME TYPE [DATA...]
//   zelanctl reg [-32] get KEY NAME
//   zelanctl reg [-32] delete KEY [NAME]     without NAME: the key itself
//   zelanctl reg [-32] export [KEY] [FILE]   everything without KEY
//   zelanctl reg import FILE
//   zelanctl env list
//   zelanctl firewall list
//   zelanctl firewall service running|stopped
//
// KEY is "HKEY_...\path" (HKLM, HKCU, HKCR and HKU work too); NAME "" is the
// key's default value. DATA is one text for REG_SZ and REG_EXPAND_SZ, one text
// per item for REG_MULTI_SZ, a number (decimal or 0x-hex) for REG_DWORD and
// REG_QWORD, hex digits for every other type. Exit codes: 0 done, 1 failed,
// 2 wrong usage.
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/systemenv.h"

namespace reg = platform::reg;

namespace {

const char usage[] =
    "usage: zelanctl reg [-32] set KEY NAME TYPE [DATA...]\n"
    "       zelanctl reg [-32] get KEY NAME\n"
    "       zelanctl reg [-32] delete KEY [NAME]\n"
    "       zelanctl reg [-32] export [KEY] [FILE]\n"
    "       zelanctl reg import FILE\n"
    "       zelanctl env list\n"
    "       zelanctl firewall list\n"
    "       zelanctl firewall service running|stopped\n";

void print(platform::Stream stream, const std::string& text) { platform::writeStream(stream, text.data(), text.size()); }

int fail(const std::string& what, int error) {
    std::string reason = error == platform::errNotEmpty ? "the key has sub-keys"
                         : error == platform::errNotFound ? "not found"
                                                          : platform::errorMessage(error);
    print(platform::Stream::Err, "zelanctl: " + what + ": " + reason + "\n");
    return 1;
}

int wrongUsage(const std::string& why) {
    print(platform::Stream::Err, "zelanctl: " + why + "\n" + usage);
    return 2;
}

// The data arguments of "set" in the value's layout.
bool dataFromArguments(uint32_t type, const std::vector<std::string>& args, std::string* data) {
    switch (type) {
    case reg::TypeString:
    case reg::TypeExpandString:
        if (args.size() != 1)
            return false;
        *data = args[0];
        return true;
    case reg::TypeMultiString:
        *data = reg::multiStringData(args);
        return true;
    case reg::TypeDword:
    case reg::TypeQword:
        return args.size() == 1 && reg::parseData(type, args[0].c_str(), data);
    default:
        if (args.size() > 1)
            return false;
        if (args.empty()) {
            data->clear();
            return true;
        }
        return reg::parseData(type, (args[0].compare(0, 4, "hex:") == 0 ? args[0] : "hex:" + args[0]).c_str(), data);
    }
}

int regCommand(std::vector<std::string> args) {
    reg::View view = reg::View::Native;
    if (!args.empty() && args[0] == "-32") {
        view = reg::View::Bits32;
        args.erase(args.begin());
    }
    if (args.empty())
        return wrongUsage("missing registry command");
    std::string command = args[0];
    args.erase(args.begin());

    if (command == "import") {
        if (args.size() != 1)
            return wrongUsage("import takes one file");
        std::string text;
        if (int rc = platform::readWholeFile(args[0].c_str(), &text))
            return fail("cannot read " + args[0], rc);
        int line = 0;
        if (int rc = reg::importKeys(text, &line)) {
            if (rc == platform::errInvalid)
                return fail(args[0] + " line " + std::to_string(line), rc);
            return fail("cannot import " + args[0], rc);
        }
        return 0;
    }

    if (command == "export") {
        if (args.size() > 2)
            return wrongUsage("export takes a key and a file at most");
        std::string text;
        if (args.empty()) {
            for (reg::Hive h : {reg::Hive::LocalMachine, reg::Hive::CurrentUser, reg::Hive::ClassesRoot, reg::Hive::Users}) {
                std::string part;
                if (int rc = reg::exportKeys(reg::rootKey(h), &part))
                    return fail(std::string("cannot export ") + reg::hiveName(h), rc);
                text += part;
            }
        } else {
            reg::Hive hive;
            std::string path;
            if (!reg::splitKeyPath(args[0].c_str(), &hive, &path))
                return wrongUsage("unknown hive in " + args[0]);
            reg::Key key;
            if (int rc = reg::openKey(reg::rootKey(hive), path.c_str(), view, &key))
                return fail("cannot open " + args[0], rc);
            if (int rc = reg::exportKeys(key, &text))
                return fail("cannot export " + args[0], rc);
        }
        if (args.size() == 2) {
            if (int rc = platform::writeFileAtomic(args[1].c_str(), text.data(), text.size()))
                return fail("cannot write " + args[1], rc);
        } else {
            print(platform::Stream::Out, text);
        }
        return 0;
    }

    if (args.empty())
        return wrongUsage(command + " needs a key");
    reg::Hive hive;
    std::string path;
    if (!reg::splitKeyPath(args[0].c_str(), &hive, &path))
        return wrongUsage("unknown hive in " + args[0]);
    const std::string& keyText = args[0];

    if (command == "set") {
        uint32_t type = 0;
        if (args.size() < 3 || !reg::typeFromName(args[2].c_str(), &type))
            return wrongUsage("set needs a key, a name and a type");
        std::string data;
        if (!dataFromArguments(type, std::vector<std::string>(args.begin() + 3, args.end()), &data))
            return wrongUsage("data that does not fit " + reg::typeName(type));
        reg::Key key;
        if (int rc = reg::createKey(reg::rootKey(hive), path.c_str(), view, &key))
            return fail("cannot create " + keyText, rc);
        if (int rc = reg::setValue(key, args[1].c_str(), type, data.data(), data.size()))
            return fail("cannot set " + args[1], rc);
        return 0;
    }

    if (command == "get") {
        if (args.size() != 2)
            return wrongUsage("get needs a key and a name");
        reg::Key key;
        if (int rc = reg::openKey(reg::rootKey(hive), path.c_str(), view, &key))
            return fail("cannot open " + keyText, rc);
        reg::Value value;
        if (int rc = reg::getValue(key, args[1].c_str(), &value))
            return fail("cannot get " + args[1], rc);
        std::string data = reg::formatData(value.type, value.data);
        print(platform::Stream::Out, reg::typeName(value.type) + (data.empty() ? "" : " " + data) + "\n");
        return 0;
    }

    if (command == "delete") {
        if (args.size() > 2)
            return wrongUsage("delete takes a key and a name at most");
        if (args.size() == 1) {
            if (int rc = reg::deleteKey(reg::rootKey(hive), path.c_str(), view))
                return fail("cannot delete " + keyText, rc);
            return 0;
        }
        reg::Key key;
        if (int rc = reg::openKey(reg::rootKey(hive), path.c_str(), view, &key))
            return fail("cannot open " + keyText, rc);
        if (int rc = reg::deleteValue(key, args[1].c_str()))
            return fail("cannot delete " + args[1], rc);
        return 0;
    }

    return wrongUsage("unknown registry command " + command);
}

int envCommand(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0] != "list")
        return wrongUsage("env knows only list");
    reg::Key key;
    int rc = reg::openKey(reg::rootKey(reg::Hive::LocalMachine), platform::systemEnvironmentKey, reg::View::Native, &key);
    if (rc == platform::errNotFound)
        return 0;
    std::vector<reg::Value> values;
    if (rc || (rc = reg::listValues(key, &values)))
        return fail("cannot read the system environment", rc);
    std::string text;
    for (const reg::Value& v : values) {
        if (v.type != reg::TypeString && v.type != reg::TypeExpandString)
            continue;
        text += v.name + "=" + v.data.substr(0, v.data.find('\0')) + "\n";
    }
    print(platform::Stream::Out, text);
    return 0;
}

int firewallCommand(const std::vector<std::string>& args) {
    namespace fw = platform::firewall;
    fw::State state;
    if (args.size() == 1 && args[0] == "list") {
        if (int rc = fw::readState(&state))
            return fail("cannot read the firewall", rc);
        print(platform::Stream::Out, fw::formatState(state));
        return 0;
    }
    if (args.size() == 2 && args[0] == "service" && (args[1] == "running" || args[1] == "stopped")) {
        if (int rc = fw::readState(&state))
            return fail("cannot read the firewall", rc);
        state.running = args[1] == "running";
        if (int rc = fw::writeState(state))
            return fail("cannot change the firewall", rc);
        return 0;
    }
    return wrongUsage("firewall knows list and service running|stopped");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return wrongUsage("missing command");
    std::string area = args[0];
    args.erase(args.begin());
    if (area == "reg")
        return regCommand(args);
    if (area == "env")
        return envCommand(args);
    if (area == "firewall")
        return firewallCommand(args);
    return wrongUsage("unknown command " + area);
}
