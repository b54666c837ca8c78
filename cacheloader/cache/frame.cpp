/*
 * Holds one simulation frame: the compressed grid blocks, the float arrays decoded from them on
 * demand, particle groups, an info block of fixed-offset values and the grid transform. LoadFile
 * and LoadSequenceFrame clear the frame, import the file by its extension, and read it again when
 * the file's version changes during the read. Channel readers go through DecodeChannel. It decodes
 * a block under that channel's mutex, turns the packed colour channel into red, green and blue,
 * and derives speed from the three velocity channels. A block that fails to decode for any reason
 * other than a memory shortfall is marked in damagedBlocks and is not decoded again. Ranges are
 * computed on first request and cached per channel.
 */
#include "cacheloader/cache/frame.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "cacheloader/cache/cachefile.h"
#include "cacheloader/cache/cacheio.h"
#include "cacheloader/cache/channelcodec.h"
#include "cacheloader/cache/fileenum.h"
#include "cacheloader/cache/fileversion.h"
#include "cacheloader/cache/particlegroup.h"
#include "cacheloader/foundation/dvnlog.h"
#include "utils/fileutils.h"

using DVNUtils::dvnLog;
using DVNUtils::DvnString;

namespace {

const char invalidCacheFile[] = "Invalid cache file!!!\n";

OrvoUtils::Transform identityTransform() {
    OrvoUtils::Transform t = {};
    t.a.x = 1.0f;
    t.b.y = 1.0f;
    t.c.z = 1.0f;
    return t;
}

float floatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A null or empty array counts as missing, so such a channel is decoded again on the next request.
bool hasData(const SharedFloatArray* holder) { return holder && holder->count > 0; }

}  // namespace

SharedFloatArray* newSharedFloats(int64_t n) {
    if (n < 0)
        return nullptr;
    SharedFloatArray* array = new (std::nothrow) SharedFloatArray;
    if (!array)
        return nullptr;
    if (!array->SetSize(n, nullptr, true)) {
        delete array;
        return nullptr;
    }
    return array;
}

// Drops one reference and deletes the array at zero. The caller's pointer is always nulled, so the
// slot reads as missing afterwards.
void releaseSharedFloats(SharedFloatArray*& holder) {
    if (!holder)
        return;
    if (--holder->refCount <= 0)
        delete holder;
    holder = nullptr;
}

OrvoUtils::Box emptyBox() {
    OrvoUtils::Box box;
    box.min = {emptyBoxMin, emptyBoxMin, emptyBoxMin};
    box.max = {emptyBoxMax, emptyBoxMax, emptyBoxMax};
    return box;
}

void uniteBoxes(OrvoUtils::Box& into, const OrvoUtils::Box& box) {
    into.min = {std::min(into.min.x, box.min.x), std::min(into.min.y, box.min.y), std::min(into.min.z, box.min.z)};
    into.max = {std::max(into.max.x, box.max.x), std::max(into.max.y, box.max.y), std::max(into.max.z, box.max.z)};
}

// The block list holds, for each block, an id, a size in ints, then that many payload ints.
// Example: {3,2,a,b,5,1,c}, length 7, channel 5. At i=0 the size 2 fits and the id is wrong, so i
// becomes 4. There the size 1 fits the 1 int left, giving payloadIndex 6 and payloadInts 1.
bool findChannelBlock(const int* blocks, int64_t length, int channel, int64_t* payloadIndex, int64_t* payloadInts,
                      bool* damaged) {
    *damaged = false;
    if (!blocks)
        return false;
    int64_t i = 0;
    // A single trailing int, with no room for a size, ends the search.
    while (i + 1 < length) {
        const int32_t id = blocks[i];
        const int64_t size = blocks[i + 1];
        // A size of zero or less ends the search without marking damage.
        if (size <= 0)
            return false;
        // A size reaching past the list's end marks the list damaged.
        if (size > length - i - 2) {
            *damaged = true;
            return false;
        }
        if (id == channel) {
            *payloadIndex = i + 2;
            *payloadInts = size;
            return true;
        }
        i += size + 2;
    }
    return false;
}

