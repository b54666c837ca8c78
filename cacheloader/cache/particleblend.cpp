/*
 * Blends the particle groups of two frames into a result frame, pairing groups by name.
 * forEachPair sizes the result's group array once for the groups present in both frames, then runs
 * prepareBlendedGroup on each pair and, when it allows, a blending lambda. blendParticleGroupsById
 * merges both groups in id order, interpolating matched particles and carrying unmatched ones
 * along their velocity or dropping them; crossFadeParticleGroups keeps a share of each side chosen
 * by a draw from the id, moving positions into the result's grid when the frames' grids differ.
 * Result channels are written decoded and raw.
 */
#include "cacheloader/cache/particleblend.h"

#include <cstdint>
#include <cstring>

#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnlog.h"

using DVNUtils::DvnArray;
using DVNUtils::dvnLog;
using Group = DravoniFrameData::PGroup;

namespace {

const char allocationFailed[] = "[ERROR] Failed to allocate channel %d for blending particles!";

// The channel's decoded words when they cover every particle, else null.
const uint32_t* channelWords(Group& group, int channel) {
    // Needs count × words × 4 decoded bytes: 1000 particles of a 3-word channel need 12000.
    const int words = particleChannelIntCount(channel);
    if (words <= 0 || group.count <= 0 || !group.holdsData(channel) || !group.decompressChannel(channel, true))
        return nullptr;
    const auto& decoded = group.records[channel].decoded;
    if (decoded.count < static_cast<int64_t>(group.count) * words * 4)
        return nullptr;
    return reinterpret_cast<const uint32_t*>(decoded.data);
}

const int64_t* groupIds(Group& group) {
    // The id channel's words are read as one 64-bit id per particle.
    return reinterpret_cast<const int64_t*>(channelWords(group, ParticleId));
}

// A result channel of count particles, decoded and stored raw.
uint32_t* allocateChannel(Group& out, int channel) {
    // The size follows out.count, which must be set before this call.
    const int64_t bytes = static_cast<int64_t>(out.count) * particleChannelIntCount(channel) * 4;
    Group::Channel& record = out.records[channel];
    // Dropping the compressed data leaves the decoded words as the channel's only copy.
    record.compressed.Clear();
    if (!record.decoded.SetSize(bytes, nullptr, true)) {
        dvnLog(allocationFailed, channel);
        return nullptr;
    }
    record.method = MethodRaw;
    out.channelMask |= 1u << channel;
    return reinterpret_cast<uint32_t*>(record.decoded.data);
}

// memcpy reinterprets the bits without breaking aliasing rules.
float asFloat(uint32_t word) {
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

uint32_t wordOf(float f) {
    uint32_t word;
    std::memcpy(&word, &f, sizeof word);
    return word;
}

// Sizes the result's group array for the groups of A that B has too, so that
// no group moves once it is filled.
bool startPairs(DravoniFrameData* result, DravoniFrameData* a, DravoniFrameData* b) {
    result->groups.Clear();
    int32_t pairs = 0;
    for (int32_t g = 0; g < a->groups.count; ++g)
        if (b->FindGroup(a->groups.data[g].name.CStr()) >= 0)
            ++pairs;
    // With no common group the array stays empty and true is returned; a failed SetSize ends the
    // blend with nothing written.
    return pairs == 0 || result->groups.SetSize(pairs);
}

template <typename BlendPair>
void forEachPair(DravoniFrameData* result, FrameBlendStatus* status, DravoniFrameData* a, DravoniFrameData* b,
                 BlendPair blendPair) {
    // The status is reset for each blend, so errors report this call only.
    status->code = BlendNothingToReport;
    status->message.Assign("");
    if (!startPairs(result, a, b))
        return;
    int32_t next = 0;
    for (int32_t g = 0; g < a->groups.count; ++g) {
        Group& groupA = a->groups.data[g];
        // Groups found only in B are left out of the result.
        const int at = b->FindGroup(groupA.name.CStr());
        if (at < 0)
            continue;
        Group& groupB = b->groups.data[at];
        // Result groups follow A's order; startPairs sized the array for exactly these pairs.
        Group& out = result->groups.data[next++];
        if (prepareBlendedGroup(result, &groupA, &groupB, &out, ParticleId, BlendMissingIds, status))
            blendPair(groupA, groupB, out);
    }
}

struct Pair {
    // The id is kept here as well, so the result's id channel needs no lookup.
    int32_t a, b;  // -1 for the side without the particle
    int64_t id;
};

}  // namespace

// Maps an id to a value from 0 to 1 from its low 32 bits: the bits are mixed, passed through a
// linear congruential step and scaled, so the same id draws the same value in every frame.
float particleIdDraw(int64_t id) {
    const uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(id));
    uint32_t h = (((x >> 16) ^ x) >> 7) ^ (((x << 3) ^ x) << 10) ^ x;
    h = h * 1103515245u - 865315532u;
    return static_cast<float>(static_cast<double>(h) * 2.3283064370807974e-10);
}

