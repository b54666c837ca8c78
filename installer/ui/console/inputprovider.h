// Answer sources of the console front end: the person at the console, or the
// defaults of an unattended run.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "foundation/charstring.h"
#include "foundation/containers.h"

class InputProvider {
public:
    virtual ~InputProvider() = default;
    // 1 ready, 0 unusable.
    virtual int init() = 0;
    // 1 answered, 0 aborted.
    virtual int askText(const char* prompt, char* answer, int size, const char* current, const char* defaultValue,
                        bool echo) = 0;
    // 0 first, 1 second, -1 aborted; defaultIndex -1 means no default.
    virtual int askTwoChoices(const char* prompt, int defaultIndex, const char* first, const char* second,
                              int matchMode, int matchVariant) = 0;
    // The chosen index, -1 aborted; enabled holds one flag byte per choice.
    virtual int askNumberedChoice(const char* prompt, int defaultIndex, const PArray<OrvoUtils::CharString>& choices,
                                  const unsigned char* enabled) = 0;
    virtual void showMessage(const char* text) = 0;
    virtual void waitForEnter(const char* text) { (void)text; }
    virtual int finish(bool error) = 0;
    // May be called from another thread.
    virtual void abort() {}
    // True once standard input has ended or failed: no question can be
    // answered any more, and the run is to stop.
    virtual bool hasInputEnded() const { return false; }
    // Run on the asking thread when a question that waits for its answer is
    // woken (a break key posted a cancel request): the front end looks at
    // the request there, and may abort the question.
    void setWakeHandler(void (*handler)(void* context), void* context) {
        wakeHandler = handler;
        wakeContext = context;
    }

protected:
    void (*wakeHandler)(void* context) = nullptr;
    void* wakeContext = nullptr;
};

// Asks on standard input and output.
class User : public InputProvider {
public:
    explicit User(bool uninstallMode);
    int init() override;
    int askText(const char* prompt, char* answer, int size, const char* current, const char* defaultValue,
                bool echo) override;
    int askTwoChoices(const char* prompt, int defaultIndex, const char* first, const char* second, int matchMode,
                      int matchVariant) override;
    int askNumberedChoice(const char* prompt, int defaultIndex, const PArray<OrvoUtils::CharString>& choices,
                          const unsigned char* enabled) override;
    void showMessage(const char* text) override;
    void waitForEnter(const char* text) override;
    int finish(bool error) override;
    void abort() override;
    bool hasInputEnded() const override { return inputEnded.load() != 0; }

private:
    // Reads one answer line of at most maxChars characters; false when the
    // question is aborted (abort, end of input or a read error).
    bool readAnswer(std::string* line, size_t maxChars);
    void endOfInput(bool readError);

    bool uninstall;
    int finished;
    std::atomic<int> aborted;
    std::atomic<int> inputEnded;
};

// Answers every question with its default; optionally checks a defaults file.
class Automated : public InputProvider {
public:
    // defaultsFile may be null (none).
    Automated(const char* defaultsFile, bool uninstallMode);
    int init() override;
    int askText(const char* prompt, char* answer, int size, const char* current, const char* defaultValue,
                bool echo) override;
    int askTwoChoices(const char* prompt, int defaultIndex, const char* first, const char* second, int matchMode,
                      int matchVariant) override;
    int askNumberedChoice(const char* prompt, int defaultIndex, const PArray<OrvoUtils::CharString>& choices,
                          const unsigned char* enabled) override;
    void showMessage(const char* text) override;
    int finish(bool error) override;

    const char* getDefaultsFile() const { return defaultsFile; }
    bool isUninstall() const { return uninstall; }

private:
    char defaultsFile[1560];
    bool uninstall;
};
