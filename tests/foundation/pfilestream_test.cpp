/*
 * Exercises the file-backed streams on real files in a temporary folder. It covers PFileStream
 * creation and open flags, reads, seeks and end of file, write failures from a full device and
 * from a file size limit, files past 4 GiB, and copying between files. It then covers PMMFile and
 * the PMMFileStream views it hands out. Each test reuses one ErrorRef that every call sets or
 * clears, and checks either the literal error text or the system code at position 0. Mapped views
 * are checked for range limits, read-only refusals and writes that reach the file.
 */
#include "foundation/pfilestream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/pmmfile.h"
#include "tests/support/temproot.h"

using OrvoUtils::ErrorRef;
using testsupport::TempRoot;

namespace {

// Turns the error chain into a std::string, so gtest can compare it with a literal and print it
// when a check fails.
std::string textOf(const ErrorRef& e) { return OrvoUtils::errorText(e).c_str(); }

// Builds the text expected for a system failure as "[function] (code) message". For example,
// systemText("PFileStream::Seek", errInvalid) gives "[PFileStream::Seek] (" plus the code, ") ",
// and the platform's message for that code.
std::string systemText(const char* function, int error) {
    return std::string("[") + function + "] (" + std::to_string(error) + ") " + platform::errorMessage(error);
}

// A fatal ASSERT in a void helper returns only from the helper, so a failed write is recorded but
// the calling test goes on.
void writeFile(const std::string& path, const std::string& content) {
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), content.data(), content.size()));
}

// Uses EXPECT rather than ASSERT so it can return a value; on a failed read it returns whatever
// content holds, possibly empty.
std::string readFile(const std::string& path) {
    std::string content;
    EXPECT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    return content;
}

}  // namespace

// PCreateAppend keeps the old bytes and starts at the end, flags 0 create or empty the file, and
// PCreateNew refuses a file that exists.
TEST(PFileStream, CreateFlagsAppendEmptyAndNew) {
    TempRoot t;
    std::string path = t.file("log.txt");
    writeFile(path, "0123456789");
    ErrorRef e;

    PFileStream append;
    append.Create(e, path.c_str(), PCreateAppend);
    ASSERT_FALSE(e) << textOf(e);
    // IsOpen returns an open count rather than a bool, so one successful Create gives 1.
    EXPECT_EQ(1, append.IsOpen());
    EXPECT_EQ(10, append.GetPosition());
    append.WriteString(e, "ab");
    append.Close(e);
    EXPECT_EQ("0123456789ab", readFile(path));

    PFileStream fresh;
    // With flags 0 the ten bytes plus the appended "ab" are discarded, leaving size 0.
    fresh.Create(e, path.c_str(), 0);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, fresh.GetSize());
    fresh.Close(e);

    PFileStream exclusive;
    // The failed exclusive create leaves the stream closed, and the same object is then reused for
    // a new path.
    exclusive.Create(e, path.c_str(), PCreateNew);
    EXPECT_EQ(systemText("PFileStream::Create", platform::errAlreadyExists), textOf(e));
    EXPECT_EQ(platform::errAlreadyExists, OrvoUtils::errorCodeAt(e, 0));
    EXPECT_EQ(0, exclusive.IsOpen());
    exclusive.Create(e, t.file("new.txt").c_str(), PCreateNew | PWriteThrough);
    EXPECT_FALSE(e);
    exclusive.WriteString(e, "through");
    exclusive.Close(e);
    EXPECT_EQ("through", readFile(t.file("new.txt")));

    PFileStream missingFolder;
    missingFolder.Create(e, t.file("no/such/file").c_str(), 0);
    // Create makes no missing folders, so the system code at position 0 is errNotFound.
    EXPECT_EQ(platform::errNotFound, OrvoUtils::errorCodeAt(e, 0));
}

