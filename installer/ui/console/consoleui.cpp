/*
 * Console front end of the installer engine. startUI walks the pages through engine->shiftNext
 * until the engine finishes, the walk stops or a step returns non-zero. showDialog and
 * showSubDialog print a page's texts and ask its fields through the input provider. Progress is
 * one line rewritten in place on a terminal, or a line at most every few seconds elsewhere, and
 * hideProgress and restoreProgress bracket other output so the two do not mix. Stopping is shared
 * state read through walkStopped: the flag confirmCancel sets, the engine's cancel state and the
 * provider's end of input.
 */
#include "installer/ui/console/consoleui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "installer/engine/dialogs.h"
#include "installer/engine/elements.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/engine/runoutcome.h"
#include "installer/ui/console/consolefields.h"
#include "installer/ui/console/inputprovider.h"
#include "installer/ui/textformats/markupdocument.h"
#include "installer/ui/textformats/plaintexttranslator.h"
#include "installer/ui/textformats/rtftextconverter.h"
#include "platform/faultpoints.h"
#include "platform/system.h"
#include "utils/cprint.h"

namespace {

// isMarkupTag compares an element's details with this tag to tell markup payloads from RTF ones.
const char markupFormatTag[] = "ZelanMarkdown";
const int automatedPagePollMs = 100;
// Without a terminal to rewrite a line in, or when quiet, progress comes as
// a line this often at most.
int64_t progressLineIntervalNs = 3000000000LL;

void flushOut() { std::fflush(stdout); }

// Zero-length writes are skipped.
void writeOut(const char* text, size_t n) {
    if (n)
        std::fwrite(text, 1, n, stdout);
}

void writeOut(const char* text) { writeOut(text, std::strlen(text)); }

// The engine's texts end their lines the Windows way; a line feed alone is
// the console's line end here.
std::string consoleText(const char* text) {
    std::string out;
    if (!text)
        return out;
    // Only a '\r' directly followed by '\n' is dropped; a lone '\r' stays, so "a\r\nb\r" becomes
    // "a\nb\r".
    for (const char* p = text; *p; ++p)
        if (!(p[0] == '\r' && p[1] == '\n'))
            out += *p;
    return out;
}

void printText(const char* text) {
    std::string out = consoleText(text);
    writeOut(out.data(), out.size());
}

// Columns of the console; 80 when standard output is no terminal.
int consoleColumns() {
    int columns = platform::terminalColumns(platform::Stream::Out);
    return columns > 0 ? columns : 80;
}

// True for empty text as well; only line feeds, carriage returns, spaces and tabs count as blank.
bool blankText(const char* text) {
    for (; *text; ++text)
        if (*text != '\n' && *text != '\r' && *text != ' ' && *text != '\t')
            return false;
    return true;
}

// The tag is shorter than 512 chars, so this is an exact match: the details must equal the tag.
bool isMarkupTag(const char* details) { return std::strncmp(details, markupFormatTag, 512) == 0; }

}  // namespace

// shownDialog and shownSub start at -1, so the first page shown always starts at its first
// element.
ConsoleUI::ConsoleUI(int uninstallMode, int ignoreErrorsOption, int quietLevel)
    : GenericUI(uninstallMode, ignoreErrorsOption),
      progressActive(false),
      lastProgressLine(platform::monotonicNanoseconds()),
      quiet(quietLevel),
      overallProgress(0),
      currentProgress(0),
      pageText(1024),
      shownDialog(-1),
      shownSub(-1),
      nextElement(0),
      walkResult(0),
      cancelConfirmed(0) {
    statusText[0] = '\0';
}

bool ConsoleUI::walkStopped() const {
    return cancelConfirmed.load() || (engine && engine->isCancelled()) ||
           (inputProvider && inputProvider->hasInputEnded());
}

// Requests a cancel only once input has ended, and not again when a cancel was already confirmed
// or the engine is already cancelled.
void ConsoleUI::afterQuestion() {
    if (!inputProvider || !inputProvider->hasInputEnded() || !engine)
        return;
    if (!cancelConfirmed.load() && !engine->isCancelled())
        engine->requestCancel(this);
}

// Without an engine, every condition holds.
bool ConsoleUI::conditionHolds(const char* condition) {
    // A condition in error counts as holding, as the engine's gates take it.
    return !condition || !*condition || !engine || engine->evaluateCondition(condition) != 0;
}

