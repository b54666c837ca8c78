// Files and folders. Paths are the engine's texts (UTF-8, Windows style or
// native); every operation maps them with nativePath. Failures are system
// error numbers (0 = success); errorText turns one into "(%d) text".
//
// What creates, writes, renames, removes or changes an entry of a path in
// the system root (a drive path, or a native one there) stays in the root:
// links on the way may lead anywhere in it, but when the folder the change
// would act in lies outside the root, it fails with errOutsideMachine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Error numbers callers compare against.
extern const int errNotFound;
extern const int errAlreadyExists;
extern const int errAccessDenied;
extern const int errNotEmpty;
extern const int errNoSpace;
extern const int errInvalid;
extern const int errIsFolder;
extern const int errNotFolder;
extern const int errBusy;
// A pipe, socket or device where a file was to be read, copied or written:
// refused before anything waits on it. (A device such as /dev/null may be
// opened to be written only.)
extern const int errNotRegular;
// A part of a path that was to be a real folder is a symbolic link.
extern const int errLinkInPath;
// A path in the system root whose folder, links resolved, lies outside it:
// nothing is created, written, renamed or removed there.
extern const int errOutsideMachine;
// A symbolic link on the way that another user owns, where only links of
// this process's user or the administrator are followed.
extern const int errLinkOfOtherUser;
// A folder held from when it was taken no longer stands at its path:
// something else (another folder, a link) was put there since.
extern const int errFolderReplaced;

// The system's message for an error number, without prefix.
std::string errorMessage(int error);
// False for a number the system has no message of its own for.
bool errorHasMessage(int error);

struct FileInfo {
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;      // the name itself is a symbolic link
    bool isSpecial = false;   // neither file nor folder: a pipe, socket or device
    bool readOnly = false;    // no write permission for anyone
    // Another user than this process's owns it, or its group or everyone may
    // write it: its content is not this user's alone.
    bool othersMayWrite = false;
    bool hidden = false;      // the name begins with '.'
    int64_t size = 0;
    int64_t modified = 0;     // seconds since 1970
    int64_t modifiedNs = 0;   // nanoseconds within the second
    int64_t accessed = 0;
    int64_t created = 0;      // status-change time where creation is unknown
    // When the file last changed in any way (content, times, name, rights):
    // the system sets it, no user can set it back.
    int64_t changed = 0;      // seconds since 1970
    int64_t changedNs = 0;    // nanoseconds within the second
    // Together they name the file itself: two paths of one file give the
    // same pair.
    uint64_t volumeId = 0;
    uint64_t fileId = 0;
    // Who owns it and who may read, write or run it: what a file put back in
    // its place must have again.
    uint32_t permissions = 0;  // 07777 bits
    uint32_t ownerId = 0;
    uint32_t groupId = 0;
};

// Follows symbolic links unless noFollow is set. error receives the reason
// when the entry does not exist or cannot be examined (may be null).
FileInfo fileInfo(const char* path, bool noFollow = false, int* error = nullptr);
// A symbolic link (info taken with noFollow) that this process's user or
// the administrator owns: where it leads is their choice, and a read as
// OpenOwnLinksOnly reads follows it.
bool isOwnLink(const FileInfo& info);
// A folder itself (info taken with noFollow, no link) that this process's
// user or the administrator owns: no other user made it, nor may change who
// writes in it.
bool isOwnFolder(const FileInfo& info);
// The same for a file itself, a regular one: no other user made it.
bool isOwnFile(const FileInfo& info);

