// Registry writers of the action runner's Registry elements and the deleters
// that the uninstall shares with them: a value written (its key created when
// missing), a key path created level by level and taken back when a level
// fails, values and key levels deleted.
//
// Root keys are named "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE" or "HKEY_USERS" in any case (rootKeyFromName). Key
// paths take '/' and '\' between their levels; empty levels vanish. A path
// longer than registryPathMax characters is refused, never cut: a cut path
// names another key. Results are 0 or a registry error number
// (platform/registry.h) unless told otherwise.
#pragma once

#include <string>

const int registryPathMax = 511;

// The key path with single '\' between its non-empty levels; false for a
// missing path or one longer than registryPathMax.
bool registryKeyPath(const char* path, std::string* keyPath);

// Writes the value name (empty: the key's default value) of type "REG_SZ"
// (also for a null type), "REG_DWORD" (data: hexadecimal number) or
// "REG_BINARY" (data: pairs of hexadecimal digits, a last odd digit ignored,
// all bytes 0 when a pair is no number). The key is created when missing.
// -1 for a missing argument, an unknown root or a path that is too long;
// platform::errInvalid for another type or a REG_DWORD text that is no
// hexadecimal number (nothing is changed then). *levels receives the number
// of key levels created for the value: when the value cannot be written they
// are removed again and the count is 0. *existed (may be null) tells whether
// the value was there before, or could not be told apart from one that was.
int writeRegistryValue(const char* place, const char* path, const char* type, const char* name, const char* data,
                       int* levels, bool* existed = nullptr);

// Creates the missing levels of the key path; the number created. 0 when the
// key existed, for a refused argument, and when a level failed: the levels
// this call created are then removed again, deepest first, and *error (may be
// null) receives the registry's error.
int createRegistryPath(const char* place, const char* path, int* error = nullptr);

// Deletes the value (empty name: the default value). -1 for a missing
// argument, an unknown root or a path that is too long.
int deleteRegistryValue(const char* root, const char* path, const char* name);

// Deletes the count deepest levels of the key path, deepest first; a level
// that still has sub-keys stays. The number of keys deleted; nothing when
// the path has fewer levels than count; -1 for a missing argument, a count
// of 0, an unknown root or a path that is too long.
int deleteRegistryKeyLevels(const char* root, const char* path, int count);

// Deletes the key named keyName (one level, no separator) below the parent
// path (empty: the root itself). -1 for a missing argument or an unknown root.
int deleteRegistryKey(const char* root, const char* parentPath, const char* keyName);
