/*
 * Tests EntropyCoder's stream format and its decoders. Encode writes symbols either at a fixed
 * width or as a table of weights and values, from which InitDecoder builds a code tree.
 * decodeSymbol and decodeSymbols then read symbols plus the stored offset. DecodeAndExpand,
 * expandPiece and expandRuns read a negative symbol as a run repeating the previous value, with a
 * caller's offset added. Streams come from Encode or are laid down bit by bit with codectest's
 * BitWriter and tableStream, pinning exact layouts. walkSymbol is the bit-at-a-time reference that
 * the table decoder must match in symbols and in bytesRead. Once failed, a decoder stays failed:
 * decodeSymbol gives 0 and expansion returns false.
 */
#include "cacheloader/cache/entropycoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/cacheloader/cache/codecbuilders.h"
#include "tests/cacheloader/foundation/logcapture.h"

namespace {

using codectest::BitWriter;
using codectest::Bytes;
using codectest::tableStream;
using DVNUtils::EntropyCoder;

Bytes encode(const std::vector<int32_t>& symbols) {
    DVNUtils::DvnArray<char, int64_t> out;
    EntropyCoder coder;
    // The returned length must equal the bytes actually appended to out.
    const int64_t n = coder.Encode(symbols.data(), symbols.size(), out);
    EXPECT_EQ(n, out.count);
    return codectest::toBytes(out);
}

std::vector<int32_t> repeat(int32_t value, int count) { return std::vector<int32_t>(count, value); }

// Walks the code tree one bit at a time, as the stream defines it; the
// reference the table decoder is held to.
int32_t walkSymbol(EntropyCoder& coder) {
    // With no tree the stream is fixed width: it reads coder.symbolCount bits and adds the offset.
    // Otherwise each inner node has child[0] set, and one bit picks the child until a leaf is
    // reached. The addition is done in uint32_t, so a large offset wraps instead of overflowing a
    // signed int.
    if (!coder.tree)
        return static_cast<int32_t>(coder.readBits(coder.symbolCount) + static_cast<uint32_t>(coder.offset));
    const EntropyCoder::CodeTreeNode* node = coder.tree;
    while (node->child[0])
        node = node->child[coder.readBits(1)];
    return static_cast<int32_t>(static_cast<uint32_t>(node->value) + static_cast<uint32_t>(coder.offset));
}

int treeDepth(const EntropyCoder::CodeTreeNode* node) {
    // A leaf, or no tree, is depth 0, so the result is the longest code in bits.
    if (!node || !node->child[0])
        return 0;
    return 1 + std::max(treeDepth(node->child[0]), treeDepth(node->child[1]));
}

TEST(EntropyCoderTest, WritesTheStreamsOfTheFormat) {
    // Three symbols spread wide enough for the table form: weights 200, 100,
    // 100 get the codes 0; 1,0; 1,1 and equal weights keep value order.
    std::vector<int32_t> spread;
    for (int i = 0; i < 400; ++i)
        spread.push_back(i % 4 == 1 ? 1000 : i % 4 == 3 ? 2000 : 0);
    // The 1 and 3 written in two bits below stand for the codes 1,0 and 1,1 given above.
    BitWriter spreadStream = tableStream({{200, 0}, {100, 1000}, {100, 2000}}, 0, 8, 11);
    for (int32_t s : spread) {
        if (s == 0)
            spreadStream.put(0, 1);
        else
            spreadStream.put(s == 1000 ? 1 : 3, 2);
    }

    struct Case {
        const char* name;
        std::vector<int32_t> symbols;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"0 0 0 1 in two bits each", {0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 0x40, 0, 0}},
        {"79 equal symbols in one bit each", repeat(5, 79), {0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"80 equal symbols as a table of one entry",
         repeat(5, 80),
         {0x00, 0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x47, 0x10, 0x0a}},
        {"negative symbols, offset the smallest", {-3, -1, -2}, {0x02, 0xfd, 0xff, 0xff, 0xff, 0x18, 0, 0}},
        {"table of three entries", spread, spreadStream.words()},
    };
    // Each stream must match its expected bytes exactly, and decoding those bytes must give back
    // the symbols. The 79 and 80 equal-symbol cases pin where the encoder moves from one bit per
    // symbol to a one-entry table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.symbols), c.expected);
        EntropyCoder decoder;
        ASSERT_TRUE(decoder.InitDecoder(c.expected.data(), static_cast<int64_t>(c.expected.size())));
        std::vector<int32_t> back(c.symbols.size());
        ASSERT_TRUE(decoder.decodeSymbols(back.data(), static_cast<int64_t>(back.size())));
        EXPECT_EQ(back, c.symbols);
    }
}

