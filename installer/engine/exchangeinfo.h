// The interface through which the user interfaces talk to the engine. Every
// operation has a harmless default body, so a user interface can be driven by
// an engine that implements only part of it.
//
// Texts are UTF-8; a buffer and its size receive a terminated text cut to
// fit. Records are pointers into the engine's tables, valid for the whole
// run, or null. Indices count from 0; a sub-dialog index below 0 means the
// dialog itself.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/charstring.h"
#include "installer/engine/elements.h"
#include "utils/bytebuffer.h"

class InstallerUI;
struct DialogRecord;
struct TaskRecord;

class InstallExchangeInfo {
public:
    virtual ~InstallExchangeInfo() = default;

    // Product texts: 0 when found, -1 when not (the buffer then untouched).
    virtual int getFullname(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getTitle(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getMajorVersion(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getVersion(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getWebsite(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getSupportEmail(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getInstallLogFile(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getInstallBackupFile(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getUninstallCmd(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getUninstallXmlFile(char* /*buffer*/, int /*size*/) { return -1; }
    // Creates a new temporary file and writes its name; 0 when it did.
    virtual int makeTempFileName(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getInstallHelpURL(char* /*buffer*/, int /*size*/) { return -1; }
    virtual int getPreviousInstallationState() { return 0; }
    // 1 when the engine was loaded from an action log.
    virtual int isUninstallMode() { return 0; }
    // The message for the kind of abort; *skip set when none is to be shown.
    virtual OrvoUtils::CharString getAbortMessage(int /*kind*/, int* skip) {
        if (skip)
            *skip = 0;
        return OrvoUtils::CharString();
    }
    // The payload file's bytes followed by a NUL; *size without the NUL.
    virtual OrvoUtils::ByteBuffer readPayloadFile(const char* /*alias*/, int64_t* size) {
        if (size)
            *size = 0;
        return OrvoUtils::ByteBuffer();
    }
    virtual int getFileDestination(const char* /*alias*/, char* /*buffer*/, int /*size*/) { return -1; }

    // Records of the description.
    virtual DialogRecord* getDialog(int /*dialog*/, int /*subDialog*/) { return nullptr; }
    virtual int getDialogCount() { return 0; }
    virtual int getDialogWidth(int /*dialog*/) { return 0; }
    virtual int getDialogHeight(int /*dialog*/) { return 0; }
    virtual int getSubDialogCount(int /*dialog*/) { return 0; }
    virtual int getCurrentDialog() { return -1; }
    virtual int getCurrentSubDialog() { return -1; }
    // Bits of the page to refresh after the variable changed: 1 page
    // elements, 2 input fields, 4 task list, 8 buttons.
    virtual int getVariableUpdateMask(const char* /*name*/, int /*dialog*/, int /*subDialog*/) { return 0; }
    virtual ElementRecord* getElement(int /*dialog*/, int /*index*/, int /*subDialog*/) { return nullptr; }
    virtual int getElementCount(int /*dialog*/, int /*subDialog*/) { return 0; }
    virtual ButtonRecord* getButton(int /*dialog*/, int /*index*/, int /*subDialog*/) { return nullptr; }
    virtual int getButtonCount(int /*dialog*/, int /*subDialog*/) { return 0; }
    virtual FieldRecord* getField(int /*dialog*/, int /*index*/, int /*subDialog*/) { return nullptr; }
    virtual int getTaskCount(int /*dialog*/) { return 0; }
    virtual TaskRecord* getTask(int /*dialog*/, int /*index*/) { return nullptr; }
    virtual int getFieldCount(int /*dialog*/, int /*subDialog*/) { return 0; }

    // Page state.
    virtual int isCancelled() { return 0; }
    // Whether the run ends as cancelled (its exit code): a walk cancelled
    // after its installation failed ends as that failure.
    virtual int endsCancelled() { return isCancelled(); }
    virtual int isFinished() { return 0; }
    virtual int hasErrors() { return 0; }
    // 0 stored, 1 without a text.
    virtual int setInstallerDirectory(const char* /*text*/) { return 1; }
    // 0 written, 1 for a bad buffer.
    virtual int getInstallerDirectory(char* /*buffer*/, int /*size*/) { return 1; }
    // 1 holds, 0 fails, 2 the page has no condition object.
    virtual int evaluateDialogCondition(InstallerUI* /*ui*/) { return 2; }
    virtual int setPageResult(int /*result*/) { return -1; }
    virtual int getPageResult() { return -1; }

    // Variables and conditions.
    // [NAME] expansion into buffer; non-zero on success.
    virtual int expandExpression(const char* /*expression*/, char* /*buffer*/, int /*size*/, int /*strict*/) {
        return 0;
    }
    virtual int getVariableDefault(const char* /*name*/, char* /*buffer*/, int /*size*/) { return -1; }
    // The variable's index, or -1 when there is no such variable; buffer may be null.
    virtual int getVariable(const char* /*name*/, char* /*buffer*/, int /*size*/) { return -1; }
    virtual int setVariable(const char* /*name*/, const char* /*value*/) { return -1; }
    // The text with every value that is a password, or made from one, shown
    // as "********": what the user interfaces show or print.
    virtual std::string hideSecrets(const std::string& text) { return text; }
    // Non-zero when the condition holds.
    virtual int evaluateCondition(const char* /*condition*/) { return 0; }

    // The dialog walk.
    virtual void runButtonAction(InstallerUI* /*ui*/, const char* /*action*/) {}
    // 1 when running the action tag would run an action now: an element of
    // that name whose Condition holds has one whose Condition holds.
    virtual int actionTagRuns(const char* /*tag*/) { return 1; }
    virtual void shiftDialog(InstallerUI* /*ui*/, int /*steps*/) {}
    virtual int showHelp(InstallerUI* /*ui*/) { return 0; }
    virtual int shiftBack(InstallerUI* /*ui*/, int /*steps*/) { return -1; }
    virtual int shiftNext(InstallerUI* /*ui*/, int /*steps*/, int /*flags*/) { return -1; }
    // Asks ui whether to cancel and marks the walk cancelled when it agrees.
    virtual int requestCancel(InstallerUI* /*ui*/) { return 0; }
    // The last steps of a cancelled walk, which ui shows before it ends the
    // walk: after a failed installation, the undo that going on would run.
    // False while they run (a nested call): the walk has not ended yet.
    virtual bool settleCancel(InstallerUI* /*ui*/) { return true; }
    // Ends the walk where it is, as finished: the run keeps the result it
    // has (the user closed the window once the changes were made), after
    // the walk's last steps that ui shows.
    virtual void finishWalk(InstallerUI* /*ui*/) {}
    virtual int showDialog(int /*dialog*/, InstallerUI* /*ui*/) { return 0; }
    virtual int showSubDialog(int /*dialog*/, int /*subDialog*/, InstallerUI* /*ui*/) { return 0; }
    virtual void evaluateTriggers(InstallerUI* /*ui*/, int /*events*/, int /*dialog*/, int /*subDialog*/) {}
    virtual int updateTaskList(InstallerUI* /*ui*/) { return 0; }
    virtual int setTaskState(InstallerUI* /*ui*/, int /*dialog*/, int /*task*/, int /*state*/) { return 0; }

    // Colour theme: 0xBBGGRR colours, -1 unset.
    virtual int isColourThemeActive() { return 0; }
    virtual int getThemeColour(int /*index*/) { return -1; }
    // Background and foreground of the page.
    virtual ColourPair getDialogColours(int /*dialog*/, int /*subDialog*/) { return ColourPair(); }
};
