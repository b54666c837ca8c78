/*
 * Implements the particle group: channel metadata for hosts, lazy decoding of each channel from
 * one of five compressed forms, the writer's compression, and lookup of particles by 64-bit ID.
 * Reads go through particleWords, which decodes a channel under its own lock on first use and then
 * serves words from the decoded bytes; getValue falls back to the frame's grid velocity for
 * grid-velocity groups. findById relies on buildOrderIndex, which sorts particle indices by ID
 * once, guarded by the group lock and orderBuilt. A channel failing for its data is marked damaged
 * and emptied; one failing for lack of memory keeps its compressed bytes.
 */
#include "cacheloader/cache/particlegroup.h"

#include <cstring>

#include "cacheloader/cache/cachefile.h"
#include "cacheloader/cache/channelcodec.h"
#include "cacheloader/foundation/dvnarray.h"
#include "cacheloader/foundation/dvnlog.h"

using DVNUtils::dvnLog;
using Bytes = DVNUtils::DvnArray<char, int64_t>;
using Group = DravoniFrameData::PGroup;

int particleChannelDataType(int channel) {
    if (channel < 0 || channel >= frameChannelCount || (channel >= 6 && channel <= 8) || channel >= 18)
        return 0;
    if (channel == ParticleId)
        return 7;
    if (channel >= 12 && channel <= 16)
        return 6;
    return 10;
}

int particleChannelComponents(int channel) {
    const int words = particleChannelIntCount(channel);
    // The ID channel occupies two words but is one 64-bit component; every other channel has one
    // component per word.
    return channel == ParticleId ? 1 : words;
}

namespace {

bool copyBytes(Bytes& to, const Bytes& from) {
    if (!to.SetSize(from.count))
        return false;
    if (from.count > 0)
        std::memcpy(to.data, from.data, static_cast<size_t>(from.count));
    return true;
}

}  // namespace

int Group::IDORD::Compare(const int* a, const int* b) { return ids[*a] > ids[*b] ? 1 : 0; }

Group::PGroup()
    : channelMask(0), type(0), count(0), orderBuilt(0), groupValue(0), codecs{}, frame(nullptr) {}

Group::PGroup(const PGroup& other)
    : IDravoniFDPrtGroup(),
      name(other.name),
      channelMask(other.channelMask),
      type(other.type),
      count(other.count),
      orderBuilt(0),
      groupValue(other.groupValue),
      codecs{},
      frame(nullptr) {
    // Only the ID pointer is copied; the index itself starts empty and orderBuilt is 0, so the
    // copy builds its own index on first lookup. Locks, codecs and the frame link are not copied.
    order.ids = other.order.ids;
    for (int c = 0; c < frameChannelCount; ++c) {
        Channel& to = records[c];
        const Channel& from = other.records[c];
        to.method = from.method;
        to.damaged = from.damaged;
        to.symbolIds = from.symbolIds;
        copyBytes(to.compressed, from.compressed);
        copyBytes(to.decoded, from.decoded);
        to.minValue.SetSize(from.minValue.count);
        to.maxValue.SetSize(from.maxValue.count);
        if (to.minValue.count > 0)
            std::memcpy(to.minValue.data, from.minValue.data, static_cast<size_t>(to.minValue.count));
        if (to.maxValue.count > 0)
            std::memcpy(to.maxValue.data, from.maxValue.data, static_cast<size_t>(to.maxValue.count));
    }
}

Group::~PGroup() { ChannelCodec::deleteGroupCodecs(*this); }

const char* Group::getName() { return name.CStr(); }

bool Group::holdsData(int channel) {
    if (channel < 0 || channel >= frameChannelCount)
        return false;
    Channel& record = records[channel];
    std::lock_guard<std::mutex> guard(record.lock);
    return record.compressed.count > 0 || record.decoded.count > 0;
}

bool Group::countsInFrame() {
    Channel& record = records[ParticlePosition];
    std::lock_guard<std::mutex> guard(record.lock);
    // A damaged position channel still counts, which keeps every later group at its index after
    // decoding fails.
    return record.compressed.count > 0 || record.decoded.count > 0 || record.damaged;
}

