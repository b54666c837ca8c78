// Button actions and the action runner: the commands of a button's action
// text, and the actions below the action tags of the description (open a
// document or address, run a program, copy, create or remove a file, remove
// a folder, change the registry, change a file's owner).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/errors.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/runprogramparams.h"
#include "installer/system/windows/runprogram.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "utils/numbertext.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

using OrvoUtils::CharString;
using OrvoUtils::ErrorRef;

namespace {

// Names the description tag whose actions runAdditionalInstall runs through runFiles.
const char* const additionalInstallTag = "AdditionalInstall";

// Button triggers in the event bits of the trigger evaluation.
const int buttonEvent = 16;

// Bits of the Details attribute. Each value is 1 shifted by the index of its name in detailNames,
// which is how runAction maps a word to its bit, so the two lists must keep the same order. For
// example, "Lowercase" has index 2, giving 1 << 2 = 4.
enum Details : int {
    DetailNoExpansion = 1,
    DetailNoPathCorrection = 2,
    DetailLowercase = 4,
    DetailUppercase = 8,
    DetailLessDebug = 16,
};

// Action indexes. runAction finds an action by the position of its name in actionNames, so this
// enum and that table must list the actions in the same order; ActionCount sizes the table and
// also means "not found".
enum Action : int {
    ActionOpenDocument,
    ActionOpenURL,
    ActionRunProgram,
    ActionRunProgramEx,
    ActionCopyFile,
    ActionRegistry,
    ActionRemoveFile,
    ActionRemoveDir,
    ActionCreateFile,
    ActionChangeOwner,
    ActionCount
};

const char* const actionNames[ActionCount] = {
    "OpenDocument", "OpenURL",    "RunProgram", "RunProgramEx", "CopyFile",
    "Registry",     "RemoveFile", "RemoveDir",  "CreateFile",   "ChangeOwner",
};

const char* const detailNames[] = {"NoExpansion", "NoPathCorrection", "Lowercase", "Uppercase", "LessDebug"};

// Tells whether text begins with word, folding ASCII letters only. A text shorter than word stops
// at its NUL, which differs from the word's next letter. Being a prefix test, it also accepts
// "Helper" for "Help".
bool beginsWithIgnoreCase(const char* text, const char* word) {
    for (; *word; ++text, ++word) {
        char a = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text + 32) : *text;
        char b = *word >= 'A' && *word <= 'Z' ? static_cast<char>(*word + 32) : *word;
        if (a != b)
            return false;
    }
    return true;
}

// Only ASCII letters change; other bytes, such as parts of a multibyte character, stay as they
// are.
void upperCaseInPlace(char* text) {
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 32);
}

// Returns the code of the first error in the chain, or 0 when there is none; runAction keeps it as
// the action's result.
int firstCode(const ErrorRef& chain) { return chain.isError() ? chain.first()->code : 0; }

// Text for the end of a log line: " | " and the chain's text, or nothing when there is no error.
std::string failureDetail(const ErrorRef& chain) {
    return chain.isError() ? std::string(" | ") + OrvoUtils::errorText(chain).c_str() : std::string();
}

}  // namespace

// Runs the ';'-separated pieces of a button's action text in order, skipping empty ones. A
// cancelling piece stops all later pieces. "Help", "Run:<tag>" and "EvalTriggers" are matched as
// prefixes without regard to case, and any other piece goes to assignVariable. For example,
// "Mode=1;Run:Extras;Help" assigns, runs the Extras actions, then shows help.
void Installer::runButtonAction(InstallerUI* ui, const char* action) {
    if (!action)
        return;
    PArray<CharString> pieces(8);
    OrvoUtils::splitString(action, ';', pieces, 0);
    for (int i = 0; i < pieces.Count(); ++i) {
        const char* piece = pieces[i].c_str();
        if (!piece || !*piece)
            continue;
        if (actionPieceCancels(piece)) {
            requestCancel(ui);
            return;
        }
        if (beginsWithIgnoreCase(piece, "Help")) {
            showHelp(ui);
        } else if (beginsWithIgnoreCase(piece, "Run:")) {
            // The piece began with "Run:", so strchr finds that colon and the tag is whatever
            // follows it, possibly nothing.
            const char* tag = std::strchr(piece, ':') + 1;
            if (*tag)
                runFiles(ui, tag);
            else if (logConsole)
                logConsole->PrintLine("WARNING: Empty action tag in a button!");
        } else if (beginsWithIgnoreCase(piece, "EvalTriggers")) {
            evaluateTriggers(ui, buttonEvent, currentDialog, currentSubDialog);
        } else {
            assignVariable(piece);
        }
    }
}

