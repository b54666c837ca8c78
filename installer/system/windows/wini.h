// The engine object of every run: the installer engine with the operations
// that touch the operating system.
#pragma once

#include "installer/engine/installer.h"

class Wini : public Installer {
public:
    // gui: non-zero when the graphical front end runs.
    Wini(int debugLevel, int gui, int ignoreErrors);
    ~Wini() override;

    // A null path changes nothing; at most 1559 characters are kept.
    void setConfigFile(const char* path) override;
    int getConfigFile(char* buffer, int size) override;

private:
    char configFilePath[1560];
    int winiDebugLevel;
    int gui;
    int ignoreErrors;
};
