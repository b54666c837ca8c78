#include "cacheloader/cache/sgcompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "cacheloader/cache/cachefile.h"
#include "cacheloader/cache/entropycoder.h"
#include "cacheloader/foundation/dvnlog.h"

namespace DVNUtils {

namespace {

const uint16_t oneStream = 0xFC01;
const uint16_t zoneTable = 0xFC02;
const uint16_t zoneTableToo = 0xFC03;
const uint8_t modeRaw = 0;
const uint8_t modeConstant = 1;
const uint8_t modeCoded = 2;

// Values are decoded and finished in pieces of this many, which stay in the
// processor's nearest cache.
const int64_t piece = 1024;

template <typename T>
T readLittle(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
bool append(DvnArray<char, int64_t>& out, const T* values, int64_t count) {
    const int64_t at = out.count;
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (!out.SetSize(at + bytes))
        return false;
    if (bytes > 0)
        std::memcpy(out.data + at, values, static_cast<size_t>(bytes));
    return true;
}

template <typename T>
bool append(DvnArray<char, int64_t>& out, T value) {
    return append(out, &value, 1);
}

bool exponentAllSet(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return (bits & 0x7F800000u) == 0x7F800000u;
}

// Passes of differences a coded grid may undo along each side over the whole
// grid whatever its stream's size: the orders real data is stored at.
const int64_t freePasses = 16;

// Where each pass of differences along a side of `length` units starts to
// change anything, the passes in the order they run (order down to 1); their
// count. Pass k adds each unit into the next from unit k on, so it changes
// nothing up to the first unit at or after k - 1 that holds a value other
// than 0; units before it are still as decoded. `holds(i)` tells whether
// unit i does. The side is looked at from its start, only as far as the
// first unit that holds past the order's.
template <typename Holds>
int passStarts(int64_t length, int order, Holds holds, int64_t* starts) {
    const int64_t top = std::min<int64_t>(order, length - 1);
    int64_t first = std::max<int64_t>(top - 1, 0);
    while (first < length && !holds(first))
        ++first;
    int count = 0;
    for (int64_t k = top; k >= 1; --k) {
        if (k < top && holds(k - 1))
            first = k - 1;
        if (first + 1 < length)
            starts[count++] = std::max(k, first + 1);
    }
    return count;
}

template <typename T>
bool allZero(const T* v, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        if (v[i] != 0)
            return false;
    return true;
}

int64_t cappedProduct(int64_t a, int64_t b) {
    const int64_t most = std::numeric_limits<int64_t>::max();
    return b != 0 && a > most / b ? most : a * b;
}

int64_t cappedSum(int64_t a, int64_t b) {
    const int64_t most = std::numeric_limits<int64_t>::max();
    return a > most - b ? most : a + b;
}

// What the passes of differences of n values along `sides` sides may cost
// (values added): 16 sweeps a side, and for each byte of the symbols as
// much as a stream of a bit a value would need.
int64_t passAllowance(int sides, int64_t n, int order, int64_t bytes) {
    return cappedProduct(sides, cappedSum(cappedProduct(freePasses, n), cappedProduct(8 * int64_t(order), bytes)));
}

// What the passes of differences along one side cost, told from which of
// its units hold a value other than 0, given as runs in order: the values
// themselves are not needed. The units lie along lines of `length`, each
// standing for `weight` values. Pass k adds into a line from the unit after
// the first one at or after k - 1 that holds to the line's end. The lines
// that hold anything are handed on, in order, as the units of the next side.
class SideCost {
public:
    SideCost(int64_t length, int order, int64_t weight, SideCost* next)
        : length(length), passes(std::min<int64_t>(order, length - 1)), weight(weight), next(next) {}

    // Units [from, to) of the whole side hold, after any held before.
    void hold(int64_t from, int64_t to) {
        const int64_t first = from / length;
        const int64_t last = (to - 1) / length;
        if (first == last) {
            holdInLine(first, from % length, (to - 1) % length + 1);
            return;
        }
        holdInLine(first, from % length, length);
        if (last - first > 1) {
            add(cappedProduct(last - first - 1, unitsAdded(0, passes)));
            if (next)
                next->hold(first + 1, last);
        }
        holdInLine(last, 0, (to - 1) % length + 1);
    }

    int64_t cost = 0;

private:
    // What passes k = j + 1 for j in [from, to) cost when unit j holds:
    // length - 1 - j units each.
    int64_t unitsAdded(int64_t from, int64_t to) const {
        return (to - from) * (length - 1) - (from + to - 1) * (to - from) / 2;
    }

    void holdInLine(int64_t at, int64_t from, int64_t to) {
        if (at != line) {
            line = at;
            counted = 0;
            if (next)
                next->hold(at, at + 1);
        }
        if (counted < passes) {
            // Each pass k = j + 1 not yet counted, for j before `from`,
            // starts after `from`.
            add(cappedProduct(std::min(from, passes) - counted, length - 1 - from));
            if (from < passes)
                add(unitsAdded(from, std::min(to, passes)));
        }
        counted = to;
    }

    void add(int64_t units) { cost = cappedSum(cost, cappedProduct(units, weight)); }

    const int64_t length;
    const int64_t passes;  // that change anything along a line
    const int64_t weight;
    SideCost* const next;
    int64_t line = -1;    // the line last held in
    int64_t counted = 0;  // its passes k <= counted are counted
};

// Hands the runs of the n values of the symbols that are not 0 to `side`;
// false when the symbols cannot be read as n values.
bool holdRuns(const uint8_t* symbols, int64_t bytes, int64_t n, int32_t base, SideCost& side) {
    EntropyCoder coder;
    if (!coder.InitDecoder(symbols, bytes))
        return false;
    EntropyCoder::ExpandState state;
    int64_t at = 0;
    int64_t from = -1;  // where the run not 0 being walked began
    const bool read = coder.expandRuns(n, base, state, [&](uint32_t value, int64_t count) {
        if (value != 0 && from < 0) {
            from = at;
        } else if (value == 0 && from >= 0) {
            side.hold(from, at);
            from = -1;
        }
        at += count;
    });
    if (read && from >= 0)
        side.hold(from, at);
    return read;
}

// What the passes of a coded sequence of n values cost; -1 when its symbols
// cannot be read.
int64_t sequencePassCost(const uint8_t* symbols, int64_t bytes, int64_t n, int32_t base, int order) {
    if (n == 0)
        return 0;
    SideCost values(n, order, 1, nullptr);
    return holdRuns(symbols, bytes, n, base, values) ? values.cost : -1;
}

// What undifferenceGrid's passes cost for a coded grid, along x, y and z;
// -1 when its symbols cannot be read.
int64_t gridPassCost(const uint8_t* symbols, int64_t bytes, const int32_t* dims, int32_t base, int order) {
    const int64_t nx = dims[0], ny = dims[1], nz = dims[2];
    if (nx * ny * nz == 0)
        return 0;
    SideCost planes(nz, order, nx * ny, nullptr);
    SideCost lines(ny, order, nx, &planes);
    SideCost voxels(nx, order, 1, &lines);
    if (!holdRuns(symbols, bytes, nx * ny * nz, base, voxels))
        return -1;
    return cappedSum(voxels.cost, cappedSum(lines.cost, planes.cost));
}

// Values of a side that stay in the processor's cache while every pass goes
// over them.
const int64_t inCache = 64 * 1024;

// Adds the row before into the row, eight at a time, in a form the compiler
// turns into vector adds.
void addRow(uint32_t* __restrict row, const uint32_t* __restrict before, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (int j = 0; j < 8; ++j)
            row[i + j] += before[i + j];
    for (; i < count; ++i)
        row[i] += before[i];
}

// G passes down a column of n values `stride` apart, each pass's sum in a
// register: sums[j * step] holds what pass j left in the value before, and
// what it leaves in the column's last one afterwards. A value is read and
// written once for all G passes, each adding into the next.
template <int G>
void addColumn(uint32_t* at, int64_t stride, int64_t n, uint32_t* sums, int64_t step) {
    uint32_t sum[G];
    for (int j = 0; j < G; ++j)
        sum[j] = sums[j * step];
    // Unrolled, so that the sums stay in registers and the loop's test
    // comes once every four values.
#pragma GCC unroll 4
    for (; n > 0; --n, at += stride) {
        uint32_t value = *at;
#pragma GCC unroll 8
        for (int j = 0; j < G; ++j)
            value = sum[j] += value;
        *at = value;
    }
    for (int j = 0; j < G; ++j)
        sums[j * step] = sum[j];
}

// Undoes `count` passes of differences along a side of `length` rows of
// `width` values, `stride` apart in memory (a line is a side of rows of one
// value): pass p adds each row into the next from row starts[p] on, a later
// pass starting no later. The side is read and written about once however
// many passes run: it is taken a stretch of rows that stays in the cache at
// a time, all passes over a stretch before the next. Each pass is walked
// from its own start only, which is the cost counted for it; the values it
// adds are added to `walked`.
void undoLongPasses(uint32_t* first, int64_t stride, int64_t length, int64_t width, const int64_t* starts, int count,
                    int64_t& walked) {
    if (width < 8) {
        // A few columns: each pass keeps its last row, a value a column,
        // which begins as the row before its start was decoded (nothing on
        // the side has changed yet); passes that cover the whole stretch go
        // down it eight at a time.
        uint32_t sums[256 * 7];
        for (int p = 0; p < count; ++p)
            for (int64_t i = 0; i < width; ++i)
                sums[p * width + i] = first[stride * (starts[p] - 1) + i];
        const int64_t rows = inCache / width;
        for (int64_t top = starts[count - 1]; top < length; top += rows) {
            const int64_t end = std::min(length, top + rows);
            int p = 0;
            for (; p < count && starts[p] > top; ++p) {
                if (starts[p] >= end)
                    continue;
                walked += (end - starts[p]) * width;
                for (int64_t i = 0; i < width; ++i)
                    addColumn<1>(first + stride * starts[p] + i, stride, end - starts[p], sums + p * width + i, 0);
            }
            walked += (end - top) * width * (count - p);
            for (int64_t i = 0; i < width; ++i) {
                uint32_t* at = first + stride * top + i;
                uint32_t* sum = sums + i;
                int q = p;
                for (; q + 8 <= count; q += 8)
                    addColumn<8>(at, stride, end - top, sum + q * width, width);
                if (q + 4 <= count) {
                    addColumn<4>(at, stride, end - top, sum + q * width, width);
                    q += 4;
                }
                for (; q < count; ++q)
                    addColumn<1>(at, stride, end - top, sum + q * width, 0);
            }
        }
        return;
    }
    // Blocks of at most 256 columns, of even widths. Each pass over a
    // stretch runs a row behind the pass before: it then finds the row
    // before its stretch as it left it, not yet changed by the passes after
    // it, and nothing but the grid is kept.
    const int64_t blocks = (width + 255) / 256;
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t column = width * b / blocks;
        const int64_t columns = width * (b + 1) / blocks - column;
        const int64_t rows = inCache / columns;
        for (int64_t top = starts[count - 1]; top < length + count - 1; top += rows) {
            for (int p = 0; p < count; ++p) {
                const int64_t begin = std::max(starts[p], top - p);
                const int64_t end = std::min(length, top + rows - p);
                if (begin >= end)
                    continue;
                walked += (end - begin) * columns;
                uint32_t* row = first + stride * begin + column;
                for (int64_t at = begin; at < end; ++at, row += stride)
                    addRow(row, row - stride, columns);
            }
        }
    }
}

// The same, a short and narrow side (as a line of a grid of many short
// ones) pass after pass where it is, with no bookkeeping to cost more than
// the walk.
inline void undoPasses(uint32_t* first, int64_t stride, int64_t length, int64_t width, const int64_t* starts,
                       int count, int64_t& walked) {
    if (count == 0)
        return;
    if (width >= 8 || length > 64) {
        undoLongPasses(first, stride, length, width, starts, count, walked);
        return;
    }
    for (int p = 0; p < count; ++p) {
        walked += (length - starts[p]) * width;
        for (int64_t i = 0; i < width; ++i) {
            uint32_t* at = first + stride * starts[p] + i;
            uint32_t sum = at[-stride];
            addColumn<1>(at, stride, length - starts[p], &sum, 0);
        }
    }
}

// Undoes the passes of differences of a grid, along x, y and z (each side's
// passes touch only its own lines, so the sides may go one after the other).
// A pass runs only over what it changes, so that a grid of a few values
// costs about a sweep however high its order. Undoing passes keeps a line,
// a row of a plane or a plane that holds only 0 so and any other not so, so
// the lines as decoded tell every side's cost at the start: false, with the
// grid untouched, when the passes would add more than `allowance` values or
// their bookkeeping finds no memory. The values the passes walk, which are
// the cost counted, go to `walked`.
bool undifferenceGrid(uint32_t* v, const int32_t* dims, int order, int64_t allowance, int64_t& walked) {
    const int64_t nx = dims[0], ny = dims[1], nz = dims[2];
    const int64_t plane = nx * ny;
    const int64_t lines = ny * nz;
    walked = 0;
    if (plane * nz == 0 || order == 0)
        return true;
    DvnArray<uint8_t, int64_t> lineHolds;
    DvnArray<uint8_t, int64_t> planeHolds;
    if (!lineHolds.SetSize(lines) || (ny > 1 && !planeHolds.SetSize(nz)))
        return false;
    // A plane of one line holds as its line does.
    const uint8_t* const planeHeld = ny > 1 ? planeHolds.data : lineHolds.data;
    int64_t starts[256];
    const auto xStarts = [&](const uint32_t* x) {
        return passStarts(nx, order, [&](int64_t i) { return x[i] != 0; }, starts);
    };
    const auto yStarts = [&](int64_t z) {
        return passStarts(ny, order, [&](int64_t y) { return lineHolds.data[y + ny * z] != 0; }, starts);
    };
    const auto zStarts = [&] { return passStarts(nz, order, [&](int64_t z) { return planeHeld[z] != 0; }, starts); };
    int64_t cost = 0;
    const auto add = [&](int count, int64_t length, int64_t unit) {
        for (int p = 0; p < count; ++p)
            cost += (length - starts[p]) * unit;
    };
    // A side of one voxel has no passes: its lines and planes are not gone
    // through one by one.
    if (nx == 1) {
        for (int64_t line = 0; line < lines; ++line)
            lineHolds.data[line] = v[line] != 0;
    } else {
        for (int64_t line = 0; line < lines; ++line) {
            const uint32_t* x = v + nx * line;
            lineHolds.data[line] = !allZero(x, nx);
            if (lineHolds.data[line])
                add(xStarts(x), nx, 1);
        }
    }
    for (int64_t z = 0; z < nz && ny > 1; ++z) {
        planeHolds.data[z] = !allZero(lineHolds.data + ny * z, ny);
        if (planeHolds.data[z])
            add(yStarts(z), ny, nx);
    }
    if (nz > 1)
        add(zStarts(), nz, plane);
    if (cost > allowance)
        return false;

    for (int64_t line = 0; line < lines && nx > 1; ++line) {
        if (!lineHolds.data[line])
            continue;
        uint32_t* x = v + nx * line;
        undoPasses(x, 1, nx, 1, starts, xStarts(x), walked);
    }
    for (int64_t z = 0; z < nz && ny > 1; ++z)
        if (planeHolds.data[z])
            undoPasses(v + plane * z, nx, ny, nx, starts, yStarts(z), walked);
    if (nz > 1)
        undoPasses(v, plane, nz, plane, starts, zStarts(), walked);
    return true;
}

}  // namespace

template <int N>
bool SGCompressor<N>::Zone::readBytes(void* to, int64_t n) {
    if (n < 0 || n > available - consumed)
        return false;
    if (n > 0)
        std::memcpy(to, source + consumed, static_cast<size_t>(n));
    consumed += n;
    return true;
}

template <int N>
SGCompressor<N>::SGCompressor(int threads, const DvnTopology* topology, const uint8_t* selection)
    : prepareThreads(threads),
      prepareTopology(topology),
      prepareSelection(selection) {}

template <int N>
SGCompressor<N>::~SGCompressor() {
    zones.Clear();
}

template <int N>
const char* SGCompressor<N>::GetName() {
    return "SGCompressor";
}

template <int N>
void SGCompressor<N>::Execute(Job* job) {
    for (int32_t i = job->index; i < zones.count; i += jobCount) {
        Zone& zone = zones.data[i];
        if (job->command == 0)
            zone.good = Compress(zone);
        else if (job->command == 1)
            zone.good = decodeStream(zone);
    }
}

template <int N>
bool SGCompressor<N>::planZones(const uint8_t* block, int64_t blockSize, float* output, int64_t capacity,
                                int64_t wanted, DvnArray<Zone>& zones) {
    if (!block || blockSize < 2 || capacity < 0 || wanted > capacity)
        return false;
    const uint16_t method = readLittle<uint16_t>(block);

    if (method == oneStream) {
        if (!zones.SetSize(1))
            return false;
        Zone& zone = zones.data[0];
        zone.source = block + 2;
        zone.available = blockSize - 2;
        zone.consumed = 0;
        zone.capacity = capacity;
        zone.required = wanted;
        zone.data = output;
        zone.walked = 0;
        zone.good = false;
        return true;
    }
    if (method != zoneTable && method != zoneTableToo)
        return false;

    if (blockSize < 4)
        return false;
    const int64_t count = readLittle<uint16_t>(block + 2);
    const int64_t tableEnd = 4 + 8 * count;
    if (tableEnd > blockSize)
        return false;
    const int64_t left = blockSize - tableEnd;
    const uint8_t* firsts = block + 4;
    const uint8_t* offsets = firsts + 4 * count;
    // The whole table is checked before any zone runs: zones in order, each
    // inside the block and the output, together covering the wanted values.
    for (int64_t i = 0; i < count; ++i) {
        const int64_t first = readLittle<int32_t>(firsts + 4 * i);
        const int64_t offset = readLittle<int32_t>(offsets + 4 * i);
        if (first < 0 || first >= capacity || offset < 0 || offset >= left)
            return false;
        if (i > 0 && (first <= readLittle<int32_t>(firsts + 4 * (i - 1)) ||
                      offset <= readLittle<int32_t>(offsets + 4 * (i - 1))))
            return false;
    }
    if (wanted > 0 && (count == 0 || readLittle<int32_t>(firsts) != 0))
        return false;
    if (!zones.SetSize(static_cast<int32_t>(count)))
        return false;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t first = readLittle<int32_t>(firsts + 4 * i);
        const int64_t offset = readLittle<int32_t>(offsets + 4 * i);
        const int64_t end = i + 1 < count ? readLittle<int32_t>(firsts + 4 * (i + 1)) : capacity;
        const int64_t streamEnd = i + 1 < count ? readLittle<int32_t>(offsets + 4 * (i + 1)) : left;
        Zone& zone = zones.data[i];
        zone.source = block + tableEnd + offset;
        zone.data = output ? output + first : nullptr;
        zone.available = streamEnd - offset;
        zone.capacity = end - first;
        zone.required = std::max<int64_t>(0, std::min(end, wanted) - first);
        // Each zone's stream opens with its own method code.
        zone.consumed = 2;
        zone.walked = 0;
        zone.good = false;
    }
    return true;
}

