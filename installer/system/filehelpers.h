// The installer's own file routines over UTF-8 names: the program's path,
// wrappers of the C library's file calls, folders of a path, whole files and
// text-line files, removal of folder chains, trees and matching files, the
// temporary folder, extensions, a hexadecimal codec and bounded texts.
// Removal never follows a symbolic link out of the tree it works on, never
// enters another mount, and never removes a drive, the system root or a
// folder of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "utils/bytebuffer.h"

// Texts of the module's fixed buffers: at most 1559 characters.
const int textBufferSize = 1560;

// Kept from the start of the program (at most 1559 characters).
void setProgramPath(const char* path);
const char* getProgramPath();

FILE* openPipeUtf8(const char* command, const char* mode);
int closePipe(FILE* pipe);
FILE* openFileUtf8(const char* path, const char* mode);
// 0 on success, -1 on failure.
int renameFileUtf8(const char* oldPath, const char* newPath);
int unlinkFileUtf8(const char* path);
int removeFileUtf8(const char* path);
int removeFolderUtf8(const char* path);

// Creates the missing folders of path up to its last separator; *count (may
// be null) receives how many were made. 0 on success, -1 on failure; *why
// (may be null) then receives what refused a folder before the system was
// asked (a path too long), else stays as it is.
int makeDirectories(const char* path, int* count, std::string* why = nullptr);
int makePath(const char* path);
// Makes the missing folders of the file at path (a drive path) as an
// installation makes the folders of its files: each in the one held above
// it, from the drive's folder down, never through a link at the name of a
// part that was missing. The way to them goes through no symbolic link of
// another user's (platform::errLinkOfOtherUser) and stays on the machine's
// drives (platform::errOutsideMachine); a file in a folder's place fails
// with platform::errNotFolder. 0 when the folder stands (made or not), or
// the error, with *why (may be null) saying it.
int makeFoldersOfFile(const std::string& path, std::string* why);

// 0 with the file's bytes and size, or -1.
int readWholeFile(const char* path, int64_t* size, OrvoUtils::ByteBuffer& buffer);
// Replaces the file's content by the text (without a terminator), whole or
// not at all; 0 when every byte was written.
int writeTextFile(const char* path, const char* text);
// Appends the file's lines, line ends cut off; the list's count or -1.
int readTextLines(const char* path, PArray<OrvoUtils::CharString>& lines);
// Each entry and "\n"; the number of lines written, -1 for a null path, an
// empty list or a file that cannot be opened. Without append the file is
// replaced whole or not at all (-1, its old text kept).
int writeTextLines(const char* path, const PArray<OrvoUtils::CharString>& lines, bool append);

// Removes an empty folder and each ancestor that holds nothing else; the
// number of levels removed. A folder on the drives is reached from its
// drive's folder down, through no other user's symbolic link: one on the
// way to it removes nothing, and *refusedLink (may be null) names it.
int removeEmptyFolderChain(const char* path, std::string* refusedLink = nullptr);
// Deletes a file or a folder with everything in it.
bool deleteTree(const char* path);
// Deletes the files matching a wildcard pattern (a name, no separators) in
// folder and all its sub-folders, and with removeFolders the folders that
// end up empty; the number of deletions tried, -1 for bad arguments or a
// folder that is missing or a link.
int removeMatchingFiles(const char* folder, const char* pattern, bool removeFolders);

// Null when a path read from a log or a backup may be acted on: a full path
// (a drive or this system's root) without "." or ".." parts, so that it
// names exactly the place that was recorded, and something below the root.
// A folder's path may end with a separator, a file's not. Otherwise the
// reason.
const char* unfitRecordedPath(const char* path, bool folder = false);
// The same, and also the reason when the path does not lead onto one of the
// machine's drives (a path of the host): what a change may act on.
const char* unfitMachinePath(const char* path, bool folder = false);

