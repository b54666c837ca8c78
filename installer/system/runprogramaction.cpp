// The run-program actions: the extended parameters of a RunProgramEx element
// read from its children, and the run with its result line.
#include <cstring>
#include <string>

#include "foundation/pconsole.h"
#include "installer/engine/installer.h"
#include "installer/system/runprogramparams.h"
#include "utils/numbertext.h"
#include "utils/pathtext.h"
#include "utils/stringutils.h"

using OrvoUtils::CharString;
using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

namespace {

// Gives the code of the chain's first error, or 0 when the chain holds no error; this is the
// number in parentheses in the result line.
int firstCode(const ErrorRef& chain) { return chain.isError() ? chain.first()->code : 0; }

}  // namespace

// Rejects a program path that holds a double quote with error -1 and does not run it; otherwise
// hands the request's fields and params to runProgram. Either way, when a console exists it writes
// one result line. The same out is filled and returned.
ErrorRef& Installer::runProgramAction(ErrorRef& out, const RunProgramCommand& request, RunProgramParams* params,
                                      InstallerUI* ui, int pauseMs, const char* name, bool lessDebug) {
    // A quote in the program's name would end it early and make the rest
    // arguments of the command line.
    if (request.program && std::strchr(request.program, '"'))
        makeError(out, "Installer::runProgramAction", -1, "A program path may not hold a double quote: %s",
                  request.program);
    else
        runProgram(out, request.program, request.arguments, request.flags, request.folder, ui, pauseMs, nullptr,
                   params);
    // Without a console nothing is written, but out still carries the result of the run.
    if (!logConsole)
        return out;
    // failed decides both the "ERROR: " prefix and the "NOT " in the line.
    bool failed = out.isError();
    // The short form has only the name and the code. For example, name "Setup" with error code -1
    // gives "ERROR: Setup was NOT started: (-1)".
    if (lessDebug) {
        logConsole->Printf("%s%s was %sstarted: (%d)", failed ? "ERROR: " : "", name, failed ? "NOT " : "",
                           firstCode(out));
    } else {
        // A password given to the program stays out of the log.
        std::string detail = failed ? std::string(" | ") + OrvoUtils::errorText(out).c_str() : std::string();
        // Program and arguments are joined by one space, and a null one becomes empty. A run
        // without arguments therefore ends the quoted text with a space.
        std::string line = std::string(request.program ? request.program : "") + " " +
                           (request.arguments ? request.arguments : "");
        // The error detail and the command line both pass through hideSecrets. On success the
        // detail is empty, giving for example "Setup was started: (0) "prog args"".
        logConsole->Printf("%s%s was %sstarted: (%d%s) \"%s\"", failed ? "ERROR: " : "", name,
                           failed ? "NOT " : "", firstCode(out), hideSecrets(detail).c_str(),
                           hideSecrets(line).c_str());
    }
    return out;
}

// Walks the children of the element at index. Each child whose Condition holds is handled by its
// name, case-insensitively. Only a bad index, a failed enumeration or an unexpandable FileName end
// the read with an error. Bad Environment, Pipe or SystemErrorHandling children and unknown tags
// only warn, and the walk goes on.
ErrorRef& Installer::readRunProgramExParams(ErrorRef& out, RunProgramParams* params, CharString* program, int index) {
    // The index is checked against description.Count() before GetChildren is asked.
    if (index < 0 || index >= description.Count())
        return makeError(out, "RunProgramEx", -1, "Invalid input node index");
    PList<int> children(5);
    // Any non-zero result from GetChildren counts as failure, error -2.
    if (description.GetChildren(index, &children) != 0)
        return makeError(out, "RunProgramEx", -2, "Unable to enumerate node children");
    for (int i = 0; i < children.GetCount(); ++i) {
        int child = *children.Get(i);
        const PXMLNode* node = description.GetNode(child);
        // A child whose name or attributes pointer is null is skipped without a warning, whatever
        // its tag.
        if (!node->name || !node->attributes)
            continue;
        // A child whose Condition evaluates false is skipped without a warning.
        if (!evaluateCondition(description.GetAttribute(child, "Condition")))
            continue;
        const char* name = node->name;
        // Each FileName child assigns *program, so a later one replaces an earlier one.
        if (OrvoUtils::equalsIgnoreCase(name, "FileName")) {
            CharString expanded;
            // A missing text, or an expansion result below 1, ends the whole read with -3. Entries
            // already added to params stay there.
            if (!node->text || expandToString(node->text, expanded, 1) < 1)
                return makeError(out, "RunProgramEx", -3, "Could not expand the FileName tag data (missing variables?)");
            // The text is copied into a std::string so that normalizePath can edit a writable
            // buffer in place.
            std::string text = expanded.c_str() ? expanded.c_str() : "";
            OrvoUtils::normalizePath(&text[0]);
            program->assign(text.c_str());
        } else if (OrvoUtils::equalsIgnoreCase(name, "Environment") || OrvoUtils::equalsIgnoreCase(name, "Pipe")) {
            // The entry's error is kept apart from out, so a bad entry is neither added nor fatal.
            ErrorRef entryError;
            if (OrvoUtils::equalsIgnoreCase(name, "Environment")) {
                RunProgramEnvEntry entry;
                if (!readEnvironmentEntry(entryError, &entry, child).isError())
                    params->environment.Add(entry);
            } else {
                RunProgramPipeEntry entry;
                if (!readPipeEntry(entryError, &entry, child).isError())
                    params->pipes.Add(entry);
            }
            if (entryError.isError() && logConsole)
                logConsole->Printf("WARNING: [%s] %s", "RunProgramEx", OrvoUtils::errorText(entryError).c_str());
        } else if (OrvoUtils::equalsIgnoreCase(name, "SystemErrorHandling")) {
            int32_t mode = 0;
            // Missing or empty text only warns, and systemErrorModeGiven stays false.
            if (!node->text || !*node->text) {
                if (logConsole)
                    logConsole->PrintLine("WARNING: SystemErrorHandling requires node data");
            } else if (OrvoUtils::parseUnsigned(&mode, node->text, 16)) {
                params->systemErrorMode = static_cast<uint32_t>(mode);
                // The flag tells a given mode of 0 apart from no mode at all.
                params->systemErrorModeGiven = true;
            } else if (logConsole) {
                logConsole->PrintLine("WARNING: SystemErrorHandling data must be a number");
            }
        } else if (logConsole) {
            logConsole->Printf("WARNING: Unrecognized child tag in %s encountered (%s)", "RunProgramEx", name);
        }
    }
    return out;
}