// Returns -1 without an engine. Otherwise the result is 0 while the walk goes on, and the walk
// also ends once the engine reports it is finished.
int ConsoleUI::startUI() {
    if (!engine)
        return -1;
    walkStarts();
    int result = 0;
    engine->showDialog(engine->getCurrentDialog(), this);
    while (!walkStopped() && !engine->isFinished() && result == 0) {
        DialogRecord* page = engine->getDialog(engine->getCurrentDialog(), engine->getCurrentSubDialog());
        // An automated page with a page condition is polled every 100 ms until
        // evaluateDialogCondition gives a non-zero value.
        if (page && page->pageCondition.Get() && (page->flags & DialogAutomated)) {
            // Waits for the machine, not for a person; a cancel request ends
            // the wait as well.
            while (!walkStopped() && engine->evaluateDialogCondition(this) == 0)
                platform::sleepMilliseconds(automatedPagePollMs);
            if (walkStopped())
                break;
        }
        result = engine->shiftNext(this, 1, 0);
        // A non-zero step on a held page becomes 0 again when the person asks for a recheck, so
        // the loop tries the same step once more.
        if (result != 0 && !walkStopped() && !engine->isFinished() && askToCheckPageAgain())
            result = 0;
    }
    // A cancelled walk, or one that ran out of answers, did not install.
    if (walkStopped() && result == 0)
        result = -1;
    // endUI reads this value to decide whether the run ended in error.
    walkResult = result;
    return result;
}

// Asks only when not quiet and a provider exists, and only when the sub-page or its parent dialog
// (sub -1) has a page condition. Choice 0 is "yes".
bool ConsoleUI::askToCheckPageAgain() {
    if (quiet || !inputProvider)
        return false;
    DialogRecord* page = engine->getDialog(engine->getCurrentDialog(), engine->getCurrentSubDialog());
    DialogRecord* dialog = engine->getDialog(engine->getCurrentDialog(), -1);
    if (!(page && page->pageCondition.Get()) && !(dialog && dialog->pageCondition.Get()))
        return false;
    writeOut("\n");
    int answer = inputProvider->askTwoChoices("The installation cannot go on from this page yet. Check again?", -1,
                                              "yes", "no", 0, 0);
    afterQuestion();
    return answer == 0 && !walkStopped();
}

// Clears any progress line before the provider ends. The run ends in error according to the walk's
// result, whether it was stopped and whether the engine has errors.
int ConsoleUI::endUI() {
    clearProgressLine();
    if (inputProvider)
        inputProvider->finish(
            RunOutcome::endsInError(walkResult, engine && walkStopped(), engine && engine->hasErrors() != 0));
    return 0;
}

int ConsoleUI::showDialog(int dialog) {
    // The banner appears only for dialog 0 and not when quiet. Its 31 stars match the width of the
    // boxed title line.
    if (dialog == 0 && !quiet) {
        std::string stars(31, '*');
        writeOut((stars + "\n").c_str());
        writeOut(isUninstall() ? "* Zelan Group uninstaller     *\n" : "* Zelan Group installer       *\n");
        writeOut((stars + "\n").c_str());
        flushOut();
    }
    return showSubDialog(dialog, -1);
}

int ConsoleUI::showSubDialog(int dialog, int sub) {
    // nextElement is reset only when the page changes, so showing the same page again goes on
    // after the last element already handled.
    if (dialog != shownDialog || sub != shownSub) {
        shownDialog = dialog;
        shownSub = sub;
        nextElement = 0;
    }
    if (!engine)
        return 0;
    DialogRecord* page = engine->getDialog(dialog, sub);
    // Pages that hold the walk until the machine is ready explain why, also
    // in an unattended run.
    bool conditionPage = page && page->pageCondition.Get();
    bool printing = !quiet || conditionPage;
    // The progress line is cleared before the first printed text. progressActive is then set back
    // so that processEvents brings the line back.
    bool wasActive = progressActive;
    int count = engine->getElementCount(dialog, sub);
    for (int i = nextElement; i < count && !walkStopped(); ++i) {
        const ElementRecord* element = engine->getElement(dialog, i, sub);
        bool text = element && element->kind == ElementText;
        // A rich edit is always a payload; a plain edit is a payload only when its details carry
        // the markup tag.
        bool payload = element && (element->kind == ElementRichEditText ||
                                   (element->kind == ElementPlainEditText && isMarkupTag(element->details)));
        if ((text || payload) && printing && conditionHolds(element->condition)) {
            if (wasActive)
                clearProgressLine();
            if (text) {
                printText(element->getText());
                writeOut("\n");
                flushOut();
            } else {
                // The person confirms before a payload text is printed. If input ends at that
                // prompt, the loop breaks before nextElement moves past this element.
                if (inputProvider)
                    inputProvider->waitForEnter("Press Enter to continue...");
                afterQuestion();
                if (walkStopped()) {
                    if (wasActive)
                        progressActive = true;
                    break;
                }
                // Plain edits reaching here are always markup, and rich edits are markup only when
                // tagged; every other rich edit is printed as RTF.
                printPayloadText(element->getText(), element->kind == ElementPlainEditText ||
                                                         isMarkupTag(element->details));
            }
            if (wasActive)
                progressActive = true;
        }
        // Elements skipped for a failed condition or a quiet run are still passed over, so they
        // are not looked at again on a repeat showing.
        nextElement = i + 1;
    }
    if (!walkStopped())
        editFields(dialog, sub);
    return 0;
}