DravoniFrameData::DravoniFrameData()
    : flags(0),
      comprData(nullptr),
      comprDataSzInts(0),
      channelMask(0),
      dims{0, 0, 0},
      frameNumber(INT_MIN),
      version(0x7FFFFFFF),
      infoBlock{},
      record9Value(0.001f),
      gridTransform(identityTransform()),
      timeStep(0.0f),
      auxTransforms{},
      channels{},
      rangeMin{},
      rangeMax{},
      channelOffsets{},
      decoders1{},
      decoders3{},
      particleBox(emptyBox()),
      fileStamp(0),
      velocityScale(1.0f),
      axisSwap(false),
      refCount(0),
      bboxJob(nullptr) {
    Reset(false);
    flags = 0;
}

// Clear frees the compressed data and groups; the channel arrays and codecs are released after it.
DravoniFrameData::~DravoniFrameData() {
    Clear();
    for (int c = 0; c < frameChannelCount; ++c)
        releaseSharedFloats(channels[c]);
    ChannelCodec::deleteFrameCodecs(*this);
}

void DravoniFrameData::Reset(bool headerOnly) {
    // Reset leaves comprData, dims and gridTransform as they are. It sets the transforms, info
    // block, particle box, ranges and channel offsets to their start values and releases every
    // channel array.
    flags &= ~(FlagBackup | 2 | FlagHeaderOnly);
    if (headerOnly)
        flags |= FlagHeaderOnly;
    auxTransforms[0] = OrvoUtils::Transform{};
    auxTransforms[1] = OrvoUtils::Transform{};
    auxTransforms[2] = identityTransform();
    timeStep = floatOfBits(0x3D088889u);
    std::memset(infoBlock, 0, sizeof infoBlock);
    record9Value = 0.001f;
    particleBox = emptyBox();
    for (int c = 0; c < frameChannelCount; ++c) {
        releaseSharedFloats(channels[c]);
        rangeMin[c] = FLT_MAX;
        rangeMax[c] = -FLT_MAX;
        channelOffsets[c] = -1;
    }
    channelMask = 0;
    axisSwap = false;
    damagedBlocks = 0;
}

void DravoniFrameData::Clear() {
    DVNUtils::freeArray(comprData);
    comprData = nullptr;
    comprDataSzInts = 0;
    damagedBlocks = 0;
    groups.Clear();
    infoText.Assign("");
    for (auto& blocks : writeBlocks)
        blocks.Clear();
}

int64_t DravoniFrameData::VoxelCount() const {
    if (dims[0] < 0 || dims[1] < 0 || dims[2] < 0)
        return -1;
    int64_t n = 0;
    // Example: dims 2x3x4 give 24. Negative dims, an overflowing product, or more than
    // INT64_MAX/16 cells give -1. The bound keeps the n * 4 and n + 4 used by the decoders from
    // overflowing.
    if (__builtin_mul_overflow(static_cast<int64_t>(dims[0]), static_cast<int64_t>(dims[1]), &n) ||
        __builtin_mul_overflow(n, static_cast<int64_t>(dims[2]), &n) || n > INT64_MAX / 16)
        return -1;
    return n;
}

// --- IQuv -----------------------------------------------------------------

const float* DravoniFrameData::getChannel(int channel) {
    if (channel < 0 || channel >= frameChannelCount)
        return nullptr;
    SharedFloatArray* holder = DecodeChannel(channel);
    return hasData(holder) ? holder->data : nullptr;
}

int DravoniFrameData::hasChannel(int channel) {
    // The packed colour is never reported itself. Red, green and blue count as present when it is,
    // and speed counts when all three velocity channels are present.
    if (channel == GridPackedColour)
        return 0;
    const int bit = channel & 31;
    if (bit != 31 && (channelMask & (1u << bit)))
        return 1;
    if ((channel == GridRed || channel == GridGreen || channel == GridBlue) && (channelMask & (1u << GridPackedColour)))
        return 1;
    if (channel == GridSpeed && hasChannel(GridVelocityX) && hasChannel(GridVelocityY) && hasChannel(GridVelocityZ))
        return 1;
    return 0;
}

void DravoniFrameData::getDims(int out[3]) {
    if (out)
        std::memcpy(out, dims, sizeof dims);
}

void DravoniFrameData::getTransform(float out[12]) {
    if (out)
        std::memcpy(out, &gridTransform, sizeof gridTransform);
}

