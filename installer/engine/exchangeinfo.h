// The interface through which the user interfaces talk to the engine. Every
// operation has a harmless default body, so a user interface can be driven by
// an engine that implements only part of it.
#pragma once

class InstallerUI;

class InstallExchangeInfo {
public:
    virtual ~InstallExchangeInfo() = default;

    // Asks ui whether to cancel and marks the walk cancelled when it agrees.
    // The one operation that may arrive from another thread (the console
    // control handler).
    virtual int requestCancel(InstallerUI* ui) {
        (void)ui;
        return 0;
    }
};
