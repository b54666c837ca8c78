#include "installer/engine/pageconditions.h"

#include "installer/ui/installerui.h"

void DlgCondition::report(InstallerUI* ui, const char* text) {
    if (ui && text)
        ui->addLogText(text, true);
}

void RunningAppsCondition::addApplication(const char* name, const char* directory) {
    AppEntry e;
    e.name = OrvoUtils::CharString(name);
    if (directory)
        e.directory = OrvoUtils::CharString(directory);
    entries.Add(e);
}

int RunningAppsCondition::evaluate(ApplicationQueries* system, InstallerUI* ui) {
    if (!system || !ui)
        return 1;
    int result = 1;
    bool changed = false;
    for (int i = 0; i < entries.Count(); ++i) {
        AppEntry& e = entries[i];
        bool running = system->isAppRunning(e.name.c_str(), e.directory.c_str()) != 0;
        e.flags = running ? (e.flags | Running) : (e.flags & ~Running);
        if (running)
            result = 0;
        if (running != ((e.flags & Listed) != 0))
            changed = true;
    }
    if (changed) {
        ui->clearLog();
        for (int i = 0; i < entries.Count(); ++i) {
            AppEntry& e = entries[i];
            e.flags &= ~Listed;
            if (e.flags & Running) {
                ui->addLogText(e.name.c_str(), false);
                e.flags |= Listed;
            }
        }
        ui->addLogText(nullptr, true);
    }
    return result;
}

PSharedObject<DlgCondition>& runningAppsConditionHolder() {
    static PSharedObject<DlgCondition> holder;
    if (!holder.Get())
        holder.Reset(new RunningAppsCondition);
    return holder;
}

RunningAppsCondition* sharedRunningAppsCondition() {
    return static_cast<RunningAppsCondition*>(runningAppsConditionHolder().Get());
}

void ExternalInstallationCondition::addApplication(const char* name, int flags) {
    applications.Add(PNameValue(name, flags));
}

int ExternalInstallationCondition::evaluate(ApplicationQueries* system, InstallerUI* ui) {
    (void)ui;
    if (!system)
        return 1;
    int result = 1;
    for (int i = 0; i < applications.Count(); ++i)
        if (system->isApplicationInstalled(applications[i].name.c_str(), applications[i].value))
            result = 0;
    return result;
}
