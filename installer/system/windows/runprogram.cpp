// Starting programs, opening documents and collecting a command's output.
#include "installer/system/windows/runprogram.h"

#include <string>

#include "foundation/pconsole.h"
#include "installer/system/runprogramparams.h"
#include "installer/system/windows/wini.h"
#include "installer/ui/installerui.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/system.h"

using OrvoUtils::CharString;
using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

namespace {

// The text is thread_local, so the pointer returned stays valid until this same thread calls
// again. Other threads never overwrite it.
const char* systemText(int code) {
    static thread_local std::string text;
    if (!platform::errorHasMessage(code))
        return "<unknown>";
    text = platform::errorMessage(code);
    return text.c_str();
}

// Treats null and empty text alike as not given.
bool given(const char* text) { return text && *text; }

}  // namespace

RunProgramThreadData::RunProgramThreadData(const char* programText, const char* argumentText, const char* folderText,
                                           int runFlags, RunProgramParams* parameters)
    : program(programText), arguments(argumentText), folder(folderText), flags(runFlags), params(parameters) {}

namespace AsynchronousRunProgram {

// finished stays false until run has stored its result.
RunProgramThread::RunProgramThread() : finished(false) { lock.initWithSpin(); }

RunProgramThread::~RunProgramThread() { lock.destroy(); }

// A null data pointer still marks the run finished with an empty error chain, so a poller never
// waits forever.
void RunProgramThread::run(void* data) {
    ErrorRef chain;
    if (RunProgramThreadData* d = static_cast<RunProgramThreadData*>(data)) {
        // Passing false means empty argument text adds no trailing blank. The synchronous path in
        // runProgram passes true instead.
        CharString line = buildCommandLine(d->program.c_str(), d->arguments.c_str(), d->flags, false);
        // An asynchronous run always waits for its process.
        Wini::createProcess(chain, line.c_str(), d->folder.c_str(), d->flags | RunWait, d->params);
    }
    // finished and result are set under one lock. A poller that sees finished therefore also sees
    // the result.
    lock.enter();
    finished = true;
    result = chain;
    lock.leave();
}

bool RunProgramThread::isFinished() {
    lock.enter();
    bool done = finished;
    lock.leave();
    return done;
}

// This is called only after isFinished reported true, so the loop ends at once. The lock still
// guards the copy of result.
ErrorRef RunProgramThread::wait(int pauseMs) {
    while (!isFinished())
        platform::sleepMilliseconds(pauseMs);
    lock.enter();
    ErrorRef copy = result;
    lock.leave();
    return copy;
}

}  // namespace AsynchronousRunProgram

// input is true only for the standard input slot. On failure, out carries the stream's error
// number.
ErrorRef& FilePipe::init(ErrorRef& out, const char* path, bool input) {
    int rc = stream.open(path, input);
    if (rc != 0)
        return makeError(out, "FilePipe::init", rc, "Failed to open file pipe");
    return out;
}

// An unset variable, a null name or an empty name all give a default CharString.
CharString getEnvironmentText(const char* name) {
    std::string value;
    if (!given(name) || !platform::getEnv(name, &value))
        return CharString();
    return CharString(value.c_str());
}

// Each entry is built from the installer's current value of the variable. KeepCurrent takes
// precedence over Append, and Append over Prepend. For example, with PATH set to C:\a, Append with
// ;C:\b gives PATH=C:\a;C:\b. Prepend with C:\b; gives PATH=C:\b;C:\a. An unset variable counts as
// empty here.
bool buildChildEnvironment(const RunProgramParams* params, std::vector<std::string>* block) {
    block->clear();
    if (!params || params->environment.Count() == 0)
        return false;
    for (int i = 0; i < params->environment.Count(); ++i) {
        const RunProgramEnvEntry& e = params->environment[i];
        // Null texts become empty, so an entry with no name yields =value.
        const char* name = e.name.c_str() ? e.name.c_str() : "";
        const char* value = e.value.c_str() ? e.value.c_str() : "";
        CharString current = getEnvironmentText(name);
        const char* now = current.c_str() ? current.c_str() : "";
        std::string text = std::string(name) + "=";
        if (e.mode & RunProgramEnvEntry::KeepCurrent)
            text += now;
        else if (e.mode & RunProgramEnvEntry::Append)
            text += std::string(now) + value;
        else if (e.mode & RunProgramEnvEntry::Prepend)
            text += std::string(value) + now;
        else
            text += value;
        block->push_back(text);
    }
    return true;
}

// The slot index is the stream number, from 1 to 3, and slot 0 stays unused. Entries that are not
// files or fall out of range are skipped, and a slot already open keeps its first file.
bool openFilePipes(FilePipe* slots, const RunProgramParams* params) {
    bool opened = false;
    for (int i = 0; params && i < params->pipes.Count(); ++i) {
        const RunProgramPipeEntry& p = params->pipes[i];
        if (p.kind != RunProgramPipeEntry::File || p.stream < 1 || p.stream > 3 || slots[p.stream].isOpen())
            continue;
        ErrorRef dropped;
        slots[p.stream].init(dropped, p.path.c_str(), p.stream == RunProgramPipeEntry::StandardInput);
        // Each failure is discarded. The result is true as soon as any slot opens.
        opened |= !dropped.isError();
    }
    return opened;
}

// For example, C:\p.exe with -x gives "C:\p.exe" -x, and with RunUnquoted gives C:\p.exe -x. Empty
// arguments add a trailing blank only when withEmptyArguments is true.
CharString buildCommandLine(const char* program, const char* arguments, int flags, bool withEmptyArguments) {
    std::string line;
    if (flags & RunUnquoted)
        line = program ? program : "";
    else
        line = std::string("\"") + (program ? program : "") + "\"";
    if (arguments && (*arguments || withEmptyArguments))
        line += std::string(" ") + arguments;
    return CharString(line.c_str());
}

