// What the sources behind platform/files.h share among themselves; each is
// described where it is defined. Nothing else includes this.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace platform {

// Declared only, so this header does not need files.h.
struct FileInfo;

namespace posix {

// Declared only, so this header does not need places.h.
class Place;

// files.cpp
void describe(const struct stat& st, FileInfo* info);
// Returns a descriptor or minus the error, while most of the others here return the error itself.
int openRegular(const char* native, int mode, mode_t created, bool folderOk, bool ownLinksOnly = false);
// The text before the last slash: "." when there is none, and "/" for a name at the top.
std::string parentOf(const std::string& native);
// A lone "/" is kept.
std::string withoutTrailingSlashes(std::string native);
// 0, or ENOENT when the path has no native form.
int mapped(const char* path, std::string* native);
// Eight random letters or digits between prefix and suffix; either of them may be null.
std::string randomName(const char* prefix, const char* suffix);
// 0, the write error, or ENOSPC when a write makes no progress.
int writeAll(int fd, const char* data, size_t size);

// heldfolders.cpp
// One part of a path: the name of an entry of a folder.
bool isEntryName(const char* name);

// siblings.cpp
int createSibling(int dir, mode_t mode, std::string* temp, int* error, bool locked = true);
int replaceWithSibling(int fd, int dir, const std::string& temp, const std::string& name, bool noReplace);
mode_t runnable(mode_t permissions);
bool keptPermissions(int dir, const char* name, bool follow, bool noRisky, mode_t* permissions);
int openSiblingIn(int dir, const char* name, int mode, unsigned flags, std::string* temp, bool locked);
int linkDescriptor(int fd, int dir, const char* name);
void clearKilledWriters(int dir);

// safeplaces.cpp
bool sameFile(const struct stat& a, const struct stat& b);
bool holdsRoot(const struct stat& entry);
bool isSystemFolder(const struct stat& parent, const struct stat& entry);
bool holdsSystemState(int fd);
bool isMountPoint(int parentFd, int fd);
bool isSystemFolderIn(const Place& place);
bool isOwnLink(const struct stat& st);
int openOwnLinkedFolder(const std::string& native, const std::string& checkedAs);
int openBelowBase(const char* base, const char* path, bool whole, int* fd, std::string* last);
int driveFolderOf(const char* path, std::string* drive);

// pathchanges.cpp
int renameNoReplaceAt(int fromDir, const char* fromName, int toDir, const char* toName);

// wholefiles.cpp
int writeWholeAt(int dir, const std::string& name, bool namesFolder, const void* data, size_t size, int mode);

// copies.cpp
int copyInto(const char* from, int dir, const std::string& target, bool namesFolder, bool failIfExists, int mode);
// Leaves in open; the target changes only once the copy is complete.
int copyOpenInto(int in, int dir, const std::string& target, bool namesFolder, bool failIfExists, int mode);
// Keeps the source's permissions and replaces a file already at the target.
int copyOpenTo(int in, const char* to);

}  // namespace posix
}  // namespace platform
