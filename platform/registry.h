// The simulated machine's registry: hives of keys holding typed values, kept
// under the system root so that every process using the same root sees the
// same registry.
//
// Key and value names compare case-insensitively as Windows compares them
// (non-ASCII letters too) and keep the spelling they were created with. A
// key name holds at most 255 characters and a value name 16383, counted as
// UTF-16 units. Listings are sorted by the folded name. HKEY_CLASSES_ROOT
// shows HKEY_LOCAL_MACHINE\Software\Classes.
//
// Every change is durable before it is reported done and lands whole, also
// when the process is killed or the disk fills up; writers take a lock shared
// by all processes of the root and give up, naming the holder, when another
// process keeps it too long. The store never follows a symbolic link and reads
// only regular files of a sane size; what it finds damaged it reports with its
// path and leaves in place.
//
// Texts are UTF-8. Results are 0 or an error number of files.h (errNotFound
// for a missing key or value, errNotEmpty for a key that still has sub-keys,
// errInvalid for a name or path the registry cannot hold) or of this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace reg {

// A destination smaller than the value's data.
extern const int errMoreData;
// Something in the store is not as the store writes it: a value file that
// does not parse, a key folder without its name, a link or a special file
// where the store keeps its own. Nothing damaged is removed. The journal of
// an unfinished import damaged on the disk is never finished: the call that
// finds it puts back what its whole lines name, keeps it aside with the
// files its import left, among them the old values that unread lines
// replaced, writes what may remain on standard error and fails with this
// error, lastProblem() saying the same.
extern const int errDamaged;
// Another process held the store's lock for longer than a writer waits,
// making no change meanwhile (or still holds it so, after an earlier writer
// of this process gave up).
extern const int errLockTimeout;
// An import failed half-way, and what it had changed could not all be put
// back: the next use of the store, in any process, puts it back (or, when
// the import could not even be turned back, finishes it) before anything is
// read. lastProblem() says which.
extern const int errUnfinished;

// What the calling thread's last failed call found, one line each: damaged
// files with their paths, the process holding the lock, what is wrong with a
// line of an import. Empty after a call that found nothing to say.
std::string lastProblem();
// Whether the store itself wrote lastProblem() to standard error as it found
// it (the account of a damaged journal, said whatever the caller does): a
// caller that reports its failures has nothing more to say.
bool lastProblemSaid();
// The reason of a failed call, as one line for a person: what the store found
// (lastProblem, its lines joined by "; "), else the error number's text.
std::string failureReason(int error);

// How long a writer waits for the lock before it says on standard error which
// process holds it and how long it may still wait, and how long one process
// may keep it, changing nothing in the store, before the writer gives up with
// errLockTimeout. Writers that take turns with the lock make no writer give
// up. Once one has given up, every later writer of this process is refused
// at once (errLockTimeout, naming the holder) while that same process keeps
// the lock, still changing nothing.
void setLockWait(int noticeMilliseconds, int limitMilliseconds);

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
const size_t maxValueData = size_t(16) << 20;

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
// A key's or value's name in the form names compare in: two spellings of one
// name give one text.
std::string comparableName(const std::string& name);
// Accepts the full names and HKLM, HKCU, HKCR, HKU, in any case.
bool hiveFromName(const char* name, Hive* hive);
// Splits "HKEY_...\path" into hive and sub-key path; false without a known hive.
bool splitKeyPath(const char* text, Hive* hive, std::string* path);

// The hive itself, always open.
Key rootKey(Hive hive);

// Opens subPath under base; errNotFound when a key on the way is missing,
// errInvalid for a subPath that starts with a separator. A key opened from a
// 32-bit base stays in the 32-bit view.
int openKey(const Key& base, const char* subPath, View view, Key* key);
// Opens subPath under base, creating the missing keys; *created (may be null)
// tells whether the last key was new.
int createKey(const Key& base, const char* subPath, View view, Key* key, bool* created = nullptr);
// createKey and setValue as one change: missing keys appear together with
// the value in the last one, or nothing changes, also when the process is
// killed.
int createKeyAndSetValue(const Key& base, const char* subPath, View view, const char* name, uint32_t type,
                         const void* data, size_t size);
bool keyExists(const Key& key);
// Deletes subPath under base (the key itself for an empty subPath) with its
// values; refused with errNotEmpty while it has sub-keys, and for a hive.
int deleteKey(const Key& base, const char* subPath, View view);

// The key's path under its hive as stored: each name in its stored
// spelling, the 32-bit view resolved (Software\WOW6432Node\...).
int storedPath(const Key& key, std::string* path);
// Names of the sub-keys, in their stored spelling, sorted by folded name.
// With damaged sub-keys: errDamaged, and names holds the readable ones.
int listSubKeys(const Key& key, std::vector<std::string>* names);
// The values, sorted by folded name. With damaged values: errDamaged, and
// values holds the readable ones.
int listValues(const Key& key, std::vector<Value>* values);

// A null or empty name is the default value. The data is in the store's
// layout below; the Windows API's form and sizes are the utilities' business.
int getValue(const Key& key, const char* name, Value* value);
// Data of more than maxValueData bytes is refused with errInvalid.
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
// *why (may be null) receives what is wrong with a line that does not parse.
bool parseValueLine(const char* line, Value* value, std::string* why = nullptr);

// Writes key (its values and all keys below it) in the export form:
//   [HKEY_LOCAL_MACHINE\Software\T]
//   @=REG_SZ "default value"
//   "Ver"=REG_DWORD 0x000000ff
// keys in sorted order, a blank line after each. A hive is written only
// when it holds values; its sub-keys always are. A key deleted by another
// process during the walk is left out; a damaged or unreadable one is left
// out too, the walk goes on and the result is its error, lastProblem()
// naming every such file.
int exportKeys(const Key& key, std::string* text);
// The whole registry in the export form: HKEY_LOCAL_MACHINE (which holds
// HKEY_CLASSES_ROOT), HKEY_CURRENT_USER and HKEY_USERS.
int exportRegistry(std::string* text);

// One key of an import and the values to set in it.
struct ImportKey {
    Hive hive = Hive::LocalMachine;
    std::string path;
    std::vector<Value> values;
};
// Reads the export form. On a malformed line: false, *badLine receives its
// number (1-based) and *why what is wrong with it (either may be null).
bool parseImport(const std::string& text, std::vector<ImportKey>* keys, int* badLine = nullptr,
                 std::string* why = nullptr);
// Creates the keys and sets the values of an export as one change: all of
// it lands or nothing changes, also when the process is killed or the disk
// fills up (errUnfinished when undoing a failed landing failed as well). A
// malformed text changes nothing and gives errInvalid, *badLine and
// lastProblem() as parseImport gives them.
int importKeys(const std::string& text, int* badLine = nullptr);

}  // namespace reg
}  // namespace platform
