// Where installer variables get their first values: the DefValues element
// (of the description and of a defaults file), the exclusion list, the
// VARIABLE_ options and, when uninstalling, the action log.
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "foundation/pconsole.h"
#include "foundation/pxml.h"
#include "installer/engine/commandlinearguments.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/errors.h"
#include "installer/system/registrysearch.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/systemenv.h"
#include "utils/paramlist.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

using OrvoUtils::equalsIgnoreCase;

namespace {

// The kinds a Value's DataType attribute can name; TypeNone stands for a missing or unmatched word
// and lands in readDefaultValue's default branch, which only logs a warning.
enum DataType {
    TypeNone,
    TypeValue,
    TypeRegistry,
    TypeInstallVar,
    TypeInstallApp,
    TypeExpandVar,
    TypeCheckProc,
    TypeCmdLineArg,
    TypeCheckFile,
    TypeEnvVar,
};

struct DataTypeWord {
    const char* word;
    DataType type;
};

// Only each word's own length is compared, so "RegistryKey" still maps to TypeRegistry; no word
// here begins another, so the order of the entries decides nothing.
const DataTypeWord dataTypes[] = {
    {"value", TypeValue},         {"registry", TypeRegistry},   {"installvar", TypeInstallVar},
    {"install_app", TypeInstallApp}, {"expandvar", TypeExpandVar}, {"checkproc", TypeCheckProc},
    {"cmdlinearg", TypeCmdLineArg}, {"checkfile", TypeCheckFile}, {"envvar", TypeEnvVar},
};

// Over the length of the word: a longer text that begins with it matches.
DataType dataTypeOf(const char* text) {
    // A Value without a DataType attribute gets TypeNone here rather than a crash in strncasecmp.
    if (!text)
        return TypeNone;
    for (const DataTypeWord& w : dataTypes)
        if (strncasecmp(text, w.word, std::strlen(w.word)) == 0)
            return w.type;
    return TypeNone;
}

// True only for a non-null, non-empty text; the callers use it to treat "" like an absent value.
bool given(const char* text) { return text && *text; }

// The options named VARIABLE_<name> in order, the first of each name (names
// compared exactly), with "1" for an option without a value.
std::vector<std::pair<std::string, std::string>> commandLineVariables(const OrvoUtils::ParamList* parameters) {
    // Without a parameter list the result is empty, so setVariablesFromArguments sets nothing.
    std::vector<std::pair<std::string, std::string>> found;
    if (!parameters)
        return found;
    for (int i = 0; i < parameters->getCount(); ++i) {
        const OrvoUtils::Param* option = parameters->get(i);
        const char* name = option->getName();
        if (!isVariableOption(name))
            continue;
        // Skips the 9 characters of "VARIABLE_", so "VARIABLE_DIR=/opt" yields the variable "DIR".
        std::string variable = name + 9;
        bool seen = false;
        for (const auto& earlier : found)
            seen = seen || earlier.first == variable;
        if (seen)
            continue;
        const char* value = option->getValue();
        // "VARIABLE_DEBUG" with no value, or with an empty one, becomes DEBUG = "1".
        found.emplace_back(variable, given(value) ? value : "1");
    }
    return found;
}

// Flag bit 1 keeps the name out of the action log and bit 2 out of the config file, as
// readExcludeVariables reads "log" and "config"; 3 means both.
void addExclusion(PArray<PNameValue>& list, const char* name, int flags) { list.Add(PNameValue(name, flags)); }

}  // namespace

