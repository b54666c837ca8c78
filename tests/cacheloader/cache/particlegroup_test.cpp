// Particle groups: channels in every stored form, IDs, and what a host may
// ask of a group.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cacheloader/cache/particlegroup.h"
#include "cacheloader/quvloader.h"
#include "tests/cacheloader/foundation/logcapture.h"
#include "tests/support/temproot.h"

namespace {

using Group = DravoniFrameData::PGroup;

// Copies the bytes of each float into a 32-bit word, so the encoders under test get the exact bit
// patterns, at 4 bytes per value.
std::vector<uint32_t> floatWords(const std::vector<float>& values) {
    std::vector<uint32_t> out(values.size());
    std::memcpy(out.data(), values.data(), values.size() * 4);
    return out;
}

// The bit planes of words (k per particle), as method 4 stores them before
// zlib.
std::vector<uint32_t> bitPlanes(const std::vector<uint32_t>& words, int count, int k) {
    // `per` is the number of words in one plane, rounded up to whole words: 45 particles give
    // `per` = 2. Plane 32*j+b holds bit b of component j for every particle, with particle i at
    // word i/32 and bit i%32. For example, bit 3 of component 1 of particle 40 lands in word
    // 2*(32+3)+1 = 71, at bit 8.
    const int per = (count + 31) / 32;
    std::vector<uint32_t> planes(static_cast<size_t>(32 * k * per), 0);
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < k; ++j)
            for (int b = 0; b < 32; ++b)
                if (words[static_cast<size_t>(i * k + j)] >> b & 1)
                    planes[static_cast<size_t>(per * (32 * j + b) + i / 32)] |= 1u << (i % 32);
    return planes;
}

// Makes the group's count equal to the number of IDs and stores them raw at 8 bytes each. A
// failing ASSERT here leaves only this helper, not the calling test.
void storeIds(Group& group, const std::vector<int64_t>& ids) {
    group.count = static_cast<int32_t>(ids.size());
    ASSERT_TRUE(group.compressChannel(ParticleId, MethodRaw, 0, ids.data(), static_cast<int64_t>(ids.size() * 8)));
}

// Each row gives a channel, its element size in bytes, its component count and its data type code.
// Channels 6, 8, 32 and -1 give zero for all three.
TEST(ParticleGroup, ChannelTables) {
    struct Case {
        int channel, size, components, type;
    } cases[] = {{0, 12, 3, 10}, {1, 12, 3, 10}, {2, 4, 1, 10}, {4, 12, 3, 10}, {6, 0, 0, 0}, {8, 0, 0, 0},
                 {10, 8, 1, 7},  {12, 4, 1, 6},  {16, 4, 1, 6},  {17, 4, 1, 10}, {18, 4, 1, 0}, {31, 4, 1, 0},
                 {32, 0, 0, 0},  {-1, 0, 0, 0}};
    Group group;
    for (const Case& c : cases) {
        EXPECT_EQ(c.size, group.getChannelElementSize(c.channel)) << c.channel;
        EXPECT_EQ(c.components, group.getChannelComponents(c.channel)) << c.channel;
        EXPECT_EQ(c.type, group.getChannelDataType(c.channel)) << c.channel;
    }
}

// The values repeat through -1, -0.5, ... 2, seven steps of 0.5. At 45 particles, the last word of
// each bit plane is only partly filled.
TEST(ParticleGroup, StoredFormsDecodeAlike) {
    const int count = 45;
    std::vector<float> values;
    for (int i = 0; i < 3 * count; ++i)
        values.push_back(static_cast<float>(i % 7) * 0.5f - 1.0f);
    const std::vector<uint32_t> words = floatWords(values);
    const std::vector<uint32_t> planes = bitPlanes(words, count, 3);
    struct Case {
        int method;
        const void* source;
        size_t bytes;
    } cases[] = {{MethodRaw, words.data(), words.size() * 4},
                 {MethodZip, words.data(), words.size() * 4},
                 {MethodCodec, words.data(), words.size() * 4},
                 {MethodCodecByComponent, words.data(), words.size() * 4},
                 {MethodZipBitPlanes, planes.data(), planes.size() * 4}};
    for (const Case& c : cases) {
        // A fresh capture for each method, so any log line is charged to the method that wrote it.
        testsupport::LogCapture log;
        Group group;
        group.count = count;
        // 24 bits: the codec keeps the values as they are.
        ASSERT_TRUE(group.compressChannel(ParticlePosition, c.method, 24, c.source, static_cast<int64_t>(c.bytes)));
        // The group keeps the method it was given, including the bit-plane form, whose source is
        // laid out differently.
        EXPECT_EQ(c.method, group.records[ParticlePosition].method);
        EXPECT_EQ(count, group.getCount());
        float p[3];
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(1, group.getValue(i, ParticlePosition, p)) << c.method << " " << i;
            // The floats are compared bit for bit, so a decoder that alters any bit of a value
            // fails even when the numbers compare equal.
            EXPECT_EQ(0, std::memcmp(p, &values[static_cast<size_t>(3 * i)], 12)) << c.method << " " << i;
        }
        // Decoded once; the stored form is given up.
        EXPECT_EQ(0, group.records[ParticlePosition].compressed.count);
        EXPECT_EQ("", log.text());
    }
}