template <int N>
bool SGCompressor<N>::Decode(const uint8_t* block, int64_t blockSize, float* output, int64_t capacity,
                             int64_t wanted) {
    Prepare(prepareThreads, prepareTopology, prepareSelection);
    if (!output || !planZones(block, blockSize, output, capacity, wanted, zones))
        return false;
    if (readLittle<uint16_t>(block) == oneStream)
        return decodeStream(zones.data[0]);
    Run(1);
    bool good = true;
    for (int32_t i = 0; i < zones.count; ++i)
        good = good && zones.data[i].good;
    return good;
}

template <int N>
bool SGCompressor<N>::Holds(const uint8_t* block, int64_t blockSize, int64_t capacity, int64_t wanted) {
    DvnArray<Zone> zones;
    if (!planZones(block, blockSize, nullptr, capacity, wanted, zones))
        return false;
    for (int32_t i = 0; i < zones.count; ++i)
        if (!streamHolds(zones.data[i]))
            return false;
    return true;
}

template <int N>
bool SGCompressor<N>::readStreamHead(Zone& zone, uint8_t* mode, int32_t* count) {
    if (zone.consumed > zone.available || !zone.readBytes(mode, 1))
        return false;
    if (*mode != modeRaw && *mode != modeConstant)
        return *mode == modeCoded;
    return zone.readBytes(count, 4) && *count >= 0 && *count <= zone.capacity && *count >= zone.required;
}