// Reads in two passes over the same children: the first defines every applicable Value with an
// empty value and its default, and the second computes the values and collects triggers, which run
// once at the end. Returns -1 only when there is no DefValues element; loadConfigFile turns that
// into a load failure.
int Installer::readDefValues(const PXML& document) {
    int root = document.FindNext("DefValues", -1);
    if (root < 0)
        return -1;
    DescriptionReader reader(document, logConsole, "DefValues");
    std::vector<int> children = reader.children(root);
    auto isTag = [&](int node, const char* tag) { return equalsIgnoreCase(reader.tag(node), tag); };
    auto holds = [&](const char* condition) { return evaluateCondition(condition) != 0; };
    // Stays set for both passes and is cleared before the triggers run, so the triggers see it as
    // 0.
    readingDefaults = 1;

    // Every variable starts with an empty value and the default that the
    // dialogs can restore.
    for (int node : children) {
        if (!isTag(node, "Value"))
            continue;
        const char* useOld = reader.attribute(node, "UseOld");
        // When UseOld holds, the variable is not redefined here, so a value already present stays
        // as it is.
        if (useOld && holds(useOld))
            continue;
        if (!holds(reader.attribute(node, "Condition")))
            continue;
        const char* defaultText = reader.text(node);
        const char* defaultAttribute = reader.attribute(node, "Default");
        // The default that the first pass records depends on the type: a registry Value's text is
        // the value name, so only its Default attribute can serve; a process check defaults to
        // "0", and a file check to its Default or "0".
        switch (dataTypeOf(reader.attribute(node, "DataType"))) {
        case TypeRegistry:
            defaultText = defaultAttribute;
            break;
        case TypeCheckProc:
            defaultText = "0";
            break;
        case TypeCheckFile:
            defaultText = defaultAttribute ? defaultAttribute : "0";
            break;
        default:
            break;
        }
        const char* name = reader.attribute(node, "Name");
        // A registry Value without a Default, or any Value without a Name, is not defined in this
        // pass.
        if (defaultText && name)
            defineVariable(name, "", "", 0, defaultText);
    }

    PArray<TriggerRecord> triggers(16);
    for (size_t index = 0; index < children.size(); ++index) {
        int node = children[index];
        if (isTag(node, "Trigger")) {
            const char* type = reader.attribute(node, "Type");
            int kind;
            // A Trigger without a Type is a VarChange trigger.
            if (!type || equalsIgnoreCase(type, "VarChange")) {
                kind = TriggerVarChange;
            } else if (equalsIgnoreCase(type, "VarReset")) {
                kind = TriggerVarReset;
            } else {
                if (logConsole)
                    logConsole->Printf("WARNING: Unrecognized trigger type in DefValues: %s", type);
                continue;
            }
            const char* variable = reader.attribute(node, "Variable");
            const char* value = reader.attribute(node, "Value");
            // VarReset needs only Variable; VarChange also needs the Value to set.
            if (!variable || (kind == TriggerVarChange && !value)) {
                if (logConsole)
                    logConsole->Printf("ERROR: Insufficient trigger attributes in DefValues!");
                continue;
            }
            TriggerRecord trigger;
            trigger.events = 255;
            trigger.type = kind;
            reader.copy(trigger.variable, variable, node, "Variable");
            reader.copy(trigger.value, value, node, "Value");
            reader.copyAttribute(trigger.condition, node, "Condition");
            triggers.Add(trigger);
            continue;
        }
        // Any tag other than Trigger or Value is logged and skipped, in both passes.
        if (!isTag(node, "Value")) {
            if (logConsole)
                logConsole->Printf("WARNING: Unrecognized tag type \"%s\" in <DefValues> tag!", reader.tag(node));
            continue;
        }
        const char* typeText = reader.attribute(node, "DataType");
        const char* name = reader.attribute(node, "Name");
        if (!typeText || !name) {
            if (logConsole) {
                std::string known = name ? std::string(" with name: ") + name : std::string();
                // The index counts every child of DefValues, Trigger and unknown tags included.
                logConsole->Printf("WARNING: A variable in <DefValues> is missing %s%s%s attribute! (Value index: %d%s)",
                                   typeText ? "" : "\"Type\"", !typeText && !name ? " and " : "",
                                   name ? "" : "\"Name\"", static_cast<int>(index), known.c_str());
            }
            continue;
        }
        // The Condition is evaluated again, now after the values set earlier in this pass, so its
        // result can differ from the first pass.
        if (!holds(reader.attribute(node, "Condition")))
            continue;
        readDefaultValue(reader, node, name, dataTypeOf(typeText));
    }

    readingDefaults = 0;
    if (triggers.Count() > 0)
        runTriggers(nullptr, 255, triggers);
    return 0;
}

