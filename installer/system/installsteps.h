// What the installation steps share: reading their elements of the
// description and recording each change in the action log.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

class ActionLog;
class PXML;
class FixedStringList;
class Installer;
class InstallerUI;
class PConsole;

namespace installsteps {

// For every element of that name anywhere in the description whose
// Condition holds, in document order: change for each of its children
// whose Condition holds, until it returns false (the rest of that element
// is passed over); then the detail lines are flushed.
void forEachChild(Installer& engine, const PXML& description, const char* elementName, InstallerUI* ui,
                  const std::function<bool(int child)>& change);

// Tag names of a step's children compare without regard to ASCII case.
bool tagIs(const char* tag, const char* word);

// Why the ModifyFiles step passes over a child of these fields, or null
// when it carries the child out.
const char* modificationSkipped(const char* tag, const char* path, const char* command, const char* text);

// The text expanded (no more than size - 1 bytes, as the step's buffer
// holds); false when it does not fit, which the expansion logs. An empty
// text stays empty.
bool expandInto(Installer& engine, const char* text, int size, std::string* out);
// The text with doubled separators dropped ("\\" or "/" followed by another).
std::string withoutDoubleSeparators(const std::string& text);
// The path trimmed, with '\' separators and no repeated ones.
std::string normalizedPath(const std::string& path);

// The size of the buffer that an undo entry gets when it goes into the log
// behind keyword: an entry that would make the record too long for the log
// is refused by the change itself, before it changes anything.
int undoBufferSize(const char* keyword);

// Whether the record can be written: its fields hold no TAB or line break
// and the line fits the log. Checked before a change whose record the step
// makes itself; *why says what is wrong.
bool canRecord(std::string* why, std::initializer_list<const char*> fields);

// Writes the record of a change that was made. True when it is in the log
// (or there is no log); false, with the reason in *why, when it could not
// be written or the log failed before (a full disk): the caller then takes
// the change back, since an uninstall would never undo it.
bool recordChange(ActionLog* log, std::string* why, std::initializer_list<const char*> fields,
                  const char* undoText = nullptr);

// A change that was made but could not be recorded, and so was taken back:
// to the engine's log and its error list.
void reportUnrecorded(PConsole* log, FixedStringList* errors, const std::string& what, const std::string& why);

// A child that a step passes over because it lacks what it needs.
void logSkipped(PConsole* log, const char* element, const char* tag, const char* why);

// Asks the user interface to show the detail lines given so far.
void flushDetails(InstallerUI* ui);

}  // namespace installsteps
