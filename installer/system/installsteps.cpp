/*
 * Helpers that the installation steps share. forEachChild walks the description and applies both
 * levels of Condition. A step calls canRecord, or sizes its undo entry with undoBufferSize, before
 * it makes a change. It calls recordChange after the change, and reportUnrecorded when it has had
 * to take the change back.
 */
#include "installer/system/installsteps.h"

#include <cstring>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/fixedstringlist.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "utils/pathtext.h"

namespace installsteps {

namespace {

// Caps undoBufferSize however long the log's lines may be.
const int undoBufferLimit = 4096;

// The text through an in-place path routine that only shortens it.
std::string throughPathRoutine(const std::string& text, void (*routine)(char*)) {
    // One copy, worked on in place: this runs for every file installed.
    std::string result = text;
    routine(&result[0]);
    // The routine only shortens the text in place, so strlen finds its new end and resize drops
    // the bytes left behind it.
    result.resize(std::strlen(result.c_str()));
    return result;
}

}  // namespace

void forEachChild(Installer& engine, const PXML& description, const char* elementName, InstallerUI* ui,
                  const std::function<bool(int child)>& change) {
    // A start of -1 searches from the first element; each later search continues after the
    // previous match.
    for (int element = description.FindNext(elementName, -1); element >= 0;
         element = description.FindNext(elementName, element)) {
        // An element whose Condition fails is skipped whole, and no flush follows it.
        if (!engine.evaluateCondition(description.GetAttribute(element, "Condition")))
            continue;
        // The break stops only this element's children; the next element is still visited and this
        // one's lines are still flushed.
        for (int child : DescriptionReader(description, nullptr, "").children(element))
            if (engine.evaluateCondition(description.GetAttribute(child, "Condition")) && !change(child))
                break;
        flushDetails(ui);
    }
}

bool tagIs(const char* tag, const char* word) { return tag && platform::equalsFoldedAscii(tag, word); }

// The checks run in order and the first that fails gives the reason. Tag "file" and command
// "addafter" with a path and text give null, since both compare case-folded.
const char* modificationSkipped(const char* tag, const char* path, const char* command, const char* text) {
    if (!tagIs(tag, "File"))
        return "not File";
    if (!command || !*command)
        return "no Command";
    if (!path || !*path || !text || !*text)
        return "Path or the modification file missing";
    return tagIs(command, "AddAfter") ? nullptr : "Command is not AddAfter";
}

bool expandInto(Installer& engine, const char* text, int size, std::string* out) {
    out->clear();
    if (!text || !*text)
        return true;
    std::vector<char> buffer(static_cast<size_t>(size));
    // A result of 0 means the expansion failed, and out stays cleared.
    if (engine.expandExpression(text, buffer.data(), size, 0) == 0)
        return false;
    *out = buffer.data();
    return true;
}

std::string withoutDoubleSeparators(const std::string& text) {
    return throughPathRoutine(text, OrvoUtils::removeDoubleSeparators);
}

std::string normalizedPath(const std::string& path) {
    return throughPathRoutine(path, [](char* text) { OrvoUtils::normalizePath(text); });
}

int undoBufferSize(const char* keyword) {
    // The keyword and a TAB before the entry; the buffer holds its NUL too.
    int fits = actionlog::lineMax - static_cast<int>(std::strlen(keyword) + 1) + 1;
    return fits < undoBufferLimit ? fits : undoBufferLimit;
}

bool canRecord(std::string* why, std::initializer_list<const char*> fields) {
    // The formatted line is thrown away: only whether it could be formatted counts.
    std::string line;
    return formatActionLogRecord(&line, why, fields);
}

bool recordChange(ActionLog* log, std::string* why, std::initializer_list<const char*> fields,
                  const char* undoText) {
    if (!log)
        return true;
    // The failure is checked both before and after the write: a write that returns 0 can still
    // leave the log failed.
    if (log->failure()) {
        *why = "The action log could not be written before";
        return false;
    }
    if (log->writeRecord(why, fields, undoText) != 0)
        return false;
    if (log->failure()) {
        *why = "The action log cannot be written";
        return false;
    }
    return true;
}

void reportUnrecorded(PConsole* log, FixedStringList* errors, const std::string& what, const std::string& why) {
    std::string text = "FAILED to record " + what + " in the action log, so it is taken back: " + why;
    if (log)
        log->Printf("ERROR: %s", text.c_str());
    if (errors)
        errors->add(text.c_str());
}

void logSkipped(PConsole* log, const char* element, const char* tag, const char* why) {
    if (log)
        log->Printf("WARNING: Skipping <%s> of <%s>: %s", tag, element, why);
}

void flushDetails(InstallerUI* ui) {
    if (ui)
        ui->addLogText(nullptr, true);
}

}  // namespace installsteps
