/*
 * Compresses arrays of 32-bit integer symbols into a bit stream and reads them back. Symbols are
 * stored either as fixed-width offsets from the smallest symbol, or through a prefix code built by
 * splitting the weight-sorted values near half their weight. Encode counts each value, sorts them
 * into srt, builds the code tree with buildCodeTree and writes whichever form its size estimate
 * and output limit allow. InitDecoder reads the header, rebuilds the same tree from the stored
 * weights and lays lookup tables over it with buildLookup; nextSymbol then decodes through a
 * BitCursor. bitPosition, weightLeft and failure carry from call to call, so InitDecoder must
 * succeed before any decode, and the expand calls turn negative symbols into repetitions of the
 * last value through an ExpandState.
 */
#include "cacheloader/cache/entropycoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "cacheloader/foundation/dvnlog.h"

namespace DVNUtils {

// Reads bits ahead into a 64-bit buffer. Bytes past the end read as zero;
// whether the bits taken went past it is checked through consumed().
struct EntropyCoder::BitCursor {
    // bits bounds the readable bytes, rounded up to whole bytes; position is in bits, so the
    // cursor starts at its byte and drops the position's low three bits after the first refill.
    // Example: position 13 starts at byte 1 and drops 5 bits.
    BitCursor(const uint8_t* data, int64_t bits, int64_t position)
        : data(data), sizeBytes((bits + 7) >> 3), next(position >> 3), buffer(0), count(0) {
        refill();
        take(static_cast<int>(position & 7));
    }

    void refill() {
        if (next + 8 <= sizeBytes) {
            uint64_t v;
            std::memcpy(&v, data + next, 8);
            // Bits above the count may already hold the bytes loaded here;
            // they are the same bits, so or-ing them in again is harmless.
            buffer |= v << count;
            // Only whole bytes that fit below the top of the 64-bit buffer are counted: with count
            // 10, (63 - 10) >> 3 = 6 bytes are taken and count becomes 58.
            const int bytes = (63 - count) >> 3;
            next += bytes;
            count += bytes * 8;
            return;
        }
        // Within eight bytes of the end the bytes come one at a time, those past sizeBytes as
        // zero, until more than 56 bits are held; next may pass sizeBytes, which consumed() then
        // shows.
        while (count <= 56) {
            const uint64_t byte = next < sizeBytes ? data[next] : 0;
            buffer |= byte << count;
            ++next;
            count += 8;
        }
    }
    void take(int n) {
        buffer >>= n;
        count -= n;
    }
    // The stream index of the next unread bit: the bits loaded minus the bits still buffered.
    int64_t consumed() const { return next * 8 - count; }

