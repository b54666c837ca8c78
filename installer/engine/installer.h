// The installation engine: one object per run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/charstring.h"
#include "foundation/colourgroups.h"
#include "foundation/containers.h"
#include "foundation/pxml.h"
#include "installer/engine/colourtheme.h"
#include "installer/engine/controlvariables.h"
#include "installer/engine/dialogs.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/engine/pageconditions.h"
#include "installer/engine/payload.h"
#include "installer/engine/variables.h"
#include "installer/system/filesets.h"
#include "utils/error.h"

class InstallerUI;
class PConsole;
struct RunProgramParams;
namespace OrvoUtils {
class ParamList;
}

// The page conditions ask the engine about the machine; the Windows engine
// answers.
class Installer : public InstallExchangeInfo, public ApplicationQueries {
public:
    Installer();
    ~Installer() override;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // The start-up's log console (not owned; null: no logging) and debug level.
    void setLog(PConsole* console, int debugLevel);
    // The start-up's parameter set (not owned).
    void setParameters(OrvoUtils::ParamList* parameters);
    // Frees what the run loaded once the user interface is done: the
    // payload, the open action log and the temporary files of the run;
    // returns 0.
    int finishRun();

    // The payload (or, with payload::ModeUninstall, the action log) at
    // offset of the file; the codes of Payload::initialize.
    int initialize(const char* path, int64_t offset, int mode);
    int findAlias(const char* alias);
    int extractFile(int index, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest);
    int findPayloadFile(const char* alias, int64_t* size, OrvoUtils::ByteBuffer* out, uint8_t* digest);
    OrvoUtils::ByteBuffer readPayloadFile(const char* alias, int64_t* size) override;

    // Product texts of the description (producttexts.cpp). A null buffer
    // gives -1. Copied texts: -1 (and an empty buffer) when missing.
    // Expanded texts: -1 when missing, 1 when the expansion fails.
    int getFullname(char* buffer, int size) override;
    // The Title, else the full name and " - ver. " and the version, else
    // "Unknown title" with -1.
    int getTitle(char* buffer, int size) override;
    int getMajorVersion(char* buffer, int size) override;
    // Major, minor and minest version joined with '.'; -1 at the first that
    // is missing.
    int getVersion(char* buffer, int size) override;
    int getWebsite(char* buffer, int size) override;
    int getSupportEmail(char* buffer, int size) override;
    int getInstallHelpURL(char* buffer, int size) override;
    int getInstallLogFile(char* buffer, int size) override;
    int getInstallBackupFile(char* buffer, int size) override;
    int getUninstallCmd(char* buffer, int size) override;
    int getUninstallXmlFile(char* buffer, int size) override;
    // Where the payload file of the alias goes: the file-set entry's Dest
    // expanded, and the entry's file name. 0 when written, -1 (buffer
    // untouched) when there is none or it does not fit.
    int getFileDestination(const char* alias, char* buffer, int size) override;

    // Page state.
    int getCurrentDialog() override { return currentDialog; }
    int getCurrentSubDialog() override { return currentSubDialog; }
    int isCancelled() override { return cancelled.load(); }
    int isFinished() override { return finished; }
    int getPageResult() override { return pageResult; }
    int setPageResult(int result) override;
    int isUninstallMode() override { return payload.mode() & payload::ModeUninstall; }
    // At most 1559 characters are kept.
    int setInstallerDirectory(const char* text) override;
    // The stored folder, else the program's own path.
    int getInstallerDirectory(char* buffer, int size) override;

    // Records of the description by index (recordaccess.cpp): null, 0 or
    // -1 (sizes, the task count) outside the tables.
    DialogRecord* getDialog(int dialog, int subDialog) override;
    int getDialogCount() override;
    int getDialogWidth(int dialog) override;
    int getDialogHeight(int dialog) override;
    int getSubDialogCount(int dialog) override;
    ElementRecord* getElement(int dialog, int index, int subDialog) override;
    int getElementCount(int dialog, int subDialog) override;
    ButtonRecord* getButton(int dialog, int index, int subDialog) override;
    int getButtonCount(int dialog, int subDialog) override;
    FieldRecord* getField(int dialog, int index, int subDialog) override;
    int getFieldCount(int dialog, int subDialog) override;
    TaskRecord* getTask(int dialog, int index) override;
    int getTaskCount(int dialog) override;
    int getVariableUpdateMask(const char* name, int dialog, int subDialog) override;
    // Evaluates the current page's condition object and sets the control
    // variable DlgCondition to the outcome.
    int evaluateDialogCondition(InstallerUI* ui) override;

    // Copies a file whole; true on success.
    virtual bool copyFile(const char* source, const char* target);

    // What touches the operating system; the Windows engine implements it.
    // Registry queries take flag bit 0 for the 32-bit view; here nothing is
    // installed.
    virtual int uninstallApplication(InstallerUI* ui, const char* name, const char* actionLog, int flag);
    int isApplicationInstalled(const char* name, int flags) override;
    // Applications of the publisher whose names hold pattern (case-sensitive;
    // null or empty: all), appended to found when given; their number.
    virtual int findInstalledApplications(PArray<OrvoUtils::CharString>* found, const char* pattern,
                                          const char* publisher, int flags);
    virtual int runApplicationUninstaller(const char* name, int flags, InstallerUI* ui, const char* arguments);
    virtual int registerApplication();
    virtual int countPublisherInstallations() = 0;
    virtual int unregisterApplication(const char* name);
    int isAppRunning(const char* executable, const char* folder) override = 0;
    virtual int terminateApp(const char* executable, bool sendStop, const char* folder) = 0;
    // Starts a program, opens a document or runs a command for its output
    // (RunFlags); the chain is empty on success.
    virtual OrvoUtils::ErrorRef& runProgram(OrvoUtils::ErrorRef& out, const char* program, const char* arguments,
                                            int flags, const char* folder, InstallerUI* ui, int pauseMs,
                                            OrvoUtils::CharString* output, RunProgramParams* params) = 0;
    virtual int getApplicationActionLog(const char* name, char* buffer, int size);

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
    int isColourThemeActive() override;
    // -1 for an index outside the theme.
    int getThemeColour(int index) override;
    // Of the dialog (subDialog < 0) or its sub-dialog; -1 and -1 out of range.
    ColourPair getDialogColours(int dialog, int subDialog) override;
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

    Payload payload;
    PXML description;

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

    char installerDirectory[1560];
    FILE* actionLog = nullptr;  // the open action log, read when uninstalling
    int32_t currentDialog = -1;
    int32_t currentSubDialog = -1;
    int32_t pageResult = 0;
    std::atomic<int32_t> cancelled{0};  // also set from the console event thread
    int32_t finished = 0;
    // Files made while uninstalling earlier products, deleted at the end of
    // the run: {product; backup file; folder list} and {name; file}.
    PArray<PStringTriple> uninstalledProductFiles{100};
    PArray<OrvoUtils::StringPair> temporaryFiles{100};

    // Description records and what was found of earlier installations.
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
