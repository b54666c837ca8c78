// One simulation cache frame in memory: DravoniFrameData, the library's one
// implementation of IQuv.
//
// The cache reader and the run-time modules fill frames in place, so the
// order and widths of the fields below are a memory contract with the
// modules (checked by the static_asserts at the end). Critical sections are
// std::mutex, 40 bytes with g++ on x86-64.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cacheloader/cache/fileversion.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnstring.h"
#include "cacheloader/foundation/geometry.h"
#include "cacheloader/quvloader.h"

namespace DVNUtils {
template <int N>
class SGCompressor;
class MTComputeParticlesBbox;
}  // namespace DVNUtils

// Channel data that frames may share: the floats, then a count of holders.
// Allocated with new and released with releaseSharedFloats on both sides of
// the module boundary.
struct SharedFloatArray : DVNUtils::DvnArray<float, int64_t> {
    int32_t refCount = 1;
};

// A new array of n floats with one holder; null when the memory is not there.
SharedFloatArray* newSharedFloats(int64_t n);
// Drops the holder's count, deletes the array at 0 and clears the holder.
void releaseSharedFloats(SharedFloatArray*& holder);

// Ids of the grid channels with a fixed content.
enum GridChannel {
    GridLiquid = 1,
    GridSmoke = 2,
    GridSpeed = 3,
    GridVelocityX = 4,
    GridVelocityY = 5,
    GridVelocityZ = 6,
    GridRed = 7,
    GridGreen = 8,
    GridBlue = 9,
    GridFuel = 10,
    GridWavelet = 14,
    GridAdvectionX = 15,
    GridAdvectionY = 16,
    GridAdvectionZ = 17,
    GridPackedColour = 18,
    GridWaveletU = 19,
    GridWaveletV = 20,
    GridWaveletW = 21,
    GridViscosity = 22,
};

const int frameChannelCount = 32;
const int infoBlockSize = 392;

class DravoniFrameData : public IQuv {
public:
    class PGroup;

    // Flags word.
    static constexpr int32_t FlagBackup = 1;
    static constexpr int32_t FlagHeaderOnly = 4;
    static constexpr int32_t FlagNotShareable = 8;
    // Channel mask bit 31 marks a backup frame; it is no channel.
    static constexpr uint32_t MaskBackup = 0x80000000u;
    static constexpr int32_t groupTypeGridVelocity = 0x30000;

    DravoniFrameData();
    ~DravoniFrameData() override;
    DravoniFrameData(const DravoniFrameData&) = delete;
    DravoniFrameData& operator=(const DravoniFrameData&) = delete;

    // IQuv
    const float* getChannel(int channel) override;
    int hasChannel(int channel) override;
    void getDims(int out[3]) override;
    void getTransform(float out[12]) override;
    int getParticleGroupsCount() override;
    IDravoniFDPrtGroup* getParticleGroup(int index) override;
    IDravoniFDPrtGroup* getParticleGroupByName(const char* name) override;

    // Decodes the channel (0..31) when it is not yet; its holder, whose data
    // may still be empty.
    SharedFloatArray* DecodeChannel(int channel);
    void Reset(bool headerOnly);
    void Clear();
    // Velocity is kept whole or not at all: unless channels 4, 5 and 6 are
    // all there, the three are dropped.
    void KeepVelocityIfComplete();
    // Result codes: 0 loaded, 3 no path, unknown extension or not opened, 4
    // broken file (or one that kept changing while it was read); module
    // imports pass on theirs. The file stamp is that of the file read.
    int LoadFile(const char* path, const char* mapping, double frameTime, int64_t maxVoxels, bool noRetry,
                 bool headerOnly);
    // read, when given, receives the version of the file opened, taken
    // before it is read.
    int ImportQuv(const char* path, bool noRetry, bool headerOnly, FileVersion* read = nullptr);
    // Loads the file of a frame of a sequence: exactly that frame, or
    // without exact the nearest one found; 3 when there is none.
    int LoadSequenceFrame(int frame, const char* sequencePath, const char* mapping, bool exact, int64_t maxVoxels,
                          bool noRetry, bool headerOnly);
    // 0 written, 10 failed.
    int WriteCacheFile(const char* path, uint32_t maskValue);
    // Writes the frame under the file name of its frame number in the
    // pattern: an OpenVDB file through the module, else a cache file (up to
    // six tries).
    int SaveFrame(const char* pattern, uint32_t maskValue);
    DVNUtils::DvnString GetInfoText(const char* lineEnd, const char* linePrefix);

