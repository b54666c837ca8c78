// The parallel steps of blending and the detail filter of the sequence loader
// are not part of this build: each says so and reports that it did not run.
#include "cacheloader/cache/blendjobs.h"
#include "cacheloader/cache/sequenceloader.h"
#include "cacheloader/foundation/dvnlog.h"

using DVNUtils::dvnLog;

namespace {

bool unavailable(const char* step) {
    dvnLog("[ERROR] %s is not available\n", step);
    return false;
}

}  // namespace

namespace FrameBlendJobs {

bool interpolateLinear(DravoniFrameData*, DravoniFrameData*, DravoniFrameData*, int, const int[3], const int[3],
                       float) {
    return unavailable("linear grid interpolation");
}

bool calcBlendSources(DravoniFrameData*, DravoniFrameData*, DravoniFrameData*, int, const int[3], const int[3],
                      const float*, BlendSourceTable&) {
    return unavailable("blend source search");
}

bool interpolateUsingVelocity(DravoniFrameData*, DravoniFrameData*, const int[3], BlendSourceTable&, float) {
    return unavailable("grid interpolation along velocity");
}

bool interpolatePreciseTracing(DravoniFrameData*, DravoniFrameData*, DravoniFrameData*, const int[3],
                               const int[3], float, const uint8_t[frameChannelCount]) {
    return unavailable("grid interpolation by tracing");
}

bool liquidFromParticles(const float*, int, const int32_t[3], float*) {
    return unavailable("liquid channel from particles");
}

}  // namespace FrameBlendJobs

void FrameSequenceLoader::runDetailFilter() { unavailable("channel detail filter"); }
