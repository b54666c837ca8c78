/*
 * Implements the per-channel int count shared with the group code and two parallel particle jobs.
 * PRTIN::Decode sizes the work from the output buffer, checks that the planes suffice, and hands
 * particle ranges to decodePiece, which transposes 32-particle blocks of bit planes into
 * particle-major ints; without a job holder it decodes the whole range on the calling thread.
 * MTComputeParticlesBbox::Compute splits the positions into jobs, each Execute fills its own box
 * and unusable-count slot, and Compute then folds the slots into one box.
 */
#include "cacheloader/cache/particledecoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace DVNUtils {

namespace {

// The empty box runs from +1e20 to -1e20, so the first point taken replaces both corners and an
// empty box never wins a min or max when boxes are merged.
const float emptyLow = 1e20f;
const float emptyHigh = -1e20f;

// Transposes a 32 x 32 bit matrix in place: afterwards bit b of rows[t] is
// what bit t of rows[b] was.
void transpose32(uint32_t rows[32]) {
    uint32_t mask = 0x0000FFFFu;
    // Five passes with block size j = 16, 8, 4, 2, 1; mask keeps the low j bits of each 2j-bit
    // group, so after j = 16 it becomes 0x0000FFFF ^ 0x00FFFF00 = 0x00FF00FF, and each pass swaps
    // the off-diagonal j by j blocks between row k and row k + j.
    for (int j = 16; j != 0; j >>= 1, mask ^= mask << j) {
        // Visits only rows whose bit j is clear: with j = 8, after k = 7 comes (7 + 9) & ~8 = 16,
        // skipping rows 8 to 15, the partners k + j.
        for (int k = 0; k < 32; k = (k + j + 1) & ~j) {
            const uint32_t t = ((rows[k] >> j) ^ rows[k + j]) & mask;
            rows[k] ^= t << j;
            rows[k + j] ^= t;
        }
    }
}

OrvoUtils::Box emptyBox() { return OrvoUtils::Box{{emptyLow, emptyLow, emptyLow}, {emptyHigh, emptyHigh, emptyHigh}}; }

}  // namespace

int particleChannelIntCount(int channel) {
    switch (channel) {
        case 0:
        case 1:
        case 4:
            return 3;
        case 6:
        case 7:
        case 8:
            return 0;
        case 10:
            return 2;
        default:
            return channel >= 0 && channel < 32 ? 1 : 0;
    }
}

PRTIN::PRTIN() : output(nullptr), planes(nullptr), channel(0), ints(0), particles(0), planeLength(0) {}

const char* PRTIN::GetName() { return "MT PRTIN"; }

bool PRTIN::Decode(const uint32_t* planeWords, int64_t planeWordCount, int channelId, void* out,
                   int64_t outputBytes) {
    channel = channelId;
    ints = particleChannelIntCount(channelId);
    if (ints == 0 || outputBytes <= 0)
        return true;
    // For example 120 output bytes of a 3-int channel give 10 particles and one word per plane,
    // and need at least 32 · 3 · 1 = 96 plane words.
    particles = outputBytes / (4 * int64_t(ints));
    planeLength = (particles + 31) / 32;
    if (!planeWords || !out || planeWordCount < 32 * ints * planeLength)
        return false;
    output = static_cast<uint8_t*>(out);
    planes = planeWords;
    if (!holder)
        SetHolder(new (std::nothrow) TMTJobProcHolder<PRTIN>(this, &PRTIN::decodePiece));
    if (!holder) {
        // Without a delegate the whole range runs here.
        Job whole;
        whole.rangeStart = 0;
        whole.rangeEnd = particles;
        whole.rangeSize = particles;
        decodePiece(this, &whole);
        return true;
    }
    SplitRange(particles);
    RunHolder();
    return true;
}

void PRTIN::decodePiece(PRTIN* self, Job* job) {
    const int64_t begin = job->rangeStart;
    const int64_t end = std::min(job->rangeEnd, self->particles);
    const int k = self->ints;
    uint32_t rows[32];
    // A job range need not start on a 32 boundary: with begin 40 and end 70 the blocks are 1
    // (particles 40 to 63) and 2 (64 to 69); each job transposes whole blocks but writes only its
    // own particles, so neighbouring jobs never write the same bytes.
    for (int64_t block = begin / 32; block * 32 < end; ++block) {
        const int64_t from = std::max(begin, block * 32);
        const int64_t to = std::min(end, block * 32 + 32);
        for (int j = 0; j < k; ++j) {
            // The 32 planes of int j at this block's word give, transposed,
            // the ints of its 32 particles.
            const uint32_t* plane = self->planes + self->planeLength * 32 * j + block;
            for (int b = 0; b < 32; ++b)
                rows[b] = plane[self->planeLength * b];
            transpose32(rows);
            for (int64_t i = from; i < to; ++i)
                std::memcpy(self->output + 4 * (i * k + j), &rows[i - block * 32], 4);
        }
    }
}

MTComputeParticlesBbox::MTComputeParticlesBbox() : positions(nullptr), count(0) {}

const char* MTComputeParticlesBbox::GetName() { return "MTComputeParticlesBbox"; }

void MTComputeParticlesBbox::Execute(Job* job) {
    OrvoUtils::Box box = emptyBox();
    int bad = 0;
    for (int64_t i = job->rangeStart; i < job->rangeEnd && i < count; ++i) {
        const float x = positions[3 * i];
        const float y = positions[3 * i + 1];
        const float z = positions[3 * i + 2];
        const float s = x + y + z;
        // A non-finite coordinate makes the sum non-finite, so one test catches it.
        if (!std::isfinite(s) || std::fabs(s) >= 100000.0f) {
            ++bad;
            continue;
        }
        box.min.x = std::min(box.min.x, x);
        box.min.y = std::min(box.min.y, y);
        box.min.z = std::min(box.min.z, z);
        box.max.x = std::max(box.max.x, x);
        box.max.y = std::max(box.max.y, y);
        box.max.z = std::max(box.max.z, z);
    }
    if (job->index >= 0 && job->index < boxes.count)
        boxes.data[job->index] = box;
    if (job->index >= 0 && job->index < counts.count)
        counts.data[job->index] = bad;
}

bool MTComputeParticlesBbox::Compute(const float* positionData, int64_t particleCount, OrvoUtils::Box& box,
                                     int64_t& unusable) {
    box = emptyBox();
    unusable = 0;
    positions = positionData;
    count = positionData ? std::max<int64_t>(particleCount, 0) : 0;
    // Split first because it fixes jobCount, which sizes the per-job arrays.
    SplitRange(count);
    if (!boxes.SetSize(jobCount) || !counts.SetSize(jobCount))
        return false;
    Run(0);
    // When every position is unusable the merged result is still the empty box, with min above
    // max.
    for (int32_t i = 0; i < boxes.count; ++i) {
        const OrvoUtils::Box& b = boxes.data[i];
        box.min.x = std::min(box.min.x, b.min.x);
        box.min.y = std::min(box.min.y, b.min.y);
        box.min.z = std::min(box.min.z, b.min.z);
        box.max.x = std::max(box.max.x, b.max.x);
        box.max.y = std::max(box.max.y, b.max.y);
        box.max.z = std::max(box.max.z, b.max.z);
        unusable += counts.data[i];
    }
    return true;
}

}  // namespace DVNUtils
