/*
 * Tests the in-memory streams and the helpers shared through PStream. Covered are length-prefixed
 * strings, exact-count reads and writes, seeks near the int64 limits, PBufStream over a fixed
 * buffer, block-based PMemStream, CopyStream, and PMultiStream, which chains several streams end
 * to end. CountingStream overrides Write to count calls and cap what each call takes. That shows
 * how CopyStream splits a copy into chunks and how it reacts to a short write. Tests reuse one
 * ErrorRef that every call sets or clears, and compare error text literally.
 */
#include "foundation/pstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using OrvoUtils::ErrorRef;

namespace {

std::string textOf(const ErrorRef& e) { return OrvoUtils::errorText(e).c_str(); }

// A memory stream that counts its writes and can be told to take fewer bytes.
class CountingStream : public PMemStream {
public:
    // The constructor argument is the block size: PMemStream(4) below grows in 4-byte blocks.
    CountingStream() : PMemStream(1024) {}
    ErrorRef& Write(ErrorRef& out, const void* data, int length, int* written) override {
        ++writes;
        // Passes at most limit bytes to the base Write; written reports what the base actually
        // took.
        return PMemStream::Write(out, data, length < limit ? length : limit, written);
    }
    int writes = 0;
    // The default of 1 << 30 exceeds every length used here, so nothing is capped unless a test
    // lowers it.
    int limit = 1 << 30;
};

// Rewinds to 0 and reads GetSize bytes in one Read, keeping only what came back. It leaves the
// position at the end.
std::string contentOf(PStream& s) {
    ErrorRef e;
    s.Seek(e, 0);
    std::string all(static_cast<size_t>(s.GetSize()), '\0');
    int got = 0;
    s.Read(e, &all[0], static_cast<int>(all.size()), &got);
    EXPECT_FALSE(e) << textOf(e);
    all.resize(static_cast<size_t>(got));
    return all;
}

}  // namespace