// The groups that hold positions; a group whose positions turn out damaged
// while hosts read the frame keeps its place (and reads as empty), so that
// an index names the same group for the frame's life.
int DravoniFrameData::getParticleGroupsCount() {
    int n = 0;
    for (int32_t i = 0; i < groups.count; ++i)
        if (groups.data[i].countsInFrame())
            ++n;
    return n;
}

IDravoniFDPrtGroup* DravoniFrameData::getParticleGroup(int index) {
    if (index < 0)
        return nullptr;
    for (int32_t i = 0; i < groups.count; ++i)
        if (groups.data[i].countsInFrame() && index-- == 0)
            return &groups.data[i];
    return nullptr;
}

IDravoniFDPrtGroup* DravoniFrameData::getParticleGroupByName(const char* name) {
    if (!name)
        return nullptr;
    // The name search covers every group, including those that do not count in the frame.
    for (int32_t i = 0; i < groups.count; ++i)
        if (std::strcmp(groups.data[i].name.CStr(), name) == 0)
            return &groups.data[i];
    return nullptr;
}

// --- Decoding -------------------------------------------------------------

SharedFloatArray* DravoniFrameData::DecodeChannel(int channel) {
    if (channel < 0 || channel >= frameChannelCount)
        return nullptr;
    SharedFloatArray* holder;
    {
        std::lock_guard<std::mutex> guard(channelLocks[channel]);
        // The block is decoded under this channel's lock, so concurrent readers decode it once.
        if (!hasData(channels[channel])) {
            decodeBlock(channel);
            // deriveColours releases the packed array once the colours are made.
            if (channel == GridPackedColour && hasData(channels[channel]))
                deriveColours();
            if (channel == GridSpeed && !hasData(channels[channel]))
                deriveSpeed();
        }
        holder = channels[channel];
    }
    // The colour's own lock is released before decodeColours. That call takes the packed-colour
    // lock and then each colour's lock, and holding a colour lock here would take them in the
    // opposite order.
    if (!hasData(holder) && channel >= GridRed && channel <= GridBlue) {
        decodeColours();
        std::lock_guard<std::mutex> guard(channelLocks[channel]);
        holder = channels[channel];
    }
    return holder;
}

// Readers of several colours may all arrive here: only the first decodes.
void DravoniFrameData::decodeColours() {
    std::lock_guard<std::mutex> guard(channelLocks[GridPackedColour]);
    if (coloursHeld())
        return;
    if (!hasData(channels[GridPackedColour]))
        decodeBlock(GridPackedColour);
    if (hasData(channels[GridPackedColour]))
        deriveColours();
}

bool DravoniFrameData::coloursHeld() {
    for (int c = GridRed; c <= GridBlue; ++c) {
        std::lock_guard<std::mutex> guard(channelLocks[c]);
        if (!hasData(channels[c]))
            return false;
    }
    return true;
}

void DravoniFrameData::decodeBlock(int channel) {
    // A block that failed before without a memory shortfall is not tried again.
    if (damagedBlocks & (1u << channel)) {
        dvnLog(invalidCacheFile);
        return;
    }
    int64_t at = 0;
    int64_t ints = 0;
    bool damaged = false;
    if (!findChannelBlock(comprData, comprDataSzInts, channel, &at, &ints, &damaged)) {
        if (damaged)
            dvnLog(invalidCacheFile);
        return;
    }
    const int64_t n = VoxelCount();
    const char* payload = reinterpret_cast<const char*>(comprData + at);
    const int64_t bytes = ints * 4;
    int64_t zipped = -1;
    // A packed-colour payload starts with a 64-bit compressed length, followed by the compressed
    // bytes.
    if (channel == GridPackedColour && bytes >= 8)
        std::memcpy(&zipped, payload, sizeof zipped);
    // The stream must lie inside its block and be able to fill every voxel:
    // dimensions are believed only as far as the block can fill them.
    const bool fits = n >= 0 && (channel == GridPackedColour
                                     ? zipped >= 0 && zipped <= bytes - 8 && zipCanHold(zipped, n * 4)
                                     : ChannelCodec::gridBlockHolds(*this, payload, bytes, n + 4));
    // The shortfall count is noted so that a failure caused by running out of memory does not mark
    // the block damaged, and a later call may try again.
    const uint64_t shortfalls = DVNUtils::memoryShortfalls();
    // The array has four floats beyond the voxels, zeroed below, that the grid decoder may fill.
    SharedFloatArray* holder = fits ? newSharedFloats(n + 4) : nullptr;
    bool decoded = false;
    if (holder) {
        std::memset(holder->data + n, 0, 4 * sizeof(float));
        if (channel == GridPackedColour) {
            int64_t produced = 0;
            // The inflated data must be exactly one 4-byte word per voxel.
            decoded = zipInflate(payload + 8, zipped, holder->data, n * 4, &produced) && produced == n * 4;
        } else {
            decoded = ChannelCodec::decodeGridBlock(*this, channel, payload, bytes, holder->data, n + 4);
        }
    }
    if (!decoded) {
        dvnLog(invalidCacheFile);
        if (holder && DVNUtils::memoryShortfalls() == shortfalls)
            damagedBlocks |= 1u << channel;
        releaseSharedFloats(holder);
        return;
    }
    // Any array already held is released before the new one takes the slot.
    releaseSharedFloats(channels[channel]);
    channels[channel] = holder;
}

