// The engine object of every run: the installer engine with the operations
// that touch the operating system.
#pragma once

#include "installer/engine/firewallportrule.h"
#include "installer/engine/installer.h"

class InstallerUI;

class Wini : public Installer {
public:
    // gui: non-zero when the graphical front end runs.
    Wini(int debugLevel, int gui, int ignoreErrors);
    ~Wini() override;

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
                                  InstallerUI* ui, int isPath);
    int undoEnvironmentChange(const char* entry, InstallerUI* ui);
    int broadcastEnvironmentChange();
    // Kinds: 1 set, 2 set before beforeKey, 3 remove.
    int writeIniValue(const char* file, const char* section, const char* key, const char* value, int kind,
                      const char* beforeKey);
    // Kind 1 sets the key; beforeKey places a key that is new.
    int updateIniFile(const char* file, const char* section, const char* key, const char* value, int kind,
                      char* undo, int undoSize, InstallerUI* ui, int isPath, const char* beforeKey);
    int undoIniChange(const char* entry, InstallerUI* ui);
    // Types: 1 symbolic link (unsupported), 2 file, 3 URL, 4 uninstall.
    int createShortcut(int type, const char* path, const char* target, const char* description,
                       const char* arguments, const char* startFolder, const char* iconPath, char* undo,
                       int undoSize, int runElevated, InstallerUI* ui);
    int removeShortcut(const char* entry, InstallerUI* ui);

    // Firewall exceptions (winifirewall.cpp): 0 done, 1 the firewall service
    // cannot be reached, 2 failed. *added (may be null) is 0 when the program
    // was authorised and enabled before, so that there is nothing to undo;
    // *openedProtocols receives the FirewallPortRule bits this call opened.
    int addFirewallApplication(const char* path, const char* name, int* added = nullptr);
    int removeFirewallApplication(const char* path);
    int addFirewallPort(const FirewallPortRule& rule, int* openedProtocols = nullptr);
    // entry: port, TAB, "TCP", "UDP" or "TCP;UDP", TAB, name.
    int removeFirewallPort(const char* entry);

private:
    char configFilePath[1560];
    int winiDebugLevel;
    int gui;
    int ignoreErrors;
};
