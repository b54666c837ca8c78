#include "platform/consoleinput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// Closing standard input does not release a read blocked on it, so a
// blocked read also waits on this pipe, which wakeInputRead writes to.
int wakePipe[2] = {-1, -1};
std::once_flag wakePipeMade;

// A descriptor of the pipe must never stand in for a closed standard
// stream: the reader would then wait on its own pipe.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void makeWakePipe() {
    std::call_once(wakePipeMade, [] {
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            wakePipe[0] = wakePipe[1] = -1;
            return;
        }
        wakePipe[0] = aboveStandardStreams(wakePipe[0]);
        wakePipe[1] = aboveStandardStreams(wakePipe[1]);
        if (wakePipe[0] < 0 || wakePipe[1] < 0) {
            close(wakePipe[0]);
            close(wakePipe[1]);
            wakePipe[0] = wakePipe[1] = -1;
        }
    });
}

void drainWakePipe() {
    char bytes[64];
    while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

enum class Wait { Ready, Woken, Error };

// Waits until standard input has something to read (or has ended).
Wait waitForInput() {
    for (;;) {
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        int n = poll(fds, wakePipe[0] >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Error;
        }
        if (wakePipe[0] >= 0 && (fds[1].revents & POLLIN)) {
            drainWakePipe();
            return Wait::Woken;
        }
        if (fds[0].revents & POLLNVAL)
            return Wait::Error;
        if (fds[0].revents)
            return Wait::Ready;
    }
}

struct termios savedMode;
bool echoHidden = false;

}  // namespace

InputResult readInputLine(std::string* line, size_t maxChars) {
    makeWakePipe();
    line->clear();
    bool any = false;
    bool cut = false;
    int available = 0;  // bytes known to be readable without blocking
    for (;;) {
        if (available <= 0) {
            Wait w = waitForInput();
            if (w == Wait::Woken)
                return InputResult::Woken;
            if (w == Wait::Error)
                return InputResult::Error;
            if (ioctl(STDIN_FILENO, FIONREAD, &available) != 0 || available <= 0)
                available = 1;
        }
        // One byte at a time: what follows the line stays in the stream.
        char c;
        ssize_t r = read(STDIN_FILENO, &c, 1);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                available = 0;
                continue;
            }
            return InputResult::Error;
        }
        if (r == 0) {
            if (!any)
                return InputResult::End;
            break;
        }
        --available;
        any = true;
        if (c == '\n')
            break;
        if (line->size() < maxChars)
            line->push_back(c);
        else
            cut = true;
    }
    if (!cut && !line->empty() && line->back() == '\r')
        line->pop_back();
    return InputResult::Line;
}

bool hideInputEcho() {
    if (echoHidden || !isatty(STDIN_FILENO))
        return false;
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0)
        return false;
    savedMode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0)
        return false;
    echoHidden = true;
    return true;
}

void restoreInputEcho() {
    if (!echoHidden)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    echoHidden = false;
}

void wakeInputRead() {
    makeWakePipe();
    if (wakePipe[1] >= 0) {
        char byte = 1;
        // A full pipe already wakes the reader.
        ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

}  // namespace platform