// Open modes of File::open.
enum OpenFlags : unsigned {
    OpenRead = 1,
    OpenWrite = 2,
    OpenCreate = 4,      // create when missing
    OpenExclusive = 8,   // with OpenCreate: fail when it exists
    OpenTruncate = 16,
    OpenAppend = 32,
    OpenPrivate = 64,    // with OpenCreate: a new file only its owner may read or write
    // With File::createSibling and mode -1: of the permissions taken from the
    // file at the target, the set-user-id and set-group-id bits and write
    // permission for everyone are not kept.
    OpenNoRiskyKeptBits = 128,
    // With File::createSibling: the new file has no name in the folder until
    // File::putInPlace gives it one, so that a process killed while it
    // writes leaves nothing behind; *created is then empty. Where the
    // folder's file system cannot make such a file, it is named as without
    // the flag.
    OpenUnnamed = 256,
    // With File::createSibling and mode -1: a symbolic link at the target
    // lends the new file no permissions, only a regular file there does
    // (0644 as where there is none).
    OpenNoKeptBitsThroughLink = 512,
    // With File::createSibling, Folder::createSibling and
    // Folder::createUnnamed: the new file is a program, so each permission
    // to read it (given by mode or kept) brings the one to run it.
    OpenRunnable = 1024,
    // With File::createSibling and Folder::createSibling and mode -1: the
    // new file is a program of the writer's own, which others must not be
    // able to change: it keeps no owner or group of the file it replaces,
    // and of that file's permissions no set-id bit and no write permission
    // but the owner's.
    OpenOwnProgram = 2048,
    // With OpenRead alone: a symbolic link on the way (a folder's or the
    // file's own) is followed only where this process's user or the
    // administrator owns it; another user's fails with errLinkOfOtherUser.
    // In the system root the rule holds from the drives down, in the
    // temporary folder from that folder down.
    // What the administrator reads for a copy is then never a file that
    // another user pointed it to, which that user may not read.
    OpenOwnLinksOnly = 4096,
};

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    // Opens a regular file (or, for reading, a folder; for writing only, a
    // device); anything else fails with errNotRegular at once, never waiting
    // for a pipe's other end.
    int open(const char* path, unsigned flags);
    // Makes a new file beside target as createSiblingFile does and keeps it
    // open for reading and writing (at its end with OpenAppend in flags), so
    // that what is written goes into the file made, whatever is put at its
    // name meanwhile. *created receives its name in the target's path style.
    // The file is locked as its writer's from its making until this object
    // is destroyed or opens another file (close does not end the lock):
    // keep the object until the file has been renamed into its place, so
    // that no other process takes it for a killed writer's. The first such
    // file that a process makes in a folder removes the ones there that
    // writers which no longer hold them left (killed before their rename),
    // where they are this user's regular files with no other name.
    int createSibling(const char* target, int mode, std::string* created, unsigned flags = 0);
    // Puts the file that createSibling made for target (created: the name
    // it gave, empty for an unnamed one) in target's place, replacing what
    // is there; a link there is replaced, never followed. An unnamed file
    // takes target's name at once where nothing has it, so that it never
    // has another name; where something has, it is first named beside
    // target as createSibling names its files (a writer killed before the
    // rename leaves it to the next one in the folder to remove), then
    // renamed over target. The file stays open; flush it first.
    int putInPlace(const char* target, const std::string& created);
    // Opens a log that only this user may read (mode 0600) at a path of this
    // system (not mapped), in a folder that others may write to: emptied, or
    // with append at its end. A symbolic link is never followed and nothing
    // is written that is not this user's own regular file with a single
    // name; when the name is taken by anything else, a new file with a
    // unique name beside it is made instead ("_" and random characters
    // before the extension). *opened receives the path of the file now open.
    int openPrivateLog(const char* path, bool append, std::string* opened);
    bool isOpen() const { return handle >= 0; }
    int close();

    // Reads until n bytes or the end of the file; *got receives the count.
    int read(void* buffer, int64_t n, int64_t* got);
    // The same at offset, leaving the position: threads may read one file
    // side by side.
    int readAt(int64_t offset, void* buffer, int64_t n, int64_t* got) const;
    // Writes all n bytes or fails (a full disk is an error, never a short
    // write); *written receives the bytes that did reach the file.
    int write(const void* buffer, int64_t n, int64_t* written = nullptr);
    // Seeks from the start (0), the current position (1) or the end (2).
    int seek(int64_t offset, int whence, int64_t* position = nullptr);
    int64_t position() const;
    int64_t size() const;       // -1 on failure
    // What tells this very file from every other, whatever name it has, or
    // none yet: its device, file number and birth time (where the file
    // system keeps one; a file made where another was removed may get its
    // number, never its birth), with its owner, size and modification time,
    // which its content does not change without. "" when it cannot be told.
    std::string identity() const;
    int truncate(int64_t size);
    int flush();                // to the disk
    // Takes the room for length bytes at offset on the disk, the file's size
    // left as it is, so that writing them later cannot fail for want of
    // space; a limit on the size of this process's files is heeded too. 0,
    // or the error that writing them would meet. Where the file system
    // cannot take room ahead, 0: the writes themselves will tell.
    int reserve(int64_t offset, int64_t length);

    // Maps length bytes at offset (page-aligned or not); a range past the end
    // of the file is refused. copyOnWrite maps privately.
    int map(int64_t offset, int64_t length, bool writable, bool copyOnWrite, void** address);

