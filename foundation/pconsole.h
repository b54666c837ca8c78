// Text consoles: sinks for log lines with optional prefixes (line counter,
// thread id, local date and time), written to a file, a text holder,
// standard output or error, several consoles at once, or a ring buffer of
// lines that another thread reads back.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/containers.h"
#include "utils/error.h"

class PFileStream;
class PReadableConsole;

// Reading position in a readable console; a fresh one is nowhere.
struct PConsoleIterator {
    PConsoleIterator() = default;
    PConsoleIterator(const PConsoleIterator&) = delete;
    PConsoleIterator& operator=(const PConsoleIterator&) = delete;
    ~PConsoleIterator();

    int offset = -1;
    int index = -1;
    PReadableConsole* console = nullptr;
    int64_t number = -1;   // of the line at offset, counted since the console began
    char line[512];   // the line last returned, copied out of the console
};

class PConsole {
public:
    using ErrorRef = OrvoUtils::ErrorRef;

    enum PrefixFlags { PrefixCounter = 0x1, PrefixTime = 0x2, PrefixThread = 0x4 };
    enum { MessageMax = 1023 };

    PConsole() = default;
    PConsole(const PConsole&) = delete;
    PConsole& operator=(const PConsole&) = delete;
    virtual ~PConsole() = default;

    virtual ErrorRef& Open(ErrorRef& out, const char* name, int flags);
    virtual ErrorRef& Close(ErrorRef& out);
    virtual void Clear();
    virtual void Write(const char* text, int length) = 0;
    virtual PReadableConsole* GetReadable();

    // A line: prefixes, the message cut to 1023 characters, CR LF.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Alert(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintLine(const char* text);
    void Print(const char* text);
    // Prefixes and message in one piece of at most 1023 characters, no line end.
    void PrintfJoined(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintJoined(const char* text);
    void PrintInt(int n);
    void PrintIntLine(int n);
    void PutChar(char c);

    int32_t lineCounter = 0;
    uint8_t enabled = 1;
    int32_t prefixFlags = PrefixCounter | PrefixTime;
    // What each message becomes before it is written, prefixes aside (a log
    // that may be sent on masks what must not show in it); the message is
    // cut to 1023 characters after it. Of a Printf or Alert, only each
    // value the format is given goes through it: the format's own words
    // are no one's value. Empty: messages go as they are.
    std::function<std::string(const std::string&)> filter;

private:
    // The counter wraps around after 2^32 lines, without signed overflow.
    void countLine() { lineCounter = static_cast<int32_t>(static_cast<uint32_t>(lineCounter) + 1u); }
    // The selected prefixes; counts the line when the counter is shown.
    int buildPrefix(char* buffer, int size);
    void printFormatted(const char* lead, const char* format, va_list args);
    void printJoined(const char* text);
    // The message as the filter makes it, at most limit characters.
    std::string filtered(const std::string& text, size_t limit) const;
};

// "[year/Mon/day|hh:mm:ss]" of the local time; an empty text when the time
// cannot be told. Returns the length.
int PConsoleTimeBracket(char* buffer, int size);
// "[TID:0x%08X]" of the calling thread. Returns the length.
int PConsoleThreadBracket(char* buffer, int size);
// Debug output of a text cut to 1023 characters (standard error here).
void PConsoleDebugOutput(const char* text);

// Without a file every line is accepted and lost, so logging code never
// tests whether its log is open.
class PFileConsole : public PConsole {
public:
    PFileConsole() = default;
    ~PFileConsole() override;

    // flags 0 creates or empties the file, 1 appends.
    ErrorRef& Open(ErrorRef& out, const char* name, int flags) override;
    ErrorRef& Close(ErrorRef& out) override;
    void Write(const char* text, int length) override;

    bool IsOpen() const;
    void Flush();
    // The file opened last (it may differ from the name asked for, see
    // PCreatePrivate); null before Open.
    const char* GetFileName() const;

private:
    PFileStream* stream = nullptr;
};

// The text of an edit console: this system has no edit windows, so the
// console keeps its text itself.
struct PEditText {
    std::string text;
};

class PEditConsole : public PConsole {
public:
    PEditConsole() = default;
    ~PEditConsole() override;

    ErrorRef& Close(ErrorRef& out) override;
    void Clear() override;
    // Appends the terminated text; the length is not used.
    void Write(const char* text, int length) override;

    ErrorRef& Create(ErrorRef& out, void* instance);
    // There are no dialog resources here: always "GetDlgItem failed".
    ErrorRef& CreateRes(ErrorRef& out, void* instance, void* dialog, int item);
    ErrorRef& Attach(ErrorRef& out, PEditText* window);

    // The window's text; empty without a window.
    std::string GetText() const { return window ? window->text : std::string(); }

private:
    PEditText* window = nullptr;
    bool ownsWindow = false;
};

// Opening and closing the standard streams succeeds without doing anything.
class PStdOutConsole : public PConsole {
public:
    void Write(const char* text, int length) override;
};

class PStdErrConsole : public PConsole {
public:
    void Write(const char* text, int length) override;
};

// Passes everything to its members, which it does not own.
class PMultiConsole : public PConsole {
public:
    PMultiConsole() : members(5) {}

    ErrorRef& Open(ErrorRef& out, const char* name, int flags) override;
    ErrorRef& Close(ErrorRef& out) override;
    void Write(const char* text, int length) override;

    void Add(PConsole* console);
    PConsole* Get(int i);

private:
    PList<PConsole*> members;
};

class PReadableConsole {
public:
    virtual ~PReadableConsole() = default;
    virtual int Begin(PConsoleIterator& it) = 0;
    virtual int End(PConsoleIterator& it) = 0;
    virtual void EndRead(PConsoleIterator& it) = 0;
    // The next or previous line, copied into the iterator; null at the end.
    virtual const char* Next(PConsoleIterator& it) = 0;
    virtual const char* Prev(PConsoleIterator& it) = 0;
    virtual bool IsBegin(PConsoleIterator& it) = 0;
    virtual bool IsEnd(PConsoleIterator& it) = 0;
};

// A ring buffer of lines. A line is stored as three header bytes, its text
// (at most 511 bytes, control and non-ASCII bytes as blanks) and a 0; the
// oldest lines make room for new ones.
class PBufConsole : public PConsole, public PReadableConsole {
public:
    explicit PBufConsole(int capacity);
    ~PBufConsole() override;

    void Write(const char* text, int length) override;
    PReadableConsole* GetReadable() override { return this; }

    int Begin(PConsoleIterator& it) override;
    int End(PConsoleIterator& it) override;
    void EndRead(PConsoleIterator& it) override;
    const char* Next(PConsoleIterator& it) override;
    const char* Prev(PConsoleIterator& it) override;
    bool IsBegin(PConsoleIterator& it) override;
    bool IsEnd(PConsoleIterator& it) override;

    int GetLineCount();

private:
    void dropOldest();
    // Copies the text of the record at offset into the iterator.
    const char* copyLine(PConsoleIterator& it, int offset);

    char* buffer = nullptr;
    int oldest = 0;
    int write = 0;
    int capacity = 0;
    int wrapPoint = 0;
    int lineCount = 0;
    int64_t dropped = 0;   // lines dropped so far, to notice iterators left behind
    std::recursive_mutex lock;
};