template <int N>
bool SGCompressor<N>::streamHolds(Zone& zone) {
    uint8_t mode;
    int32_t n = 0;
    if (!readStreamHead(zone, &mode, &n))
        return false;
    if (mode != modeCoded)
        return (mode == modeRaw ? 4 * int64_t(n) : 4) <= zone.available - zone.consumed;
    const CodedHeader header = readCodedHeader(zone);
    if (!header.complete || header.count < 0 || header.count < zone.required)
        return false;
    EntropyCoder coder;
    if (!coder.InitDecoder(zone.source + zone.consumed, zone.available - zone.consumed))
        return false;
    // Passes that would cost more than the stream's bytes can be for are
    // refused before room is made for their values.
    const int64_t bytes = zone.available - zone.consumed;
    const int64_t allowance = passAllowance(N, header.count, header.order, bytes);
    if (cappedProduct(N * header.order, header.count) > allowance) {
        const uint8_t* symbols = zone.source + zone.consumed;
        const int64_t cost = N == 1 ? sequencePassCost(symbols, bytes, header.count, header.base, header.order)
                                    : gridPassCost(symbols, bytes, header.dims, header.base, header.order);
        if (cost < 0 || cost > allowance)
            return false;
    }
    // Room for as much as a zlib stream of these bytes could fill is made on
    // the header's word, as for the format's zlib blocks; walking the
    // symbols would cost a good part of the decode. More must be shown by
    // the symbols themselves, whose runs make up values beyond one a symbol.
    if (zipCanHold(zone.available - zone.consumed, header.count * 4))
        return true;
    return coder.yieldsValues(header.count);
}

