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

#include <cstdint>
#include <string>

#include "installer/system/valuesbefore.h"

const int registryPathMax = 511;

// The key path with single '\' between its non-empty levels; false for a
// missing path or one longer than registryPathMax.
bool registryKeyPath(const char* path, std::string* keyPath);

// Whether the type names one that registryValueData stores as itself (a
// null or empty type is "REG_SZ").
bool registryTypeKnown(const char* type);

// The store's type and data of a value of the type (ASCII case-insensitive)
// made of the text:
//   "REG_SZ" (also a null or empty type), "REG_EXPAND_SZ": the text;
//   "REG_MULTI_SZ": each line of the text (ended by LF, CR or CR LF) one
//     string, empty lines left out (a multi-string ends at an empty string);
//   "REG_DWORD", "REG_QWORD": the text as a hexadecimal number (0x allowed,
//     no blanks or sign), an empty text 0;
//   "REG_BINARY": the pairs of hexadecimal digits, a last odd digit ignored,
//     all bytes 0 when a pair is no number;
//   any other type: an empty REG_SZ value.
// An empty text is the type's empty value. False, with nothing made, for a
// number that is no hexadecimal number or too large for its type.
bool registryValueData(const char* type, const char* text, uint32_t* valueType, std::string* data);

// Writes the value name (empty: the key's default value) of the type, its
// data made of the text as registryValueData makes it. The key is created
// when missing. -1 for a missing argument, an unknown root or a path that is
// too long; platform::errInvalid for a text that makes no value of the type
// (nothing is changed then); else 0 or the registry's error, *why (may be
// null) saying what it found. *levels receives the number of key levels
// created for the value: when the value cannot be written they are removed
// again and the count is 0. *existed (may be null) tells whether the value
// was there before, or could not be told apart from one that was.
int writeRegistryValue(const char* place, const char* path, const char* type, const char* name, const char* data,
                       int* levels, bool* existed = nullptr, std::string* why = nullptr);

// Creates the missing levels of the key path; the number created. 0 when the
// key existed, for a refused argument, and when a level failed: the levels
// this call created are then removed again, deepest first, *error (may be
// null) receives the registry's error and *why (may be null) what it found.
int createRegistryPath(const char* place, const char* path, int* error = nullptr, std::string* why = nullptr);

// Deletes the value (empty name: the default value). -1 for a missing
// argument, an unknown root or a path that is too long.
int deleteRegistryValue(const char* root, const char* path, const char* name);

// Deletes the count deepest levels of the key path, deepest first; a level
// that still has sub-keys stays, and with keepFilled each level that holds a
// value too, and those above it: *keptKey (may be null) then receives the
// path of the first that stays so. The number of keys deleted; nothing when
// the path has fewer levels than count; -1 for a missing argument, a count
// of 0, an unknown root or a path that is too long. A deletion the registry
// refused (not for sub-keys, nor for a key that is gone) ends it:
// *refusedKey receives that key's path and *why the registry's reason
// (either may be null).
int deleteRegistryKeyLevels(const char* root, const char* path, int count, bool keepFilled = false,
                            std::string* refusedKey = nullptr, std::string* why = nullptr,
                            std::string* keptKey = nullptr);

// Deletes the key named keyName (one level, no separator) below the parent
// path (empty: the root itself). -1 for a missing argument or an unknown root.
int deleteRegistryKey(const char* root, const char* parentPath, const char* keyName);

// A value that an AddValue replaces is kept in the action log before it is
// written over, so that the uninstall can give it back:
//   REGDATA  TAB  up to registryDataPerRecord bytes of its data, as pairs of
//                 hexadecimal digits (as many records as the data takes;
//                 none for empty data)
//   REGPREV  TAB  place TAB path TAB type TAB size TAB digest [TAB name]
// with its type and size in decimal, the digest (valueDigest) of the value
// written over it, and its name (left out for the default value).
const int registryDataPerRecord = 1024;
// Those records' lines, each with its CR LF but the last. False, with the
// reason in *why, when a field cannot go into the log.
bool keptValueLines(const char* place, const char* keyPath, const char* name, uint32_t type, const std::string& data,
                    const std::string& writtenDigest, std::string* lines, std::string* why);

// How the uninstall reads the value and writes it back (valuesbefore.h):
// each 0, -1 for an unknown root or a path that is too long, or the
// registry's error with its reason. A state that is not there deletes it.
ValueAccess registryValueAccess(const std::string& root, const std::string& path, const std::string& name);