TEST(PStream, PascalStringsWriteAndRead) {
    PMemStream s(16);
    ErrorRef e;
    int count = 0;
    // The prefix is two bytes, low byte first, so count is the prefix plus the text: "abc" gives 5
    // and the empty string gives 2.
    s.WritePascalStr(e, "abc", 3, &count);
    EXPECT_FALSE(e);
    EXPECT_EQ(5, count);
    s.WritePascalStr(e, "", 0, &count);
    EXPECT_EQ(2, count);
    EXPECT_EQ(std::string("\x03\x00" "abc" "\x00\x00", 7), contentOf(s));

    // The prefix holds 16 bits; longer or negative lengths are refused.
    std::vector<char> big(65536, 'x');
    s.WritePascalStr(e, big.data(), 65536, &count);
    EXPECT_EQ("[PStream::WritePascalStr] Length 65536 does not fit the 16-bit prefix", textOf(e));
    s.WritePascalStr(e, big.data(), -1, &count);
    EXPECT_TRUE(e);
    // 65535 is the largest length that fits, and its count is 65535 + 2 = 65537.
    s.WritePascalStr(e, big.data(), 65535, &count);
    EXPECT_FALSE(e);
    EXPECT_EQ(65537, count);

    s.Seek(e, 0);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    uint16_t length = 99;
    // ReadPascalStr sets length from the prefix and copies the text without a terminator, so the
    // buffer after "abc" keeps its '#' bytes.
    s.ReadPascalStr(e, buffer, &length, &count);
    EXPECT_FALSE(e);
    EXPECT_EQ(3, length);
    EXPECT_EQ(5, count);
    EXPECT_EQ(std::string("abc#####"), std::string(buffer, 8));
    s.ReadPascalStr(e, buffer, &length, &count);
    EXPECT_EQ(0, length);
    EXPECT_EQ(2, count);

    // ReadPascalStr1 takes the buffer capacity in and returns the text length out, and needs room
    // for a terminator. Three characters therefore need capacity 4, and 3 is refused.
    struct Case {
        uint16_t capacity;
        const char* error;
    };
    const Case cases[] = {
        {3, "[PStream::ReadPascalStr1] Buffer length = 3 too short for 3 characters"},
        {0, "[PStream::ReadPascalStr1] Buffer length = 0 too short for 3 characters"},
        {4, nullptr},
    };
    for (const Case& c : cases) {
        PBufStream b;
        // SetBuffer takes a non-const pointer; this literal is only read from here.
        b.SetBuffer(e, const_cast<char*>("\x03\x00" "abc"), 5);
        b.Open(e);
        std::memset(buffer, '#', sizeof buffer);
        uint16_t capacity = c.capacity;
        b.ReadPascalStr1(e, buffer, &capacity, &count);
        if (c.error) {
            EXPECT_EQ(c.error, textOf(e));
            EXPECT_EQ(2, b.GetPosition());   // the prefix is consumed
            EXPECT_EQ('#', buffer[0]);
        } else {
            EXPECT_FALSE(e);
            EXPECT_STREQ("abc", buffer);
            EXPECT_EQ(3, capacity);
            EXPECT_EQ(5, count);
        }
    }

    PBufStream one;
    // A one-byte buffer holds only half of the prefix, so both readers report 1 of the 2 prefix
    // bytes.
    one.SetBuffer(e, const_cast<char*>("\x03"), 1);
    one.ReadPascalStr(e, buffer, &length, &count);
    EXPECT_EQ("[PStream::ReadPascalStr] expected 2 bytes, got 1", textOf(e));
    one.Seek(e, 0);
    uint16_t capacity = 8;
    one.ReadPascalStr1(e, buffer, &capacity, &count);
    EXPECT_EQ("[PStream::ReadPascalStr1] expected 2 bytes, got 1", textOf(e));

    PBufStream tiny;
    // A 1-byte buffer cannot take even the 2-byte prefix.
    tiny.Allocate(e, 1);
    tiny.WritePascalStr(e, "abc", 3, &count);
    EXPECT_EQ("[PStream::WritePascalStr] 1 of 2 bytes written", textOf(e));
    // The prefix fits but only part of the text: a reader would lose its place.
    PBufStream shortText;
    shortText.Allocate(e, 4);
    shortText.WritePascalStr(e, "abcdef", 6, &count);
    EXPECT_EQ("[PStream::WritePascalStr] 2 of 6 bytes written", textOf(e));
    // count still totals everything written: the 2 prefix bytes plus 2 of the text.
    EXPECT_EQ(4, count);
}

// Offsets near the int64 limits are refused like any other position out of
// range; the sums are never computed in overflowing arithmetic.
TEST(PStream, SeeksNearTheInt64LimitsFail) {
    ErrorRef e;
    char data[8] = {};
    PBufStream buf;
    buf.SetBuffer(e, data, 8);
    buf.Open(e);
    // Both streams are checked from position 5: buf wraps an 8-byte array, and mem holds 8 bytes
    // spread over 4-byte blocks.
    buf.Seek(e, 5);
    PMemStream mem(4);
    mem.Open(e);
    int n = 0;
    mem.Write(e, data, 8, &n);
    mem.Seek(e, 5);
    // Each offset, added to 5 or measured from the end, falls outside the range or past what int64
    // holds. Every one is refused and both positions stay at 5.
    for (int64_t offset : {INT64_MAX, INT64_MAX - 3, INT64_MIN, INT64_MIN + 2}) {
        buf.SeekOff(e, offset);
        EXPECT_TRUE(e) << offset;
        EXPECT_EQ(5, buf.GetPosition());
        mem.SeekOff(e, offset);
        EXPECT_TRUE(e) << offset;
        mem.SeekEnd(e, offset);
        EXPECT_TRUE(e) << offset;
        EXPECT_EQ(5, mem.GetPosition());
    }
    PMultiStream multi;
    multi.Add(e, &buf);
    multi.Seek(e, 5);
    // PMultiStream's SeekOff clamps rather than refusing: 5 + INT64_MAX stops at INT64_MAX, and
    // two INT64_MIN steps stop at 0.
    multi.SeekOff(e, INT64_MAX);
    EXPECT_EQ(INT64_MAX, multi.GetPosition());
    multi.SeekOff(e, INT64_MIN);
    multi.SeekOff(e, INT64_MIN);
    EXPECT_EQ(0, multi.GetPosition());
}