// Resolves the "." and ".." parts of a full path (a drive, or this system's
// root) by its text alone, as Windows does, with '\' separators and no
// doubled ones; a ".." at the drive's root stays there (C:\..\x is C:\x).
// A path that is not full stays as it is.
void resolveDotParts(std::string* path);
// Whether the text has a "." or ".." part between its separators.
bool hasDotParts(const std::string& path);
// Where the last '\' or '/' of the text is, or npos.
size_t lastSeparator(const std::string& path);
// The form in which two places of the machine compare by their text: '/'
// and '\' alike, a run of separators as one (a leading pair, which names a
// network place, stays), the "." and ".." parts of a full path resolved,
// and ASCII letters without regard to case, as Windows compares them.
std::string placeKey(const std::string& path);
// The key of the note that an installation made the folder at path
// (platform::noteFolder), kept until an uninstall removes the folder or
// finds it holding what others put there: a later run that finds that very
// folder records it as made, as the run that made it did, so that the last
// uninstall to need it removes it once empty.
std::string madeFolderKey(const std::string& path);
// The keys of the notes that an installation keeps, while it runs, of what
// it puts where nothing stood: each folder it makes for its files
// (platform::noteFolder, before anything goes into it, with the product's
// name), and each file of BackupExisting it writes (platform::noteOpenFile,
// before the file has its name, with its content's digest). A run after a
// kill takes that very file as no original, and that very folder, where it
// is the same product's, as made, as the run killed would have, so that
// the uninstall removes both. Once the run's action log is in place,
// naming them, the notes go.
std::string filesFolderKey(const std::string& path);
std::string writtenFileKey(const std::string& path);
// A folder that an installation made, or that the uninstall of one kept for
// what others put in it, stays the folder of the products it names (their
// full names; the uninstall of a product that an installation replaced
// names both): a later installation of one of them that finds that very
// folder (platform::noteFolder) takes it as its own again, as the one that
// made it did, and its uninstall's wildcards act in it. Another product, or
// a folder put in its place, has no such claim. A name that holds a line
// end or a NUL is never noted: one note line is one name. Names compare
// without regard to ASCII case, as the registry's keys do.
void noteProductFolder(const std::string& path, const std::vector<std::string>& products);
// Whether the folder at path is that very folder noted for one of products,
// and still the administrator's: one that another user was given is theirs.
bool isProductFolder(const std::string& path, const std::vector<std::string>& products);
// The products that very folder is noted for while it is the
// administrator's, in the order they were noted; none otherwise.
std::vector<std::string> productFolderNames(const std::string& path);
// Whether the folder at path, which an installation of one of products
// recorded as made, is that very folder, so that it may be noted as theirs:
// the administrator's, and noted as made (notedAsMade: madeFolderKey) or as
// one of theirs, or lying in one of theirs where nobody else could have put
// another folder at its place (every folder on the way the administrator's
// and written by nobody else). Another user's folder at its path, or any
// other that was put there, is not.
bool isMadeProductFolder(const std::string& path, const std::vector<std::string>& products, bool notedAsMade);
void forgetProductFolder(const std::string& path);
// Whether two paths name one place: by their text, or, when both lead to
// something, by what they lead to with every link followed.
bool sameResolvedPlace(const std::string& first, const std::string& second);
// unfitMachinePath of the path with its "." and ".." parts (when it has
// any) resolved into *path: the place a change may act on and the uninstall
// then finds, or the reason why it may not (climbing above its drive, or a
// file's path whose last part is "." or "..", which names a folder).
const char* unfitMachinePlace(std::string* path, bool folder = false);

// The temporary folder without trailing separators; 0, or 1 when it does
// not fit.
int getTempPathUtf8(char* buffer, int size);
// Cuts the file name's last extension; 1 when it cut.
int stripExtension(char* path);

int hexDigitValue(char c);
// Up to byteCount bytes from pairs of hex digits (a NUL ends early); 0, or
// -1 for a null argument, a lone last digit or a character that is no digit.
int hexDecode(unsigned char* buffer, int byteCount, const char* text);
// Two lower-case digits per byte and a terminator; -1 when it does not fit.
int hexEncode(char* buffer, int bufferSize, const unsigned char* bytes, int count);

// Two spellings of one Windows path: letters of either case, either
// separator, separators repeated.
bool samePathText(const std::string& a, const std::string& b);

// Where the last of the texts begins when they all occur in that order.
const char* findTextsInOrder(const char* text, const char* const* texts, int count);
void lowerCaseInPlace(char* text);

// Bounded texts in buffers of textBufferSize bytes.
int copyToTextBuffer(char* destination, const char* text);
int textBufferLength(const char* buffer);
void appendToTextBuffer(char* destination, const char* text);
OrvoUtils::CharString concatTexts(const char* a, const char* b, const char* c);
