/*
 * Turns the installer's command-line parameters into CommandLineArguments, opens the debug log and
 * prints the help text. initDebug should run before initArguments, because initArguments logs each
 * argument only when debug is above 0, and it masks the values of VARIABLE_ options. Names are
 * matched against optionTable with ASCII case ignored, and unknown names are skipped. Each bad
 * value pushes an error whose code is the parameter's position from 1. Text options are copied
 * into 1560-byte fields, and longer values are refused rather than cut.
 */
#include "installer/engine/commandlinearguments.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundation/charstring.h"
#include "foundation/pconsole.h"
#include "foundation/pfilestream.h"
#include "platform/system.h"
#include "utils/numbertext.h"
#include "utils/paramlist.h"
#include "utils/systeminfo.h"

using OrvoUtils::ErrorRef;
using OrvoUtils::ParamList;

namespace {

// Writes the raw bytes to standard output through the platform layer, without formatting.
void writeOut(const std::string& text) { platform::writeStream(platform::Stream::Out, text.data(), text.size()); }

// Folds only ASCII A-Z and stops at the first difference or at the shared terminator. For example,
// "GUI" matches "gui", but "gu" fails against "gui" at the terminator.
bool sameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

// The order of the table decides which row a name takes.
enum Option {
    OptBin,
    OptConfigFile,
    OptUninstallApp,
    OptLog,
    OptUninstall,
    OptGui,
    OptAuto,
    OptQuiet,
    OptChild,
    OptTestRun,
    OptHelp,
    OptBinaryOffset,
    OptBackup,
    OptIgnoreErrors,
    // The result for any name with no row in the table; such a parameter is ignored.
    OptNone,
};

struct OptionName {
    const char* name;
    Option option;
};

// -debug has no row: findOption returns OptNone for it, and initDebug reads it instead. "h" is a
// second name for help.
const OptionName optionTable[] = {
    {"bin", OptBin},
    {"configFile", OptConfigFile},
    {"uninstallApp", OptUninstallApp},
    {"log", OptLog},
    {"uninstall", OptUninstall},
    {"gui", OptGui},
    {"auto", OptAuto},
    {"quiet", OptQuiet},
    {"child", OptChild},
    {"testRun", OptTestRun},
    {"help", OptHelp},
    {"h", OptHelp},
    {"binaryOffset", OptBinaryOffset},
    {"backup", OptBackup},
    {"ignoreErrors", OptIgnoreErrors},
};

// The first row whose name matches wins.
Option findOption(const char* name) {
    for (const OptionName& row : optionTable)
        if (sameName(name, row.name))
            return row.option;
    return OptNone;
}

// Texts hold at most 1559 characters. A longer value is refused rather than
// cut: a cut path names another file, which a later step would open or
// delete.
bool copyText(char* field, uint8_t* setFlag, const char* value) {
    // A missing value counts as empty, so the option still sets its flag, with an empty text.
    if (!value)
        value = "";
    // A value of 1559 characters is copied. At 1560 the function returns false, leaving both the
    // field and its flag untouched.
    if (std::strlen(value) > 1559)
        return false;
    strCopyBounded(field, value, 1560);
    *setFlag = 1;
    return true;
}

// An optional integer is 1 without a value; false when a value is no integer.
bool setOptionalInt(int32_t* field, const char* value) {
    *field = 1;
    // The field is 1 before any parsing, so a bare -gui gives 1, while -gui=0 is parsed to 0.
    if (!value || !*value)
        return true;
    return OrvoUtils::parseInt(field, value);
}

// A required integer fails on a missing or empty value, leaving the field at its default.
bool setRequiredInt(int32_t* field, const char* value) { return value && *value && OrvoUtils::parseInt(field, value); }

const char* const usageHeader =
    "Usage:\r\n    <installation_file> {<option>}\r\nwhere option (case-insensitive) is one of the following:";

// Every help prints these entries. printUsage picks advancedUsage entries by index, so reordering
// that array changes which of them every help prints.
const char* const basicUsage[] = {
    "    -help - prints this help and exit.",
    "    -configFile - specifies path to a installation configuration file.",
    "    -gui=0/1 - specifies if a Graphic User Interface will be used or a command\r\n"
    "         line one. (default is 1 - use GUI)",
    "    -debug=<level> - specifies level of debug logging by installer. (defaults\r\n"
    "         to 0, and assumes value of 1 if argument is provided with no value",
    "    -auto - specifies if the installation will be automatic and forces -quiet",
    "    -quiet=0/1 - specifies whether the automatic installation will be quiet.\r\n"
    "         (defaults to 1, when -auto is present, 0 otherwise)",
    "    -backup=0/1 - specifies whether the installer will perform backup on\r\n"
    "         previous installations (defaults to 1)",
};

const char* const advancedUsage[] = {
    "    -bin=<filename> - binary image containing compressed installation data\r\n"
    "         to be used for the current installation run.",
    "    -binaryOffset=<offset> - offset in bytes of the binary image - to be\r\n"
    "         used with packed installation executables.",
    "    -log=<filename> or -uninstall=<filename> - filename of an install log\r\n"
    "         to be used for performing uninstallation - no uninstallApp required",
    "    -uninstallApp=<name_of_application> - name of an application to be\r\n"
    "         uninstalled by the installer",
    "    -ignoreErrors=0/1 - the installation process will ignore errors during\r\n"
    "         installation and behave as if the process completed successfully",
};

// An unset variable gives 0 and "true" in any case gives 1. Any other text goes through textToInt.
int environmentDebugLevel() {
    std::string value;
    if (!platform::getEnv("ZELAN_INSTALLER_DEBUG", &value))
        return 0;
    if (sameName(value.c_str(), "true"))
        return 1;
    return OrvoUtils::textToInt(value.c_str());
}

}  // namespace

