/*
 * Roughens and smooths the detail of a grid channel in place, with per-channel settings from
 * DetailFilterSettings. filterChannel runs a Sobel job set that stores a gradient magnitude for
 * each interior voxel, optionally adds position-seeded noise to voxels whose magnitude reaches the
 * edge threshold, and then measures those voxels again. MTSmooth then replaces edge voxels with a
 * weighted neighbourhood average over three passes, each using a threshold 1.2 times higher.
 * Sobel::edges is the state the two job sets share, and smoothChannel's counting must select
 * exactly the voxels that MTSmooth::Execute selects.
 */
#include "cacheloader/cache/detailfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cacheloader/cache/gridinterpolation.h"
#include "cacheloader/foundation/dvnlog.h"

namespace DVNUtils {

namespace {

// sobel[d] differentiates along axis d with weights -1, 0, 1 and weights the other two axes 1, 2,
// 1; smoothing weights x and y 1, 2, 1 and z 0.5, 1, 0.5. The index i + 3j + 9k runs x fastest,
// like the channel.
struct Kernels {
    Kernel3 sobel[3];
    Kernel3 smoothing;
    Kernels() {
        const float derivative[3] = {-1, 0, 1};
        const float sobelWeight[3] = {1, 2, 1};
        const float smoothZ[3] = {0.5f, 1, 0.5f};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    const int at = i + 3 * j + 9 * k;
                    sobel[0][at] = derivative[i] * sobelWeight[j] * sobelWeight[k];
                    sobel[1][at] = sobelWeight[i] * derivative[j] * sobelWeight[k];
                    sobel[2][at] = sobelWeight[i] * sobelWeight[j] * derivative[k];
                    smoothing[at] = sobelWeight[i] * sobelWeight[j] * smoothZ[k];
                }
    }
};

const Kernels& kernels() {
    static const Kernels made;
    return made;
}

// Sum of the smoothing kernel's weights, 4 × 4 × 2 = 32; adding the centre weight to the divisor
// keeps a constant region's value.
const float smoothingKernelSum = 32.0f;
const float minimumNoise = 1e-5f;

bool hasInterior(const int32_t dims[3]) { return dims[0] >= 3 && dims[1] >= 3 && dims[2] >= 3; }

float edgeMagnitude(int64_t voxel, const float* channel, const int32_t dims[3], float floor) {
    const Kernels& k = kernels();
    const float gx = applyThresholdedKernel(voxel, channel, k.sobel[0], dims, floor);
    const float gy = applyThresholdedKernel(voxel, channel, k.sobel[1], dims, floor);
    const float gz = applyThresholdedKernel(voxel, channel, k.sobel[2], dims, floor);
    return std::sqrt(gx * gx + gy * gy + gz * gz) * 0.19245009f;  // 1 / sqrt(27)
}

// What the processor's truncating conversion gives: the lowest int for a
// value that does not fit (NaN included).
int32_t truncateToInt32(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Takes sin of s arithmetically shifted right by 16 and returns the upper 32 bits of the double's
// bit pattern, which hold its sign, exponent and leading mantissa bits.
uint64_t upperSineBits(uint64_t s) {
    const double sine = std::sin(static_cast<double>(static_cast<int64_t>(s) >> 16));
    uint64_t bits;
    std::memcpy(&bits, &sine, sizeof bits);
    return bits >> 32;
}

}  // namespace

// The voxel must be interior, because neighbours are read with no bounds checks. A neighbour whose
// magnitude is at most threshold enters the sum as the centre value, so near-empty space adds no
// gradient: with centre 2 and threshold 0.01, a neighbour of 0.005 counts as 2.
float applyThresholdedKernel(int64_t voxel, const float* channel, const Kernel3& kernel, const int32_t dims[3],
                             float threshold) {
    const int64_t nx = dims[0];
    const int64_t layer = nx * dims[1];
    const float centre = channel[voxel];
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                float v = channel[voxel + (i - 1) + nx * (j - 1) + layer * (k - 1)];
                if (std::fabs(v) <= threshold)
                    v = centre;
                sum += kernel[i + 3 * j + 9 * k] * v;
            }
    return sum;
}

float detailNeighbourFloor(const float* channel, const int32_t dims[3]) {
    // top indexes voxel (0, 0, nz - 1); the mean of that voxel and voxel 0 chooses the floor, so
    // values 6 and 4 average 5 and give 300.1.
    const int64_t top = int64_t{dims[0]} * dims[1] * (dims[2] - 1);
    return std::fabs((channel[0] + channel[top]) / 2) >= 5.0f ? 300.1f : 0.01f;
}

