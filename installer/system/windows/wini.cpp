#include "installer/system/windows/wini.h"

#include "foundation/charstring.h"

Wini::Wini(int level, int guiFlag, int ignoreErrorsOption)
    : winiDebugLevel(level), gui(guiFlag), ignoreErrors(ignoreErrorsOption) {
    configFilePath[0] = '\0';
}

Wini::~Wini() = default;

void Wini::setConfigFile(const char* path) {
    if (path)
        strCopyBounded(configFilePath, path, sizeof configFilePath);
}

int Wini::getConfigFile(char* buffer, int size) {
    if (buffer && size > 0)
        strCopyBounded(buffer, configFilePath, size);
    return 1;
}
