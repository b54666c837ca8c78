/*
 * Answers the installer's questions in two ways: User prints each prompt to standard output and
 * reads lines from the console, while Automated returns the current or default value without
 * reading anything and can check a defaults file in init. Every User question goes through
 * readAnswer. It loops over platform reads, runs the wake handler when a read is woken, and turns
 * end of input, a read error or an abort into a false result, which the ask methods pass on as 0
 * or -1. The aborted and inputEnded flags are atomics because abort may come from another thread.
 * Once either is set, nothing here clears it, so every later question is refused at once.
 */
#include "installer/ui/console/inputprovider.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/pxml.h"
#include "platform/consoleinput.h"
#include "utils/error.h"
#include "utils/fileutils.h"

namespace {

void print(const char* text) { std::fputs(text, stdout); }

// Copies text (null: empty) into an answer buffer of size bytes.
void copyAnswer(char* answer, int size, const char* text) {
    // Nothing is written for a null buffer or a size of zero or less, so callers may pass either.
    if (answer && size > 0)
        strCopyBounded(answer, text ? text : "", size);
}

// Keys of one hidden answer that are looked at; the rest of the line is
// dropped.
const size_t hiddenLineLimit = 65536;

bool given(const char* text) { return text && *text; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares byte by byte with only A to Z folded, and a length mismatch fails first, so "Yes"
// equals "yes" but "yes " does not.
bool equalsIgnoringCase(const std::string& answer, const char* choice) {
    size_t n = std::strlen(choice);
    if (answer.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lowerAscii(answer[i]) != lowerAscii(choice[i]))
            return false;
    return true;
}

// Mode 0 compares whole words ignoring ASCII case. Mode 1 is case-sensitive: variant 1 accepts any
// leading part of the choice, so "y" matches "yes", and any other variant needs the whole word.
// Any other mode, or a null choice, matches nothing.
bool matchesChoice(const std::string& answer, const char* choice, int mode, int variant) {
    if (!choice)
        return false;
    if (mode == 0)
        return equalsIgnoringCase(answer, choice);
    if (mode != 1)
        return false;
    if (variant == 1)
        return std::strncmp(choice, answer.c_str(), answer.size()) == 0 && answer.size() <= std::strlen(choice);
    return answer == choice;
}

// The whole text as one decimal integer, blanks around it allowed.
bool readInteger(const std::string& text, long* value) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol only sets ERANGE and never clears it, so errno is reset first to read this call's
    // overflow alone.
    errno = 0;
    // strtol skips leading blanks itself, so only trailing blanks and tabs are checked below. For
    // example " 3 " gives 3, while "3x", an empty text or a value beyond long fail.
    long v = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end)
        return false;
    *value = v;
    return true;
}

// Removes the last UTF-8 character of text.
void removeLastCharacter(std::string* text) {
    // Pops bytes until one that is not a continuation byte (10xxxxxx) has gone. For "aé" (61 C3
    // A9), A9 is popped, then C3, leaving "a". An empty text stays empty.
    while (!text->empty()) {
        unsigned char c = static_cast<unsigned char>(text->back());
        text->pop_back();
        if ((c & 0xC0) != 0x80)
            break;
    }
}

}  // namespace

User::User(bool uninstallMode) : uninstall(uninstallMode), finished(0), aborted(0), inputEnded(0) {}

int User::init() { return 1; }

void User::endOfInput(bool readError) {
    // Asking again would only meet the same end: the run stops instead.
    if (inputEnded.exchange(1) == 0)
        std::printf(readError ? "\nStandard input cannot be read: no answer can be given. Aborting %sinstallation...\n"
                              : "\nStandard input has ended: no answer can be given. Aborting %sinstallation...\n",
                    uninstall ? "un" : "");
    // Set on every call, while the message above prints only on the first, so any later question
    // fails at once in readAnswer.
    aborted.exchange(1);
    std::fflush(stdout);
}

bool User::readAnswer(std::string* line, size_t maxChars) {
    // The prompt was written without a newline, so it is flushed before the read blocks.
    std::fflush(stdout);
    line->clear();
    for (;;) {
        if (aborted.load())
            return false;
        platform::InputResult result = platform::readInputLine(line, maxChars);
        // Checked again after the read because abort sets the flag and then wakes the read; an
        // abort that arrives while blocked is seen here, whatever the read returned.
        if (aborted.load())
            return false;
        switch (result) {
        case platform::InputResult::Line:
            return true;
        case platform::InputResult::Woken:
            // A cancel request to look at (which may abort this question),
            // or one left over from an abort that has been answered.
            if (wakeHandler)
                wakeHandler(wakeContext);
            // After the handler the same question is read again, and the aborted check at the top
            // of the loop decides whether it still waits.
            continue;
        case platform::InputResult::End:
        case platform::InputResult::Error:
            endOfInput(result == platform::InputResult::Error);
            return false;
        }
    }
}

