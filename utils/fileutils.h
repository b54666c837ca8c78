// Files and folders by UTF-8 name: tests, sizes and times, whole directory
// paths, delete, move, copy and recycle, uniquely named new files, the
// current and temporary folders, and the texts of error numbers. Names are
// the engine's path texts; the platform maps them at each system call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/charstring.h"
#include "utils/error.h"

namespace OrvoUtils {

// A missing or empty name gives false or 0.
bool fileExists(const char* name);
bool isDirectory(const char* name);
// Copies an existing name into destination (cut to size - 1 characters).
bool copyIfExists(char* destination, int size, const char* name);
// Modulo 2^32, as the 32-bit size this reports; 0 on failure.
uint32_t getFileSize(const char* name);
int64_t getOpenFileLength(FILE* stream);
// Seconds since 1970, 0 on failure.
int64_t getFileModificationTime(const char* name);
int64_t getFileAccessTime(const char* name);
bool setFileModificationTime(const char* name, int64_t seconds);
bool setFileAccessTime(const char* name, int64_t seconds);

// A null string when the system cannot say.
CharString getCurrentDirectory();
// The temporary folder with a trailing separator, made once per process.
const char* getTempDirectory();

// Creates every missing folder of path, the last component included. A file
// standing where a folder must be is a failure, and so is a path of
// maxCreatablePath characters or more.
const int maxCreatablePath = 260;
ErrorRef& createPath(ErrorRef& out, const char* path);
// The same with the last component taken as a file name and not created.
ErrorRef& createPathToFile(ErrorRef& out, const char* path);
bool tryCreatePath(const char* path);

ErrorRef& deleteFile(ErrorRef& out, const char* name);
// Replaces an existing target.
ErrorRef& moveFile(ErrorRef& out, const char* source, const char* target);
// Overwrites an existing target, only once the copy is complete; a copy of
// a file onto itself (under any name) fails.
ErrorRef& copyFile(ErrorRef& out, const char* source, const char* target);
// Moves a file or folder into the machine's recycle bin.
ErrorRef& recycleFileOS(ErrorRef& out, const char* name);
// Removes an empty folder.
ErrorRef& removeDirectory(ErrorRef& out, const char* name);

// "(n) " and the system's message; a null string for 0.
CharString systemErrorText(uint32_t number);
CharString formatSystemError(uint32_t number);
// "(n) " and, for n other than 0, the C library's text.
CharString crtErrorText(int number);

// Creates a new empty file (mode 0600) named prefix + 7 random characters + suffix;
// out receives the name. 0, or the error number of the first failure other
// than an existing name (the name tried is then in out).
int createUniqueFile(CharString& out, const char* prefix, const char* suffix);

// Makes the folder holding name the current one and copies it into buffer;
// false (and an empty buffer) for an empty name or a failed change.
bool changeToFileDirectory(const char* name, char* buffer, int size);

}  // namespace OrvoUtils