void Installer::readDefaultValue(const DescriptionReader& reader, int node, const char* name, int type) {
    const char* text = reader.text(node);
    const char* defaultValue = reader.attribute(node, "Default");
    const char* useOld = reader.attribute(node, "UseOld");
    const char* recalculate = reader.attribute(node, "Recalculate");

    // Of the tokens in Flags, only the recalculate and verbatim bits survive the mask.
    int flags = static_cast<int>(OrvoUtils::matchTokenLists(reader.attribute(node, "Flags"), "recalculate;verbatim", ';') &
                                 (VariableRecalculate | VariableVerbatim));
    // A Recalculate attribute whose condition evaluates to nonzero adds the recalculate bit, even
    // if Flags lacked it.
    if (given(recalculate) && evaluateCondition(recalculate) != 0)
        flags |= VariableRecalculate;
    char current[1024];
    // A variable that does not exist yet counts as empty, so the later "!current[0]" tests treat
    // it like an empty old value.
    bool existed = getVariable(name, current, sizeof current) >= 0;
    if (!existed)
        current[0] = '\0';
    // Only an existing variable whose UseOld condition holds keeps its value; in every other case
    // the read value replaces it.
    bool overwrite = !(existed && useOld && evaluateCondition(useOld) != 0);
    // Sets the default and, when overwriting, the value.
    auto offer = [&](const char* value) {
        setVariableDefault(name, value);
        if (overwrite)
            setVariable(name, value);
    };

    switch (type) {
    // If $-expansion of the text fails, the variable is left untouched.
    case TypeValue: {
        char expanded[1024];
        if (!expandDollarReferences(text ? text : "", expanded, sizeof expanded))
            break;
        // This test looks at UseOld's first character, not at its evaluated condition: UseOld="0"
        // skips the comparison.
        bool compare = existed && useOld && useOld[0] != '0';
        bool equal = true;
        if (compare) {
            char old[1024], fresh[1024];
            strCopyBounded(old, current, sizeof old);
            strCopyBounded(fresh, expanded, sizeof fresh);
            OrvoUtils::normalizePath(old);
            OrvoUtils::normalizePath(fresh);
            // Both copies are normalized as paths before comparing, so two spellings that
            // normalizePath maps to the same path count as equal.
            equal = std::strncmp(old, fresh, sizeof old) == 0;
        }
        int bit = recalculate && recalculate[0] != '0' && equal ? VariableRecalculate : 0;
        // A null value keeps the current one; an empty current value is always replaced. The raw
        // text is kept as the expression and the expansion as the default.
        defineVariable(name, overwrite || !current[0] ? expanded : nullptr, text ? text : "",
                       (flags & ~VariableRecalculate) | bit, expanded);
        break;
    }
    case TypeRegistry: {
        const char* place = reader.attribute(node, "RegPlace");
        const char* key = reader.attribute(node, "RegKey");
        if (!place || !key)
            break;
        std::vector<char> value(8192);
        const char* valueName = text ? text : "";
        // A '*' in RegKey switches to a search over matching keys, with PreferredKey passed along;
        // otherwise the one key is read directly.
        int rc = std::strchr(key, '*')
                     ? findRegistryValue(place, key, valueName, value.data(), static_cast<int>(value.size()),
                                         reader.attribute(node, "PreferredKey"), '*', false)
                     : readRegistryValueText(place, key, valueName, value.data(), static_cast<int>(value.size()), false);
        // The Default is used only when the read fails and the variable is still empty, so a
        // failed read never replaces an existing value.
        if (rc == 0)
            offer(value.data());
        else if (defaultValue && !current[0])
            offer(defaultValue);
        break;
    }
    case TypeInstallVar: {
        const char* application = reader.attribute(node, "AppName");
        if (!application || !text)
            break;
        char log[1560];
        std::vector<char> value(variableTextSize);
        // The text names a variable in the action log of the application called AppName; if either
        // lookup fails, the Default, when given, is offered instead.
        if (getApplicationActionLog(application, log, sizeof log) &&
            readLogVariableValue(log, text, value.data(), static_cast<int>(value.size()), application))
            offer(value.data());
        else if (defaultValue)
            offer(defaultValue);
        break;
    }
    case TypeInstallApp:
        if (!text)
            break;
        if (defaultValue)
            setVariableDefault(name, defaultValue);
        // Set in every case, whatever UseOld says: "1" when the application is installed, else the
        // Default, else "0".
        setVariable(name, isApplicationInstalled(text, 0) ? "1" : defaultValue ? defaultValue : "0");
        break;
    case TypeExpandVar: {
        if (!text)
            break;
        // Kept values still get the expression and default recorded, with a null value leaving the
        // current one.
        if (!overwrite) {
            defineVariable(name, nullptr, text, flags, defaultValue);
            break;
        }
        char expanded[1560];
        if (!expandExpression(text, expanded, sizeof expanded, defaultValue ? 1 : 0))
            expanded[0] = '\0';
        // An empty expansion counts as a failure, and the Default, expanded as an expression in
        // its own right, is tried next.
        if (expanded[0]) {
            defineVariable(name, expanded, text, flags, defaultValue);
        } else if (defaultValue) {
            if (expandExpression(defaultValue, expanded, sizeof expanded, 0))
                defineVariable(name, expanded, text, flags, defaultValue);
            else if (logConsole)
                logConsole->Printf("WARNING: Could not expand default variable: %s with expression: %s", name,
                                   defaultValue);
        } else if (logConsole) {
            logConsole->Printf("WARNING: Could not expand variable (and no default provided): %s with expression: %s",
                               name, text);
        }
        break;
    }
    case TypeCheckProc: {
        char folder[1560];
        const char* directory = reader.attribute(node, "Directory");
        // Without a Directory, or when it fails to expand, the check is made with a null folder.
        if (!directory || !expandExpression(directory, folder, sizeof folder, 1))
            folder[0] = '\0';
        OrvoUtils::normalizePath(folder);
        // An empty process name always yields "0", without a check.
        setVariable(name, given(text) && isAppRunning(text, folder[0] ? folder : nullptr) ? "1" : "0");
        break;
    }
    case TypeCmdLineArg: {
        OrvoUtils::ParamList* parameters = getParameters();
        if (!parameters)
            break;
        const char* option = reader.attribute(node, "ArgName");
        if (!option)
            option = name;
        const OrvoUtils::Param* last = nullptr;
        // Names are compared exactly, and the last occurrence wins, unlike commandLineVariables,
        // which keeps the first.
        for (int i = 0; i < parameters->getCount(); ++i) {
            const char* optionName = parameters->get(i)->getName();
            if (optionName && std::strcmp(optionName, option) == 0)
                last = parameters->get(i);
        }
        if (!last) {
            // When the option is absent, the element's text, if any, is offered as the value.
            if (text)
                offer(text);
        } else if (overwrite) {
            // An earlier installation's value that UseOld keeps stays, as
            // for the other types that read a value.
            setVariable(name, given(last->getValue()) ? last->getValue() : "1");
        }
        break;
    }
    case TypeCheckFile: {
        char path[1560];
        if (!expandDollarReferences(text ? text : "", path, sizeof path))
            break;
        OrvoUtils::normalizePath(path);
        const char* fallback = defaultValue ? defaultValue : "0";
        // A file that exists makes its normalized path the value, and the fallback its default.
        if (path[0] && platform::fileInfo(path).exists) {
            setVariable(name, path);
            setVariableDefault(name, fallback);
        } else {
            // A missing file sets the fallback even when UseOld would keep the old value; only
            // then is the default also set, and a warning logged.
            setVariable(name, fallback);
            if (!overwrite) {
                setVariableDefault(name, fallback);
                if (logConsole)
                    logConsole->Printf("WARNING: File check variables should NOT be used from previous installations!");
            }
        }
        break;
    }
    case TypeEnvVar: {
        if (defaultValue)
            setVariableDefault(name, defaultValue);
        // No name, no lookup: the environment holds no variable without one.
        std::string value;
        if (given(text) && platform::findEnvironmentVariable(text, &value))
            setVariable(name, value.c_str());
        else
            setVariable(name, defaultValue ? defaultValue : "");
        break;
    }
    default:
        // Reached for TypeNone, that is, for a DataType word that matched none in the table.
        if (logConsole)
            logConsole->Printf("WARNING: Unrecognized data type \"%s\" of the variable %s in <DefValues>",
                               reader.attribute(node, "DataType"), name);
        break;
    }
}