// Runs the actions of every description node named tag whose Condition holds, not only the first
// one, passing each child to runAction. Returns 1 when any action reported a failure and 0
// otherwise, and -1 only for a null tag. A tag that is absent only logs a warning.
int Installer::runFiles(InstallerUI* ui, const char* tag) {
    if (!tag)
        return -1;
    if (logConsole)
        logConsole->Printf("Running Files for installation tag: <%s>", tag);
    int result = 0;
    bool found = false;
    for (int i = 0; i < description.Count(); ++i) {
        const char* name = description.GetNode(i)->name;
        if (!name || std::strcmp(name, tag) != 0)
            continue;
        // A matching node counts as found even when its Condition then fails, so no warning is
        // logged for it.
        found = true;
        if (!evaluateCondition(description.GetAttribute(i, "Condition")))
            continue;
        PList<int> children(16);
        description.GetChildren(i, &children);
        for (int c = 0; c < children.GetCount(); ++c)
            if (runAction(ui, *children.Get(c)))
                result = 1;
        // The UI log is flushed once after each matching node's actions.
        if (ui)
            ui->addLogText(nullptr, true);
    }
    if (!found && logConsole)
        logConsole->Printf("WARNING: No <%s> tag found in installation.", tag);
    return result;
}

// Returns 1 when some node named tag has a holding Condition and a child whose own Condition holds
// and whose name is in actionNames, else 0. It does not look at the child's text or attributes,
// which runAction may still reject.
int Installer::actionTagRuns(const char* tag) {
    if (!tag)
        return 0;
    // As runFiles and runAction choose what runs.
    for (int i = 0; i < description.Count(); ++i) {
        const char* name = description.GetNode(i)->name;
        if (!name || std::strcmp(name, tag) != 0 || !evaluateCondition(description.GetAttribute(i, "Condition")))
            continue;
        PList<int> children(16);
        description.GetChildren(i, &children);
        for (int c = 0; c < children.GetCount(); ++c) {
            const int child = *children.Get(c);
            const char* action = description.GetNode(child)->name;
            if (!action || !evaluateCondition(description.GetAttribute(child, "Condition")))
                continue;
            for (const char* known : actionNames)
                if (OrvoUtils::equalsIgnoreCase(action, known))
                    return 1;
        }
    }
    return 0;
}

int Installer::runAdditionalInstall(InstallerUI* ui) { return runFiles(ui, additionalInstallTag); }

// Builds the argument line from text: splits it by the platform's command-line rules, then expands
// and quotes each word and joins the words with spaces. Returns false, with arguments empty, when
// text holds the marker byte itself or when the result needs size characters or more, since at
// most size - 1 are allowed.
bool Installer::expandCommandArguments(const char* text, std::string* arguments, int size) {
    arguments->clear();
    // The arguments are split before anything is expanded, with each
    // reference standing in as one byte that the command-line rules leave
    // alone; each argument is then expanded and quoted on its own.
    const char marker = '\x01';
    std::string masked;
    std::vector<std::string> references;
    for (const char* p = text; *p;) {
        size_t n = variableReferenceLength(p);
        if (n) {
            references.emplace_back(p, n);
            masked += marker;
            p += n;
        } else {
            masked += *p++;
        }
    }
    // A marker byte that came from text rather than from a reference makes the counts differ; such
    // text is refused, so that the byte is never taken for a reference.
    if (std::count(masked.begin(), masked.end(), marker) != static_cast<std::ptrdiff_t>(references.size())) {
        if (logConsole)
            logConsole->Printf("ERROR: Arguments holding control characters are refused: %s", text);
        return false;
    }
    // A placeholder program name "x" goes first so that the rest parses as arguments; word 0 is
    // skipped below.
    std::vector<std::string> words = platform::splitCommandLine(("x " + masked).c_str());
    size_t next = 0;
    for (size_t w = 1; w < words.size(); ++w) {
        std::string unexpanded;
        for (char c : words[w])
            unexpanded += c == marker && next < references.size() ? references[next++] : std::string(1, c);
        CharString expanded;
        expandToString(unexpanded.c_str(), expanded, 0);
        if (!arguments->empty())
            *arguments += ' ';
        *arguments += platform::quoteArgument(expanded.c_str() ? expanded.c_str() : "");
    }
    if (arguments->size() >= static_cast<size_t>(size)) {
        if (logConsole)
            logConsole->Printf("ERROR: The arguments need %zu characters, more than the %d they may have: %s",
                               arguments->size(), size - 1, text);
        arguments->clear();
        return false;
    }
    return true;
}