TEST(PBufStream, ExactTransfersSeeksAndOpenCount) {
    PBufStream s;
    ErrorRef e;
    char data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    s.SetBuffer(e, data, 6);
    EXPECT_EQ(0, s.IsOpen());
    s.Open(e);
    // PBufStream counts opens, so the second Open succeeds and needs its own Close.
    s.Open(e);
    char buffer[16];
    // ReadBuffer still consumes the 6 bytes available before reporting the shortfall, so the
    // position ends at 6.
    s.ReadBuffer(e, buffer, 10);
    EXPECT_EQ("[PStream::ReadBuffer] Expected 10 bytes, got 6", textOf(e));
    EXPECT_EQ(6, s.GetPosition());
    EXPECT_TRUE(s.IsEOF());
    int got = 1;
    s.Read(e, buffer, 4, &got);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, got);

    s.Seek(e, 0);
    // Writes land directly in the caller's array; the 6 bytes that fit are written and the rest is
    // reported.
    s.WriteBuffer(e, "0123456789", 10);
    EXPECT_EQ("[PStream::WriteBuffer] 6 of 10 bytes written", textOf(e));
    EXPECT_EQ(0, std::memcmp(data, "012345", 6));
    // The fixed buffer never grows, so a write at its end takes 0 bytes and is not an error.
    s.Write(e, "x", 1, &got);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, got);   // a write at the end takes nothing

    s.Seek(e, 6);
    EXPECT_FALSE(e);
    EXPECT_TRUE(s.IsEOF());
    // Position 7 is past the size of 6, so it is refused and the position stays at 6.
    s.Seek(e, 7);
    EXPECT_EQ("[PBufStream::Seek] Seek position=7, buffer size=6", textOf(e));
    EXPECT_EQ(6, s.GetPosition());
    s.Seek(e, -1);
    EXPECT_TRUE(e);
    // PBufStream's SeekEnd takes a distance back from the end: 6 - 0 = 6, 6 - 6 = 0, 6 - 2 = 4.
    // PFileStream and PMemStream instead take a signed offset.
    s.SeekEnd(e, 0);
    EXPECT_EQ(6, s.GetPosition());
    s.SeekEnd(e, 6);
    EXPECT_EQ(0, s.GetPosition());
    s.SeekEnd(e, 2);
    EXPECT_EQ(4, s.GetPosition());
    s.SeekOff(e, -1);
    EXPECT_EQ(3, s.GetPosition());
    // -1 would mean 6 + 1 = 7. The message shows the offset as given, and 7 is likewise refused.
    s.SeekEnd(e, -1);
    EXPECT_EQ("[PBufStream::SeekEnd] Seek position=-1, buffer size=6", textOf(e));
    s.SeekEnd(e, 7);
    EXPECT_TRUE(e);
    // Truncate yields the base PStream message.
    s.Truncate(e);
    EXPECT_EQ("[PStream::Truncate] Not implemented", textOf(e));

    // Open and Close pair up; a surplus Close leaves it closed.
    s.Close(e);
    EXPECT_EQ(1, s.IsOpen());
    s.Close(e);
    s.Close(e);
    EXPECT_EQ(0, s.IsOpen());

    // Allocate gives the stream its own 4-byte buffer, readable through GetBuffer. The fifth byte
    // does not fit.
    s.Allocate(e, 4);
    EXPECT_EQ(4, s.GetSize());
    s.WriteString(e, "wxyz");
    EXPECT_FALSE(e);
    EXPECT_EQ(0, std::memcmp(s.GetBuffer(), "wxyz", 4));
    s.WriteString(e, "!");
    EXPECT_EQ("[PStream::WriteBuffer] 0 of 1 bytes written", textOf(e));
}