void Installer::readExcludeVariables() {
    // The list and the noted secrets are rebuilt from scratch on every call.
    exclusionList.Free();
    forgetSecretVariables();
    struct RoleFlags {
        int role;
        int flags;
    };
    // Control variables the engine sets itself: those with flag 2 are kept out of the config file
    // only, and those with 3 out of both; ControlShouldUninstall is not listed and so is not
    // excluded.
    static const RoleFlags roles[] = {
        {ControlPreviousInstallation, 2}, {ControlLegacyInstallation, 2}, {ControlProgressDetails, 3},
        {ControlInstallError, 2},         {ControlUninstallError, 2},     {ControlCustomizeSettings, 3},
        {ControlDlgCondition, 3},         {ControlExternalLegacyInstallation, 2}, {ControlInstallationsCount, 3},
    };
    // A role without a name in the description is skipped.
    for (const RoleFlags& r : roles)
        if (*getControlVariableName(r.role))
            addExclusion(exclusionList, getControlVariableName(r.role), r.flags);

    auto validationVariables = [&](const DialogRecord& dialog) {
        for (int i = 0; i < dialog.fields.Count(); ++i) {
            const char* name = dialog.fields[i].validationVariable;
            if (!*name)
                continue;
            // Each field's validation variable is excluded from both outputs and starts as "1".
            addExclusion(exclusionList, name, 3);
            defineVariable(name, "1", "1", 0, nullptr);
        }
    };
    for (int d = 0; d < dialogs.Count(); ++d) {
        validationVariables(dialogs[d]);
        if (dialogs[d].hasSubDialogs())
            for (int s = 0; s < dialogs[d].subDialogs.Count(); ++s)
                validationVariables(dialogs[d].subDialogs[s]);
    }

    int list = description.FindNext("InstallerExcludeVariables", 0);
    if (list < 0)
        return;
    DescriptionReader reader(description, logConsole, "InstallerExcludeVariables");
    for (int node : reader.children(list)) {
        const char* name = reader.text(node);
        if (!given(name))
            continue;
        const char* from = reader.attribute(node, "ExcludeFrom");
        // Without ExcludeFrom a name is excluded from both; with it, only the words listed count.
        int flags = 3;
        if (from) {
            flags = 0;
            PArray<OrvoUtils::CharString> words(8);
            OrvoUtils::splitString(from, ';', words, 0);
            for (int w = 0; w < words.Count(); ++w) {
                const char* word = words[w].c_str();
                // "all" sets both bits and ends the scan; unknown words are ignored, so an
                // ExcludeFrom of only unknown words adds the name with flags 0.
                if (equalsIgnoreCase(word, "all")) {
                    flags = 3;
                    break;
                }
                if (equalsIgnoreCase(word, "log"))
                    flags |= 1;
                else if (equalsIgnoreCase(word, "config"))
                    flags |= 2;
            }
        }
        addExclusion(exclusionList, name, flags);
        // Names kept out of the log are also noted as secrets.
        if (flags & 1)
            noteSecretVariable(name);
    }
}