// Runs one action child of a tag. Its Condition must hold; then Details, Log, the action name, the
// run flags, the expanded text, WorkDir and Arguments are read in that order, and any failed
// expansion ends the step without marking a failure. Returns true only when a place was refused, a
// file creation failed, a registry change failed or a backup record could not follow; an action's
// own code goes only to ResultVariable.
bool Installer::runAction(InstallerUI* ui, int child) {
    const PXMLNode* node = description.GetNode(child);
    const char* name = node->name;
    if (!name || !evaluateCondition(description.GetAttribute(child, "Condition")))
        return false;
    auto attribute = [&](const char* key) { return description.GetAttribute(child, key); };
    // An attribute counts as set only when it is present and its text evaluates to nonzero.
    auto holds = [&](const char* key) { return attribute(key) && evaluateCondition(attribute(key)) != 0; };

    int details = 0;
    if (const char* text = attribute("Details")) {
        PArray<CharString> words(8);
        OrvoUtils::splitString(text, ';', words, 0);
        for (int i = 0; i < words.Count(); ++i) {
            const char* word = words[i].c_str();
            if (!word || !*word)
                continue;
            int bit = 0;
            // 5 is the number of names in detailNames.
            for (int d = 0; d < 5 && !bit; ++d)
                if (OrvoUtils::equalsIgnoreCase(word, detailNames[d]))
                    bit = 1 << d;
            if (bit)
                details |= bit;
            else if (logConsole)
                logConsole->Printf("WARNING: Unrecognized details flag (%s) for tag %s", word, name);
        }
    }
    const char* logText = attribute("Log");
    if (logText && *logText && ui)
        ui->addLogText(shownExpansion(logText).c_str(), true);

    int action = 0;
    while (action < ActionCount && !OrvoUtils::equalsIgnoreCase(name, actionNames[action]))
        ++action;
    if (action == ActionCount) {
        if (logConsole)
            logConsole->Printf("WARNING: Unknown action (skipped): %s", name);
        return false;
    }

    int flags = 0;
    int pauseMs = 100;
    if (holds("Wait"))
        flags |= RunWait;
    if (holds("AsRoot"))
        flags |= 0x04;
    if (holds("Asynchronous"))
        flags |= RunAsynchronous;
    int32_t progress = 0;
    // A nonzero ProgressUpdate turns on progress and sets the pause to ten times its magnitude in
    // milliseconds, capped at INT32_MAX. For example, -25 gives 250 ms; a value that does not
    // parse, or 0, keeps 100 ms and shows no progress.
    if (attribute("ProgressUpdate") && OrvoUtils::parseInt(&progress, attribute("ProgressUpdate")) && progress != 0) {
        flags |= RunShowProgress;
        int64_t pause = std::llabs(static_cast<int64_t>(progress)) * 10;
        pauseMs = pause > INT32_MAX ? INT32_MAX : static_cast<int>(pause);
    }
    if (attribute("ErrorOutput") && !holds("ErrorOutput"))
        flags |= 0x20;

    bool hasText = node->text && *node->text;
    // Registry and RunProgramEx take their data from attributes or children; every other action
    // without text is skipped silently.
    if (!hasText && action != ActionRegistry && action != ActionRunProgramEx)
        return false;

    // path stays empty for an action without text.
    char path[textBufferSize] = "";
    if (hasText) {
        if (details & DetailNoExpansion)
            strCopyBounded(path, node->text, sizeof path);
        else if (expandExpression(node->text, path, sizeof path, 0) == 0)
            return false;
        // A URL keeps its separators as written.
        if (!(details & DetailNoPathCorrection) && action != ActionOpenURL)
            OrvoUtils::normalizePath(path);
        bool lower = details & DetailLowercase, upper = details & DetailUppercase;
        // The two case flags together cancel each other: a warning is logged and the path is left
        // as it is.
        if (lower && upper) {
            if (logConsole)
                logConsole->Printf(
                    "WARNING: Encountered Details attribute containing both Lowercase and Uppercase (tag: %s, child: %s)!",
                    description.GetNode(node->parent)->name, name);
        } else if (lower) {
            lowerCaseInPlace(path);
        } else if (upper) {
            upperCaseInPlace(path);
        }
    }
    char workDir[textBufferSize] = "";
    const char* workDirText = attribute("WorkDir");
    if (workDirText) {
        if (expandExpression(workDirText, workDir, sizeof workDir, 0) == 0)
            return false;
        OrvoUtils::normalizePath(workDir);
    }
    std::string arguments;
    const char* argumentText = attribute("Arguments");
    // A limit of 4096 lets the argument line hold up to 4095 characters.
    if (argumentText && !expandCommandArguments(argumentText, &arguments, 4096))
        return false;

    // What fails the tag's run is listed with the run's errors, so that the
    // user reads why beside the step that failed.
    auto failure = [&](const std::string& text) {
        if (logConsole)
            logConsole->PrintLine(text.c_str());
        if (errorList)
            errorList->add(text.c_str());
    };
    // The file actions change only what every step may: places on the
    // machine's drives, at a full path whose "." and ".." parts are resolved
    // as Windows resolves them. A place of the host is refused and named,
    // and fails the tag's run.
    bool placeRefused = false;
    auto refuse = [&](const char* place, const std::string& why) {
        failure(std::string("ERROR: ") + name + " refused for \"" + place + "\": " + why);
        placeRefused = true;
    };
    // Checks place, a buffer of textBufferSize, with unfitMachinePlace. When the place fits, it is
    // overwritten with the resolved form, so the action works on that. Returns true after
    // refusing.
    auto refused = [&](char* place, bool folder) {
        std::string resolved = place;
        const char* why = unfitMachinePlace(&resolved, folder);
        if (why) {
            refuse(place, why);
            return true;
        }
        strCopyBounded(place, resolved.c_str(), textBufferSize);
        return false;
    };
    int result = 0;
    bool createFailed = false;
    bool unrecorded = false;
    // A file this run backed up, written again, whose record could not
    // follow: its original would be lost.
    bool unfollowed = false;
    switch (action) {
    case ActionOpenDocument:
    case ActionOpenURL: {
        ErrorRef chain;
        runProgram(chain, path, nullptr, flags | RunOpenWithShell, nullptr, nullptr, 100, nullptr, nullptr);
        result = firstCode(chain);
        if (logConsole)
            logConsole->Printf("%s%s was %sopened: (%d%s) \"%s\"", chain.isError() ? "ERROR: " : "",
                               action == ActionOpenURL ? "URL" : "Document", chain.isError() ? "NOT " : "", result,
                               failureDetail(chain).c_str(), path);
        break;
    }
    case ActionRunProgram:
    case ActionRunProgramEx: {
        // RunProgramEx names its program in its FileName child only.
        RunProgramParams params;
        // RunProgram takes the expanded text as its program; for RunProgramEx,
        // readRunProgramExParams fills program.
        CharString program(action == ActionRunProgram ? path : nullptr);
        ErrorRef chain;
        if (action == ActionRunProgramEx && readRunProgramExParams(chain, &params, &program, child).isError()) {
            if (logConsole)
                logConsole->Printf("ERROR: Failed to extract extended run program params: %s",
                                   OrvoUtils::errorText(chain).c_str());
            result = firstCode(chain);
            break;
        }
        // Arguments and WorkDir are passed as null when their attributes are absent, not as empty
        // text.
        RunProgramCommand request = {program.c_str(), argumentText ? arguments.c_str() : nullptr,
                                     workDirText ? workDir : nullptr, flags};
        runProgramAction(chain, request, action == ActionRunProgramEx ? &params : nullptr, ui, pauseMs,
                         actionNames[action], (details & DetailLessDebug) != 0);
        result = firstCode(chain);
        break;
    }
    case ActionCopyFile: {
        const char* destText = attribute("Dest");
        if (!destText || !*destText) {
            if (logConsole)
                logConsole->PrintLine("ERROR: Copy file without Dest attribute!");
            result = 1;
            break;
        }
        char dest[textBufferSize];
        // When the expansion fails, copied starts false, so neither the refusal check nor the copy
        // runs, and the step logs FAILED with result 1.
        bool copied = expandExpression(destText, dest, sizeof dest, 0) != 0;
        OrvoUtils::removeDoubleSeparators(dest);
        // The source is only read: it may lie anywhere, as the running
        // setup program does when a product keeps a copy of it.
        std::string source = path;
        if (hasDotParts(source))
            resolveDotParts(&source);
        std::string why;
        // Only the destination is checked and resolved. placed tells a refused destination apart
        // from a failed copy, so that only a failed copy logs its reason.
        bool placed = copied && !refused(dest, false);
        copied = placed && copyFile(source.c_str(), dest, &why);
        result = copied ? 0 : 1;
        if (logConsole)
            logConsole->Printf("%sAdditional copy %s: \"%s\"", copied ? "" : "ERROR: ", copied ? "" : "FAILED ", dest);
        if (placed && !copied && logConsole)
            logConsole->Printf("ERROR: \"%s\" is not copied: %s", source.c_str(), why.c_str());
        // The backup record of dest must take its new content; when it cannot, the step fails.
        if (copied && followBackedUpFile(dest) != 0)
            unfollowed = true;
        break;
    }
    case ActionRegistry: {
        // A value or key whose write the registry refused, or whose change
        // the action log could not take, fails the step, as a file's does; a
        // removal that found nothing to remove does not.
        int before = failedRegistryChanges;
        // runRegistryAction reports problems by raising failedRegistryChanges, so the difference
        // across this call tells whether this step had any.
        runRegistryAction(ui, child);
        unrecorded = failedRegistryChanges != before;
        break;
    }
    // A file that cannot be removed and is still there gives result 1; a file that was already
    // gone only warns, with result 0.
    case ActionRemoveFile:
        if (refused(path, false)) {
            result = 1;
        } else if (removeFileUtf8(path) == 0) {
            if (logConsole)
                logConsole->Printf("Additionally removed file : \"%s\"", path);
        } else if (platform::fileInfo(path, true).exists) {
            if (logConsole)
                logConsole->Printf("ERROR: Remove file could not remove file \"%s\"!", path);
            result = 1;
        } else if (logConsole) {
            logConsole->Printf("WARNING: Tried to remove a file that doesn't exist \"%s\".", path);
        }
        break;
    case ActionRemoveDir: {
        std::string link;
        if (refused(path, true)) {
            result = 1;
        } else if (removeEmptyFolderChain(path, &link) > 0) {
            if (logConsole)
                logConsole->Printf("Additionally removed dir : \"%s\"", path);
        } else if (!link.empty()) {
            refuse(path, platform::errorMessage(platform::errLinkOfOtherUser) + ": " + link);
            result = 1;
        } else if (platform::fileInfo(path, true).exists) {
            if (logConsole)
                logConsole->Printf("ERROR: Remove dir could not remove directories \"%s\"!", path);
            result = 1;
        } else if (logConsole) {
            logConsole->Printf("WARNING: Tried to remove a directory that doesn't exist \"%s\".", path);
        }
        break;
    }
    case ActionCreateFile: {
        const char* destText = attribute("Dest");
        // Without Dest the step only logs: result stays 0 and the step does not fail.
        if (!destText || !*destText) {
            if (logConsole)
                logConsole->Printf("ERROR: Create file without Dest attribute (alias: \"%s\")!", path);
            break;
        }
        char dest[textBufferSize];
        // A failed expansion leaves dest empty. The refusal check is then skipped, and
        // createFileFromAlias throws for the missing destination, which fails the step.
        if (expandExpression(destText, dest, sizeof dest, 0) == 0)
            dest[0] = '\0';
        OrvoUtils::removeDoubleSeparators(dest);
        // The mode defaults to 0444 and a FileMod that parses replaces it; it is only logged,
        // never applied.
        unsigned mode = 0444;
        if (const char* modeText = attribute("FileMod")) {
            int32_t parsed = 0;
            if (OrvoUtils::parseUnsigned(&parsed, modeText, 0))
                mode = static_cast<uint32_t>(parsed);
            else if (logConsole)
                logConsole->Printf("WARNING: Failed to parse file modification - provided string: %s", modeText);
        }
        // dest is checked as a folder, since the file is created inside it.
        if (dest[0] && refused(dest, true)) {
            result = 1;
            createFailed = true;
            break;
        }
        try {
            CharString created;
            createFileFromAlias(&created, path, dest, holds("ExpandVarsInFile"), holds("StripExeExt"), mode);
            if (logConsole)
                logConsole->Printf("Created a file from alias(%s) : \"%s\" (0%o)", path, created.c_str(), mode);
        } catch (const InstallerError& error) {
            failure(error.getMessage());
            result = 1;
            createFailed = true;
        }
        break;
    }
    case ActionChangeOwner:
        // changeOwner returns -1 here, which ResultVariable then shows as 1.
        result = refused(path, true) ? 1 : changeOwner(attribute("Dest"), path);
        break;
    }

    const char* resultVariable = attribute("ResultVariable");
    // The stored value is the magnitude of result in decimal: -1 becomes "1", and 0 stays "0".
    if (resultVariable && *resultVariable)
        setVariable(resultVariable, std::to_string(std::llabs(static_cast<int64_t>(result))).c_str());
    return createFailed || placeRefused || unrecorded || unfollowed;
}