// Builds one environment entry from a child: the Name attribute after expansion, the mode bits
// from Flags, and the expanded text as the value unless KeepCurrent is set.
ErrorRef& Installer::readEnvironmentEntry(ErrorRef& out, RunProgramEnvEntry* entry, int child) {
    const char* name = description.GetAttribute(child, "Name");
    CharString expanded;
    // An empty name or one holding '=' would set another variable than the
    // one named.
    if (!name || expandToString(name, expanded, 1) < 1 || !expanded.c_str() || !*expanded.c_str() ||
        std::strchr(expanded.c_str(), '='))
        return makeError(out, "Environment", -1, "Could not expand environment variable name: %s",
                         name ? name : "<unknown>");
    entry->name = expanded;
    // The mask 7 keeps only the three bits KeepCurrent, Append and Prepend.
    entry->mode = static_cast<int32_t>(
        OrvoUtils::matchTokenLists(description.GetAttribute(child, "Flags"), "KeepCurrent;Append;Prepend", ';') & 7);
    // With KeepCurrent the text is not read and the value stays unset. For example,
    // Flags="KeepCurrent" gives mode 1, and no text is needed.
    if (!(entry->mode & RunProgramEnvEntry::KeepCurrent)) {
        const char* text = description.GetNode(child)->text;
        if (!text || !*text)
            return makeError(out, "Environment", -1, "Environment variable tag is missing a value");
        CharString value;
        // The expansion result is not checked here, unlike the name's.
        expandToString(text, value, 0);
        entry->value = value;
    }
    return out;
}

// Type chooses the stream, case-insensitively. Dest "void" discards the stream; a missing, empty
// or "file" Dest needs a file path in the child's text.
ErrorRef& Installer::readPipeEntry(ErrorRef& out, RunProgramPipeEntry* entry, int child) {
    const char* type = description.GetAttribute(child, "Type");
    if (!type || !*type)
        return makeError(out, "Pipe", -1, "Pipes require \"Type\" attribute");
    if (OrvoUtils::equalsIgnoreCase(type, "stdout"))
        entry->stream = RunProgramPipeEntry::StandardOutput;
    else if (OrvoUtils::equalsIgnoreCase(type, "stderr"))
        entry->stream = RunProgramPipeEntry::StandardError;
    else if (OrvoUtils::equalsIgnoreCase(type, "stdin"))
        entry->stream = RunProgramPipeEntry::StandardInput;
    else
        return makeError(out, "Pipe", -1, "Unknown pipe type %s", type);

    const char* dest = description.GetAttribute(child, "Dest");
    // Void returns before the text is read, so path stays empty.
    if (dest && OrvoUtils::equalsIgnoreCase(dest, "void")) {
        entry->kind = RunProgramPipeEntry::Void;
        return out;
    }
    // Any Dest other than void, file or empty is an error.
    if (dest && *dest && !OrvoUtils::equalsIgnoreCase(dest, "file"))
        return makeError(out, "Pipe", -1, "Specified pipe destination is not supported: %s", dest);
    entry->kind = RunProgramPipeEntry::File;
    const char* text = description.GetNode(child)->text;
    CharString path;
    // The path must expand with a result of at least 1 and be non-empty.
    if (!text || expandToString(text, path, 0) < 1 || !path.c_str() || !*path.c_str())
        return makeError(out, "Pipe", -1, "Invalid or no pipe destination file name provided");
    entry->path = path;
    return out;
}
