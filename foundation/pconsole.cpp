/*
 * Formats log messages and hands them to the sink each PConsole subclass implements through the
 * virtual Write. The print methods except PutChar check enabled. Most of them build the selected
 * prefixes, counting the line when the counter is shown, then apply the optional filter. With a
 * filter, Printf and Alert mark each converted value so that only values are filtered while the
 * format text is kept. PBufConsole keeps records in a ring guarded by a recursive mutex that is
 * taken per call. Readers place a PConsoleIterator with Begin or End and move it with Next and
 * Prev, which recover when the writer has dropped the line they stood on.
 */
#include "foundation/pconsole.h"

#include <cstdio>
#include <cstring>

#include "foundation/pfilestream.h"
#include "platform/system.h"

using OrvoUtils::ErrorRef;
using OrvoUtils::makeError;

namespace {

// Indexed by month minus one; PConsoleTimeBracket rejects months outside 1 to 12 before indexing.
const char* const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// snprintf's count clipped to what the buffer holds.
int clipped(int written, int size) {
    // A negative count is snprintf's encoding failure, so nothing is counted.
    if (written < 0)
        return 0;
    // A would-be length of 25 in a buffer of 10 gives 9, the characters actually stored before the
    // terminator. Callers add this to their offset, so the offset never passes size minus one.
    return written < size ? written : size - 1;
}

// A PBufConsole record is headerBytes bytes, up to lineMax text bytes and a 0, so the largest
// record needs 515 bytes. lineMax plus its terminator fills the iterator's 512-byte line.
const int headerBytes = 3;
const int lineMax = 511;

// markedFormat puts these bytes around each converted value, and filteredValues finds the values
// by them. A value that itself contains either byte therefore makes the marks ambiguous.
const char openValue = '\x01';
const char closeValue = '\x02';

// The format with what each of its conversions writes (a string, a
// number) put between the two marks, and how many there are.
std::string markedFormat(const char* format, int* values) {
    std::string marked;
    *values = 0;
    // For example "%s got %5d%%" becomes an open mark, "%s", a close mark, " got ", a marked
    // "%5d", then "%%", with *values 2. "%%" and "%n" write no value, so they stay unmarked and
    // uncounted.
    for (const char* p = format; *p;) {
        if (*p != '%') {
            marked += *p++;
            continue;
        }
        const char* start = p++;
        // Flags, width, precision and length modifiers are skipped up to the conversion letter.
        while (*p && !std::strchr("diouxXeEfFgGaAcspnm%", *p))
            ++p;
        // A conversion with no letter before the end is copied unmarked and ends the scan.
        if (!*p) {
            marked.append(start);
            break;
        }
        const std::string conversion(start, p + 1);
        if (*p == '%' || *p == 'n') {
            marked += conversion;
        } else {
            marked += openValue + conversion + closeValue;
            ++*values;
        }
        ++p;
    }
    return marked;
}

// text as vsnprintf makes it of format and args.
std::string formatted(const char* format, va_list args) {
    va_list again;
    // vsnprintf consumes the list, so the measuring pass uses a copy and leaves args whole for the
    // real pass.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length <= 0)
        return std::string();
    // One extra byte holds the terminator vsnprintf writes; the resize drops it again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The marked text with each value given to the format passed through the
// filter and the format's own text as it is; false when the marks are not
// the format's alone (a value held one).
bool filteredValues(const std::string& marked, int values,
                     const std::function<std::string(const std::string&)>& filter, std::string* out) {
    std::string result;
    int seen = 0;
    for (size_t at = 0; at < marked.size();) {
        // Searching for either mark lets a close before an open, or two opens in a row, be caught
        // as marks the format did not place.
        const size_t open = marked.find_first_of(std::string{openValue, closeValue}, at);
        if (open == std::string::npos) {
            result.append(marked, at, std::string::npos);
            break;
        }
        if (marked[open] != openValue)
            return false;
        const size_t close = marked.find_first_of(std::string{openValue, closeValue}, open + 1);
        if (close == std::string::npos || marked[close] != closeValue)
            return false;
        result.append(marked, at, open - at);
        // Format text between values is copied unfiltered. Only the value, with its marks removed,
        // goes through the filter.
        result += filter(marked.substr(open + 1, close - open - 1));
        ++seen;
        at = close + 1;
    }
    // A value holding a complete open and close pair adds an extra span. A count that differs from
    // the format's conversions therefore also means the marks cannot be trusted.
    if (seen != values)
        return false;
    *out = result;
    return true;
}

}  // namespace

int PConsoleTimeBracket(char* buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    // The buffer is terminated first, so a rejected month still leaves an empty text.
    buffer[0] = '\0';
    platform::LocalTime t = platform::localTime();
    if (t.month < 1 || t.month > 12)
        return 0;
    return clipped(std::snprintf(buffer, static_cast<size_t>(size), "[%i/%s/%i|%02i:%02i:%02i]", t.year,
                                 monthNames[t.month - 1], t.day, t.hour, t.minute, t.second),
                   size);
}

int PConsoleThreadBracket(char* buffer, int size) {
    if (!buffer || size < 1)
        return 0;
    return clipped(std::snprintf(buffer, static_cast<size_t>(size), "[TID:0x%08X]", platform::currentThreadId()), size);
}

void PConsoleDebugOutput(const char* text) {
    if (!text)
        return;
    // At most MessageMax bytes reach standard error, and no line end is added.
    size_t n = strnlen(text, PConsole::MessageMax);
    platform::writeStream(platform::Stream::Err, text, n);
}

PConsoleIterator::~PConsoleIterator() {
    // Only an iterator placed by Begin or End has a console to notify.
    if (console)
        console->EndRead(*this);
}

// ---- PConsole

ErrorRef& PConsole::Open(ErrorRef& out, const char*, int) {
    // The base console has nothing to open: the arguments are ignored and the result is always
    // success.
    out.release();
    return out;
}

ErrorRef& PConsole::Close(ErrorRef& out) {
    out.release();
    return out;
}

void PConsole::Clear() {}

PReadableConsole* PConsole::GetReadable() { return nullptr; }

// The pieces come in the order counter, thread, time. Each is clipped against the space left, so n
// stays at most size minus one. The counter advances even when its text is cut.
int PConsole::buildPrefix(char* buffer, int size) {
    int n = 0;
    buffer[0] = '\0';
    if (prefixFlags & PrefixCounter) {
        n += clipped(std::snprintf(buffer + n, static_cast<size_t>(size - n), "%4i:  ", lineCounter), size - n);
        countLine();
    }
    if (prefixFlags & PrefixThread) {
        n += PConsoleThreadBracket(buffer + n, size - n);
        n += clipped(std::snprintf(buffer + n, static_cast<size_t>(size - n), " "), size - n);
    }
    if (prefixFlags & PrefixTime) {
        n += PConsoleTimeBracket(buffer + n, size - n);
        n += clipped(std::snprintf(buffer + n, static_cast<size_t>(size - n), "    "), size - n);
    }
    return n;
}

std::string PConsole::filtered(const std::string& text, size_t limit) const {
    std::string out = filter ? filter(text) : text;
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

void PConsole::printFormatted(const char* lead, const char* format, va_list args) {
    // The message starts with lead: empty for Printf, the alert text for Alert. Only the fallback
    // below passes the lead through the filter.
    char message[MessageMax + 1];
    int n = clipped(std::snprintf(message, sizeof message, "%s", lead), sizeof message);
    std::string whole;
    if (format && filter) {
        // Filtered, then cut: a cut through what the filter masks would
        // leave a piece of it. The values the format is given are what
        // the filter is for; the format's own words stay as they are.
        int values = 0;
        // Example: Alert("user %s", v) gives the marked "user <open>%s<close>", which formats to
        // "user <open>v<close>". When the marks check out, the line is the unfiltered lead, then
        // "user ", then filter(v).
        const std::string marked = markedFormat(format, &values);
        va_list again;
        // The marked pass consumes this copy, so args is still whole for the fallback that formats
        // the plain format.
        va_copy(again, args);
        std::string rest;
        // When a value contains a mark byte, the whole line, lead included, goes through the
        // filter instead, so nothing a value holds escapes it.
        if (filteredValues(formatted(marked.c_str(), again), values, filter, &rest))
            whole = message + rest;
        else
            whole = filter(message + formatted(format, args));
        va_end(again);
        // The cut comes after filtering, at the same 1023 characters as the unfiltered path.
        if (whole.size() > MessageMax)
            whole.resize(MessageMax);
    } else if (format) {
        // Without a filter, the text follows the lead directly in message and is clipped at its
        // end.
        n += clipped(std::vsnprintf(message + n, sizeof message - static_cast<size_t>(n), format, args),
                     static_cast<int>(sizeof message) - n);
    } else if (filter) {
        whole = filtered(message, MessageMax);
    }
    char prefix[128];
    // The prefix is built after the message, so the counter shown is the one current when the line
    // is written.
    int p = buildPrefix(prefix, sizeof prefix);
    Write(prefix, p);
    if (filter)
        Write(whole.c_str(), static_cast<int>(whole.size()));
    else
        Write(message, n);
    // Every printed line ends with CR LF, in files and on the standard streams alike.
    Write("\r\n", 2);
}

void PConsole::Printf(const char* format, ...) {
    // A disabled console neither writes nor advances the counter.
    if (!enabled)
        return;
    va_list args;
    va_start(args, format);
    printFormatted("", format, args);
    va_end(args);
}

void PConsole::Alert(const char* format, ...) {
    if (!enabled)
        return;
    va_list args;
    va_start(args, format);
    printFormatted("*** ALERT! ", format, args);
    va_end(args);
}

void PConsole::PrintLine(const char* text) {
    if (!enabled)
        return;
    char prefix[128];
    int p = buildPrefix(prefix, sizeof prefix);
    Write(prefix, p);
    if (filter) {
        // PrintLine filters the whole text and does not cut it, unlike Printf.
        std::string shown = filtered(text ? text : "", std::string::npos);
        Write(shown.c_str(), static_cast<int>(shown.size()));
    } else {
        Write(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
    }
    Write("\r\n", 2);
}

// Same as PrintLine without the CR LF, so later output continues the line.
void PConsole::Print(const char* text) {
    if (!enabled)
        return;
    char prefix[128];
    int p = buildPrefix(prefix, sizeof prefix);
    Write(prefix, p);
    if (filter) {
        std::string shown = filtered(text ? text : "", std::string::npos);
        Write(shown.c_str(), static_cast<int>(shown.size()));
    } else {
        Write(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
    }
}

void PConsole::printJoined(const char* text) {
    char piece[MessageMax + 1];
    // Prefix and text share one buffer of MessageMax+1 bytes. A long prefix leaves less room for
    // the text, and the single Write carries at most 1023 characters.
    int n = buildPrefix(piece, sizeof piece);
    std::string shown = filter ? filtered(text ? text : "", std::string::npos) : std::string();
    n += clipped(std::snprintf(piece + n, sizeof piece - static_cast<size_t>(n), "%s",
                               filter ? shown.c_str() : text ? text : ""),
                 static_cast<int>(sizeof piece) - n);
    Write(piece, n);
}

void PConsole::PrintfJoined(const char* format, ...) {
    if (!enabled)
        return;
    char message[MessageMax + 1];
    message[0] = '\0';
    va_list args;
    va_start(args, format);
    if (format)
        std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    printJoined(message);
}

void PConsole::PrintJoined(const char* text) {
    if (enabled)
        printJoined(text);
}

void PConsole::PrintInt(int value) {
    if (!enabled)
        return;
    char piece[64];
    int n = 0;
    // Only the counter prefix is written, without buildPrefix's width. Thread and time are never
    // shown, and the number is not filtered.
    if (prefixFlags & PrefixCounter) {
        n = clipped(std::snprintf(piece, sizeof piece, "%i:  ", lineCounter), sizeof piece);
        countLine();
    }
    n += clipped(std::snprintf(piece + n, sizeof piece - static_cast<size_t>(n), "%i", value),
                 static_cast<int>(sizeof piece) - n);
    Write(piece, n);
}

void PConsole::PrintIntLine(int value) {
    if (!enabled)
        return;
    PrintInt(value);
    Write("\r\n", 2);
}

// Writes the byte as it is, even when disabled, with no prefix or filter.
void PConsole::PutChar(char c) { Write(&c, 1); }

// ---- PFileConsole

// The console owns its stream: destroying it releases the file too.
PFileConsole::~PFileConsole() { delete stream; }

ErrorRef& PFileConsole::Open(ErrorRef& out, const char* name, int flags) {
    // Any file already open is closed first and its errors are dropped. A failed Create leaves the
    // new stream in place, so IsOpen reports false while GetFileName still gives the name asked
    // for.
    Close(out);
    stream = new PFileStream;
    return stream->Create(out, name, flags);
}

ErrorRef& PFileConsole::Close(ErrorRef& out) {
    // Closing always succeeds: the stream's error is dropped and the stream is deleted, so the
    // next Open starts fresh.
    out.release();
    if (stream) {
        ErrorRef dropped;
        stream->Close(dropped);
        delete stream;
        stream = nullptr;
    }
    return out;
}

void PFileConsole::Write(const char* text, int length) {
    if (!stream)
        return;
    // Logging never fails what is being logged.
    ErrorRef dropped;
    int written = 0;
    stream->Write(dropped, text, length, &written);
}

bool PFileConsole::IsOpen() const { return stream && stream->IsOpen(); }

const char* PFileConsole::GetFileName() const { return stream ? stream->GetFileName() : nullptr; }

void PFileConsole::Flush() {
    if (stream) {
        ErrorRef dropped;
        stream->Flush(dropped);
    }
}

// ---- PEditConsole

PEditConsole::~PEditConsole() {
    ErrorRef dropped;
    Close(dropped);
}

ErrorRef& PEditConsole::Close(ErrorRef& out) {
    out.release();
    // Only a window made by Create is deleted; an attached one belongs to its caller.
    if (ownsWindow)
        delete window;
    window = nullptr;
    ownsWindow = false;
    return out;
}

void PEditConsole::Clear() {
    if (window)
        window->text.clear();
}

void PEditConsole::Write(const char* text, int) {
    if (window && text)
        window->text += text;
}

ErrorRef& PEditConsole::Create(ErrorRef& out, void*) {
    Close(out);
    window = new PEditText;
    ownsWindow = true;
    return out;
}

ErrorRef& PEditConsole::CreateRes(ErrorRef& out, void*, void*, int) {
    return makeError(out, "PEditConsole::CreateRes", -1, "GetDlgItem failed");
}

ErrorRef& PEditConsole::Attach(ErrorRef& out, PEditText* existing) {
    // Close clears ownsWindow, so the attached holder is never deleted here and must outlive the
    // console or be replaced.
    Close(out);
    window = existing;
    return out;
}

// ---- standard streams

namespace {

void writeText(platform::Stream stream, const char* text, int length) {
    if (!text || length <= 0)
        return;
    // Printed as a terminated text: a 0 byte ends it.
    size_t n = strnlen(text, static_cast<size_t>(length));
    platform::writeStream(stream, text, n);
}

}  // namespace

void PStdOutConsole::Write(const char* text, int length) { writeText(platform::Stream::Out, text, length); }

void PStdErrConsole::Write(const char* text, int length) { writeText(platform::Stream::Err, text, length); }

// ---- PMultiConsole

ErrorRef& PMultiConsole::Open(ErrorRef& out, const char* name, int flags) {
    // Each member opens the same name with the same flags. Member failures are dropped, and the
    // result is always success.
    for (int i = 0; i < members.GetCount(); ++i) {
        ErrorRef dropped;
        (*members.Get(i))->Open(dropped, name, flags);
    }
    out.release();
    return out;
}

ErrorRef& PMultiConsole::Close(ErrorRef& out) {
    for (int i = 0; i < members.GetCount(); ++i) {
        ErrorRef dropped;
        (*members.Get(i))->Close(dropped);
    }
    out.release();
    return out;
}

void PMultiConsole::Write(const char* text, int length) {
    // Members receive the already prefixed and filtered text through Write directly, so their own
    // prefix flags, filter and enabled setting do not apply to it.
    for (int i = 0; i < members.GetCount(); ++i)
        (*members.Get(i))->Write(text, length);
}

void PMultiConsole::Add(PConsole* console) { members.Add(console); }

PConsole* PMultiConsole::Get(int i) { return i < 0 || i >= members.GetCount() ? nullptr : *members.Get(i); }

// ---- PBufConsole

PBufConsole::PBufConsole(int size) {
    if (size > 0) {
        // An allocation failure leaves capacity 0, as does a size of 0 or less. Every Write then
        // drops its line.
        buffer = new (std::nothrow) char[static_cast<size_t>(size)];
        capacity = buffer ? size : 0;
    }
}

PBufConsole::~PBufConsole() { delete[] buffer; }

int PBufConsole::GetLineCount() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return lineCount;
}

void PBufConsole::dropOldest() {
    // Scans past the header and text to the oldest record's terminator; the next record starts one
    // byte later.
    int end = oldest;
    while (end < capacity && buffer[end] != '\0')
        ++end;
    oldest = end + 1;
    // Past the end or at the wrap point, the records continue at 0 and the wrap point is no longer
    // needed.
    if (oldest >= capacity || (wrapPoint != 0 && oldest >= wrapPoint)) {
        oldest = 0;
        wrapPoint = 0;
    }
    // Meeting write means the ring is empty, so all offsets restart at 0.
    if (oldest == write)
        oldest = write = wrapPoint = 0;
    --lineCount;
    ++dropped;
}

void PBufConsole::Write(const char* text, int length) {
    if (!text || length < 0)
        return;
    // Longer text is cut to 511 bytes. need adds the header and terminator, so 10 text bytes need
    // 14.
    int n = length > lineMax ? lineMax : length;
    int need = n + headerBytes + 1;
    std::lock_guard<std::recursive_mutex> hold(lock);
    // A record as large as the buffer can never be stored: drop it at once.
    if (need >= capacity)
        return;
    for (;;) {
        // Both comparisons are strict, so write only equals oldest when the ring is empty.
        if ((write >= oldest && write + need < capacity) || (write < oldest && write + need < oldest))
            break;
        if (write >= oldest && need < oldest) {
            // Example: with capacity 100, oldest 40, write 90 and need 14, the record does not fit
            // at the end. Because 14 is below 40, the records so far end at wrap point 90, the new
            // one goes to 0, and write becomes 14.
            wrapPoint = write;
            write = 0;
            break;
        }
        // Otherwise the oldest line makes room and the tests repeat.
        dropOldest();
    }
    // The header holds the line number -1: three bytes of 7 bits with the high bit set.
    char* at = buffer + write;
    at[0] = at[1] = at[2] = static_cast<char>(0xFF);
    for (int i = 0; i < n; ++i) {
        signed char c = static_cast<signed char>(text[i]);
        // Read as signed, bytes below 31 and every byte from 0x80 up become blanks. No 0 falls
        // inside the text, so the terminator scans stay exact.
        at[headerBytes + i] = c < 31 ? ' ' : text[i];
    }
    at[headerBytes + n] = '\0';
    write += need;
    ++lineCount;
}

int PBufConsole::Begin(PConsoleIterator& it) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    it.offset = oldest;
    it.index = 0;
    it.console = this;
    // The oldest line's number is the count of lines dropped before it.
    it.number = dropped;
    return it.offset;
}

int PBufConsole::End(PConsoleIterator& it) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    it.offset = write;
    it.index = lineCount;
    it.console = this;
    // The end position lies just past the newest line, so Next returns null there and Prev returns
    // the newest line.
    it.number = dropped + lineCount;
    return it.offset;
}

// Each reading call takes and releases the lock itself, so nothing is held between calls.
void PBufConsole::EndRead(PConsoleIterator&) {}

const char* PBufConsole::copyLine(PConsoleIterator& it, int offset) {
    int from = offset + headerBytes;
    int k = 0;
    // Copying stops at the terminator, at the buffer's end or after 511 bytes, so it.line always
    // gets its 0.
    while (from + k < capacity && k < lineMax && buffer[from + k] != '\0') {
        it.line[k] = buffer[from + k];
        ++k;
    }
    it.line[k] = '\0';
    return it.line;
}

const char* PBufConsole::Next(PConsoleIterator& it) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // A writer may have dropped the line the iterator stood on, or wrapped
    // to the start after it: continue from the oldest or from 0. When the
    // iterator's own line is the oldest, its offset may be a wrap point the
    // writer has since dropped past: the line then starts at the oldest.
    if (it.number <= dropped) {
        it.offset = oldest;
        it.number = dropped;
    } else if (wrapPoint != 0 && it.offset == wrapPoint) {
        it.offset = 0;
    }
    if (it.offset == write || it.offset < 0 || it.offset >= capacity)
        return nullptr;
    const char* line = copyLine(it, it.offset);
    int end = it.offset + headerBytes;
    while (end < capacity && buffer[end] != '\0')
        ++end;
    // A record at 20 with 5 text bytes has its terminator at 28, so the next record starts at 29.
    it.offset = end + 1;
    if (it.offset >= capacity || (wrapPoint != 0 && it.offset == wrapPoint))
        it.offset = 0;
    ++it.index;
    ++it.number;
    return line;
}

const char* PBufConsole::Prev(PConsoleIterator& it) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Nothing before a line that is gone.
    if (it.offset == oldest || it.number <= dropped || it.offset < 0 || it.offset > capacity)
        return nullptr;
    int end = it.offset;
    // From offset 0, the previous record is the last one before the wrap point.
    if (end == 0)
        end = wrapPoint;
    // Records run from oldest to the wrap point and then from 0 to write.
    int regionStart = write < oldest && end <= write ? 0 : oldest;
    if (end <= regionStart)
        return nullptr;
    int start = end - 1;   // the previous record's terminator
    // Walking back from the previous terminator to the byte after the 0 before it finds that
    // record's first header byte.
    while (start > regionStart && buffer[start - 1] != '\0')
        --start;
    it.offset = start;
    --it.index;
    --it.number;
    return copyLine(it, start);
}

bool PBufConsole::IsBegin(PConsoleIterator& it) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Only offsets are compared, so in an empty ring, where oldest and write are both 0, an
    // iterator is at the beginning and the end alike.
    return it.offset == oldest;
}

bool PBufConsole::IsEnd(PConsoleIterator& it) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return it.offset == write;
}