    // Value range of a channel over its decoded values, computed once.
    bool GetChannelRange(int channel, float* min, float* max);
    // min and max - min; (0, 1) and false without a range.
    bool GetChannelRangeSpan(int channel, float* min, float* span);
    // "(%.2f : %.2f)", empty without a range.
    DVNUtils::DvnString GetChannelRangeText(int channel);
    bool HasAnyGridChannel();
    // Every channel of bits 0..22 of the set is present.
    bool HasAllChannels(uint32_t channelBits);
    // count consecutive channels at cell (x, y, z), clamped into the grid; 0
    // for a channel without data.
    void GetCellValues(int firstChannel, int count, int x, int y, int z, float* out);
    void ClearAllChannels();
    void ClearChannel(int channel);
    // Exchanges the second and third columns of the transform, then negates
    // column axis; toggles axisSwap.
    void SwapAxes(int axis);
    // The grid (optionally with the particles) as an axis-aligned box in
    // world space.
    OrvoUtils::Box GetGridBounds(bool withParticles);

    // Samples count consecutive channels at a point in voxel coordinates;
    // zeros and false when the first of them has no data.
    bool SampleChannels(int firstChannel, int count, const float point[3], float* out);

    // Particles by group and index in it, or with group -1 by a running
    // index over all groups in order.
    bool ResolveParticle(int group, int index, int* groupOut, int* indexOut);
    // The particle's words of a channel, decoding first; null when there
    // are none.
    const uint32_t* GetParticleWords(int group, int index, int channel);
    // Each is zero when the particle has no such value; a transform, when
    // given, moves the position and turns the velocity.
    OrvoUtils::Vector GetParticlePosition(int group, int index, const OrvoUtils::Transform* transform);
    OrvoUtils::Vector GetParticleVelocity(int group, int index, const OrvoUtils::Transform* rotation);
    // factor times the size, 0.1 for a group without sizes.
    float GetParticleSize(int group, int index, float factor);
    uint32_t GetParticleAge(int group, int index);
    int64_t GetParticleId(int group, int index);
    // The group of that exact name, -1 when none.
    int FindGroup(const char* name);
    // 0 beyond the last group.
    int GetGroupParticleCount(int group);
    // The union of the boxes of every group's usable positions.
    OrvoUtils::Box GetParticlesBox();

    // Values inside infoBlock.
    double FrameTime() const;
    void SetFrameTime(double time);
    double SecondTime() const;
    void SetSecondTime(double time);
    int32_t StepNumber() const;
    void SetStepNumber(int32_t step);
    void AuxValue(unsigned char out[8]) const;
    void SetAuxValue(const unsigned char value[8]);

    // X * Y * Z; -1 for dimensions that cannot describe a grid.
    int64_t VoxelCount() const;