template <int N>
typename SGCompressor<N>::CodedHeader SGCompressor<N>::readCodedHeader(Zone& zone) {
    CodedHeader h;
    bool read = zone.readBytes(&h.dims[0], 4);
    if (N == 3)
        read = read && zone.readBytes(&h.dims[1], 4) && zone.readBytes(&h.dims[2], 4);
    h.countRead = read;
    h.complete = read && zone.readBytes(&h.scale, 4) && zone.readBytes(&h.offset, 4) &&
                 zone.readBytes(&h.base, 4) && zone.readBytes(&h.order, 1);
    if (h.dims[0] < 0 || h.dims[1] < 0 || h.dims[2] < 0) {
        h.count = -1;
        return h;
    }
    // At most 2^93: the product is taken where it cannot overflow.
    const double product = double(h.dims[0]) * double(h.dims[1]) * double(h.dims[2]);
    h.count = product <= double(zone.capacity) ? int64_t(h.dims[0]) * h.dims[1] * h.dims[2] : -1;
    return h;
}

template <int N>
bool SGCompressor<N>::decodeStream(Zone& zone) {
    uint8_t mode;
    int32_t n = 0;
    if (!readStreamHead(zone, &mode, &n))
        return false;
    if (mode == modeCoded)
        return decodeCodedValues(zone);
    if (mode == modeRaw)
        return zone.readBytes(zone.data, 4 * int64_t(n));
    float value;
    if (!zone.readBytes(&value, 4))
        return false;
    std::fill(zone.data, zone.data + n, value);
    return true;
}