// Once positions turn out damaged their bytes are gone, so the group reports zero particles while
// still counting in the frame.
int Group::getCount() { return holdsData(ParticlePosition) ? count : 0; }

int Group::hasChannel(int channel) {
    // A grid-velocity group linked to a frame reports the frame's GridVelocityX presence instead
    // of stored velocities.
    if (channel == ParticleVelocity && type == DravoniFrameData::groupTypeGridVelocity && frame)
        return frame->hasChannel(GridVelocityX);
    return holdsData(channel) ? 1 : 0;
}

int Group::getChannelElementSize(int channel) { return 4 * particleChannelIntCount(channel); }

int Group::getChannelDataType(int channel) { return particleChannelDataType(channel); }

int Group::getChannelComponents(int channel) { return particleChannelComponents(channel); }

const uint32_t* Group::particleWords(int particle, int channel) {
    if (channel < 0 || channel >= frameChannelCount || particle < 0 || particle >= count)
        return nullptr;
    if (!decompressChannel(channel, true))
        return nullptr;
    const int64_t words = particleChannelIntCount(channel);
    const Bytes& decoded = records[channel].decoded;
    // The decoded bytes must cover the whole element: particle 4 of a 3-word channel needs (4 + 1)
    // · 3 · 4 = 60 bytes.
    if (words == 0 || decoded.count < (static_cast<int64_t>(particle) + 1) * words * 4)
        return nullptr;
    return reinterpret_cast<const uint32_t*>(decoded.data) + particle * words;
}

int Group::getValue(int particle, int channel, void* out) {
    if (!out || channel < 0 || channel >= frameChannelCount)
        return 0;
    // Stored data wins over the grid; only a channel with no bytes at all falls back to sampling
    // velocity.
    if (holdsData(channel)) {
        const uint32_t* words = particleWords(particle, channel);
        if (!words)
            return 0;
        std::memcpy(out, words, static_cast<size_t>(getChannelElementSize(channel)));
        return 1;
    }
    if (channel == ParticleVelocity && frame && hasChannel(ParticleVelocity))
        return sampleGridVelocity(particle, static_cast<float*>(out)) ? 1 : 0;
    return 0;
}

bool Group::sampleGridVelocity(int particle, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    if (!frame->getChannel(GridVelocityX) || !frame->getChannel(GridVelocityY) || !frame->getChannel(GridVelocityZ))
        return false;
    float position[3];
    if (!getValue(particle, ParticlePosition, position))
        return false;
    ChannelCodec::sampleChannels(*frame, GridVelocityX, 3, position, out);
    return true;
}

void Group::buildOrderIndex() {
    // Double-checked: the acquire load pairs with the release store at the end, so a thread that
    // sees 1 also sees the finished index; the second check under the lock stops two threads from
    // building it twice.
    if (orderBuilt.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(lock);
    if (orderBuilt.load(std::memory_order_relaxed))
        return;
    if (decompressChannel(ParticleId, true)) {
        const Bytes& decoded = records[ParticleId].decoded;
        const int64_t n = std::min<int64_t>(count, decoded.count / 8);
        const int64_t* ids = reinterpret_cast<const int64_t*>(decoded.data);
        bool ascending = true;
        for (int64_t i = 1; i < n && ascending; ++i)
            ascending = ids[i - 1] <= ids[i];
        order.Clear();
        // IDs already ascending need no index, and a failed allocation also leaves it empty;
        // findById then searches the IDs in place.
        if (!ascending && order.SetSize(static_cast<int32_t>(n))) {
            for (int32_t i = 0; i < order.count; ++i)
                order.data[i] = i;
            order.ids = ids;
            order.Sort();
        }
    }
    // Set even when the IDs could not be decoded, so building is attempted only once.
    orderBuilt.store(1, std::memory_order_release);
}

int Group::findById(int64_t id) {
    if (!holdsData(ParticleId))
        return -1;
    buildOrderIndex();
    if (!decompressChannel(ParticleId, true))
        return -1;
    const Bytes& decoded = records[ParticleId].decoded;
    const int64_t n = std::min<int64_t>(count, decoded.count / 8);
    if (n <= 0)
        return -1;
    const int64_t* ids = reinterpret_cast<const int64_t*>(decoded.data);
    const bool indexed = order.count > 0;
    // An index whose size differs from the ID count does not map every rank, so the lookup gives
    // -1.
    if (indexed && order.count != n)
        return -1;
    auto particleAt = [&](int64_t i) { return indexed ? static_cast<int64_t>(order.data[i]) : i; };
    int64_t lo = 0;
    int64_t hi = n;
    // Binary search over ranks: for sorted IDs 3, 5, 9 and id 9, mid 1 sees 5 so lo = 1, then mid
    // 2 sees 9 and returns particle 2. An id below every ID leaves lo at 0 and fails the final
    // check; with duplicate IDs any one of them may be returned.
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        const int64_t at = ids[particleAt(mid)];
        if (id < at)
            hi = mid;
        else if (id == at)
            return static_cast<int>(particleAt(mid));
        else
            lo = mid;
    }
    return ids[particleAt(lo)] == id ? static_cast<int>(particleAt(lo)) : -1;
}

