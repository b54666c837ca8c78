// Helpers of the Windows engine's settings operations (environment, ini
// values, shortcuts), open to their tests.
#pragma once

#include <string>

class FixedStringList;
class InstallerUI;

// The value of key in section as the ini editor finds it (section without
// regard to ASCII case, key as written); true when it is not empty. A value
// longer than size - 1 bytes gives false and leaves buffer empty, rather
// than a cut value.
bool readIniValue(const char* file, const char* section, const char* key, char* buffer, int size);

// Whether two folder texts name the same folder: compared by what they
// reach on the disk, so that spelling, separators and links do not matter.
// Folders that cannot be examined count as different.
bool isSameFolder(const char* first, const char* second);

// Shortcut files; true when the file was saved. runElevated: bit 0 asks for
// elevation. Null texts count as absent.
bool createLinkShortcut(const char* path, const char* target, const char* description, const char* arguments,
                        const char* startFolder, const char* iconPath, int runElevated);
bool createUrlShortcut(const char* path, const char* address);

// The report of one change: with a user interface, the line (cut to limit
// characters) goes to its detail lines and, when the change failed, to the
// error list failedInto (null: none, or the change succeeded).
void reportSettingChange(InstallerUI* ui, const std::string& line, size_t limit, FixedStringList* failedInto);

// Whether a text can stand in a TAB-separated undo entry that is kept as
// one line: no TAB, CR or LF.
bool recordable(const std::string& text);

// Copies an undo entry into the caller's buffer (when there is one); false,
// with the buffer emptied, when it does not fit whole.
bool putUndoEntry(char* undo, int undoSize, const std::string& entry);

// The fields of an undo entry: the keyword up to the first TAB, then each
// field up to the next TAB, runs of TABs separating them; the last field
// asked for takes the rest of the entry.
std::string entryKeyword(const char* entry, const char** rest);
std::string nextEntryField(const char** rest);
