// The installer's command-line options, the debug level with its log file,
// and the help texts.
#pragma once

#include <cstdint>

#include "utils/error.h"

class PFileConsole;
namespace OrvoUtils {
class ParamList;
}

struct CommandLineArguments {
    CommandLineArguments();

    // Sets debug from -debug and ZELAN_INSTALLER_DEBUG and opens the debug log;
    // a bad -debug value adds a link to out (the level is then 1).
    OrvoUtils::ErrorRef& initDebug(OrvoUtils::ErrorRef& out, const OrvoUtils::ParamList& parameters,
                                   PFileConsole& log);
    // Fills the other fields; each bad value puts a link in front of out, whose
    // code is the parameter's position from 1.
    OrvoUtils::ErrorRef& initArguments(OrvoUtils::ErrorRef& out, const OrvoUtils::ParamList& parameters,
                                       PFileConsole& log);

    // Texts hold at most 1559 characters; a longer value is an invalid one.
    char bin[1560];
    uint8_t binSet;
    char configFile[1560];
    uint8_t configFileSet;
    char log[1560];
    uint8_t logSet;
    char uninstallApp[1560];
    uint8_t uninstallAppSet;
    int32_t debug;
    int32_t gui;    // -1 undecided
    int32_t automatic;
    int32_t quiet;  // -1 undecided
    int32_t child;
    int32_t testRun;
    int32_t help;
    int32_t binaryOffset;
    int32_t backup;
    int32_t ignoreErrors;
};

// Options named VARIABLE_<name> (the prefix in any case, a name after it)
// set the installer variable <name>; their values may be secrets.
bool isVariableOption(const char* name);
// What the debug log shows instead of the value of such an option.
extern const char* const maskedOptionValue;

// Opens the debug log file in the temporary folder when the larger of
// optionLevel and ZELAN_INSTALLER_DEBUG is above 0; returns that level
// clamped to 0..4.
int setUpDebugLog(PFileConsole& log, int optionLevel);

// The header and the basic texts; from level 2 on also the advanced ones.
void printUsage(int level);
