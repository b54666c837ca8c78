// The interface through which the user interfaces talk to the engine. Every
// operation has a harmless default body, so a user interface can be driven by
// an engine that implements only part of it.
#pragma once

class InstallerUI;

class InstallExchangeInfo {
public:
    virtual ~InstallExchangeInfo() = default;

    // [NAME] expansion into buffer; non-zero on success.
    virtual int expandExpression(const char* expression, char* buffer, int size, int strict) {
        (void)expression;
        (void)buffer;
        (void)size;
        (void)strict;
        return 0;
    }
    virtual int getVariableDefault(const char* name, char* buffer, int size) {
        (void)name;
        (void)buffer;
        (void)size;
        return -1;
    }
    // The variable's index, or -1 when there is no such variable; buffer may be null.
    virtual int getVariable(const char* name, char* buffer, int size) {
        (void)name;
        (void)buffer;
        (void)size;
        return -1;
    }
    virtual int setVariable(const char* name, const char* value) {
        (void)name;
        (void)value;
        return -1;
    }
    // Non-zero when the condition holds.
    virtual int evaluateCondition(const char* condition) {
        (void)condition;
        return 0;
    }

    // Asks ui whether to cancel and marks the walk cancelled when it agrees.
    // The one operation that may arrive from another thread (the console
    // control handler).
    virtual int requestCancel(InstallerUI* ui) {
        (void)ui;
        return 0;
    }
};
