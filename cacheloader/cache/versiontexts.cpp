/*
 * Builds the library's version and origin texts from fixed strings, and sets up its log file. The
 * version text joins a fixed number with the build id, and the origin text adds the host label and
 * the build date to it. setUpLogFile chooses the log folder under the system drive, creates it and
 * points the log there. When a new log is started, it first saves the old file as a backup, then
 * empties the file and writes a banner with the system's figures.
 */
#include "cacheloader/cache/versiontexts.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cacheloader/foundation/cacheutils.h"
#include "cacheloader/foundation/dvnlog.h"
#include "platform/system.h"
#include "utils/fileutils.h"
#include "utils/systeminfo.h"
#include "utils/textconv.h"

using DVNUtils::dvnLog;
using DVNUtils::DvnString;

// The two fixed texts of the build that name the host application.
#define QUV_HOST_NAME "Host"
#define QUV_HOST_YEAR "2018"

namespace {
// Joined at compile time from the two macros, with one blank between them.
const char hostLabel[] = QUV_HOST_NAME " " QUV_HOST_YEAR;
const char buildDate[] = " from Feb 13 2018";
}  // namespace

const char* quvHostLabel() { return hostLabel; }

const char* quvBuildId() { return "180213"; }

const char* quvProductLabel() { return ""; }

DvnString quvVersionText() { return DvnString("3.10.00, Build ID: ") + quvBuildId(); }

DvnString quvOriginText() {
    return DvnString("Simulated with v") + quvVersionText() + " for " + quvHostLabel() + buildDate;
}

void setUpLogFile(bool startNew) {
    // One banner serves both the console and the first line of a new log.
    const DvnString banner = DvnString(quvProductLabel()) + ",\nversion " + quvVersionText() + buildDate + "\n";
    if (startNew)
        std::printf("%s", banner.CStr());
    std::string folder;
    if (!platform::getEnv("SystemDrive", &folder))
        folder = "C:";
    folder += "\\DravoniFD";
    // createPath creates folders only up to the last separator, so the trailing backslash is what
    // makes the folder itself get created.
    OrvoUtils::cacheloader::createPath(nullptr, (folder + "\\").c_str());
    const std::string file = folder + "\\" + "DravoniFD " + quvHostLabel() + ".log";
    // The backup is taken before the emptying below; copyFileOS replaces an existing backup.
    if (startNew && OrvoUtils::fileExists(file.c_str()))
        OrvoUtils::copyFileOS(nullptr, file.c_str(), (file + ".backup").c_str());
    DVNUtils::setDvnLogPath(file.c_str());
    // Without startNew only the log path is set: no backup, emptying or banner.
    if (!startNew)
        return;
    // Opening with "wt" truncates the file to zero length; a failed open is ignored.
    if (std::FILE* emptied = OrvoUtils::uniFOpen(file.c_str(), "wt"))
        std::fclose(emptied);
    dvnLog("%s\n", banner.CStr());
    const platform::LocalTime now = platform::localTime();
    dvnLog("Log Started on %d.%.2d.%.2d, %.2d:%.2d\n", now.year, now.month, now.day, now.hour, now.minute);
    int major = 0;
    int minor = 0;
    std::string release;
    platform::osVersion(&major, &minor, &release);
    dvnLog("Windows version: %d %s\n", major, release.c_str());
    dvnLog("Platform: x%d\n", 64);
    // A negative figure counts as 0; megabytes over 1024 give gigabytes, so 16384 MB logs as
    // 16.000GB.
    const double total = static_cast<double>(std::max<int64_t>(0, OrvoUtils::getTotalMemoryMB())) / 1024.0;
    const double free = static_cast<double>(std::max<int64_t>(0, OrvoUtils::getAvailableMemoryMB())) / 1024.0;
    dvnLog("Memory info: Total: %.3fGB; Free: %.3fGB\n", total, free);
    dvnLog("\n");
}
