// The two flows of a run: installation and uninstallation.
#pragma once

#include "utils/error.h"

struct StartupContext;

OrvoUtils::ErrorRef& installationMain(OrvoUtils::ErrorRef& out, StartupContext* context);
OrvoUtils::ErrorRef& uninstallationMain(OrvoUtils::ErrorRef& out, StartupContext* context);
// Sets the named event that tells a waiting installer the uninstall ended;
// nothing when no one waits.
void signalUninstallerEnd();