    int32_t flags;
    DVNUtils::DvnArray<int> writeBlocks[frameChannelCount];
    int* comprData;
    int32_t comprDataSzInts;
    uint32_t channelMask;
    DVNUtils::DvnArray<PGroup> groups;
    int32_t dims[3];
    int32_t frameNumber;
    int32_t version;
    unsigned char infoBlock[infoBlockSize];
    float record9Value;
    OrvoUtils::Transform gridTransform;
    float timeStep;
    OrvoUtils::Transform auxTransforms[3];
    SharedFloatArray* channels[frameChannelCount];
    float rangeMin[frameChannelCount];
    float rangeMax[frameChannelCount];
    int64_t channelOffsets[frameChannelCount];
    DVNUtils::SGCompressor<1>* decoders1[frameChannelCount];
    DVNUtils::SGCompressor<3>* decoders3[frameChannelCount];
    OrvoUtils::Box particleBox;
    std::mutex channelLocks[frameChannelCount];
    DVNUtils::DvnString infoText;
    DVNUtils::DvnString path;
    DVNUtils::DvnString mapping;
    int64_t fileStamp;
    float velocityScale;
    bool axisSwap;
    int32_t refCount;
    DVNUtils::MTComputeParticlesBbox* bboxJob;
    // The library's own, after the fields the modules know: the whole
    // version of the file a load read (the file stamp above is its time in
    // seconds); not known for a frame that no file gave.
    FileVersion fileVersion;
    // The channels whose blocks failed to decode for their data (bit c for
    // channel c): asked again, they fail at once, where each reader would
    // fill the whole grid again before the block failed once more. Cleared
    // with the blocks.
    std::atomic<uint32_t> damagedBlocks{0};

private:
    // One load of LoadFile; *read receives the version of the file read
    // (not known when the file could not be examined).
    int loadOnce(const char* path, const char* mapping, double frameTime, int64_t maxVoxels, bool noRetry,
                 bool headerOnly, FileVersion* read);
    // Finds and decodes the channel's block into its holder; under the
    // channel's lock.
    void decodeBlock(int channel);
    void decodeColours();
    bool coloursHeld();
    void deriveColours();
    void deriveSpeed();
};

// comprData blocks are [channel id][size in ints][payload]. A checked walk:
// the block of channel, or false when there is none or the walk meets a
// block that does not fit (*damaged then set).
bool findChannelBlock(const int* blocks, int64_t length, int channel, int64_t* payloadIndex, int64_t* payloadInts,
                      bool* damaged);

const float emptyBoxMin = 1e20f;
const float emptyBoxMax = -1e20f;
OrvoUtils::Box emptyBox();
// Widens into to take box in.
void uniteBoxes(OrvoUtils::Box& into, const OrvoUtils::Box& box);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(std::mutex) == 40, "a critical section is 40 bytes");
static_assert(offsetof(SharedFloatArray, refCount) == 40, "shared float array layout");
static_assert(offsetof(DravoniFrameData, flags) == 8 && offsetof(DravoniFrameData, writeBlocks) == 16 &&
                  offsetof(DravoniFrameData, comprData) == 1040 &&
                  offsetof(DravoniFrameData, comprDataSzInts) == 1048 &&
                  offsetof(DravoniFrameData, channelMask) == 1052 && offsetof(DravoniFrameData, groups) == 1056 &&
                  offsetof(DravoniFrameData, dims) == 1088 && offsetof(DravoniFrameData, frameNumber) == 1100 &&
                  offsetof(DravoniFrameData, version) == 1104 && offsetof(DravoniFrameData, infoBlock) == 1108 &&
                  offsetof(DravoniFrameData, record9Value) == 1500 &&
                  offsetof(DravoniFrameData, gridTransform) == 1504 && offsetof(DravoniFrameData, timeStep) == 1552 &&
                  offsetof(DravoniFrameData, auxTransforms) == 1556 && offsetof(DravoniFrameData, channels) == 1704 &&
                  offsetof(DravoniFrameData, rangeMin) == 1960 && offsetof(DravoniFrameData, rangeMax) == 2088 &&
                  offsetof(DravoniFrameData, channelOffsets) == 2216 &&
                  offsetof(DravoniFrameData, decoders1) == 2472 && offsetof(DravoniFrameData, decoders3) == 2728 &&
                  offsetof(DravoniFrameData, particleBox) == 2984 &&
                  offsetof(DravoniFrameData, channelLocks) == 3008 && offsetof(DravoniFrameData, infoText) == 4288 &&
                  offsetof(DravoniFrameData, path) == 4296 && offsetof(DravoniFrameData, mapping) == 4304 &&
                  offsetof(DravoniFrameData, fileStamp) == 4312 && offsetof(DravoniFrameData, velocityScale) == 4320 &&
                  offsetof(DravoniFrameData, axisSwap) == 4324 && offsetof(DravoniFrameData, refCount) == 4328 &&
                  offsetof(DravoniFrameData, bboxJob) == 4336 &&
                  offsetof(DravoniFrameData, fileVersion) == 4344,
              "frame layout shared with the run-time modules");
#pragma GCC diagnostic pop