const char* const maskedOptionValue = "********";

// The name needs more than nine characters, so a bare "VARIABLE_" is not a variable option. The
// prefix is compared with case ignored.
bool isVariableOption(const char* name) { return name && std::strlen(name) > 9 && strncasecmp(name, "VARIABLE_", 9) == 0; }

// gui and quiet start at -1 for undecided, backup at 1, and every text empty with its flag
// cleared.
CommandLineArguments::CommandLineArguments()
    : binSet(0),
      configFileSet(0),
      logSet(0),
      uninstallAppSet(0),
      debug(0),
      gui(-1),
      automatic(0),
      quiet(-1),
      child(0),
      testRun(0),
      help(0),
      binaryOffset(0),
      backup(1),
      ignoreErrors(0) {
    bin[0] = configFile[0] = log[0] = uninstallApp[0] = '\0';
}

// A bare -debug gives level 1. A value that does not parse keeps level 1 and pushes an error coded
// with the parameter's position from 1. setUpDebugLog runs even without the option, so the
// environment alone can enable the log.
ErrorRef& CommandLineArguments::initDebug(ErrorRef& out, const ParamList& parameters, PFileConsole& logConsole) {
    int level = 0;
    int index = parameters.findIndex("debug");
    if (index >= 0) {
        level = 1;
        const char* value = parameters.get(index)->getValue();
        if (value && *value) {
            int parsed = 0;
            if (OrvoUtils::parseInt(&parsed, value))
                level = parsed;
            else
                OrvoUtils::pushError(out, "CommandLineArguments::initDebug", index + 1,
                                     "Invalid value set to argument -debug parameter");
        }
    }
    debug = setUpDebugLog(logConsole, level);
    return out;
}

ErrorRef& CommandLineArguments::initArguments(ErrorRef& out, const ParamList& parameters, PFileConsole& logConsole) {
    logConsole.Printf("Parsing command line arguments");
    int count = parameters.getCount();
    for (int i = 0; i < count; ++i) {
        const OrvoUtils::Param* parameter = parameters.get(i);
        // A missing name or value is read as an empty text, so later steps never see null.
        const char* name = parameter->getName() ? parameter->getName() : "";
        const char* value = parameter->getValue() ? parameter->getValue() : "";
        if (debug > 0) {
            if (i == 0)
                logConsole.Printf("Installation command line arguments (%d):", count);
            bool hasValue = *value != '\0';
            const char* shown = isVariableOption(name) ? maskedOptionValue : value;
            // Prints lines such as "[ARG 03] -gui=0". A VARIABLE_ option is shown with the mask in
            // place of its value, and a parameter without a value gets no '='.
            logConsole.Printf("  [ARG %02d] -%s%s%s", i, name, hasValue ? "=" : "", hasValue ? shown : "");
        }
        bool valid = true;
        bool fits = true;
        // Each case overwrites its field, so a repeated option keeps its last value. -log and
        // -uninstall fill the same field.
        switch (findOption(name)) {
        case OptBin:
            fits = copyText(bin, &binSet, value);
            break;
        case OptConfigFile:
            fits = copyText(configFile, &configFileSet, value);
            break;
        case OptUninstallApp:
            fits = copyText(uninstallApp, &uninstallAppSet, value);
            break;
        case OptLog:
        case OptUninstall:
            fits = copyText(log, &logSet, value);
            break;
        case OptGui:
            valid = setOptionalInt(&gui, value);
            break;
        case OptAuto:
            // -auto, -child and -testRun set their flags and ignore any value.
            automatic = 1;
            break;
        case OptQuiet:
            valid = setOptionalInt(&quiet, value);
            break;
        case OptChild:
            child = 1;
            break;
        case OptTestRun:
            testRun = 1;
            break;
        case OptHelp:
            valid = setOptionalInt(&help, value);
            break;
        case OptBinaryOffset:
            valid = setRequiredInt(&binaryOffset, value);
            break;
        case OptBackup:
            valid = setRequiredInt(&backup, value);
            break;
        case OptIgnoreErrors:
            valid = setOptionalInt(&ignoreErrors, value);
            break;
        case OptNone:
            break;
        }
        // Only one case runs per parameter, so at most one of the two errors is pushed for it.
        if (!valid)
            OrvoUtils::pushError(out, "CommandLineArguments::initArguments", i + 1,
                                 "Invalid value set to parameter %d (%s)", i + 1, name);
        if (!fits)
            OrvoUtils::pushError(out, "CommandLineArguments::initArguments", i + 1,
                                 "Value of parameter %d (%s) is longer than 1559 characters", i + 1, name);
    }
    return out;
}

