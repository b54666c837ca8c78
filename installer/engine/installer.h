// The installation engine: one object per run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/colourgroups.h"
#include "foundation/pxml.h"
#include "installer/engine/colourtheme.h"
#include "installer/engine/controlvariables.h"
#include "installer/engine/dialogs.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/engine/variables.h"
#include "installer/system/filesets.h"

class InstallerUI;
class PConsole;
class Payload;
namespace OrvoUtils {
class CharString;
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

    // Variables (variables.cpp). Lookup codes: -2 a built-in, an environment
    // variable or a ?NAME test; 0 and up the table index; -1 undefined.
    int getVariable(const char* name, char* buffer, int size) override;
    // 0 when a table variable was set or created; -1 for a null or empty
    // name, a built-in, ?NAME, a name with modifiers, and $NAME (which sets
    // the environment variable).
    int setVariable(const char* name, const char* value) override;
    // Text of the form [NAME]'value'.
    virtual int assignVariable(const char* text);
    // mode 2: back to the default; otherwise recomputed from the expression,
    // and mode 1 sets the recalculate flag, any other clears it.
    virtual int resetVariable(const char* name, int mode);
    int getVariableDefault(const char* name, char* buffer, int size) override;
    // Length of the whole expansion plus 1; 0 for an empty expression, an
    // undefined variable in strict mode, or a buffer too small for the whole.
    int expandExpression(const char* expression, char* buffer, int size, int strict) override;
    // flags: VariableFlags.
    int defineVariable(const char* name, const char* value, const char* expression, int flags,
                       const char* defaultValue);
    int setVariableDefault(const char* name, const char* defaultValue);
    int expandToString(const char* expression, OrvoUtils::CharString& result, int strict);
    bool expandDollarReferences(const char* text, char* buffer, int size);
    void recalculateVariables(int changed);
    int findUserVariable(const char* name);
    bool getBuiltinVariable(const char* name, char* buffer, int size);
    // "1" or "0" into buffer (null, or at least two bytes); the same as 1 or 0.
    int testVariableDefined(const char* name, char* buffer);
    const VariableTable& getVariableTable() const { return variables; }

    // Conditions (conditions.cpp): 1 true, 0 false, -1 in error.
    int evaluateCondition(const char* condition) override;

    // ---- Description records: dialogs (dialogs.cpp); page elements, fields
    // and buttons (elements.cpp); colour theme (colourtheme.cpp); control
    // variables and earlier installations (controlvariables.cpp).
    // 0, or negative when the dialogs element is missing or a dialog's task
    // list and sub-dialogs do not match (the failing dialog is kept last).
    int readDialogs(int uninstall);
    // The default record for a node out of range.
    DialogRecord readDialogHeader(int node);
    int readTaskList(DialogRecord& dialog);
    // The number of buttons of the sub-dialogs, negative on failure.
    int readSubDialogs(DialogRecord& dialog);
    int readTriggers(DialogRecord& dialog);
    int readFields(DialogRecord& dialog);
    int readElements(DialogRecord& dialog);
    // The number of buttons the record holds afterwards.
    int readButtons(DialogRecord& dialog);
    const PArray<DialogRecord>& getDialogTable() const { return dialogs; }
    // Graphical runs only: the theme before the dialogs, filled in after them.
    void readColourTheme();
    void applyColourTheme();
    virtual int isColourThemeActive();
    // -1 for an index outside the theme.
    virtual int getThemeColour(int index);
    // Of the dialog (subDialog < 0) or its sub-dialog; -1 and -1 out of range.
    virtual ColourPair getDialogColours(int dialog, int subDialog);
    // 1 when the description names no control variables, else 0.
    int readControlVariables();
    // "" for a role the description does not name.
    const char* getControlVariableName(int role) const;
    // -1 (nothing set) for a role without a name.
    int setControlVariable(int role, const char* value);
    // -1 once earlier installations were handled or without a product name;
    // 0 when uninstalling; else 1 when this product is registered.
    int detectLegacyApplications(InstallerUI* ui, int uninstall);
    // 1 when only this product's action log was found.
    int detectPreviousInstallation(int uninstall);
    int detectExternalLegacyApplications();
    // The elements of that name in the product description, whether it sits
    // under Desc or at the root; in document order.
    std::vector<int> findProductDescElements(const char* name) const;
    // 0 with the product's full name, -1 (buffer emptied) without one.
    virtual int getFullname(char* buffer, int size);
    // Registry queries of the Windows engine; here nothing is installed.
    // flags bit 0: the 32-bit registry view.
    virtual int isApplicationInstalled(const char* name, int flags);
    // Applications of the publisher whose names hold pattern (case-sensitive;
    // null or empty: all), appended to found when given; their number.
    virtual int findInstalledApplications(PArray<OrvoUtils::CharString>* found, const char* pattern,
                                          const char* publisher, int flags);

