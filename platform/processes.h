// Processes: starting programs from Windows-style command lines, waiting for
// them, and finding and ending running processes by their executable file.
//
// A started program never sees the signals the installer blocks for itself
// blocked, inherits no open file of the installer but its standard streams,
// and always learns the system root, also when its environment is replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A wait that ran out of time.
extern const int errTimedOut;
// A command line longer than maxCommandLine.
extern const int errCommandTooLong;

// The longest command line a program may be started with, in UTF-16 units,
// as on Windows.
const size_t maxCommandLine = 32767;

// The arguments of a command line by the Windows rules: the program name
// ends at the first blank outside double quotes and takes its quotes
// literally; in the other arguments 2n backslashes and a quote give n
// backslashes and open or close a quoted part, 2n+1 backslashes and a quote
// give n backslashes and a quote, "" within quotes gives a quote, and other
// backslashes are themselves.
std::vector<std::string> splitCommandLine(const char* commandLine);
// Quotes an argument (when it is empty or holds blanks or quotes, or always
// with force) so that splitCommandLine gives it back unchanged.
std::string quoteArgument(const std::string& argument, bool force = false);

// A file opened to serve as a child's standard stream.
class ChildStream {
public:
    ChildStream() = default;
    ChildStream(const ChildStream&) = delete;
    ChildStream& operator=(const ChildStream&) = delete;
    ~ChildStream();

    // An input opens an existing file for reading; an output is created or
    // truncated. 0 or an error number.
    int open(const char* path, bool input);
    bool isOpen() const { return handle >= 0; }
    void close();

private:
    friend class Process;
    long handle = -1;
};

struct ProcessOptions {
    const char* folder = nullptr;  // working folder; null: the current one
    // With replaceEnvironment the child sees only these "NAME=value" texts
    // (and the system root variable); otherwise the installer's environment.
    bool replaceEnvironment = false;
    std::vector<std::string> environment;
    // Standard streams; when any is given, the others read and write nothing.
    const ChildStream* input = nullptr;
    const ChildStream* output = nullptr;
    const ChildStream* error = nullptr;
    // The child's standard output comes back through readOutput.
    bool captureOutput = false;
};

class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // A child not waited for is left running; the system reclaims it later.
    ~Process();

    // Starts the program the command line names (found on the search path
    // when the name has no folder) with the line's other arguments. 0 or an
    // error number: errCommandTooLong, errInvalid for a line without a
    // program, errNotFound for a missing program, errNotFolder for a missing
    // working folder.
    int start(const char* commandLine, const ProcessOptions& options);
    // Starts the program at the path arguments[0] (never searched for) with
    // the other arguments exactly as given: no command line is built and
    // split again, so no text within an argument can become another one.
    // The errors of start; errCommandTooLong when the arguments would not
    // fit a command line.
    int startArguments(const std::vector<std::string>& arguments, const ProcessOptions& options);
    // Runs the text as a command of the system's shell, as the C library's
    // pipe opening does.
    int startShellCommand(const char* command, const ProcessOptions& options);

    // Waits up to timeoutMs milliseconds (-1: without limit) for the end.
    // 0 with the exit code (128 + the signal number for a process ended by
    // a signal), errTimedOut, or an error number.
    int wait(int timeoutMs, int* exitCode);
    // Reads captured output: *got 0 at its end. 0 or an error number.
    int readOutput(void* buffer, size_t size, size_t* got);
    // Lets the started program go for good: this process never waits for
    // it, so whoever takes it over when this process ends learns its end.
    void detach();
    bool isStarted() const { return id_ != 0; }
    uint32_t id() const { return id_; }

private:
    int launch(const std::vector<std::string>& arguments, bool searchPath, const ProcessOptions& options);

    uint32_t id_ = 0;
    bool reaped = false;
    bool detached = false;
    int exitStatus = 0;
    long outputHandle = -1;
};

// Which file a path names, independent of the name: the same file has the
// same identity under every name (hard links included), a copy has another.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
// Follows symbolic links. 0 or an error number.
int fileIdentity(const char* path, FileIdentity* identity);

struct RunningProcess {
    uint32_t id = 0;
    // Whether the executable file could be examined; only then are
    // executable and file known.
    bool verified = false;
    std::string name;        // base name of the executable, or the system's short name
    std::string executable;  // full path of the executable file
    FileIdentity file;
};
// Every process of the machine, by increasing id. 0 or an error number.
int listProcesses(std::vector<RunningProcess>* processes);
// Ends the process at once, but only while it still runs the given file
// (errNotFound when it has ended or runs another one).
int terminateProcess(uint32_t id, const FileIdentity& file);

}  // namespace platform