TEST(PFileStream, OpenFlagsAndMissingFiles) {
    TempRoot t;
    std::string path = t.file("data.bin");
    ErrorRef e;
    PFileStream s;
    s.OpenFile(e, path.c_str(), PAccessRead, PShareRead, POpenExisting);
    EXPECT_EQ(systemText("PFileStream::Open", platform::errNotFound), textOf(e));
    EXPECT_EQ(0, s.IsOpen());
    // GetFileSize looks at a path on its own, without the stream being open, and gives -1 when the
    // file does not exist.
    EXPECT_EQ(-1, s.GetFileSize(path.c_str()));

    // Each row gives the disposition flags, the content before the open, the expected system code
    // (0 for none) and the content after.
    struct Case {
        int32_t flags;
        const char* before;   // null: the file does not exist
        int error;
        const char* after;
    };
    // POpenAlways creates a missing file and keeps an existing one, PCreateAlways empties it, and
    // a raw value 1 opens the existing file unchanged. PCreateNew fails on an existing file
    // without touching it, but combined with POpenAlways it succeeds on a missing file.
    const Case cases[] = {
        {POpenAlways, nullptr, 0, ""},
        {POpenAlways, "keep", 0, "keep"},
        {PCreateAlways, "gone", 0, ""},
        {POpenExisting, "keep", 0, "keep"},
        {1, "keep", 0, "keep"},
        {PCreateNew, "keep", platform::errAlreadyExists, "keep"},
        {PCreateNew | POpenAlways, nullptr, 0, ""},
        {POpenAlways | PSequentialScan | PWriteThrough, "keep", 0, "keep"},
    };
    for (const Case& c : cases) {
        // Each row starts from a clean slate, so a null before really means the file is missing.
        // The removal result is ignored because the file may not exist.
        platform::removeFile(path.c_str());
        if (c.before)
            writeFile(path, c.before);
        PFileStream f;
        f.OpenFile(e, path.c_str(), PAccessRead | PAccessWrite, PShareRead, c.flags);
        // errorCodeAt is only called when e is set, so an expected 0 stands for success; the flags
        // label any failure.
        EXPECT_EQ(c.error, e ? OrvoUtils::errorCodeAt(e, 0) : 0) << c.flags;
        f.Close(e);
        // Even when the open failed, the file still holds what the row wrote before it.
        EXPECT_EQ(c.after, readFile(path)) << c.flags;
    }

    // Opened twice, closed twice; the first Close releases the file.
    PFileStream twice;
    // Flags 0 open the file left by the last row. The extra Open raises the count to 2 without a
    // second open of the file.
    twice.OpenFile(e, path.c_str(), PAccessRead, PShareRead, 0);
    twice.Open(e);
    EXPECT_EQ(2, twice.IsOpen());
    twice.Close(e);
    EXPECT_EQ(1, twice.IsOpen());
    // With the handle released the position reads -1, although the count is still 1.
    EXPECT_EQ(-1, twice.GetPosition());
    twice.Close(e);
    // A Close beyond the count is harmless: no error, and the count stays at 0.
    twice.Close(e);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, twice.IsOpen());
}

TEST(PFileStream, ReadSeekAndEndOfFile) {
    TempRoot t;
    std::string path = t.file("ten.bin");
    writeFile(path, "0123456789");
    ErrorRef e;
    PFileStream s;
    EXPECT_EQ(10, s.GetFileSize(path.c_str()));
    s.OpenFile(e, path.c_str(), PAccessRead, PShareRead, 0);
    ASSERT_FALSE(e);
    // A negative SeekEnd offset counts back from the end, so 10 - 4 gives position 6.
    s.SeekEnd(e, -4);
    EXPECT_EQ(6, s.GetPosition());
    char buffer[8] = {};
    int n = 0;
    // Read returns fewer bytes than asked near the end: 4 of the 8 requested.
    s.Read(e, buffer, 8, &n);
    EXPECT_EQ(4, n);
    EXPECT_EQ("6789", std::string(buffer, 4));
    // At the end, Read gives n = 0 without an error. ReadBuffer, which needs the exact count,
    // fails instead.
    s.Read(e, buffer, 8, &n);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, n);
    s.ReadBuffer(e, buffer, 4);
    EXPECT_EQ("[PStream::ReadBuffer] Expected 4 bytes, got 0", textOf(e));
    s.Seek(e, 2);
    // SeekOff is relative to the current position: 2 + 3 gives 5.
    s.SeekOff(e, 3);
    EXPECT_EQ(5, s.GetPosition());
    EXPECT_FALSE(s.IsEOF());
    s.SeekEnd(e, 0);
    EXPECT_TRUE(s.IsEOF());
    // A negative absolute position is refused with the system's errInvalid, as is SeekOff -100
    // from position 10, which would land at -90.
    s.Seek(e, -1);
    EXPECT_EQ(systemText("PFileStream::Seek", platform::errInvalid), textOf(e));
    s.SeekOff(e, -100);
    EXPECT_EQ(systemText("PFileStream::SeekOff", platform::errInvalid), textOf(e));
    s.Write(e, "x", 1, &n);   // opened for reading only
    EXPECT_TRUE(e);
    EXPECT_EQ(0, n);
}