void DravoniFrameData::deriveColours() {
    if (coloursHeld())
        return;
    SharedFloatArray* packed = channels[GridPackedColour];
    const int64_t n = VoxelCount();
    // Nothing is derived when the packed array holds fewer words than there are voxels.
    if (n < 0 || packed->count < n)
        return;
    SharedFloatArray* made[3] = {newSharedFloats(n), newSharedFloats(n), newSharedFloats(n)};
    if (made[0] && made[1] && made[2]) {
        const float scale = floatOfBits(0x3B808081u);  // 1/255
        for (int64_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, packed->data + i, sizeof w);
            // Red comes from bits 16 to 23 of each word, green from bits 8 to 15 and blue from
            // bits 0 to 7. Example: word 0x00FF8000 gives red 1, green 128/255 and blue 0.
            made[0]->data[i] = static_cast<float>((w >> 16) & 255) * scale;
            made[1]->data[i] = static_cast<float>((w >> 8) & 255) * scale;
            made[2]->data[i] = static_cast<float>(w & 255) * scale;
        }
        // Each colour is published under its own lock, and only where none
        // is held yet: a caller may already read an array that is there.
        for (int k = 0; k < 3; ++k) {
            std::lock_guard<std::mutex> guard(channelLocks[GridRed + k]);
            if (!hasData(channels[GridRed + k])) {
                releaseSharedFloats(channels[GridRed + k]);
                channels[GridRed + k] = made[k];
                made[k] = nullptr;
            }
        }
    }
    // Arrays that were not published are freed here, after a partial allocation failure or when a
    // colour was already present.
    for (auto& array : made)
        releaseSharedFloats(array);
    // Once past the size check, the packed array is dropped whether or not the colours were made.
    releaseSharedFloats(channels[GridPackedColour]);
}

void DravoniFrameData::deriveSpeed() {
    // This runs while DecodeChannel holds the speed lock; each velocity decode takes only its own
    // channel's lock.
    const SharedFloatArray* x = DecodeChannel(GridVelocityX);
    const SharedFloatArray* y = DecodeChannel(GridVelocityY);
    const SharedFloatArray* z = DecodeChannel(GridVelocityZ);
    const int64_t n = VoxelCount();
    if (!hasData(x) || !hasData(y) || !hasData(z) || n < 0 || x->count < n || y->count < n || z->count < n)
        return;
    SharedFloatArray* speed = newSharedFloats(n);
    if (!speed)
        return;
    for (int64_t i = 0; i < n; ++i)
        speed->data[i] = std::sqrt(x->data[i] * x->data[i] + y->data[i] * y->data[i] + z->data[i] * z->data[i]);
    releaseSharedFloats(channels[GridSpeed]);
    channels[GridSpeed] = speed;
}

// --- Loading ----------------------------------------------------------------

namespace {

// Reads of a file that is replaced or rewritten each time it is read.
const int readAttempts = 3;

}  // namespace

