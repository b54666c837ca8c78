#include "installer/engine/installer.h"

Installer::Installer()
    : readingDefaults(0), graphical(0), parameterSet(nullptr), logConsole(nullptr), debugLevel(0) {
    packagePath[0] = '\0';
    conditionText.reserve(2048);
}

Installer::~Installer() = default;

void Installer::setLog(PConsole* console, int level) {
    logConsole = console;
    debugLevel = level;
}

void Installer::setParameters(OrvoUtils::ParamList* parameters) { parameterSet = parameters; }

// The payload, description and temporary files it frees come with the
// engine's loading and installation steps.
int Installer::finishRun() { return 0; }
