// Until the channel codec is part of the library, every compressed grid
// block and particle stream reads as a channel that is not there.
#include "cacheloader/cache/channelcodec.h"

namespace ChannelCodec {

bool decodeGridBlock(DravoniFrameData&, int, const void*, int64_t, float*, int64_t) { return false; }

bool decodeParticleStream(DravoniFrameData::PGroup&, int, const void*, int64_t, uint32_t*, int64_t) { return false; }

bool encodeParticleStream(DravoniFrameData::PGroup&, int, const uint32_t*, int64_t, int,
                          DVNUtils::DvnArray<char, int64_t>&) {
    return false;
}

bool decodeSymbols(const void*, int64_t, int32_t*, int64_t) { return false; }

bool decodeBitPlanes(const uint32_t*, int64_t, int, uint32_t*) { return false; }

OrvoUtils::Box particleBox(DravoniFrameData&, DravoniFrameData::PGroup&, int* bad) {
    *bad = 0;
    return emptyBox();
}

void sampleChannels(DravoniFrameData&, int, int count, const float*, float* out) {
    for (int k = 0; k < count; ++k)
        out[k] = 0.0f;
}

void deleteFrameCodecs(DravoniFrameData&) {}

void deleteGroupCodecs(DravoniFrameData::PGroup&) {}

}  // namespace ChannelCodec