// A file replaced (or rewritten) while it is read gives a frame of a file
// the path no longer names, whose stamp would let later opens share it for
// good: such a file is read again, so that the frame and its stamp are of
// the file that the path names.
int DravoniFrameData::LoadFile(const char* filePath, const char* mappingText, double frameTime, int64_t maxVoxels,
                               bool noRetry, bool headerOnly) {
    int rc = 3;
    FileVersion read;
    for (int attempt = 1;; ++attempt) {
        // Each attempt starts from empty channels, reset ranges and no compressed data, so nothing
        // from an earlier read remains.
        for (int c = 0; c < frameChannelCount; ++c) {
            releaseSharedFloats(channels[c]);
            rangeMin[c] = FLT_MAX;
            rangeMax[c] = -FLT_MAX;
        }
        Clear();
        axisSwap = false;
        if (!filePath || !*filePath)
            return 3;
        rc = loadOnce(filePath, mappingText, frameTime, maxVoxels, noRetry, headerOnly, &read);
        // The loop stops on a failed load, an unknown version, or a version that still matches the
        // path's file after the read.
        if (rc != 0 || !read.known || read == fileVersionOf(filePath))
            break;
        // After readAttempts reads that each found the file changed, the load fails with 4.
        if (attempt == readAttempts) {
            dvnLog("[ERROR] %s changed each time it was read: not loaded\n", filePath);
            rc = 4;
            break;
        }
        dvnLog("%s changed while it was read: read again\n", filePath);
    }
    if (rc != 0) {
        // After a failure the path, stamp and version are cleared, so the frame claims no file.
        path.Assign("");
        fileStamp = 0;
        fileVersion = FileVersion();
    } else {
        path.Assign(filePath);
        // The stamp comes from the version taken before the read when it is known, otherwise from
        // the file system.
        fileStamp = read.known ? read.modified : OrvoUtils::getFileModificationTime(filePath);
        fileVersion = read;
    }
    return rc;
}

int DravoniFrameData::loadOnce(const char* filePath, const char* mappingText, double frameTime, int64_t maxVoxels,
                               bool noRetry, bool headerOnly, FileVersion* read) {
    // What a module opens is not seen: the path's file before the call
    // stands for it.
    *read = fileVersionOf(filePath);
    const char* dot = std::strrchr(filePath, '.');
    const char* extension = dot ? dot + 1 : "";
    const bool quv = std::strcmp(extension, "quv") == 0;
    if (quv)
        return ImportQuv(filePath, headerOnly || noRetry, headerOnly, read);
    // A header-only load of any extension other than quv goes through LoadFrameHeader.
    if (headerOnly)
        return CacheIO::LoadFrameHeader(filePath, this, mappingText, maxVoxels);
    if (std::strcmp(extension, "f3d") != 0 && std::strcmp(extension, "vdb") != 0)
        return 3;
    // Only f3d and vdb reach here, so the first letter is enough to tell them apart.
    const int rc = extension[0] == 'f' ? CacheIO::ImportViaF3DModule(filePath, this, mappingText, false)
                                       : CacheIO::ImportViaVDBModule(filePath, this, mappingText, false, maxVoxels);
    // The frame time is written into the info block only after a successful module import.
    if (rc == 0)
        SetFrameTime(frameTime);
    return rc;
}

int DravoniFrameData::LoadSequenceFrame(int frame, const char* sequencePath, const char* mappingText, bool exact,
                                        int64_t maxVoxels, bool noRetry, bool headerOnly) {
    // The frame is emptied first, so a failed lookup leaves it empty rather than holding the
    // previous file.
    ClearAllChannels();
    Clear();
    DravoniEnum::EnumFiles finder;
    finder.wantedFrame = frame;
    finder.exact = exact ? 1 : 0;
    // Mode 1 only considers files whose names the pattern rebuilds exactly.
    if (!sequencePath || !finder.Enumerate(sequencePath, 1) || finder.keptPath.Length() == 0)
        return 3;
    // The requested frame number is passed on as the frame time.
    return LoadFile(finder.keptPath.CStr(), mappingText, frame, maxVoxels, noRetry, headerOnly);
}

// --- Values inside infoBlock --------------------------------------------------

namespace {
// Byte offsets of values inside infoBlock. memcpy reads and writes them with no alignment
// requirement.
const int frameTimeAt = 8;
const int secondTimeAt = 16;
const int stepNumberAt = 348;
const int auxValueAt = 384;
}  // namespace

