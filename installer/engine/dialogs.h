// Dialog records of the installation description: one DialogRecord per
// page, with its elements, fields and buttons (elements.h), its triggers and,
// for a page with sub-dialogs, its task list. The engine reads them once per
// run (Installer::readDialogs, dialogs.cpp); the dialog walk, the page
// executor and the user interfaces work on them afterwards.
#pragma once

#include <cstdint>

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "installer/engine/elements.h"
#include "installer/engine/pageconditions.h"


// Words of a dialog's Special attribute.
enum DialogSpecialFlags : int32_t {
    DialogBadFinish = 0x01,      // final page after a failure
    DialogHasSubDialogs = 0x02,  // has a TaskList and SubDialogs
    DialogAutoNext = 0x04,       // the walk goes on by itself
    DialogFinish = 0x08,         // the walk ends when the page is left forwards
    DialogWeakCondition = 0x10,  // a failing page condition does not hold the user
    DialogBusy = 0x20,           // busy while its executor runs
    DialogAutomated = 0x40,
    DialogNoCaption = 0x80,
};

enum TaskState : int32_t {
    TaskUnreached = 0,
    TaskCurrent = 1,
    TaskFinished = 2,
    TaskFinishedWithErrors = 3,
    TaskDisabled = 4,
};

// Bits of a trigger's EvaluateOn.
enum TriggerEvents : int32_t {
    TriggerOnStart = 1,     // "Start", "Set": the page is entered
    TriggerOnDynamic = 2,   // the interface refreshes the page after a change
    TriggerOnEnd = 4,       // the page is left
    TriggerOnDlgEval = 8,   // the executor of a Busy page
    TriggerOnButton = 16,   // the button action "EvalTriggers"
};

enum TriggerType : int32_t {
    TriggerVarChange = 0,
    TriggerRunActions = 1,
    TriggerVarReset = 2,
    TriggerVarRecalculation = 3,
    TriggerStringReplace = 4,
    TriggerFileCheck = 5,
    TriggerUI = 6,
    TriggerFreeMemory = 7,
    TriggerDebugExpression = 8,
};

// Bits of a trigger's UpdateList, as the engine reports them for a variable.
enum UpdateMask : int32_t {
    UpdateControls = 1,
    UpdateFields = 2,
    UpdateTasks = 4,
    UpdateButtons = 8,
};

// Entry i of a dialog's task list stands for its sub-dialog i.
struct TaskRecord {
    int32_t state;  // TaskState
    char name[200];
    char currentLabel[512];
    char finishLabel[512];
    char unreachedLabel[512];
    char showCondition[512];
    char enableCondition[512];

    TaskRecord();
};

struct TriggerRecord {
    int32_t events;  // TriggerEvents
    int32_t type;    // TriggerType
    char variable[1024];
    char value[1024];
    char condition[512];
    OrvoUtils::CharString text;  // the element's text: StringReplace's replacement
    int32_t updateMask;          // UpdateMask

    TriggerRecord();
};

struct DialogRecord {
    char name[200];  // the element's tag, which is also the page type
    int32_t node;    // the element in the description document
    int32_t width;
    int32_t height;
    ColourPair colours;
    int32_t flags;  // DialogSpecialFlags
    PSharedObject<DlgCondition> pageCondition;
    char condition[512];
    OrvoUtils::CharString autoCondition;
    PArray<FieldRecord> fields;
    PArray<ElementRecord> elements;
    PArray<ButtonRecord> buttons;
    PArray<TaskRecord> tasks;
    PArray<DialogRecord> subDialogs;
    PArray<TriggerRecord> triggers;
    PArray<OrvoUtils::CharString> retain;  // sub-dialog elements kept when the page is left

    DialogRecord();

    bool hasSubDialogs() const { return (flags & DialogHasSubDialogs) != 0; }
};
