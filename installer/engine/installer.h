// The installation engine: one object per run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
#include "installer/engine/runoutcome.h"
#include "installer/engine/firewallportrule.h"
#include "installer/engine/variables.h"
#include "installer/system/actionlog.h"
#include "installer/system/cleanuplog.h"
#include "installer/system/filesets.h"
#include "utils/error.h"

namespace platform {
class File;
class Folder;
class HeldPlace;
class StateLock;
struct FileInfo;
}

class DescriptionReader;
enum class KeptValueOutcome;
struct ValueAccess;
struct ValueState;
class FixedStringList;
class InstallerUI;
class PageSteps;
class PConsole;
struct RunProgramCommand;
struct RunProgramEnvEntry;
struct RunProgramParams;
struct RunProgramPipeEntry;
struct StartupContext;
namespace OrvoUtils {
class ParamList;
inline namespace installerpool {
class ThreadManager;
}
}  // namespace OrvoUtils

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
    // The same with a watch that runs the integrity check side by side with
    // the load and shows the progress (Payload::LoadWatch).
    int initialize(const char* path, int64_t offset, int mode, const Payload::LoadWatch* watch);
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
    // The place that the Uninstall element of that name (InstallLogFile,
    // UninstallXmlFile) of a description names, expanded with this engine's
    // values as the getters above expand it, whatever its length; false
    // when there is none or it does not expand.
    bool describedPlace(const PXML& document, const char* element, std::string* place);
    // Where the payload file of the alias goes: the file-set entry's Dest
    // expanded, and the entry's file name. 0 when written, -1 (buffer
    // untouched) when there is none or it does not fit.
    int getFileDestination(const char* alias, char* buffer, int size) override;

    // Page state.
    int getCurrentDialog() override { return currentDialog; }
    int getCurrentSubDialog() override { return currentSubDialog; }
    // Also where the walk takes a cancel request posted from another thread.
    int isCancelled() override;
    int endsCancelled() override { return outcome.endsCancelled(cancelled.load() != 0); }
    int isFinished() override { return finished; }
    // Non-zero once the run failed (RunOutcome::errors).
    int hasErrors() override { return outcome.errors(); }
    // Records a page's result (0 success).
    void notePageResult(int result);
    // The Uninstall page's result, and the entries from listed on that the
    // uninstall of earlier installations added to the error list.
    void noteEarlierUninstall(int result, int listed);
    // The main installation went through: a failed uninstall of earlier
    // installations is no failure of the run any more. What it left leaves
    // the error list for a warning naming it.
    void settleEarlierUninstall(InstallerUI* ui);
    // A warning the user reads at the end of a run that went through: in
    // the window's list of lines at once, on the error output at the end of
    // a run without a window. A lasting one is read after a revert too.
    void addEndOfRunWarning(InstallerUI* ui, const std::string& text, bool lasting = false);
    // An UninstallWildcards entry (its folder and pattern) that this
    // engine's uninstall passed over, and why: a warning at the end, in the
    // words of the installation that replaces the product where this
    // uninstall is that of an earlier installation.
    void wildcardPassedOver(InstallerUI* ui, const std::string& entry, const std::string& why);
    // Once, after this run registered the product: a warning when the
    // program the uninstall entry runs is not there.
    void checkRegisteredUninstaller(InstallerUI* ui);
    // What a quiet run that failed prints at its end: the errors list and
    // what became of the installation; "" when there is nothing to say.
    std::string quietFailureReport();
    // What became of a failed installation (RunOutcome::fate), with its
    // line end; "" when there is nothing to say. Masked where it was made:
    // hideSecrets leaves it as it is.
    std::string installationFate();
    // The options after "run the installer with " that undo the
    // installation whose action log is at log.
    std::string undoCommand(const char* log);
    int getPageResult() override { return pageResult; }
    int setPageResult(int result) override;
    int isUninstallMode() override { return payload.mode() & payload::ModeUninstall; }
    // 0 none, 1 the product is registered, 2 only its action log was found.
    int getPreviousInstallationState() override;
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
    // why (may be null) receives the reason of a failure.
    virtual bool copyFile(const char* source, const char* target, std::string* why = nullptr);

    // What touches the operating system; the Windows engine implements it.
    // Registry queries take flag bit 0 for the 32-bit view; here nothing is
    // installed.
    virtual int uninstallApplication(InstallerUI* ui, const char* name, const char* actionLog, int flag);
    // Why the action log open at log (read from path, the place that the
    // registration of product names) is not known to be that product's,
    // told as its uninstall tells it, by a second engine; "" when it is.
    virtual std::string registeredLogProblem(const char* product, const char* path, FILE* log);
    int isApplicationInstalled(const char* name, int flags) override;
    // Applications of the publisher whose names hold pattern (case-sensitive;
    // null or empty: all), appended to found when given; their number.
    virtual int findInstalledApplications(PArray<OrvoUtils::CharString>* found, const char* pattern,
                                          const char* publisher, int flags);
    // 1 when the uninstaller ran, else 0; *why (may be null) tells the user
    // why the application may still be installed, when that is known.
    virtual int runApplicationUninstaller(const char* name, int flags, InstallerUI* ui, const char* arguments,
                                          std::string* refused);
    virtual int registerApplication();
    virtual int countPublisherInstallations() = 0;
    // 1 when the registration was removed; *why (may be null) receives the
    // registry's reason when it refused.
    virtual int unregisterApplication(const char* name, std::string* why = nullptr);
    int isAppRunning(const char* executable, const char* folder) override = 0;
    virtual int terminateApp(const char* executable, bool sendStop, const char* folder) = 0;
    // Starts a program, opens a document or runs a command for its output
    // (RunFlags); the chain is empty on success.
    virtual OrvoUtils::ErrorRef& runProgram(OrvoUtils::ErrorRef& out, const char* program, const char* arguments,
                                            int flags, const char* folder, InstallerUI* ui, int pauseMs,
                                            OrvoUtils::CharString* output, RunProgramParams* params) = 0;
    virtual int getApplicationActionLog(const char* name, char* buffer, int size);
    // The program that the product's registered uninstall command runs:
    // 1 with it in buffer, 0 when there is none (or it does not fit).
    virtual int getApplicationProgram(const char* name, char* buffer, int size);

    virtual void setConfigFile(const char* path) = 0;
    // Always 1; the path cut to size - 1 characters.
    virtual int getConfigFile(char* buffer, int size) = 0;

    // System settings and their undo; the Windows engine says what each does.
    virtual int updateEnvironmentVariable(const char* name, const char* value, int kind, char* undo, int undoSize,
                                          InstallerUI* ui, int isPath) = 0;
    virtual int undoEnvironmentChange(const char* entry, InstallerUI* ui) = 0;
    virtual int broadcastEnvironmentChange() = 0;
    virtual int writeIniValue(const char* file, const char* section, const char* key, const char* value, int kind,
                              const char* beforeKey) = 0;
    virtual int updateIniFile(const char* file, const char* section, const char* key, const char* value, int kind,
                              char* undo, int undoSize, InstallerUI* ui, int isPath, const char* beforeKey) = 0;
    virtual int undoIniChange(const char* entry, InstallerUI* ui) = 0;
    virtual int createShortcut(int type, const char* path, const char* target, const char* description,
                               const char* arguments, const char* startFolder, const char* iconPath, char* undo,
                               int undoSize, int runElevated, InstallerUI* ui) = 0;
    // With base, the shortcut is reached from there as platform::removeBelow
    // reaches a file.
    virtual int removeShortcut(const char* entry, InstallerUI* ui, const char* base = nullptr) = 0;
    virtual int addFirewallApplication(const char* path, const char* name, int* added = nullptr) = 0;
    // 0 removed, 1 the firewall does not answer, 2 failed, 3 there was no
    // such exception (nothing to remove).
    virtual int removeFirewallApplication(const char* path) = 0;
    virtual int addFirewallPort(const FirewallPortRule& rule, int* openedProtocols = nullptr) = 0;
    virtual int removeFirewallPort(const char* entry) = 0;

    // Installation steps, which the main installation runs in this order
    // once the files are in place (environment and ini values in
    // settingssteps.cpp, shortcuts and firewall in shortcutsteps.cpp, the
    // cleanup log in cleanupstep.cpp). Each reads its elements of the
    // description, makes the changes and records their undo in log (null:
    // nothing is recorded); a change whose record cannot be written is
    // taken back and counts as failed. ui may be null.
    // 0, or 1 when a change failed.
    int runEnvironmentStep(ActionLog* log, InstallerUI* ui);
    int runIniFilesStep(ActionLog* log, InstallerUI* ui);
    int runShortcutsStep(ActionLog* log, InstallerUI* ui);
    // 0, or -1 when an exception could not be added.
    int runFirewallStep(ActionLog* log, InstallerUI* ui);
    // Merges the cleanup list into the deferred cleanup log; 0, or -1 (with
    // the error in the error list) when the log cannot be read or written.
    int runCleanupStep();

    // ---- The main installation (installfiles.cpp): writes the payload
    // files that the file sets select, backs up what it replaces, records
    // everything in a new action log, runs the installation steps and puts
    // the action log and the backup where the description says. ui may be
    // null. 0, or -1 when anything failed.
    int installFiles(InstallerUI* ui);
    // Called for each file written or found in place; does nothing here.
    virtual void onFileInstalled(const char* path, const FileRecord& record);
    // A step after the file sets wrote the file at path again (an action's
    // copy or created file, a modification, an ini value, a shortcut): when
    // this run's backup holds the file's original, its record expects the
    // content the file holds now, content (size bytes) when given, else
    // what is read there. The original then goes back on an uninstall
    // whichever step wrote last. 0, or -1 (logged and listed) when the
    // backup could not take it.
    int followBackedUpFile(const std::string& path, const void* content = nullptr, int64_t size = -1);
    // A failed installation's action log that stayed in the temporary
    // folder: it is made usable for an uninstall (its description and
    // backup named, the records of the replaced files that have their
    // original content again, unchanged, left out) and the user is told how.
    void keepLogForUninstall(InstallerUI* ui, const char* log, const char* description, const char* backup,
                             const std::vector<std::string>& unchanged);
    // Set for the rest of the run once an installation failed.
    int hasInstallationError() const { return outcome.installationHasFailed(); }
    // The engine's workers (created on first use; null when none can be
    // had): the cabinet's chunks and independent files are handled on them.
    OrvoUtils::ThreadManager* workerPool();

    // ---- Line insertions into text files (installer/system/filemodification.cpp).
    // The ModifyFiles step, which the main installation runs after the
    // IniFiles step: each modification made is recorded in log (null:
    // nothing is recorded). 0, or 1 when a file could not be modified.
    int runModifyFilesStep(ActionLog* log, InstallerUI* ui);
    // Mode 1 (AddAfter) adds the modification file's lines after their
    // anchors in target; record (may be null) then receives "ADDAFTER", TAB,
    // target, TAB, modification. True on success, and for any other mode,
    // which changes nothing. A failure leaves the target as it was.
    bool modifyFile(const char* target, const char* modification, int mode, char* record, int recordSize,
                    InstallerUI* ui);
    // Takes out the lines that a MODIFYFILE record (the text after its
    // keyword) added, where they still follow their anchors unchanged.
    // *again (may be null) tells of a failure whether a run again may
    // succeed: the record whole and both files there, the text file's lock,
    // read or write refused.
    bool undoFileModification(const char* record, InstallerUI* ui, bool* again = nullptr);

    // ---- Undoing an installation from its action log (installer/system/replay.cpp).
    // Takes the backup path (the given one, else line 2 of the open action
    // log) and runs the PreUninstall actions; both once per engine. 0.
    int prepareUninstall(InstallerUI* ui, const char* backupPath);
    // Undoes every change that the open action log records and restores the
    // backup: 0, or -1 when anything could not be undone (the variable of
    // the UninstallError role is then "1"). ui may be null. The uninstall's
    // outcome is told by finishUninstall, which ends it. Nothing outside
    // the places the log names is touched, and nothing at a path that is not
    // a full one or has a ".." part; as root, a log or backup that others
    // may write is refused whole.
    int replayActionLog(InstallerUI* ui, const char* backupPath);
    // Deletes the file, first stopping the program that runs from exactly
    // that file (only for a path holding ".exe"), waiting at most
    // milliseconds for it to end. True when the file was deleted.
    bool deleteFileStoppingProgram(InstallerUI* ui, const char* path, int milliseconds);
    // The text after a FIREWALL record's keyword: "APP", TAB, program, or
    // "PORT", TAB, port, TAB, protocols, TAB, name. False only when the
    // exception was not removed for another reason than a firewall that is
    // switched off; *why (may be null) then says what the firewall said.
    bool undoFirewallEntry(const char* record, InstallerUI* ui, std::string* why = nullptr);
    // A DIR record: the folder (ending with a separator as written) and the
    // number of its levels that the installation created.
    struct FolderEntry {
        std::string path;
        int levels = 0;
    };
    // Removes the entry's created levels, deepest first, where they are
    // empty; true when a folder stayed. Failures go to errors (may be null).
    // A symbolic link in place of a created level is never followed.
    // createdTops (may be null) lists the outermost folders that the
    // installation created, in the form the replay compares paths in.
    // An uninstall of its own (keepsUsersFolders) keeps a folder that is not
    // empty once the product's files are gone, a user's file in it, say:
    // settleKeptFolders makes that a warning, or a failure again when the
    // uninstall failed. Any run keeps, without either, a folder made for
    // logs and backups that holds only what other installations need
    // (holdsOnlyOtherInstallations).
    bool removeDirectories(const FolderEntry& entry, InstallerUI* ui, FixedStringList* errors,
                           const std::vector<std::string>* createdTops = nullptr);
    // The last step of an uninstall: the files that the replay needs itself
    // (its backup, the modification files, the description and the action
    // log), which it leaves until everything else is undone, and the
    // folders that hold them. Until then an uninstall that was stopped can
    // be run again to its end. Then the uninstall's outcome: the status
    // text, and the UninstallError variable when anything failed. 0, or -1
    // when something could not go (a backup that could not be used always
    // stays, and with it what another run needs: the action log, the
    // description, the folders). Does nothing the second time, or when no
    // replay ran.
    int finishUninstall(InstallerUI* ui);
    // What a replay leaves for finishUninstall.
    struct DeferredRemovals {
        bool due = false;           // a replay ran whose outcome is still to be told
        bool replayFailed = false;  // something the replay undid failed
        bool pending = false;
        std::vector<std::string> files;        // in the order they go
        bool kept = false;                     // everything kept, the registration too, for another run
        std::string keptBackup;                // the backup among it
        std::string keptBecause;
        std::string log;                       // the action log's own place
        std::string backup;                    // the backup's place, "" without one
        std::string program;                   // the registration's program, when among files
        std::vector<FolderEntry> folders;      // in log order
        std::vector<std::string> createdTops;  // folders the installation created
        // What the log says while these go, when it is among them: its
        // lines before its records, then a FILE CREATE record for each file
        // and a DIR record for each folder. "" when the log stays.
        std::string remainder;
        // The notes that other products' uninstalls handed over to this one,
        // which it read: dropped once the log no longer holds the records
        // that read them, so that a run again reads them once more.
        std::vector<std::string> handedNotes;
        // Nothing goes, for a run again that finishes: because says why.
        // The backup is named as kept where it is there, or where it is
        // needed (it may hold the user's files) whether it is there or not.
        void keepAll(const std::string& because, bool backupNeeded);
    };
    // A step of the uninstall that failed where a run again may succeed
    // (the registration that could not be removed): everything that run
    // needs stays, as for an undo that was refused. Before the replay, the
    // replay keeps it all when it comes (keptBeforeReplay).
    void keepUninstallForAnotherRun(const std::string& because);
    std::string keptBeforeReplay;
    // The removals of finishUninstall: 0, or -1 when something stayed.
    int removeOwnFiles(InstallerUI* ui, const DeferredRemovals& left);

    // The error list: the messages of what failed in this run. Never null
    // unless a null list was set.
    FixedStringList* getErrorList() const { return errorList; }
    // Replaces the error list by one the engine does not own (the old one is
    // deleted when the engine owned it).
    void setErrorList(FixedStringList* list);
    // The lines of what a restore could not give back, each named with why
    // as it was reported, into the error list: a line listed already (the
    // same file failed the same way, in the uninstall and in a revert) is
    // not listed again.
    void listRestoreFailures(const std::vector<std::string>& lines);
    // What this run adds to the deferred cleanup log.
    CleanupLog& getCleanupList() { return cleanupList; }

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
    // 1 when only this product's action log was found. An action log there
    // that is not this product's stops the load (getLoadFailure): -1.
    int detectPreviousInstallation(int uninstall);
    // Whose installation the action log at path records: the full name in
    // the description that its first line names, else that of a product of
    // this maker whose registered uninstall reads it; "" with the reason in
    // *why when neither tells.
    std::string actionLogOwner(const char* path, std::string* why);
    // For a log at path that an uninstall stopped in its last step left:
    // the command that finishes it; "" for any other.
    std::string remainderHint(const char* path);
    // Why this product's action log or backup cannot go where the
    // description puts them: at the place of another registered product's
    // log or backup (one it does not replace); "" when they can. With
    // logOnly, the action log's place alone.
    std::string placeOfAnotherProduct(const char* product, bool logOnly = false);
    // Every other registered product's name and action log.
    std::vector<std::pair<std::string, std::string>> otherProductsLogs(const char* product);
    // The action logs of the other registered products of this maker and
    // the backups they name.
    std::vector<std::string> otherProductsRecords();
    // Whether the folder holds nothing but the action logs of the other
    // registered products of this maker and the backups they name, and
    // folders that an installation made (madeFolderKey); false for an
    // empty one.
    bool holdsOnlyOtherInstallations(const std::string& folder);
    // Whether the folder is noted as made by an installation of a product
    // other than this one, the one it is uninstalled for, or those it
    // replaces (noteProductFolder).
    bool isOtherProductsFolder(const std::string& folder);
    // Whether an action log of an earlier installation of this product, or
    // of a product it replaces, still stands: at this product's log place,
    // where a registration of either names one, or at an earlier place
    // found as the run started.
    bool earlierLogStands();
    // Whether text is the description this run installs, read already: the
    // log of a rerun names it, and a second reading would double its memory.
    bool isOwnDescription(const std::string& text);
    // Why the run step stopped before the dialog walk, for the user; "" when
    // it did not, or the reason is only in the log.
    const std::string& getLoadFailure() const { return loadFailure; }
    // Why the walk could not leave the page it last tried to leave, for the
    // user; "" when it could, or nothing more is known.
    const std::string& getHeldReason() const { return heldReason; }
    // When this uninstall finishes one that stopped in its last step (its
    // log lists only files and folders left): the log's own place among
    // those files (takeRemainder); "" otherwise.
    const std::string& remainderLogPlace() const { return remainderLog; }

    // ---- The folders of the run's own files, the action log and the
    // backup, held from when their places were taken and checked until the
    // run ends (installer/engine/ownplaces.cpp): every later write of such a
    // file goes into the folder held, never to its path resolved again,
    // which whoever may write a folder above it could have turned into a
    // link to another product's folder meanwhile. So are the main
    // installation's files in those folders and in the folders it makes
    // (filePlaces); files of other folders are reached by their paths.
    // Takes the place of the folder of the file at path, as it resolves now
    // (resolved: its resolvedDrivePath, when the caller has it), unless a
    // place of this run holds that folder by its text already: 0, or -1
    // with *why. A folder on none of the machine's drives is not held.
    int holdOwnPlace(const std::string& path, std::string* why, const std::string& resolved = std::string());
    // Shares this run's places with the engine of an uninstall it runs (the
    // folders of its files too, which the uninstall of an earlier version
    // reaches through them), and takes those the other took back from it
    // (for the revert).
    void sharePlacesWith(Installer& other);
    void takePlacesOf(const Installer& other);
    // The folder, now, of the place of this run that holds the folder of
    // path, and the file's name in it: 0, else the error (errLinkInPath: a
    // part of it is a link now). Nothing when no place of this run holds
    // it: only then is the file reached by its path, never on an error.
    std::optional<int> openOwnFolder(const std::string& path, platform::Folder* folder, std::string* name) const;
    // Makes the folders of the file at path that are missing in the place
    // of this run that holds its folder: 0 (*made: how many), else the
    // error. Nothing when no place of this run holds it.
    std::optional<int> makeOwnFolder(const std::string& path, int* made);
    // Each acts on the file at path in its held folder, else at path: as
    // platform::writeFileAtomic, copyFileContent (from a path, and to one),
    // removeFile, fileInfo (never through a link at the name) and
    // readTrustedFile.
    int writeOwnFile(const std::string& path, const std::string& content, int mode);
    int copyToOwnFile(const char* from, const std::string& path);
    int copyFromOwnFile(const std::string& path, const char* to);
    int removeOwnFile(const std::string& path);
    platform::FileInfo ownFileInfo(const std::string& path);
    int readOwnFile(const std::string& path, std::string* content, std::string* why, size_t limit = SIZE_MAX);
    // The folder (a drive path) through the place of this run that holds it
    // or the nearest folder above it: that place's folder as it is held,
    // then each part below it by its name in the one above, the missing
    // ones made with make (*made counts them, the place's own included).
    // 0; errFolderReplaced when the place's folder no longer stands at its
    // path (its text as the place has it: *placed), else the error.
    // Nothing when no place of this run holds it.
    std::optional<int> openHeldFolder(const std::string& folder, bool make, platform::Folder* opened, int* made,
                                      std::string* placed = nullptr);
    // The folders of the main installation's files are held from when they
    // are made, or reached first where they stand: the place for the folder
    // (a drive path) whose missing folders are about to be made, or that is
    // about to take files, unless a place of this run holds it already;
    // another user's link on its way is not followed. 0, or the error.
    int holdFilesFolder(const std::string& folder);
    // Those of the files that the file sets select, as the run starts:
    // what stands there is held before an earlier version is uninstalled.
    // The refusal of the run where another user's link stands on the way
    // to one, else "".
    std::string holdFilesFolders();
    // Whether the record's file goes in: it names a destination, and its
    // condition and its file set's hold.
    bool selected(const FileRecord& r);
    // The refusal of a run whose folder is reached through another user's
    // link (as it stands now, unless given), else "".
    std::string othersLinkRefusal(const std::string& folder, std::string link = "");
    // The first folder of this run's places that something else now stands
    // in for, or "".
    std::string replacedPlace();
    // Makes the missing folders of the folder (a drive path) through the
    // place of this run that holds it, else by its path (as one too long to
    // be made): 0, or the error.
    int makeFolderAt(const std::string& folder);
    // errFolderReplaced when something else stands at the place of this run
    // that holds the folder of the file at path, else 0.
    int replacedFolderOf(const std::string& path);
    // Opens the file at path in its held folder for reading (*info: what
    // the file opened tells) or appending, never through a link at the
    // name: 0, else the error; nothing when no place of this run holds it.
    std::optional<int> openOwnFile(const std::string& path, platform::File* file, platform::FileInfo* info);
    std::optional<int> openOwnFileForAppending(const std::string& path, platform::File* file);
    // Why the payload could not be loaded, when the user can act on it.
    const std::string& getPayloadFailure() const { return payload.failureReason(); }
    int detectExternalLegacyApplications();
    // The elements of that name in the product description, whether it sits
    // under Desc or at the root; in document order.
    std::vector<int> findProductDescElements(const char* name) const;
    // The names of the product's legacy applications (each cut to 511
    // characters), in order; elements without text are left out.
    std::vector<std::string> legacyApplicationNames();
    // Those and the AppName of each LegacyInstallLogFile: the products this
    // one replaces.
    std::vector<std::string> replacedProductNames();

    // ---- The run step (descriptionload.cpp): reads the description (the
    // payload's install.xml, or when uninstalling the file that the action
    // log's first line names), its records, what is known of earlier
    // installations and the defaults, then hands the dialog walk to ui. 0,
    // the walk's non-zero result, or -1 when the load failed (logged).
    int loadDescription(InstallerUI* ui, PConsole* log, StartupContext* context);
    // The lock that one installation or uninstall of the product holds
    // while it runs, whatever the case its name is spelled in.
    static std::string productLockName(const std::string& product);
    // Why a run of the product stops while another holds that lock.
    static std::string productBusy(const std::string& product, bool uninstall);

    // ---- Variable sources (defvalues.cpp). The DefValues element of the
    // document: 0, or -1 when it has none.
    int readDefValues(const PXML& document);
    // The exclusion list from the control variables, the fields' validation
    // variables and InstallerExcludeVariables.
    void readExcludeVariables();
    // The options named VARIABLE_<name>; 0.
    int setVariablesFromArguments();
    // The variables of the open action log (uninstalling): 0, or -1 (logged)
    // when the log cannot be read.
    int loadLogVariables();
    // {name; flags}: 1 kept out of the action log, 2 out of config.xml.
    const PArray<PNameValue>& getExclusionList() const { return exclusionList; }
    // The description's defaults, then (installing) those of the -configFile
    // file, then the VARIABLE_ options (defvalues.cpp). 0, -1 when the
    // configuration file cannot be loaded, or readDefValues's failure.
    int loadConfigFile(InstallerUI* ui);
    // Why the -configFile file cannot give a run its answers, as the run's
    // error says it; empty when it can.
    static std::string configFileRefusal(const char* path);
    // Runs the triggers of list whose events meet event and whose condition
    // holds, in order (triggers.cpp); ui may be null. 0.
    int runTriggers(InstallerUI* ui, int event, const PArray<TriggerRecord>& list);

    // The action log's variable block and the readers of other logs
    // (installer/system/actionlog.cpp); file sets (filesets.cpp). Purposes
    // of the exclusion list: 1 the action log, 2 config.xml. The variable of
    // a password field is excluded from both, as if the description said so,
    // and so is every variable whose value or expression refers to one, or
    // to such a variable in turn. secrets, when given, are those variables'
    // names as passwordDerivedNames gives them (for a loop over the table).
    bool isVariableIncluded(const char* name, int purposes, const std::unordered_set<std::string>* secrets = nullptr);
    // The names (ASCII lower case) of the variables of password fields, of
    // those that were set from a text that read one (noteSource), and of the
    // variables that refer to them, directly or through others.
    std::unordered_set<std::string> passwordDerivedNames();
    // Notes what the variable name was set from: a text that read a variable
    // of passwordDerivedNames makes its value one of them too, whatever set
    // it (a trigger, a file check, the configuration file's triggers); with
    // keep false, a text that read none makes it an ordinary value again.
    void noteSource(const char* name, const char* text, bool keep = false);
    // Whether the text refers to a variable of passwordDerivedNames.
    bool readsSecret(const char* text);
    // The text with the value of every secret variable (secretNames) shown
    // as "********" where it stands whole (no letter or digit runs on into
    // it; any letter case), and the secret's part of each word an expansion
    // made of one (noteSecretWords): for every line of the log, of the
    // console and of the window that may hold one. A run of the secret's
    // letters inside another word is no value and stays: masked, the gaps
    // would spell the secret.
    std::string hideSecrets(const std::string& text) override;
    // A value the program puts into a text it composes, as that text shows
    // it: the secret's parts masked where the value is, or holds, what an
    // expansion made from a secret; its other words and letters whole.
    std::string shownValue(const std::string& value);
    // Notes a line composed of the program's own words and values given by
    // shownValue, which every line that holds it then shows as it is (no
    // word of it is masked for being a secret's too). Returns text.
    std::string composedAtOrigin(const std::string& text);
    // The expansion of expression for showing: a reference to a secret
    // variable, or to a part of one, gives "********".
    std::string shownExpansion(const char* expression);
    // The variables (ASCII lower case) whose values no line shows: those of
    // passwordDerivedNames, and those that the description, or the command
    // line alone, keeps out of the action log. Worked out again only once
    // the variables or these rules changed.
    const std::unordered_set<std::string>& secretNames();
    // A variable kept out of the action log by the description, or given on
    // the command line alone: its value may be a secret.
    void noteSecretVariable(const char* name);
    void forgetSecretVariables();
    // 0, or -1 (nothing written, the reason logged and in *error) when a
    // value cannot be kept in the log.
    int writeVariablesToLog(PConsole* console, std::string* error = nullptr);
    // 1 when a variable line had a format error, else 0; throws InstallerError.
    // The outcome variables are not taken from it (clearOutcomeVariables).
    int readVariablesFromLog(FILE* file);
    // InstallError and UninstallError back to their defaults (empty without
    // a DefValues value): what an action log holds of them tells how the run
    // that wrote it went, not how this one goes.
    void clearOutcomeVariables();
    bool isOutcomeVariable(const char* name) const;
    // The value of name in the action log at path; given product, only from
    // a log known to be that product's (registeredLogProblem).
    bool readLogVariableValue(const char* path, const char* name, char* out, int size, const char* product = nullptr);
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

    // ---- The dialog walk (dialogwalk.cpp). Switching to a page gives -1
    // for a page that does not exist (logged) or without a user interface,
    // else the page executor's result.
    void shiftDialog(InstallerUI* ui, int steps) override;
    // -1 without a user interface or while a failing page condition holds
    // the user, else 0; flags are not used.
    int shiftNext(InstallerUI* ui, int steps, int flags) override;
    int shiftBack(InstallerUI* ui, int steps) override;
    int showDialog(int dialog, InstallerUI* ui) override;
    int showSubDialog(int dialog, int subDialog, InstallerUI* ui) override;
    // Asks ui and marks the walk cancelled when it agrees; -1 without ui.
    int requestCancel(InstallerUI* ui) override;
    // A walk cancelled once its installation had failed runs the revert
    // pages that going on would still enter, shown as going on shows them,
    // and says what became of the installation. Once, where the walk ends:
    // the console's once its walk has stopped, the window's before it
    // closes (a cancel may be taken inside a page's questions, where no
    // other page can be shown).
    bool settleCancel(InstallerUI* ui) override;
    // What became of the installation, on the error output, as the last
    // line of a walk cancelled after its installation failed.
    void sayCancelledFate();
    // An uninstall's own files go first: the run's result is read once the
    // walk has ended, and their removal can fail too.
    void finishWalk(InstallerUI* ui) override;
    // For the console control handler's thread: only records the request;
    // the walk asks the user on its own thread at its next look (a shift,
    // each page it passes, isCancelled).
    void postCancelRequest(InstallerUI* ui);
    // Whether the dialog walk has begun. Before it nothing on the machine
    // has been changed, so an interrupt may simply end the program.
    bool hasWalkStarted() const { return walkStarted.load(); }
    OrvoUtils::CharString getAbortMessage(int kind, int* skip) override;
    void evaluateTriggers(InstallerUI* ui, int events, int dialog, int subDialog) override;
    int updateTaskList(InstallerUI* ui) override;
    // -1 without ui or for a dialog out of range; 0 otherwise (a task out
    // of range changes nothing).
    int setTaskState(InstallerUI* ui, int dialog, int task, int state) override;
    // show, hide, iconize, maximize or update, in any case.
    void runUiTrigger(InstallerUI* ui, const char* action);
    // No file can be extracted afterwards.
    void freePayload();
    // The first and the last dialog that is not a BadFinish page, and the
    // last such sub-dialog of that last dialog; -1 when there is none.
    int getFirstDialogIndex();
    int getLastDialogIndex();
    int getLastSubDialogIndex();
    // The next page that going on from (dialog, subDialog) enters, as the
    // walk finds it: a later sub-dialog of the dialog that holds, else the
    // next dialog that holds (with its first sub-dialog; -1 without). False
    // when there is none.
    bool pageAfter(int* dialog, int* subDialog);

    // ---- The page executor (pageexecutor.cpp): 1 when the walk is to take
    // one more step by itself, else 0.
    int executePage(int dialog, int subDialog, InstallerUI* ui, DialogRecord* record);
    // The Uninstall page: the product's own earlier installation is
    // removed, and the products it replaces when ShouldUninstall asks for
    // it; 0 when nothing failed.
    // Throws InstallerError without a product name.
    int uninstallPrevious(InstallerUI* ui);
    int uninstallEarlierInstallations(InstallerUI* ui);
    // Takes the locks of the places where the action log and the backup go
    // (or, when uninstalling, where they lie) for the rest of the run: 0, or
    // -1 with the reason when another run holds one.
    int holdLogPlace(std::string* why);
    // The work the special pages start (pagework.cpp): 0 when done.
    void normalizePathFields();
    // Undo a failed installation (and the uninstalls before it), or only
    // those uninstalls (installer/system/uninstallinstalled.cpp): 0 when
    // there was nothing to undo, 1 when it was undone (the installation
    // still failed), -1 when something could not be undone.
    int revertInstallation(InstallerUI* ui);
    int revertUninstallation(InstallerUI* ui);
    // Set once a revert page undid something: the run failed.
    int wasReverted() const { return outcome.wasReverted(); }
    // The clean-up pages and the post-install page
    // (installer/system/cleanuppages.cpp, postinstall.cpp): each returns 0;
    // what failed is reported to ui and added to the error list.
    // Lists what the deferred cleanup log still asks to remove.
    int showCleanupDetails(InstallerUI* ui);
    // Removes it; what stays is written back as the new cleanup log.
    int runInstallationCleanup(InstallerUI* ui);
    // Once per run: the PostInstall actions, the action log's variables
    // brought up to date and, after a console installation that was given no
    // configuration file, config.xml in the installer's folder.
    int runPostInstall(InstallerUI* ui);
    // Writes the variables that config.xml may hold as a DefValues document
    // that only its owner may read: 0; -1 for a null path or a file that
    // cannot be made; 1 when the document or a write fails.
    int writeConfigFile(const char* path);

    // ---- Actions: buttons and action tags (installer/system/actionrunner.cpp),
    // registry changes (registryactions.cpp), programs (runprogramaction.cpp).
    // The text is a ';'-separated list: Cancel, Help, Run:TAG, EvalTriggers
    // or [NAME]'value'.
    void runButtonAction(InstallerUI* ui, const char* action) override;
    int actionTagRuns(const char* tag) override;
    // Runs the actions of every element named tag (ui may be null): -1 for a
    // null tag, 1 when a CreateFile action failed, else 0.
    int runFiles(InstallerUI* ui, const char* tag);
    // The main installation's additional step: the AdditionalInstall
    // actions, their registry changes recorded in the open action log
    // writer; runFiles' result.
    int runAdditionalInstall(InstallerUI* ui);
    // Writes the payload file of the alias into folder under the file's
    // name; throws InstallerError. The mode is only reported by the caller.
    void createFileFromAlias(OrvoUtils::CharString* created, const char* alias, const char* folder,
                             bool expandVariables, bool stripExtension, unsigned mode);
    // Not available here: logs so and returns -1.
    int changeOwner(const char* owner, const char* path);
    // The changes below the Registry element at index of the description;
    // successful additions are recorded in the action log.
    void runRegistryAction(InstallerUI* ui, int index);
    OrvoUtils::ErrorRef& runProgramAction(OrvoUtils::ErrorRef& out, const RunProgramCommand& request,
                                          RunProgramParams* params, InstallerUI* ui, int pauseMs, const char* name,
                                          bool lessDebug);
    // The program and extended parameters of the RunProgramEx element at index.
    OrvoUtils::ErrorRef& readRunProgramExParams(OrvoUtils::ErrorRef& out, RunProgramParams* params,
                                                OrvoUtils::CharString* program, int index);
    OrvoUtils::ErrorRef& readEnvironmentEntry(OrvoUtils::ErrorRef& out, RunProgramEnvEntry* entry, int child);
    OrvoUtils::ErrorRef& readPipeEntry(OrvoUtils::ErrorRef& out, RunProgramPipeEntry* entry, int child);
    // Open from the main installation's start to the end of its steps; the
    // registry actions of other times open the finished log themselves.
    ActionLog& getActionLogWriter() { return actionLogWriter; }

    PConsole* getLog() const { return logConsole; }
    int getDebugLevel() const { return debugLevel; }
    OrvoUtils::ParamList* getParameters() const { return parameterSet; }

    // ---- Values written over, of every kind (installer/system/valuesbefore.h
    // says how they are named and noted).
    // What stood at the value (identity) before a killed run of this product
    // wrote over it, where that run noted it: true with *before when the
    // value holds what that run wrote (now; or both not there, when the
    // note only adds the missing place it found). A note of this product's
    // whose value changed since names nothing: it is dropped, its earlier
    // state first handed over to another product whose action log keeps
    // what the killed run wrote as its own earlier state.
    bool killedRunsBefore(const std::string& identity, const ValueState& now, ValueState* before);
    // Notes, before this run writes over the value, what stood there (at
    // its first write of it: later ones keep that, firstBefore) and the
    // digest of what it writes; 0, or an error number: a change that cannot
    // be noted is not made. A run of no product notes nothing. Dropped once
    // the action log that records the change is in place
    // (forgetNotedValues).
    int noteValueBefore(const std::string& identity, const ValueState& before, const std::string& written);
    // What stood at the value before this run's first write of it, where
    // it wrote it before: true with *before.
    bool firstBefore(const std::string& identity, ValueState* before);
    // Drops the notes made since the first count of them.
    void forgetNotedValues(size_t count = 0);
    size_t notedValueCount() const { return notedValues.size(); }
    // Gives back what stood at the value before a change wrote over it
    // (before, as the log keeps it; the state that another product's
    // uninstall handed over for it in its place), where the value still
    // holds what the change wrote (written; "" from a log that does not
    // say: then whatever it holds). Changed since, the state goes to another
    // installed product whose action log keeps what this change wrote as its
    // own earlier state, or to which an uninstall handed that on
    // (productTakingOver; *heir receives its name), or stays unsaid; a value
    // the user made unreadable stays too. 0 with *outcome, or the error of
    // the read, the write or the hand-over's note (*why).
    int giveBackValue(const std::string& identity, const std::string& written, ValueState before,
                      const ValueAccess& access, KeptValueOutcome* outcome, std::string* heir, std::string* why);
    // The same for the text of an environment variable or an ini value that
    // a "REPLACE" entry (the digest of what was written not kept) or a
    // "REPLACED" one (with written) names, shown as the user reads it:
    // 0, or an error number with its reason in *why when there is one.
    // *left tells that it was left (and said so).
    int giveBackText(const std::string& keyword, const std::string& identity, const std::string& written,
                     const std::string& text, const ValueAccess& access, const std::string& shown, InstallerUI* ui,
                     bool* left, std::string* why);
    // Says what became of a value that the uninstall did not give back, as
    // shown names it ("the registry value ..."): one that changed after the
    // installation is named at the end of the replay (valuesLeftChanged),
    // one handed over to heir's uninstall in the details.
    void tellValueLeft(InstallerUI* ui, KeptValueOutcome outcome, const std::string& shown, const std::string& heir);
    std::vector<std::string> valuesLeftChanged;