TEST(ParticleGroup, ValuesOutsideTheDataGiveNothing) {
    Group group;
    group.count = 4;
    // Only three sizes are stored for four particles, so particle 3 has a slot but no data.
    const float size[3] = {1, 2, 3};  // one particle short
    ASSERT_TRUE(group.compressChannel(ParticleSize, MethodRaw, 0, size, sizeof size));
    float out = -1;
    // Particle 2 is the last one with stored data, and it reads back as 3.
    EXPECT_EQ(1, group.getValue(2, ParticleSize, &out));
    EXPECT_EQ(3.0f, out);
    // Cases below zero, in the count but past the data, at the count, and far past it all return
    // 0.
    for (int particle : {-1, 3, 4, 1 << 30})
        EXPECT_EQ(0, group.getValue(particle, ParticleSize, &out)) << particle;
    // Channel 32 is past the channel table; it is also all zeros in ChannelTables.
    EXPECT_EQ(0, group.getValue(0, 32, &out));
    EXPECT_EQ(0, group.getValue(0, ParticleSize, nullptr));
    // No positions: no particles for a host.
    EXPECT_EQ(0, group.getCount());
    EXPECT_EQ(0, group.hasChannel(ParticlePosition));
}

TEST(ParticleGroup, ChannelsThatCannotBeDecoded) {
    {
        testsupport::LogCapture log;
        Group group;
        group.count = 2;
        // Eight bytes stored raw are two 4-byte ages. Only the method is then replaced by one the
        // group cannot decode, after the data is in place.
        ASSERT_TRUE(group.compressChannel(ParticleAge, MethodRaw, 0, "12345678", 8));
        group.records[ParticleAge].method = 5;
        // An undecodable method still counts as a channel: neither the failed read nor hasChannel
        // drops it, and nothing is logged.
        EXPECT_EQ(1, group.hasChannel(ParticleAge));
        int age = 0;
        EXPECT_EQ(0, group.getValue(0, ParticleAge, &age));
        EXPECT_EQ(1, group.hasChannel(ParticleAge));
        EXPECT_EQ("", log.text());
    }
    testsupport::LogCapture log;
    Group group;
    group.count = 2;
    ASSERT_TRUE(group.compressChannel(ParticleAge, MethodRaw, 0, "not zlib", 8));
    // Raw bytes marked as zlib fail to inflate. The error names the age channel as 3 and the zip
    // method as 1.
    group.records[ParticleAge].method = MethodZip;
    int age = 0;
    EXPECT_EQ(0, group.getValue(0, ParticleAge, &age));
    EXPECT_NE(std::string::npos, log.text().find("Error decompressing particle channel 3 with method 1\n"));
    // After a failed decode the stored form is gone, so the channel is absent and a second decode
    // finds no data.
    EXPECT_EQ(0, group.hasChannel(ParticleAge));
    EXPECT_FALSE(group.decompressChannel(ParticleAge, true));
    EXPECT_NE(std::string::npos, log.text().find("PGroup::decompressChannel failed: no compression data!"));
}

