/*
 * Turns SIGINT, SIGHUP and SIGTERM into console events handled on one background thread.
 * startConsoleEventThread blocks the three in the calling thread, which the new thread inherits,
 * and that thread takes them with sigwaitinfo and passes each to the current handler. When the
 * handler returns false or there is none, the process exits with the code from
 * setUnhandledEventExitCode, or, when none is set, the signal's default action happens. The
 * handler and exit code are atomics so they can change while the thread runs, and threadLock
 * guards the running flag and thread id.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// Guards running and eventThread, so start and stop on different threads neither make two waiters
// nor join one twice.
std::mutex threadLock;
bool running = false;
pthread_t eventThread;
std::atomic<ConsoleEventHandler> currentHandler{nullptr};
// -1 means no exit code: an unhandled signal gets its default action instead.
std::atomic<int> unhandledExitCode{-1};

// A value no outside sender can guess marks the request to stop.
const int stopMark = 0x5a454c41;

sigset_t consoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    return set;
}

int eventOf(int signalNumber) {
    switch (signalNumber) {
    case SIGINT:
        return ConsoleInterrupt;
    case SIGHUP:
        return ConsoleClose;
    default:
        return ConsoleShutdown;
    }
}

// Lets the default action of an unhandled signal happen, as if it had never
// been blocked.
void runDefaultAction(int signalNumber) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signalNumber);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void* waitForEvents(void*) {
    sigset_t set = consoleSignals();
    for (;;) {
        siginfo_t info;
        int signalNumber = sigwaitinfo(&set, &info);
        // The loop waits again after a failed wait, for example EINTR.
        if (signalNumber < 0)
            continue;  // EINTR
        // Only a request queued from this very process with the mark stops the thread; a plain
        // SIGINT sent by kill counts as an interrupt.
        if (info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_int == stopMark)
            return nullptr;
        ConsoleEventHandler handler = currentHandler.load();
        // A handler returning true keeps the process running.
        if (handler && handler(eventOf(signalNumber)))
            continue;
        int exitCode = unhandledExitCode.load();
        // _exit ends the process without running atexit handlers or static destructors.
        if (exitCode >= 0)
            _exit(exitCode);
        runDefaultAction(signalNumber);
    }
}

}  // namespace

int startConsoleEventThread(ConsoleEventHandler handler) {
    std::lock_guard<std::mutex> guard(threadLock);
    // The handler is stored before the running check, so a second call only swaps it and starts no
    // second thread.
    currentHandler.store(handler);
    if (running)
        return 0;
    sigset_t set = consoleSignals();
    // Blocked before pthread_create so the new thread inherits the mask and takes these signals
    // through sigwaitinfo.
    int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (error != 0)
        return error;
    error = pthread_create(&eventThread, nullptr, waitForEvents, nullptr);
    if (error != 0)
        return error;
    running = true;
    return 0;
}

void setUnhandledEventExitCode(int exitCode) { unhandledExitCode.store(exitCode); }

void stopConsoleEventThread() {
    std::lock_guard<std::mutex> guard(threadLock);
    if (!running)
        return;
    union sigval value;
    value.sival_int = stopMark;
    // Without the queued request the thread never returns, so on failure it is detached rather
    // than joined, which would wait forever.
    if (pthread_sigqueue(eventThread, SIGINT, value) == 0)
        pthread_join(eventThread, nullptr);
    else
        pthread_detach(eventThread);
    running = false;
}

// With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending the process.
void failWritesPastFileSizeLimit() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

// With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE instead of ending the
// process.
void failWritesToClosedPipes() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