    const uint8_t* data;
    int64_t sizeBytes;
    int64_t next;
    uint64_t buffer;
    int count;
};

namespace {

// Table decoding looks up this many bits at once; longer codes finish by
// walking the tree from the node reached.
const int maxLookupBits = 12;
// A code kept by the encoder: its bits in the low 56 bits, its length above.
// Longer codes are neither written nor read: no table that an encoder
// writes has them, and refusing them bounds the work on a damaged table.
const int codeLengthShift = 56;
// A length of 56 still fits in the bits above codeLengthShift, and such a code's bits stay below
// it.
const int maxCodeLength = 56;

// Bits needed to write value, 0 for 0; for example 5 gives 3 and 256 gives 9.
int bitLength(uint64_t value) {
    int n = 0;
    while (value) {
        ++n;
        value >>= 1;
    }
    return n;
}

}  // namespace

// failure starts set, so every decode call fails through ready() until InitDecoder succeeds.
EntropyCoder::EntropyCoder()
    : symbolCount(0),
      offset(0),
      srt(nullptr),
      tree(nullptr),
      nextNode(nullptr),
      source(nullptr),
      sourceBits(0),
      bitPosition(0),
      failure(true),
      weightLeft(0),
      lookupBits(0),
      fixedWidth(0),
      codeBits(nullptr),
      codeTooLong(false),
      word(0),
      bitState(0),
      limit(0),
      output(nullptr) {}

EntropyCoder::~EntropyCoder() { Release(); }

// Frees the tables of one encode or decode; Encode calls it at its start and end and InitDecoder
// at its start, so one coder can be reused. The source, positions and failure are left as they
// are.
void EntropyCoder::Release() {
    freeArray(srt);
    srt = nullptr;
    freeArray(tree);
    tree = nullptr;
    nextNode = nullptr;
    lookupKinds.Clear();
    lookupValues.Clear();
    pendingNodes.Clear();
    freeArray(codeBits);
    codeBits = nullptr;
}

// ---------------------------------------------------------------- the code

bool EntropyCoder::buildCodeTree(int32_t first, int32_t count, CodeTreeNode* node, int64_t total) {
    // The left parts wait on a stack of their own, so that a deep code
    // cannot exhaust the thread's stack.
    struct Part {
        int32_t first, count;
        CodeTreeNode* node;
        int64_t total;
        uint64_t code;
        int depth;
    };
    // Parts waiting on the stack are disjoint runs of at least one entry each, so count slots
    // always suffice.
    Part* pending = newArray<Part>(static_cast<size_t>(count));
    if (!pending)
        return false;
    int32_t waiting = 0;
    pending[waiting++] = Part{first, count, node, total, 0, 0};
    bool good = true;
    while (waiting > 0 && good) {
        Part p = pending[--waiting];
        // Each split pushes the heavier left part (srt is sorted by descending weight) and goes on
        // with the right part; a part of one entry becomes a leaf.
        while (p.count > 1) {
            if (p.depth >= maxCodeLength) {
                good = false;
                break;
            }
            // The split falls where the running weight first reaches half the part's total. The
            // entry that reaches it goes left unless leaving it out brings the left weight closer
            // to half. Example: weights 5, 3, 2 (total 10, half 5): the first entry reaches 5, and
            // 5 - 0 < 5 - 5 is false, so it goes left alone with code 0; then 3 and 2 (half 2)
            // split one and one into codes of length 2.
            const int64_t half = p.total / 2;
            int64_t before = 0;
            int64_t sum = 0;
            int32_t i = 0;
            for (; i < p.count; ++i) {
                before = sum;
                sum += srt[p.first + i].weight;
                if (sum >= half)
                    break;
            }
            if (i == p.count) {
                // The weights fell short of their total: not this table's.
                good = false;
                break;
            }
            int32_t leftCount;
            int64_t leftWeight;
            if (half - before < sum - half) {
                leftCount = i;
                leftWeight = before;
            } else {
                leftCount = i + 1;
                leftWeight = sum;
            }
            if (leftCount < 1 || leftCount >= p.count) {
                good = false;
                break;
            }
            // A part of n entries uses 2n - 1 nodes, so the 2 * entries slots, with the root at
            // slot 0, are never overrun.
            CodeTreeNode* zero = nextNode++;
            CodeTreeNode* one = nextNode++;
            p.node->child[0] = zero;
            p.node->child[1] = one;
            // Code bits are kept lowest first: bit depth is the branch taken at that depth, which
            // is how the decoder reads them from the stream's low bits.
            const uint64_t oneBit = uint64_t(1) << p.depth;
            pending[waiting++] = Part{p.first, leftCount, zero, leftWeight, p.code, p.depth + 1};
            p = Part{p.first + leftCount, p.count - leftCount, one, p.total - leftWeight, p.code | oneBit, p.depth + 1};
        }
        if (!good)
            break;
        // A leaf holds the value index, not the symbol. codeBits is only set when encoding, with
        // the length above codeLengthShift and the code below it.
        p.node->value = srt[p.first].valueIndex;
        p.node->child[0] = p.node->child[1] = nullptr;
        if (codeBits)
            codeBits[srt[p.first].valueIndex] = uint64_t(p.depth) << codeLengthShift | p.code;
    }
    freeArray(pending);
    return good;
}

// ----------------------------------------------------------------- encoder

int EntropyCoder::writeBits(uint32_t value, int n) {
    // Writing zero bits does nothing; a table of one entry gives codes of length 0.
    if (n <= 0)
        return 1;
    // Bits above n are masked off; a width of 32 skips the mask, whose shift would be undefined.
    const uint64_t bits = n >= 32 ? value : value & ((uint32_t(1) << n) - 1);
    // Up to 31 held bits plus 32 new ones fit in 64, so nothing is lost before the word goes out.
    uint64_t filled = word | bits << bitState;
    bitState += static_cast<uint32_t>(n);
    // Example: 30 bits held and 8 written make 38; the low 32 go out as four bytes, lowest first,
    // and the other 6 stay in word.
    if (bitState < 32) {
        word = static_cast<uint32_t>(filled);
        return 1;
    }
    const int64_t at = output->count;
    if (!output->SetSize(at + 4)) {
        failure = true;
        return 0;
    }
    const uint32_t full = static_cast<uint32_t>(filled);
    for (int i = 0; i < 4; ++i)
        output->data[at + i] = static_cast<char>(full >> (8 * i));
    filled >>= 32;
    bitState -= 32;
    word = static_cast<uint32_t>(filled);
    // The output has reached the fixed form's payload plus 8 bytes. Returning 0 makes Encode fall
    // back to that form; word is cleared because this output is thrown away.
    if (output->count >= limit) {
        word = 0;
        bitState = 0;
        return 0;
    }
    return 1;
}

// Writes the last partial word as four whole bytes, so every stream is a multiple of four bytes
// long.
void EntropyCoder::flushWord() {
    if (bitState == 0)
        return;
    const int64_t at = output->count;
    if (!output->SetSize(at + 4)) {
        failure = true;
        return;
    }
    for (int i = 0; i < 4; ++i)
        output->data[at + i] = static_cast<char>(word >> (8 * i));
    word = 0;
    bitState = 0;
}

// The fixed form: an 8-bit width, then smallest, then each symbol minus smallest in width bits.
// Encode's width is at least 1, which tells this form from a table. limit is lifted so it is never
// cut short.
bool EntropyCoder::writeFixed(const int32_t* symbols, uint64_t count, int32_t smallest, int width) {
    limit = std::numeric_limits<int64_t>::max();
    word = 0;
    bitState = 0;
    writeBits(static_cast<uint32_t>(width), 8);
    writeBits(static_cast<uint32_t>(smallest), 32);
    for (uint64_t i = 0; i < count && !failure; ++i)
        writeBits(static_cast<uint32_t>(symbols[i]) - static_cast<uint32_t>(smallest), width);
    symbolCount = -1;
    return !failure;
}

// Appends the stream for count symbols to out and returns the number of bytes appended, or 0 on
// any failure; count must be 1 to INT32_MAX.
int64_t EntropyCoder::Encode(const int32_t* symbols, uint64_t count, DvnArray<char, int64_t>& out) {
    Release();
    output = &out;
    failure = false;
    codeTooLong = false;
    word = 0;
    bitState = 0;
    const int64_t start = out.count;
    if (count == 0 || count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        dvnLog("#EntropyCoder::Encode: %llu symbols cannot be written as one stream\n",
               static_cast<unsigned long long>(count));
        return 0;
    }
    // Grows out to 100000 bytes past start and sets its count back, so writeBits starts with that
    // much room.
    if (out.capacity < start + 100000) {
        if (!out.SetSize(start + 100000, nullptr, true))
            return 0;
        out.SetSize(start);
    }

    int32_t smallest = symbols[0];
    int32_t largest = symbols[0];
    for (uint64_t i = 1; i < count; ++i) {
        smallest = std::min(smallest, symbols[i]);
        largest = std::max(largest, symbols[i]);
    }
    // Computed in 64 bits: symbols from INT32_MIN to INT32_MAX give 2^32, whose width of 33 is
    // refused below.
    const int64_t range = int64_t(largest) - smallest + 1;
    // The width holds range itself, not range - 1: values 0..3 (range 4) take 3 bits, and the
    // width is at least 1.
    const int width = bitLength(static_cast<uint64_t>(range));
    if (width > 32) {
        dvnLog("#EntropyCoder::Encode: symbols spread over more than 32 bits\n");
        return 0;
    }
    // The table form stops once its output reaches the fixed payload plus 8 bytes. Example: 1000
    // symbols of width 8 give start + 1008.
    limit = start + static_cast<int64_t>(count * static_cast<uint64_t>(width) / 8) + 8;

    int* rates = nullptr;
    if (!newZeroedArray(rates, range)) {
        dvnLog("Encode newZeroedArray rates failed!\n");
        return 0;
    }
    // Unsigned subtraction keeps negative symbols in range: smallest -5 and symbol -3 give index
    // 2.
    for (uint64_t i = 0; i < count; ++i)
        ++rates[static_cast<uint32_t>(symbols[i]) - static_cast<uint32_t>(smallest)];
    int32_t entries = 0;
    for (int64_t v = 0; v < range; ++v)
        if (rates[v])
            ++entries;
    srt = newArray<SymbolWeight>(static_cast<size_t>(entries));
    if (!srt) {
        freeZeroedArray(rates);
        dvnLog("Encode newArray srt failed!\n");
        return 0;
    }
    int32_t e = 0;
    for (int64_t v = 0; v < range; ++v)
        if (rates[v])
            srt[e++] = SymbolWeight{static_cast<int32_t>(v), rates[v]};
    freeZeroedArray(rates);
    // Equal weights keep their value order, so that a stream is the same
    // on every run.
    std::sort(srt, srt + entries, [](const SymbolWeight& a, const SymbolWeight& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.valueIndex < b.valueIndex;
    });
    symbolCount = entries;

    // Indexed by value index; values that never occur keep zero.
    codeBits = newArray<uint64_t>(static_cast<size_t>(range));
    if (!codeBits) {
        dvnLog("Encode newZeroedArray val2code failed!\n");
        Release();
        return 0;
    }
    std::memset(codeBits, 0, static_cast<size_t>(range) * sizeof(uint64_t));
    tree = newArray<CodeTreeNode>(2 * static_cast<size_t>(entries));
    if (!tree) {
        dvnLog("Encode newArray tree failed!\n");
        Release();
        return 0;
    }
    nextNode = tree + 1;
    // A code longer than maxCodeLength leaves the tree unfinished, and the fixed form is written
    // instead.
    if (!buildCodeTree(0, entries, tree, static_cast<int64_t>(count)))
        codeTooLong = true;

    // The payload bits the code would take: each weight times its code length.
    uint64_t codedBits = 0;
    for (int32_t i = 0; i < entries; ++i)
        codedBits += uint64_t(srt[i].weight) * (codeBits[srt[i].valueIndex] >> codeLengthShift);
    const uint64_t fixedBytes = count * static_cast<uint64_t>(width) / 8;
    // The table is written unless the fixed payload is below a rough table size: a quarter byte
    // per entry, the coded bits in bytes, and 10 bytes. Example: 1000 symbols of width 8 (1000
    // bytes), 4 entries and 2000 coded bits: 1000 is not below 0 + 250 + 10, so the table is
    // tried.
    bool table = !codeTooLong && !(fixedBytes < uint64_t(entries) / 4 + codedBits / 8 + 10);

    if (table) {
        // srt is sorted by descending weight, so the first weight is the largest and sets the
        // width of every weight written.
        const int weightBits = bitLength(static_cast<uint64_t>(srt[0].weight));
        // Table header: 8 zero bits mark the table form, then entries and smallest in 32 bits
        // each, then the weight width and value width in 6 bits each.
        bool room = writeBits(0, 8) && writeBits(static_cast<uint32_t>(entries), 32) &&
                    writeBits(static_cast<uint32_t>(smallest), 32) &&
                    writeBits(static_cast<uint32_t>(weightBits), 6) && writeBits(static_cast<uint32_t>(width), 6);
        for (int32_t i = 0; i < entries && room; ++i) {
            // A weight equal to the one before is sent as a single 0 bit, so runs of equal weights
            // cost one bit per entry.
            if (i > 0 && srt[i].weight == srt[i - 1].weight) {
                room = writeBits(0, 1);
            } else {
                room = writeBits(1, 1) && writeBits(static_cast<uint32_t>(srt[i].weight), weightBits);
            }
            room = room && writeBits(static_cast<uint32_t>(srt[i].valueIndex), width);
        }
        for (uint64_t i = 0; i < count && room; ++i) {
            const uint64_t code = codeBits[static_cast<uint32_t>(symbols[i]) - static_cast<uint32_t>(smallest)];
            const int length = static_cast<int>(code >> codeLengthShift);
            const uint64_t bits = code & ((uint64_t(1) << codeLengthShift) - 1);
            // Codes reach 56 bits but writeBits takes at most 32, so long codes go in two pieces,
            // the low 32 bits first.
            if (length > 32)
                room = writeBits(static_cast<uint32_t>(bits), 32) &&
                       writeBits(static_cast<uint32_t>(bits >> 32), length - 32);
            else
                room = writeBits(static_cast<uint32_t>(bits), length);
        }
        // failure marks a failed allocation, after which neither form can be written.
        if (failure) {
            Release();
            return 0;
        }
        if (!room) {
            // Would reach the fixed form's size: that form is written instead.
            table = false;
            out.SetSize(start);
        }
    }
    if (!table && !writeFixed(symbols, count, smallest, width)) {
        Release();
        return 0;
    }
    flushWord();
    Release();
    if (failure)
        return 0;
    return out.count - start;
}

// ----------------------------------------------------------------- decoder

uint32_t EntropyCoder::readBits(int n) {
    // Reads n bits, lowest first, at bitPosition, at most 32; only the slow path can set failure.
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    // The fast path needs n bits left and eight whole bytes from bitPosition's byte; after the
    // shift of up to 7, at least 57 bits remain, which is enough for 32.
    if (bitPosition + n <= sourceBits && (bitPosition >> 3) + 8 <= (sourceBits + 7) >> 3) {
        uint64_t v;
        std::memcpy(&v, source + (bitPosition >> 3), 8);
        v >>= bitPosition & 7;
        bitPosition += n;
        return static_cast<uint32_t>(v & ((uint64_t(1) << n) - 1));
    }
    // Near the end bits come one at a time; those past sourceBits read as 0 and set failure, while
    // bitPosition still advances.
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t bit = 0;
        if (bitPosition < sourceBits)
            bit = (source[bitPosition >> 3] >> (bitPosition & 7)) & 1;
        else
            failure = true;
        value |= bit << i;
        ++bitPosition;
    }
    return value;
}