    // The action log's variable block and the readers of other logs
    // (installer/system/actionlog.cpp); file sets (filesets.cpp). Purposes
    // of the exclusion list: 1 the action log, 2 config.xml. The variable of
    // a password field is excluded from both, as if the description said so.
    bool isVariableIncluded(const char* name, int purposes);
    // 0, or -1 (nothing written, the reason logged and in *error) when a
    // value cannot be kept in the log.
    int writeVariablesToLog(PConsole* console, std::string* error = nullptr);
    // 1 when a variable line had a format error, else 0; throws InstallerError.
    int readVariablesFromLog(FILE* file);
    bool readLogVariableValue(const char* path, const char* name, char* out, int size);
    // A null path reads the log registered for this product. Throws InstallerError.
    void readInstalledAppVariables(const char* path);
    // Replaces the variable block of the log at logPath whole; throws InstallerError.
    void rewriteActionLog(const char* logPath);
    // The description's file sets, resolved against the payload's headers.
    int readFileSets(Payload& payload);
    // 0 when the description has a ProductDesc element, else -1.
    int readProductDesc();
    // 1 with the path of the action log registered for the application, else 0.
    virtual int getApplicationActionLog(const char* application, char* buffer, int size);
    const PArray<FileSetRecord>& getFileSets() const { return fileSets; }
    const PArray<FileRecord>& getFiles() const { return files; }

    PConsole* getLog() const { return logConsole; }
    int getDebugLevel() const { return debugLevel; }
    OrvoUtils::ParamList* getParameters() const { return parameterSet; }

protected:
    // A full-length value: -2, the index or -1 as getVariable; *cleared is
    // set when a failed lookup empties the caller's buffer.
    int lookupVariable(const char* name, std::string* value, bool* cleared);
    // 1 with the value, 0 when the name is no built-in, -1 (value emptied)
    // for TEMP_DIR when the folder cannot be had.
    int builtinValue(const char* name, std::string* value);
    // [NAME] expansion of the whole text: its length plus 1, or 0.
    int expandReferences(const char* expression, std::string* out, bool strict);
    // $NAME expansion; false for an undefined or empty name or an output of
    // limit characters or more.
    bool expandDollars(const char* text, std::string* out, size_t limit);

    bool variableBlockLines(std::vector<std::string>* lines, std::string* error);

    PArray<PNameValue> exclusionList{100};
    PArray<FileSetRecord> fileSets{64};
    PArray<FileRecord> files{256};
    VariableTable variables;
    uint8_t readingDefaults;   // set while the defaults file is read: no recalculation
    int32_t graphical;         // GUI_INSTALL
    char packagePath[1560];    // the file holding the payload
    std::string conditionText;  // the expanded condition being evaluated
    OrvoUtils::ParamList* parameterSet;
    PConsole* logConsole;
    int debugLevel;

    // Description records and what was found of earlier installations.
    PXML description;
    PArray<DialogRecord> dialogs{16};
    ColourTheme colourTheme;
    int32_t colourThemeActive = 0;
    char controlVariables[ControlVariableCount][200] = {};
    int32_t previousInstallationState = PreviousNone;
    int32_t legacyApplicationsFound = 0;
    int32_t legacyLogsFound = 0;
    int32_t externalLegacyFound = 0;
    int32_t earlierInstallationsHandled = 0;  // set by the Uninstall page
    PArray<OrvoUtils::StringPair> previousLogs{100};  // {application name; action log}
};