// Depends only on the world position, so a point always gets the same value. The position is
// truncated to an integer seed, put through four multiply-add rounds (the first three fold in sine
// bits and keep 48 bits), and 30 bits of the result are scaled to a fraction.
float detailNoise(const OrvoUtils::Vector& world) {
    const float mixed = world.y * 13757.0f + world.x * 79367.0f + world.z * 609221.0f;
    uint64_t s = static_cast<uint64_t>(static_cast<int64_t>(truncateToInt32(mixed)));
    for (int round = 0; round < 4; ++round) {
        s = s * 25214903917ull + 11;
        if (round < 3)
            s = (upperSineBits(s) + s) & 0xFFFFFFFFFFFFull;
    }
    const uint64_t bits = ((upperSineBits(s) + s) >> 18) & 0x3FFFFFFFull;
    return static_cast<float>(static_cast<double>(bits) * 9.313225746154785e-10);
}

// --- Sobel ------------------------------------------------------------------

const char* Sobel::GetName() { return "MTSobel"; }

// Fails on a null channel, a voxel count of zero or less, or a failed allocation; edges starts at
// zero, and border voxels keep that value.
bool Sobel::Setup(float* values, const int32_t size[3], const OrvoUtils::Transform& gridTransform, float noise,
                  float threshold) {
    channel = values;
    std::copy(size, size + 3, dims);
    noiseAmount = noise;
    edgeThreshold = threshold;
    const int64_t voxels = int64_t{dims[0]} * dims[1] * dims[2];
    const float zero = 0.0f;
    edges.Clear();
    if (!values || voxels <= 0 || !edges.SetSize(voxels, &zero, true))
        return false;
    neighbourFloor = detailNeighbourFloor(values, dims);

    // The transform takes a world row vector p to p * M + T, M's rows being
    // a, b and c; its inverse takes voxels back to the world.
    const OrvoUtils::Vector rows[3] = {gridTransform.a, gridTransform.b, gridTransform.c};
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
        m[i][0] = rows[i].x;
        m[i][1] = rows[i].y;
        m[i][2] = rows[i].z;
    }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3] = {};
    // A singular matrix leaves inv at zero, so every voxel maps to the origin and all voxels get
    // the same noise.
    if (det != 0.0) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Cofactor of (j, i) over the determinant.
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                // Rows and columns taken cyclically after j and i give the signed cofactor, so no
                // (-1)^(i+j) factor is needed.
                inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
            }
    }
    const double t[3] = {gridTransform.o.x, gridTransform.o.y, gridTransform.o.z};
    double translation[3];
    for (int j = 0; j < 3; ++j) {
        // From p * M + T = v it follows that p = (v - T) * M⁻¹, so the voxel-to-world offset is -T
        // * M⁻¹.
        translation[j] = -(t[0] * inv[0][j] + t[1] * inv[1][j] + t[2] * inv[2][j]);
        for (int i = 0; i < 3; ++i)
            inverse[i][j] = static_cast<float>(inv[i][j]);
    }
    inverseTranslation = {static_cast<float>(translation[0]), static_cast<float>(translation[1]),
                          static_cast<float>(translation[2])};
    return true;
}

// Job n handles interior layers n + 1, n + 1 + jobCount, and so on. The magnitude pass writes
// every interior voxel; the refine and noise passes touch only voxels already at the threshold.
// Noise writes only its own voxel and reads no neighbours.
void Sobel::Execute(Job* job) {
    if (!channel || !hasInterior(dims) || edges.count < int64_t{dims[0]} * dims[1] * dims[2])
        return;
    const int64_t nx = dims[0], ny = dims[1], nz = dims[2];
    const int pass = job->command;
    if (pass == PassNoise && noiseAmount < minimumNoise)
        return;
    for (int64_t z = job->index + 1; z < nz - 1; z += std::max(jobCount, 1)) {
        for (int64_t y = 1; y < ny - 1; ++y) {
            for (int64_t x = 1; x < nx - 1; ++x) {
                const int64_t i = x + nx * (y + ny * z);
                float& edge = edges.data[i];
                if (pass == PassMagnitudes) {
                    edge = edgeMagnitude(i, channel, dims, neighbourFloor);
                } else if (edge >= edgeThreshold) {
                    if (pass == PassRefine) {
                        edge = edgeMagnitude(i, channel, dims, neighbourFloor);
                    } else if (pass == PassNoise) {
                        const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                        const OrvoUtils::Vector world = {
                            fx * inverse[0][0] + fy * inverse[1][0] + fz * inverse[2][0] + inverseTranslation.x,
                            fx * inverse[0][1] + fy * inverse[1][1] + fz * inverse[2][1] + inverseTranslation.y,
                            fx * inverse[0][2] + fy * inverse[1][2] + fz * inverse[2][2] + inverseTranslation.z};
                        const float v = channel[i];
                        // v = 10, noiseAmount 0.2 and noise 0.75 give 10 + 0.25 × 0.2 × 10 = 10.5.
                        channel[i] = v + (detailNoise(world) - 0.5f) * noiseAmount * v;
                    }
                }
            }
        }
    }
}