// Reads the header of a stream written by Encode and prepares decoding; true when the stream is
// usable. Only the data pointer is kept, so the bytes must stay readable while decoding.
bool EntropyCoder::InitDecoder(const uint8_t* data, int64_t size) {
    Release();
    source = data;
    // size * 8 is taken only when it cannot overflow; otherwise no bits are readable and the
    // header reads fail.
    sourceBits = data && size > 0 && size <= std::numeric_limits<int64_t>::max() / 8 ? size * 8 : 0;
    bitPosition = 0;
    failure = false;
    fixedWidth = 0;
    symbolCount = 0;
    offset = 0;
    weightLeft = 0;

    const uint32_t width = readBits(8);
    const uint32_t x = readBits(32);
    if (failure)
        return false;
    // A nonzero first byte is the fixed form. x is then the smallest symbol, and weightLeft is
    // made unlimited because the count is not stored.
    if (width != 0) {
        if (width > 32) {
            failure = true;
            return false;
        }
        fixedWidth = static_cast<int>(width);
        symbolCount = fixedWidth;
        offset = static_cast<int32_t>(x);
        weightLeft = std::numeric_limits<int64_t>::max();
        return true;
    }

    offset = static_cast<int32_t>(readBits(32));
    const int weightBits = static_cast<int>(readBits(6));
    const int valueBits = static_cast<int>(readBits(6));
    // Every entry takes at least a flag bit and its value index, so the
    // bits left bound the table.
    const int64_t left = sourceBits - bitPosition;
    // Example: 100 bits left with 7-bit values allow at most 100 / 8 = 12 entries; the upper bound
    // also keeps 2 * entries within int32 for the tree.
    if (failure || weightBits > 32 || valueBits > 32 || x < 1 || int64_t(x) > left / (1 + valueBits) ||
        x > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() / 2)) {
        failure = true;
        return false;
    }
    const int32_t entries = static_cast<int32_t>(x);
    srt = newArray<SymbolWeight>(static_cast<size_t>(entries));
    if (!srt) {
        dvnLog("Encode InitDecoder srt failed!\n");
        failure = true;
        return false;
    }
    int64_t total = 0;
    uint32_t weight = 0;
    // A set flag bit brings a new weight and a clear one repeats the previous weight; a clear flag
    // on the first entry leaves weight 0 and fails.
    for (int32_t i = 0; i < entries; ++i) {
        if (readBits(1))
            weight = readBits(weightBits);
        // Zero weights would leave a split without entries; weights above
        // the int range are not ones an encoder writes.
        if (weight == 0 || weight > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
            failure = true;
        srt[i].weight = static_cast<int32_t>(weight);
        srt[i].valueIndex = static_cast<int32_t>(readBits(valueBits));
        // total counts the symbols in the stream, since each weight is how often its value was
        // written; it becomes weightLeft.
        total += weight;
        if (failure) {
            Release();
            return false;
        }
    }
    symbolCount = entries;
    tree = newArray<CodeTreeNode>(2 * static_cast<size_t>(entries));
    if (!tree) {
        dvnLog("Encode InitDecoder tree failed!\n");
        Release();
        failure = true;
        return false;
    }
    nextNode = tree + 1;
    // The same sorted weights rebuild the encoder's tree, so each value gets back the code it was
    // written with.
    if (!buildCodeTree(0, entries, tree, total) || !buildLookup()) {
        Release();
        failure = true;
        return false;
    }
    weightLeft = total;
    return true;
}