template <int N>
bool SGCompressor<N>::decodeCodedValues(Zone& zone) {
    const CodedHeader header = readCodedHeader(zone);
    if (header.dims[0] < 0 || header.dims[1] < 0 || header.dims[2] < 0)
        return false;
    const int64_t n = header.count;
    if (!header.complete) {
        dvnLog("Can't allocate %d MB for decompression",
               header.countRead && n >= 0 ? static_cast<int>(n >> 20) : 0);
        return false;
    }
    if (n < 0 || n < zone.required)
        return false;
    float offset = header.offset;
    const float scale = header.scale;
    const int32_t base = header.base;
    const uint8_t order = header.order;
    const int32_t* dims = header.dims;
    if (offset > 0 && offset < 1e-20f)
        offset = 0;
    // Copies whose address is never taken, so that the loops below keep
    // them in registers.
    const float add = offset;
    const float inverse = 1.0f / scale;

    EntropyCoder coder;
    if (!coder.InitDecoder(zone.source + zone.consumed, zone.available - zone.consumed))
        return false;
    EntropyCoder::ExpandState runs;

    if (N == 1) {
        // Decoded, undifferenced and scaled piece by piece; each pass of
        // differences carries its last value from piece to piece. Pass k
        // changes nothing up to the first value at or after k - 1 that is
        // not 0 (the values there are still as decoded), and starts there.
        int32_t values[piece];
        uint32_t carried[256] = {};
        bool started[256] = {};
        int waiting = order;
        const int64_t allowance = passAllowance(1, n, order, zone.available - zone.consumed);
        int64_t cost = 0;
        uint32_t* v = reinterpret_cast<uint32_t*>(values);
        for (int64_t at = 0; at < n; at += piece) {
            const int64_t length = std::min(piece, n - at);
            if (!coder.expandPiece(values, length, base, runs))
                return false;
            int64_t first = length;  // the first of these values not 0
            for (int64_t i = 0; waiting > 0 && i < length; ++i)
                if (v[i] != 0) {
                    first = i;
                    break;
                }
            for (int k = order; k >= 1; --k) {
                int64_t from = std::min<int64_t>(length, std::max<int64_t>(0, k - at));
                uint32_t last = carried[k];
                if (started[k]) {
                    for (int64_t i = 0; i < from; ++i)
                        last = v[i];
                } else {
                    if (first == length)
                        continue;
                    int64_t holder = std::max<int64_t>(first, k - 1 - at);
                    while (holder < length && v[holder] == 0)
                        ++holder;
                    if (holder == length)
                        continue;
                    started[k] = true;
                    --waiting;
                    last = v[holder];
                    from = holder + 1;
                }
                cost += length - from;
                if (cost > allowance) {
                    dvnLog("#SGCompressor: the difference passes of %d values cost more than their data can hold\n",
                           static_cast<int>(n));
                    return false;
                }
                for (int64_t i = from; i < length; ++i) {
                    last += v[i];
                    v[i] = last;
                }
                carried[k] = last;
            }
            float* out = zone.data + at;
            for (int64_t i = 0; i < length; ++i)
                out[i] = static_cast<float>(values[i]) * inverse + add;
        }
        zone.walked = cost;
    } else {
        // The values are decoded into the output itself, as integers of the
        // same size, and turned into floats in place: no second grid.
        int32_t* values = reinterpret_cast<int32_t*>(zone.data);
        if (!coder.expandPiece(values, n, base, runs))
            return false;
        const int64_t allowance = passAllowance(3, n, order, zone.available - zone.consumed);
        if (!undifferenceGrid(reinterpret_cast<uint32_t*>(values), dims, order, allowance, zone.walked)) {
            dvnLog("#SGCompressor: the difference passes of a %d x %d x %d grid cost more than its data can hold\n",
                   dims[0], dims[1], dims[2]);
            return false;
        }
        for (int64_t i = 0; i < n; ++i) {
            int32_t q;
            std::memcpy(&q, values + i, 4);
            const float f = static_cast<float>(q) * inverse + add;
            std::memcpy(zone.data + i, &f, 4);
        }
    }
    if (runs.pendingRepeats > 0)
        dvnLog("DecodeAndExpand - constant sequence longer than expected\n");
    zone.consumed += coder.bytesRead();
    return true;
}