private:
    friend class Folder;
    void releaseLock();

    long handle = -1;
    long lockHandle = -1;  // holds the lock of a file that createSibling made
};

// A folder held open, in which many entries are examined, read, replaced
// and removed by their names. The check that keeps every change of a path in
// the system root there is made once, when the folder is opened; what
// follows acts in the folder found then, whatever is put at its path
// meanwhile, and never follows a link at an entry's name. A name is one part
// of a path: not empty, ".", "..", and without a separator (errInvalid).
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();

    // Opens the folder that path names, links on the way followed. A path
    // in the system root whose folder lies outside it, links resolved, fails
    // with errOutsideMachine; errNotFolder when it is no folder.
    int open(const char* path);
    // Opens the folder at path as removeBelow reaches it: no symbolic link
    // in a part of path below base is followed but one that isOwnLink tells
    // of (errLinkInPath for another, or for a part that is no folder), and
    // errInvalid when path does not lie below base.
    int openBelow(const char* base, const char* path);
    // The same from the folder of the drive that path names by its text (a
    // drive path, or a native path in a drive folder of the system root;
    // errInvalid for another), as removeOnDrive reaches what it removes;
    // the drive's folder itself is not opened so (errInvalid).
    int openOnDrive(const char* path);
    // Opens the folder that path names to read its files (openForReading),
    // links on the way followed as OpenOwnLinksOnly follows them: only
    // where this process's user or the administrator owns them (another
    // user's fails with errLinkOfOtherUser). Held for reading: it is not
    // checked to lie in the system root, so nothing is changed in it.
    int openOwnLinksOnly(const char* path);
    bool isOpen() const { return handle >= 0; }
    void close();
    // Whether the folder that path names now, links on the way followed, is
    // this very one, and not one put at that path since this was opened.
    bool standsAt(const char* path) const;
    // Whether both hold one and the same folder, however each was reached.
    bool isSameAs(const Folder& other) const;
    // fileInfo of the folder held itself (hidden is not told).
    FileInfo ownInfo(int* error = nullptr) const;
    // Whether the folder held is a drive's folder of the system root or
    // lies below one, as the file system has it now, whatever links led to
    // it: a check made on this very folder, which a path looked at before
    // may no longer lead to.
    bool liesOnDrive() const;
    // The names of its entries, without "." and "..", sorted bytewise.
    int list(std::vector<std::string>* names) const;
    // Opens the folder at the name in this one, a link there followed as
    // open follows one where the administrator or this user owns it
    // (errLinkOfOtherUser for another's; errOutsideMachine where it leads
    // out of the system root, errNotFolder to what is no folder); with make,
    // one that is missing is made (mode 0755) and *made is set.
    int openFolder(const char* name, bool make, Folder* folder, bool* made) const;

    // fileInfo of the entry, never through a link at the name (hidden is
    // not told).
    FileInfo info(const char* name, int* error = nullptr) const;
    // Opens the regular file at the name for reading, as File::open does;
    // a link at the name fails with errLinkInPath. *info (may be null)
    // receives what the file opened tells of itself.
    int openForReading(const char* name, File* file, FileInfo* info = nullptr) const;
    // Opens the regular file at the name for appending to it, never
    // through a link at the name (errLinkInPath); nothing is made.
    int openForAppending(const char* name, File* file) const;
    // As File::createSibling for the entry at the name; *created receives
    // the new file's name in this folder.
    int createSibling(const char* name, int mode, unsigned flags, File* file, std::string* created) const;
    // A new file in this folder that has no name yet, open for reading and
    // writing with exactly the permissions of mode: content that is to
    // appear whole at a name where nothing is (linkNew), so that a kill or a
    // full disk before that leaves nothing behind. Fails where the file
    // system cannot make one; createSibling then serves. Of the flags, only
    // OpenRunnable applies.
    int createUnnamed(int mode, File* file, unsigned flags = 0) const;
    // Gives the unnamed file the name: errAlreadyExists when the name is
    // taken by anything (a link there is never followed).
    int linkNew(const File& file, const char* name) const;
    // Renames an entry of this folder to another name in it, replacing
    // (or, with noReplace, never replacing: errAlreadyExists) what is
    // there. Neither the system root, what lies directly in it, nor a folder
    // above it is moved or replaced (errAccessDenied).
    int rename(const char* from, const char* to, bool noReplace = false) const;
    // Removes a file or a link at the name, never a folder (errIsFolder).
    int removeFile(const char* name) const;
    // Removes the file, link or empty folder at the name only while it is
    // the one that expected tells of (by volumeId and fileId, as info or
    // openForReading gave it): errFolderReplaced when something else stands
    // there now, errNotFound when nothing does. What was looked at is what
    // goes, whatever was put at a path on the way since; the system root,
    // a drive or a folder above the root never goes (errAccessDenied).
    int removeIfSame(const char* name, const FileInfo& expected) const;
    // Removes the hidden files that writers killed before they moved them
    // into their places left here, as the first new file that
    // File::createSibling makes in a folder does (once in a process).
    void clearKilledWrites() const;
    // writeFileAtomic of the entry at the name.
    int writeFile(const char* name, const void* data, size_t size, int mode = -1) const;
    // copyFileContent of the file at the path from onto the entry at the
    // name (replacing what is there), and of the regular file at the name
    // (never through a link there: errLinkInPath) to the path to.
    int copyIn(const char* from, const char* name) const;
    int copyOut(const char* name, const char* to) const;

