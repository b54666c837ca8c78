// Stand-ins for the action log readers and the file sets until their own
// code lands: each one fails, so that nothing passes for read.
#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/errors.h"

int Installer::readVariablesFromLog(FILE*) {
    throw InstallerError("ERROR: Reading variables from an action log is not available in this build");
}

bool Installer::readLogVariableValue(const char*, const char*, char* out, int size) {
    if (out && size > 0)
        out[0] = '\0';
    return false;
}

void Installer::readInstalledAppVariables(const char*) {
    throw InstallerError("ERROR: Reading an installed application's variables is not available in this build");
}

int Installer::readFileSets(Payload&) {
    if (logConsole)
        logConsole->Printf("ERROR: Reading file sets is not available in this build");
    return -1;
}

int Installer::readProductDesc() {
    if (logConsole)
        logConsole->Printf("ERROR: Reading the product description is not available in this build");
    return -1;
}