// Writes the payload file of alias into folder under its payload name and stores the written path
// in created. It throws InstallerError, checked in this order, for a missing alias or folder, an
// alias not in the payload, empty or unreadable data, a folder that does not exist, a name that
// leaves the folder, a failed write, or a backup that cannot follow. created is set before that
// last check.
void Installer::createFileFromAlias(CharString* created, const char* alias, const char* folder, bool expandVariables,
                                    bool stripExtensionFlag, unsigned /*mode*/) {
    if (!alias || !*alias || !folder || !*folder)
        throw InstallerError("ERROR: Alias and/or destingation are not specified!");
    int index = findAlias(alias);
    if (index < 0)
        throw InstallerError("WARNING: Alias \"%s\" is not included in the installation", alias);
    int64_t size = 0;
    OrvoUtils::ByteBuffer data = readPayloadFile(alias, &size);
    if (!data.data || size < 1)
        throw InstallerError("ERROR: Could not decompress the specified alias (%s)!", alias);
    platform::FileInfo info = platform::fileInfo(folder);
    if (!info.exists || !info.isFolder)
        throw InstallerError("ERROR: Destination directory does NOT exist (%s)!", folder);

    std::string name = payload.nameOf(index);
    std::string target = folder;
    // A separator is added only when folder lacks one; folder is known to be non-empty here, so
    // back() is defined.
    if (target.back() != '\\' && target.back() != '/')
        target += '\\';
    target += name;
    // A name that climbs out of the folder (or is empty) comes from a
    // damaged payload.
    if (!aliasStaysInside(name.c_str()))
        throw InstallerError("ERROR: Could not create file (%s)!", target.c_str());

    const char* bytes = reinterpret_cast<const char*>(data.data);
    size_t length = static_cast<size_t>(size);
    CharString expanded;
    // Only data under 1 MiB (0x100000 bytes) is expanded; larger data is written byte for byte.
    // After expansion the length is that of the text up to its first NUL.
    if (expandVariables && size < 0x100000) {
        // The payload buffer ends with a NUL, so the data reads as a text.
        expandToString(bytes, expanded, 0);
        bytes = expanded.c_str() ? expanded.c_str() : "";
        length = std::strlen(bytes);
    }
    std::vector<char> pathBuffer(target.begin(), target.end());
    pathBuffer.push_back('\0');
    // stripExtension works in place, so the path is first copied into a mutable, NUL-terminated
    // vector.
    if (stripExtensionFlag)
        stripExtension(pathBuffer.data());
    // Whole or not at all: a file or link at the path is replaced, never
    // written through. The action's mode is only reported, never applied: a
    // description could otherwise hand set-id bits to what the administrator
    // writes.
    if (int rc = platform::writeFileAtomic(pathBuffer.data(), bytes, length, -1))
        throw InstallerError("ERROR: Could not create file (%s)! %s", pathBuffer.data(),
                             platform::errorMessage(rc).c_str());
    created->assign(pathBuffer.data());
    // The new bytes are passed along so that the backup record can take this content.
    if (followBackedUpFile(pathBuffer.data(), bytes, int64_t(length)) != 0)
        throw InstallerError("ERROR: The backup does not follow the new content of %s", pathBuffer.data());
}

// Logs a warning and returns -1 whatever it is given; the owner and the path are not used.
int Installer::changeOwner(const char* /*owner*/, const char* /*path*/) {
    if (logConsole)
        logConsole->PrintLine("WARNING: Change file owner is NOT implemented on Windows!");
    return -1;
}