// --- Smoothing --------------------------------------------------------------

const char* MTSmooth::GetName() { return "MTSmooth"; }

// Each job smooths its layers and writes them to outputs starting at startIndexes[job->index], the
// number of selected voxels in earlier layers, so jobs fill disjoint slices. channel is only read
// during the run, so every voxel is smoothed from values taken before the pass.
void MTSmooth::Execute(Job* job) {
    if (!channel || !sobel || job->index < 0 || job->index >= startIndexes.count)
        return;
    const int64_t nx = dims[0], ny = dims[1];
    const float* edges = sobel->edges.data;
    const Kernel3& kernel = kernels().smoothing;
    int64_t out = startIndexes.data[job->index];
    int finished = 0;
    for (int64_t layer = job->rangeStart; layer < job->rangeEnd; ++layer) {
        const int64_t z = layer + 1;
        for (int64_t y = 1; y < ny - 1; ++y) {
            for (int64_t x = 1; x < nx - 1; ++x) {
                const int64_t i = x + nx * (y + ny * z);
                const float g = edges[i];
                // The negated >= also skips a NaN magnitude; this test must match the counting in
                // smoothChannel.
                if (!(g >= edgeThreshold))
                    continue;
                const float h = channel[i];
                const float threshold = std::max(std::fabs(h * smoothingFactor), neighbourFloor);
                // The centre counts smoothingFactor times more, so that a
                // constant region keeps its value.
                const float o = (applyThresholdedKernel(i, channel, kernel, dims, threshold) + smoothingFactor * h) /
                                (smoothingFactor + smoothingKernelSum);
                float value = o;
                if (edgeThreshold >= 1e-4f) {
                    // e = 0.5 and g = 0.6 give w = 0.2, so the value is 0.8h + 0.2o; g ≥ 1.0 gives
                    // the full smoothed value. A threshold below 1e-4 skips the ramp and avoids
                    // dividing by it.
                    const float w = std::min((g - edgeThreshold) / edgeThreshold, 1.0f);
                    value = (1 - w) * h + w * o;
                }
                if (out < outputs.count)
                    outputs.data[out++] = value;
            }
        }
        ++finished;
        if (IsAborted())
            return;
        if (job->index == 0)
            progressCounter.exchange(finished);
    }
}

// Returns true when there is nothing to filter, and false when edges is too short, an allocation
// fails or the run is aborted. Magnitudes are never measured again; only the threshold rises (0.5,
// 0.6, 0.72), so each pass smooths a subset of the one before.
bool smoothChannel(MTSmooth& smoothing, int passes) {
    const int32_t* dims = smoothing.dims;
    Sobel* sobel = smoothing.sobel;
    if (!smoothing.channel || !sobel || !hasInterior(dims))
        return true;
    const int64_t nx = dims[0], ny = dims[1], nz = dims[2];
    if (sobel->edges.count < nx * ny * nz)
        return false;
    const int64_t layers = nz - 2;
    const float* edges = sobel->edges.data;
    float* channel = smoothing.channel;
    const float startThreshold = smoothing.edgeThreshold;
    DvnArray<int64_t, int64_t> before;  // smoothed voxels before each layer
    if (!before.SetSize(layers + 1, nullptr, true))
        return false;
    smoothing.SplitRange(layers);
    bool done = true;
    for (int pass = 0; pass < passes && done; ++pass) {
        const float e = smoothing.edgeThreshold;
        const auto selected = [&](int64_t i) { return edges[i] >= e; };
        before.data[0] = 0;
        for (int64_t layer = 0; layer < layers; ++layer) {
            int64_t count = 0;
            for (int64_t y = 1; y < ny - 1; ++y)
                for (int64_t x = 1; x < nx - 1; ++x)
                    count += selected(x + nx * (y + ny * (layer + 1)));
            // Layer counts 3, 0, 5 give before = 0, 3, 3, 8, so outputs holds 8 values and a job
            // starting at layer 2 writes from index 3.
            before.data[layer + 1] = before.data[layer] + count;
        }
        if (!smoothing.startIndexes.SetSize(smoothing.jobCount) || !smoothing.outputs.SetSize(before.data[layers])) {
            done = false;
            break;
        }
        int32_t j = 0;
        for (Job* job = smoothing.firstJob; job && j < smoothing.jobCount; job = job->next, ++j)
            smoothing.startIndexes.data[j] = before.data[std::clamp<int64_t>(job->rangeStart, 0, layers)];
        smoothing.Run(0);
        if (smoothing.IsAborted()) {
            done = false;
            break;
        }
        // Every voxel of a pass was smoothed from the values before it.
        int64_t from = 0;
        // Copying follows the z, y, x order of the job slices, so the from-th output belongs to
        // the from-th selected voxel.
        for (int64_t z = 1; z < nz - 1; ++z)
            for (int64_t y = 1; y < ny - 1; ++y)
                for (int64_t x = 1; x < nx - 1; ++x) {
                    const int64_t i = x + nx * (y + ny * z);
                    if (selected(i))
                        channel[i] = smoothing.outputs.data[from++];
                }
        smoothing.edgeThreshold = e * 1.2f;
    }
    smoothing.edgeThreshold = startThreshold;
    return done;
}

