/*
 * Tests CPU feature detection against a fake processor. The Cpu fixture installs fakeCpuid through
 * setCpuidSource and restores the previous source afterwards; fakeCpuid answers from a table of
 * leaves through the global fake pointer, since a plain function pointer carries no state, and
 * records each leaf asked so tests can prove which leaves were queried. Feature bits 0 to 10 are
 * checked through checkRequiredCpu, getCpuFeatures and findCpuFeature, while vendor text,
 * signature, cache descriptor sizes and Intel and AMD names are checked through the vendor and
 * description functions, including truncation into small buffers. A last test compares the real
 * processor with the flags in /proc/cpuinfo.
 */
#include "utils/cpu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

// A processor made of a table of leaves; leaves it lacks read as zeros.
struct FakeProcessor {
    // Keyed by leaf and subleaf; the four values are EAX, EBX, ECX, EDX in that order, so register
    // index 1 is EBX and 2 is ECX.
    std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> leaves;
    // Only leaf numbers are recorded, not subleaves.
    std::set<uint32_t> asked;
};
// Set in SetUp and cleared in TearDown, so fakeCpuid may run only inside a test of the fixture.
FakeProcessor* fake = nullptr;

void fakeCpuid(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
    fake->asked.insert(leaf);
    auto found = fake->leaves.find({leaf, subleaf});
    for (int i = 0; i < 4; ++i)
        registers[i] = found == fake->leaves.end() ? 0 : found->second[static_cast<size_t>(i)];
}

// Presents the fake for the life of a test.
class Cpu : public testing::Test {
protected:
    void SetUp() override {
        fake = &processor;
        // setCpuidSource returns the source it replaces, which TearDown puts back.
        previous = OrvoUtils::setCpuidSource(fakeCpuid);
    }
    void TearDown() override {
        OrvoUtils::setCpuidSource(previous);
        fake = nullptr;
    }
    void leaf(uint32_t number, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx, uint32_t subleaf = 0) {
        processor.leaves[{number, subleaf}] = {eax, ebx, ecx, edx};
    }
    // Leaf 0 with a vendor text and a highest basic leaf.
    void vendor(const char* text, uint32_t highest) {
        uint32_t w[3];
        // The text must have at least 12 bytes; the vendor string reads from EBX, EDX, ECX, so
        // w[1] goes to EDX and w[2] to ECX.
        std::memcpy(w, text, 12);
        leaf(0, highest, w[0], w[2], w[1]);  // EBX, EDX, ECX spell the text
    }

    FakeProcessor processor;
    OrvoUtils::CpuidSource previous = nullptr;
};

const uint32_t sseEdx = (1u << 25) | (1u << 26);
// Together with sseEdx these ECX bits make the six required feature bits, 0x3f, as the first case
// of the required check shows.
const uint32_t allRequiredEcx = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20);

TEST_F(Cpu, RequiredCheckNamesTheMissingExtensions) {
    struct Case {
        uint32_t ecx, edx;
        int result;
        const char* message;
    } cases[] = {
        {allRequiredEcx, sseEdx, 0, ""},
        {allRequiredEcx & ~(1u << 20), sseEdx, -2,
         "Required CPU instructions are not available! (supported: 0000001f, required: 0000003f)"},
        {allRequiredEcx & ~(1u << 19), sseEdx, -2,
         "Required CPU instructions are not available! (supported: 0000002f, required: 0000003f)"},
        {0, 0, -2, "Required CPU instructions are not available! (supported: 00000000, required: 0000003f)"},
        {allRequiredEcx, 1u << 25, -2,
         "Required CPU instructions are not available! (supported: 0000003d, required: 0000003f)"},
    };
    // Each case rewrites leaf 1. Without ECX bit 20 the supported mask is 0x1f, so bit 5 is
    // missing; without bit 19 it is 0x2f (bit 4); EDX without bit 26 gives 0x3d (bit 1). Both
    // masks print as eight hex digits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        leaf(1, 0, 0, c.ecx, c.edx);
        char message[200] = "";
        EXPECT_EQ(c.result, OrvoUtils::checkRequiredCpu(message, sizeof message));
        EXPECT_STREQ(c.message, message);
    }
}