private:
    friend class HeldPlace;
    long handle = -1;
    // The folder is the system root or lies above it: its entries may be
    // drives or the root itself, which are looked at before each change.
    bool holdsMachine = false;
};

// The place of a folder, held from when it is taken: every folder of its
// drive path that exists then, from the drive's folder down, held open,
// and the names of the parts below them. Opened later, it is the deepest of
// those folders that is still in the file system (wherever it was moved
// since), then each further part by its name, a real folder and never one
// through a symbolic link, held from then on: whoever may write a folder on
// the way cannot lead it elsewhere meanwhile. A part removed since and made
// again is reached again by its name. A folder on the way needs only the
// right to pass it, as its path would; the folder opened needs the right to
// read it.
class HeldPlace {
public:
    // Takes the place of the folder at a drive path ("C:\\...") whose links
    // are resolved (resolvedDrivePath); a part that is a link or no folder
    // is taken as one that does not exist. errInvalid for a path of no
    // drive.
    int take(const char* path);
    bool isHeld() const { return !held.empty(); }
    void release();
    // Opens the folder at the place now (above).
    int open(Folder* folder);
    // As open, making each part that is missing a folder (mode 0755) in
    // the one held above it; *made counts the folders made, the deepest
    // last. A part that is a file fails with errNotFolder, a link with
    // errLinkInPath; what was made stays.
    int make(Folder* folder, int* made);

private:
    // Holds the folder at the part's name in the deepest held one, never
    // through a link: 0 or the error.
    int holdNext(const std::string& part);
    std::vector<Folder> held;        // from the drive's folder down
    std::vector<std::string> parts;  // below the drive's folder, all of them
};

int unmapMemory(void* address, int64_t length);
int flushMappedMemory(void* address, int64_t length);
// Granularity of mapping offsets.
int64_t mappingGranularity();

// Whole-file helpers.
// openFlags add to OpenRead (OpenOwnLinksOnly).
int readWholeFile(const char* path, std::string* content, unsigned openFlags = 0);
// Writes a temporary file in the same folder, flushes it and renames it over
// path, so that readers see the old or the new content, never a mixture. A
// link at path is replaced; a folder there fails with errIsFolder, a pipe or
// a device with errNotRegular.
// mode -1 keeps the permissions of a regular file there, but no set-id bit
// nor write permission for everyone, and never takes those of a file that a
// link there leads to (0644 less the umask without such a file); otherwise
// the new file gets exactly mode. Either way it is this process's own.
int writeFileAtomic(const char* path, const void* data, size_t size, int mode = -1);
// Replaces the content of a file that belongs to someone else (a settings
// file of another program), as the system's own rewrite of a file does: a
// symbolic link is written through to the file it names, whose owner, group
// and mode stay. The content goes to a temporary file beside the real file,
// which is renamed over it; a file with further hard links, or one whose
// owner a new file cannot be given, is rewritten in place instead (its room
// reserved first), so that every name of it sees the new content.
int rewriteFile(const char* path, const void* data, size_t size);

