// Notes a program keeps in the system root's own state, where no other user
// of the machine can write: which file it put where, so that a later run
// can tell that very file from another that merely has the same name.
#pragma once

#include <string>

namespace platform {

struct FileInfo;

// Keeps under key (any text) the text and the identity of the plain file at
// path (its device and file number, size and modification time; a link at
// path is no such file), replacing what was kept under key before. 0, or an
// error number.
int noteFile(const std::string& key, const char* path, const std::string& text);

// The text kept under key; false when nothing is.
bool readFileNote(const std::string& key, std::string* text);

// Whether the file now at path is the very file noted under key: the same
// file (not a copy), with the size and modification time it had.
bool isNotedFile(const std::string& key, const char* path);
// The same for the file that info tells of, as Folder::info or
// Folder::openForReading gave it: a file looked at in a folder held.
bool isNotedFile(const std::string& key, const FileInfo& info);

// The same for the folder at path (a link there is no folder), known by
// its device, file number and birth time, not by its other times, which
// what it holds changes. Where the file system keeps no birth time, no
// folder is noted (errInvalid) and what key held is dropped. Unsynced, the
// note is not waited for to reach the disk (a power cut may lose it): one
// of many made as their folders are, which are not synced either.
int noteFolder(const std::string& key, const char* path, const std::string& text, bool synced = true);
// A note whose folder is gone from path, or is another one now, is dropped.
bool isNotedFolder(const std::string& key, const char* path);

// The same for the file open in file, by File::identity: a file that its
// writer notes before it gives the file its name is known after a kill as
// that writer's, whatever the kill left it with, and only while it is that
// very file, its owner, size and times unchanged. Such a note is not
// synced to the disk, as the file is not: a power cut may lose it.
class File;
int noteOpenFile(const std::string& key, const File& file, const std::string& text);
// *text (may be null) receives the text kept with it.
bool isNotedOpenFile(const std::string& key, const File& file, std::string* text = nullptr);

// Keeps the text under key with no file or folder to it: what a run tells a
// later one, whatever is on the disk then. It has reached the disk when this
// returns. 0, or an error number.
int noteText(const std::string& key, const std::string& text);

// Drops what is kept under key; nothing kept is no error.
void forgetFileNote(const std::string& key);

}  // namespace platform
