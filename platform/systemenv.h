// The simulated machine's system environment: the variables every process
// of the machine starts with, kept in the registry like Windows keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The key under HKEY_LOCAL_MACHINE that holds the system variables.
extern const char* const systemEnvironmentKey;

struct EnvironmentSeed {
    const char* name;
    uint32_t type;  // reg::TypeString or reg::TypeExpandString
    const char* value;
};
// The variables a new registry starts with: the usual Windows folders on C:.
const EnvironmentSeed* defaultSystemEnvironment(size_t* count);

// Adds to this process's environment every system variable it does not have
// yet (names compare case-insensitively, as on Windows); expandable values
// are expanded first. *added (may be null) receives the number added.
int mergeSystemEnvironment(int* added = nullptr);

// Whether the process variable of that name (any case) belongs to the
// simulated machine's workings (ZELAN_SYSTEM_ROOT), which the programs of the
// machine neither see nor set.
bool isMachineVariable(const std::string& name);

// The process variable of that name: the exact spelling first, then any
// spelling that differs only in ASCII case, as Windows finds it; false when
// there is none or it is a machine variable.
bool findEnvironmentVariable(const std::string& name, std::string* value);

// Replaces each %NAME% by the value of the process variable NAME (found
// case-insensitively); references to unset variables, a lone '%' and "%%"
// stay as they are.
std::string expandEnvironmentStrings(const char* text);

// Makes the folders that the variables of defaultSystemEnvironment name
// (C:\Program Files, C:\ProgramData, C:\Windows, C:\Users\Public, the
// user's folders, ...), which every machine has, where they are missing, so
// that no installation takes them for its own. One that cannot be made (a
// file, or a link that leads off the machine, in its place) is left as it
// is, and the others are made all the same. 0, or the error of the first
// that could not be made (*problem, may be null, then names it and why).
int makeSystemFolders(std::string* problem = nullptr);
// makeSystemFolders, once per process and system root: what every program
// does when it opens the machine. Nothing that fails stops it.
void makeMissingSystemFolders();

// The machine's common program files folder, C:\Program Files\Common Files,
// created when missing: 0, or an error number.
int commonProgramFilesFolder(std::string* folder);

}  // namespace platform