namespace {

// The height of the tree below node, counted up to cap.
int heightUpTo(const EntropyCoder::CodeTreeNode* node, int cap) {
    struct At {
        const EntropyCoder::CodeTreeNode* node;
        int depth;
    };
    // Each popped node pushes its two children only below cap, so the stack holds about one
    // waiting sibling per level plus two new children.
    At stack[2 * maxLookupBits + 4];
    int top = 0;
    int height = 0;
    stack[top++] = At{node, 0};
    // The walk stops as soon as cap is reached; a single leaf gives 0.
    while (top > 0 && height < cap) {
        const At a = stack[--top];
        height = std::max(height, a.depth);
        if (a.node->child[0] && a.depth < cap) {
            stack[top++] = At{a.node->child[0], a.depth + 1};
            stack[top++] = At{a.node->child[1], a.depth + 1};
        }
    }
    return height;
}

}  // namespace

// Fills the entries of a table indexed by the next bits stream bits, lowest first, for the subtree
// below node; code holds the depth bits already taken.
void EntropyCoder::fillLookup(const CodeTreeNode* node, int depth, uint32_t code, int64_t table, int bits) {
    if (!node->child[0]) {
        // A leaf at depth d owns every entry whose low d bits equal its code. Example: bits 3,
        // depth 1 and code 1 fill entries 1, 3, 5 and 7, each marked length 1 so only that bit is
        // taken.
        for (uint32_t e = code; e < (uint32_t(1) << bits); e += uint32_t(1) << depth) {
            lookupKinds.data[table + e] = lookupInfo(leafValue, depth);
            lookupValues.data[table + e] = node->value;
        }
        return;
    }
    // An inner node at the table's full depth is marked as a walk from that node and queued, so
    // buildLookup may give it a further table.
    if (depth == bits) {
        const int64_t entry = table + code;
        lookupKinds.data[entry] = lookupInfo(walkFromNode, 0);
        // The node's index in tree, which nextSymbol turns back into a pointer.
        lookupValues.data[entry] = static_cast<int32_t>(node - tree);
        if (!pendingNodes.Append(PendingNode{node, entry}))
            failure = true;
        return;
    }
    fillLookup(node->child[0], depth + 1, code, table, bits);
    fillLookup(node->child[1], depth + 1, code | uint32_t(1) << depth, table, bits);
}