// --- Selection and the whole filter -------------------------------------------

void DetailFilterSettings::setDetailFilterParameters(uint32_t newMask, const DetailFilterParameters* triples) {
    // Channels outside the new mask keep their old parameters.
    mask = newMask;
    if (!triples)
        return;
    for (int c = 0; c < frameChannelCount; ++c)
        if (newMask >> c & 1)
            parameters[c] = triples[c];
}

// Parameters are compared only for selected channels. Example: with smoke on both before and now
// but with new parameters, the result is Changed.
int DetailFilterSettings::selectGroups(bool temperature, bool smoke, bool colour, bool fuel, bool velocity,
                                       const DetailFilterParameters& temperatureParameters,
                                       const DetailFilterParameters& smokeParameters,
                                       const DetailFilterParameters& colourParameters,
                                       const DetailFilterParameters& fuelParameters,
                                       const DetailFilterParameters& velocityParameters) {
    const uint32_t oldMask = mask;
    DetailFilterParameters triples[frameChannelCount];
    std::copy(parameters, parameters + frameChannelCount, triples);
    uint32_t newMask = 0;
    const auto select = [&](bool on, std::initializer_list<int> channels, const DetailFilterParameters& p) {
        if (!on)
            return;
        for (int c : channels) {
            newMask |= 1u << c;
            triples[c] = p;
        }
    };
    select(temperature, {GridLiquid}, temperatureParameters);
    select(smoke, {GridSmoke}, smokeParameters);
    select(colour, {GridRed, GridGreen, GridBlue}, colourParameters);
    select(fuel, {GridFuel}, fuelParameters);
    select(velocity, {GridVelocityX, GridVelocityY, GridVelocityZ}, velocityParameters);

    bool sameParameters = true;
    for (int c = 0; c < frameChannelCount; ++c)
        if ((newMask >> c & 1) && !(triples[c] == parameters[c]))
            sameParameters = false;
    setDetailFilterParameters(newMask, triples);
    if (oldMask == 0)
        return newMask == 0 ? Unchanged : ChangedFromOff;
    return newMask == oldMask && sameParameters ? Unchanged : Changed;
}

bool filterChannel(float* channel, const int32_t dims[3], const OrvoUtils::Transform& gridTransform,
                   const DetailFilterParameters& parameters) {
    if (!channel || !hasInterior(dims))
        return true;
    Sobel sobel;
    if (!sobel.Setup(channel, dims, gridTransform, parameters.noiseAmount, parameters.edgeThreshold))
        return false;
    sobel.Prepare(-1);
    // The refine pass measures the noise-perturbed edge voxels again, so smoothing selects them by
    // their noisy gradients.
    sobel.Run(Sobel::PassMagnitudes);
    if (parameters.noiseAmount >= minimumNoise) {
        sobel.Run(Sobel::PassNoise);
        sobel.Run(Sobel::PassRefine);
    }
    MTSmooth smoothing;
    smoothing.channel = channel;
    smoothing.edgeThreshold = parameters.edgeThreshold;
    smoothing.neighbourFloor = sobel.neighbourFloor;
    smoothing.smoothingFactor = parameters.smoothingFactor;
    std::copy(dims, dims + 3, smoothing.dims);
    smoothing.sobel = &sobel;
    return smoothChannel(smoothing, 3);
}

// Each channel up to GridViscosity whose mask bit is set is decoded before its values are fetched;
// a failure is logged and the loop moves on.
void runDetailFilter(DravoniFrameData& frame, const DetailFilterSettings& settings) {
    for (int c = 0; c <= GridViscosity; ++c) {
        if (!(settings.mask >> c & 1))
            continue;
        frame.DecodeChannel(c);
        float* values = gridValues(&frame, c);
        if (values && !filterChannel(values, frame.dims, frame.gridTransform, settings.parameters[c]))
            dvnLog("Detail filter - not enough memory for channel %d\n", c);
    }
}

}  // namespace DVNUtils