TEST_F(Cpu, RequiredCheckMessageBuffer) {
    leaf(1, 0, 0, 0, sseEdx);
    // A null buffer still gives -2; a 10-byte buffer receives the first 9 characters and a
    // terminator, and size 0 leaves the buffer untouched.
    EXPECT_EQ(-2, OrvoUtils::checkRequiredCpu(nullptr, 100));
    char small[10];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(-2, OrvoUtils::checkRequiredCpu(small, sizeof small));
    EXPECT_STREQ("Required ", small);
    char untouched[4] = "abc";
    EXPECT_EQ(-2, OrvoUtils::checkRequiredCpu(untouched, 0));
    EXPECT_STREQ("abc", untouched);
}

TEST_F(Cpu, FeatureQueryAsksOnlyWhatItNeeds) {
    vendor("GenuineIntel", 0xd);
    leaf(1, 0, 0, allRequiredEcx | (1u << 23) | (1u << 28), sseEdx);
    // A request for no features returns 0 without asking the processor anything.
    EXPECT_EQ(0u, OrvoUtils::getCpuFeatures(0));
    EXPECT_TRUE(processor.asked.empty());

    // 0x7ff without 0x680 asks for bits 0 to 6 and 8, all answered by leaf 1, where the extra ECX
    // bits 23 and 28 supply the two beyond 0x3f; so leaf 1 is the only leaf asked, not even leaf
    // 0.
    EXPECT_EQ(0x17fu, OrvoUtils::getCpuFeatures(0x7ff & ~0x680u));
    EXPECT_EQ(0x21u, OrvoUtils::getCpuFeatures(0x21));
    EXPECT_EQ((std::set<uint32_t>{1}), processor.asked);
}

TEST_F(Cpu, ExtendedLeafOnlyWhenReported) {
    leaf(0x80000001u, 0, 0, 1u << 6, 0);
    leaf(0x80000000u, 0x80000000u, 0, 0, 0);
    // ECX bit 6 of leaf 0x80000001 gives feature bit 7 (0x80), but only when leaf 0x80000000
    // reports a highest extended leaf above itself; reporting 0x80000000 gives 0.
    EXPECT_EQ(0u, OrvoUtils::getCpuFeatures(0x80));
    EXPECT_FALSE(OrvoUtils::hasExtendedCpuid());
    leaf(0x80000000u, 0x80000008u, 0, 0, 0);
    EXPECT_TRUE(OrvoUtils::hasExtendedCpuid());
    EXPECT_EQ(0x80u, OrvoUtils::getCpuFeatures(0x80));
}

TEST_F(Cpu, LeafSevenOnlyWhenReported) {
    // AVX2 and both BMI bits in leaf 7, which an old processor does not have:
    // what it answers for leaf 7 must not count.
    leaf(7, 0, (1u << 5) | (1u << 3) | (1u << 8), 0, 0);
    vendor("GenuineIntel", 5);
    // With highest basic leaf 5, leaf 7 is never asked, so its bits count for nothing.
    EXPECT_EQ(0u, OrvoUtils::getCpuFeatures(0x600));
    EXPECT_EQ(0u, processor.asked.count(7));

    vendor("GenuineIntel", 7);
    EXPECT_EQ(0x600u, OrvoUtils::getCpuFeatures(0x600));
    leaf(7, 0, (1u << 5) | (1u << 3), 0, 0);  // BMI1 without BMI2
    // Feature bit 10 needs both EBX bits 3 and 8, so with bit 8 gone only bit 9 (0x200, from EBX
    // bit 5) remains.
    EXPECT_EQ(0x200u, OrvoUtils::getCpuFeatures(0x600));
}

TEST_F(Cpu, FeatureTableRows) {
    OrvoUtils::CpuFeatureRow row = OrvoUtils::findCpuFeature(4);
    EXPECT_EQ(4, row.featureBit);
    EXPECT_EQ(2, row.cpuidRegister);
    EXPECT_EQ(1u << 19, row.mask);
    row = OrvoUtils::findCpuFeature(10);
    EXPECT_EQ(1, row.cpuidRegister);
    EXPECT_EQ((1u << 3) | (1u << 8), row.mask);
    // Any feature without a row, here 11, -1 and 40, gives the row with featureBit 11, register 0
    // and mask 0.
    for (int missing : {11, -1, 40}) {
        row = OrvoUtils::findCpuFeature(missing);
        EXPECT_EQ(11, row.featureBit);
        EXPECT_EQ(0, row.cpuidRegister);
        EXPECT_EQ(0u, row.mask);
    }
}

