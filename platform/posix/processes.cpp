/*
 * Starts child programs and waits for them, reads their captured standard output, and lists or
 * kills running processes by their /proc entries. A command line is checked against maxCommandLine
 * in UTF-16 units, split by Windows quoting rules, and passed to launch, which builds the
 * posix_spawn file actions, signal settings and environment. A Process holds one child: launch
 * refuses a second start, wait stores the exit status once reaped, and the destructor hands an
 * unreaped, undetached child to a shared leftover list that each later launch or destruction reaps
 * without blocking. terminateProcess checks the running file's device and inode before it sends
 * SIGKILL.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/posix/places.h"
#include "platform/system.h"
#include "platform/systemroot.h"

// The installer's own environment, copied whole into a child unless the options replace it.
extern char** environ;

namespace platform {

// Platform error codes that callers compare results against.
const int errTimedOut = ETIMEDOUT;
const int errCommandTooLong = E2BIG;

namespace {

// Through the system calls themselves: the C library's declarations of these
// lack C linkage in this version.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
// Sends SIGKILL through the descriptor, so it reaches the process the descriptor was opened for.
int pidfdKill(int pidfd) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// The variable that tells a child where the simulated system root lies.
const char* const rootVariable = "ZELAN_SYSTEM_ROOT";

// Only space and tab separate arguments, so a newline or vertical tab stays inside one.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// UTF-16 units of a UTF-8 text: one per character, two for those beyond
// the basic plane (four-byte sequences).
size_t utf16Length(const char* text) {
    // Counts every byte that is not a continuation byte (10xxxxxx): "é" (C3 A9) gives 1, a
    // four-byte emoji gives 2.
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if ((*p & 0xC0) != 0x80)
            units += (*p >= 0xF0) ? 2 : 1;
    }
    return units;
}

// Children that were not waited for; reaped whenever a process starts or
// is let go, so they do not linger as zombies.
std::mutex leftoverLock;
// Guarded by leftoverLock; pids of children whose Process went away unreaped.
std::vector<pid_t> leftovers;

void reapLeftovers() {
    std::lock_guard<std::mutex> guard(leftoverLock);
    leftovers.erase(std::remove_if(leftovers.begin(), leftovers.end(),
                                   [](pid_t pid) {
                                       int status;
                                       pid_t r = waitpid(pid, &status, WNOHANG);
                                       // A child is dropped once reaped here, or when it is no
                                       // longer this process's child (ECHILD); one still running
                                       // (r == 0) stays.
                                       return r == pid || (r < 0 && errno == ECHILD);
                                   }),
                    leftovers.end());
}

// A signal death maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives 137;
// any other status gives -1.
int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The program of a command line without a folder is searched for as the
// shell does; with one, a relative name counts from the installer's current
// folder (not the child's working folder), as on Windows.
bool namesFolder(const std::string& program) {
    // A slash, backslash or a drive form such as "C:x" counts as naming a folder.
    return program.find_first_of("/\\") != std::string::npos ||
           (program.size() >= 2 && program[1] == ':');
}

std::string programPath(const std::string& program) {
    // An empty result stays empty; any other path not starting with '/' is joined to the current
    // folder.
    std::string native = nativePath(program.c_str());
    if (!native.empty() && native[0] != '/')
        native = currentFolder() + "/" + native;
    return native;
}

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    std::vector<std::string> entries;
    // Without a replacement block the child inherits everything, the root variable included as it
    // is.
    if (!options.replaceEnvironment) {
        for (char** e = environ; e && *e; ++e)
            entries.push_back(*e);
        return entries;
    }
    // The child belongs to the same simulated machine, whatever the block
    // says about the root.
    std::string prefix = std::string(rootVariable) + "=";
    // The prefix match is exact and case-sensitive, so every entry setting the root variable is
    // dropped before the real root is appended once.
    for (const std::string& entry : options.environment)
        if (entry.compare(0, prefix.size(), prefix) != 0)
            entries.push_back(entry);
    entries.push_back(prefix + systemRoot());
    return entries;
}

// Owns the spawn file actions and attributes, so every return from launch destroys them.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

// The program name ends at the next quote when quoted, at the next blank otherwise, with no
// backslash handling; later arguments follow the backslash and quote rules below.
std::vector<std::string> splitCommandLine(const char* commandLine) {
    std::vector<std::string> arguments;
    if (!commandLine)
        return arguments;
    const char* p = commandLine;
    while (isBlank(*p))
        ++p;
    if (!*p)
        return arguments;
    std::string program;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            program += *p++;
        if (*p == '"')
            ++p;
    } else {
        while (*p && !isBlank(*p))
            program += *p++;
    }
    arguments.push_back(program);
    for (;;) {
        while (isBlank(*p))
            ++p;
        if (!*p)
            break;
        std::string argument;
        bool quoted = false;
        while (*p && (quoted || !isBlank(*p))) {
            if (*p == '\\') {
                // Backslashes count only before a quote: 2n of them give n and the quote toggles
                // quoting, 2n+1 give n and a literal quote, so a\\\"b gives a\"b.
                size_t count = 0;
                while (*p == '\\') {
                    ++count;
                    ++p;
                }
                if (*p == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2) {
                        argument += '"';
                        ++p;
                    }
                } else {
                    argument.append(count, '\\');
                }
            } else if (*p == '"') {
                // Inside quotes a doubled quote gives one literal quote and quoting continues.
                if (quoted && p[1] == '"') {
                    argument += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                argument += *p++;
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

std::string quoteArgument(const std::string& argument, bool force) {
    // Left bare only when not forced, not empty and free of blanks, newlines, vertical tabs and
    // quotes; an empty argument becomes "".
    if (!force && !argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote; others stay as
        // they are.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

ChildStream::~ChildStream() { close(); }

int ChildStream::open(const char* path, bool input) {
    close();
    if (!path || !*path)
        return EINVAL;
    std::string native = nativePath(path);
    // Only an output file goes through openChecked; its negative result carries the error, while
    // ::open reports through errno.
    int fd = input ? ::open(native.c_str(), O_RDONLY | O_CLOEXEC)
                   : posix::openChecked(native, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return input ? errno : -fd;
    handle = fd;
    return 0;
}

void ChildStream::close() {
    if (handle >= 0)
        ::close(static_cast<int>(handle));
    handle = -1;
}

Process::~Process() {
    if (outputHandle >= 0)
        ::close(static_cast<int>(outputHandle));
    // An unreaped child that was not detached is queued, so destruction never blocks on it.
    if (id_ != 0 && !reaped && !detached) {
        std::lock_guard<std::mutex> guard(leftoverLock);
        leftovers.push_back(static_cast<pid_t>(id_));
    }
    reapLeftovers();
}

int Process::start(const char* commandLine, const ProcessOptions& options) {
    if (!commandLine)
        return EINVAL;
    // The length is checked on the original text, before quotes are removed by splitting.
    if (utf16Length(commandLine) > maxCommandLine)
        return errCommandTooLong;
    std::vector<std::string> arguments = splitCommandLine(commandLine);
    if (arguments.empty() || arguments[0].empty())
        return EINVAL;
    // A bare program name is searched for as the shell does; one with a folder is made absolute
    // first.
    bool search = !namesFolder(arguments[0]);
    if (!search)
        arguments[0] = programPath(arguments[0]);
    return launch(arguments, search, options);
}

int Process::startArguments(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    if (arguments.empty() || arguments[0].empty())
        return EINVAL;
    size_t length = 0;
    // Each argument counts as it would be quoted plus one separator; the minus one drops the
    // separator after the last.
    for (const std::string& argument : arguments)
        length += utf16Length(quoteArgument(argument).c_str()) + 1;
    if (length - 1 > maxCommandLine)
        return errCommandTooLong;
    std::vector<std::string> list = arguments;
    // The first argument is never searched for: a bare name is taken in the current folder.
    list[0] = programPath(list[0]);
    return launch(list, false, options);
}

int Process::startShellCommand(const char* command, const ProcessOptions& options) {
    if (!command || !*command)
        return EINVAL;
    if (utf16Length(command) > maxCommandLine)
        return errCommandTooLong;
    return launch({"/bin/sh", "-c", command}, false, options);
}

int Process::launch(const std::vector<std::string>& arguments, bool searchPath, const ProcessOptions& options) {
    reapLeftovers();
    // id_ stays set after the child ends, so a Process starts one child only.
    if (id_ != 0)
        return EBUSY;
    std::string folder;
    if (options.folder && *options.folder) {
        folder = nativePath(options.folder);
        struct stat st;
        // Checked here so a missing folder is reported as ENOTDIR before anything is spawned.
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return ENOTDIR;
    }

    SpawnSetup setup;
    int outputPipe[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of the child except through the dup2 below, which gives
    // descriptor 1 without that flag.
    if (options.captureOutput && pipe2(outputPipe, O_CLOEXEC) != 0)
        return errno;
    auto closePipe = [&]() {
        for (int& fd : outputPipe)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    };

    const ChildStream* streams[3] = {options.input, options.output, options.error};
    // When any stream is given, every standard descriptor left unset reads or writes /dev/null;
    // with none given all three are inherited.
    bool redirect = streams[0] || streams[1] || streams[2];
    for (int fd = 0; fd < 3; ++fd) {
        // The capture pipe takes precedence over options.output for standard output.
        if (fd == 1 && outputPipe[1] >= 0) {
            posix_spawn_file_actions_adddup2(&setup.actions, outputPipe[1], 1);
        } else if (streams[fd] && streams[fd]->isOpen()) {
            posix_spawn_file_actions_adddup2(&setup.actions, static_cast<int>(streams[fd]->handle), fd);
        } else if (redirect) {
            posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // Nothing else of the installer's open files reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());

    // The installer blocks the console signals for a thread of its own;
    // children must react to them as any program does.
    sigset_t empty, defaults;
    // The child gets an empty signal mask and the default action for the listed signals.
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGXFSZ})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers stay valid because arguments and environment outlive the spawn call.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(options);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    int error = searchPath ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data())
                           : posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0) {
        // On failure both pipe ends close; no child exists to reap.
        closePipe();
        return error;
    }
    id_ = static_cast<uint32_t>(pid);
    reaped = false;
    detached = false;
    if (outputPipe[1] >= 0) {
        ::close(outputPipe[1]);
        outputHandle = outputPipe[0];
    }
    return 0;
}

int Process::wait(int timeoutMs, int* exitCode) {
    // A detached or never-started child is refused; a reaped one returns its saved status again.
    if (id_ == 0 || detached)
        return EINVAL;
    pid_t pid = static_cast<pid_t>(id_);
    if (!reaped) {
        if (timeoutMs >= 0) {
            // A negative timeout waits without limit in the branch below.
            int64_t deadline = monotonicNanoseconds() + int64_t(timeoutMs) * 1000000;
            // The descriptor becomes readable when the child ends; without it the loop polls every
            // 10 ms.
            int pidfd = pidfdOpen(pid);
            for (;;) {
                int status;
                pid_t r = waitpid(pid, &status, WNOHANG);
                if (r == pid) {
                    exitStatus = status;
                    reaped = true;
                    break;
                }
                if (r < 0 && errno != EINTR) {
                    int error = errno;
                    if (pidfd >= 0)
                        ::close(pidfd);
                    return error;
                }
                // Milliseconds left are truncated: with 0.7 ms left the result is 0 and the wait
                // times out; the child stays unreaped and can be waited for again.
                int64_t left = (deadline - monotonicNanoseconds()) / 1000000;
                if (left <= 0) {
                    if (pidfd >= 0)
                        ::close(pidfd);
                    return errTimedOut;
                }
                if (pidfd >= 0) {
                    struct pollfd ready = {pidfd, POLLIN, 0};
                    poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
                } else {
                    sleepMilliseconds(static_cast<int>(std::min<int64_t>(left, 10)));
                }
            }
            if (pidfd >= 0)
                ::close(pidfd);
        } else {
            int status;
            pid_t r;
            while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (r != pid)
                return errno;
            exitStatus = status;
            reaped = true;
        }
    }
    if (exitCode)
        *exitCode = exitCodeOf(exitStatus);
    return 0;
}

void Process::detach() {
    // Only an unreaped child is marked; the destructor then does not queue it for reaping.
    if (id_ != 0 && !reaped)
        detached = true;
}

int Process::readOutput(void* buffer, size_t size, size_t* got) {
    *got = 0;
    if (outputHandle < 0)
        return 0;
    ssize_t n;
    while ((n = ::read(static_cast<int>(outputHandle), buffer, size)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return errno;
    // At end of output the descriptor closes, so later calls return zero bytes at once.
    if (n == 0) {
        ::close(static_cast<int>(outputHandle));
        outputHandle = -1;
    }
    *got = static_cast<size_t>(n);
    return 0;
}

int fileIdentity(const char* path, FileIdentity* identity) {
    if (!path || !*path)
        return EINVAL;
    struct stat st;
    // stat follows links, so the identity is the device and inode of the file finally named.
    if (stat(nativePath(path).c_str(), &st) != 0)
        return errno;
    identity->volume = static_cast<uint64_t>(st.st_dev);
    identity->index = static_cast<uint64_t>(st.st_ino);
    return 0;
}

namespace {

// Builds "/proc/<id>/<entry>".
std::string procPath(uint32_t id, const char* entry) { return "/proc/" + std::to_string(id) + "/" + entry; }

bool executableIdentity(uint32_t id, FileIdentity* identity) {
    struct stat st;
    if (stat(procPath(id, "exe").c_str(), &st) != 0)
        return false;
    identity->volume = static_cast<uint64_t>(st.st_dev);
    identity->index = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace

int listProcesses(std::vector<RunningProcess>* processes) {
    processes->clear();
    DIR* proc = opendir("/proc");
    if (!proc)
        return errno;
    while (struct dirent* entry = readdir(proc)) {
        const char* n = entry->d_name;
        // Only all-digit names of at most nine digits are processes, which keeps each id below
        // INT_MAX.
        if (!*n || std::strspn(n, "0123456789") != std::strlen(n) || std::strlen(n) > 9)
            continue;
        RunningProcess process;
        process.id = static_cast<uint32_t>(std::strtoul(n, nullptr, 10));
        // The link names the file the process runs; it cannot be read for a
        // kernel thread, an ended process, or another user's process without
        // the rights to examine it.
        char target[4096];
        // One byte of the buffer is kept back; the result holds no terminator and its length is
        // used instead.
        ssize_t length = readlink(procPath(process.id, "exe").c_str(), target, sizeof target - 1);
        if (length > 0 && executableIdentity(process.id, &process.file)) {
            process.verified = true;
            process.executable.assign(target, static_cast<size_t>(length));
            const char* deleted = " (deleted)";
            // The kernel appends " (deleted)" to the link of a removed executable: "/opt/x/tool
            // (deleted)" keeps that text in executable but gives the name "tool".
            size_t cut = process.executable.size() >= std::strlen(deleted)
                             ? process.executable.size() - std::strlen(deleted)
                             : std::string::npos;
            std::string base = process.executable;
            if (cut != std::string::npos && base.compare(cut, std::string::npos, deleted) == 0)
                base.resize(cut);
            process.name = base.substr(base.find_last_of('/') + 1);
        } else {
            // Without a readable link the short name from comm is used, its trailing newlines
            // removed, and verified stays false.
            std::string comm;
            if (readWholeFile(procPath(process.id, "comm").c_str(), &comm) == 0) {
                while (!comm.empty() && comm.back() == '\n')
                    comm.pop_back();
                process.name = comm;
            }
        }
        processes->push_back(process);
    }
    closedir(proc);
    std::sort(processes->begin(), processes->end(),
              [](const RunningProcess& a, const RunningProcess& b) { return a.id < b.id; });
    return 0;
}

int terminateProcess(uint32_t id, const FileIdentity& file) {
    // 0 and ids above INT_MAX cannot name a process as pid_t.
    if (id == 0 || id > static_cast<uint32_t>(INT_MAX))
        return EINVAL;
    pid_t pid = static_cast<pid_t>(id);
    // Holding the process by a descriptor first means the identity check
    // and the signal reach the same process even if the id is reused.
    int pidfd = pidfdOpen(pid);
    // Any other failure to get a descriptor falls back to signalling by id below.
    if (pidfd < 0 && errno == ESRCH)
        return ENOENT;
    FileIdentity running;
    // A process running a different file than the caller saw counts as gone.
    if (!executableIdentity(id, &running) || running != file) {
        if (pidfd >= 0)
            ::close(pidfd);
        return ENOENT;
    }
    int rc;
    if (pidfd >= 0) {
        rc = pidfdKill(pidfd) == 0 ? 0 : errno;
        ::close(pidfd);
    } else {
        rc = kill(pid, SIGKILL) == 0 ? 0 : errno;
    }
    // A process that ended before the signal is reported as not found.
    return rc == ESRCH ? ENOENT : rc;
}

}  // namespace platform
