/*
 * Checks a target, appends it as one line to shell/open.log under the system root, and starts
 * xdg-open on it only when ZELAN_SHELL_OPEN is exactly "1". isAddress decides whether the target
 * must exist as a file, and whether it is passed on unchanged or through nativePath.
 */
#include "platform/shell.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/systemroot.h"

namespace platform {

namespace {

// A scheme is at least two letters, digits, '+', '-' or '.' before ':',
// so that a drive letter is no scheme.
bool isAddress(const char* text) {
    size_t n = 0;
    while (text[n] && (std::isalnum(static_cast<unsigned char>(text[n])) || std::strchr("+-.", text[n])))
        ++n;
    return n >= 2 && text[n] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

}  // namespace

int openDocument(const char* target) {
    if (!target || !*target)
        return errInvalid;
    // Each target is one line of the log, so a line break or other control character would corrupt
    // the record and is refused.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(target); *p; ++p)
        if (*p < 0x20 || *p == 0x7f)
            return errInvalid;
    bool address = isAddress(target);
    if (!address) {
        int error = 0;
        if (!fileInfo(target, false, &error).exists)
            return error ? error : errNotFound;
    }

    std::string folder = systemRoot() + "/shell";
    int rc = makeFolder(folder.c_str());
    if (rc != 0 && rc != errAlreadyExists)
        return rc;
    File log;
    rc = log.open((folder + "/open.log").c_str(), OpenWrite | OpenCreate | OpenAppend | OpenPrivate);
    if (rc != 0)
        return rc;
    std::string line = std::string(target) + "\n";
    rc = log.write(line.data(), static_cast<int64_t>(line.size()));
    if (rc != 0)
        return rc;

    std::string real;
    if (getEnv("ZELAN_SHELL_OPEN", &real) && real == "1") {
        std::string opened = address ? std::string(target) : nativePath(target);
        if (opened[0] == '-')
            opened = "./" + opened;  // never an option of the opener
        Process opener;
        ProcessOptions options;
        return opener.start(("xdg-open " + quoteArgument(opened)).c_str(), options);
    }
    return 0;
}

}  // namespace platform
