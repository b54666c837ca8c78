/*
 * Searches the registry below one of four named root hives for key paths that hold a wildcard
 * character, and reads values as text. findRegistryValue unifies the pattern to backslash
 * separators and seeds a single candidate. expandRegistryWildcards then keeps replacing each
 * candidate with the matching sub-keys that enumerateRegistryKeys lists, until no candidate holds
 * an unexpanded wildcard. Each remaining key is opened and read in list order. findRegistryKeys
 * runs one such step with '*' to list direct sub-keys, and registryValueToText turns raw value
 * bytes into text.
 */
#include "installer/system/registrysearch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/charstring.h"
#include "installer/system/filehelpers.h"
#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/systemenv.h"
#include "utils/numbertext.h"
#include "utils/pathtext.h"
#include "utils/unistring.h"

using namespace OrvoUtils;
namespace reg = platform::reg;

namespace {

// Room for the terminator of RegistrySearchResult::path: with path[512] this is 511, the longest
// pattern or expansion a candidate may hold.
const size_t maxCandidatePath = sizeof(RegistrySearchResult::path) - 1;

reg::View viewOf(bool view32) { return view32 ? reg::View::Bits32 : reg::View::Native; }

bool given(const char* text) { return text && *text; }

// A null path becomes empty; the resize trims the string at its first NUL, so any shortening
// unifySeparators does in place is kept.
std::string unified(const char* path) {
    std::string text = path ? path : "";
    unifySeparators(&text[0], '\\');
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Opens a key path below the root; a trailing separator names the same key.
int openBelow(const reg::Key& root, std::string path, bool view32, reg::Key* key) {
    // Every trailing separator goes, not only the last, so "Software\\Vendor\\\\" opens
    // "Software\\Vendor".
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return reg::openKey(root, path.c_str(), viewOf(view32), key);
}

// The size the Windows API reports for the value: strings in UTF-16 with a
// terminator.
size_t windowsSize(const reg::Value& value) {
    if (value.type == reg::TypeString || value.type == reg::TypeExpandString) {
        std::string text(value.data.c_str());
        return static_cast<size_t>(UniString(text.c_str()).getWideSize()) * 2;
    }
    return value.data.size();
}

int readAsText(const reg::Key& key, const char* valueName, char* buffer, int size) {
    reg::Value value;
    int rc = reg::getValue(key, valueName, &value);
    if (rc != 0)
        return rc;
    // The limit is twice the character count, so a 10-character buffer admits values up to 20
    // reported bytes; a value that passes may still fail in registryValueToText when its text does
    // not fit.
    if (windowsSize(value) > static_cast<size_t>(size) * 2)
        return reg::errMoreData;
    return registryValueToText(buffer, size, value.data.data(), static_cast<int>(value.data.size()), value.type);
}

// The uint16_t cast of resolved holds, since callers never pass a path longer than
// maxCandidatePath.
RegistrySearchResult candidateOf(const std::string& path, size_t resolved) {
    RegistrySearchResult c;
    c.name[0] = '\0';
    strCopyBounded(c.path, path.c_str(), sizeof c.path);
    c.resolved = static_cast<uint16_t>(resolved);
    return c;
}

bool holdsWildcard(const RegistrySearchResult& c, char wildcard) {
    // The min keeps the search start inside the string when resolved is past its end.
    return std::strchr(c.path + std::min<size_t>(c.resolved, std::strlen(c.path)), wildcard) != nullptr;
}

// Constant time but reorders the list; when position is the last slot it copies onto itself and
// then shrinks.
void removeByMovingLast(PArray<RegistrySearchResult>& list, int position) {
    list[position] = list[list.Count() - 1];
    list.Resize(list.Count() - 1);
}

int countWildcards(const char* text, char wildcard) {
    int n = 0;
    for (const char* p = text; *p; ++p)
        n += *p == wildcard;
    return n;
}

}  // namespace

int rootKeyFromName(const char* name, reg::Key* root) {
    if (!name)
        return -2;
    for (reg::Hive hive : {reg::Hive::ClassesRoot, reg::Hive::CurrentUser, reg::Hive::LocalMachine, reg::Hive::Users}) {
        if (platform::equalsFoldedAscii(name, reg::hiveName(hive))) {
            *root = reg::rootKey(hive);
            return 0;
        }
    }
    return -2;
}

int registryValueToText(char* buffer, int size, const void* data, int dataSize, uint32_t type) {
    if (!buffer || size < 1)
        return -1;
    // Emptied first, so each later failure except the binary one (which clears it itself) leaves
    // an empty buffer.
    buffer[0] = '\0';
    bool text = type == reg::TypeString || type == reg::TypeExpandString;
    // An empty string is a value too: it has no bytes in the store.
    if (!data || dataSize < 0 || (dataSize < 1 && !text))
        return -1;
    std::string result;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    switch (type) {
    case reg::TypeString:
    case reg::TypeExpandString:
        // strnlen stops at the first NUL or at dataSize, so data without a terminator is still
        // bounded.
        result.assign(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), dataSize));
        if (type == reg::TypeExpandString)
            result = platform::expandEnvironmentStrings(result.c_str());
        break;
    case reg::TypeBinary:
        if (hexEncode(buffer, size, bytes, dataSize) != 0) {
            buffer[0] = '\0';
            return -1;
        }
        return 0;
    case reg::TypeDword: {
        if (dataSize != 4)
            return -1;
        // Little-endian: bytes 2A 00 00 00 give 42, printed as "2a".
        uint32_t number = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                          uint32_t(bytes[3]) << 24;
        char digits[40];
        uintToText(number, digits, 16, sizeof digits);
        lowerCaseInPlace(digits);
        result = digits;
        break;
    }
    default:
        return -1;
    }
    // A text that does not fit is a failure, never a shorter text.
    if (result.size() >= static_cast<size_t>(size))
        return -1;
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    return 0;
}

