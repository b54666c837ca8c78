// The frame's accessors of single particles and of its particle box, for
// the library's own jobs.
#include <cstring>

#include "cacheloader/cache/channelcodec.h"
#include "cacheloader/cache/frame.h"
#include "cacheloader/cache/particlegroup.h"

namespace {

// Multiplies v as a row vector by the 3×3 part whose rows are a, b and c, without the origin.
// Example: a = (0, 1, 0), b = (-1, 0, 0), c = (0, 0, 1) turn (1, 0, 0) into (0, 1, 0).
OrvoUtils::Vector turned(const OrvoUtils::Vector& v, const OrvoUtils::Transform& t) {
    return {v.x * t.a.x + v.y * t.b.x + v.z * t.c.x, v.x * t.a.y + v.y * t.b.y + v.z * t.c.y,
            v.x * t.a.z + v.y * t.b.z + v.z * t.c.z};
}

}  // namespace

bool DravoniFrameData::SampleChannels(int firstChannel, int count, const float point[3], float* out) {
    // The output is zeroed first, so a missing channel yields zeros.
    for (int k = 0; k < count; ++k)
        out[k] = 0.0f;
    // Only the first channel decides success; the later ones are fetched but their results are not
    // checked.
    if (!getChannel(firstChannel))
        return false;
    for (int k = 1; k < count; ++k)
        getChannel(firstChannel + k);
    ChannelCodec::sampleChannels(*this, firstChannel, count, point, out);
    return true;
}

bool DravoniFrameData::ResolveParticle(int group, int index, int* groupOut, int* indexOut) {
    if (index < 0)
        return false;
    if (group >= 0) {
        if (group >= groups.count || index >= groups.data[group].getCount())
            return false;
        *groupOut = group;
        *indexOut = index;
        return true;
    }
    // Group -1 counts the index across all groups in order, while any other negative group fails.
    // Example: groups of 5 and 3 particles with index 6 resolve to group 1, index 1.
    if (group != -1)
        return false;
    for (int32_t g = 0; g < groups.count; ++g) {
        const int n = groups.data[g].getCount();
        if (index < n) {
            *groupOut = g;
            *indexOut = index;
            return true;
        }
        index -= n;
    }
    return false;
}

const uint32_t* DravoniFrameData::GetParticleWords(int group, int index, int channel) {
    int g = 0;
    int i = 0;
    if (!ResolveParticle(group, index, &g, &i))
        return nullptr;
    return groups.data[g].particleWords(i, channel);
}

OrvoUtils::Vector DravoniFrameData::GetParticlePosition(int group, int index, const OrvoUtils::Transform* transform) {
    OrvoUtils::Vector p = {0.0f, 0.0f, 0.0f};
    const uint32_t* words = GetParticleWords(group, index, ParticlePosition);
    if (!words)
        return p;
    // The position is read as three floats straight from the particle's words.
    std::memcpy(&p, words, sizeof p);
    if (!transform)
        return p;
    const OrvoUtils::Vector moved = turned(p, *transform);
    // The origin is added after the turn, making a full point transform.
    return {moved.x + transform->o.x, moved.y + transform->o.y, moved.z + transform->o.z};
}

OrvoUtils::Vector DravoniFrameData::GetParticleVelocity(int group, int index, const OrvoUtils::Transform* rotation) {
    OrvoUtils::Vector v = {0.0f, 0.0f, 0.0f};
    int g = 0;
    int i = 0;
    float value[3];
    if (!ResolveParticle(group, index, &g, &i) || !groups.data[g].getValue(i, ParticleVelocity, value))
        return v;
    // Velocity is scaled by velocityScale and only turned, never moved by an origin.
    v = {value[0] * velocityScale, value[1] * velocityScale, value[2] * velocityScale};
    return rotation ? turned(v, *rotation) : v;
}

float DravoniFrameData::GetParticleSize(int group, int index, float factor) {
    const uint32_t* words = GetParticleWords(group, index, ParticleSize);
    // A missing size gives 0.1, which is not multiplied by factor.
    if (!words)
        return 0.1f;
    float size;
    std::memcpy(&size, words, sizeof size);
    return size * factor;
}

uint32_t DravoniFrameData::GetParticleAge(int group, int index) {
    const uint32_t* words = GetParticleWords(group, index, ParticleAge);
    return words ? words[0] : 0;
}

int64_t DravoniFrameData::GetParticleId(int group, int index) {
    const uint32_t* words = GetParticleWords(group, index, ParticleId);
    if (!words)
        return 0;
    int64_t id;
    // The id takes two 32-bit words.
    std::memcpy(&id, words, sizeof id);
    return id;
}

int DravoniFrameData::FindGroup(const char* name) {
    if (!name)
        return -1;
    for (int32_t g = 0; g < groups.count; ++g)
        if (std::strcmp(groups.data[g].name.CStr(), name) == 0)
            return g;
    return -1;
}

int DravoniFrameData::GetGroupParticleCount(int group) {
    return group >= 0 && group < groups.count ? groups.data[group].getCount() : 0;
}

OrvoUtils::Box DravoniFrameData::GetParticlesBox() {
    OrvoUtils::Box all = emptyBox();
    for (int32_t g = 0; g < groups.count; ++g) {
        // Empty groups are skipped and the bad count is ignored, so with no particles the box
        // stays empty.
        if (groups.data[g].getCount() <= 0)
            continue;
        int bad = 0;
        uniteBoxes(all, ChannelCodec::particleBox(*this, groups.data[g], &bad));
    }
    return all;
}
