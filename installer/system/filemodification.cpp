/*
 * Inserts blocks of lines after anchor lines in a text file, and takes them out again, as an
 * install step that leaves an undo record. ModificationFile reads the pairs of blocks.
 * FileModifier splits the target into lines, rebuilds it in one pass and rewrites it only when the
 * result differs, all under a lock that installer processes share. runModifyFilesStep expands and
 * checks the paths of each ModifyFiles child, and modifyFile makes the change and fills a record
 * of kind, target and modification file joined by tabs. undoFileModification parses such a record
 * to take the lines back out.
 */
#include "installer/system/filemodification.h"

#include <climits>
#include <cstring>
#include <deque>

#include "foundation/pconsole.h"
#include "installer/engine/descriptionreader.h"
#include "installer/engine/installer.h"
#include "installer/system/actionlog.h"
#include "installer/system/filehelpers.h"
#include "installer/system/fixedstringlist.h"
#include "installer/system/installsteps.h"
#include "installer/system/trustedfiles.h"
#include "installer/ui/installerui.h"
#include "platform/asciifold.h"
#include "platform/files.h"
#include "platform/statelock.h"

namespace {

// The only mode modifyFile acts on; any other mode is passed over as done.
const int modeAddAfter = 1;
// The bound given to expandInto for both the target path and the modification file path.
const int stepPathSize = 512;
// Room of the record buffer that each ModifyFiles child fills.
const int recordBufferSize = 4096;

// Reads, changes and writes back the target under a lock that every
// installer process takes, so that two of them never lose each other's lines.
bool changeTextFile(const char* target, const ModificationFile& modification, bool adding, std::string* why) {
    platform::StateLock lock("textfiles");
    // On a lock error nothing is read or written and the target stays as it is.
    if (lock.error()) {
        *why = "the lock of text files cannot be had: " + platform::errorMessage(lock.error());
        return false;
    }
    FileModifier modifier(target);
    // close runs only after apply or undo succeeded, so a failed pass writes nothing; a nonzero
    // error number from close also makes the result false.
    bool ok = (adding ? modifier.apply(modification) : modifier.undo(modification)) && modifier.close() == 0;
    *why = modifier.problem();
    return ok;
}

// The same six characters as isspace in the C locale, tested without depending on the locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// ---------------------------------------------------------------- the blocks

ModificationFile::ModificationFile(const char* path) : opened(false), at(0) {
    // A result of 0 opens the file and trustedFileRefused marks it distrusted; any other result
    // leaves both false, with the reason readTrustedFile left in why.
    const int rc = readTrustedFile(path, &content, &why);
    opened = rc == 0;
    distrusted = rc == trustedFileRefused;
}

// A decimal count after optional white space (line ends included), the rest
// of its line passed over. False when there is no number there.
bool ModificationFile::readCount(int* count) {
    // Works on a copy of the position, so a text with no digits leaves at where it was for the
    // caller.
    size_t p = at;
    while (p < content.size() && isBlank(content[p]))
        ++p;
    bool negative = false;
    // A single sign is taken; "-0" counts as negative and so also gives -1.
    if (p < content.size() && (content[p] == '+' || content[p] == '-'))
        negative = content[p++] == '-';
    size_t digits = p;
    long long value = 0;
    while (p < content.size() && content[p] >= '0' && content[p] <= '9') {
        value = value * 10 + (content[p++] - '0');
        // Clamped at INT_MAX + 1 so a long run of digits cannot overflow; 99999999999 stays above
        // INT_MAX and yields -1 below.
        if (value > INT_MAX)
            value = INT_MAX + 1LL;
    }
    if (p == digits)
        return false;
    size_t end = content.find('\n', p);
    // The rest of the count's line is skipped, so "2 anchor lines" reads as 2; a count on a last
    // line without a line end leaves at at the end of the content.
    at = end == std::string::npos ? content.size() : end + 1;
    // No block has a negative or unthinkable number of lines: such a count
    // leaves its pair incomplete.
    *count = negative || value > INT_MAX ? -1 : static_cast<int>(value);
    return true;
}

// Lines are taken whole, however long: a piece of a line is no line of the
// block.
bool ModificationFile::readBlock(int count, TextBlock* block) {
    // A count of 0 is valid and gives an empty block.
    if (count < 0)
        return false;
    block->count = count;
    for (int i = 0; i < count; ++i) {
        // The content ran out before count lines were read: the pair is incomplete, and parse
        // drops the partly filled block.
        if (at >= content.size())
            return false;
        size_t end = content.find('\n', at);
        size_t next = end == std::string::npos ? content.size() : end + 1;
        if (end == std::string::npos)
            end = content.size();
        // A CR is removed only before an LF; a last line with no line end keeps a trailing CR as
        // part of its text.
        if (end > at && content[end - 1] == '\r' && end < content.size())
            --end;
        block->lines.push_back(content.substr(at, end - at));
        at = next;
    }
    return true;
}

bool ModificationFile::parse() {
    // Clearing first means a failed parse leaves no pairs and a repeated call starts over from the
    // beginning.
    anchors.clear();
    addedBlocks.clear();
    if (!opened)
        return false;
    at = 0;
    for (;;) {
        int count = 0;
        // The end of the content, or any text that is not a count, ends the pairs; blank lines
        // before a count are skipped by readCount.
        if (!readCount(&count))
            break;
        std::unique_ptr<TextBlock> anchor(new TextBlock);
        std::unique_ptr<TextBlock> added(new TextBlock);
        // A short anchor, a missing or negative second count, or a short added block throws away
        // every pair read so far.
        if (!readBlock(count, anchor.get()) || !readCount(&count) || !readBlock(count, added.get())) {
            anchors.clear();
            addedBlocks.clear();
            return false;
        }
        anchors.push_back(std::move(anchor));
        addedBlocks.push_back(std::move(added));
    }
    // A file with no pairs at all, such as an empty one, fails.
    return !anchors.empty();
}

// ---------------------------------------------------------------- the target

FileModifier::FileModifier(const char* path)
    : target(path ? path : ""), loaded(false), finalLineEnd(true), lineEnd("\n"), pendingEnd(nullptr),
      ran(false) {
    // A null or empty path is refused without a read, with the platform's invalid-argument error
    // in the reason.
    int rc = target.empty() ? platform::errInvalid : platform::readWholeFile(target.c_str(), &original);
    if (rc) {
        why = "cannot read " + target + ": " + platform::errorMessage(rc);
        return;
    }
    loaded = true;
    bool styleSeen = false;
    // Lines point into original instead of copying it; for "a\r\nb" they are "a" with end "\r\n"
    // and "b" with end "".
    for (size_t at = 0; at < original.size();) {
        size_t end = original.find('\n', at);
        Line line;
        line.start = at;
        if (end == std::string::npos) {
            line.length = original.size() - at;
            at = original.size();
        } else {
            // Only a CR right before the LF makes a CR LF end; a CR anywhere else stays in the
            // line's text.
            bool crlf = end > at && original[end - 1] == '\r';
            line.length = end - at - (crlf ? 1 : 0);
            line.end = crlf ? "\r\n" : "\n";
            at = end + 1;
            // The first line end found sets lineEnd; a file with none keeps "\n".
            if (!styleSeen) {
                lineEnd = line.end;
                styleSeen = true;
            }
        }
        source.push_back(line);
    }
    // An empty file counts as ending with a line end, so lines added to it each get one.
    finalLineEnd = source.empty() || *source.back().end;
}

bool FileModifier::apply(const ModificationFile& modification) { return run(modification, true); }

bool FileModifier::undo(const ModificationFile& modification) { return run(modification, false); }

// A line that had no end (the target's last) gets lineEnd once another line follows it; writing
// "c" after "b" with end "" gives "b\nc" in an LF file.
void FileModifier::write(const char* text, size_t length, const char* end) {
    // Only a last line goes without an end.
    if (pendingEnd)
        output += *pendingEnd ? pendingEnd : lineEnd;
    output.append(text, length);
    pendingEnd = end;
}

bool FileModifier::run(const ModificationFile& modification, bool adding) {
    // ran is cleared first so that close writes nothing if this pass fails.
    ran = false;
    if (!loaded)
        return false;
    // Each pass starts from an empty output, so every apply or undo rebuilds from the original
    // content.
    output.clear();
    output.reserve(original.size() + 256);
    pendingEnd = nullptr;
    size_t next = 0;
    // window holds the indexes of the consecutive source lines being compared with the current
    // anchor, sliding one line at a time.
    std::deque<size_t> window;
    // Pairs are searched in order, each from where the previous one stopped, and only the first
    // match of each anchor is used.
    for (int pair = 0; pair < modification.pairCount(); ++pair) {
        const std::vector<std::string>& anchor = modification.anchor(pair).lines;
        const std::vector<std::string>& added = modification.added(pair).lines;
        while (window.size() < anchor.size() && next < source.size())
            window.push_back(next++);
        bool found = false;
        // An anchor of 0 lines matches at once, so its added lines go where the search stands: the
        // very start of the file for the first pair.
        while (window.size() == anchor.size()) {
            found = true;
            for (size_t i = 0; found && i < anchor.size(); ++i)
                found = equals(window[i], anchor[i]);
            if (found)
                break;
            // A line that cannot begin a match is written out unchanged before the window moves
            // on.
            writeSource(window.front());
            window.pop_front();
            if (next < source.size())
                window.push_back(next++);
        }
        // The source ended before this anchor: the later pairs find nothing.
        if (!found)
            break;
        // The added lines take the end of the anchor's last line, or lineEnd when that line was
        // the target's last and had none.
        const char* end = !window.empty() && *source[window.back()].end ? source[window.back()].end : lineEnd;
        for (size_t i : window)
            writeSource(i);
        window.clear();
        if (adding) {
            for (const std::string& text : added)
                write(text.data(), text.size(), end);
            continue;
        }
        // Lines that no longer equal the block (a person edited them) stay.
        std::vector<size_t> following;
        // These lines are consumed whether or not they match, so the next pair searches only after
        // them.
        while (following.size() < added.size() && next < source.size())
            following.push_back(next++);
        // A target that ends before the whole block counts as no match.
        bool same = following.size() == added.size();
        for (size_t i = 0; same && i < added.size(); ++i)
            same = equals(following[i], added[i]);
        if (!same)
            for (size_t i : following)
                writeSource(i);
    }
    // Lines left over from an anchor that the source ended before are written as they were.
    for (size_t i : window)
        writeSource(i);
    while (next < source.size())
        writeSource(next++);
    // The file ends with a line end exactly when it did before.
    if (pendingEnd && finalLineEnd)
        output += *pendingEnd ? pendingEnd : lineEnd;
    // Example: "a\nb" with the pair anchor b, added c becomes "a\nb\nc". b takes lineEnd once c
    // follows, and c, now last, gets none, so an undo gives "a\nb" back.
    ran = true;
    return true;
}

int FileModifier::close() {
    // There is no write, and the result is 0, when the pass failed, never ran, or changed nothing,
    // as with an undo that found no added lines.
    if (!ran || output == original)
        return 0;
    int rc = platform::rewriteFile(target.c_str(), output.data(), output.size());
    if (rc)
        why = "cannot write " + target + ": " + platform::errorMessage(rc);
    // A second close after a write returns 0 without writing again.
    ran = false;
    return rc;
}

// ---------------------------------------------------------------- the engine

bool Installer::modifyFile(const char* target, const char* modification, int mode, char* record, int recordSize,
                           InstallerUI* ui) {
    // Modes other than modeAddAfter succeed without touching the target or the record.
    if (mode != modeAddAfter)
        return true;
    // The record is the actionlog::AddAfter kind, the target and the modification file joined by
    // tabs, which undoFileModification splits again.
    std::string entry = std::string(actionlog::AddAfter) + "\t" + (target ? target : "") + "\t" +
                        (modification ? modification : "");
    std::string why;
    bool ok = false;
    // The modification file is read before the checks, so its refusal can be shown in the error
    // list even when another check fails.
    ModificationFile file(modification);
    // The checks run in order and the first failure sets the reason; the size test leaves room for
    // the terminating zero, so a recordSize of 10 takes entries of at most 9 characters.
    if (!target || !*target) {
        why = "no target";
    } else if (record && entry.size() >= static_cast<size_t>(recordSize)) {
        // A record cut short would name another file to the undo.
        why = "the record does not fit " + std::to_string(recordSize - 1) + " characters";
    } else if (!file.parse()) {
        // The reader's own reason is used when it gave one; a file that was read but held no
        // complete pair gets the generic reason.
        why = !file.problem().empty()
                  ? "the modification file " + file.problem()
                  : std::string("cannot use the modification file ") + (modification ? modification : "");
    } else {
        ok = changeTextFile(target, file, true, &why);
    }
    // The record is filled, with its zero, only after the change succeeded; on failure it keeps
    // what it had.
    if (ok && record)
        std::memcpy(record, entry.c_str(), entry.size() + 1);
    if (!ok && logConsole)
        logConsole->Printf("ERROR: Modifying \"%s\" failed: %s", target ? target : "", why.c_str());
    if (ui) {
        ui->processEvents();
        std::string line = std::string(ok ? "" : "FAILED : ") + "Modifying " + (target ? target : "");
        ui->addLogText(line.c_str(), false);
        // A refused file says why where the user sees it: only the reason
        // tells what to remove.
        if (!ok)
            errorList->add((file.refused() ? line + " (" + why + ")" : line).c_str());
    }
    return ok;
}

bool Installer::undoFileModification(const char* record, InstallerUI* ui, bool* again) {
    std::string text = record ? record : "";
    // Splits at tabs: the kind before the first tab, then the target, then all the rest as the
    // modification file; a run of tabs between fields counts as one.
    size_t tab = text.find('\t');
    std::string kind = text.substr(0, tab);
    std::string target, modification, why;
    if (tab != std::string::npos) {
        size_t from = text.find_first_not_of('\t', tab);
        size_t second = from == std::string::npos ? std::string::npos : text.find('\t', from);
        // A record without a second tab leaves target and modification empty, and the checks below
        // judge those empty paths.
        if (second != std::string::npos) {
            target = text.substr(from, second - from);
            size_t rest = text.find_first_not_of('\t', second);
            modification = rest == std::string::npos ? "" : text.substr(rest);
        }
    }
    bool ok = false;
    // The kind compares case-insensitively in ASCII.
    if (!platform::equalsFoldedAscii(kind, actionlog::AddAfter)) {
        why = "not an ADDAFTER record";
    } else if (const char* bad = unfitMachinePath(target.c_str())) {
        why = "the target \"" + target + "\" is unfit: " + bad;
    } else if (const char* unfit = unfitMachinePath(modification.c_str())) {
        why = "the modification file \"" + modification + "\" is unfit: " + unfit;
    } else {
        ModificationFile file(modification.c_str());
        if (!file.parse()) {
            why = !file.problem().empty() ? "the modification file " + file.problem()
                                          : "cannot use the modification file " + modification;
        } else {
            ok = changeTextFile(target.c_str(), file, false, &why);
            // A text file that is gone is the user's doing; one that is
            // there was refused, or held.
            if (!ok && again)
                *again = platform::fileInfo(target.c_str(), true).exists;
        }
    }
    if (!ok && logConsole)
        logConsole->Printf("ERROR: Undoing the modification \"%s\" failed: %s", text.c_str(), why.c_str());
    if (ui) {
        ui->processEvents();
        // When no target was parsed, the whole record is shown instead.
        std::string line = std::string(ok ? "" : "FAILED : ") + "Undoing modifications to " +
                           (target.empty() ? text : target);
        ui->addLogText(line.c_str(), false);
        if (!ok)
            errorList->add((line + " (" + why + ")").c_str());
    }
    return ok;
}

int Installer::runModifyFilesStep(ActionLog* log, InstallerUI* ui) {
    using namespace installsteps;
    DescriptionReader reader(description, logConsole, "");
    int result = 0;
    // Each ModifyFiles child is handled in turn; every failure makes the step's result 1 and is
    // followed by a false return.
    forEachChild(*this, description, "ModifyFiles", ui, [&](int child) {
        const char* tag = reader.tag(child);
        const char* path = reader.attribute(child, "Path");
        const char* command = reader.attribute(child, "Command");
        const char* text = reader.text(child);
        // A child for which modificationSkipped gives a reason is logged and passed over, and it
        // counts as no failure.
        if (const char* skipped = modificationSkipped(tag, path, command, text)) {
            logSkipped(logConsole, "ModifyFiles", tag, skipped);
            return true;
        }
        std::string target, modification, why;
        // When either expansion fails, ready is false, and the double separators are still removed
        // for the messages below.
        bool ready = expandInto(*this, path, stepPathSize, &target) &&
                     expandInto(*this, text, stepPathSize, &modification);
        target = withoutDoubleSeparators(target);
        modification = withoutDoubleSeparators(modification);
        // canRecord is asked only when both expansions succeeded, with the fields the record will
        // hold; its reason goes to why.
        ready = ready && canRecord(&why, {actionlog::ModifyFile, actionlog::AddAfter, target.c_str(),
                                          modification.c_str()});
        // Their "." and ".." parts go as Windows resolves them. Paths the
        // uninstall would refuse to undo are refused before the change: the
        // added lines could never be taken out again. Nothing is read or
        // changed off the machine's drives either.
        if (ready) {
            // The pairs hold references, so what unfitMachinePlace makes of place is what target
            // and modification become.
            for (const auto& [what, place] : {std::pair<const char*, std::string&>{"the target", target},
                                              {"the modification file", modification}}) {
                if (const char* bad = unfitMachinePlace(&place)) {
                    why = std::string(what) + " \"" + place + "\" is unfit: " + bad;
                    break;
                }
            }
            ready = why.empty();
        }
        // An expansion failure leaves why empty, so only the message naming path below reports it.
        if (!why.empty() && logConsole)
            logConsole->Printf("ERROR: %s", why.c_str());
        if (!why.empty() && errorList)
            errorList->add(("FAILED : Modifying " + target + " (" + why + ")").c_str());
        // The record starts empty and is filled by modifyFile only on success.
        char record[recordBufferSize] = "";
        if (!ready || !modifyFile(target.c_str(), modification.c_str(), modeAddAfter, record,
                                  undoBufferSize(actionlog::ModifyFile), ui)) {
            result = 1;
            if (logConsole)
                logConsole->Printf("ERROR: Modifying files: \"%s\"", ready ? target.c_str() : path);
            return false;
        }
        if (!recordChange(log, &why, {actionlog::ModifyFile}, record)) {
            // A change that could not be logged is taken back at once, without UI messages, so no
            // change stays that the log does not hold.
            undoFileModification(record, nullptr);
            followBackedUpFile(target);
            result = 1;
            reportUnrecorded(logConsole, errorList, "the modification of " + target, why);
            return false;
        }
        // A nonzero result from followBackedUpFile marks the step failed, but true is returned as
        // for a success.
        if (followBackedUpFile(target) != 0)
            result = 1;
        return true;
    });
    return result;
}