TEST(PMemStream, BlocksSeeksAndCopies) {
    PMemStream s(4);
    ErrorRef e;
    s.Open(e);
    // Unlike PBufStream, PMemStream refuses a second Open.
    s.Open(e);
    EXPECT_EQ("[PMemStream::Open] Stream already opened", textOf(e));
    int n = 0;
    s.Write(e, "01234567", 8, &n);
    EXPECT_EQ(8, n);
    EXPECT_EQ(8, s.GetSize());
    EXPECT_EQ(3, s.BlockCount());   // a write ending on a boundary readies the next block
    EXPECT_TRUE(s.IsEOF());
    s.Seek(e, 8);
    EXPECT_FALSE(e);
    s.Seek(e, 9);
    EXPECT_EQ("[PMemStream::Seek] Seek position = 9, stream size = 8", textOf(e));
    s.Seek(e, 6);
    char buffer[16] = {};
    // At position 6 only 2 of the 5 requested bytes remain.
    s.Read(e, buffer, 5, &n);
    EXPECT_EQ(2, n);
    EXPECT_STREQ("67", buffer);
    // For PMemStream a negative offset counts back from the end: 8 - 5 = 3.
    s.SeekEnd(e, -5);
    EXPECT_EQ(3, s.GetPosition());
    // Writing 10 bytes from position 3 overwrites 3 to 7 and extends the stream to 13 bytes.
    s.Write(e, "abcdefghij", 10, &n);   // overwrites and extends across blocks
    EXPECT_EQ(13, s.GetSize());
    // After the write the position is 13, so -12 moves to 1.
    s.SeekOff(e, -12);
    s.Read(e, buffer, 16, &n);
    EXPECT_EQ(12, n);
    EXPECT_EQ("12abcdefghij", std::string(buffer, 12));

    PBufStream target;
    target.Allocate(e, 13);
    // The whole content is copied from the start, whatever the current position.
    s.copyToStream(e, &target);
    EXPECT_FALSE(e);
    EXPECT_EQ("012abcdefghij", std::string(reinterpret_cast<char*>(target.GetBuffer()), 13));
    PBufStream small;
    small.Allocate(e, 5);
    // The 5-byte target takes the first 4-byte block, then only 1 byte of the second. The error
    // reports that block's 1 of 4.
    s.copyToStream(e, &small);
    EXPECT_EQ("[PMemStream::copyToStream] 1 of 4 bytes written", textOf(e));

    // Clear(false) empties the stream but keeps its four blocks; the 13 bytes had used blocks 0-3,
    // 4-7, 8-11 and 12.
    s.Clear(e, false);
    EXPECT_EQ(0, s.GetSize());
    EXPECT_EQ(4, s.BlockCount());
    s.WriteString(e, "xy");
    EXPECT_EQ("xy", contentOf(s));
    // Clear(true) frees every block. The stream stays usable: a read gives 0, Seek(0) works and a
    // write allocates again.
    s.Clear(e, true);
    EXPECT_EQ(0, s.BlockCount());
    s.Read(e, buffer, 4, &n);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, n);
    s.Seek(e, 0);
    EXPECT_FALSE(e);
    s.WriteString(e, "again");
    EXPECT_EQ("again", contentOf(s));
}

