// Conditions that hold a page until the machine is in the right state: no
// listed program runs (RunningApps), no listed application of another
// product is installed (ExternalUninstall).
#pragma once

#include <string>
#include <vector>

#include "foundation/charstring.h"
#include "foundation/containers.h"

class InstallerUI;

// What the page conditions ask of the system; the Windows engine answers.
class ApplicationQueries {
public:
    virtual ~ApplicationQueries() = default;
    // 1 when a process of the executable runs (from folder, when not null).
    virtual int isAppRunning(const char* executable, const char* folder) = 0;
    // 1 when the application is registered as installed; flag bit 0 selects
    // the 32-bit registry view (ExternalUninstall pages also set bit 1).
    virtual int isApplicationInstalled(const char* name, int flags) = 0;
};

class DlgCondition {
public:
    virtual ~DlgCondition() = default;
    // Non-zero when the page may be left.
    virtual int evaluate(ApplicationQueries* system, InstallerUI* ui) = 0;
    // Shows text in the interface's log view when both are given.
    virtual void report(InstallerUI* ui, const char* text);
    // Why the page could not be left at the last evaluation, as the user is
    // told when the run ends there; "" when nothing more is known.
    virtual std::string reason() const { return std::string(); }
};

class RunningAppsCondition : public DlgCondition {
public:
    enum EntryFlags { Listed = 0x1, Running = 0x2 };
    struct AppEntry {
        OrvoUtils::CharString name;       // executable name
        OrvoUtils::CharString directory;  // folder it must run from; null: any
        int flags = 0;
    };

    RunningAppsCondition() : entries(100) {}

    // 1 when no listed program runs, or without a system or an interface.
    // Rewrites the interface's log view with the running programs whenever
    // that set changed since the last evaluation.
    int evaluate(ApplicationQueries* system, InstallerUI* ui) override;

    void addApplication(const char* name, const char* directory);
    void clear() { entries.Free(); }
    int count() const { return entries.Count(); }
    const AppEntry& entry(int i) const { return entries[i]; }

private:
    PArray<AppEntry> entries;
};

// The one RunningApps condition of the program, made on first use; each
// RunningApps visit empties and refills it and shares it with the page.
PSharedObject<DlgCondition>& runningAppsConditionHolder();
RunningAppsCondition* sharedRunningAppsCondition();

class ExternalInstallationCondition : public DlgCondition {
public:
    ExternalInstallationCondition() : applications(100) {}

    // 1 when none of the applications is installed, or without a system.
    int evaluate(ApplicationQueries* system, InstallerUI* ui) override;
    // Names each application still installed at the last evaluation, with
    // why its uninstall failed when that is known.
    std::string reason() const override;

    void addApplication(const char* name, int flags);
    // Why the uninstall of the named application failed.
    void setFailure(const char* name, const std::string& why);
    int count() const { return applications.Count(); }

private:
    PArray<PNameValue> applications;
    std::vector<std::string> failures;  // one per application, "" when none
    std::vector<bool> installed;        // at the last evaluation
};
