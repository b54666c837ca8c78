// Where a change to a path acts: the folder that holds the path's last part,
// opened once, so that what follows acts relative to that folder and not to
// a name that someone may point elsewhere meanwhile. A path in the system
// root keeps the change there: its folder, with every link resolved, must
// lie in the root, or the change is refused with errOutsideMachine.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {
namespace posix {

class Place {
public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    int folder() const { return dir; }
    // The last part of the path; never empty, ".", ".." or holding '/'.
    const std::string& name() const { return leaf; }
    // The path ended in a separator: it named a folder.
    bool namesFolder() const { return trailing; }

    // Opens the folder holding native's last part, following links on the
    // way. An empty path is not found; a path whose last part is "." or
    // ".." names no entry of a folder and is refused (errInvalid).
    int open(const std::string& native);
    // As open, and a symbolic link at the last part is followed, hop by hop,
    // to the entry it names (which need not exist); every folder on the way
    // is checked as the first one.
    int openFinal(const std::string& native);

private:
    int openAs(const std::string& native, bool inMachine);

    int dir = -1;
    std::string leaf;
    bool trailing = false;
};

// Whether native lies in the system root by its text.
bool inMachine(const std::string& native);

// 0 when native lies outside the system root by its text, or when the open
// folder fd opened for it lies in the root; errOutsideMachine otherwise.
int checkFolder(const std::string& native, int fd);
// Whether the open folder fd really is the system root or lies in it: 0,
// errOutsideMachine, or the error.
int checkInRoot(int fd);
// Whether the open folder fd is a drive's folder of the system root or
// lies below one, wherever links led to it: 0, errOutsideMachine, or the
// error.
int checkOnDrive(int fd);

// open(2) of native through its checked place, the last part's links
// followed as open(2) follows them unless flags hold O_NOFOLLOW: the
// descriptor, or minus the error.
int openChecked(const std::string& native, int flags, mode_t mode);

// open(2) of native for reading (flags without O_CREAT), each part taken in
// turn: a symbolic link on the way, a folder's or the last part's, is
// followed only where this process's user or the administrator owns it, as
// the kernel follows links in folders that everyone may write. A path in the
// system root or the temporary folder is taken from that folder down, the
// folder reached as its name leads: who runs the program named it, and the
// folders above the machine's drives are not the machine's. The
// descriptor, or minus the error (errLinkOfOtherUser for another user's
// link). With refused, the path of that link (as far as the walk had come)
// goes there.
int openThroughOwnLinks(const std::string& native, int flags, std::string* refused = nullptr);

// mkdir(2) of native in its checked place: 0 or the error.
int makeFolderChecked(const std::string& native, mode_t mode);

}  // namespace posix
}  // namespace platform