TEST(ParticleGroup, FindsParticlesById) {
    struct Case {
        std::vector<int64_t> ids;
        int64_t wanted;
        int found;
    } cases[] = {
        {{5, 9, 2}, 2, 2},
        {{5, 9, 2}, 9, 1},
        {{5, 9, 2}, 5, 0},
        {{5, 9, 2}, 7, -1},
        {{1, 4, 9, 16, 25}, 16, 3},
        {{1, 4, 9, 16, 25}, 1, 0},
        {{1, 4, 9, 16, 25}, 26, -1},
        {{-5, INT64_MIN, INT64_MAX, 0}, INT64_MIN, 1},
        {{-5, INT64_MIN, INT64_MAX, 0}, INT64_MAX, 2},
        {{42}, 42, 0},
    };
    for (const Case& c : cases) {
        Group group;
        storeIds(group, c.ids);
        // For the unsorted lists, the result is the ID's position in the list as stored.
        EXPECT_EQ(c.found, group.findById(c.wanted)) << c.wanted;
        const bool ascending = std::is_sorted(c.ids.begin(), c.ids.end());
        // Ascending IDs leave `order` empty, while any other list fills it with one entry per ID.
        // Including the extreme int64 values checks comparisons at both ends of the range.
        EXPECT_EQ(ascending ? 0 : static_cast<int32_t>(c.ids.size()), group.order.count);
    }
    Group none;
    // A group that never stored IDs finds nothing; so does one that stored an empty list.
    EXPECT_EQ(-1, none.findById(0));
    Group empty;
    storeIds(empty, {});
    EXPECT_EQ(-1, empty.findById(0));
    // Fewer IDs than particles: only those there are searched.
    Group shortIds;
    storeIds(shortIds, {3, 1});
    // The count is raised only after storing, so the ID channel holds 2 entries for 5 particles.
    shortIds.count = 5;
    EXPECT_EQ(1, shortIds.findById(1));
    EXPECT_EQ(-1, shortIds.findById(0));
}

TEST(ParticleGroup, VelocitiesFromTheGridOnlyForItsType) {
    DravoniFrameData frame;
    frame.channelMask = 0x70;
    // The comma expression sizes the frame to one group and then binds the reference to it.
    Group& group = (frame.groups.SetSize(1), frame.groups.data[0]);
    // The back pointer to the frame lets the group reach the frame's grid channels and mask.
    group.frame = &frame;
    group.count = 1;
    const float position[3] = {0, 0, 0};
    ASSERT_TRUE(group.compressChannel(ParticlePosition, MethodRaw, 0, position, sizeof position));
    // Without the grid-velocity type, a group with only positions has no velocity, even though the
    // frame has a mask set.
    EXPECT_EQ(0, group.hasChannel(ParticleVelocity));
    group.type = DravoniFrameData::groupTypeGridVelocity;
    EXPECT_EQ(1, group.hasChannel(ParticleVelocity));
    // The grid holds no velocities at the moment: zeros and 0.
    float velocity[3] = {7, 7, 7};
    EXPECT_EQ(0, group.getValue(0, ParticleVelocity, velocity));
    EXPECT_EQ(0.0f, velocity[0]);

    // Sampled at the particle's position, in voxels of the grid.
    frame.dims[0] = 2;
    frame.dims[1] = frame.dims[2] = 1;
    // Each row holds one velocity component at voxel 0 and voxel 1 of the 2x1x1 grid.
    const float along[3][2] = {{0, 10}, {4, 4}, {-2, 2}};
    for (int k = 0; k < 3; ++k) {
        frame.channels[GridVelocityX + k] = newSharedFloats(2);
        std::memcpy(frame.channels[GridVelocityX + k]->data, along[k], sizeof along[k]);
    }
    const float half[3] = {0.5f, 0, 0};
    // Storing positions again replaces the origin with x = 0.5, halfway between the two voxels.
    // That gives x = (0+10)/2 = 5, y = 4 and z = (-2+2)/2 = 0.
    ASSERT_TRUE(group.compressChannel(ParticlePosition, MethodRaw, 0, half, sizeof half));
    EXPECT_EQ(1, group.getValue(0, ParticleVelocity, velocity));
    EXPECT_EQ(5.0f, velocity[0]);
    EXPECT_EQ(4.0f, velocity[1]);
    EXPECT_EQ(0.0f, velocity[2]);
    // With the mask cleared, velocity is hidden again, although the group type is unchanged.
    frame.channelMask = 0;
    EXPECT_EQ(0, group.hasChannel(ParticleVelocity));
}

