// The simulated machine's registry: hives of keys holding typed values, kept
// under the system root so that every process using the same root sees the
// same registry.
//
// Key and value names compare ASCII case-insensitively and keep the spelling
// they were created with. Listings are sorted by the folded name. Every
// change is written whole and atomically and runs under an exclusive lock
// shared by all processes of the root, so concurrent writers lose nothing.
// Texts are UTF-8. Results are 0 or an error number of files.h (errNotFound
// for a missing key or value, errNotEmpty for a key that still has sub-keys,
// errInvalid for a name the registry cannot hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace reg {

// A destination smaller than the value's data.
extern const int errMoreData;

enum class Hive { LocalMachine, CurrentUser, ClassesRoot, Users };

// Value types, numbered as on Windows so that stored type numbers keep their
// meaning for the engine.
enum Type : uint32_t {
    TypeNone = 0,
    TypeString = 1,
    TypeExpandString = 2,
    TypeBinary = 3,
    TypeDword = 4,
    TypeMultiString = 7,
    TypeQword = 11,
};

// The 32-bit view sees HKEY_LOCAL_MACHINE\Software through its WOW6432Node
// sub-key, as 32-bit programs do on 64-bit Windows; the native view sees the
// registry as it is.
enum class View { Native, Bits32 };

// An open key: which key of which hive, not an OS handle; cheap to copy.
struct Key {
    Hive hive = Hive::LocalMachine;
    View view = View::Native;
    std::string path;  // sub-key path under the hive, '\' separated; empty for the hive itself
    bool valid = false;
};

// Data layout of the value types:
//   string, expandable string: the UTF-8 text, no terminator;
//   multi-string: each text followed by one NUL;
//   dword, qword: 4 or 8 bytes, little-endian;
//   binary and every other type: the bytes as given.
// Setting stores the bytes as given, so a value may hold data that does not
// fit its type; readers check sizes.
struct Value {
    std::string name;  // empty for the key's default value
    uint32_t type = TypeNone;
    std::string data;
};

std::string dwordData(uint32_t number);
std::string qwordData(uint64_t number);
std::string multiStringData(const std::vector<std::string>& texts);
// The texts of multi-string data (a missing last NUL ends the last text).
std::vector<std::string> multiStringTexts(const std::string& data);

// "HKEY_LOCAL_MACHINE" and so on.
const char* hiveName(Hive hive);
// Accepts the full names and HKLM, HKCU, HKCR, HKU, in any case.
bool hiveFromName(const char* name, Hive* hive);
// Splits "HKEY_...\path" into hive and sub-key path; false without a known hive.
bool splitKeyPath(const char* text, Hive* hive, std::string* path);

// The hive itself, always open.
Key rootKey(Hive hive);

// Opens subPath under base; errNotFound when a key on the way is missing. A
// key opened from a 32-bit base stays in the 32-bit view.
int openKey(const Key& base, const char* subPath, View view, Key* key);
// Opens subPath under base, creating the missing keys; *created (may be null)
// tells whether the last key was new.
int createKey(const Key& base, const char* subPath, View view, Key* key, bool* created = nullptr);
bool keyExists(const Key& key);
// Deletes subPath under base (the key itself for an empty subPath) with its
// values; refused with errNotEmpty while it has sub-keys, and for a hive.
int deleteKey(const Key& base, const char* subPath, View view);

// The key's path under its hive as stored: each name in its stored
// spelling, the 32-bit view resolved (Software\WOW6432Node\...).
int storedPath(const Key& key, std::string* path);
// Names of the sub-keys, in their stored spelling, sorted by folded name.
int listSubKeys(const Key& key, std::vector<std::string>* names);
// The values, sorted by folded name.
int listValues(const Key& key, std::vector<Value>* values);

// A null or empty name is the default value.
int getValue(const Key& key, const char* name, Value* value);
// Copies the data into buffer when it fits; otherwise copies nothing and
// returns errMoreData. *size receives the data size, *type the type (either
// may be null, buffer too when capacity is 0).
int queryValue(const Key& key, const char* name, uint32_t* type, void* buffer, size_t capacity, size_t* size);
int setValue(const Key& key, const char* name, uint32_t type, const void* data, size_t size);
int setString(const Key& key, const char* name, const char* text, uint32_t type = TypeString);
int setDword(const Key& key, const char* name, uint32_t number);
int deleteValue(const Key& key, const char* name);

// Readable text forms, shared by the store's files, exports and tools.
// "REG_SZ", "REG_DWORD", ...; an unnamed type as its decimal number.
std::string typeName(uint32_t type);
bool typeFromName(const char* name, uint32_t* type);
// The data of a value as text: quoted escaped texts for the string types,
// 0x-hex for a dword or qword of the right size, "hex:" and byte pairs
// otherwise.
std::string formatData(uint32_t type, const std::string& data);
// Reads formatData's text for the type; false when it is not well formed.
bool parseData(uint32_t type, const char* text, std::string* data);
// One value as a line of an export: name (@ for the default value), '=',
// type and data text.
std::string formatValueLine(const Value& value);
bool parseValueLine(const char* line, Value* value);

// Writes key (its values and all keys below it) in the export form:
//   [HKEY_LOCAL_MACHINE\Software\T]
//   @=REG_SZ "default value"
//   "Ver"=REG_DWORD 0x000000ff
// keys in sorted order, a blank line after each. A hive is written only
// when it holds values; its sub-keys always are.
int exportKeys(const Key& key, std::string* text);
// Creates the keys and sets the values of an export. The whole text is
// checked first: on a malformed line nothing changes, errInvalid is returned
// and *badLine (may be null) receives its number (1-based).
int importKeys(const std::string& text, int* badLine = nullptr);

}  // namespace reg
}  // namespace platform