protected:
    // What the firewall said of the last removal of an exception that
    // failed (result 2 of removeFirewallApplication or removeFirewallPort).
    std::string firewallFailure;
    // One Value child of DefValues whose Condition holds; type is its
    // DataType's kind.
    void readDefaultValue(const DescriptionReader& reader, int node, const char* name, int type);
    // The walk's pages: the sub-dialog when the dialog has one of that
    // index, else the dialog; null outside the table.
    DialogRecord* walkPage(int dialog, int subDialog);
    bool dialogHolds(int dialog);
    bool subDialogHolds(int dialog, int subDialog);
    int lastSubDialog(int dialog);
    bool isFinishPage(int dialog, int subDialog);
    // The retain list of the page being left, kept by ui.
    void leavePage(InstallerUI* ui);
    // Logs the bad shift, sets the error state and ends the walk; 0.
    int badShift(InstallerUI* ui, int nextDialog, int nextSubDialog, bool forwards);
    // Ends an uninstall (finishUninstall), a failure noted as the run's.
    void endUninstall(InstallerUI* ui);
    // The same before a finish page is chosen or shown.
    void endUninstallBefore(int dialog, int subDialog, InstallerUI* ui);
    void takeCancelRequest(InstallerUI* ui);
    void checkRunningApps(InstallerUI* ui, DialogRecord* record, PageSteps& steps);
    void uninstallExternalApplications(InstallerUI* ui, DialogRecord* record, PageSteps& steps);
    // The expanded Directory attribute of node; false (logged) when it does
    // not expand. *given is false when there is none.
    bool expandFolderAttribute(int node, const char* pageName, OrvoUtils::CharString* folder, bool* given);
    // ---- Uninstalling an installed application in this process and the
    // revert of that (installer/system/uninstallinstalled.cpp). fresh is an
    // engine made for this one uninstall; with backupWanted (and the -backup
    // option) the application's files are saved first, so that the revert
    // pages can bring them back. The replay's result (0 or -1), -1 for a
    // null name; throws InstallerError.
    int uninstallInstalledApplication(Installer& fresh, InstallerUI* ui, const char* name, const char* actionLogPath,
                                      bool backupWanted);
    // Sets variables of fresh from this engine's as the description's
    // UninstallOverrides say for the application.
    void applyUninstallOverrides(Installer& fresh, const char* name);
    // Saves the files that the action log names into a new backup file and
    // the folders it made into a list; true when nothing failed.
    bool backupReplacedFiles(InstallerUI* ui, const char* filesBackup, const char* foldersBackup,
                             const char* actionLogPath);
    // Reads the description, file sets and variables for the open action
    // log of the product named, read from logPlace; throws InstallerError.
    void loadUninstallDescription(InstallerUI* ui, PConsole* console, const char* product, const char* logPlace);
    // Recreates the folders and restores the files of one saved
    // installation; true when all came back.
    // Its files but those restoredAlready (by the retrace of its last step).
    bool restoreSavedInstallation(InstallerUI* ui, const PStringTriple& saved,
                                  const std::vector<std::string>& restoredAlready = {});
    // Before that: puts back what the last step of its uninstall removed
    // (lastStep), its files from filesBackup or their saved copies, in the
    // order that keeps its log able to finish or undo it at every point;
    // true when all came back. The saved copies put back are marked in done
    // (by their index in temporaryFiles), the files from filesBackup named
    // in restored.
    bool retraceLastStep(InstallerUI* ui, const char* filesBackup, const DeferredRemovals& lastStep,
                         std::vector<bool>* done, std::vector<std::string>* restored);
    // A private copy of the file that the revert puts back at its path;
    // false (logged) when none could be made.
    bool saveCopyOf(const char* path);
    // The backup file that the open action log's second line names, or "".
    std::string uninstallBackupFileOfLog();
    // Why the action log being undone, the description it names and the
    // product's registration do not belong together, or "" when they do:
    // the description was read from the place it names for itself
    // (UninstallXmlFile), the log lies where the description puts its log
    // (at logPlace; null for a copy, whose bytes the file at that place must
    // hold), and a registration (its name and the log its command names;
    // null when there is none) is of the description's product and names
    // that place. Asked once the description and the log's variables are
    // read; an uninstall whose description is gone is held against its
    // place and registration as it is taken (takeRemainder).
    std::string uninstallDisagreement(const char* logPlace, const char* registeredName, const char* registeredLog);
    // registeredLogProblem, run on a fresh engine: it takes the description
    // that the log names and the log's values.
    std::string logDisagreement(const char* product, const char* path, FILE* log);
    // Why the product this run installed, with its action log at logPlace,
    // could be neither uninstalled nor installed again, as the uninstall
    // finds its description and log; "" when it can.
    std::string installedDescriptionProblem(const char* logPlace);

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
    // The most files one batch of the file phase holds (installfiles.cpp),
    // and of the backup of an earlier installation (uninstallinstalled.cpp);
    // a test lowers it to spread a few files over several batches.
    size_t filesPerBatch = 4096;

    bool variableBlockLines(std::vector<std::string>* lines, std::string* error);

    // One child of an action tag; true when it was a CreateFile that
    // failed, a file action refused for its place, or a registry change
    // the action log could not take.
    bool runAction(InstallerUI* ui, int child);
    // One change below a Registry element, and its parts.
    void runRegistryChange(InstallerUI* ui, int child);
    // Whether the value was written; *refused receives what the registry
    // said of a write it refused, *mistake what in the description made no
    // value or another than it asks for (both empty otherwise).
    bool addRegistryValue(int child, const char* place, const char* keyPath, const char* valueName, bool expand,
                          std::string* refused, std::string* mistake);
    bool recordingRegistryChange(int child);
    // Writes REGKEY of the levels made (keyLevelsToRecord); false (logged)
    // when the log did not take it.
    bool recordKeyLevels(const char* place, const char* keyPath, int levels);
    // The levels of keyPath that its record names: the made ones, the
    // deepest, and above them each key that another product of this maker
    // made above a key of its own (its action log tells) and that holds no
    // value, only keys: the last of their uninstalls removes it.
    int keyLevelsToRecord(const char* place, const char* keyPath, int made);
    // A value written into a key that another product of this maker made
    // (its action log tells): the key, and those above it that product made
    // too, are recorded as this run's as well, so that whichever of their
    // uninstalls comes last removes them, once they are empty.
    void shareKeysOfOthers(int child, const char* place, const char* keyPath);
    // The keys that the other products made, as keyOfHive names them, and
    // whether one was made above a key of its own; read once.
    const std::unordered_map<std::string, bool>& keysMadeByOthers();
    std::optional<std::unordered_map<std::string, bool>> othersKeys;
    // Whether the key another product made counts as this run's too.
    bool sharedKeyOfOthers(const char* place, const std::string& keyPath);
    // The keys this run's REGKEY records name, as keyOfHive names them.
    std::unordered_set<std::string> keysRecorded;
    // The values this run's action log records: as new (deleted by the
    // uninstall, whatever it writes over them later), or with the value
    // they replaced kept, which each later write over them keeps again (a
    // record with the digest of what that write puts there).
    struct ValueInLog {
        bool kept = false;
        uint32_t type = 0;
        std::string data;
        std::string digest;  // of what the last write recorded put there
    };
    std::unordered_map<std::string, ValueInLog> valuesInLog;
    // Holds the log's room for the records of a change to keyPath (REGKEY
    // for as many levels as it has, and REGVAL of valueName unless it is
    // null; "" is the default value), so that a change the log cannot take
    // is not made: false when it cannot, reported as a change left unmade.
    bool reserveRegistryRecords(const char* place, const char* keyPath, const char* valueName, int64_t* held);
    // A change whose record the action log did not take: said where the
    // user looks, and counted, so that the step that ran it fails.
    void unrecordedRegistryChange(const std::string& text);
    // Those, and the values and keys whose write the registry refused: each
    // fails the step that ran it.
    int failedRegistryChanges = 0;
    // The Arguments text expanded into a command line whose arguments are
    // those of the unexpanded text: a value cannot add or remove any. False
    // (the reason logged) when it does not fit size - 1 characters.
    bool expandCommandArguments(const char* text, std::string* arguments, int size);

    PArray<PNameValue> exclusionList{100};
    // Start with room for 64 sets and 256 files and double: a product may
    // hold a hundred thousand files.
    PArray<FileSetRecord> fileSets{64, FileSetRecord{}, 0};
    PArray<FileRecord> files{256, FileRecord{}, 0};
    FileRecordTexts fileTexts;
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
    ActionLog actionLogWriter;
    CleanupLog cleanupList;
    FixedStringList* errorList;
    int32_t errorListOwned = 1;
    // The uninstall's backup file and its once-flags (prepareUninstall).
    char uninstallBackupPath[1560] = "";
    int32_t uninstallPrepared = 0;
    int32_t preUninstallDone = 0;
    int32_t currentDialog = -1;
    int32_t currentSubDialog = -1;
    int32_t pageResult = 0;
    std::atomic<int32_t> cancelled{0};
    // settleCancel has begun, and has ended.
    bool settlingCancel = false;
    bool cancelSettled = false;
    // A cancel request from another thread, with the interface to ask.
    std::atomic<InstallerUI*> pendingCancel{nullptr};
    std::atomic<bool> walkStarted{false};
    int32_t finished = 0;
    DeferredRemovals deferredRemovals;  // what the last replay left for finishUninstall
    // What the run came to: the only keeper of its failures, of what it
    // installed and undid, and of its warnings.
    RunOutcome outcome;
    bool quietConsole = false;  // a run without a window that prints no pages
    // How this run was started (" -auto", " -gui=0" or nothing for the
    // window): an undo command it prints runs the same way.
    std::string runMode;
    // The registered uninstall's run, the uninstall of an earlier
    // installation and the revert of this one.
    bool keepsUsersFolders = false;
    std::vector<std::string> keptFolders;  // not empty at the end (removeDirectories)
    void settleKeptFolders(InstallerUI* ui);
    // A warning at the end for each folder kept but one that holds another:
    // lead (that names the product and what became of it), the folder, then,
    // and why it stays.
    void warnOfKeptFolders(InstallerUI* ui, const std::vector<std::string>& kept, const std::string& lead,
                           const std::string& then, bool lasting);
    // The folders (placeKey) that the revert made again for the earlier
    // installations it brought back: a folder that the revert of this one
    // kept is theirs where it holds one of them.
    std::vector<std::string> restoredFolders;
    void noteRestoredFolder(const std::string& folder);
    // The product whose installation runs this engine's uninstall of an
    // earlier one, or "": a folder that uninstall keeps is that product's
    // too (noteProductFolder).
    std::string replacingProduct;
    // What the uninstall of an earlier installation left for the wildcards
    // it passed over (wildcardPassedOver), and why: the installation that
    // replaced it names them once it is installed.
    std::vector<std::pair<std::string, std::string>> passedOverWildcards;
    // The products that a folder this engine's uninstall keeps stays the
    // folder of.
    std::vector<std::string> folderClaimants();
    // The folders (placeKey) that this run's action log records as made by
    // the installation, every level of them.
    std::unordered_set<std::string> recordedFolders;
    std::vector<std::string> claimingProducts;  // this one first (claimFolders)
    // Of the folder (a path whose last part may end with a separator) whose
    // last made levels this run just made, the levels that its log records
    // as the installation's: those, and above them each one that an
    // installation of this product made or its uninstall kept, up to one
    // recorded already. The topmost one made, where no folder of the
    // product's holds it, is noted as the product's.
    int claimFolders(const std::string& folder, int made);
    // Of the folder of files whose last made levels this run just made,
    // those levels noted as made for the product's files (filesFolderKey),
    // and above them each one that a killed run of it noted so, up to one
    // recorded already: their count. The keys go to notes.
    int noteFilesFolders(const std::string& folder, int made, std::vector<std::string>* notes);
    // The folders that the uninstall of earlier installations kept for what
    // others put there: the ones that this installation does not take as
    // its own are named at its end.
    std::vector<std::string> earlierKeptFolders;
    // What the uninstall of an earlier installation on fresh kept (failed:
    // that uninstall failed, and the folders are its failures too, as the
    // registered uninstall's are), and the warnings it had for the end.
    void settleEarlierKeptFolders(Installer& fresh, bool failed);
    bool uninstallerChecked = false;  // checkRegisteredUninstaller ran
    // The error list's entries that the uninstall of earlier installations
    // added: from earlierReportsFirst (-1 for none), that many.
    int earlierReportsFirst = -1;
    int earlierReports = 0;
    int32_t pageEntered = 0;     // the walk has shown a page
    int32_t refreshingPage = 0;  // a UI update action is running
    int32_t postInstallDone = 0;  // the PostInstall page ran
    OrvoUtils::ThreadManager* workers = nullptr;
    // Files made while uninstalling earlier products, deleted at the end of
    // the run: {product; backup file; folder list} and {name; file}.
    PArray<PStringTriple> uninstalledProductFiles{100};
    PArray<OrvoUtils::StringPair> temporaryFiles{100};
    // For each of those products, what its uninstall left for its last step.
    std::vector<DeferredRemovals> uninstalledLastSteps;
    // One of them was what an uninstall stopped in its last step left: its
    // registration may name a program that is gone for good.
    bool earlierRemainderUninstalled = false;
    // An original that a replay kept beside its file, as the file changed
    // after the installation, and the warning that says so.
    struct KeptOriginal {
        std::string file;
        std::string kept;
        std::string warning;
        // Kept by the uninstall of an earlier installation: the backup and
        // the log that hold it too once a revert brings them back.
        std::string backup;
        std::string log;
    };
    std::vector<KeptOriginal> keptBeside;  // by the last replay
    // The warnings of the last replay for values it could not give back, as
    // they changed after the installation replaced them.
    std::vector<std::string> changedValuesLeft;
    std::vector<KeptOriginal> earlierKeptOriginals;
    // After a revert brought an earlier installation back: its backup holds
    // the originals that its uninstall kept beside their files again, and
    // those copies go.
    void takeBackKeptOriginals(InstallerUI* ui);
    // Why the files of an installation could not be saved before its
    // uninstall, for the user; "" while they could.
    std::string savingFailure;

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
    std::string earlierUninstallWhy;  // what the user must know of it, or ""
    // Why the log at the place that the product's registration names was
    // not taken as the earlier installation's, or "".
    std::string registeredLogRefusal;
    // Variables (ASCII lower case) set from a text that read a password.
    std::unordered_set<std::string> secretSourced;
    // See noteSecretVariable.
    std::unordered_set<std::string> secretVariables;
    // What secretNames worked out, the values of those variables (longest
    // first, so that a secret holding another is hidden whole), and the
    // state it was worked out from: the variable table's generation, the
    // count of changes to the rules above and of the dialogs.
    struct SecretsSeen {
        uint64_t variables = ~uint64_t(0);
        uint64_t rules = 0;
        int dialogs = -1;
        std::unordered_set<std::string> names;
        std::vector<std::string> values;
    };
    SecretsSeen secretsSeen;
    uint64_t secretRulesChanged = 0;
    // Set while shownExpansion expands.
    bool maskingSecretReferences = false;
    // The words that expansions made of a secret and the letters or digits
    // beside it ("gone" and the password in "C:\keys\gone[KEY]"): where one
    // stands whole in a line, its secret's part is what is masked, as the
    // value alone is where it stands whole. ASCII lower case, with where
    // the secret's parts lie in it; the most recent few, longest first.
    struct SecretWord {
        std::string folded;
        std::vector<std::pair<size_t, size_t>> parts;
        uint64_t made = 0;
    };
    std::vector<SecretWord> secretWords;
    uint64_t secretWordsMade = 0;
    // Notes the words of text around the parts that an expansion put in
    // from a secret.
    void noteSecretWords(const std::string& text, const std::vector<std::pair<size_t, size_t>>& parts);
    // The whole texts that expansions made with a secret in them, with
    // where the secret's parts lie (ASCII lower case; the most recent few,
    // longest first): a value the program shows is masked by them, where it
    // was made from a secret, never by the secret's letters alone.
    std::vector<SecretWord> madeTexts;
    void noteMadeText(const std::string& text, const std::vector<std::pair<size_t, size_t>>& parts);
    // Texts of one line composed of the program's own words and values
    // given by shownValue: hideSecrets leaves them as they are.
    std::vector<std::string> originTexts;
    // This engine while it lives, for the filter it gives the log console
    // (which may outlive it).
    std::shared_ptr<Installer*> logMaskOwner;
    // Whether the reference ([NAME] without its brackets, modifiers and all)
    // reads a variable of secretNames.
    bool isSecretReference(const std::string& name);
    // Set by loadUninstallDescription when it cannot go on for a reason
    // the user must know of.
    std::string uninstallRefusal;
    // Where the log of an uninstall that finishes one stopped in its last
    // step lies (remainderLogPlace).
    std::string remainderLog;
    // Takes the open log as such a remainder (descriptionIsRemainder) when
    // it lists itself at its place: logPlace when given, else the place the
    // product's registration names (whose file must be the open log), else
    // a place whose file is. False, and nothing taken, when it does not.
    bool takeRemainder(const char* product, const char* logPlace);
    // A run whose log could not be placed: the log it kept for an uninstall,
    // the backup that log names, and the copy of the description it names
    // when one was made. Its revert undoes the run from them.
    std::string keptLog;
    std::string keptLogBackup;
    std::string keptDescriptionCopy;
    // The files whose original this run's backup holds: where the file
    // ends up (cleaned and resolved, and the file it was last found to be),
    // its record, where the record's check sum lies and what it holds. The
    // backup is open (runBackup) until the steps have run, then at the
    // place the run's action log names (placedBackup), or nowhere ("").
    struct BackedUpFile {
        std::string path;
        uint64_t volumeId = 0;
        uint64_t fileId = 0;
        int record = -1;
        int64_t sumAt = 0;
        uint32_t checkSum = 0;
    };
    std::vector<BackedUpFile> backedUpFiles;
    class BackupFile* runBackup = nullptr;
    std::string placedBackup;
    // Uninstalling: where the description was read from (the log's first
    // line), and whether it is gone and what is left needs none.
    std::string descriptionSource;
    bool descriptionIsRemainder = false;
    // {application name; action log}; with PreviousLogOnly, the product's
    // own log at its log place first.
    PArray<OrvoUtils::StringPair> previousLogs{100};
    std::string loadFailure;
    // Why readDialogs failed, for the run's error; dialogsFailure logs and
    // keeps it, and returns -1.
    std::string dialogsProblem;
    int dialogsFailure(const std::string& text);
    std::string heldReason;
    // Held while this product is being installed: a second installation of
    // it at once would take the other's files for the user's.
    std::unique_ptr<platform::StateLock> productLock;
    // Held while an installation or uninstall works at a place of the
    // action log or the backup (every product's): two at once would each
    // take the other's changes there for the machine's own, or remove the
    // folder that the other is about to put its log into. The log's folder
    // first, then the backup's where it is another.
    std::unique_ptr<platform::StateLock> placeLocks[2];
    std::string heldPlaces[2];
    // A folder's place held for this run: by the folder's text as a key
    // (placeKey) and as written (its separators and dot parts cleaned).
    struct HeldFolder {
        std::string key;
        std::string text;
        std::shared_ptr<platform::HeldPlace> place;
        // Another user's link on the way to it as the run took it, which the
        // place does not follow.
        std::string othersLink = {};
    };
    // The places of the folders of the run's own files.
    std::vector<HeldFolder> ownPlaces;
    // The place of this run that holds the folder (its text as places
    // compare it) or the nearest folder above it, or null.
    const HeldFolder* placeHolding(const std::string& text) const;
    // The places of the folders that the main installation made for its
    // files outside those (filesPlaceFor).
    std::vector<HeldFolder> filePlaces;

