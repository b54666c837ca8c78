#include "installer/engine/installationmain.h"

// Locating and loading the payload, the two uninstall stages and the named
// events come with the installation entry; until then both flows succeed
// without doing anything.

OrvoUtils::ErrorRef& installationMain(OrvoUtils::ErrorRef& out, StartupContext*) { return out; }

OrvoUtils::ErrorRef& uninstallationMain(OrvoUtils::ErrorRef& out, StartupContext*) { return out; }

void signalUninstallerEnd() {}