double DravoniFrameData::FrameTime() const {
    double t;
    std::memcpy(&t, infoBlock + frameTimeAt, sizeof t);
    return t;
}

void DravoniFrameData::SetFrameTime(double time) { std::memcpy(infoBlock + frameTimeAt, &time, sizeof time); }

double DravoniFrameData::SecondTime() const {
    double t;
    std::memcpy(&t, infoBlock + secondTimeAt, sizeof t);
    return t;
}

void DravoniFrameData::SetSecondTime(double time) { std::memcpy(infoBlock + secondTimeAt, &time, sizeof time); }

int32_t DravoniFrameData::StepNumber() const {
    int32_t step;
    std::memcpy(&step, infoBlock + stepNumberAt, sizeof step);
    return step;
}

void DravoniFrameData::SetStepNumber(int32_t step) { std::memcpy(infoBlock + stepNumberAt, &step, sizeof step); }

void DravoniFrameData::AuxValue(unsigned char out[8]) const { std::memcpy(out, infoBlock + auxValueAt, 8); }

void DravoniFrameData::SetAuxValue(const unsigned char value[8]) { std::memcpy(infoBlock + auxValueAt, value, 8); }

// --- Ranges, presence and other frame operations --------------------------

bool DravoniFrameData::GetChannelRange(int channel, float* min, float* max) {
    if (channel < 0 || channel >= frameChannelCount)
        return false;
    float lo;
    float hi;
    {
        // Readers of one frame may ask at once; the cached range is theirs to share.
        std::lock_guard<std::mutex> guard(channelLocks[channel]);
        lo = rangeMin[channel];
        hi = rangeMax[channel];
    }
    // A minimum above the maximum means the range has not been computed; it starts as FLT_MAX and
    // -FLT_MAX. Two readers may both compute it and store the same values.
    if (lo > hi) {
        const SharedFloatArray* holder = DecodeChannel(channel);
        if (!hasData(holder))
            return false;
        // The voxels only: a decoded channel carries four spare floats.
        const int64_t n = std::min<int64_t>(holder->count, VoxelCount());
        if (n <= 0)
            return false;
        // The scan runs outside the lock, over an array that the holder keeps.
        lo = holder->data[0];
        hi = holder->data[0];
        for (int64_t i = 1; i < n; ++i) {
            lo = std::min(lo, holder->data[i]);
            hi = std::max(hi, holder->data[i]);
        }
        std::lock_guard<std::mutex> guard(channelLocks[channel]);
        rangeMin[channel] = lo;
        rangeMax[channel] = hi;
    }
    if (min)
        *min = lo;
    if (max)
        *max = hi;
    return true;
}

bool DravoniFrameData::GetChannelRangeSpan(int channel, float* min, float* span) {
    float lo = 0.0f;
    float hi = 0.0f;
    if (!GetChannelRange(channel, &lo, &hi)) {
        *min = 0.0f;
        *span = 1.0f;
        return false;
    }
    *min = lo;
    *span = hi - lo;
    return true;
}

DvnString DravoniFrameData::GetChannelRangeText(int channel) {
    float lo = 0.0f;
    float hi = 0.0f;
    if (!GetChannelRange(channel, &lo, &hi))
        return DvnString();
    return DvnString(DvnString::Formatted, "(%.2f : %.2f)", static_cast<double>(lo), static_cast<double>(hi));
}

bool DravoniFrameData::HasAnyGridChannel() {
    // Goes through hasChannel, so red, green and blue held only as packed colour, or speed
    // derivable from velocity, count as present.
    for (int c = 0; c <= GridViscosity; ++c)
        if (hasChannel(c))
            return true;
    return false;
}

bool DravoniFrameData::HasAllChannels(uint32_t channelBits) {
    // Mask bits above GridViscosity are ignored; a mask of 0 gives true.
    for (int c = 0; c <= GridViscosity; ++c)
        if ((channelBits & (1u << c)) && !hasChannel(c))
            return false;
    return true;
}