TEST(PFileStream, FullDiskIsAnError) {
    ErrorRef e;
    PFileStream full;
    // /dev/full accepts an open for writing, but every write to it fails with a no-space error.
    full.OpenFile(e, "/dev/full", PAccessWrite, 0, POpenExisting);
    ASSERT_FALSE(e) << textOf(e);
    std::vector<char> data(100000, 'x');
    int n = -1;
    full.Write(e, data.data(), static_cast<int>(data.size()), &n);
    EXPECT_EQ(systemText("PFileStream::Write", platform::errNoSpace), textOf(e));
    // Nothing reaches the device, so n is 0 alongside the error.
    EXPECT_EQ(0, n);
    // WriteBuffer passes on the system code at position 0 rather than only a byte count.
    full.WriteBuffer(e, "abc", 3);
    EXPECT_EQ(platform::errNoSpace, OrvoUtils::errorCodeAt(e, 0));
}

// A write that the system cuts short (here at the file size limit, as a
// full disk would) reports the bytes that did reach the file.
TEST(PFileStream, PartialWriteReportsWhatWasWritten) {
    TempRoot t;
    std::string path = t.file("limited.bin");
    ErrorRef e;
    PFileStream s;
    s.Create(e, path.c_str(), 0);
    ASSERT_FALSE(e) << textOf(e);
    // Keeps the current limit so it can be restored right after the Write.
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit limited = old;
    limited.rlim_cur = 3056;
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it
    // makes the write return short and then fail with EFBIG.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    std::vector<char> data(10000, 'x');
    int n = -1;
    s.Write(e, data.data(), static_cast<int>(data.size()), &n);
    // The limit and handler are restored before any check, so a failed check cannot leave the
    // process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(systemText("PFileStream::Write", EFBIG), textOf(e));
    // The file started empty, so exactly the 3056 bytes under the limit fit, and n counts them
    // despite the error.
    EXPECT_EQ(3056, n);
    s.Close(e);
    EXPECT_EQ(3056u, readFile(path).size());
}

// Offsets whose sums overflow int64 are refused, never mapped.
TEST(PMMFileStream, RangesNearTheInt64LimitsFail) {
    TempRoot t;
    std::string path = t.file("small.bin");
    writeFile(path, std::string(100, 'r'));
    PMMFile file;
    // The mapped file is 100 bytes and opened for reading; the returned handle is used both for
    // direct Create calls and by CreateStream.
    PMMHandle handle = file.Open(path.c_str(), PAccessRead, true);
    ASSERT_NE(PMMInvalidHandle, handle);
    ErrorRef e;
    PMMFileStream direct;
    // Offset 1 plus length INT64_MAX cannot be represented, so the range is refused with
    // errInvalid, as is INT64_MAX plus 1 next.
    direct.Create(e, handle, 1, INT64_MAX, true);
    EXPECT_EQ(platform::errInvalid, OrvoUtils::errorCodeAt(e, 0));
    direct.Create(e, handle, INT64_MAX, 1, true);
    EXPECT_EQ(platform::errInvalid, OrvoUtils::errorCodeAt(e, 0));
    PMMFileStream* s = file.CreateStream(0, 100);
    ASSERT_NE(nullptr, s);
    s->Seek(e, 10);
    // From position 10, adding either limit would wrap. Both are refused and the position stays at
    // 10.
    for (int64_t offset : {INT64_MAX, INT64_MIN}) {
        s->SeekOff(e, offset);
        EXPECT_EQ("[PMMFileStream::Seek] Attempt to seek outside mapped area", textOf(e));
        EXPECT_EQ(10, s->GetPosition());
    }
    // The caller owns the stream returned by CreateStream and deletes it.
    delete s;
}

TEST(PFileStream, LargeSparseFilePastFourGiB) {
    TempRoot t;
    std::string path = t.file("sparse.bin");
    // 4 << 30 is 4294967296, just past what 32 bits can hold; 5 << 30 is 5368709120.
    const int64_t fourGiB = int64_t(4) << 30;
    const int64_t fiveGiB = int64_t(5) << 30;
    ErrorRef e;
    {
        PFileStream w;
        w.Create(e, path.c_str(), 0);
        ASSERT_FALSE(e);
        // Seeking to 5 GiB and truncating there sets the file size to 5 GiB without writing any
        // data.
        w.Seek(e, fiveGiB);
        w.Truncate(e);
        ASSERT_FALSE(e) << textOf(e);
        w.Seek(e, fourGiB + 10);
        w.WriteString(e, "MARK");
        ASSERT_FALSE(e) << textOf(e);
        // Closing inside the block ensures the size and marker are in the file before the reader
        // opens it.
        w.Close(e);
    }
    PFileStream r;
    EXPECT_EQ(fiveGiB, r.GetFileSize(path.c_str()));
    r.OpenFile(e, path.c_str(), PAccessRead, PShareRead, 0);
    EXPECT_EQ(fiveGiB, r.GetSize());
    // Starts two bytes before the marker, so the 8 bytes read are two zero bytes, "MARK" and two
    // more zeros from the unwritten range.
    r.Seek(e, fourGiB + 8);
    char buffer[8] = {};
    r.ReadBuffer(e, buffer, 8);
    ASSERT_FALSE(e) << textOf(e);
    EXPECT_EQ(std::string("\0\0MARK\0\0", 8), std::string(buffer, 8));
    EXPECT_EQ(fourGiB + 16, r.GetPosition());
    r.SeekEnd(e, -2);
    // SeekEnd(-2) counts back from 5 GiB, which checks that end-relative seeks also work above 4
    // GiB.
    EXPECT_EQ(fiveGiB - 2, r.GetPosition());
}