bool prepareBlendedGroup(DravoniFrameData* result, Group* a, Group* b, Group* out, int idChannel, int errorCode,
                         FrameBlendStatus* status) {
    // Returns whether the pair can be blended; out always gets A's name and the result frame.
    if (!a || !b || !out)
        return false;
    out->name = a->name;
    out->frame = result;
    out->count = 0;
    // A non-empty side without any channel leaves only a mean count and no data: 10 and 15
    // particles give 12.
    if ((a->count > 0 && a->channelMask == 0) || (b->count > 0 && b->channelMask == 0)) {
        out->count = static_cast<int32_t>((static_cast<int64_t>(a->count) + b->count) / 2);
        return false;
    }
    // A non-empty side without the id channel appends A's name to the status's comma-separated
    // list and sets the error code.
    if ((a->count > 0 && !a->holdsData(idChannel)) || (b->count > 0 && !b->holdsData(idChannel))) {
        status->code = errorCode;
        if (status->message.Length() > 0)
            status->message.Append(", ");
        status->message.AppendString(a->name);
        return false;
    }
    return true;
}

void blendParticleGroupsById(DravoniFrameData* result, FrameBlendStatus* status, DravoniFrameData* a,
                             DravoniFrameData* b, float t, const int offsetA[3], const int offsetB[3]) {
    // The frame that comes later in the simulation is where a particle moves
    // towards along its velocity.
    const float direction = a->StepNumber() > b->StepNumber() ? -1.0f : 1.0f;
    const float step = a->timeStep;
    forEachPair(result, status, a, b, [&](Group& groupA, Group& groupB, Group& out) {
        // The merge below walks each group through its order index and needs it to list ids in
        // ascending order; an index of the wrong length is ignored and stored order is used.
        groupA.buildOrderIndex();
        groupB.buildOrderIndex();
        const bool velocity = groupA.hasChannel(ParticleVelocity) && groupB.hasChannel(ParticleVelocity);
        const int64_t* idsA = groupIds(groupA);
        const int64_t* idsB = groupIds(groupB);
        // A side whose ids cannot be read takes part with no particles.
        const int32_t nA = idsA ? groupA.count : 0;
        const int32_t nB = idsB ? groupB.count : 0;
        const int* orderA = groupA.order.count == nA && nA > 0 ? groupA.order.data : nullptr;
        const int* orderB = groupB.order.count == nB && nB > 0 ? groupB.order.data : nullptr;
        auto particleA = [&](int32_t i) { return orderA ? orderA[i] : i; };
        auto particleB = [&](int32_t j) { return orderB ? orderB[j] : j; };

        DvnArray<Pair> pairs;
        bool complete = true;
        int32_t i = 0, j = 0;
        // INT64_MAX stands for an exhausted side. Unmatched particles survive only when both
        // groups have velocities: one only in A is kept while its draw is at least t, so a draw of
        // 0.3 stays at t = 0.25 and goes at t = 0.5; one only in B needs a draw of at least 1 - t.
        while (complete && (i < nA || j < nB)) {
            const int64_t idA = i < nA ? idsA[particleA(i)] : INT64_MAX;
            const int64_t idB = j < nB ? idsB[particleB(j)] : INT64_MAX;
            if (i < nA && j < nB && idA == idB) {
                complete = pairs.Append({particleA(i), particleB(j), idA});
                ++i;
                ++j;
            } else if (j >= nB || (i < nA && idA < idB)) {
                if (velocity && particleIdDraw(idA) >= t)
                    complete = pairs.Append({particleA(i), -1, idA});
                ++i;
            } else {
                if (velocity && particleIdDraw(idB) >= 1.0f - t)
                    complete = pairs.Append({-1, particleB(j), idB});
                ++j;
            }
        }
        // A failed Append leaves the group empty rather than partial.
        out.count = complete ? pairs.count : 0;
        out.type = groupA.type;
        out.channelMask = 0;
        if (out.count == 0)
            return;
        Group::Channel& idRecord = out.records[ParticleId];
        // The id record takes 8 bytes per result particle, in merge order.
        if (!idRecord.decoded.SetSize(static_cast<int64_t>(out.count) * 8, nullptr, true)) {
            dvnLog(allocationFailed, ParticleId);
            out.count = 0;
            return;
        }
        idRecord.method = MethodRaw;
        int64_t* ids = reinterpret_cast<int64_t*>(idRecord.decoded.data);
        for (int32_t k = 0; k < out.count; ++k)
            ids[k] = pairs.data[k].id;

        for (int c = 0; c < frameChannelCount; ++c) {
            const int words = particleChannelIntCount(c);
            // Only channels with data on both sides are blended; ids were written above.
            if (c == ParticleId || words == 0 || !groupA.holdsData(c) || !groupB.holdsData(c))
                continue;
            const uint32_t* wordsA = channelWords(groupA, c);
            const uint32_t* wordsB = channelWords(groupB, c);
            if (!wordsA || !wordsB)
                continue;
            uint32_t* target = allocateChannel(out, c);
            if (!target)
                continue;
            // Integer values are no quantity to interpolate: the nearer
            // frame's value is taken.
            const bool integers = particleChannelDataType(c) == 6;
            for (int32_t k = 0; k < out.count; ++k) {
                const Pair& p = pairs.data[k];
                const uint32_t* fromA = p.a >= 0 ? wordsA + static_cast<int64_t>(p.a) * words : nullptr;
                const uint32_t* fromB = p.b >= 0 ? wordsB + static_cast<int64_t>(p.b) * words : nullptr;
                uint32_t* to = target + static_cast<int64_t>(k) * words;
                if (integers) {
                    // A's value when t < 0.5, else B's; a side without the particle defers to the
                    // other.
                    const uint32_t* from = (t < 0.5f && fromA) || !fromB ? fromA : fromB;
                    std::memcpy(to, from, static_cast<size_t>(words) * 4);
                    continue;
                }
                float moved[3] = {0.0f, 0.0f, 0.0f};
                // An unmatched particle is moved by velocity × time step, forward from A and
                // backward from B, with direction flipping both when A is the later frame.
                if (c == ParticlePosition && velocity && (!fromA || !fromB)) {
                    float v[3] = {0.0f, 0.0f, 0.0f};
                    Group& present = fromA ? groupA : groupB;
                    present.getValue(fromA ? p.a : p.b, ParticleVelocity, v);
                    const float sign = (fromA ? 1.0f : -1.0f) * direction;
                    for (int axis = 0; axis < 3; ++axis)
                        moved[axis] = v[axis] * step * sign;
                }
                for (int w = 0; w < words; ++w) {
                    float va = fromA ? asFloat(fromA[w]) : 0.0f;
                    float vb = fromB ? asFloat(fromB[w]) : 0.0f;
                    // Each frame's offset is taken off its positions per axis before blending.
                    if (c == ParticlePosition) {
                        if (fromA)
                            va -= static_cast<float>(offsetA[w]);
                        if (fromB)
                            vb -= static_cast<float>(offsetB[w]);
                    }
                    // The missing side is made up from the present one: for a particle only in A
                    // the result is va + t × moved.
                    if (!fromA)
                        va = vb + moved[w];
                    if (!fromB)
                        vb = va + moved[w];
                    to[w] = wordOf(va * (1.0f - t) + vb * t);
                }
            }
        }
    });
}

