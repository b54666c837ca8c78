// Shortcut files. A shell link (.lnk) is kept as a small INI-style text
//   [ShellLink]
//   Target=...              and, when given, Arguments=, WorkingDirectory=,
//   Description=...         IconLocation= with IconIndex=, RunAsUser=1
// and an Internet shortcut (.url) in its usual form
//   [InternetShortcut]
//   URL=http://...
// Paths are the engine's texts (mapped with nativePath). A file is written
// whole (temporary file, rename); a symbolic link at the path is replaced,
// never written through. Texts holding a line break are refused with
// errInvalid, as they could not be read back.
#pragma once

#include <string>

namespace platform {

struct ShellLink {
    std::string target;
    std::string arguments;        // empty: none
    std::string workingFolder;    // empty: none
    std::string description;
    std::string iconPath;         // empty: none
    int iconIndex = 0;
    bool runAsUser = false;       // ask for elevation when started
};

int saveShellLink(const char* path, const ShellLink& link);

// An address without a scheme gets one, as the system's protocol guess
// does: "ftp://" for a name beginning with "ftp.", else "http://"; a path
// (a drive letter or a leading separator) stays as it is.
int saveInternetShortcut(const char* path, const char* address);

}  // namespace platform