ErrorRef& Wini::createProcess(ErrorRef& out, const char* commandLine, const char* folder, int flags,
                              RunProgramParams* params) {
    if (!given(commandLine))
        return makeError(out, "Wini::createProcess", -1, "Empty command line!");
    platform::ProcessOptions options;
    // The slots stay open until this function returns. The child streams handed to the process
    // point into them.
    FilePipe slots[4];
    if (params) {
        options.replaceEnvironment = buildChildEnvironment(params, &options.environment);
        // All three streams are set once any one has opened. A slot left closed gives a null
        // stream.
        if (openFilePipes(slots, params)) {
            options.output = slots[1].childStream();
            options.error = slots[2].childStream();
            options.input = slots[3].childStream();
        }
        // The system error mode only decides which failure dialogs Windows
        // shows; nothing here shows any.
    }
    options.folder = given(folder) ? folder : nullptr;

    platform::Process process;
    int rc = process.start(commandLine, options);
    if (rc != 0)
        return makeError(out, "Wini::createProcess", rc, "CreateProcess(..) failed: (%d) %s", rc, systemText(rc));
    // Without RunWait the call returns right after the start, and the exit code is never looked
    // at. With RunWait the wait has no limit, and a nonzero exit code becomes the error number.
    if (flags & RunWait) {
        int exitCode = -1;
        rc = process.wait(-1, &exitCode);
        if (rc != 0)
            return makeError(out, "Wini::createProcess", rc, "CreateProcess(..) failed: (%d) %s", rc, systemText(rc));
        if (exitCode != 0)
            return makeError(out, "Wini::createProcess", exitCode, "Created process exit code: %d", exitCode);
    }
    return out;
}

ErrorRef& Wini::pipeProcess(ErrorRef& out, const char* commandLine, CharString* output, const char* folder) {
    if (!given(commandLine))
        return makeError(out, "Wini::pipeProcess", -1, "Empty command line!");
    // The command runs in the folder itself: the installer's own current
    // folder, which its other threads share, stays as it is.
    platform::ProcessOptions options;
    options.captureOutput = true;
    options.folder = given(folder) ? folder : nullptr;
    platform::Process process;
    int rc = process.startShellCommand(commandLine, options);
    if (rc != 0)
        return makeError(out, "Wini::pipeProcess", rc, "Failed to open process pipe");
    std::string collected;
    char buffer[2048];
    size_t got = 0;
    // The loop stops at the first read that fails or returns nothing. Draining the output before
    // waiting keeps the child from blocking on a full pipe.
    while ((rc = process.readOutput(buffer, sizeof buffer, &got)) == 0 && got > 0)
        collected.append(buffer, got);
    process.wait(-1, nullptr);
    // Whatever was collected is assigned, even when that is empty.
    if (output)
        output->assign(collected.c_str());
    return out;
}

ErrorRef& Wini::runProgram(ErrorRef& out, const char* program, const char* arguments, int flags, const char* folder,
                           InstallerUI* ui, int pauseMs, CharString* output, RunProgramParams* params) {
    if (!given(program))
        return makeError(out, "Wini::runProgram", -1, "No file to run was supplied!");
    // RunPiped counts only when an output string is given. Without one, 0x88 runs asynchronously
    // instead.
    bool piped = (flags & RunPiped) && output;
    // Opening with the shell takes precedence over every other flag. The arguments, folder and
    // params are not used on that path.
    if (flags & RunOpenWithShell) {
        int rc = platform::openDocument(program);
        if (rc != 0)
            makeError(out, "Wini::runProgram", rc, "Could not start ShellExecute: (%u) %s", static_cast<unsigned>(rc),
                      systemText(rc));
        return out;
    }
    if ((flags & RunAsynchronous) && !piped)
        return runAsynchronously(out, program, arguments, flags, folder, ui, pauseMs, params);

    // Here empty arguments still add the blank after the program.
    CharString line = buildCommandLine(program, arguments, flags, true);
    if (piped) {
        if (params)
            logLine("WARNING: Extended RunProgram params are not supported for piped programs");
        return pipeProcess(out, line.c_str(), output, folder);
    }
    return createProcess(out, line.c_str(), folder, flags, params);
}

ErrorRef& Wini::runAsynchronously(ErrorRef& out, const char* program, const char* arguments, int flags,
                                  const char* folder, InstallerUI* ui, int pauseMs, RunProgramParams* params) {
    // data and worker live on this stack frame. The loop below does not return until the worker
    // has finished with them.
    RunProgramThreadData data(program, arguments, folder, flags, params);
    // The thread manager is created on first use and kept for later runs.
    if (!threadManager)
        threadManager = OrvoUtils::createThreadManager();
    AsynchronousRunProgram::RunProgramThread worker;
    // A run that cannot start must not pass for one that succeeded.
    if (!threadManager || threadManager->startThread(&worker, &data) != 0)
        return makeError(out, "Wini::runProgram", -1, "Could not start a thread to run the program");
    int progress = 0;
    while (!worker.isFinished()) {
        if (ui) {
            ui->yieldIfDue();
            if (flags & RunShowProgress) {
                // Progress rises by one on each poll and stops at 100, whatever the process itself
                // does. With pauseMs at 100, it reaches 100 after about ten seconds.
                ui->setOverallProgress(progress);
                if (progress < 100)
                    ++progress;
            }
        }
        // With pauseMs at 0 the loop polls without sleeping.
        if (pauseMs != 0)
            platform::sleepMilliseconds(pauseMs);
    }
    out = worker.wait(100);
    return out;
}
