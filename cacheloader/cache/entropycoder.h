// The symbol entropy coder: a sequence of 32-bit integer symbols as a bit
// stream, either with a prefix code built from the symbols' frequencies (a
// Shannon-Fano split of the frequency-sorted table) or with one fixed bit
// width, whichever is smaller. The stream format is part of the cache file
// format.
//
// Bits are taken from the bytes in order, each byte from its least
// significant bit up; a field holds its least significant bit first. The
// encoder writes whole 32-bit little-endian words.
//
//   fixed width:  u8 W (1..32), u32 offset, then W bits per symbol (symbol - offset)
//   table:        u8 0, u32 n, u32 offset, 6 bits Bw, 6 bits Bv,
//                 n x {1 bit new weight?, [Bw bits weight], Bv bits value index},
//                 then the code of each symbol, its first bit the root's branch
//
// The number of symbols is not stored: the reader knows how many it needs.
// A table's weights are the counts of its symbols, so a stream yields no
// more symbols than they sum to. The decoder is given the end of its data;
// reading past it, or a table that cannot be right, fails the stream
// instead of reading on.
#pragma once

#include <cstdint>
#include <functional>

#include "cacheloader/foundation/dvnarray.h"

namespace DVNUtils {

class EntropyCoder {
public:
    struct SymbolWeight {
        int32_t valueIndex;  // symbol minus offset
        int32_t weight;      // occurrences
    };
    struct CodeTreeNode {
        int32_t value;  // at a leaf: the value index
        CodeTreeNode* child[2];
    };

    EntropyCoder();
    ~EntropyCoder();
    EntropyCoder(const EntropyCoder&) = delete;
    EntropyCoder& operator=(const EntropyCoder&) = delete;

    // Appends the stream of count symbols (at least 1) to output; the number
    // of bytes appended, 0 when it could not be written (logged).
    int64_t Encode(const int32_t* symbols, uint64_t count, DvnArray<char, int64_t>& output);

    // Reads the header and table of the stream in the size bytes at source
    // and builds the code; false when they cannot be used (the stream then
    // yields nothing but failures).
    bool InitDecoder(const uint8_t* source, int64_t size);
    // The next symbol; 0 once the stream has failed.
    int32_t decodeSymbol();
    // count symbols into symbols; false when the stream fails on the way.
    bool decodeSymbols(int32_t* symbols, int64_t count);
    // Fills count values: a symbol s >= 0 is base + s, a symbol -k repeats
    // the value before it k more times. False when the stream fails or opens
    // with a repetition; a repetition longer than the places left fills them,
    // is logged and ends the decoding (true).
    bool DecodeAndExpand(int32_t* values, int64_t count, int32_t base);

    // Carries a repetition across calls, for callers that expand a long
    // stream piece by piece.
    struct ExpandState {
        int64_t pendingRepeats = 0;
        uint32_t last = 0;
        bool haveLast = false;
    };
    bool expandPiece(int32_t* values, int64_t count, int32_t base, ExpandState& state);
    // The same values handed to `to` a run of equal ones at a time rather
    // than written: a stream that stands for many values is walked for the
    // cost of the symbols it holds.
    bool expandRuns(int64_t count, int32_t base, ExpandState& state,
                    const std::function<void(uint32_t value, int64_t count)>& to);

    // The most symbols the rest of the stream can yield: every symbol takes
    // at least one bit, except in a table of one symbol, whose weight says
    // how many there are. 0 once the stream has failed.
    int64_t symbolsLeft() const;
    // Whether the symbols from here on expand (as DecodeAndExpand does) to
    // at least count values before the stream ends; reads nothing for good.
    // Costs no more than the symbols the stream holds.
    bool yieldsValues(int64_t count) const;

    // The next n bits (n <= 32; 0 for n <= 0). Bits past the end read as 0
    // and fail the stream.
    uint32_t readBits(int n);
    // Encoder: appends the n low bits of value (n <= 32); 0 as soon as a
    // completed word brings the output to the limit (the rest of the call is
    // dropped), else 1.
    int writeBits(uint32_t value, int n);

    void Release();

    bool failed() const { return failure; }
    // Bytes of the source that the bits read so far reach into.
    int64_t bytesRead() const { return (bitPosition + 7) >> 3; }

    // Decoder: number of table entries, or in fixed-width mode the width.
    int32_t symbolCount;
    int32_t offset;
    SymbolWeight* srt;
    CodeTreeNode* tree;  // root at 0; null in fixed-width mode
    CodeTreeNode* nextNode;

private:
    struct BitCursor;
    int32_t nextSymbol(BitCursor& cursor) const;
    // Expands count values as expandPiece describes, each run of equal
    // values (a single one too) through put(index, count, value); with
    // stopAtEnd, fails as soon as a symbol reaches past the end.
    template <bool stopAtEnd, typename Put>
    bool expand(int64_t count, int32_t base, ExpandState& state, Put put);
    // False (and failed) when there is no stream to read.
    bool ready();
    // Takes over the cursor's position; false when it went past the end.
    bool endRead(const BitCursor& cursor);

    // Table decoding: the entry for the next bits of a table gives the
    // symbol and its code length, or a further table for the bits after
    // them, or the tree node from which the code is walked to its end. An
    // entry is a byte of kind and length (the next symbol's position hangs
    // on it, so these bytes are kept small and close together) and a value:
    // the value index, the further table's start or the node's index.
    enum LookupKind : uint8_t { walkFromNode, leafValue, furtherTable };
    static uint8_t lookupInfo(LookupKind kind, int length) { return static_cast<uint8_t>(kind << 6 | length); }

    // Builds the code over srt[first .. first+count-1] whose weights sum to
    // total; false when a part comes out empty or a code is longer than the
    // longest the stream allows.
    bool buildCodeTree(int32_t first, int32_t count, CodeTreeNode* node, int64_t total);
    void fillLookup(const CodeTreeNode* node, int depth, uint32_t code, int64_t table, int bits);
    bool buildLookup();
    bool writeFixed(const int32_t* symbols, uint64_t count, int32_t smallest, int width);
    void flushWord();

    // The table's only symbol, whose code takes no bits.
    bool singleSymbol() const { return !fixedWidth && tree && !tree->child[0]; }

    // Decoder state: the source, its size in bits and the next bit.
    const uint8_t* source;
    int64_t sourceBits;
    int64_t bitPosition;
    bool failure;
    // Symbols the table's weights leave to be read; unlimited in
    // fixed-width mode.
    int64_t weightLeft;
    // The first table, then the further ones.
    DvnArray<uint8_t, int64_t> lookupKinds;
    DvnArray<int32_t, int64_t> lookupValues;
    int lookupBits;
    // Internal nodes met at the end of a table, and the entry that leads on.
    struct PendingNode {
        const CodeTreeNode* node;
        int64_t entry;
    };
    DvnArray<PendingNode, int64_t> pendingNodes;
    int fixedWidth;  // decoder: 0 with a table

    // Encoder state.
    uint64_t* codeBits;  // per value index: the code, its length in the top byte
    bool codeTooLong;
    uint32_t word;
    uint32_t bitState;  // bits already in the word
    int64_t limit;
    DvnArray<char, int64_t>* output;
};

}  // namespace DVNUtils
