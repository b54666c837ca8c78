/*
 * Evaluates the page conditions. RunningApps asks ApplicationQueries about each listed program and
 * keeps the interface's log view listing those that run. ExternalUninstall records which
 * applications are still installed, so that reason can name them together with any uninstall
 * failure set earlier. Each evaluate returns 0 while the page must hold, else 1.
 */
#include "installer/engine/pageconditions.h"

#include <cstring>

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
        // Listed marks what the log view showed after its last rewrite, so a program that started
        // or stopped since then differs from it and forces a rewrite of the whole list.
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
    // Made on the first call and kept in the static, so every later call returns the same holder
    // and the same condition.
    if (!holder.Get())
        holder.Reset(new RunningAppsCondition);
    return holder;
}

RunningAppsCondition* sharedRunningAppsCondition() {
    return static_cast<RunningAppsCondition*>(runningAppsConditionHolder().Get());
}

void ExternalInstallationCondition::addApplication(const char* name, int flags) {
    applications.Add(PNameValue(name, flags));
    // failures and installed grow with applications, so one index serves all three; setFailure and
    // reason rely on that.
    failures.emplace_back();
    installed.push_back(false);
}

void ExternalInstallationCondition::setFailure(const char* name, const std::string& why) {
    // Every entry with that name gets the failure; a null name matches nothing.
    for (int i = 0; name && i < applications.Count(); ++i)
        if (applications[i].name.c_str() && std::strcmp(applications[i].name.c_str(), name) == 0)
            failures[size_t(i)] = why;
}

int ExternalInstallationCondition::evaluate(ApplicationQueries* system, InstallerUI* ui) {
    (void)ui;
    if (!system)
        return 1;
    int result = 1;
    for (int i = 0; i < applications.Count(); ++i) {
        installed[size_t(i)] = system->isApplicationInstalled(applications[i].name.c_str(), applications[i].value);
        // One installed application holds the page, but the loop goes on so that every flag is
        // current for reason.
        if (installed[size_t(i)])
            result = 0;
    }
    return result;
}

std::string ExternalInstallationCondition::reason() const {
    std::string text;
    for (int i = 0; i < applications.Count(); ++i) {
        if (!installed[size_t(i)])
            continue;
        // Joins entries with "; ", so installed A and B give "\"A\" must be uninstalled first, but
        // it is still installed; \"B\" ...".
        if (!text.empty())
            text += "; ";
        text += std::string("\"") + (applications[i].name.c_str() ? applications[i].name.c_str() : "") +
                "\" must be uninstalled first, but it is still installed";
        if (!failures[size_t(i)].empty())
            text += ": " + failures[size_t(i)];
    }
    return text;
}