private:
    // The keys of the notes of values this run wrote over (noteValueBefore).
    std::vector<std::string> notedValues;
    // The notes of a killed run whose hand-over to another product could
    // not be noted, with why: the values they name are not written over.
    std::unordered_map<std::string, int> handOversRefused;
    // The hand-over notes this replay read (DeferredRemovals::handedNotes).
    std::vector<std::string> handedNotesRead;
    // Of each value that another product's action log keeps the earlier
    // state of: the value's identity, a TAB and that state's digest, with
    // the product's name (several products may keep one state); read once.
    std::optional<std::multimap<std::string, std::string>> keptByOthers;
    // The other product whose action log keeps, as the state before its
    // own write, the state with that digest of the value, and that has no
    // hand-over of it yet but the one of handing (one that has took over
    // that state from another installation that wrote the same); "" for
    // none.
    std::string productKeepingBefore(const std::string& identity, const std::string& digest,
                                     const std::string& handing);
    // The other product whose uninstall gives back what stood at the value
    // before this one wrote what has the digest written: the one whose log
    // keeps it as its own earlier state, or, that one uninstalled since, the
    // one it was handed on to, whose hand-over note holds it now. *noteKey
    // receives the key of the note that hands the earlier state (handing,
    // as a note holds it) over to it; "" for none.
    std::string productTakingOver(const std::string& identity, const std::string& written,
                                  const std::string& handing, std::string* noteKey);

    // ---- The stages of the main installation (installFiles), in their
    // order, and the state of the run they share (installrun.h). Those that
    // may stop the run return 0, or -1 once it stopped, said and listed.
    struct InstallRun;
    class FileCopy;
    // The action log and the backup (logandbackup.cpp): their places fit
    // for the uninstall, held, and in no other product's folder.
    int checkLogAndBackupPlaces(InstallRun& run);
    // At those places only this product's own log and backup, or what a
    // stopped run of it left.
    int clearLogAndBackupPlaces(InstallRun& run);
    // The run's log and backup begun in the temporary folder.
    int startLogAndBackup(InstallRun& run);
    // Their folders that are missing, made and recorded.
    int makeLogAndBackupFolders(InstallRun& run);
    // The run's log and backup gone, as it stops before it changed anything.
    void discardLogAndBackup(InstallRun& run);
    // The payload files that the file sets select, written (installfiles.cpp).
    void copyFiles(InstallRun& run);
    void runInstallationSteps(InstallRun& run);
    // The log and the backup closed, put in their places, and what was not
    // placed kept for an uninstall (logandbackup.cpp).
    void closeLogAndBackup(InstallRun& run);
    void placeLogAndBackup(InstallRun& run);
    void settleKeptOriginals(InstallRun& run);
    void keepWhatWasNotPlaced(InstallRun& run);
    // The run's end as the user learns it: 0, or -1 when it failed.
    int endInstallation(InstallRun& run);
    // A run that stops before it changed anything, for the reason given;
    // failBeforeChanges names the temporary folder when it is the cause.
    int stopBeforeChanges(InstallRun& run, const std::string& text);
    int failBeforeChanges(InstallRun& run, const std::string& text);
    // A failed run says so where the user looks: the error list, shown now
    // and on the finish page, and the control variable the pages test.
    void reportInstallationFailure(InstallerUI* ui, int stepBits);
    // What the run says as it stops for something else at the place of the
    // folder (its text) that it holds.
    std::string replacedFolderError(const std::string& folder);
    // To the engine's log, and to the error list.
    void logText(const std::string& text);
    void listError(const std::string& text);
    // The first entry of the error list that holds text, -1 for none; and
    // every such entry taken out.
    int listedAt(const std::string& text) const;
    void unlistError(const std::string& text);
};
