// Shows and seeds the state of the simulated machine (the system root named
// by ZELAN_SYSTEM_ROOT): its registry, its system environment and its
// firewall.
//
//   zelanctl reg [-32] set KEY NAME TYPE [DATA...]
//   zelanctl reg [-32] get KEY NAME
//   zelanctl reg [-32] delete KEY [NAME]     without NAME: the key itself
//   zelanctl reg [-32] export [KEY] [FILE]   everything without KEY
//   zelanctl reg import FILE                  all of it or nothing
//   zelanctl env list
//   zelanctl firewall list
//   zelanctl firewall service running|stopped
//   zelanctl -help
//
// KEY is "HKEY_...\path" (HKLM, HKCU, HKCR and HKU work too); NAME "" is the
// key's default value. DATA is one text for REG_SZ and REG_EXPAND_SZ, one text
// per item for REG_MULTI_SZ, a number (decimal or 0x-hex) for REG_DWORD and
// REG_QWORD, hex digits for every other type. A single argument of export
// that names no hive is the FILE. Exit codes: 0 done, 1 failed, 2 wrong
// usage. Without ZELAN_SYSTEM_ROOT the default root of this user is used,
// and named on standard error.
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/systemenv.h"
#include "platform/systemroot.h"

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
    "       zelanctl firewall service running|stopped\n"
    "       zelanctl -help\n"
    "KEY is HKEY_...\\path (HKLM, HKCU, HKCR, HKU too); NAME \"\" is the default value.\n"
    "DATA by TYPE: REG_SZ and REG_EXPAND_SZ one text; REG_MULTI_SZ one text per\n"
    "item (none for an empty list); REG_DWORD and REG_QWORD a number, decimal or\n"
    "0x-hex; REG_BINARY and every other type the bytes in hex digits, 00ff10, or\n"
    "as export writes them, hex:00,ff,10 (none for no bytes).\n"
    "export writes everything without KEY, to standard output without FILE.\n"
    "The machine is the system root that ZELAN_SYSTEM_ROOT names; without it,\n"
    "this user's default root (/var/lib/zelan-system for root, else\n"
    "$XDG_STATE_HOME/zelan-system or ~/.local/state/zelan-system), named on\n"
    "standard error.\n";

void print(platform::Stream stream, const std::string& text) { platform::writeStream(stream, text.data(), text.size()); }

// The store's own account of a failure names the files and processes
// concerned; the error number's text is the fallback.
int fail(const std::string& what, int error) {
    // What the store said on standard error itself (a damaged journal's
    // account) is not said again: only what failed with it.
    if (reg::lastProblemSaid()) {
        print(platform::Stream::Err, "zelanctl: " + what + "\n");
        return 1;
    }
    std::string reason = reg::lastProblem();
    if (reason.empty())
        reason = error == platform::errNotEmpty ? "the key has sub-keys"
                 : error == platform::errNotFound ? "not found"
                                                  : platform::errorMessage(error);
    // Several problems: one indented line each.
    if (reason.find('\n') != std::string::npos) {
        std::string lines;
        for (char c : "\n" + reason)
            lines += c == '\n' ? std::string("\n  ") : std::string(1, c);
        reason = lines;
    }
    print(platform::Stream::Err, "zelanctl: " + what + ": " + reason + "\n");
    return 1;
}

bool isHelp(const std::string& arg) { return arg == "-help" || arg == "--help"; }

int help() {
    print(platform::Stream::Out, usage);
    return 0;
}