TEST(ParticleGroup, CopiesCarryTheData) {
    Group group;
    group.name.Assign("copied");
    group.count = 2;
    group.type = 3;
    group.groupValue = 99;
    const float size[2] = {1, 2};
    ASSERT_TRUE(group.compressChannel(ParticleSize, MethodZip, 0, size, sizeof size));
    // The copy is built while the size channel is still zlib-compressed.
    Group copy(group);
    EXPECT_STREQ("copied", copy.getName());
    EXPECT_EQ(3, copy.type);
    EXPECT_EQ(99, copy.groupValue);
    float out = 0;
    EXPECT_EQ(1, copy.getValue(1, ParticleSize, &out));
    EXPECT_EQ(2.0f, out);
    // Decoding through the copy leaves the original's stored zlib form in place.
    EXPECT_EQ(MethodZip, group.records[ParticleSize].method);
    EXPECT_GT(group.records[ParticleSize].compressed.count, 0);
}

TEST(ParticleGroup, FrameAccessorsRunOverAllGroups) {
    DravoniFrameData frame;
    frame.groups.SetSize(2);
    Group& a = frame.groups.data[0];
    Group& b = frame.groups.data[1];
    a.name.Assign("a");
    b.name.Assign("b");
    a.count = 2;
    b.count = 3;
    const float aPos[6] = {0, 0, 0, 1, 1, 1};
    const float bPos[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const float bVel[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
    const float bSize[3] = {0.5f, 1.0f, 2.0f};
    const uint32_t bAge[3] = {10, 20, 30};
    const int64_t bIds[3] = {-4, 400, 1LL << 40};
    ASSERT_TRUE(a.compressChannel(ParticlePosition, MethodRaw, 0, aPos, sizeof aPos));
    ASSERT_TRUE(b.compressChannel(ParticlePosition, MethodZip, 0, bPos, sizeof bPos));
    ASSERT_TRUE(b.compressChannel(ParticleVelocity, MethodRaw, 0, bVel, sizeof bVel));
    ASSERT_TRUE(b.compressChannel(ParticleSize, MethodRaw, 0, bSize, sizeof bSize));
    ASSERT_TRUE(b.compressChannel(ParticleAge, MethodRaw, 0, bAge, sizeof bAge));
    ASSERT_TRUE(b.compressChannel(ParticleId, MethodRaw, 0, bIds, sizeof bIds));

    // Group -1 indexes over all groups in order. Index 3 is past a's 2 particles, so it is
    // particle 1 of b. Index 5 equals the total count.
    int g = -1, i = -1;
    EXPECT_TRUE(frame.ResolveParticle(-1, 3, &g, &i));
    EXPECT_EQ(1, g);
    EXPECT_EQ(1, i);
    EXPECT_FALSE(frame.ResolveParticle(-1, 5, &g, &i));
    EXPECT_FALSE(frame.ResolveParticle(0, 2, &g, &i));
    // Index 2 is past a's two particles, and group 2 does not exist.
    EXPECT_FALSE(frame.ResolveParticle(2, 0, &g, &i));

    // Overall particle 4 is b's particle 2 at (7,8,9). Doubling and adding 1 gives x = 15 and z =
    // 19.
    const OrvoUtils::Transform doubled = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 1}};
    OrvoUtils::Vector p = frame.GetParticlePosition(-1, 4, &doubled);
    EXPECT_EQ(15.0f, p.x);
    EXPECT_EQ(19.0f, p.z);
    // A null transform returns the stored position: b's particle 1 is at x = 4.
    EXPECT_EQ(4.0f, frame.GetParticlePosition(1, 1, nullptr).x);
    frame.velocityScale = 0.5f;
    const OrvoUtils::Transform swap = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {9, 9, 9}};
    // Particle 3 is b's particle 1, with velocity (0,2,0). Swapping x and y gives (2,0,0), and the
    // 0.5 scale makes x = 1. The translation of 9 is not added to a velocity.
    OrvoUtils::Vector v = frame.GetParticleVelocity(-1, 3, &swap);
    EXPECT_EQ(1.0f, v.x);
    EXPECT_EQ(0.0f, v.y);
    // Group a stores no velocities and reads as zero.
    EXPECT_EQ(0.0f, frame.GetParticleVelocity(0, 0, nullptr).x);
    // Group a has no sizes and gives 0.1. For b's particle 2, the stored 2.0 times the given 3.0
    // is 6.
    EXPECT_EQ(0.1f, frame.GetParticleSize(0, 1, 3.0f));
    EXPECT_EQ(6.0f, frame.GetParticleSize(1, 2, 3.0f));
    // Overall particle 3 is b's particle 1, whose age is 20; group a has no ages and gives 0.
    EXPECT_EQ(20u, frame.GetParticleAge(-1, 3));
    EXPECT_EQ(0u, frame.GetParticleAge(0, 0));
    // A 64-bit ID above the 32-bit range comes back whole.
    EXPECT_EQ(1LL << 40, frame.GetParticleId(1, 2));
    EXPECT_EQ(1, frame.FindGroup("b"));
    // Group names are matched with case.
    EXPECT_EQ(-1, frame.FindGroup("B"));
    EXPECT_EQ(3, frame.GetGroupParticleCount(1));
    // A group index past the end has no particles.
    EXPECT_EQ(0, frame.GetGroupParticleCount(2));
}