bool Group::decompressChannel(int channel, bool dropCompressed) {
    if (channel < 0 || channel >= frameChannelCount)
        return false;
    Channel& record = records[channel];
    std::lock_guard<std::mutex> guard(record.lock);
    if (record.decoded.count > 0)
        return true;
    if (record.compressed.count <= 0) {
        dvnLog("PGroup::decompressChannel failed: no compression data!");
        return false;
    }
    const int method = record.method;
    if (!record.symbolIds && (method < MethodRaw || method > MethodZipBitPlanes))
        return false;
    const int words = particleChannelIntCount(channel);
    const int64_t particles = count > 0 ? count : 0;
    const int64_t values = particles * words;
    const int64_t bytes = values * 4;
    // Sizes for count 100 and a 3-word channel: 300 values, 1200 bytes, 4 words per plane and 4 ·
    // 32 · 3 · 4 = 1536 plane bytes.
    const int64_t planeWords = (particles + 31) / 32;
    const int64_t planeBytes = planeWords * 32 * words * 4;
    bool ok = false;
    // Taken before decoding so that a refused allocation anywhere in the attempt can be told apart
    // from bad data afterwards.
    const uint64_t shortfalls = DVNUtils::memoryShortfalls();
    // The count is believed only as far as the compressed data can fill it.
    const bool coded = method == MethodCodec || method == MethodCodecByComponent;
    if (record.symbolIds) {
        ok = channel == ParticleId && bytes > 0 && record.decoded.SetSize(bytes, nullptr, true) &&
             ChannelCodec::decodeIds(record.compressed.data, record.compressed.count,
                                     reinterpret_cast<int64_t*>(record.decoded.data), particles);
    } else if ((method == MethodZip && !zipCanHold(record.compressed.count, bytes)) ||
        (method == MethodZipBitPlanes && !zipCanHold(record.compressed.count, planeBytes)) ||
        (coded && !ChannelCodec::particleStreamHolds(record.compressed.data, record.compressed.count, values))) {
        // Compressed data too short for the counted particles is rejected before any output is
        // allocated.
        ok = false;
    } else if (method == MethodRaw) {
        ok = copyBytes(record.decoded, record.compressed);
    } else if (bytes > 0 && record.decoded.SetSize(bytes, nullptr, true)) {
        uint32_t* out = reinterpret_cast<uint32_t*>(record.decoded.data);
        const Bytes& in = record.compressed;
        switch (method) {
        case MethodZip: {
            int64_t produced = 0;
            ok = zipInflate(in.data, in.count, out, bytes, &produced) && produced == bytes;
            break;
        }
        case MethodCodec:
            ok = ChannelCodec::decodeParticleStream(*this, channel, in.data, in.count, out, values);
            break;
        case MethodCodecByComponent: {
            uint32_t* temp = DVNUtils::newArray<uint32_t>(static_cast<size_t>(values));
            ok = temp && ChannelCodec::decodeParticleStream(*this, channel, in.data, in.count, temp, values);
            if (ok)
                for (int64_t j = 0; j < particles; ++j)
                    for (int i = 0; i < words; ++i)
                        out[j * words + i] = temp[j + i * particles];
            DVNUtils::freeArray(temp);
            break;
        }
        case MethodZipBitPlanes: {
            uint32_t* planes = DVNUtils::newArray<uint32_t>(static_cast<size_t>(planeBytes / 4));
            int64_t produced = 0;
            ok = planes && zipInflate(in.data, in.count, planes, planeBytes, &produced) && produced == planeBytes &&
                 ChannelCodec::decodeBitPlanes(planes, planeBytes / 4, channel, out, bytes);
            DVNUtils::freeArray(planes);
            break;
        }
        default:
            break;
        }
    }
    // Checked before the data-failure path, so a failure during which memory was refused never
    // marks the channel damaged; only the partial decoded bytes are released.
    if (!ok && DVNUtils::memoryShortfalls() != shortfalls) {
        // Refused memory on the way: the data stays, for a later read that
        // finds room.
        dvnLog("Error decompressing particle channel %d with method %d\n", channel, method);
        record.decoded.Clear();
        return false;
    }
    if (!ok) {
        // Failed for its data: dropped, so that no later read decodes it again.
        if (record.symbolIds)
            dvnLog("Invalid cache file!!!\n");
        else
            dvnLog("Error decompressing particle channel %d with method %d\n", channel, method);
        if (channel == ParticlePosition)
            dvnLog("Particle group %s: its positions cannot be decoded; it reads as empty\n", name.CStr());
        // damaged keeps countsInFrame true, and the min and max caches are cleared with the values
        // they described.
        record.damaged = true;
        record.compressed.Clear();
        record.decoded.Clear();
        record.minValue.Clear();
        record.maxValue.Clear();
        return false;
    }
    // Once decoded, the compressed bytes are not needed again; symbolIds is reset because the
    // compressed array no longer holds the symbol stream.
    if (dropCompressed) {
        record.compressed.Clear();
        record.symbolIds = false;
    }
    return true;
}