int Installer::setVariablesFromArguments() {
    // Called after the DefValues are read, so these values override the description's and the
    // config file's.
    for (const auto& variable : commandLineVariables(getParameters())) {
        int code = getVariable(variable.first.c_str(), nullptr, 0);
        // Given only on the command line: it may be a secret, so it is kept
        // out of the action log and config.xml.
        if (code == -1) {
            addExclusion(exclusionList, variable.first.c_str(), 3);
            noteSecretVariable(variable.first.c_str());
        }
        // A code of -2 leaves the variable untouched; every other code sets the option's value.
        if (code != -2)
            setVariable(variable.first.c_str(), variable.second.c_str());
    }
    return 0;
}

int Installer::loadLogVariables() {
    // A GenericError thrown while reading the log is logged, and the failure is reported as -1.
    try {
        readVariablesFromLog(actionLog);
    } catch (const GenericError& error) {
        if (logConsole)
            logConsole->Printf("%s", error.getMessage());
        return -1;
    }
    return 0;
}

namespace {

// The run's error for a configuration file that does not parse: why is the
// parser's account.
std::string unusableConfigFile(const char* path, const char* why) {
    platform::FileInfo file = platform::fileInfo(path);
    // Missing files, folders and special files are named first; only for a regular file is the
    // parser's account used, or "it does not parse." when it gives none.
    return std::string("The configuration file \"") + path + "\" cannot be used: " +
           (!file.exists       ? std::string("it does not exist.")
            : file.isFolder    ? std::string("it is a folder.")
            : file.isSpecial   ? std::string("it is not a regular file (a pipe, socket or device).")
            : given(why)       ? std::string(why)
                               : std::string("it does not parse."));
}

}  // namespace

// Returns "" for a file that parses strictly and holds a DefValues element, otherwise the reason
// it cannot be used; no values are applied.
std::string Installer::configFileRefusal(const char* path) {
    PXML defaults;
    OrvoUtils::ErrorRef error;
    defaults.ParseFileStrict(error, path, PXML::AllChecks);
    if (error.isError())
        return unusableConfigFile(path, OrvoUtils::errorText(error).c_str());
    if (defaults.FindNext("DefValues", -1) < 0)
        return std::string("The configuration file \"") + path + "\" cannot be used: it holds no <DefValues>.";
    return "";
}

