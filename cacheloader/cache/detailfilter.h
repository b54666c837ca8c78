// The channel detail filter: per selected grid channel, edges are measured
// with a 3-D Sobel operator, world-anchored noise is added where they are
// strong, and the strong-edge voxels are smoothed in three passes with an
// edge-aware blur. The outer voxels of a channel are never touched.
#pragma once

#include <cstdint>

#include "cacheloader/cache/frame.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnparallel.h"
#include "cacheloader/foundation/geometry.h"

namespace DVNUtils {

// A 3x3x3 kernel; entry (i, j, k) is element i + 3j + 9k and weighs the
// voxel (x - 1 + i, y - 1 + j, z - 1 + k).
using Kernel3 = float[27];

// The kernel at an interior voxel, every neighbour whose absolute value is at
// most the threshold counting as the centre's value.
float applyThresholdedKernel(int64_t voxel, const float* channel, const Kernel3& kernel, const int32_t dims[3],
                             float threshold);

// 300.1 for channels whose first voxel and first voxel of the top layer
// average at least 5 in magnitude, else 0.01.
float detailNeighbourFloor(const float* channel, const int32_t dims[3]);

// The noise value in [0, 1) of a world position; the same position gives
// the same value in every frame.
float detailNoise(const OrvoUtils::Vector& world);

// Edge magnitudes of a channel (one float per voxel, kept for smoothing) and
// the noise. Each job takes the layers z = index + 1, then every job-count
// layers further. Run with Prepare and Run(pass).
class Sobel : public DvnParallel {
public:
    // Magnitudes from the unchanged channel.
    static constexpr int PassMagnitudes = 0;
    // Magnitudes again, from the changed channel, where they reach the edge
    // threshold.
    static constexpr int PassRefine = 1;
    // Noise where the magnitude reaches the edge threshold; runs after
    // PassMagnitudes has finished every layer, so that no magnitude depends
    // on when a neighbour layer received its noise.
    static constexpr int PassNoise = 2;

    const char* GetName() override;
    void Execute(Job* job) override;

    // Sizes the edge array to the channel; false when it cannot be had.
    bool Setup(float* channel, const int32_t dims[3], const OrvoUtils::Transform& gridTransform, float noiseAmount,
               float edgeThreshold);

    DvnArray<float, int64_t> edges;
    float* channel = nullptr;
    float neighbourFloor = 0.01f;
    int32_t dims[3] = {0, 0, 0};
    // Voxel position to world position: w = v * inverse + inverseTranslation.
    float inverse[3][3] = {};
    OrvoUtils::Vector inverseTranslation = {0, 0, 0};
    float noiseAmount = 0.0f;
    float edgeThreshold = 0.0f;
};

// One smoothing pass over the layers 1 .. nz - 2 (contiguous ranges): the
// voxels whose edge magnitude reaches the threshold, in voxel order, into the
// output list from each job's start index.
class MTSmooth : public DvnParallel {
public:
    const char* GetName() override;
    void Execute(Job* job) override;

    float* channel = nullptr;
    float edgeThreshold = 0.0f;
    float neighbourFloor = 0.01f;
    float smoothingFactor = 0.5f;
    DvnArray<float, int64_t> outputs;
    DvnArray<int64_t> startIndexes;  // per job
    int32_t dims[3] = {0, 0, 0};
    Sobel* sobel = nullptr;  // holds the edge magnitudes
};

// passes smoothing passes, the threshold growing by 1.2 after each; false
// when memory runs out (the channel keeps the passes done so far).
bool smoothChannel(MTSmooth& smoothing, int passes);

struct DetailFilterParameters {
    float edgeThreshold = 0.0f;
    float smoothingFactor = 0.5f;
    float noiseAmount = 0.1f;
    bool operator==(const DetailFilterParameters& o) const {
        return edgeThreshold == o.edgeThreshold && smoothingFactor == o.smoothingFactor && noiseAmount == o.noiseAmount;
    }
};

// Which channels are filtered and how.
struct DetailFilterSettings {
    // Results of selectGroups.
    static constexpr int Unchanged = 0;
    static constexpr int Changed = 1;
    // Changed, from no filter: a frame shown until now may be shared and must
    // be made private before it is filtered.
    static constexpr int ChangedFromOff = 2;

    uint32_t mask = 0;  // bit c filters channel c (0..22)
    DetailFilterParameters parameters[frameChannelCount];

    // Stores the mask and, for every set bit c, parameters c of triples.
    void setDetailFilterParameters(uint32_t newMask, const DetailFilterParameters* triples);
    // Selects channel groups, each channel taking its group's parameters:
    // temperature channel 1, smoke 2, colour 7 to 9, fuel 10, velocity 4 to 6.
    // Tells whether the filter changed against the selection before.
    int selectGroups(bool temperature, bool smoke, bool colour, bool fuel, bool velocity,
                     const DetailFilterParameters& temperatureParameters,
                     const DetailFilterParameters& smokeParameters, const DetailFilterParameters& colourParameters,
                     const DetailFilterParameters& fuelParameters,
                     const DetailFilterParameters& velocityParameters);
};

// Filters one channel in place; false when memory runs out.
bool filterChannel(float* channel, const int32_t dims[3], const OrvoUtils::Transform& gridTransform,
                   const DetailFilterParameters& parameters);

// Filters every selected channel (0..22) that the frame has, decoding it
// first. The frame's data is changed in place: it must not be shared.
void runDetailFilter(DravoniFrameData& frame, const DetailFilterSettings& settings);

}  // namespace DVNUtils
