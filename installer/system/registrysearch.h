// Registry search: key paths with wildcards (a key named after a version),
// keys whose string value equals a text (the uninstall entries of a
// publisher), and values read as text.
//
// Root keys are named "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE" or "HKEY_USERS" in any case; view32 reads the 32-bit
// registry view. Results are 0 or a registry error number
// (platform/registry.h), with the negative codes below.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "platform/registry.h"

// A candidate key path of a search.
struct RegistrySearchResult {
    char name[64];   // unused, always empty
    char path[512];  // below the root, at most 511 characters
    uint16_t resolved;  // leading characters of path that hold no wildcard left to expand
};

// A missing argument or a refused root name.
const int registrySearchRefused = -1;
// A pattern with more wildcards, or an expansion to more candidates, than a
// search takes.
const int registrySearchTooLarge = -2;
const int maxRegistryWildcards = 8;
const int maxRegistryCandidates = 10000;

// 0 with the root key, or -2 for any other name.
int rootKeyFromName(const char* name, platform::reg::Key* root);

// The value as text into buffer: a string as it is, an expandable string
// with its %NAME% references expanded, binary data as two lower-case hex
// digits per byte, a dword as lower-case hex without prefix. data is in the
// store's layout. 0, or -1 (and an empty buffer) for another type, missing
// data, data that does not fit its type, or a text that does not fit.
int registryValueToText(char* buffer, int size, const void* data, int dataSize, uint32_t type);

// Reads one value as text. A value longer than twice the buffer size (as
// the Windows API counts it) gives platform::reg::errMoreData.
int readRegistryValueText(const char* rootName, const char* keyPath, const char* valueName, char* buffer, int size,
                          bool view32);

// Reads the value at the preferred key (when given, native view), else at
// the first key the pattern's wildcards expand to that holds it.
int findRegistryValue(const char* rootName, const char* pattern, const char* valueName, char* buffer, int size,
                      const char* preferredKey, char wildcard, bool view32);

// Appends the path of every direct sub-key of keyPath whose string value
// valueName equals expected exactly; the number appended.
int findRegistryKeys(PArray<OrvoUtils::CharString>* results, const char* rootName, const char* keyPath,
                     const char* valueName, const char* expected, bool view32);

// Appends the expansions of the candidate's first wildcard at or after its
// resolved position: one candidate per matching sub-key, or the candidate
// itself when it holds no wildcard there. The number appended, or
// registrySearchTooLarge when results would pass maxRegistryCandidates.
int enumerateRegistryKeys(const platform::reg::Key& root, const RegistrySearchResult& candidate,
                          PArray<RegistrySearchResult>& results, char wildcard, bool view32);
// Expands every candidate until none holds a wildcard to expand. 0 or
// registrySearchTooLarge.
int expandRegistryWildcards(const platform::reg::Key& root, PArray<RegistrySearchResult>& candidates, char wildcard,
                            bool view32);

// Creates subKeyName below keyPath (which must exist).
int createRegistrySubKey(const char* rootName, const char* keyPath, const char* subKeyName);
