// The two flows of a run: installation, and uninstallation in two stages
// (the first copies the action log and the program to the temporary folder
// and starts that copy with -child as the second, which undoes the
// installation). Both return an empty chain on success; the first
// uninstall stage returns one link of code 1, "All fine".
#pragma once

#include "utils/error.h"

struct StartupContext;

OrvoUtils::ErrorRef& installationMain(OrvoUtils::ErrorRef& out, StartupContext* context);
OrvoUtils::ErrorRef& uninstallationMain(OrvoUtils::ErrorRef& out, StartupContext* context);
// Set the named events through which an installer that started this
// uninstaller follows it; nothing when no one waits.
void signalUninstallerStart();
void signalUninstallerEnd();
// Deletes the running program when it is the copy that a first uninstall
// stage made in the temporary folder; true when it was deleted.
bool removeUninstallerCopy();
// Deletes the file when it is the copy of an action log that a first
// uninstall stage made in the temporary folder; true when it was deleted.
bool removeUninstallerLogCopy(const char* path);
