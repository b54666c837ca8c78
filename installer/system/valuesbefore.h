// The values that an installation writes over, of every kind its action log
// gives back (registry values, system environment variables, ini values),
// and what stood at them before.
//
// One text names a value (its identity), whatever spelling reaches it, so
// that a run, its rerun after a kill and the uninstalls of other products
// find what each knows of it. Two notes of the system root's notes/
// (platform/filenotes.h) carry what stood there before where no action log
// does:
//   - before a run writes over a value it notes what stood there and the
//     digest of what it writes, keyed by its product and the value: its
//     rerun after a kill, finding the value holding just that, takes the
//     noted state for the one that stood before (Installer::killedRunsBefore,
//     Installer::noteValueBefore). Once the log that holds the same is in
//     place, the note goes.
//   - an uninstall that finds the value changed since, and another
//     product's action log keeping what this one wrote as the state before
//     its own write, hands what stood before over to that product: a note
//     keyed by the value and the digest of that data, which the other's
//     uninstall gives back in its place (Installer::giveBackValue). Where
//     that product was uninstalled first, it handed what this one wrote on
//     to the next in the same way: the note that holds it then takes what
//     stood before this one in its place. So the user's value outlives any
//     number of the maker's products that wrote over it, uninstalled in any
//     order. A hand-over that cannot be noted is refused, as a write the
//     system refuses, so that a run again makes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A value as it stands, or stood.
struct ValueState {
    bool exists = false;
    // A registry value's type; a text (an environment variable, an ini
    // value) is compared as REG_SZ whatever the registry keeps.
    uint32_t type = 0;
    std::string data;
    // Not there: how much of its place was missing too, which the undo takes
    // away with it: the levels of a registry value's key; 1 for an ini
    // value's section, 2 for its file.
    int missing = 0;
    // There, but made by the user into what the undo of its kind cannot
    // read (a variable's value that is no text, an ini file that the ini
    // editor cannot rewrite): the user's change, which stays.
    bool unreadable = false;
};

// The identities. A registry value: its hive (HKEY_CLASSES_ROOT as the
// HKEY_LOCAL_MACHINE key it shows), key path and name as the registry
// compares them; a system environment variable is the registry value that
// holds it. An ini value: its file as places compare, its section in any
// ASCII case and its key as written, as the ini editor finds them.
std::string registryValueIdentity(const std::string& root, const std::string& keyPath, const std::string& name);
std::string environmentValueIdentity(const std::string& name);
std::string iniValueIdentity(const std::string& file, const std::string& section, const std::string& key);

// Tells a value from any other of its kind without showing its data, which
// may be made of a password: its type and data. A text's is that of REG_SZ.
std::string valueDigest(uint32_t type, const std::string& data);
std::string textDigest(const std::string& text);
// The state's digest; "" for one that is not there.
std::string stateDigest(const ValueState& state);
// A text that a value's state is.
ValueState textState(const std::string& text);

enum class KeptValueOutcome {
    GivenBack,   // it held what was written over it
    AsBefore,    // it holds the earlier value already
    Changed,     // it holds something else, or is gone: it stays so
    HandedOver,  // what another product wrote over it since: that product's uninstall gives it back
};

// How the uninstall reaches a value of one kind: read gives its state now
// (exists false when it is gone, unreadable when the user made it so), write
// puts a state there; each 0 or an error number with its reason in *why.
struct ValueAccess {
    std::function<int(ValueState* now, std::string* why)> read;
    std::function<int(const ValueState& state, std::string* why)> write;
};

// An environment or ini undo entry taken apart: its keyword, the fields of
// its place (a variable's name; an ini value's file, section and key), for
// "REPLACED" the digest of what was written, and the rest: the text that
// stood there before, or the one added. False when a field of the place is
// missing, or the digest is none.
struct SettingEntry {
    std::string keyword;
    std::vector<std::string> place;
    std::string written;
    std::string text;
};
bool parseSettingEntry(const char* entry, size_t placeFields, SettingEntry* out);