bool EntropyCoder::buildLookup() {
    // Codes longer than the first table continue in further tables while
    // these stay within a budget; beyond it they are walked.
    const int64_t budget = int64_t(1) << 17;
    // The first table spans the tree's height up to maxLookupBits, so a shallow tree gets a small
    // table; a single leaf gets one entry of length 0.
    lookupBits = heightUpTo(tree, maxLookupBits);
    pendingNodes.SetSize(0);
    if (!lookupKinds.SetSize(int64_t(1) << lookupBits, nullptr, true) ||
        !lookupValues.SetSize(int64_t(1) << lookupBits, nullptr, true)) {
        dvnLog("Encode InitDecoder tree failed!\n");
        return false;
    }
    fillLookup(tree, 0, 0, 0, lookupBits);
    // pendingNodes grows while it is walked, because further tables queue their own deep nodes;
    // all tables share the two arrays, each starting where the last one ended.
    for (int64_t i = 0; i < pendingNodes.count && !failure; ++i) {
        const PendingNode p = pendingNodes.data[i];
        const int bits = heightUpTo(p.node, maxLookupBits);
        const int64_t table = lookupKinds.count;
        const int64_t end = table + (int64_t(1) << bits);
        // A table that would pass the budget is skipped and its entry stays a walk from the node;
        // later, smaller tables may still fit.
        if (end > budget)
            continue;
        if (!lookupKinds.SetSize(end) || !lookupValues.SetSize(end))
            return false;
        // The entry now holds the table's width in its low bits and the table's start index in
        // lookupValues.
        lookupKinds.data[p.entry] = lookupInfo(furtherTable, bits);
        lookupValues.data[p.entry] = static_cast<int32_t>(table);
        fillLookup(p.node, 0, 0, table, bits);
    }
    pendingNodes.Clear();
    return !failure;
}