TEST(PStream, CopyStreamPassesShortReadsAndShortWrites) {
    ErrorRef e;
    std::vector<char> data(70000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    PBufStream source;
    source.SetBuffer(e, data.data(), static_cast<int64_t>(data.size()));

    CountingStream target;
    int64_t read = -1, written = -1;
    // A chunk size of 0 selects the default, giving the three writes noted.
    PStream::CopyStream(e, &target, &source, 70000, &read, &written, 0);
    EXPECT_FALSE(e);
    EXPECT_EQ(3, target.writes);   // 32768 + 32768 + 4464
    EXPECT_EQ(70000, read);
    EXPECT_EQ(70000, written);
    EXPECT_EQ(std::string(data.begin(), data.end()), contentOf(target));

    // A source that ends early: what was read is written, both totals agree.
    source.Seek(e, 60000);
    CountingStream rest;
    PStream::CopyStream(e, &rest, &source, 50000, &read, &written, 4096);
    EXPECT_FALSE(e);
    EXPECT_EQ(10000, read);
    EXPECT_EQ(10000, written);

    // A target that takes fewer bytes than were read ends the copy with an error.
    source.Seek(e, 0);
    CountingStream stingy;
    stingy.limit = 1000;
    // The first 4096-byte chunk is read but only 1000 bytes are taken, so the copy stops after one
    // write with an error.
    PStream::CopyStream(e, &stingy, &source, 70000, &read, &written, 4096);
    EXPECT_EQ("[PStream::CopyStream] 1000 of 4096 bytes written", textOf(e));
    EXPECT_EQ(4096, read);
    EXPECT_EQ(1000, written);
    EXPECT_EQ(1, stingy.writes);

    // A count of 0 copies nothing and is not an error.
    PStream::CopyStream(e, &target, &source, 0, &read, &written, 0);
    EXPECT_FALSE(e);
    EXPECT_EQ(0, read);
}

TEST(PMultiStream, ReadsWritesAndSeeksAcrossStreams) {
    ErrorRef e;
    char a[5] = {'h', 'e', 'l', 'l', 'o'};
    char b[5] = {'w', 'o', 'r', 'l', 'd'};
    PBufStream first, second;
    first.SetBuffer(e, a, 5);
    second.SetBuffer(e, b, 5);
    // The memory stream grows, while the two buffer streams have fixed sizes.
    PMemStream tail(8);
    PMultiStream m;
    m.Add(e, &first);
    m.Add(e, &second);
    m.Add(e, &tail);
    // Opening the chain opens each member, and Close below closes them again.
    m.Open(e);
    EXPECT_EQ(1, m.IsOpen());
    EXPECT_EQ(1, first.IsOpen());
    EXPECT_EQ(1, tail.IsOpen());
    // The size is the sum of the members: 5 + 5 + 0.
    EXPECT_EQ(10, m.GetSize());

    char buffer[16] = {};
    int n = 0;
    m.Read(e, buffer, 16, &n);
    EXPECT_EQ(10, n);
    EXPECT_EQ("helloworld", std::string(buffer, 10));
    EXPECT_TRUE(m.IsEOF());
    m.Seek(e, 3);
    // From position 3, the read crosses from the first member into the second: "lo" + "wo".
    m.Read(e, buffer, 4, &n);
    EXPECT_EQ("lowo", std::string(buffer, 4));

    m.Seek(e, 3);
    // The write crosses the same boundary and lands in the caller arrays a and b.
    m.Write(e, "XYZW", 4, &n);
    EXPECT_EQ(4, n);
    EXPECT_EQ("helXY", std::string(a, 5));
    EXPECT_EQ("ZWrld", std::string(b, 5));
    m.Seek(e, 10);
    m.WriteString(e, "++");   // past the fixed buffers: into the last stream
    EXPECT_FALSE(e);
    EXPECT_EQ(12, m.GetSize());
    // The same counting-back rule as PBufStream applies: 12 - 2 = 10.
    m.SeekEnd(e, 2);
    EXPECT_EQ(10, m.GetPosition());
    m.SeekEnd(e, 13);
    EXPECT_EQ("[PMultiStream::SeekEnd] Seek position = 13, stream size = 12", textOf(e));
    // SeekOff clamps at 0 here instead of failing.
    m.SeekOff(e, -100);
    EXPECT_EQ(0, m.GetPosition());
    m.Close(e);
    EXPECT_EQ(0, m.IsOpen());
    EXPECT_EQ(0, tail.IsOpen());
}