int makeFolder(const char* path);           // one level, mode 0755
int removeFile(const char* path);           // also a symbolic link itself
int removeFolder(const char* path);         // must be empty
int renamePath(const char* from, const char* to);  // replaces a file at to
// As renamePath, but an existing entry at to is an error (errAlreadyExists).
int renamePathNoReplace(const char* from, const char* to);
// Both names lead to one existing file (links followed).
bool sameFile(const char* a, const char* b);
// Copies into a new file beside the target that replaces it (or a link there,
// which is never written through) only when the copy is complete, so a
// failure leaves the old target. A copy of a file onto itself, under any
// name, fails with errInvalid; a folder as source or target with
// errIsFolder, any other source or target that is neither a regular file nor
// (a target) a link with errNotRegular. The copy has the source's rights to
// read, write and run, without its set-user-id and set-group-id bits. The
// source is read as OpenOwnLinksOnly reads: a link of another user on its
// way fails the copy with errLinkOfOtherUser (the copy would hand its
// content to whoever may read the copy).
int copyFileContent(const char* from, const char* to, bool failIfExists);
// The link of another user that a read as OpenOwnLinksOnly reads refuses on
// path's way now: its machine path where it lies on a drive, else its path
// here; empty when there is none. For a message once such a read failed.
std::string linkOfOtherUserOnWay(const char* path);
// As copyFileContent (an existing target is replaced), but the new file is a
// program that only its owner may read, write and run, from its creation on.
int copyPrivateProgram(const char* from, const char* to);
// The same for a file only its owner may read and write (0600).
int copyPrivateFile(const char* from, const char* to);
int setFileTimes(const char* path, int64_t accessed, int64_t modified);
// Gives the file or folder at path (never through a symbolic link at its
// end) the owner, group, permissions and modification time of info.
int setFileAttributes(const char* path, const FileInfo& info);
// Each sets one time (seconds since 1970) and leaves the other; folders too.
int setModificationTime(const char* path, int64_t seconds);
int setAccessTime(const char* path, int64_t seconds);
int setReadOnly(const char* path, bool readOnly);

// How many folders a caller may hold open at once, at most wanted (and at
// least 1): a quarter of the descriptors the process may open beyond a
// reserve for the files it opens in them, its logs and its streams.
int foldersToHoldOpen(int wanted);

// Names in a folder, without "." and "..", sorted bytewise.
int listFolder(const char* path, std::vector<std::string>* names);

// The names in the pattern's folder that match its last part, as a Windows
// directory search finds them: '*' any run and '?' any one character, ASCII
// case-insensitive, "*.*" everything and a final ".*" also names without a
// dot; "." and ".." when they match. Names only, sorted bytewise; 0 with an
// empty list when nothing matches.
int findFiles(const char* pattern, std::vector<std::string>* names);

// Deletes a file, a symbolic link or a folder with everything in it. A
// symbolic link is removed itself, never followed, and a folder on another
// mount is left as it is (the removal then fails), so nothing outside the
// tree is touched.
int removeTree(const char* path);

// Deletes what matches pattern (as findFiles matches a name) in folder and in
// every real sub-folder on the same mount, sub-folders first; with
// removeFolders also the folders that end up empty, folder included. Names
// beginning with ".." are left, as a directory search does not list them.
// *tried receives the number of deletions tried. Fails when folder is no
// real folder (a link to one included: errLinkInPath) or a folder of the
// system (below). The walk goes from the folders it holds open: what is put
// at a path on its way once it has opened the folder above leads it nowhere
// else.
// Files that are the same as one of keep (by volumeId and fileId) stay.
// *removed (may be null) receives the path below folder ('/' between its
// parts) of each file deleted, in the order they went.
int removeMatchingInTree(const char* folder, const char* pattern, bool removeFolders, int* tried,
                         const std::vector<FileInfo>* keep = nullptr, std::vector<std::string>* removed = nullptr);