// Decodes one symbol from the cursor, leaving the coder untouched, so yieldsValues can look ahead
// with a copied cursor.
__attribute__((always_inline)) inline int32_t EntropyCoder::nextSymbol(BitCursor& cursor) const {
    // At least 32 bits are held after this: enough for a fixed width, or for one table of up to
    // maxLookupBits, with a refill before each further table.
    if (cursor.count < 32)
        cursor.refill();
    uint32_t valueIndex;
    if (fixedWidth) {
        valueIndex = static_cast<uint32_t>(cursor.buffer & ((uint64_t(1) << fixedWidth) - 1));
        cursor.take(fixedWidth);
    } else {
        const uint8_t* kinds = lookupKinds.data;
        const int32_t* values = lookupValues.data;
        int bits = lookupBits;
        int64_t entry = static_cast<int64_t>(cursor.buffer & ((uint64_t(1) << bits) - 1));
        uint8_t kind = kinds[entry];
        // Each further table takes the bits of the one before; its start index comes from values
        // and its width from the low six bits of the kind.
        while (kind >> 6 == furtherTable) {
            cursor.take(bits);
            if (cursor.count < 32)
                cursor.refill();
            bits = kind & 63;
            entry = values[entry] + static_cast<int64_t>(cursor.buffer & ((uint64_t(1) << bits) - 1));
            kind = kinds[entry];
        }
        // A leaf entry holds its code length within this table, so only those bits are taken, not
        // the whole table width.
        if (kind >> 6 == leafValue) {
            cursor.take(kind & 63);
            valueIndex = static_cast<uint32_t>(values[entry]);
        } else {
            // A walk takes the table's bits, then one bit per tree level, refilling whenever the
            // buffer runs empty.
            cursor.take(bits);
            const CodeTreeNode* node = tree + values[entry];
            while (node->child[0]) {
                if (cursor.count == 0)
                    cursor.refill();
                node = node->child[cursor.buffer & 1];
                cursor.take(1);
            }
            valueIndex = static_cast<uint32_t>(node->value);
        }
    }
    // The value index plus the smallest symbol, added unsigned so that wraparound gives back
    // negative symbols.
    return static_cast<int32_t>(valueIndex + static_cast<uint32_t>(offset));
}