TEST(EntropyCoderTest, BuildsCodesFromTheStoredTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        std::vector<std::vector<int>> codes;  // per entry, first bit first
    };
    const std::vector<Case> cases = {
        {"weights 3 and 1", {{3, 0}, {1, 1}}, {{0}, {1}}},
        {"weights 2, 1, 1", {{2, 0}, {1, 1}, {1, 2}}, {{0}, {1, 0}, {1, 1}}},
        {"one entry has no code bits", {{7, 4}}, {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the offset: each decoded value is the entry's value plus 10. The
        // codes follow in table order, so each entry is read back once in turn. With a single
        // entry no bits are read, and failed() must stay false.
        BitWriter w = tableStream(c.entries, 10, 3, 3);
        for (const auto& code : c.codes)
            for (int bit : code)
                w.put(bit, 1);
        const Bytes stream = w.words();
        EntropyCoder decoder;
        ASSERT_TRUE(decoder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        for (const auto& entry : c.entries)
            EXPECT_EQ(decoder.decodeSymbol(), static_cast<int32_t>(entry.second) + 10);
        EXPECT_FALSE(decoder.failed());
    }
}

TEST(EntropyCoderTest, FallsBackToFixedWidthWhenTheTableWouldReachTheLimit) {
    // 1024 distinct symbols far apart: the estimate favours a table, but the
    // table alone outgrows the fixed form, which is written instead.
    std::vector<int32_t> symbols;
    for (int i = 0; i < 1024; ++i)
        symbols.push_back(i * 997);
    const Bytes stream = encode(symbols);
    ASSERT_FALSE(stream.empty());
    // 1023 * 997 = 1019931; adding 1 gives 1019932, which lies between 2^19 and 2^20, hence 20
    // bits. The size bound is 1024 symbols at 20 bits plus 8 bytes.
    EXPECT_EQ(stream[0], 20);  // the width of 1023 * 997 + 1
    EXPECT_LE(stream.size(), 1024u * 20 / 8 + 8);
    EntropyCoder decoder;
    ASSERT_TRUE(decoder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
    std::vector<int32_t> back(symbols.size());
    ASSERT_TRUE(decoder.decodeSymbols(back.data(), static_cast<int64_t>(back.size())));
    EXPECT_EQ(back, symbols);
}

// Symbol arrays of several shapes, through the encoder and back through the
// table decoder and the bit-by-bit walk alike.
TEST(EntropyCoderTest, RoundTripsAndAgreesWithTheTreeWalk) {
    std::mt19937 random(7);
    std::vector<std::pair<std::string, std::vector<int32_t>>> cases;
    {
        std::geometric_distribution<int> g(0.3);
        std::vector<int32_t> v(20000);
        for (int32_t& s : v)
            s = g(random);
        cases.emplace_back("geometric", v);
    }
    {
        // Weights shrinking like the Fibonacci numbers give the deepest codes.
        std::vector<int32_t> v;
        // The symbol s*3 - 40 appears a times, with a running through 1, 1, 2, 3, 5 and so on.
        // After 30 symbols the total is 2178308, which passes the cap and stops the loop before s
        // reaches 0. The shuffle mixes the symbols so their order is not sorted.
        int64_t a = 1, b = 1;
        for (int32_t s = 30; s >= 0; --s) {
            for (int64_t i = 0; i < a; ++i)
                v.push_back(s * 3 - 40);
            const int64_t c = a + b;
            a = b;
            b = c;
            if (v.size() > 2000000)
                break;
        }
        std::shuffle(v.begin(), v.end(), random);
        cases.emplace_back("deep codes", v);
    }
    {
        std::uniform_int_distribution<int32_t> u(-(1 << 20), 1 << 20);
        std::vector<int32_t> v(3000);
        for (int32_t& s : v)
            s = u(random);
        cases.emplace_back("wide range", v);
    }
    {
        std::normal_distribution<double> nd(0, 300);
        std::vector<int32_t> v(50000);
        for (int32_t& s : v)
            s = static_cast<int32_t>(nd(random));
        cases.emplace_back("many entries", v);
    }
    cases.emplace_back("single symbol", std::vector<int32_t>{-7});
    cases.emplace_back("runs", std::vector<int32_t>{3, -4, 5, 0, -100, 2});

    // Two decoders read the same stream, one through decodeSymbols and one through walkSymbol.
    // They must agree on the symbols and on how many bytes they consumed. Every stream is a whole
    // number of 4-byte words.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const Bytes stream = encode(c.second);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(stream.size() % 4, 0u);
        EntropyCoder fast;
        EntropyCoder walk;
        ASSERT_TRUE(fast.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        ASSERT_TRUE(walk.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        std::vector<int32_t> back(c.second.size());
        ASSERT_TRUE(fast.decodeSymbols(back.data(), static_cast<int64_t>(back.size())));
        EXPECT_EQ(back, c.second);
        std::vector<int32_t> walked(c.second.size());
        for (int32_t& s : walked)
            s = walkSymbol(walk);
        EXPECT_EQ(walked, c.second);
        EXPECT_FALSE(walk.failed());
        EXPECT_EQ(fast.bytesRead(), walk.bytesRead());
        if (c.first == "deep codes") {
            // Longer than one table lookup: the walk finishes them.
            EXPECT_EQ(stream[0], 0);
            EXPECT_GT(treeDepth(fast.tree), 20);
        }
    }
}

// Random tables followed by random code bits: both decoders read the same
// symbols, stop at the same bit and fail past the end alike; the table's
// decoder also refuses to read more symbols than its weights count.
TEST(EntropyCoderTest, TableDecodingMatchesTheTreeWalkOnRandomStreams) {
    std::mt19937 random(11);
    int decoded = 0;
    for (int round = 0; round < 300; ++round) {
        // One round in three keeps to at most four entries. Weights are never 0, and about a
        // quarter repeat the previous weight, so ties get exercised. The offset is a random int32.
        const int entries = 1 + static_cast<int>(random() % (round % 3 == 0 ? 4 : 400));
        const int weightBits = 1 + static_cast<int>(random() % 16);
        const int valueBits = 1 + static_cast<int>(random() % 20);
        std::vector<std::pair<uint32_t, uint32_t>> table;
        int64_t weights = 0;
        for (int i = 0; i < entries; ++i) {
            uint32_t weight = 1 + random() % ((1u << weightBits) - 1);
            if (i > 0 && random() % 4 == 0)
                weight = table.back().first;
            table.emplace_back(weight, random() % (1u << valueBits));
            weights += weight;
        }
        BitWriter w = tableStream(table, static_cast<int32_t>(random()), weightBits, valueBits);
        const int codeBytes = 1 + static_cast<int>(random() % 2000);
        for (int i = 0; i < codeBytes; ++i)
            w.put(random() & 0xFF, 8);
        const Bytes stream = w.bytes;

        EntropyCoder fast;
        EntropyCoder walk;
        const bool fastReady = fast.InitDecoder(stream.data(), static_cast<int64_t>(stream.size()));
        // InitDecoder may refuse a random table; both decoders must refuse the same ones.
        ASSERT_EQ(walk.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())), fastReady);
        if (!fastReady)
            continue;
        // Mostly fewer symbols than the bits hold; every fifth round more.
        const int count = 1 + static_cast<int>(random() % (round % 5 == 0 ? 3000 : codeBytes * 8 / 12 + 1));
        std::vector<int32_t> a(static_cast<size_t>(count));
        const bool fastGood = fast.decodeSymbols(a.data(), count);
        std::vector<int32_t> b(static_cast<size_t>(count));
        for (int32_t& s : b)
            s = walkSymbol(walk);
        // The table decoder must fail exactly when the walk ran out of bits or more symbols were
        // asked for than the weights sum to.
        ASSERT_EQ(fastGood, !walk.failed() && count <= weights) << "round " << round;
        if (fastGood) {
            ASSERT_EQ(a, b) << "round " << round;
            ASSERT_EQ(fast.bytesRead(), walk.bytesRead()) << "round " << round;
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 100);

    // 200000 entries of equal weight: codes of 17 and 18 bits, more than the
    // decoder's tables take in, so that some are walked to their end.
    std::vector<std::pair<uint32_t, uint32_t>> big;
    // 200000 lies between 2^17 and 2^18, so equal weights give codes of 17 or 18 bits. Values up
    // to 599997 fit the 20 value bits. 100000 symbols need at most 1.8 million of the 3.2 million
    // random bits, and the weights sum to a million, so decoding must succeed.
    for (uint32_t i = 0; i < 200000; ++i)
        big.emplace_back(5, i * 3);
    BitWriter w = tableStream(big, -100, 3, 20);
    for (int i = 0; i < 400000; ++i)
        w.put(random() & 0xFF, 8);
    const Bytes stream = w.bytes;
    EntropyCoder fast;
    EntropyCoder walk;
    ASSERT_TRUE(fast.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
    ASSERT_TRUE(walk.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
    EXPECT_EQ(treeDepth(fast.tree), 18);
    std::vector<int32_t> a(100000);
    ASSERT_TRUE(fast.decodeSymbols(a.data(), static_cast<int64_t>(a.size())));
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], walkSymbol(walk)) << i;
    EXPECT_EQ(fast.bytesRead(), walk.bytesRead());
}

// A stream is held to what its table counted and what its bits can carry,
// so that a count taken from a file cannot make the decoder produce more
// symbols than the stream holds.
TEST(EntropyCoderTest, YieldsNoMoreSymbolsThanTheStreamHolds) {
    // Two entries, codes of one bit each: weights 30 and 20.
    BitWriter two = tableStream({{30, 5}, {20, 9}}, 0, 5, 4);
    for (int i = 0; i < 50; ++i)
        two.put(i % 3 == 0 ? 1 : 0, 1);
    const Bytes twoStream = two.words();
    {
        EntropyCoder coder;
        ASSERT_TRUE(coder.InitDecoder(twoStream.data(), static_cast<int64_t>(twoStream.size())));
        // The weights 30 and 20 sum to 50 symbols. Asking for 51 fails, marks the coder failed and
        // leaves none to read.
        EXPECT_EQ(50, coder.symbolsLeft());
        std::vector<int32_t> symbols(51);
        EXPECT_FALSE(coder.decodeSymbols(symbols.data(), 51));
        EXPECT_TRUE(coder.failed());
        EXPECT_EQ(0, coder.symbolsLeft());
    }
    {
        EntropyCoder coder;
        ASSERT_TRUE(coder.InitDecoder(twoStream.data(), static_cast<int64_t>(twoStream.size())));
        std::vector<int32_t> symbols(50);
        // After 40 symbols, 10 remain, so a request for 11 is refused.
        EXPECT_TRUE(coder.decodeSymbols(symbols.data(), 40));
        EXPECT_EQ(10, coder.symbolsLeft());
        EXPECT_FALSE(coder.decodeSymbols(symbols.data(), 11));
    }
    // Weights far above the bits that follow: the bits bound it.
    {
        BitWriter w = tableStream({{1000000, 5}, {1000000, 9}}, 0, 20, 4);
        w.put(0, 16);
        const Bytes stream = w.words();
        EntropyCoder coder;
        ASSERT_TRUE(coder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        // Only 16 code bits follow, so the count is bounded by the bits rather than by the two
        // weights of a million.
        EXPECT_LT(coder.symbolsLeft(), 64);
        std::vector<int32_t> symbols(100000);
        EXPECT_FALSE(coder.decodeSymbols(symbols.data(), 100000));
    }
    // Fixed width 4 in 120 bits after the header: 30 symbols at most.
    {
        BitWriter w;
        w.put(4, 8);
        w.put(0, 32);
        for (int i = 0; i < 4; ++i)
            w.put(0, 30);
        EntropyCoder coder;
        const Bytes stream = w.bytes;
        ASSERT_TRUE(coder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        EXPECT_EQ(30, coder.symbolsLeft());
        EXPECT_TRUE(coder.yieldsValues(30));
        EXPECT_FALSE(coder.yieldsValues(31));
    }
    // One symbol, no bits: as many as its weight, written a run at a time.
    {
        const Bytes stream = tableStream({{1000, 7}}, 0, 10, 3).words();
        EntropyCoder coder;
        ASSERT_TRUE(coder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        EXPECT_EQ(1000, coder.symbolsLeft());
        EXPECT_TRUE(coder.yieldsValues(1000));
        EXPECT_FALSE(coder.yieldsValues(1001));
        std::vector<int32_t> values(1001, -1);
        EntropyCoder::ExpandState state;
        // The same state carries over between calls: 600 and then 400 values of 7 + 10, which
        // exhausts the weight of 1000, so one more is refused.
        EXPECT_TRUE(coder.expandPiece(values.data(), 600, 10, state));
        EXPECT_TRUE(coder.expandPiece(values.data() + 600, 400, 10, state));
        EXPECT_EQ(std::vector<int32_t>(1000, 17), std::vector<int32_t>(values.begin(), values.begin() + 1000));
        EXPECT_FALSE(coder.expandPiece(values.data() + 1000, 1, 10, state));
    }
    // Runs make up many values from few symbols; the walk counts them. Six
    // symbols of 20 bits fill the stream's words exactly.
    {
        const Bytes stream = encode({7, -1000000, 3, 4, -50, 2});
        EntropyCoder coder;
        ASSERT_TRUE(coder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        EXPECT_EQ(6, coder.symbolsLeft());
        // 7 is one value, -1000000 repeats it a million times, 3 and 4 add two more, -50 repeats 4
        // fifty times and 2 ends it: 1000054 in all. The last repeated 4 sits at index 1000052 and
        // the 2 at 1000053.
        EXPECT_TRUE(coder.yieldsValues(1000054));
        EXPECT_FALSE(coder.yieldsValues(1000055));
        std::vector<int32_t> values(1000054);
        EXPECT_TRUE(coder.DecodeAndExpand(values.data(), 1000054, 0));
        EXPECT_EQ(4, values[1000052]);
        EXPECT_EQ(2, values.back());
    }
}

TEST(EntropyCoderTest, RefusesStreamsThatCannotBeRight) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    std::vector<Case> cases;
    {
        BitWriter w;
        w.put(33, 8);
        w.put(0, 32);
        cases.push_back({"width above 32", w.words()});
    }
    cases.push_back({"header cut short", {0x05, 0x01, 0x02}});
    cases.push_back({"nothing", {}});
    cases.push_back({"table of no entries", tableStream({}, 0, 4, 4).words()});
    cases.push_back({"zero weight", tableStream({{0, 1}, {0, 2}}, 0, 4, 4).words()});
    cases.push_back({"first entry repeats a weight it has not got", [] {
                         BitWriter w;
                         w.put(0, 8);
                         w.put(2, 32);
                         w.put(0, 32);
                         w.put(4, 6);
                         w.put(4, 6);
                         w.put(0, 1);
                         w.put(1, 4);
                         w.put(1, 1);
                         w.put(3, 4);
                         w.put(2, 4);
                         return w.words();
                     }()});
    cases.push_back({"weight above the int range", tableStream({{0x80000000u, 1}, {1, 2}}, 0, 32, 4).words()});
    cases.push_back({"value bits above 32", tableStream({{1, 1}}, 0, 4, 40).words()});
    {
        // Claims more entries than the bits that follow could hold.
        BitWriter w = tableStream({{3, 1}, {2, 2}}, 0, 4, 4);
        Bytes b = w.words();
        b[1] = 0xFF;
        b[2] = 0xFF;
        cases.push_back({"more entries than bits", b});
    }
    {
        Bytes b = tableStream({{3, 1}, {2, 2}, {2, 3}}, 0, 4, 4).bytes;
        b.resize(b.size() - 1);
        cases.push_back({"table cut short", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes copy = c.stream;
        EntropyCoder decoder;
        // An empty stream is passed as nullptr. After a refused init, the coder is failed,
        // decodeSymbol gives 0 and DecodeAndExpand returns false.
        EXPECT_FALSE(decoder.InitDecoder(copy.empty() ? nullptr : copy.data(), static_cast<int64_t>(copy.size())));
        EXPECT_TRUE(decoder.failed());
        EXPECT_EQ(decoder.decodeSymbol(), 0);
        int32_t values[4];
        EXPECT_FALSE(decoder.DecodeAndExpand(values, 4, 0));
    }
}

TEST(EntropyCoderTest, ExpandsRunsAndStopsAtTheEnd) {
    testsupport::LogCapture log;
    struct Case {
        const char* name;
        std::vector<int32_t> symbols;
        int count;
        bool good;
        std::vector<int32_t> values;
        bool logged;
    };
    // With offset 10, 7 becomes 17, and -5 repeats it five times, giving six 17s; 3 becomes 13; 0
    // becomes 10, and -4 adds four more. A run that overflows the places fills them, succeeds and
    // logs. A run with no value before it fails.
    const std::vector<Case> cases = {
        {"values and runs", {7, -5, 3, 0, -4}, 12, true, {17, 17, 17, 17, 17, 17, 13, 10, 10, 10, 10, 10}, false},
        {"run longer than the places left", {7, -9, 1}, 4, true, {17, 17, 17, 17}, true},
        {"a run with nothing before it", {-4, 2}, 3, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = encode(c.symbols);
        EntropyCoder decoder;
        ASSERT_TRUE(decoder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
        std::vector<int32_t> values(c.count);
        // Only log text written during this call is compared.
        const size_t logBefore = log.text().size();
        EXPECT_EQ(decoder.DecodeAndExpand(values.data(), c.count, 10), c.good);
        if (c.good) {
            EXPECT_EQ(values, c.values);
        }
        EXPECT_EQ(log.text().substr(logBefore) == "DecodeAndExpand - constant sequence longer than expected\n",
                  c.logged);
    }

    // Asked for more values than the stream holds: the read passes the end.
    const Bytes stream = encode({1, 2, 3, 4, 5, 6, 7, 8});
    EntropyCoder decoder;
    ASSERT_TRUE(decoder.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
    std::vector<int32_t> values(100);
    EXPECT_FALSE(decoder.DecodeAndExpand(values.data(), 100, 0));
}

TEST(EntropyCoderTest, ExpandsAcrossPiecesAsInOneGo) {
    std::mt19937 random(3);
    std::vector<int32_t> symbols;
    for (int i = 0; i < 5000; ++i)
        symbols.push_back(random() % 5 == 0 ? -static_cast<int32_t>(4 + random() % 300) : random() % 50);
    // A leading run would fail, so the first symbol is made a value.
    symbols[0] = 1;
    const Bytes stream = encode(symbols);
    int64_t total = 0;
    for (int32_t s : symbols)
        total += s >= 0 ? 1 : -s;

    EntropyCoder whole;
    ASSERT_TRUE(whole.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
    std::vector<int32_t> once(static_cast<size_t>(total));
    ASSERT_TRUE(whole.DecodeAndExpand(once.data(), total, -20));

    EntropyCoder pieces;
    ASSERT_TRUE(pieces.InitDecoder(stream.data(), static_cast<int64_t>(stream.size())));
    std::vector<int32_t> split(static_cast<size_t>(total));
    EntropyCoder::ExpandState state;
    // Pieces of 37 cut runs of up to 303 values, and the state carries the remainder across. At
    // the end no repeats may be left pending.
    for (int64_t at = 0; at < total; at += 37)
        ASSERT_TRUE(pieces.expandPiece(split.data() + at, std::min<int64_t>(37, total - at), -20, state));
    EXPECT_EQ(split, once);
    EXPECT_EQ(state.pendingRepeats, 0);
}

}  // namespace

// Handed on a run at a time, the values are those written, and the walk
// succeeds or fails where the writing does; a run of a million values, or a
// table's only symbol, is one call however many values it stands for, and
// a stream asked for more values than it holds is walked no further than
// its symbols.
TEST(EntropyCoderTest, HandsOnRunsOfTheValuesItWrites) {
    std::mt19937 random(9);
    std::vector<int32_t> mixed;
    for (int i = 0; i < 3000; ++i)
        mixed.push_back(random() % 4 == 0 ? -static_cast<int32_t>(1 + random() % 200) : random() % 3);
    // As above, the first symbol must not be a run.
    mixed[0] = 2;
    const Bytes few = encode({1, 2, 3, 4, 5, 6, 7, 8});
    const struct Case {
        const char* name;
        Bytes stream;
        int64_t count;
        size_t mostCalls;
    } cases[] = {
        {"values and runs", encode({7, -5, 3, 0, -4}), 12, 5},
        {"a run of a million", encode({1, 0, -1000000, 4}), 1000003, 4},
        {"a run longer than the places left", encode({7, -9, 1}), 4, 2},
        {"a run with nothing before it", encode({-4, 2}), 3, 0},
        // Past its end a stream reads as zeros: the walk stops there.
        {"far more values than the stream holds", few, 2000000, 8 * few.size()},
        {"a table's only symbol", tableStream({{1000, 7}}, 0, 10, 3).words(), 1000, 1},
        {"more than the only symbol's weight", tableStream({{1000, 7}}, 0, 10, 3).words(), 1001, 1},
        {"mixed", encode(mixed), 40000, mixed.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntropyCoder writer;
        ASSERT_TRUE(writer.InitDecoder(c.stream.data(), static_cast<int64_t>(c.stream.size())));
        std::vector<int32_t> written(static_cast<size_t>(c.count));
        EntropyCoder::ExpandState writerState;
        // expandPiece writes the values in one go; the walker below must hand on the same values
        // as counted runs.
        const bool wrote = writer.expandPiece(written.data(), c.count, 10, writerState);

        EntropyCoder walker;
        ASSERT_TRUE(walker.InitDecoder(c.stream.data(), static_cast<int64_t>(c.stream.size())));
        std::vector<int32_t> handed;
        size_t calls = 0;
        EntropyCoder::ExpandState walkerState;
        // Each call hands on one value and how many places it fills; appending count copies
        // rebuilds the array for comparison.
        const bool walked = walker.expandRuns(c.count, 10, walkerState, [&](uint32_t value, int64_t count) {
            ++calls;
            handed.insert(handed.end(), static_cast<size_t>(count), static_cast<int32_t>(value));
        });
        // Both must succeed or fail together. On success the values, the repeats still pending and
        // the bytes read must all match.
        EXPECT_EQ(wrote, walked);
        if (wrote) {
            EXPECT_EQ(written, handed);
            EXPECT_EQ(writerState.pendingRepeats, walkerState.pendingRepeats);
            EXPECT_EQ(writer.bytesRead(), walker.bytesRead());
        }
        EXPECT_LE(calls, c.mostCalls);
    }
}