int readRegistryValueText(const char* rootName, const char* keyPath, const char* valueName, char* buffer, int size,
                          bool view32) {
    reg::Key root, key;
    // A bad root is refused before any key is opened; a null keyPath reaches unified as an empty
    // path.
    if (rootKeyFromName(rootName, &root) != 0 || !buffer || size < 1)
        return registrySearchRefused;
    int rc = openBelow(root, unified(keyPath), view32, &key);
    if (rc != 0)
        return rc;
    return readAsText(key, valueName, buffer, size);
}

int enumerateRegistryKeys(const reg::Key& root, const RegistrySearchResult& candidate,
                          PArray<RegistrySearchResult>& results, char wildcard, bool view32) {
    std::string path = candidate.path;
    // Example: "Software\\App*\\Setup" with resolved 0 finds the wildcard at 12, giving parent
    // "Software\\", prefix "App" and rest "\\Setup"; sub-key "App2" yields "Software\\App2\\Setup"
    // with resolved 13, so the next search starts after the expanded name.
    size_t star = path.find(wildcard, std::min<size_t>(candidate.resolved, path.size()));
    if (star == std::string::npos) {
        if (results.Count() >= maxRegistryCandidates)
            return registrySearchTooLarge;
        results.Add(candidateOf(path, path.size()));
        return 1;
    }
    std::string before = path.substr(0, star), rest = path.substr(star + 1);
    size_t cut = before.rfind('\\');
    std::string parent = cut == std::string::npos ? before : before.substr(0, cut + 1);
    std::string prefix = cut == std::string::npos ? std::string() : before.substr(cut + 1);

    reg::Key key;
    std::vector<std::string> names;
    // A parent that cannot be opened or listed yields no expansion and no error, so the candidate
    // simply drops out.
    if (openBelow(root, parent, view32, &key) != 0 || reg::listSubKeys(key, &names) != 0)
        return 0;
    int added = 0;
    for (const std::string& name : names) {
        // The prefix compare is case-sensitive.
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string expanded = parent + name + rest;
        // A path that does not fit a candidate would name another key.
        if (expanded.size() > maxCandidatePath)
            continue;
        if (results.Count() >= maxRegistryCandidates)
            return registrySearchTooLarge;
        results.Add(candidateOf(expanded, parent.size() + name.size()));
        ++added;
    }
    return added;
}

