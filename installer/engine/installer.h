// The installation engine: one object per run.
#pragma once

#include "installer/engine/exchangeinfo.h"

class PConsole;
namespace OrvoUtils {
class ParamList;
}

class Installer : public InstallExchangeInfo {
public:
    Installer();
    ~Installer() override;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // The start-up's log console (not owned; null: no logging) and debug level.
    void setLog(PConsole* console, int debugLevel);
    // The start-up's parameter set (not owned).
    void setParameters(OrvoUtils::ParamList* parameters);
    // Frees what the run loaded once the user interface is done; returns 0.
    int finishRun();

    virtual void setConfigFile(const char* path) = 0;
    // Always 1; the path cut to size - 1 characters.
    virtual int getConfigFile(char* buffer, int size) = 0;

    PConsole* getLog() const { return logConsole; }
    int getDebugLevel() const { return debugLevel; }
    OrvoUtils::ParamList* getParameters() const { return parameterSet; }

protected:
    OrvoUtils::ParamList* parameterSet;
    PConsole* logConsole;
    int debugLevel;
};