void DravoniFrameData::GetCellValues(int firstChannel, int count, int x, int y, int z, float* out) {
    const int cell[3] = {x, y, z};
    int64_t at[3];
    // Each coordinate is clamped into the grid. Example: dims 4x4x4 and cell (5,-1,2) become
    // (3,0,2), giving index 3 + 4*(0 + 4*2) = 35.
    for (int axis = 0; axis < 3; ++axis)
        at[axis] = std::max<int64_t>(0, std::min<int64_t>(cell[axis], static_cast<int64_t>(dims[axis]) - 1));
    const int64_t index = at[0] + static_cast<int64_t>(dims[0]) * (at[1] + static_cast<int64_t>(dims[1]) * at[2]);
    for (int k = 0; k < count; ++k) {
        const int c = firstChannel + k;
        const SharedFloatArray* holder = c >= 0 && c < frameChannelCount ? channels[c] : nullptr;
        // Channels are read as they are held, without decoding, so a channel not yet decoded reads
        // as 0.
        out[k] = hasData(holder) && index < holder->count ? holder->data[index] : 0.0f;
    }
}

void DravoniFrameData::ClearAllChannels() {
    for (int c = 0; c < frameChannelCount; ++c)
        ClearChannel(c);
}

void DravoniFrameData::ClearChannel(int channel) {
    if (channel < 0 || channel >= frameChannelCount)
        return;
    releaseSharedFloats(channels[channel]);
    rangeMin[channel] = FLT_MAX;
    rangeMax[channel] = -FLT_MAX;
}

void DravoniFrameData::SwapAxes(int axis) {
    if (axis < 0 || axis > 2)
        return;
    // The b and c columns are always swapped, and then the column chosen by axis is negated.
    std::swap(gridTransform.b, gridTransform.c);
    OrvoUtils::Vector* column = axis == 0 ? &gridTransform.a : axis == 1 ? &gridTransform.b : &gridTransform.c;
    column->x = -column->x;
    column->y = -column->y;
    column->z = -column->z;
    axisSwap = !axisSwap;
}

OrvoUtils::Box DravoniFrameData::GetGridBounds(bool withParticles) {
    OrvoUtils::Box box;
    box.min = {0.0f, 0.0f, 0.0f};
    box.max = {static_cast<float>(dims[0]), static_cast<float>(dims[1]), static_cast<float>(dims[2])};
    const OrvoUtils::Box& p = particleBox;
    // The particle box is added only when it is non-empty on every axis.
    if (withParticles && p.min.x <= p.max.x && p.min.y <= p.max.y && p.min.z <= p.max.z)
        uniteBoxes(box, p);
    // M has the transform's vectors as columns: voxel = M p + offset.
    const OrvoUtils::Transform& t = gridTransform;
    const double m[3][3] = {{t.a.x, t.b.x, t.c.x}, {t.a.y, t.b.y, t.c.y}, {t.a.z, t.b.z, t.c.z}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A singular or non-finite transform gives the empty box.
    if (!std::isfinite(det) || det == 0.0)
        return emptyBox();
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            // Each entry is the cofactor of the transposed position divided by det. The cyclic row
            // and column indices supply the cofactor signs, giving the inverse of M.
            inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    OrvoUtils::Box out = emptyBox();
    for (int corner = 0; corner < 8; ++corner) {
        // Each corner of the voxel box, less the offset, is mapped through the inverse. Example: M
        // = 2I with zero offset and dims 4 gives a box from 0 to 2.
        const double v[3] = {(corner & 1 ? box.max.x : box.min.x) - static_cast<double>(t.o.x),
                             (corner & 2 ? box.max.y : box.min.y) - static_cast<double>(t.o.y),
                             (corner & 4 ? box.max.z : box.min.z) - static_cast<double>(t.o.z)};
        OrvoUtils::Vector w;
        float* axes[3] = {&w.x, &w.y, &w.z};
        for (int r = 0; r < 3; ++r)
            *axes[r] = static_cast<float>(inv[r][0] * v[0] + inv[r][1] * v[1] + inv[r][2] * v[2]);
        uniteBoxes(out, OrvoUtils::Box{w, w});
    }
    return out;
}

// --- Summary text -------------------------------------------------------------

namespace {

// 1000000 as "1 000 000".
DvnString groupedNumber(int64_t value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value < 0 ? -value : value));
    DvnString text(value < 0 ? "-" : "");
    const int length = static_cast<int>(std::strlen(digits));
    for (int i = 0; i < length; ++i) {
        // A space goes before each group of three digits counted from the right. Example: 1234567
        // has 7 digits, so spaces go before positions 1 and 4, giving "1 234 567".
        if (i > 0 && (length - i) % 3 == 0)
            text.AppendChar(' ');
        text.AppendChar(digits[i]);
    }
    return text;
}

}  // namespace