TEST_F(Cpu, VendorAndSignature) {
    struct Case {
        const char* vendor;
        const char* shortName;
        int result, type;
    } cases[] = {{"GenuineIntel", "INTEL", 0, 1}, {"AuthenticAMD", "AMD", 0, 0}, {"CyrixInstead", "UNKNOWN", -10, 0}};
    // Type 1, family 6, model 8, stepping 3, with extended fields that are ignored.
    leaf(1, 0x0ff01683u, 0, 0, 0);
    // EAX 0x0ff01683 splits from the low end into stepping 3, model 8, family 6 and type 1 in bits
    // 12 and 13.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        vendor(c.vendor, 1);
        char text[13];
        OrvoUtils::getCpuVendor(text);
        EXPECT_STREQ(c.vendor, text);
        char name[8];
        // An 8-byte buffer fits the longest short name here, UNKNOWN, with its terminator.
        OrvoUtils::getCpuVendorName(name);
        EXPECT_STREQ(c.shortName, name);

        int type = 9, stepping = 9, model = 9, family = 9;
        // An unknown vendor returns -10 and sets all four outputs to 0; AMD reports type 0
        // although EAX carries type 1.
        EXPECT_EQ(c.result, OrvoUtils::getCpuSignatureByVendor(text, &type, &stepping, &model, &family));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.result == 0 ? 3 : 0, stepping);
        EXPECT_EQ(c.result == 0 ? 8 : 0, model);
        EXPECT_EQ(c.result == 0 ? 6 : 0, family);
    }
}

TEST_F(Cpu, CacheDescriptors) {
    struct Case {
        int descriptor, size;
    } cases[] = {{0x21, -1}, {0x22, 512}, {0x24, -1}, {0x29, 4096}, {0x40, 0},   {0x45, 2048},
                 {0x46, -1}, {0x79, 128}, {0x7C, 1024}, {0x82, 256}, {0x85, 2048}, {0x86, -1}, {-1, -1}};
    // Descriptors outside the table give -1, while 0x40 gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(c.size, OrvoUtils::cacheSizeFromDescriptor(c.descriptor)) << std::hex << c.descriptor;

    leaf(2, 1, 2, 3, 0x12345643);
    uint32_t a, b, c, d;
    int size = 0;
    // getCpuCacheInfo returns -1 here yet still fills the four leaf 2 registers and a size.
    EXPECT_EQ(-1, OrvoUtils::getCpuCacheInfo(&a, &b, &c, &d, &size));
    EXPECT_EQ(1u, a);
    EXPECT_EQ(0x12345643u, d);
    EXPECT_EQ(512, size);
}