// A group whose positions turn out damaged while a host reads the frame
// keeps its place: the host's indices still name the groups they named, and
// the damaged one reads as empty, with a line in the log that names it.
TEST(ParticleGroup, ADamagedGroupKeepsItsIndexAndReadsAsEmpty) {
    testsupport::TempRoot folder;
    const std::string path = folder.file("groups.quv");
    {
        DravoniFrameData frame;
        frame.groups.SetSize(2);
        const float positions[6] = {1, 2, 3, 4, 5, 6};
        const char* names[2] = {"damaged", "whole"};
        for (int g = 0; g < 2; ++g) {
            Group& group = frame.groups.data[g];
            group.name.Assign(names[g]);
            group.count = 2;
            ASSERT_TRUE(group.compressChannel(ParticlePosition, MethodRaw, 0, positions, sizeof positions));
        }
        // Stored as zlib, but no zlib stream.
        frame.groups.data[0].records[ParticlePosition].method = MethodZip;
        // The file is written with the mismatched method as it stands, so the damage is found only
        // when a host reads it back.
        ASSERT_EQ(0, frame.WriteCacheFile(path.c_str(), 0));
    }
    testsupport::LogCapture log;
    IQuv* frame = newIQuv(path.c_str());
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(2, frame->getParticleGroupsCount());
    IDravoniFDPrtGroup* damaged = frame->getParticleGroup(0);
    IDravoniFDPrtGroup* whole = frame->getParticleGroup(1);
    ASSERT_TRUE(damaged && whole);
    EXPECT_STREQ("damaged", damaged->getName());
    // The count reads 2 before any decode is tried.
    EXPECT_EQ(2, damaged->getCount());
    float p[3] = {};
    // This first read is the one that fails and marks the group as damaged.
    EXPECT_EQ(0, damaged->getValue(0, ParticlePosition, p));
    // Read again after the failure: the same groups at the same places.
    EXPECT_EQ(2, frame->getParticleGroupsCount());
    EXPECT_EQ(damaged, frame->getParticleGroup(0));
    EXPECT_EQ(whole, frame->getParticleGroup(1));
    EXPECT_EQ(nullptr, frame->getParticleGroup(2));
    // After the failure, the group's count and positions are gone, while its pointer, index and
    // name lookup stay the same.
    EXPECT_EQ(0, damaged->getCount());
    EXPECT_EQ(0, damaged->hasChannel(ParticlePosition));
    EXPECT_EQ(damaged, frame->getParticleGroupByName("damaged"));
    EXPECT_STREQ("whole", whole->getName());
    EXPECT_EQ(2, whole->getCount());
    EXPECT_EQ(1, whole->getValue(1, ParticlePosition, p));
    EXPECT_EQ(6.0f, p[2]);
    EXPECT_NE(std::string::npos, log.text().find("Error decompressing particle channel 0 with method 1\n"));
    EXPECT_NE(std::string::npos,
              log.text().find("Particle group damaged: its positions cannot be decoded; it reads as empty\n"))
        << log.text();
    // The frame from newIQuv is released through deleteIQuv.
    deleteIQuv(frame);
}

}  // namespace
