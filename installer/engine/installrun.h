// What the stages of one main installation share (Installer::installFiles
// in installfiles.cpp, the action log and the backup in logandbackup.cpp),
// and the path helpers both use.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "installer/engine/installer.h"
#include "installer/system/backupfile.h"

namespace maininstall {

const int pathSize = 1560;

// Every separator becomes "\" and doubled ones go, so that a file has one
// spelling whichever the description used.
std::string cleanedPath(const std::string& text);
// Why the folder and file (path, in it) are no place to install to, or
// null; both resolved as the uninstall resolves them.
const char* unfitDestination(std::string* folder, std::string* path);
std::string errorNumberText(int error);

}  // namespace maininstall

struct Installer::InstallRun {
    explicit InstallRun(Installer& engine, InstallerUI* ui) : engine(engine), ui(ui) {}
    // The steps after the files write files too: the backup follows what
    // they write while it is open.
    ~InstallRun() { engine.runBackup = nullptr; }
    InstallRun(const InstallRun&) = delete;
    InstallRun& operator=(const InstallRun&) = delete;

    Installer& engine;
    InstallerUI* ui;
    // Set once a file, or the start of the log or the backup, failed.
    int errorFlag = 0;
    // The installation steps that failed, a bit each.
    int stepBits = 0;
    bool failed = false;
    // Something else was put at the place of a folder that the run holds:
    // nothing more is written.
    bool folderReplaced = false;

    // The action log (written by the engine's actionLogWriter) and the
    // backup, in the temporary folder until they are placed.
    char logTemp[maininstall::pathSize] = "";
    char backupTemp[maininstall::pathSize] = "";
    BackupFile backup;
    // The log's first two lines: where the uninstall finds the description
    // and the backup.
    char uninstallXml[maininstall::pathSize] = "";
    char backupPath[maininstall::pathSize] = "";
    bool backupPathKnown = false;
    // The places (placeKey) of the files that decide what the uninstall
    // does: the description, the log, the backup and the modification files.
    std::unordered_set<std::string> uninstallReads;

    // Originals moved aside by the files ({file; where its original is}),
    // and how many files the backup took.
    std::vector<std::pair<std::string, std::string>> keptOriginals;
    int backedUp = 0;
    // The keys of the notes of what the run made where nothing stood, or
    // found that a killed run had made (filesFolderKey, writtenFileKey).
    std::vector<std::string> notes;

    // How the log and the backup were closed and placed.
    int logClosed = 0;
    int backupClosed = 0;
    int backupRc = -1;
    bool backupPlaced = false;
    char logPath[maininstall::pathSize] = "";
    int logRc = -1;
    bool logPlaced = false;
    // Originals put back at their files as the backup lost them, and
    // whether the backup holds one that a kept log needs.
    std::vector<std::string> givenBack;
    bool backupNeeded = false;
};
