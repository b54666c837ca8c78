/*
 * Keeps firewall settings in a text store under the system root: a service line, an enabled line,
 * then tab-separated APP and PORT records, each ending in a newline. readState parses the whole
 * store into a State or rejects it, and writeState checks every record before writing the
 * formatted text atomically. Profile methods work only after open() succeeds. Reads go through
 * readRunning, so a stopped service gives errUnreachable. Changes go through update, which holds
 * the "firewall" state lock across the read, the change and the write. Applications are matched by
 * path under ASCII case folding, and ports by port and protocol together.
 */
#include "platform/firewall.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/statelock.h"
#include "platform/systemroot.h"

namespace platform {
namespace firewall {

// Returned whenever the store marks the service stopped.
const int errUnreachable = ECONNREFUSED;

namespace {

std::string storePath() { return systemRoot() + "/firewall.txt"; }

// A tab would shift a record's fields and a line end would start a new record, so text with either
// cannot be stored.
bool holdsSeparator(const char* text) { return std::strpbrk(text, "\t\r\n") != nullptr; }

// Always yields at least one field, so f[0] in parseLine exists; "a\t\tb" gives three fields with
// an empty middle one, and a trailing tab gives an empty last field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

// A decimal number of at most six digits, nothing else.
bool parseNumber(const std::string& text, int* number) {
    // Six digits cap n at 999999, so the int cannot overflow; range checks such as checkPort come
    // after.
    if (text.empty() || text.size() > 6)
        return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    *number = n;
    return true;
}

bool parseFlag(const std::string& text, bool* flag) {
    if (text != "0" && text != "1")
        return false;
    *flag = text == "1";
    return true;
}

// Takes one line without its newline. An unknown key, a wrong field count or a bad value returns
// false, and readState then rejects the whole store.
bool parseLine(const std::string& line, State* state) {
    if (line == "service=running" || line == "service=stopped") {
        state->running = line == "service=running";
        return true;
    }
    if (line.compare(0, 8, "enabled=") == 0)
        return parseFlag(line.substr(8), &state->enabled);
    std::vector<std::string> f = splitTabs(line);
    if (f[0] == "APP" && f.size() == 4) {
        Application a;
        a.path = f[1];
        a.name = f[2];
        // The comma expression appends only after every check has passed, then yields true.
        return !a.path.empty() && parseFlag(f[3], &a.enabled) && (state->applications.push_back(a), true);
    }
    if (f[0] == "PORT" && f.size() == 5) {
        OpenPort p;
        p.name = f[3];
        // The fields are port, protocol, name and flag, in formatState's order; a port of 70000
        // parses as a number but fails checkPort.
        return parseNumber(f[1], &p.port) && checkPort(p.port) == 0 && parseNumber(f[2], &p.protocol) &&
               checkProtocol(p.protocol) == 0 && parseFlag(f[4], &p.enabled) && (state->ports.push_back(p), true);
    }
    return false;
}

bool samePath(const std::string& a, const std::string& b) { return equalsFoldedAscii(a, b); }

// Reads the store, lets change alter it and writes it back, all under the
// lock; change returns 0 to write, anything else to leave the store alone.
int update(const std::function<int(State&)>& change) {
    // Held until return, so no other holder can change the store between this read and write.
    StateLock lock("firewall");
    if (lock.error())
        return lock.error();
    State state;
    if (int rc = readState(&state))
        return rc;
    // A stopped service refuses every change, and change is never called.
    if (!state.running)
        return errUnreachable;
    // A nonzero result, such as errNotFound from a remove, leaves the store as it was.
    if (int rc = change(state))
        return rc;
    return writeState(state);
}

int readRunning(State* state) {
    if (int rc = readState(state))
        return rc;
    return state->running ? 0 : errUnreachable;
}

}  // namespace

// A path must be non-empty, while a name may be empty.
int checkPath(const char* path) { return path && *path && !holdsSeparator(path) ? 0 : errInvalid; }
int checkName(const char* name) { return name && !holdsSeparator(name) ? 0 : errInvalid; }
int checkPort(int port) { return port >= 1 && port <= 65535 ? 0 : errInvalid; }
int checkProtocol(int protocol) {
    return protocol == ProtocolTcp || protocol == ProtocolUdp || protocol == ProtocolAny ? 0 : errInvalid;
}

int readState(State* state) {
    *state = State();
    std::string text;
    int rc = readWholeFile(storePath().c_str(), &text);
    // A store that does not exist yet reads as a default State with no records.
    if (rc == errNotFound)
        return 0;
    if (rc)
        return rc;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // Text after the last newline makes the store invalid.
        if (end == std::string::npos)
            return errInvalid;  // a cut last line
        if (!parseLine(text.substr(from, end - from), state)) {
            *state = State();
            return errInvalid;
        }
        from = end + 1;
    }
    return 0;
}

std::string formatState(const State& state) {
    std::string text = std::string("service=") + (state.running ? "running" : "stopped") + "\n";
    text += std::string("enabled=") + (state.enabled ? "1" : "0") + "\n";
    for (const Application& a : state.applications)
        text += "APP\t" + a.path + "\t" + a.name + "\t" + (a.enabled ? "1" : "0") + "\n";
    for (const OpenPort& p : state.ports)
        text += "PORT\t" + std::to_string(p.port) + "\t" + std::to_string(p.protocol) + "\t" + p.name + "\t" +
                (p.enabled ? "1" : "0") + "\n";
    return text;
}

int writeState(const State& state) {
    // Checked first, since a field holding a separator would be written as a record readState
    // rejects.
    for (const Application& a : state.applications)
        if (checkPath(a.path.c_str()) || checkName(a.name.c_str()))
            return errInvalid;
    for (const OpenPort& p : state.ports)
        if (checkPort(p.port) || checkProtocol(p.protocol) || checkName(p.name.c_str()))
            return errInvalid;
    std::string text = formatState(state);
    return writeFileAtomic(storePath().c_str(), text.data(), text.size());
}

int Profile::open() {
    State state;
    int rc = readRunning(&state);
    // A failed read or a stopped service leaves opened false, and every other method then returns
    // errInvalid.
    opened = rc == 0;
    return rc;
}

int Profile::getEnabled(bool* on) {
    if (!opened)
        return errInvalid;
    State state;
    if (int rc = readRunning(&state))
        return rc;
    *on = state.enabled;
    return 0;
}

int Profile::setEnabled(bool on) {
    if (!opened)
        return errInvalid;
    return update([on](State& s) {
        s.enabled = on;
        return 0;
    });
}

int Profile::findApplication(const char* path, Application* found, bool* exists) {
    *exists = false;
    if (!opened || checkPath(path))
        return errInvalid;
    State state;
    if (int rc = readRunning(&state))
        return rc;
    for (const Application& a : state.applications) {
        if (samePath(a.path, path)) {
            *exists = true;
            if (found)
                *found = a;
            break;
        }
    }
    return 0;
}

int Profile::addApplication(const Application& application) {
    if (!opened || checkPath(application.path.c_str()) || checkName(application.name.c_str()))
        return errInvalid;
    // A path already present under case folding is overwritten in place, so the list never holds
    // two entries for one path.
    return update([&application](State& s) {
        for (Application& a : s.applications) {
            if (samePath(a.path, application.path)) {
                a = application;
                return 0;
            }
        }
        s.applications.push_back(application);
        return 0;
    });
}

int Profile::removeApplication(const char* path) {
    if (!opened || checkPath(path))
        return errInvalid;
    return update([path](State& s) {
        for (size_t i = 0; i < s.applications.size(); ++i) {
            if (samePath(s.applications[i].path, path)) {
                // Only the first match goes; adds never create duplicates, so it is the only one.
                s.applications.erase(s.applications.begin() + static_cast<long>(i));
                return 0;
            }
        }
        // Nothing to remove: update returns errNotFound and writes nothing.
        return errNotFound;
    });
}

int Profile::findPort(int port, int protocol, OpenPort* found, bool* exists) {
    *exists = false;
    if (!opened || checkPort(port) || checkProtocol(protocol))
        return errInvalid;
    State state;
    if (int rc = readRunning(&state))
        return rc;
    for (const OpenPort& p : state.ports) {
        if (p.port == port && p.protocol == protocol) {
            *exists = true;
            if (found)
                *found = p;
            break;
        }
    }
    return 0;
}

int Profile::addPort(const OpenPort& port) {
    if (!opened || checkPort(port.port) || checkProtocol(port.protocol) || checkName(port.name.c_str()))
        return errInvalid;
    return update([&port](State& s) {
        for (OpenPort& p : s.ports) {
            // A port and protocol already present are replaced, so the name and flag change
            // without a second record.
            if (p.port == port.port && p.protocol == port.protocol) {
                p = port;
                return 0;
            }
        }
        s.ports.push_back(port);
        return 0;
    });
}

int Profile::removePort(int port, int protocol) {
    if (!opened || checkPort(port) || checkProtocol(protocol))
        return errInvalid;
    return update([port, protocol](State& s) {
        for (size_t i = 0; i < s.ports.size(); ++i) {
            if (s.ports[i].port == port && s.ports[i].protocol == protocol) {
                s.ports.erase(s.ports.begin() + static_cast<long>(i));
                return 0;
            }
        }
        return errNotFound;
    });
}

}  // namespace firewall
}  // namespace platform