DvnString DravoniFrameData::GetInfoText(const char* lineEnd, const char* linePrefix) {
    if (!lineEnd)
        lineEnd = "";
    if (!linePrefix)
        linePrefix = "";
    DvnString text;
    // An invalid grid size is shown as 0 cells.
    text.Format("[GRID: %s cells, %dx%dx%d]", groupedNumber(VoxelCount() < 0 ? 0 : VoxelCount()).CStr(), dims[0],
                dims[1], dims[2]);
    text.Append(lineEnd);
    auto line = [&](const char* label, int rangeChannel) {
        text.Append(linePrefix);
        text.Append(label);
        if (rangeChannel >= 0)
            text.AppendString(GetChannelRangeText(rangeChannel));
        text.Append(lineEnd);
    };
    auto all = [&](int a, int b, int c) { return hasChannel(a) && hasChannel(b) && hasChannel(c); };
    if (hasChannel(GridLiquid))
        line("Liquid/Temperature ", GridLiquid);
    if (hasChannel(GridSmoke))
        line("Smoke ", GridSmoke);
    if (all(GridRed, GridGreen, GridBlue))
        line("RGB", -1);
    if (all(GridWaveletU, GridWaveletV, GridWaveletW))
        line("UVW", -1);
    if (hasChannel(GridWavelet))
        line("Wavelet", -1);
    // Velocity is shown with the range of the speed channel, which may be derived here.
    if (all(GridVelocityX, GridVelocityY, GridVelocityZ))
        line("Velocity ", GridSpeed);
    else if (hasChannel(GridSpeed))
        line("Speed ", GridSpeed);
    if (hasChannel(GridFuel))
        line("Fuel ", GridFuel);
    if (all(GridAdvectionX, GridAdvectionY, GridAdvectionZ))
        line("Advection Origin", -1);
    if (hasChannel(GridViscosity))
        line("Viscosity ", GridViscosity);
    if (groups.count >= 1) {
        text.Append("[PARTICLES]");
        text.Append(lineEnd);
        static const struct {
            int bit;
            const char* label;
        } labels[] = {{0, "Pos,"}, {1, "Vel,"}, {2, "Size,"}, {3, "Age,"}, {4, "RGB,"}, {10, "ID,"}, {17, "Viscosity,"}};
        for (int32_t g = 0; g < groups.count; ++g) {
            PGroup& group = groups.data[g];
            DvnString entry(DvnString::Formatted, "%s%s: %s ", linePrefix, group.name.CStr(),
                            groupedNumber(group.count).CStr());
            // A group with no particles, or one with a channel mask, lists its labelled channels.
            // Example: mask bits 0 and 1 give "(Pos,Vel)". When no labelled bit is set, only "("
            // is left, and it is replaced by nothing.
            if (group.count < 1 || group.channelMask != 0) {
                DvnString list("(");
                for (const auto& label : labels)
                    if (group.channelMask & (1u << label.bit))
                        list.Append(label.label);
                if (list.LastChar() == ',') {
                    list.Chop();
                    list.AppendChar(')');
                } else {
                    list.Assign("");
                }
                entry.AppendString(list);
            } else {
                entry.Append("(Not Exported)");
            }
            text.AppendString(entry);
            text.Append(lineEnd);
        }
    }
    if (flags & FlagBackup) {
        text.Append("* Backup Frame, can Restore From Here");
        text.Append(lineEnd);
    }
    if (infoText.Length() > 0) {
        text.AppendString(infoText);
        text.Append(lineEnd);
    }
    const int endLength = static_cast<int>(std::strlen(lineEnd));
    // The last line end is removed, so the text ends without one.
    if (endLength > 0 && text.Length() >= endLength &&
        std::strcmp(text.CStr() + text.Length() - endLength, lineEnd) == 0)
        text.Truncate(text.Length() - endLength);
    return text;
}
