// Running programs for the engine: the run flags, the record an
// asynchronous run hands to its worker thread, the worker itself, and the
// pieces of a child's start (environment block, file pipes).
#pragma once

#include <string>
#include <vector>

#include "foundation/charstring.h"
#include "platform/processes.h"
#include "utils/error.h"
#include "utils/threadmanager.h"

struct RunProgramParams;

// Bits of the run flags that running a program tests; the action runner's
// other bits pass through.
enum RunFlags : int {
    RunOpenWithShell = 0x01,  // documents and addresses
    RunWait = 0x02,           // wait for the process and check its exit code
    RunAsynchronous = 0x08,   // on a worker thread, the engine thread polling
    RunShowProgress = 0x10,   // report progress while polling
    RunUnquoted = 0x40,       // the program text as it is, not put in quotes
    RunPiped = 0x80,          // through a pipe, output returned as text
};

struct RunProgramThreadData {
    RunProgramThreadData(const char* program, const char* arguments, const char* folder, int flags,
                         RunProgramParams* params);

    OrvoUtils::CharString program;
    OrvoUtils::CharString arguments;
    OrvoUtils::CharString folder;
    int flags;
    RunProgramParams* params;  // not owned
};

namespace AsynchronousRunProgram {

// Runs one process on a worker and waits for it there; the engine thread
// polls isFinished and then collects the result with wait.
class RunProgramThread : public OrvoUtils::ThreadProcedure {
public:
    RunProgramThread();
    ~RunProgramThread();

    // data: a RunProgramThreadData.
    void run(void* data) override;
    const char* getName() override { return "InstallerRunProgramThread"; }
    virtual bool isFinished();
    // Sleeps pauseMs between looks until the run finished; its result.
    virtual OrvoUtils::ErrorRef wait(int pauseMs);

private:
    bool finished;
    OrvoUtils::ErrorRef result;
    OrvoUtils::CriticalSection lock;
};

}  // namespace AsynchronousRunProgram

// A file opened to serve as a child's standard stream.
class FilePipe {
public:
    OrvoUtils::ErrorRef& init(OrvoUtils::ErrorRef& out, const char* path, bool input);
    bool isOpen() const { return stream.isOpen(); }
    const platform::ChildStream* childStream() const { return stream.isOpen() ? &stream : nullptr; }

private:
    platform::ChildStream stream;
};

// The child's own environment block, when the parameters give entries:
// "NAME=value" texts in their order. Without entries the child inherits the
// installer's environment and the result is false.
bool buildChildEnvironment(const RunProgramParams* params, std::vector<std::string>* block);
// Opens the file pipes into slots 1 (output), 2 (error) and 3 (input); the
// first entry of a stream wins, and one that fails is dropped. True when
// at least one opened.
bool openFilePipes(FilePipe* slots, const RunProgramParams* params);
// The variable's value in the installer's environment; a null string for
// an unset variable or an empty name.
OrvoUtils::CharString getEnvironmentText(const char* name);
// The program (in double quotes unless RunUnquoted), then a blank and the
// arguments when there are any (withEmptyArguments: also when empty).
OrvoUtils::CharString buildCommandLine(const char* program, const char* arguments, int flags, bool withEmptyArguments);