TEST(PFileStream, CopyBetweenFiles) {
    TempRoot t;
    std::string content(70000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    writeFile(t.file("in"), content);
    ErrorRef e;
    PFileStream in, out;
    in.OpenFile(e, t.file("in").c_str(), PAccessRead, PShareRead, 0);
    out.Create(e, t.file("out").c_str(), 0);
    int64_t read = 0, written = 0;
    // The arguments are target, source, byte count, the read and written totals, and the chunk
    // size. With 32768-byte chunks, 70000 bytes take three rounds: 32768 + 32768 + 4464.
    PStream::CopyStream(e, &out, &in, in.GetSize(), &read, &written, 32768);
    EXPECT_FALSE(e);
    EXPECT_EQ(70000, written);
    out.Close(e);
    EXPECT_EQ(content, readFile(t.file("out")));
}

TEST(PMMFileStream, MapsRangesAtAnyOffset) {
    TempRoot t;
    // The file is three mapping granules plus 100 bytes, so requested ranges can start off a
    // granule boundary and end near the file's end.
    const int64_t g = platform::mappingGranularity();
    std::string content(static_cast<size_t>(3 * g + 100), '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 13) % 256);
    std::string path = t.file("mapped.bin");
    writeFile(path, content);

    PMMFile file;
    // A failed Open leaves the PMMFile closed, and CreateStream then returns nullptr.
    EXPECT_EQ(PMMInvalidHandle, file.Open(t.file("missing").c_str(), PAccessRead, true));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(nullptr, file.CreateStream(0, 10));
    PMMHandle handle = file.Open(path.c_str(), PAccessRead, true);
    ASSERT_NE(PMMInvalidHandle, handle);
    ASSERT_NE(nullptr, handle);
    EXPECT_TRUE(file.IsOpen());

    // Requests 10 bytes starting 5 past a granule boundary. GetViewOffset reports that 5 as the
    // distance from the boundary to the requested start.
    PMMFileStream* s = file.CreateStream(g + 5, 10);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(5, s->GetViewOffset());
    EXPECT_EQ(1, s->IsOpen());
    // GetSize is the requested length of 10, not the file size.
    EXPECT_EQ(10, s->GetSize());
    ErrorRef e;
    char buffer[16];
    s->ReadBuffer(e, buffer, 4);
    EXPECT_FALSE(e);
    EXPECT_EQ(content.substr(static_cast<size_t>(g + 5), 4), std::string(buffer, 4));
    // Seek refuses position 10, the view length itself, while SeekEnd(e, 0) below reaches it
    // without an error.
    s->Seek(e, 10);
    EXPECT_EQ("[PMMFileStream::Seek] Attempt to seek outside mapped area", textOf(e));
    s->SeekEnd(e, 0);
    EXPECT_FALSE(e);
    EXPECT_TRUE(s->IsEOF());
    s->SeekEnd(e, 11);
    EXPECT_EQ("[PMMFileStream::SeekEnd] Attempt to seek outside mapped area", textOf(e));
    s->Seek(e, 8);
    int n = -1;
    // From position 8, four bytes would pass the end at 10. The whole read is refused, n is 0 and
    // the position stays at 8, unlike PFileStream's short read.
    s->Read(e, buffer, 4, &n);
    EXPECT_EQ("[PMMFileStream::Read] Attempt to read past the end of mapped area", textOf(e));
    EXPECT_EQ(0, n);
    EXPECT_EQ(8, s->GetPosition());
    s->Write(e, "zz", 2, &n);
    EXPECT_EQ("[PMMFileStream::Write] Mapped area is read-only", textOf(e));
    s->Truncate(e);
    EXPECT_EQ("[PMMFileStream::Truncate] Not implemented", textOf(e));
    // Create through the base pointer reaches the mapped stream's own version, which refuses.
    static_cast<PFileStream*>(s)->Create(e, path.c_str(), 0);
    EXPECT_EQ("[PMMFileStream::Create] Not implemented", textOf(e));
    EXPECT_EQ(-1, s->GetFileSize(path.c_str()));
    // After Close, the view is gone: size -1, end of file, and both Read and Open report Not
    // mapped, so a closed view cannot be reopened.
    s->Close(e);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, s->IsOpen());
    EXPECT_EQ(-1, s->GetSize());
    EXPECT_TRUE(s->IsEOF());
    s->Read(e, buffer, 1, &n);
    EXPECT_EQ("[PMMFileStream::Read] Not mapped", textOf(e));
    s->Open(e);
    EXPECT_EQ("[PMMFileStream::Open] Not mapped", textOf(e));
    delete s;

    PMMFileStream direct;
    direct.Create(e, handle, 0, -1, true);
    // Only the start of the message is checked, since it goes on to print the handle value.
    EXPECT_EQ(0u, textOf(e).find("[PMMFileStream::Create] Invalid parameters (length=-1, mmfHandle="));
    direct.Create(e, PMMInvalidHandle, 0, 1, true);
    EXPECT_TRUE(e);
    // A range past the end of the file is refused, not left to fault later.
    direct.Create(e, handle, 3 * g, 101, true);
    EXPECT_EQ(platform::errInvalid, OrvoUtils::errorCodeAt(e, 0));
    // CreateStream applies the same end-of-file check: a length of 3 * g + 101 is one byte past
    // the file.
    EXPECT_EQ(nullptr, file.CreateStream(0, 3 * g + 101));
    // A zero-length view exactly at the end of the file is accepted and sits at end of file.
    direct.Create(e, handle, 3 * g + 100, 0, true);
    EXPECT_FALSE(e);
    EXPECT_TRUE(direct.IsEOF());
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}

// A file opened for reading gives no writable view, as the system's mapping
// call refuses one; the file is left as it was.
TEST(PMMFileStream, NoWritableViewOfAReadOnlyFile) {
    TempRoot t;
    std::string path = t.file("ro.bin");
    writeFile(path, std::string(100, '.'));
    PMMFile file;
    PMMHandle handle = file.Open(path.c_str(), PAccessRead, true);
    ASSERT_NE(PMMInvalidHandle, handle);
    ErrorRef e;
    PMMFileStream view;
    // Asking for this view with false fails with the system's access-denied code and leaves the
    // stream closed.
    view.Create(e, handle, 0, 10, false);
    EXPECT_EQ(systemText("PMMFileStream::Create", platform::errAccessDenied), textOf(e));
    EXPECT_EQ(0, view.IsOpen());
    int n = -1;
    // Because the failed Create mapped nothing, Write reports Not mapped rather than read-only.
    view.Write(e, "xy", 2, &n);
    EXPECT_EQ("[PMMFileStream::Write] Not mapped", textOf(e));
    // Even a zero-length view with false is refused on this read-only handle.
    view.Create(e, handle, 0, 0, false);
    EXPECT_TRUE(e);
    file.Close();
    EXPECT_EQ(std::string(100, '.'), readFile(path));
}

TEST(PMMFileStream, WritesReachTheFile) {
    TempRoot t;
    std::string path = t.file("rw.bin");
    writeFile(path, std::string(5000, '.'));
    PMMFile file;
    // The file is opened for reading and writing, and false is passed, so the view accepts writes.
    ASSERT_NE(PMMInvalidHandle, file.Open(path.c_str(), PAccessRead | PAccessWrite, false));
    PMMFileStream* s = file.CreateStream(4097, 10);
    ASSERT_NE(nullptr, s);
    ErrorRef e;
    // "hello" fills positions 2 to 6 of the 10-byte view. "world" would need 7 to 11, so it is
    // refused whole and none of it lands.
    s->Seek(e, 2);
    s->WriteString(e, "hello");
    EXPECT_FALSE(e) << textOf(e);
    s->WriteString(e, "world");
    EXPECT_EQ("[PMMFileStream::Write] Attempt to write past the end of mapped area", textOf(e));
    s->Close(e);
    EXPECT_FALSE(e);
    delete s;
    file.Close();
    // After Close the written bytes are in the file at 4097 + 2. The file is still 5000 bytes, so
    // writing through the view does not grow it.
    std::string after = readFile(path);
    EXPECT_EQ("..hello...", after.substr(4097, 10));
    EXPECT_EQ(5000u, after.size());
}