int User::askText(const char* prompt, char* answer, int size, const char* current, const char* defaultValue,
                  bool echo) {
    print(prompt ? prompt : "");
    // A current value is offered before the default, and an empty string counts as not given, so
    // current "" with default "x" offers "x".
    const char* offered = given(current) ? current : given(defaultValue) ? defaultValue : nullptr;
    if (!offered)
        print(":");
    else if (!echo)
        // A secret is never shown; the mask only says that Enter keeps it.
        print(" [********]:");
    else
        std::printf(" [%s]:", offered);
    // Emptied first so that the answer holds an empty string when the question is aborted.
    copyAnswer(answer, size, "");
    // One byte is kept for the terminator: size 10 lets 9 characters in, and a size of 1 or less
    // leaves no room.
    size_t room = size > 1 ? static_cast<size_t>(size - 1) : 0;

    std::string line;
    bool read;
    if (echo) {
        read = readAnswer(&line, room);
    } else {
        std::fflush(stdout);
        // Taken before the read so that the newline below can tell an end met during this read
        // from one met earlier.
        bool endedBefore = hasInputEnded();
        bool hidden = platform::hideInputEcho();
        // The keys are the typed line; backspaces may shorten it again, so
        // more than the answer's room is read.
        read = readAnswer(&line, hiddenLineLimit);
        // Echo is restored only if it was hidden, and before any further output, including after a
        // failed read.
        if (hidden)
            platform::restoreInputEcho();
        std::string keys;
        for (char c : line) {
            unsigned char key = static_cast<unsigned char>(c);
            // 8 and 127 are the two backspace codes. Each removes one whole UTF-8 character from
            // what is kept, and does nothing when nothing is kept.
            if (key == 8 || key == 127) {
                removeLastCharacter(&keys);
                continue;
            }
            // Ctrl-C, newline, carriage return, Ctrl-Z or Escape in the line ends the answer; the
            // keys after it are ignored.
            if (key == 3 || key == 10 || key == 13 || key == 26 || key == 27)
                break;
            // Keys beyond room are dropped but backspaces still count, so typing 12 keys into a
            // room of 10 and then two backspaces leaves the first 8.
            if (keys.size() < room)
                keys.push_back(c);
        }
        line.swap(keys);
        // After the swap, keys holds the raw typed line, which is overwritten with zeros before it
        // is released.
        keys.assign(keys.size(), '\0');
        // Enter was not echoed; the end-of-input message has its own.
        if (endedBefore || !hasInputEnded())
            print("\n");
        std::fflush(stdout);
    }
    if (!read) {
        // The partial answer is zeroed here, and again after copying on the success path.
        line.assign(line.size(), '\0');
        return 0;
    }
    // Enter alone keeps the offered value; with nothing offered, an empty line is stored as the
    // answer.
    if (line.empty() && offered)
        copyAnswer(answer, size, offered);
    else
        copyAnswer(answer, size, line.c_str());
    line.assign(line.size(), '\0');
    return 1;
}

// Prints the default in brackets, then reads until an answer picks exactly one choice. An empty
// line takes the default only when defaultIndex is 0 or 1. An answer matching both choices or
// neither, or an empty line without a default, prints the reminder and reads again.
int User::askTwoChoices(const char* prompt, int defaultIndex, const char* first, const char* second, int matchMode,
                        int matchVariant) {
    const char* a = first ? first : "";
    const char* b = second ? second : "";
    std::printf("%s (", prompt ? prompt : "");
    if (defaultIndex == 0)
        std::printf("[%s] or %s", a, b);
    else if (defaultIndex == 1)
        std::printf("%s or [%s]", a, b);
    else
        std::printf("%s or %s", a, b);
    print("): ");
    std::string line;
    for (;;) {
        // Up to 127 characters; a failed read returns -1 with no further prompt.
        if (!readAnswer(&line, 127))
            return -1;
        if (line.empty()) {
            if (defaultIndex == 0 || defaultIndex == 1)
                return defaultIndex;
        } else {
            bool firstMatches = matchesChoice(line, a, matchMode, matchVariant);
            bool secondMatches = matchesChoice(line, b, matchMode, matchVariant);
            if (firstMatches != secondMatches)
                return firstMatches ? 0 : 1;
        }
        std::printf("Please, answer with %s or %s: ", a, b);
    }
}