// A missing or empty payload prints nothing. The bytes are copied into a string so the parsers get
// terminated text.
void ConsoleUI::printPayloadText(const char* alias, bool markup) {
    int64_t size = 0;
    OrvoUtils::ByteBuffer data = engine->readPayloadFile(alias, &size);
    if (!data.data || size <= 0)
        return;
    std::string text(reinterpret_cast<const char*>(data.data), static_cast<size_t>(size));
    if (markup)
        printMarkup(text.c_str());
    else
        printRtf(text.c_str());
}

void ConsoleUI::printMarkup(const char* text) {
    MarkupOptions options;
    options.joinChar = ' ';
    MarkupDocument document(options);
    // A text that does not parse cleanly is not shown at all.
    if (document.parse(text) != 0)
        return;
    int width = consoleColumns();
    PlainTextOptions plain;
    plain.flags = static_cast<uint8_t>(plain.flags | PlainTextIndentLists | PlainTextWrap | PlainTextCollect);
    plain.indentChar = ' ';
    plain.bulletChar = '-';
    // A width of 80 gives min(40, 40) / 40 = 1, so lists indent 2 columns. A width of 79 gives 39
    // / 40 = 0, so there is no indent, and widths past 80 stay at 2.
    plain.indentWidth = 2 * (std::min(width - 40, 40) / 40);
    plain.lineWidth = width - 2;
    InstallerPlainTextTranslator translator(plain);
    document.translate(translator);
    const char* result = translator.getResult();
    if (result)
        printPaged(result);
}

void ConsoleUI::printRtf(const char* text) {
    RtfTextConverter converter;
    const char* result = converter.parse(text, 2, consoleColumns() - 2);
    if (result)
        printPaged(result);
}

// Without a terminal size, or with 2 rows or fewer, the text is printed whole. Otherwise a prompt
// follows every rows - 2 lines; for example, 25 rows give 23 lines a page. A quiet run is buffered
// and printed whole at the end.
void ConsoleUI::printPaged(const char* text) {
    if (walkStopped())
        return;
    int columns = 0, rows = 0;
    if (!platform::terminalSize(platform::Stream::Out, &columns, &rows) || rows <= 2) {
        printText(text);
        flushOut();
        return;
    }
    pageText.clear();
    bool paging = !quiet;
    int lines = 0;
    for (const char* p = text; *p; ++p) {
        pageText.append(*p);
        // Only a newline that completes a page, while paging is on, goes on to the prompt.
        if (*p != '\n' || !paging || ++lines < rows - 2)
            continue;
        lines = 0;
        // The prompt stands between pages: none after the last one, nor
        // before mere blank lines.
        if (blankText(p + 1)) {
            paging = false;
            continue;
        }
        writeOut(pageText.getText(), static_cast<size_t>(pageText.getLength()));
        pageText.clear();
        if (inputProvider)
            inputProvider->waitForEnter("\nPress ENTER for the next page...");
        afterQuestion();
        writeOut("\n\n\n");
        flushOut();
        // The size is read again after each prompt, so resizing the terminal changes the page
        // length from the next page on.
        if (!platform::terminalSize(platform::Stream::Out, &columns, &rows) || rows <= 2)
            paging = false;
        if (walkStopped())
            return;
    }
    if (pageText.getText())
        writeOut(pageText.getText(), static_cast<size_t>(pageText.getLength()));
    pageText.clear();
    flushOut();
}