template <int N>
int64_t SGCompressor<N>::encodeRuns(int32_t* values, int64_t count) {
    if (count <= 0)
        return 0;
    int64_t out = 1;
    int32_t last = values[0];
    int64_t repeats = 0;
    for (int64_t i = 1; i < count; ++i) {
        const int32_t v = values[i];
        if (v != last) {
            values[out++] = v;
            last = v;
            repeats = 0;
            continue;
        }
        ++repeats;
        if (repeats < 4) {
            values[out++] = v;
        } else if (repeats == 4) {
            // The three copies made so far become one run symbol.
            out -= 3;
            values[out++] = -4;
        } else {
            --values[out - 1];
        }
    }
    return out;
}

template <int N>
bool SGCompressor<N>::Compress(Zone& zone) {
    if (!zone.output)
        return false;
    DvnArray<char, int64_t>& out = *zone.output;
    if (N == 3) {
        // The grid form's differences run along three axes; no stream of it
        // is ever written.
        dvnLog("#SGCompressor<3> writes no streams\n");
        out.SetSize(0);
        return false;
    }
    if (out.capacity < 100000 && !out.SetSize(100000, nullptr, true))
        return false;
    out.SetSize(0);
    const uint8_t code[2] = {0x01, 0xFC};
    const int32_t count = std::max(zone.count, 0);
    const float* values = zone.data;
    if (!append(out, code, 2))
        return false;

    float low = count > 0 ? values[0] : 0.0f;
    float high = low;
    for (int32_t i = 0; i < count; ++i) {
        const float v = values[i];
        if (exponentAllSet(v)) {
            low = high = 0;
            break;
        }
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const auto writeRaw = [&] {
        out.SetSize(2);
        return append(out, modeRaw) && append(out, count) && append(out, values, count);
    };
    bool good;
    if (std::fabs(high - low) < 1e-20f) {
        good = append(out, modeConstant) && append(out, count) && append(out, low);
    } else if (zone.bits >= 20) {
        good = writeRaw();
    } else if (zone.order < 0 || zone.order > 255) {
        dvnLog("#SGCompressor: %d difference passes cannot be stored\n", zone.order);
        good = false;
    } else {
        const float rangeMin = zone.min == FLT_MAX ? low : zone.min;
        const float rangeMax = zone.max == -FLT_MAX ? high : zone.max;
        if (!zone.work.SetSize(count)) {
            dvnLog("Can't allocate %d MB for compression", count >> 20);
            out.SetSize(0);
            return false;
        }
        const float scale =
            zone.bits < 1 ? 1.0f / zone.step : std::ldexp(1.0f, zone.bits) / (rangeMax - rangeMin);
        // Values that do not fit the integers (a given range narrower than
        // the data, a tiny step) are kept raw instead.
        bool fits = std::isfinite(scale);
        int32_t* w = zone.work.data;
        for (int32_t i = 0; i < count && fits; ++i) {
            const float q = std::floor((values[i] - rangeMin) * scale + 0.5f);
            fits = q >= -2147483648.0f && q < 2147483648.0f;
            w[i] = fits ? static_cast<int32_t>(q) : 0;
        }
        uint32_t* u = reinterpret_cast<uint32_t*>(w);
        for (int32_t k = 0; k < zone.order && fits; ++k)
            for (int32_t i = count - 1; i >= k + 1; --i)
                u[i] -= u[i - 1];
        int32_t base = 0;
        if (fits && count > 0) {
            base = *std::min_element(w, w + count);
            const int32_t top = *std::max_element(w, w + count);
            // Symbols at or above 0 are values; the rest are runs.
            fits = int64_t(top) - base <= std::numeric_limits<int32_t>::max();
        }
        if (!fits) {
            good = writeRaw();
        } else {
            for (int32_t i = 0; i < count; ++i)
                u[i] -= static_cast<uint32_t>(base);
            const uint8_t order = static_cast<uint8_t>(zone.order);
            good = append(out, modeCoded) && append(out, count) && append(out, scale) && append(out, rangeMin) &&
                   append(out, base) && append(out, order);
            const int64_t symbols = encodeRuns(w, count);
            EntropyCoder coder;
            good = good && (symbols == 0 || coder.Encode(w, static_cast<uint64_t>(symbols), out) > 0);
        }
    }
    if (!good)
        out.SetSize(0);
    return good;
}

template class SGCompressor<1>;
template class SGCompressor<3>;

}  // namespace DVNUtils