// Choices are listed from 1. A default that is out of range or disabled is dropped, so Enter never
// returns a disabled index. When enabled is given, it must hold at least count bytes.
int User::askNumberedChoice(const char* prompt, int defaultIndex, const PArray<OrvoUtils::CharString>& choices,
                            const unsigned char* enabled) {
    int count = choices.Count();
    auto isEnabled = [&](int i) { return !enabled || enabled[i] != 0; };
    if (defaultIndex < 0 || defaultIndex >= count || !isEnabled(defaultIndex))
        defaultIndex = -1;
    std::printf("%s\n", prompt ? prompt : "");
    bool anyEnabled = false;
    for (int i = 0; i < count; ++i) {
        const char* text = choices[i].c_str();
        std::printf("  %d) %s\n", i + 1, text ? text : "");
        anyEnabled = anyEnabled || isEnabled(i);
    }
    // No answer could ever be accepted: do not ask for ever.
    if (!anyEnabled) {
        std::fflush(stdout);
        return -1;
    }
    std::string line;
    for (;;) {
        // Printed again on each pass, including after an empty line with no default.
        std::printf("Enter your choice [1-%d", count);
        if (defaultIndex >= 0)
            std::printf(", default is %d", defaultIndex + 1);
        print("]: ");
        if (!readAnswer(&line, 15))
            return -1;
        if (line.empty()) {
            if (defaultIndex >= 0)
                return defaultIndex;
            continue;
        }
        long number = 0;
        // With 4 choices, "0", "5" and "two" each give the range message. The enabled check comes
        // after this one, so number - 1 is a valid index there.
        if (!readInteger(line, &number) || number < 1 || number > count) {
            std::printf("Please, answer with a number (1 to %d)\n", count);
            continue;
        }
        if (!isEnabled(static_cast<int>(number - 1))) {
            std::printf("Choice %ld is disabled, choose something else!\n", number);
            continue;
        }
        return static_cast<int>(number - 1);
    }
}

void User::showMessage(const char* text) {
    std::printf("%s\nPress Enter to continue...", text ? text : "");
    std::string line;
    // Any line of up to 4 characters, an end of input or an abort ends the wait, and the text read
    // is thrown away.
    readAnswer(&line, 4);
}

void User::waitForEnter(const char* text) {
    print(text ? text : "");
    std::string line;
    readAnswer(&line, 4);
}

// Returns 1 in every case; the flush runs only on the first call of an install run.
int User::finish(bool) {
    if (uninstall || finished)
        return 1;
    finished = 1;
    std::fflush(stdout);
    return 1;
}

void User::abort() {
    // The flag is set before the wake so that readAnswer, once woken from its read, finds it.
    aborted.exchange(1);
    platform::wakeInputRead();
}

Automated::Automated(const char* file, bool uninstallMode) : uninstall(uninstallMode) {
    defaultsFile[0] = '\0';
    // A null file leaves the name empty, which makes init succeed without checking any file.
    if (file)
        strCopyBounded(defaultsFile, file, sizeof defaultsFile);
}

// Returns 1 without a file. It returns 0, after printing why, when the file is missing, fails
// strict parsing or has no DefValues element.
int Automated::init() {
    if (!defaultsFile[0])
        return 1;
    if (!OrvoUtils::fileExists(defaultsFile)) {
        std::printf("The file \"%s\" does not exist! Please specify existing file!\n", defaultsFile);
        return 0;
    }
    PXML document;
    OrvoUtils::ErrorRef error;
    document.ParseFileStrict(error, defaultsFile, PXML::AllChecks);
    bool parsed = !error.isError();
    if (!parsed) {
        OrvoUtils::CharString text = OrvoUtils::errorText(error);
        // A parse error is printed first, and the general message below follows it as well.
        std::printf("Error parsing %s: %s\n", defaultsFile, text.isEmpty() ? "unknown" : text.c_str());
    }
    if (!parsed || document.FindNext("DefValues", -1) < 0) {
        std::printf("The file \"%s\" is not a propper XML installation config file. The installation can not "
                    "continue!\n",
                    defaultsFile);
        return 0;
    }
    return 1;
}

int Automated::askText(const char*, char* answer, int size, const char* current, const char*, bool) {
    // The answer is the current value, or empty for null; the prompt and the default are not used.
    copyAnswer(answer, size, current);
    return 1;
}

int Automated::askTwoChoices(const char*, int defaultIndex, const char*, const char*, int, int) {
    // Returns the default as it is. With no default, -1 comes back, which is the value the
    // interface also uses for an aborted question.
    return defaultIndex;
}

int Automated::askNumberedChoice(const char*, int defaultIndex, const PArray<OrvoUtils::CharString>&,
                                 const unsigned char*) {
    return defaultIndex;
}

void Automated::showMessage(const char* text) { print(text ? text : ""); }

int Automated::finish(bool error) {
    // Reports the run's outcome according to the error flag and returns 1 either way.
    std::printf(error ? "The automatic %sinstaller has encountered an ERROR!\n"
                      : "Automatic %sinstallation was successful!\n",
                uninstall ? "un" : "");
    std::fflush(stdout);
    return 1;
}
