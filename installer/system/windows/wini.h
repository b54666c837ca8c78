// The engine object of every run: the installer engine with the operations
// that touch the operating system.
#pragma once

#include <string>
#include <vector>

#include "installer/engine/firewallportrule.h"
#include "installer/engine/installer.h"
#include "utils/threadmanager.h"

class InstallerUI;
namespace platform {
struct FileIdentity;
struct RunningProcess;
}

// The registry key under HKEY_LOCAL_MACHINE that holds one uninstall entry
// per product, named by its full name.
extern const char* const uninstallKeyPath;
// The publisher every product of the maker registers.
extern const char* const publisherName;

class Wini : public Installer {
public:
    // gui: non-zero when the graphical front end runs.
    Wini(int debugLevel, int gui, int ignoreErrors);
    ~Wini() override;

    // Creates a new empty temporary file (readable by its owner only) and
    // writes its name: never a name that some other file could take first.
    int makeTempFileName(char* buffer, int size) override;
    // Opens the description's help address; 1 when it was opened.
    int showHelp(InstallerUI* ui) override;

    // Uninstalls the named application in this process, with a second
    // engine made for it (flag: save its files first for a revert).
    int uninstallApplication(InstallerUI* ui, const char* name, const char* actionLog, int flag) override;
    std::string registeredLogProblem(const char* product, const char* path, FILE* log) override;
    // Uninstall registration (uninstallentries.cpp).
    int isApplicationInstalled(const char* name, int flags) override;
    int findInstalledApplications(PArray<OrvoUtils::CharString>* found, const char* pattern, const char* publisher,
                                  int flags) override;
    // Flag bit 1 runs the uninstaller as an ordinary program with the
    // arguments and waits for it; either way the uninstall then reports
    // through the named events "OrvoUninstallerStart" and
    // "OrvoUninstallerEnd", and the call returns once it has ended. Without
    // a window the uninstaller runs unattended.
    int runApplicationUninstaller(const char* name, int flags, InstallerUI* ui, const char* arguments,
                                  std::string* why) override;
    int registerApplication() override;
    int countPublisherInstallations() override;
    int unregisterApplication(const char* name, std::string* why = nullptr) override;
    int getApplicationActionLog(const char* name, char* buffer, int size) override;
    int getApplicationProgram(const char* name, char* buffer, int size) override;
    // The quoted uninstall command and its arguments from the description.
    // What is missing is logged and, with problems, added there.
    bool readUninstallEntryData(char* command, int commandSize, char* arguments, int argumentsSize, bool quote,
                                std::vector<std::string>* problems = nullptr);

    // Running programs (runningapps.cpp). A program is named by its file:
    // folder and executable name, or an executable name that is a path; a
    // bare name without a folder names no file and never matches.
    int isAppRunning(const char* executable, const char* folder) override;
    // Ends at most one process running the named file.
    int terminateApp(const char* executable, bool sendStop, const char* folder) override;

    // Starting programs (runprogram.cpp).
    OrvoUtils::ErrorRef& runProgram(OrvoUtils::ErrorRef& out, const char* program, const char* arguments, int flags,
                                    const char* folder, InstallerUI* ui, int pauseMs, OrvoUtils::CharString* output,
                                    RunProgramParams* params) override;
    static OrvoUtils::ErrorRef& createProcess(OrvoUtils::ErrorRef& out, const char* commandLine, const char* folder,
                                              int flags, RunProgramParams* params);
    static OrvoUtils::ErrorRef& pipeProcess(OrvoUtils::ErrorRef& out, const char* commandLine,
                                            OrvoUtils::CharString* output, const char* folder);

    // A null path changes nothing; at most 1559 characters are kept.
    void setConfigFile(const char* path) override;
    int getConfigFile(char* buffer, int size) override;

    // System environment, ini values and shortcuts (winienvironment.cpp,
    // winiinifiles.cpp, winishortcuts.cpp). Each change writes its undo entry
    // (TAB-separated, keyword first) into undo when given, and fails without
    // changing anything when the entry does not fit undoSize - 1 bytes or
    // cannot be recorded (a TAB or line break in a field). ui may be null.
    // Environment kinds: 1 replace, 2 append, 3 insert, 4 remove. The undo
    // entry begins "CREATE" exactly when the call created the variable.
    int updateEnvironmentVariable(const char* name, const char* value, int kind, char* undo, int undoSize,
                                  InstallerUI* ui, int isPath) override;
    int undoEnvironmentChange(const char* entry, InstallerUI* ui) override;
    int broadcastEnvironmentChange() override;
    // Kinds: 1 set, 2 set before beforeKey, 3 remove.
    int writeIniValue(const char* file, const char* section, const char* key, const char* value, int kind,
                      const char* beforeKey) override;
    // Kind 1 sets the key; beforeKey places a key that is new.
    int updateIniFile(const char* file, const char* section, const char* key, const char* value, int kind,
                      char* undo, int undoSize, InstallerUI* ui, int isPath, const char* beforeKey) override;
    int undoIniChange(const char* entry, InstallerUI* ui) override;
    // Types: 1 symbolic link (unsupported), 2 file, 3 URL, 4 uninstall (a
    // link to this product's uninstall command; target and start folder
    // are not used).
    int createShortcut(int type, const char* path, const char* target, const char* description,
                       const char* arguments, const char* startFolder, const char* iconPath, char* undo,
                       int undoSize, int runElevated, InstallerUI* ui) override;
    int removeShortcut(const char* entry, InstallerUI* ui, const char* base = nullptr) override;
    // A link that runs this product's uninstall command with its arguments,
    // elevated; true when it was saved. No undo entry, no report.
    bool createUninstallShortcut(const char* path, const char* description);

    // Firewall exceptions (winifirewall.cpp): 0 done, 1 the firewall service
    // cannot be reached, 2 failed. *added (may be null) is 0 when the program
    // was authorised and enabled before, so that there is nothing to undo;
    // *openedProtocols receives the FirewallPortRule bits this call opened.
    int addFirewallApplication(const char* path, const char* name, int* added = nullptr) override;
    int removeFirewallApplication(const char* path) override;
    int addFirewallPort(const FirewallPortRule& rule, int* openedProtocols = nullptr) override;
    // entry: port, TAB, "TCP", "UDP" or "TCP;UDP", TAB, name.
    int removeFirewallPort(const char* entry) override;

protected:
    // Writes a line to the engine's log when there is one.
    void logLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    OrvoUtils::ErrorRef& runAsynchronously(OrvoUtils::ErrorRef& out, const char* program, const char* arguments,
                                           int flags, const char* folder, InstallerUI* ui, int pauseMs,
                                           RunProgramParams* params);
    // The executable's file as a path; false when a bare name gives none.
    bool programFile(const char* executable, const char* folder, std::string* path);
    bool findRunning(const char* executable, const char* folder, bool firstOnly,
                     std::vector<platform::RunningProcess>* matches, platform::FileIdentity* file);

    char configFilePath[1560];
    int winiDebugLevel;
    int gui;
    int ignoreErrors;
    OrvoUtils::ThreadManager* threadManager;
};