int Installer::loadConfigFile(InstallerUI* ui) {
    // The description's DefValues come first; the config file, read after them, overrides their
    // values.
    int result = readDefValues(description);
    // Uninstalling, the values are those the installation had: its folder
    // may be another than the description's default. The action log's
    // values win over the defaults.
    if (isUninstallMode() && actionLog)
        loadLogVariables();
    // The config file is read only when installing, and only when the description's DefValues were
    // found.
    if (!isUninstallMode() && result == 0) {
        char path[1560];
        getConfigFile(path, sizeof path);
        if (path[0]) {
            PXML defaults;
            OrvoUtils::ErrorRef error;
            defaults.ParseFileStrict(error, path, PXML::AllChecks);
            if (!error.isError()) {
                result = readDefValues(defaults);
                // A config file without DefValues leaves result at -1 along with this failure
                // text.
                if (result != 0)
                    loadFailure = std::string("The configuration file \"") + path +
                                  "\" cannot be used: it holds no <DefValues>.";
            } else {
                OrvoUtils::CharString why = OrvoUtils::errorText(error);
                std::string message = std::string("Error loading configuration file \"") + path + "\" (" +
                                      (given(why.c_str()) ? why.c_str() : "unknown") +
                                      "). Installation can not continue.";
                if (logConsole)
                    logConsole->Printf("ERROR: %s", message.c_str());
                if (ui)
                    ui->messageBox(message.c_str(), 1);
                // A quiet console shows no message box: the run's error
                // names the reason in its place.
                loadFailure = unusableConfigFile(path, why.c_str());
                result = -1;
            }
        }
    }
    // Runs even after a failed load, so command-line values are still applied.
    setVariablesFromArguments();

    if (logConsole && debugLevel >= 2) {
        // Values given on the command line and those of password fields are
        // secrets: the log names them but never shows them, nor a value made
        // from one. (No exclusion carries purpose 0: only a password field
        // keeps a variable out of it.)
        OrvoUtils::ParamList* parameters = getParameters();
        // Collects the values and defaults of variables excluded from purpose 0, together with the
        // reference forms of their names, for masking below.
        std::vector<std::string> passwords;
        std::vector<std::string> references;  // "[name]" and "[name:"
        std::unordered_set<std::string> secrets = passwordDerivedNames();
        for (int i = 0; i < variables.count(); ++i) {
            if (isVariableIncluded(variables[i].name, 0, &secrets))
                continue;
            for (const char* text : {variables[i].value, variables[i].defaultValue})
                if (text[0])
                    passwords.push_back(text);
            references.push_back(std::string("[") + variables[i].name + "]");
            references.push_back(std::string("[") + variables[i].name + ":");
        }
        auto holdsPassword = [&](const char* text) {
            for (const std::string& password : passwords)
                if (std::strstr(text, password.c_str()))
                    return true;
            return false;
        };
        auto secret = [&](const VariableRecord& r) {
            // A value made from an earlier password holds none of the
            // current ones.
            for (const std::string& reference : references)
                if (strcasestr(r.expression, reference.c_str()))
                    return true;
            if (holdsPassword(r.value))
                return true;
            for (int i = 0; parameters && i < parameters->getCount(); ++i) {
                const char* name = parameters->get(i)->getName();
                const char* value = parameters->get(i)->getValue();
                // The option's name is compared here without regard to case, and any variable
                // whose value contains a command-line value is masked as well.
                if (isVariableOption(name) &&
                    (equalsIgnoreCase(name + 9, r.name) || (given(value) && std::strstr(r.value, value))))
                    return true;
            }
            return false;
        };
        logConsole->Printf("Installation variables used (%d):", variables.count());
        for (int i = 0; i < variables.count(); ++i) {
            const VariableRecord& r = variables[i];
            const char* value = secret(r) ? maskedOptionValue : r.value;
            // A default is masked when its variable is excluded from purpose 0 or when it contains
            // a password.
            const char* defaultValue = !isVariableIncluded(r.name, 0, &secrets) || holdsPassword(r.defaultValue)
                                           ? maskedOptionValue
                                           : r.defaultValue;
            // The default is shown only when it differs from the value, compared without regard to
            // case.
            if (strcasecmp(r.value, r.defaultValue) != 0)
                logConsole->Printf("  [%s] = \"%s\" (%s)", r.name, value, defaultValue);
            else
                logConsole->Printf("  [%s] = \"%s\"", r.name, value);
        }
    }
    return result;
}