void crossFadeParticleGroups(DravoniFrameData* result, FrameBlendStatus* status, DravoniFrameData* a,
                             DravoniFrameData* b, float t) {
    // Positions are voxel positions of their own frame; when the grids
    // differ each side is taken through world space into the result's grid.
    bool convert = false;
    // The transform is compared as its twelve floats; any difference, a NaN included, asks for
    // conversion.
    const float* ta = reinterpret_cast<const float*>(&a->gridTransform);
    const float* tb = reinterpret_cast<const float*>(&b->gridTransform);
    for (int k = 0; k < 12; ++k)
        convert = convert || ta[k] != tb[k];
    // Zeroed because the products below are summed into them.
    double toResult[2][3][3] = {};
    double shift[2][3] = {};
    if (convert) {
        const OrvoUtils::Transform& res = result->gridTransform;
        const float rows[3][3] = {{res.a.x, res.a.y, res.a.z}, {res.b.x, res.b.y, res.b.z}, {res.c.x, res.c.y, res.c.z}};
        const float resOffset[3] = {res.o.x, res.o.y, res.o.z};
        const DravoniFrameData* sides[2] = {a, b};
        // A grid without an inverse leaves the positions as they are.
        for (int s = 0; convert && s < 2; ++s) {
            double inverse[3][3];
            // With either side's inverse missing, no side is converted.
            if (!invertGridMatrix(sides[s]->gridTransform, inverse)) {
                convert = false;
                break;
            }
            const OrvoUtils::Vector& o = sides[s]->gridTransform.o;
            const double offset[3] = {o.x, o.y, o.z};
            // q' = (q - T_src)·Inv·M_res + T_res, as toResult·q + shift.
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j)
                        toResult[s][k][i] += inverse[k][j] * rows[j][i];
            // shift[s] is T_res - T_src·toResult, the constant part of the formula above.
            for (int i = 0; i < 3; ++i) {
                shift[s][i] = resOffset[i];
                for (int k = 0; k < 3; ++k)
                    shift[s][i] -= offset[k] * toResult[s][k][i];
            }
        }
    }
    forEachPair(result, status, a, b, [&](Group& groupA, Group& groupB, Group& out) {
        const int64_t* idsA = groupIds(groupA);
        const int64_t* idsB = groupIds(groupB);
        DvnArray<int32_t> keptA, keptB;
        bool complete = true;
        // A keeps the particles whose draw exceeds t and B those at or below it, so an id present
        // on both sides comes from exactly one: a draw of 0.4 comes from A at t = 0.3 and from B
        // at t = 0.5. A side without ids gives nothing.
        for (int32_t i = 0; complete && idsA && i < groupA.count; ++i)
            if (particleIdDraw(idsA[i]) > t)
                complete = keptA.Append(i);
        for (int32_t j = 0; complete && idsB && j < groupB.count; ++j)
            if (particleIdDraw(idsB[j]) <= t)
                complete = keptB.Append(j);
        out.count = complete ? keptA.count + keptB.count : 0;
        out.type = groupA.type;
        out.channelMask = 0;
        if (out.count == 0)
            return;
        for (int c = 0; c < frameChannelCount; ++c) {
            const int size = 4 * particleChannelIntCount(c);
            // hasChannel decides here; a value that getValue cannot read is written as zeros.
            if (size == 0 || !groupA.hasChannel(c) || !groupB.hasChannel(c))
                continue;
            uint32_t* target = allocateChannel(out, c);
            if (!target)
                continue;
            char* to = reinterpret_cast<char*>(target);
            const DvnArray<int32_t>* kept[2] = {&keptA, &keptB};
            Group* groups[2] = {&groupA, &groupB};
            // A's kept particles come first, then B's, in every channel alike, so their values
            // stay aligned.
            for (int s = 0; s < 2; ++s) {
                for (int32_t k = 0; k < kept[s]->count; ++k, to += size) {
                    if (!groups[s]->getValue(kept[s]->data[k], c, to))
                        std::memset(to, 0, static_cast<size_t>(size));
                    // Only positions are converted, and only when both grids could be inverted.
                    if (c != ParticlePosition || !convert)
                        continue;
                    float q[3];
                    std::memcpy(q, to, sizeof q);
                    float moved[3];
                    for (int i = 0; i < 3; ++i) {
                        double v = shift[s][i];
                        for (int j = 0; j < 3; ++j)
                            v += q[j] * toResult[s][j][i];
                        moved[i] = static_cast<float>(v);
                    }
                    std::memcpy(to, moved, sizeof moved);
                }
            }
        }
    });
}