// Neither a tree nor a fixed width means InitDecoder has not succeeded.
bool EntropyCoder::ready() {
    if (!failure && !tree && fixedWidth == 0)
        failure = true;
    return !failure;
}

// Hands the cursor's position back to bitPosition; a cursor that read past the end fails the
// stream.
bool EntropyCoder::endRead(const BitCursor& cursor) {
    bitPosition = cursor.consumed();
    if (bitPosition > sourceBits)
        failure = true;
    return !failure;
}

// An upper bound on the symbols still readable. A fixed width gives the whole widths left, so 100
// bits at width 8 give 12. A table symbol takes at least one bit, except in a one-symbol table,
// which costs no bits, so there only the weights bound it.
int64_t EntropyCoder::symbolsLeft() const {
    if (failure || (!tree && !fixedWidth))
        return 0;
    const int64_t bitsLeft = std::max<int64_t>(0, sourceBits - bitPosition);
    if (fixedWidth)
        return bitsLeft / fixedWidth;
    if (singleSymbol())
        return weightLeft;
    return std::min(weightLeft, bitsLeft);
}

// Tells, without changing the coder, whether the next symbols expand to at least count values; a
// negative symbol repeats the value before it that many times. Example: 7 then -3 gives 4 values.
bool EntropyCoder::yieldsValues(int64_t count) const {
    if (count <= 0)
        return true;
    if (failure || (!tree && !fixedWidth))
        return false;
    if (singleSymbol()) {
        // Only values, one a symbol; a repetition would have nothing before it.
        const int32_t symbol = static_cast<int32_t>(static_cast<uint32_t>(tree->value) + static_cast<uint32_t>(offset));
        return symbol >= 0 && weightLeft >= count;
    }
    BitCursor cursor(source, sourceBits, bitPosition);
    int64_t budget = weightLeft;
    int64_t values = 0;
    bool haveValue = false;
    // budget stops the look-ahead after as many symbols as the weights have left.
    while (values < count && budget-- > 0) {
        const int32_t symbol = nextSymbol(cursor);
        if (cursor.consumed() > sourceBits)
            return false;
        if (symbol >= 0) {
            haveValue = true;
            ++values;
        } else if (haveValue) {
            values += -static_cast<int64_t>(symbol);
        } else {
            return false;
        }
    }
    return values >= count;
}

// Decodes count raw symbols, negative ones included, and advances bitPosition; fails without
// reading when count exceeds symbolsLeft.
bool EntropyCoder::decodeSymbols(int32_t* symbols, int64_t count) {
    if (!ready())
        return false;
    // More symbols than the stream can hold would be read as zeros from
    // past its end, at the cost of one symbol each.
    if (count > symbolsLeft()) {
        failure = true;
        return false;
    }
    if (!fixedWidth)
        weightLeft -= count;
    // A table of one symbol reads no bits.
    if (singleSymbol()) {
        std::fill(symbols, symbols + count,
                  static_cast<int32_t>(static_cast<uint32_t>(tree->value) + static_cast<uint32_t>(offset)));
        return true;
    }
    BitCursor cursor(source, sourceBits, bitPosition);
    for (int64_t i = 0; i < count; ++i)
        symbols[i] = nextSymbol(cursor);
    return endRead(cursor);
}