// When the line is shorter than the one on screen, spaces are appended to cover what is left. For
// example, a 16-char line followed by a 14-char line gets 2 spaces, and an unchanged line is not
// written again.
void ConsoleUI::showProgress(const char* what, int percent) {
    const bool terminal = !quiet && platform::isTerminal(platform::Stream::Out);
    // Called once per file: a line that is not yet due is not even made.
    int64_t now = 0;
    if (!terminal) {
        now = platform::monotonicNanoseconds();
        // The clock is read only on this path, and lastProgressLine moves only when a line is
        // actually printed.
        if (now - lastProgressLine < progressLineIntervalNs)
            return;
    }
    std::string line = std::string(what) + ": " + std::to_string(percent) + "%";
    if (terminal) {
        if (line == progressShown)
            return;
        std::string text = "\r" + line;
        if (progressShown.size() > line.size())
            text.append(progressShown.size() - line.size(), ' ');
        writeOut(text.c_str());
        flushOut();
        progressShown = line;
        return;
    }
    lastProgressLine = now;
    writeOut((line + "\n").c_str());
    flushOut();
}

// Blanks the line with spaces and returns the cursor; the text is kept so that restoreProgress can
// write it again.
void ConsoleUI::hideProgress() {
    if (progressShown.empty())
        return;
    writeOut(("\r" + std::string(progressShown.size(), ' ') + "\r").c_str());
    progressHidden = progressShown;
    progressShown.clear();
}

// Written without a leading '\r': callers print whole lines ending in '\n' between hiding and
// restoring, so the cursor is already at a line start.
void ConsoleUI::restoreProgress() {
    if (progressHidden.empty())
        return;
    writeOut(progressHidden.c_str());
    flushOut();
    progressShown = progressHidden;
    progressHidden.clear();
}

// The interval is static, so it applies to every ConsoleUI.
void ConsoleUI::setProgressLineInterval(int64_t nanoseconds) { progressLineIntervalNs = nanoseconds; }

const char* ConsoleUI::progressWhat() const { return isUninstall() ? "Uninstalling" : "Installing"; }

// Below 100 the startup line is shown. At 100 it is erased and not restored, because both the
// shown and the hidden copies are dropped.
void ConsoleUI::showStartupProgress(int percent) {
    if (percent < 100) {
        showProgress("Checking and unpacking the installer", percent);
        platform::stopPoint("startup progress");
        return;
    }
    // Done: the line goes, and the pages take its place.
    hideProgress();
    progressHidden.clear();
    flushOut();
}

int ConsoleUI::processEvents() {
    // Long work calls this several times a second: the line that says how
    // far it is comes even while one large file is written.
    if (progressActive)
        showProgress(progressWhat(), overallProgress);
    return 0;
}

// Both kept lines are dropped, so nothing restores them afterwards. When not quiet, a newline
// follows even when there is no terminal.
void ConsoleUI::clearProgressLine() {
    progressShown.clear();
    progressHidden.clear();
    // Quiet runs print nothing here, but their progress lines end too.
    progressActive = false;
    if (quiet)
        return;
    // Overwriting the line only means something on a terminal.
    if (platform::isTerminal(platform::Stream::Out)) {
        writeOut(("\r" + std::string(78, ' ') + "\r").c_str());
        flushOut();
    }
    writeOut("\n");
    flushOut();
}

// Page results 1 and 5 refuse the cancel and return 0. Any other result confirms it, sets the
// shared flag and aborts the provider so that a pending question ends. The messages are left out
// once input has ended.
int ConsoleUI::confirmCancel() {
    if (!inputProvider || !engine)
        return 0;
    // Standard input has ended: the provider has said so already.
    bool inputEnded = inputProvider->hasInputEnded();
    switch (engine->getPageResult()) {
    case 1:
        if (!inputEnded)
            writeOut("\n[CTRL-C] The installation is running and can not be aborted!\n");
        flushOut();
        return 0;
    case 5:
        if (!inputEnded)
            writeOut("\n[CTRL-C] The installer is busy and cannot be interrupted\n");
        flushOut();
        return 0;
    default:
        if (!inputEnded)
            writeOut("\n[CTRL-C] Aborting installation...\n");
        cancelConfirmed.store(1);
        inputProvider->abort();
        flushOut();
        return 1;
    }
}

int ConsoleUI::setOverallProgress(int percent) {
    overallProgress = percent;
    if (progressActive)
        showProgress(progressWhat(), percent);
    return 0;
}

// Records the value and turns on the progress line; nothing is printed until the next overall
// update or processEvents.
int ConsoleUI::setCurrentProgress(int percent) {
    currentProgress = percent;
    progressActive = true;
    return 0;
}

