// Console events (interrupt, close, log-off, shut-down) delivered to a
// thread of their own instead of an asynchronous signal handler, so that the
// handler may take locks and call into the program.
#pragma once

namespace platform {

// Event codes, numbered as the console control events they stand for.
enum ConsoleEvent {
    ConsoleInterrupt = 0,  // Ctrl-C
    ConsoleClose = 2,      // the terminal went away
    ConsoleLogOff = 5,
    ConsoleShutdown = 6,   // asked to terminate
};

// Called on the event thread; true when the event was handled, false to let
// the event's default action (ending the process) take place.
using ConsoleEventHandler = bool (*)(int event);

// Blocks the console events in the calling thread, and so in every thread it
// starts afterwards (call it before any other thread exists), and starts the
// thread that waits for them and calls handler. A second call only replaces
// the handler. 0 or an error number.
int startConsoleEventThread(ConsoleEventHandler handler);

// Stops and joins the event thread; the events stay blocked.
void stopConsoleEventThread();

// An event that the handler does not handle ends the process at once with
// this exit code (no buffer flushed, nothing of the program run, so that a
// process blocked anywhere still ends); -1, the default, leaves the event
// its own default action.
void setUnhandledEventExitCode(int exitCode);

// A write past the limit on the size of this process's files then fails
// with an error, as a full disk does, instead of ending the process half-way
// through its work. Programs it starts get the usual behaviour back.
void failWritesPastFileSizeLimit();

// A write to a pipe or socket whose reader has gone then fails with an
// error instead of ending the process (a verdict piped into a program that
// has already exited must not stop the work after it). Programs it starts
// get the usual behaviour back.
void failWritesToClosedPipes();

}  // namespace platform