TEST_F(Cpu, IntelNames) {
    struct Case {
        int type, family, model, descriptor;
        const char* name;
    } cases[] = {
        {0, 5, 2, 0x21, "Pentium"},
        {0, 6, 5, 0x40, "Celeron(M5)"},
        {0, 6, 5, 0x43, "P2(M5)/512KB"},
        {0, 6, 5, 0x21, "P2(M5)"},  // no size counts as the middle class
        {0, 6, 5, 0x44, "P2Xeon(M5)/1024KB"},
        {0, 6, 7, 0x40, "P3(M7),P3Xeon(M7)"},
        {0, 6, 7, 0x82, "P3(M7)/256KB"},
        {0, 6, 7, 0x25, "P3Xeon(M7)/2048KB"},
        {0, 6, 8, 0x40, "Celeron(M8)"},
        {1, 5, 4, 0x21, "Pentium OverDrive MMX"},
        {1, 6, 3, 0x42, "P2/OverDrive/256KB"},
        {0, 15, 2, 0x45, "IntelXeon/2048KB"},
        {0, 15, 1, 0x7A, "P4/256KB"},
        {0, 15, 4, 0x7A, "Model:4,Family:15,Stepping:2,Cache:256/256KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case supplies its descriptor in EDX of leaf 2; stepping is always 2.
        leaf(2, 0, 0, 0, static_cast<uint32_t>(c.descriptor));
        char description[200], name[200];
        EXPECT_EQ(0, OrvoUtils::getCpuDescriptionByVendor("GenuineIntel", c.type, 2, c.model, c.family, description,
                                                          sizeof description, name, sizeof name));
        EXPECT_STREQ(c.name, name);
    }
    leaf(2, 0, 0, 0, 0x21);
    char description[200], name[200];
    // getCpuDescription takes type, stepping, model and family; descriptor 0x21 has no size in the
    // table, and the description shows Cache:0.
    OrvoUtils::getCpuDescription(0, 2, 5, 6, description, sizeof description, name, sizeof name);
    EXPECT_STREQ("Model:5,Family:6,Stepping:2,Cache:0", description);
}

TEST_F(Cpu, DescriptionsAreCopiedWithinTheBuffers) {
    leaf(2, 0, 0, 0, 0x7A);
    char description[8], name[4];
    std::memset(description, 'x', sizeof description);
    std::memset(name, 'x', sizeof name);
    // Outputs are cut to fit: 8 bytes hold Model:1 and a terminator, 4 bytes hold P4/, the start
    // of the family 15 name.
    OrvoUtils::getCpuDescription(0, 1, 1, 15, description, sizeof description, name, sizeof name);
    EXPECT_STREQ("Model:1", description);
    EXPECT_STREQ("P4/", name);
    // Model 6 names Athlon, as in AmdNames, cut here to Ath.
    OrvoUtils::getAmdCpuDescription(1, 6, 6, description, sizeof description, name, sizeof name);
    EXPECT_STREQ("Model:6", description);
    EXPECT_STREQ("Ath", name);
}

TEST_F(Cpu, AmdNames) {
    struct Case {
        int model;
        const char* name;
    } cases[] = {{3, "Duron"}, {6, "Athlon"}, {4, "Model:4"}};
    for (const Case& c : cases) {
        char description[200], name[200];
        EXPECT_EQ(0, OrvoUtils::getCpuDescriptionByVendor("AuthenticAMD", 0, 1, c.model, 6, description,
                                                          sizeof description, name, sizeof name));
        // An AMD model without a name gets Model:<n> as its name, while the description lists
        // model, family and stepping.
        EXPECT_STREQ(c.name, name);
        EXPECT_EQ("Model:" + std::to_string(c.model) + ",Family:6,Stepping:1", std::string(description));
    }
    char description[8] = "", name[8] = "";
    // A vendor other than Intel or AMD returns -10.
    EXPECT_EQ(-10, OrvoUtils::getCpuDescriptionByVendor("Other", 0, 1, 3, 6, description, 8, name, 8));
}

#if defined(__x86_64__) || defined(__i386__)
// The processor's own answers agree with the flags the kernel reports. The
// kernel may hide a feature (a virtual machine, a disabled register state),
// never add one; the six required ones must match exactly.
TEST(CpuOfThisMachine, AgreesWithProcCpuinfo) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        // Only the first flags line is used; the loop stops there.
        if (line.compare(0, 5, "flags") == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string word;
            while (words >> word)
                flags.insert(word);
            break;
        }
    }
    if (flags.empty())
        GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    const char* names[] = {"sse", "sse2", "pni", "ssse3", "sse4_1", "sse4_2", "popcnt", "sse4a", "avx", "avx2"};
    uint32_t kernel = 0;
    // The names are in feature-bit order, so the index is the bit; bit 10 needs both BMI flags,
    // matching the two-bit mask of feature row 10.
    for (int bit = 0; bit < 10; ++bit)
        if (flags.count(names[bit]))
            kernel |= 1u << bit;
    if (flags.count("bmi1") && flags.count("bmi2"))
        kernel |= 1u << 10;
    uint32_t ours = OrvoUtils::getCpuFeatures(0x7ff);
    EXPECT_EQ(kernel, ours & kernel);
    EXPECT_EQ(kernel & 0x3f, ours & 0x3f);
    char message[200] = "";
    // checkRequiredCpu must pass exactly when the kernel lists all six required features.
    EXPECT_EQ((kernel & 0x3f) == 0x3f ? 0 : -2, OrvoUtils::checkRequiredCpu(message, sizeof message)) << message;
}
#endif

}  // namespace