bool Group::compressChannel(int channel, int method, int bits, const void* source, int64_t bytes) {
    if (channel < 0 || channel >= frameChannelCount || bytes < 0 || (bytes > 0 && !source))
        return false;
    Channel& record = records[channel];
    std::lock_guard<std::mutex> guard(record.lock);
    const int words = particleChannelIntCount(channel);
    Bytes& out = record.compressed;
    // The old compressed bytes are dropped first; on failure the channel is left empty but keeps
    // its earlier method.
    out.SetSize(0);
    bool ok = false;
    switch (method) {
    case MethodRaw:
        ok = out.SetSize(bytes);
        if (ok && bytes > 0)
            std::memcpy(out.data, source, static_cast<size_t>(bytes));
        break;
    case MethodZip:
    case MethodZipBitPlanes:
        // Both zip methods deflate source as given; for bit planes the caller has already laid
        // them out.
        ok = zipDeflate(source, bytes, out);
        break;
    case MethodCodec:
        ok = ChannelCodec::encodeParticleStream(*this, channel, static_cast<const uint32_t*>(source), bytes / 4, bits,
                                                out);
        break;
    case MethodCodecByComponent: {
        const int64_t values = bytes / 4;
        // The inverse of the decoder's transposition: particle j's int i goes to j + i ·
        // particles, so the codec sees each component as one run.
        const int64_t particles = words > 0 ? values / words : 0;
        uint32_t* reordered = DVNUtils::newArray<uint32_t>(static_cast<size_t>(values));
        if (reordered) {
            const uint32_t* in = static_cast<const uint32_t*>(source);
            for (int64_t j = 0; j < particles; ++j)
                for (int i = 0; i < words; ++i)
                    reordered[j + i * particles] = in[j * words + i];
            ok = ChannelCodec::encodeParticleStream(*this, channel, reordered, values, bits, out);
        }
        DVNUtils::freeArray(reordered);
        break;
    }
    default:
        break;
    }
    if (!ok) {
        out.Clear();
        return false;
    }
    record.method = method;
    record.symbolIds = false;
    return true;
}