// The same for a folder that lies below base, reached as removeBelow reaches
// what it removes: no symbolic link below base is followed on the way to
// folder, folder included, but one that isOwnLink tells of, followed to a
// folder in the machine (errLinkInPath for another link, or for a part that
// is no folder; errInvalid when folder does not lie below base). The folder
// at the end of such a link is searched, never removed itself.
int removeMatchingBelow(const char* base, const char* folder, const char* pattern, bool removeFolders, int* tried,
                        const std::vector<FileInfo>* keep = nullptr, std::vector<std::string>* removed = nullptr);

// Removes the file at path (with folder, the empty folder) without following
// a symbolic link in any part of path below base, a folder that path lies
// in (links in base itself and above it are followed), but one that
// isOwnLink tells of: the way goes on through it as OpenOwnLinksOnly
// follows links, to a folder in the machine. A link at the end of path is
// removed itself (with folder: errLinkInPath). errLinkInPath when a part
// below base is another link or no folder; errInvalid when path does not
// lie below base.
int removeBelow(const char* base, const char* path, bool folder);
// The same from the folder of the drive that path names by its text (a
// drive path, or a native path in a drive folder of the system root;
// errInvalid for another): what is removed is reached without another
// user's link below the drive's folder, and lies on a drive however the
// way went (errOutsideMachine where a link of the administrator's led
// elsewhere).
int removeOnDrive(const char* path, bool folder);

// Moves a file or folder into the system root's recycle bin.
int recyclePath(const char* path);

// removeFolder, removeTree, removeMatchingInTree, removeMatchingBelow,
// recyclePath, renamePath and renamePathNoReplace never remove (or move, or
// replace) the system root, what lies directly in it (drives, the registry,
// ...) or a folder above it: they fail with errAccessDenied. The two that
// remove by a pattern refuse a folder that holds the root and one directly
// in it other than a drive, whose emptying would lose the simulated
// machine's state; in a drive they work, and leave the drive's folder.

// Creates a new empty file beside target (in its folder), exclusively and
// never through a link, for content that is to replace target whole: the
// caller writes and flushes it, then renames it over target. mode -1 takes
// the permissions of the file now at target (0644 when there is none) and,
// as far as this process may give them, the owner and group of a file (not
// a link) there. *created receives its name in the target's path style,
// naming the folder the target's "." and ".." parts lead to; a drive path
// that names the drive itself is refused (errInvalid). A caller that
// writes the file itself takes File::createSibling, which keeps it open:
// opening the name again would follow whatever someone put there meanwhile.
// Of the flags of File::createSibling, OpenNoRiskyKeptBits and
// OpenNoKeptBitsThroughLink apply. Nothing holds such a file for its writer:
// it is named apart from those of File::createSibling and never removed for
// a killed writer.
int createSiblingFile(const char* target, int mode, std::string* created, unsigned flags = 0);

// Creates a new file exclusively in folder with a name from prefix and a
// random part, mode 0600; *created receives its path in the caller's style
// (folder + separator + name).
int createTempFile(const char* folder, const char* prefix, const char* suffix, std::string* created);

// The native temporary folder ($TMPDIR, else /tmp), without a trailing slash.
std::string tempFolder();
std::string currentFolder();
int changeFolder(const char* path);

// stdio stream on a mapped path; null with *error set on failure. As
// File::open, only a regular file is opened. With ownLinksOnly a read
// follows links as OpenOwnLinksOnly reads.
FILE* openStdio(const char* path, const char* mode, int* error = nullptr, bool ownLinksOnly = false);
// Length of the file under an open stdio stream; -1 on failure.
int64_t stdioLength(FILE* stream);
// What fileInfo tells, of the file under an open stdio stream (exists is
// false when it cannot be examined).
FileInfo stdioFileInfo(FILE* stream);
// A command run by the shell with a pipe to or from it; closePipe returns its
// exit status as the C library's pclose does, -1 on failure.
FILE* openPipe(const char* command, const char* mode, int* error = nullptr);
int closePipe(FILE* pipe);

// Writes a new file at relative (parts separated by '/') below folder, as
// writeFileAtomic does, making the sub-folders it needs (mode 0755). Nothing
// is written outside folder: a part that is empty, "." or ".." is refused
// (errInvalid), and no link below folder is followed (errNotFolder for one
// where a folder belongs; one at the file's name is replaced).
int writeFileBelow(const char* folder, const char* relative, const void* data, size_t size);

}  // namespace platform