int expandRegistryWildcards(const reg::Key& root, PArray<RegistrySearchResult>& candidates, char wildcard,
                            bool view32) {
    for (;;) {
        bool pending = false;
        for (int i = 0; i < candidates.Count(); ++i)
            pending |= holdsWildcard(candidates[i], wildcard);
        if (!pending)
            return 0;
        for (int i = 0; i < candidates.Count(); ++i) {
            // Copied, because Add may grow the list and removeByMovingLast overwrites slot i.
            RegistrySearchResult current = candidates[i];
            if (enumerateRegistryKeys(root, current, candidates, wildcard, view32) < 0)
                return registrySearchTooLarge;
            // The slot is refilled from the end and then skipped by ++i. A candidate that moved in
            // this way is handled on a later pass, and the outer loop stops only once a full scan
            // finds no wildcard.
            removeByMovingLast(candidates, i);
        }
    }
}

int findRegistryValue(const char* rootName, const char* pattern, const char* valueName, char* buffer, int size,
                      const char* preferredKey, char wildcard, bool view32) {
    reg::Key root;
    if (!pattern || !valueName || rootKeyFromName(rootName, &root) != 0)
        return registrySearchRefused;
    // The preferred key is always read in the native view, whatever view32 says.
    if (given(preferredKey) && readRegistryValueText(rootName, preferredKey, valueName, buffer, size, false) == 0)
        return 0;

    std::string start = unified(pattern);
    // The caps bound the work: at most eight wildcards, and enumerateRegistryKeys stops at
    // maxRegistryCandidates.
    if (countWildcards(start.c_str(), wildcard) > maxRegistryWildcards || start.size() > maxCandidatePath)
        return registrySearchTooLarge;
    PArray<RegistrySearchResult> candidates(16);
    candidates.Add(candidateOf(start, 0));
    int rc = expandRegistryWildcards(root, candidates, wildcard, view32);
    if (rc != 0)
        return rc;
    // With no candidate left, the result is errNotFound; otherwise it is the error of the last
    // candidate tried.
    rc = platform::errNotFound;
    for (int i = 0; i < candidates.Count(); ++i) {
        reg::Key key;
        rc = openBelow(root, candidates[i].path, view32, &key);
        if (rc == 0)
            rc = readAsText(key, valueName, buffer, size);
        if (rc == 0)
            return 0;
    }
    return rc;
}

int findRegistryKeys(PArray<CharString>* results, const char* rootName, const char* keyPath, const char* valueName,
                     const char* expected, bool view32) {
    reg::Key root;
    // Every failure returns 0, just as a search that finds nothing does.
    if (!results || !keyPath || !valueName || !expected || rootKeyFromName(rootName, &root) != 0)
        return 0;
    std::string path = keyPath;
    normalizePath(&path[0]);
    path.resize(std::strlen(path.c_str()));
    path = unified((path + "\\*").c_str());
    if (path.size() > maxCandidatePath)
        return 0;

    PArray<RegistrySearchResult> keys(16);
    // One expansion step only, so only direct sub-keys are listed.
    if (enumerateRegistryKeys(root, candidateOf(path, 0), keys, '*', view32) < 0)
        return 0;
    int found = 0;
    for (int i = 0; i < keys.Count(); ++i) {
        reg::Key key;
        reg::Value value;
        if (openBelow(root, keys[i].path, view32, &key) != 0 || reg::getValue(key, valueName, &value) != 0)
            continue;
        // Only plain string values count; expandable strings are passed over, and the compare is
        // exact and case-sensitive.
        if (value.type != reg::TypeString || std::strcmp(value.data.c_str(), expected) != 0)
            continue;
        results->Add(CharString(keys[i].path));
        ++found;
    }
    return found;
}

int createRegistrySubKey(const char* rootName, const char* keyPath, const char* subKeyName) {
    reg::Key root, parent, created;
    if (!keyPath || !given(subKeyName) || rootKeyFromName(rootName, &root) != 0)
        return registrySearchRefused;
    // The parent is opened and the sub-key created in the native view only.
    int rc = openBelow(root, unified(keyPath), false, &parent);
    if (rc != 0)
        return rc;
    return reg::createKey(parent, subKeyName, reg::View::Native, &created);
}