int setUpDebugLog(PFileConsole& log, int optionLevel) {
    int environmentLevel = environmentDebugLevel();
    // The larger of the option level and the environment level decides. For example, -debug=1 with
    // the variable at 3 gives 3.
    int level = optionLevel > environmentLevel ? optionLevel : environmentLevel;
    if (level > 0) {
        char folder[1560];
        if (!OrvoUtils::getTempPath(folder, sizeof folder)) {
            writeOut("ERROR: Failed to obtain temp directory for Installer debug log\n");
        } else {
            std::string name = "installer_debug";
            // Level 2 adds the year, month, day, hour and minute to the file name, and level 3 or
            // above also adds the seconds. The result looks like
            // installer_debug_<year>_<month>_<day>_<hour>_<minute>_<second>.log.
            if (level > 1) {
                platform::LocalTime now = platform::localTime();
                char part[48];
                std::snprintf(part, sizeof part, "_%d_%02d_%02d_%02d_%02d", now.year, now.month, now.day, now.hour,
                              now.minute);
                name += part;
                if (level > 2) {
                    std::snprintf(part, sizeof part, "_%02d", now.second);
                    name += part;
                }
            }
            name += ".log";
            // The temporary folder is a path of this system: it is joined with
            // the system's separator and opened as it is, never mapped.
            std::string path = folder;
            // A separator is added only when the folder does not already end in one.
            if (path.back() != '/')
                path += '/';
            path += name;
            // A path that does not fit the 1560-byte buffer is not cut: the
            // cut text would name another file.
            bool fits = path.size() < 1560;
            ErrorRef error;
            // The log records every argument value, secrets included: only
            // its owner may read it, and it never goes into someone else's
            // file or through a link planted at its name.
            if (fits)
                log.Open(error, path.c_str(), PCreatePrivate);
            // On success the opened file's name is printed. Otherwise the attempted path is
            // printed, with the length reason when the path was too long.
            if (fits && !error && log.IsOpen())
                writeOut(std::string("Installer debug log file:\n\t") + log.GetFileName() + "\n");
            else
                writeOut("ERROR: Failed to create installer debug log file:\n\t" + path + "\n" +
                         (fits ? "" : "\t(the path is longer than 1559 characters)\n"));
        }
    }
    // The returned level is clamped whether or not the log opened: 7 gives 4, and -3 gives 0.
    if (level > 4)
        return 4;
    if (level < 1)
        return 0;
    return level;
}

// Each entry is followed by a blank line, with CRLF line ends throughout.
void printUsage(int level) {
    std::string text = usageHeader;
    text += "\r\n";
    for (const char* line : basicUsage) {
        text += line;
        text += "\r\n\r\n";
    }
    // The same program is the product's uninstaller: its two options belong
    // in every help, and so does the one the program advises after a
    // console installation; the other advanced ones only in the full one.
    for (const char* line : advancedUsage) {
        // Entries are identified by pointer and therefore by position. Indexes 2, 3 and 4 are the
        // -log/-uninstall, -uninstallApp and -ignoreErrors texts.
        bool everyHelp = line == advancedUsage[2] || line == advancedUsage[3] || line == advancedUsage[4];
        // Below level 2 the other advanced entries are left out.
        if (level < 2 && !everyHelp)
            continue;
        text += line;
        text += "\r\n\r\n";
    }
    writeOut(text);
}