// An argument where a key or file belongs that looks like an option.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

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
    while (!args.empty() && isOption(args[0])) {
        if (isHelp(args[0]))
            return help();
        if (args[0] != "-32")
            return wrongUsage("unknown option " + args[0]);
        view = reg::View::Bits32;
        args.erase(args.begin());
    }
    if (args.empty())
        return wrongUsage("missing registry command");
    std::string command = args[0];
    args.erase(args.begin());
    if (command != "set" && command != "get" && command != "delete" && command != "export" && command != "import")
        return wrongUsage("unknown registry command " + command);
    // Options go before the command; after it, only set's data may look like one.
    for (size_t i = 0; i < args.size() && i < (command == "set" ? 3u : args.size()); ++i) {
        if (isHelp(args[i]))
            return help();
        if (isOption(args[i]))
            return wrongUsage("unknown option " + args[i] + " (options come before the command)");
    }

    if (command == "import") {
        if (args.size() != 1)
            return wrongUsage("import takes one file");
        std::string text;
        if (int rc = platform::readWholeFile(args[0].c_str(), &text))
            return fail("cannot read " + args[0], rc);
        int line = 0;
        if (int rc = reg::importKeys(text, &line)) {
            if (rc == platform::errInvalid && line > 0)
                return fail(args[0], rc);
            if (rc == reg::errUnfinished)
                return fail("cannot import " + args[0], rc);
            return fail("cannot import " + args[0] + " (the registry is as it was)", rc);
        }
        return 0;
    }

    if (command == "export") {
        if (args.size() > 2)
            return wrongUsage("export takes a key and a file at most");
        reg::Hive hive;
        std::string path;
        bool haveKey = !args.empty() && reg::splitKeyPath(args[0].c_str(), &hive, &path);
        if (args.size() == 2 && !haveKey)
            return wrongUsage("unknown hive in " + args[0]);
        std::string file = args.size() == 2 ? args[1] : (args.size() == 1 && !haveKey ? args[0] : std::string());
        std::string text;
        int rc = 0;
        std::string what;
        if (!haveKey) {
            what = "cannot export the registry";
            rc = reg::exportRegistry(&text);
        } else {
            what = "cannot export " + args[0];
            reg::Key key;
            if ((rc = reg::openKey(reg::rootKey(hive), path.c_str(), view, &key)) == 0)
                rc = reg::exportKeys(key, &text);
            else
                what = "cannot open " + args[0];
        }
        if (file.empty()) {
            // What could be read is still shown; the failure follows it.
            print(platform::Stream::Out, text);
            return rc ? fail(what, rc) : 0;
        }
        if (rc)
            return fail(what + "; " + file + " is not written", rc);
        if ((rc = platform::writeFileAtomic(file.c_str(), text.data(), text.size())))
            return fail("cannot write " + file, rc);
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
        if (args.size() < 3)
            return wrongUsage("set needs a key, a name and a type");
        if (!reg::typeFromName(args[2].c_str(), &type))
            return wrongUsage("unknown registry type " + args[2] +
                              " (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE or a number)");
        std::string data;
        if (!dataFromArguments(type, std::vector<std::string>(args.begin() + 3, args.end()), &data))
            return wrongUsage("data that does not fit " + reg::typeName(type));
        // A new key appears with its value or not at all.
        if (int rc = reg::createKeyAndSetValue(reg::rootKey(hive), path.c_str(), view, args[1].c_str(), type,
                                               data.data(), data.size()))
            return fail("cannot set " + args[1] + " in " + keyText, rc);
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
    if (args.size() == 1 && isHelp(args[0]))
        return help();
    if (args.size() == 1 && isOption(args[0]))
        return wrongUsage("unknown option " + args[0]);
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
    // A relative root would name another machine in a process started in
    // another folder.
    std::string unsettled;
    if (platform::settleSystemRoot(&unsettled) != 0) {
        std::fprintf(stderr, "%s: %s\n", "zelanctl", unsettled.c_str());
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return wrongUsage("missing command");
    std::string area = args[0];
    args.erase(args.begin());
    if (isHelp(area))
        return help();
    if (isOption(area))
        return wrongUsage("unknown option " + area);
    // Without the variable the tool works on a machine the user may not
    // have meant: it says which one.
    std::string named;
    bool known = area == "reg" || area == "env" || area == "firewall";
    if (known && (!platform::getEnv("ZELAN_SYSTEM_ROOT", &named) || named.empty()))
        print(platform::Stream::Err,
              "zelanctl: ZELAN_SYSTEM_ROOT is not set: using the system root " + platform::systemRootPath() + "\n");
    if (area == "reg")
        return regCommand(args);
    if (area == "env")
        return envCommand(args);
    if (area == "firewall")
        return firewallCommand(args);
    return wrongUsage("unknown command " + area);
}
