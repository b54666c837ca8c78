// The simulated machine's root folder and the mapping of the engine's
// Windows-style path texts to paths of this system.
#pragma once

#include <string>

namespace platform {

// The folder named by ZELAN_SYSTEM_ROOT, or the default for this user;
// created (mode 0700) on first use. Read anew on every call, so that a test
// can switch roots by setting the variable.
std::string systemRoot();
// The same folder, without creating it.
std::string systemRootPath();

// Makes a relative ZELAN_SYSTEM_ROOT, and a relative temporary folder
// (TMPDIR), absolute in this process's environment, as the kernel resolves
// them from the current folder (a ".." after a link leads where the link's
// target is): the processes it starts, in other folders, then find the same
// machine and the same temporary folder. Every program calls it once at its
// start. 0, or an error number when the current folder cannot be told
// (*why then says so).
int settleSystemRoot(std::string* why);
// The temporary folder (TMPDIR, else /tmp) as the installer's run keeps its
// own files and the program copy of an uninstall in it: refused when
// another user could rename or replace them (the folder or one above it,
// its links resolved, belongs to another user, or others may write it and
// it is not sticky); else named in this process's environment as the file
// system has it, so that a link on the way cannot be turned elsewhere
// later. 0, or an error number with *why saying what is wrong. A folder
// that does not exist is left to the steps that use it.
int settleTemporaryFolder(std::string* why);

// Maps a path text at an OS call: '\' becomes '/'; "X:\..." (or "X:" alone)
// goes under drive_x/ of the system root (both made when missing), its "." and ".." parts resolved
// so that nothing climbs above the drive; a path beginning with one '\' or
// '/' is an absolute path of this system; anything else is relative to the
// current folder. A network path (a leading pair of separators) names
// nothing here and, like a null text, maps to "", which no call finds.
std::string nativePath(const char* path);
// The same mapping for an operation that only looks or reads: it makes
// neither the system root nor a drive folder (a path on a drive that is not
// there is simply not found).
std::string nativePathForReading(const char* path);

// Whether the path maps to a place on one of the machine's drives: below a
// drive folder of the system root (a drive path other than a drive itself;
// a native path only when it lies there without "." or ".." parts), and no
// link on the way to it leads out of the root.
bool mapsOntoDrive(const char* path);
// What mapsOntoDrive tells of every path in the folder whose last part is a
// plain name (not "." or ".."), with the folder's links resolved once for
// all of them.
bool entriesMapOntoDrive(const char* folder);

// The drive path of the place a folder is as the file system has it: its
// deepest folder that exists, with every link resolved (a link to a folder
// not made yet by its target), then the parts that do not exist yet. Empty
// when that place lies on none of the drives, or cannot be told.
std::string resolvedDrivePath(const char* folder);

// The same with only the links that this process's user or the
// administrator owns resolved: a link of another user stays a part of the
// path, as one whose folder does not exist (HeldPlace::take takes it so,
// and its place then refuses what stands there).
std::string resolvedDrivePathByOwnLinks(const char* folder);

// The drive folder of a letter (drive_c for 'C' or 'c').
std::string driveFolder(char letter);

// The letters (upper case, in order) of the simulated machine's drives:
// the drive_x folders of the system root, and C, which always exists.
std::string driveLetters();

// The Windows path of a path of this system that lies on a simulated drive:
// drive_c/a/b becomes "C:\a\b", the drive folder itself "C:\". Empty
// for a path outside the drives (or one that climbs out of them).
std::string windowsPath(const std::string& native);

}  // namespace platform