int ConsoleUI::setStatusText(const char* text) {
    if (quiet || !text)
        return 0;
    std::string line = shownText(text);
    // One trailing '\n' and then one '\r' are removed, so "x\r\n" becomes "x".
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Kept cut to the field at a character boundary; printed whole.
    size_t kept = std::min(line.size(), sizeof statusText - 1);
    // The cut backs off over UTF-8 continuation bytes (10xxxxxx). A character crossing the
    // 303-byte limit is therefore dropped whole rather than split.
    while (kept > 0 && kept < line.size() && (static_cast<unsigned char>(line[kept]) & 0xC0) == 0x80)
        --kept;
    std::memcpy(statusText, line.data(), kept);
    statusText[kept] = '\0';
    // The status line is printed only while no progress line is active.
    if (!progressActive) {
        hideProgress();
        printText(line.c_str());
        writeOut("\n");
        restoreProgress();
        flushOut();
    }
    return 0;
}

bool ConsoleUI::onUninstallFinishPage() {
    if (!isUninstall() || !engine)
        return false;
    DialogRecord* page = engine->getDialog(engine->getCurrentDialog(), engine->getCurrentSubDialog());
    return page && (page->flags & DialogFinish);
}

// Outside that case, a quiet run prints no log text.
int ConsoleUI::addLogText(const char* text, bool) {
    // A quiet uninstall still shows what its finish page lists (the errors
    // summary): it runs on after its first stage ended, and nothing else
    // would tell what failed.
    if (!text || (quiet && !onUninstallFinishPage()))
        return 0;
    hideProgress();
    printText(shownText(text).c_str());
    writeOut("\n");
    restoreProgress();
    flushOut();
    return 0;
}

// A quiet run answers 1 without asking. Type 0 (OK/Cancel) and type 2 (yes/no) give 1 for the
// first choice or when there is no provider, and 0 otherwise. Type 1 only shows the text and gives
// 0. Unknown types give 1 without checking for ended input.
int ConsoleUI::messageBox(const char* text, int type) {
    if (quiet)
        return 1;
    // A question stays on the screen: the progress line comes back below
    // the next line printed.
    hideProgress();
    progressHidden.clear();
    writeOut("\n");
    flushOut();
    std::string shown = consoleText(shownText(text).c_str());
    int result = 1;
    switch (type) {
    case 0:
        result = !inputProvider || inputProvider->askTwoChoices(shown.c_str(), 0, "OK", "Cancel", 1, 1) < 1;
        break;
    case 1:
        if (inputProvider)
            inputProvider->showMessage(shown.c_str());
        result = 0;
        break;
    case 2:
        result = !inputProvider || inputProvider->askTwoChoices(shown.c_str(), 0, "yes", "no", 0, 0) < 1;
        break;
    default:
        return 1;
    }
    afterQuestion();
    return result;
}

// The timer restarts, so where the line cannot be rewritten the first progress line comes one full
// interval after the work begins.
int ConsoleUI::beginProgress() {
    progressActive = true;
    lastProgressLine = platform::monotonicNanoseconds();
    return 0;
}

int ConsoleUI::endProgress() {
    clearProgressLine();
    return 0;
}

// The callback runs to its end on the calling thread before its result is passed on.
int ConsoleUI::run(RunCallback callback, void* data) { return runResult(callback(data)); }

void ConsoleUI::showError(const char* message, const char* title) {
    if (!message || !*message)
        return;
    if (!title || !*title)
        title = defaultErrorTitle;
    // The title is wrapped in ANSI escapes that colour it red and then reset the colour.
    std::string text = "\033[0;31m";
    text += "[";
    text += consoleText(title);
    text += "]";
    text += "\033[0m";
    text += "\n";
    text += consoleText(shownText(message).c_str());
    text += "\n";
    // Printed as it is: a % in the message is no format directive.
    hideProgress();
    flushOut();
    orvoutils_cprint(1, text.c_str());
    restoreProgress();
    flushOut();
}

// Each field gets a fresh editor, freed after its question, and field types without a console form
// are skipped. Dynamic triggers run only when the field's update mask for this page includes
// UpdateFields.
int ConsoleUI::editFields(int dialog, int sub) {
    if (!inputProvider || !engine)
        return -1;
    int count = engine->getFieldCount(dialog, sub);
    for (int i = 0; i < count && !walkStopped(); ++i) {
        const FieldRecord* field = engine->getField(dialog, i, sub);
        if (!field || field->type == FieldNone)
            continue;
        std::unique_ptr<ConsoleInterface::ConsoleField> editor(ConsoleInterface::createConsoleField(field->type));
        if (!editor)
            continue;
        int asked = editor->edit(*field, *inputProvider, *engine);
        afterQuestion();
        // A question that was cancelled runs no triggers.
        if (asked && !walkStopped() && (engine->getVariableUpdateMask(field->variable, dialog, sub) & UpdateFields))
            engine->evaluateTriggers(this, TriggerOnDynamic, dialog, sub);
    }
    return 0;
}
