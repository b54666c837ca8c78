/*
 * Appends each setting-change broadcast as one line, "WM_SETTINGCHANGE" and the area, to a log in
 * the system root's events folder, and reads that log back whole. broadcastSettingChange creates
 * the folder and the log when they are absent, and readSettingChanges gives an empty log when none
 * exists yet.
 */
#include "platform/settingchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/posix/places.h"
#include "platform/systemroot.h"

namespace platform {
namespace {

std::string logPath() { return systemRoot() + "/events/broadcast.log"; }

}  // namespace

int broadcastSettingChange(const char* area) {
    // A line break in area would split one broadcast into several log lines.
    if (!area || !*area || std::strpbrk(area, "\r\n"))
        return errInvalid;
    std::string folder = systemRoot() + "/events";
    if (int rc = posix::makeFolderChecked(folder, 0700); rc != 0 && rc != EEXIST)
        return rc;
    int fd = posix::openChecked(logPath(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -fd;
    // One write per line, so that lines of processes broadcasting at once
    // never mix.
    std::string line = std::string("WM_SETTINGCHANGE ") + area + "\n";
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    // A partial write counts as errNoSpace, and a failing close only replaces a success.
    int rc = n == static_cast<ssize_t>(line.size()) ? 0 : (n < 0 ? errno : errNoSpace);
    if (::close(fd) != 0 && rc == 0)
        rc = errno;
    return rc;
}

int readSettingChanges(std::string* log) {
    log->clear();
    int rc = readWholeFile(logPath().c_str(), log);
    return rc == errNotFound ? 0 : rc;
}

}  // namespace platform
