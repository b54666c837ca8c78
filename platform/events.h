// Named events shared by the processes of one system root: an installer
// creates one and waits; another process (an uninstaller it started) opens
// it by name and sets it. Events of different roots never meet.
#pragma once

#include <string>

namespace platform {

// An auto-reset event: setting it wakes one wait, which resets it; setting
// it while it is set changes nothing.
class NamedEvent {
public:
    NamedEvent() = default;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    // Closes it; the creator's close also takes the name away, so that a
    // later create starts afresh.
    ~NamedEvent();

    // Creates the event not set, or opens it when it exists already.
    // Names hold no '/', '\\' or control character and at most 200 bytes;
    // errInvalid otherwise. 0 or an error number.
    int create(const char* name);
    // Opens an existing event: errNotFound when nobody created it.
    int open(const char* name);
    void close();
    bool isOpen() const { return handle != nullptr; }

    int set();
    // 0 when the event was set within timeoutMs milliseconds (-1: no
    // limit), errTimedOut (processes.h) when not.
    int wait(int timeoutMs);

private:
    int openNamed(const char* name, bool create);

    void* handle = nullptr;
    std::string systemName;
    bool creator = false;
};

}  // namespace platform