// Returns 0 when decoding fails, which failure then records.
int32_t EntropyCoder::decodeSymbol() {
    int32_t symbol = 0;
    if (!decodeSymbols(&symbol, 1))
        return 0;
    return symbol;
}

// Decodes symbols until count values are put: a symbol s >= 0 puts base + s, and a negative one
// repeats the last value -s times. Repetitions beyond count stay in state for the next call.
// Example: base 10 with symbols 2, -3 and count 2 puts 12 twice and leaves 2 pending.
template <bool stopAtEnd, typename Put>
bool EntropyCoder::expand(int64_t count, int32_t base, ExpandState& state, Put put) {
    if (!ready())
        return false;
    BitCursor cursor(source, sourceBits, bitPosition);
    const uint32_t b = static_cast<uint32_t>(base);
    // The state lives in locals while the loop runs: stores through put
    // could otherwise alias it.
    int64_t pending = state.pendingRepeats;
    uint32_t last = state.last;
    bool haveLast = state.haveLast;
    int64_t budget = weightLeft;
    int64_t i = 0;
    bool good = true;
    // A table of one symbol reads no bits: its values, or repetitions, are
    // put a run at a time.
    const bool single = singleSymbol();
    const int32_t only =
        single ? static_cast<int32_t>(static_cast<uint32_t>(tree->value) + static_cast<uint32_t>(offset)) : 0;
    while (i < count) {
        // Repetitions left over from the last symbol or call are put first, as far as count
        // allows.
        if (pending > 0) {
            const int64_t n = std::min(pending, count - i);
            put(i, n, last);
            i += n;
            pending -= n;
            continue;
        }
        if (budget <= 0) {
            // The weights counted fewer symbols.
            good = false;
            break;
        }
        // With stopAtEnd the end is checked after every symbol; without it a stream past its end
        // fails only at endRead.
        const int32_t symbol = single ? only : nextSymbol(cursor);
        if (stopAtEnd && cursor.consumed() > sourceBits) {
            good = false;
            break;
        }
        if (symbol >= 0) {
            last = b + static_cast<uint32_t>(symbol);
            haveLast = true;
            if (single) {
                // With one symbol, every value the budget still allows is put at once, and budget
                // drops by the whole run.
                const int64_t n = std::min(count - i, budget);
                put(i, n, last);
                i += n;
                budget -= n;
                continue;
            }
            put(i, 1, last);
            ++i;
        } else if (haveLast) {
            pending = -static_cast<int64_t>(symbol);
        } else {
            // A repetition with nothing before it.
            good = false;
            break;
        }
        --budget;
    }
    state.pendingRepeats = pending;
    state.last = last;
    state.haveLast = haveLast;
    // In the fixed form weightLeft stays unlimited; budget then bounds only this call.
    if (!fixedWidth)
        weightLeft = budget;
    if (!endRead(cursor) || !good)
        failure = true;
    return !failure;
}

bool EntropyCoder::expandPiece(int32_t* values, int64_t count, int32_t base, ExpandState& state) {
    // Past the end of its bits a stream reads as zeros and fails once the
    // call ends: the symbols it makes meanwhile cost no more than the values
    // asked for, which the caller has made room for.
    return expand<false>(count, base, state, [values](int64_t at, int64_t n, uint32_t value) {
        if (n == 1)
            values[at] = static_cast<int32_t>(value);
        else
            std::fill(values + at, values + at + n, static_cast<int32_t>(value));
    });
}

bool EntropyCoder::expandRuns(int64_t count, int32_t base, ExpandState& state,
                              const std::function<void(uint32_t value, int64_t count)>& to) {
    // Nothing bounds the walk but the stream itself: it stops at its end.
    return expand<true>(count, base, state, [&to](int64_t, int64_t n, uint32_t value) { to(value, n); });
}

// Fills count values from a fresh state; leftover repetitions are logged and dropped, and the call
// still succeeds.
bool EntropyCoder::DecodeAndExpand(int32_t* values, int64_t count, int32_t base) {
    ExpandState state;
    if (!expandPiece(values, count, base, state))
        return false;
    if (state.pendingRepeats > 0)
        dvnLog("DecodeAndExpand - constant sequence longer than expected\n");
    return true;
}

}  // namespace DVNUtils
